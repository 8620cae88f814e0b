// The graph's state and events: state changes, positions and seeks (the
// seeker thread), rate and volume, the video format queries, and the
// pipeline's bus messages turned into graph events.

#include "platform/dshow/gst/GstGraphInternal.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <map>
#include <memory>
#include <chrono>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bitstream/NalWalk.h"
#include "platform/SettingsStore.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphFileSource.h"
#include "platform/dshow/GraphFilterBase.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/RendererFrame.h"
#include "platform/dshow/VideoProcAmp.h"
#include "platform/dshow/SplitterSkip.h"
#include "platform/dshow/MemAllocator.h"
#include "platform/dshow/gst/AsfReaderFilter.h"
#include "platform/dshow/gst/GstFilterHost.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "platform/dshow/gst/GstMediaTypes.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "platform/dshow/gst/SplitterKeyFilter.h"
#include "platform/dshow/gst/SubtitleOverlay.h"
#include "platform/NativePath.h"
#include "platform/SafeFile.h"

namespace orv::gstgraph {

// A seek or a state change never holds its caller (the user-interface
// thread) for the graph to settle: the seek is issued, the state requested,
// and the graph's own thread (the seeker) follows the seek until its picture
// came. Seeks asked for meanwhile wait there and only the latest is issued.
// How often the seeker looks at the pipeline while a seek is on its way,
// should it miss the message that ends it.
constexpr auto kSeekPoll = std::chrono::milliseconds(20);
// A seek whose picture has not come after this long gives way to a newer
// target all the same.
constexpr auto kSeekOverdue = std::chrono::milliseconds(1000);

template <typename F>
HRESULT GstBackEnd::WithSinkCaps(bool filterOutput, F read) {
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "orv-videosink");
  if (!sink) return E_NOTIMPL;
  GstCaps* caps = nullptr;
  for (auto it = hosts_.begin(); filterOutput && !caps && it != hosts_.end(); ++it) caps = it->second->LinkedOutputCaps();
  GstPad* pad = caps ? nullptr : gst_element_get_static_pad(sink, "sink");
  if (pad) caps = gst_pad_get_current_caps(pad);
  if (pad) gst_object_unref(pad);
  gst_object_unref(sink);
  // Before the first picture the renderer has no format yet: the video
  // stream's own description (the splitter's source for the connected
  // video stream) answers.
  if (!caps) caps = LinkedVideoSourceCaps();
  HRESULT hr = E_FAIL;
  if (caps) {
    if (gst_caps_get_size(caps) > 0 && read(gst_caps_get_structure(caps, 0))) hr = S_OK;
    gst_caps_unref(caps);
  }
  return hr;
}

GstCaps* GstBackEnd::LinkedVideoSourceCaps() {
  GstCaps* found = nullptr;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline_));
  GValue item = G_VALUE_INIT;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    if (GST_IS_APP_SRC(e)) {
      GstCaps* caps = gst_app_src_get_caps(GST_APP_SRC(e));
      GstPad* src = gst_element_get_static_pad(e, "src");
      // The source pad is linked to the bin's ghost pad; the ghost pad to a decoder when the stream is in use.
      GstPad* ghost = src ? gst_pad_get_peer(src) : nullptr;
      GstPad* ghostOuter = ghost && GST_IS_PROXY_PAD(ghost) ? GST_PAD(gst_proxy_pad_get_internal(GST_PROXY_PAD(ghost))) : nullptr;
      const bool linked = ghostOuter && gst_pad_is_linked(ghostOuter);
      if (caps && linked && gst_caps_get_size(caps) > 0 &&
          g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/"))
        found = gst_caps_ref(caps);
      if (ghostOuter) gst_object_unref(ghostOuter);
      if (ghost) gst_object_unref(ghost);
      if (src) gst_object_unref(src);
      if (caps) gst_caps_unref(caps);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

HRESULT GstBackEnd::SetState(FILTER_STATE state, const std::vector<IBaseFilter*>& filters) {
  MarkOwnChange();
  for (IBaseFilter* f : filters) {
    if (state == State_Stopped) f->Stop();
    else if (state == State_Paused) f->Pause();
    else f->Run(0);
  }
  // Stopping keeps a started pipeline paused, so the position stays where it
  // was and the next run goes on from there; a pipeline that never started
  // stays as it is.
  if (state == State_Stopped && state_ == State_Stopped) return S_OK;
  GstState target = state == State_Running ? GST_STATE_PLAYING : GST_STATE_PAUSED;
  // Leaving a stop, the sources start again from the current position: the
  // data that was on its way when the graph stopped may have gone down a
  // path that has since been relinked, and the renderers need a new
  // picture to complete the state change.
  GstState current = GST_STATE_NULL;
  gst_element_get_state(pipeline_, &current, nullptr, 0);
  if (state_ == State_Stopped && current >= GST_STATE_PAUSED) {
    int64_t pos = 0;
    GetPosition(&pos);
    SetPosition(pos);
  }
  // The change is requested, not waited for: the graph reaches the state
  // once its renderers have their pictures (GetState tells whether it has).
  const GstStateChangeReturn r = RequestState(target);
  if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
  state_ = state;
  {
    std::lock_guard<std::mutex> lock(seekLock_);
    started_ = true;
    startedOnce_.store(true);
  }
  // A seek asked for before the pipeline started goes once it has.
  WakeSeeker();
  return r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

GstStateChangeReturn GstBackEnd::RequestState(GstState target) {
  // A pipeline on its way to playing first reaches paused, then takes its
  // next step on a thread of GStreamer's own. A request for paused that comes
  // between the two is taken by GStreamer as already under way (the pipeline
  // still names paused as its next state) and makes the step give up as
  // overtaken, so nothing ever completes the change: the graph would wait
  // forever with its pictures ready. Holding the pipeline's state lock keeps
  // the step out while we ask. A request made while the pipeline was on its
  // way up that leaves it standing in the state asked for, with that same
  // state still pending, landed in the gap (also when the pipeline reached
  // paused between our look and the request): it is completed here, since
  // the pipeline is already there.
  GST_STATE_LOCK(pipeline_);
  GST_OBJECT_LOCK(pipeline_);
  const GstState pendingBefore = GST_STATE_PENDING(pipeline_);
  GST_OBJECT_UNLOCK(pipeline_);
  GstStateChangeReturn r = gst_element_set_state(pipeline_, target);
  if (r == GST_STATE_CHANGE_ASYNC && pendingBefore != GST_STATE_VOID_PENDING && pendingBefore > target) {
    GST_OBJECT_LOCK(pipeline_);
    const bool inTheGap = GST_STATE_RETURN(pipeline_) == GST_STATE_CHANGE_ASYNC && GST_STATE(pipeline_) == target &&
                          GST_STATE_NEXT(pipeline_) == target && GST_STATE_PENDING(pipeline_) == target;
    GST_OBJECT_UNLOCK(pipeline_);
    if (inTheGap) r = gst_element_continue_state(pipeline_, GST_STATE_CHANGE_SUCCESS);
  }
  GST_STATE_UNLOCK(pipeline_);
  return r;
}

HRESULT GstBackEnd::GetState(int32_t timeoutMs, FILTER_STATE* state) {
  if (timeoutMs != 0) ++gBlockingStateWaits;
  const auto start = std::chrono::steady_clock::now();
  bool seeking = false;
  {
    std::unique_lock<std::mutex> lock(seekLock_);
    auto done = [&] { return !seekInFlight_ && !(seekQueued_ && state_ != State_Stopped); };
    if (timeoutMs < 0) seekWake_.wait(lock, done);
    else if (timeoutMs > 0) seekWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    seeking = !done();
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const GstClockTime wait = timeoutMs < 0 ? GST_CLOCK_TIME_NONE
                                          : static_cast<GstClockTime>(std::max<int64_t>(0, timeoutMs - spent)) * GST_MSECOND;
  GstState current = GST_STATE_NULL;
  const GstStateChangeReturn r = gst_element_get_state(pipeline_, &current, nullptr, wait);
  *state = state_;
  return r == GST_STATE_CHANGE_ASYNC || seeking ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

uint32_t GstBackEnd::SeekingCapabilities() {
  return AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
         AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
}

HRESULT GstBackEnd::GetDuration(int64_t* d) {
  gint64 ns = 0;
  if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &ns) && ns > 0) {
    *d = ns / 100;
    return S_OK;
  }
  if (duration_ > 0) {
    *d = duration_;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT GstBackEnd::GetPosition(int64_t* p) {
  {
    std::lock_guard<std::mutex> lock(seekLock_);
    if (seekQueued_ || seekInFlight_) {
      *p = seekTarget_;
      return S_OK;
    }
  }
  gint64 ns = 0;
  if (gst_element_query_position(pipeline_, GST_FORMAT_TIME, &ns) && ns >= 0) lastPosition_ = ns / 100;
  *p = lastPosition_;
  return S_OK;
}

HRESULT GstBackEnd::SetPosition(int64_t pos) {
  GstState current = GST_STATE_NULL;
  gst_element_get_state(pipeline_, &current, nullptr, 0);
  std::unique_lock<std::mutex> lock(seekLock_);
  seekTarget_ = pos;
  lastPosition_ = pos;
  // A pipeline that never started starts at the beginning at the normal
  // rate by itself: a seek there would only flush its first picture and
  // decode it again.
  if (!started_ && pos == 0 && rate_ == 1.0) {
    seekQueued_ = false;
    return S_OK;
  }
  if (seekInFlight_ || seekIssuing_ || current < GST_STATE_PAUSED) {
    seekQueued_ = true;
    ++seekWakes_;
    seekWake_.notify_all();
    return S_OK;
  }
  seekQueued_ = false;
  return IssueSeek(lock, pos) ? S_OK : E_FAIL;
}

HRESULT GstBackEnd::SetRate(double rate) {
  {
    std::lock_guard<std::mutex> lock(seekLock_);
    if (rate == rate_) return S_OK;
    rate_ = rate;
  }
  MarkOwnChange();
  GstState current = GST_STATE_NULL;
  gst_element_get_state(pipeline_, &current, nullptr, 0);
  if (current < GST_STATE_PAUSED) return S_OK;
  int64_t pos = 0;
  GetPosition(&pos);
  return SetPosition(pos);
}

HRESULT GstBackEnd::GetRate(double* rate) {
  std::lock_guard<std::mutex> lock(seekLock_);
  *rate = rate_;
  return S_OK;
}

HRESULT GstBackEnd::SetVolume(int32_t v) {
  volume_ = v;
  GstElement* vol = gst_bin_get_by_name(GST_BIN(pipeline_), "orv-volume");
  if (!vol) return S_OK;  // applied when an audio renderer joins
  g_object_set(vol, "volume", VolumeFactor(v), nullptr);
  gst_object_unref(vol);
  return S_OK;
}

HRESULT GstBackEnd::GetVolume(int32_t* v) {
  *v = volume_;
  return S_OK;
}

HRESULT GstBackEnd::GetVideoSize(int32_t* w, int32_t* h) {
  return WithSinkCaps(true, [&](GstStructure* s) {
    return gst_structure_get_int(s, "width", w) && gst_structure_get_int(s, "height", h);
  });
}

HRESULT GstBackEnd::GetPreferredAspectRatio(int32_t* x, int32_t* y) {
  return WithSinkCaps(true, [&](GstStructure* s) {
    int w = 0, h = 0, n = 1, d = 1;
    if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h) || w <= 0 || h <= 0)
      return false;
    gst_structure_get_fraction(s, "pixel-aspect-ratio", &n, &d);
    if (n <= 0 || d <= 0) n = d = 1;
    *x = static_cast<int32_t>(static_cast<int64_t>(w) * n / std::gcd(static_cast<int64_t>(w) * n, static_cast<int64_t>(h) * d));
    *y = static_cast<int32_t>(static_cast<int64_t>(h) * d / std::gcd(static_cast<int64_t>(w) * n, static_cast<int64_t>(h) * d));
    return true;
  });
}

HRESULT GstBackEnd::GetAvgTimePerFrame(double* seconds) {
  return WithSinkCaps(false, [&](GstStructure* s) {
    int n = 0, d = 0;
    if (!gst_structure_get_fraction(s, "framerate", &n, &d) || n <= 0 || d <= 0) return false;
    *seconds = static_cast<double>(d) / n;
    return true;
  });
}

GstBusSyncReply GstBackEnd::OnBusMessage(GstBus*, GstMessage* msg, gpointer data) {
  auto* self = static_cast<GstBackEnd*>(data);
  if (GST_MESSAGE_SRC(msg) == GST_OBJECT(self->pipeline_) || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_STATE_CHANGED) {
    switch (GST_MESSAGE_TYPE(msg)) {
      // The pipeline settled (a seek's picture came) or changed state: the
      // seeker looks whether the next seek may go.
      case GST_MESSAGE_ASYNC_DONE:
      case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(msg) == GST_OBJECT(self->pipeline_)) {
          GstState pending = GST_STATE_VOID_PENDING;
          if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_STATE_CHANGED)
            gst_message_parse_state_changed(msg, nullptr, nullptr, &pending);
          if (pending == GST_STATE_VOID_PENDING) self->ownChangeSettled_.store(true);
          self->WakeSeeker();
        }
        break;
      case GST_MESSAGE_EOS:
        if (self->graph_) self->graph_->QueueEvent(EC_COMPLETE, S_OK, 0);
        break;
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        const GstStructure* details = nullptr;
        gst_message_parse_error_details(msg, &details);
        gint flow = GST_FLOW_OK;
        const bool flowStopped = details && gst_structure_get_int(details, "flow-return", &flow);
        QString reason = err ? QString::fromUtf8(err->message).trimmed() : QStringLiteral("Error");
        if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
        if (flowStopped)
          reason += QStringLiteral(" (%1)").arg(QString::fromUtf8(gst_flow_get_name(static_cast<GstFlowReturn>(flow))));
        g_warning("playback error: %s", reason.toUtf8().constData());
        if (err) g_error_free(err);
        // A stream whose path was taken apart or flushed under it by our own
        // change (a path rebuilt for a new track, a failed one cut out, a
        // seek) has not failed: the change starts it again. Not linked at any
        // other time, the stream has lost its path for good.
        // Nor has a stream whose decoder (or other element) on the path our
        // change takes apart or builds reports an error before that path
        // sent its first data: a decoder drained or flushed between the old
        // stream and the new one says so as an error. Once the new path has
        // sent data, or the change has settled, its errors are its own.
        const bool ownChange =
            self->OwnChangeUnderWay() &&
            ((flowStopped && (flow == GST_FLOW_NOT_LINKED || flow == GST_FLOW_FLUSHING)) ||
             self->FromChangingPath(GST_MESSAGE_SRC(msg)));
        if (!ownChange) {
          self->RecordStreamFault(GST_MESSAGE_SRC(msg), reason);
          if (self->graph_) self->graph_->QueueEvent(EC_ERRORABORT, E_FAIL, 0);
        }
        self->WakeSeeker();
        break;
      }
      default:
        break;
    }
  }
  // A sync handler that drops a message owns it: each message holds its
  // source element, so one left unreleased keeps the whole pipeline (its
  // elements, threads' pools and the bus's socket pair) alive after close.
  gst_message_unref(msg);
  return GST_BUS_DROP;
}

void GstBackEnd::MarkPathChange(GstElement* bin) {
  if (!bin) return;
  // The paths the open builds are new, not changed: an error there is the
  // stream's own.
  if (!startedOnce_.load()) return;
  DropChangingPaths(false);
  {
    std::lock_guard<std::mutex> lock(changingPaths_->lock);
    auto& bins = changingPaths_->bins;
    if (std::find(bins.begin(), bins.end(), GST_OBJECT(bin)) != bins.end()) return;
    bins.push_back(GST_OBJECT(gst_object_ref(bin)));
  }
  // The first data leaving the bin (entering it, for a renderer) ends its
  // change.
  struct Watch {
    std::shared_ptr<ChangingPaths> paths;
    GstObject* bin;
  };
  auto watchPads = [&](GstIterator* it) {
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      auto* pad = GST_PAD(g_value_get_object(&item));
      gst_pad_add_probe(
          pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* w = static_cast<Watch*>(data);
            std::lock_guard<std::mutex> lock(w->paths->lock);
            auto& bins = w->paths->bins;
            if (auto at = std::find(bins.begin(), bins.end(), w->bin); at != bins.end()) {
              gst_object_unref(*at);
              bins.erase(at);
            }
            return GST_PAD_PROBE_REMOVE;
          },
          new Watch{changingPaths_, GST_OBJECT(bin)}, [](gpointer data) { delete static_cast<Watch*>(data); });
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  };
  if (GST_ELEMENT(bin)->numsrcpads > 0) watchPads(gst_element_iterate_src_pads(bin));
  else watchPads(gst_element_iterate_sink_pads(bin));
}

void GstBackEnd::DropChangingPaths(bool all) {
  std::vector<GstObject*> dropped;
  {
    std::lock_guard<std::mutex> lock(changingPaths_->lock);
    auto& bins = changingPaths_->bins;
    for (auto it = bins.begin(); it != bins.end();) {
      GstObject* parent = gst_object_get_parent(*it);
      const bool drop = all || parent != GST_OBJECT(pipeline_);
      if (parent) gst_object_unref(parent);
      if (drop) {
        dropped.push_back(*it);
        it = bins.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (GstObject* b : dropped) gst_object_unref(b);
}

bool GstBackEnd::FromChangingPath(GstObject* source) {
  if (!source || source == GST_OBJECT(pipeline_)) return false;
  std::lock_guard<std::mutex> lock(changingPaths_->lock);
  const auto& bins = changingPaths_->bins;
  bool inPipeline = false;
  for (GstObject* o = GST_OBJECT(gst_object_ref(source)); o;) {
    if (std::find(bins.begin(), bins.end(), o) != bins.end()) {
      gst_object_unref(o);
      return true;
    }
    GstObject* parent = gst_object_get_parent(o);
    gst_object_unref(o);
    if (parent == GST_OBJECT(pipeline_)) inPipeline = true;
    o = parent;
  }
  return !inPipeline;
}

void GstBackEnd::RecordStreamFault(GstObject* source, const QString& reason) {
  if (!source || source == GST_OBJECT(pipeline_)) return;
  // The filter's bin is the ancestor of the element that is a child of the pipeline.
  GstObject* bin = GST_OBJECT(gst_object_ref(source));
  while (true) {
    GstObject* parent = gst_object_get_parent(bin);
    if (!parent) {
      gst_object_unref(bin);
      return;
    }
    if (parent == GST_OBJECT(pipeline_)) {
      gst_object_unref(parent);
      break;
    }
    gst_object_unref(bin);
    bin = parent;
  }
  std::lock_guard<std::mutex> lock(faultLock_);
  faults_.push_back(StreamFault{GST_OBJECT(gst_object_ref(source)), bin, reason});
}

void GstBackEnd::ClearStreamFaults() {
  std::deque<StreamFault> faults;
  {
    std::lock_guard<std::mutex> lock(faultLock_);
    faults.swap(faults_);
  }
  for (StreamFault& f : faults) {
    gst_object_unref(f.element);
    gst_object_unref(f.bin);
  }
}

bool GstBackEnd::TakeStreamFault(IPin** pin, QString* reason) {
  if (!pin || !graph_) return false;
  *pin = nullptr;
  while (true) {
    StreamFault f{};
    {
      std::lock_guard<std::mutex> lock(faultLock_);
      if (faults_.empty()) return false;
      f = faults_.front();
      faults_.pop_front();
    }
    IEnumFilters* e = nullptr;
    if (SUCCEEDED(graph_->EnumFilters(&e)) && e) {
      IBaseFilter* filter = nullptr;
      uint32_t got = 0;
      while (!*pin && e->Next(1, &filter, &got) == S_OK && got == 1) {
        GstElement* bin = nullptr;
        if (auto* own = dynamic_cast<GstFilterBase*>(filter)) bin = own->Bin();
        else if (auto it = hosts_.find(filter); it != hosts_.end()) bin = it->second->Bin();
        if (bin && GST_OBJECT(bin) == f.bin) {
          IPin* input = nullptr;
          PinList pins = FilterPins(filter);
          for (IPin* p : pins) {
            PIN_DIRECTION d;
            if (!PinDirectionOf(p, &d)) continue;
            if (d == PINDIR_OUTPUT) {
              // An output fed by the element that failed: that stream alone.
              GstPad* pad = GstPinPad(p);
              GstPad* target = pad && GST_IS_GHOST_PAD(pad) ? gst_ghost_pad_get_target(GST_GHOST_PAD(pad)) : nullptr;
              GstObject* owner = target ? gst_object_get_parent(GST_OBJECT(target)) : nullptr;
              if (owner == f.element && !*pin) {
                p->AddRef();
                *pin = p;
              }
              if (owner) gst_object_unref(owner);
              if (target) gst_object_unref(target);
            } else if (!input) {
              if (IPin* peer = ConnectedPeer(p)) {
                peer->Release();
                input = p;
              }
            }
          }
          if (!*pin && input) {
            input->AddRef();
            *pin = input;
          }
        }
        filter->Release();
      }
      e->Release();
    }
    gst_object_unref(f.element);
    gst_object_unref(f.bin);
    if (*pin) {
      *reason = f.reason;
      return true;
    }
  }
}

bool GstBackEnd::IssueSeek(std::unique_lock<std::mutex>& lock, int64_t pos) {
  MarkOwnChange();
  seekInFlight_ = true;
  seekIssuing_ = true;
  ++seekIssues_;
  const double rate = rate_;
  lock.unlock();
  const bool ok = gst_element_seek(pipeline_, rate, GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   GST_SEEK_TYPE_SET, static_cast<gint64>(pos) * 100, GST_SEEK_TYPE_NONE, -1);
  lock.lock();
  seekIssuing_ = false;
  seekIssuedAt_ = std::chrono::steady_clock::now();
  if (!ok) seekInFlight_ = false;
  // The seeker follows the seek from here (or issues what waits if it failed).
  ++seekWakes_;
  seekWake_.notify_all();
  return ok;
}

void GstBackEnd::WakeSeeker() {
  std::lock_guard<std::mutex> lock(seekLock_);
  ++seekWakes_;
  seekWake_.notify_all();
}

void GstBackEnd::StopSeeker() {
  {
    std::lock_guard<std::mutex> lock(seekLock_);
    seekerStop_ = true;
    seekWake_.notify_all();
  }
  if (seeker_.joinable()) seeker_.join();
}

void GstBackEnd::SeekLoop() {
  std::unique_lock<std::mutex> lock(seekLock_);
  while (!seekerStop_) {
    const uint64_t wakes = seekWakes_;
    auto woken = [&] { return seekerStop_ || seekWakes_ != wakes; };
    if ((!seekQueued_ && !seekInFlight_) || seekIssuing_) {
      seekWake_.wait(lock, woken);
      continue;
    }
    const uint64_t issues = seekIssues_;
    lock.unlock();
    GstState current = GST_STATE_NULL;
    const bool settled = gst_element_get_state(pipeline_, &current, nullptr, 0) != GST_STATE_CHANGE_ASYNC;
    lock.lock();
    if (seekerStop_) break;
    if (seekIssuing_ || issues != seekIssues_) continue;  // a seek went out meanwhile: look again
    if (seekInFlight_ && settled) {
      seekInFlight_ = false;
      seekWake_.notify_all();  // GetState waits for this
    }
    const bool overdue = seekInFlight_ && std::chrono::steady_clock::now() - seekIssuedAt_ > kSeekOverdue;
    if (seekQueued_ && current >= GST_STATE_PAUSED && (!seekInFlight_ || overdue)) {
      seekQueued_ = false;
      IssueSeek(lock, seekTarget_);
      continue;
    }
    // A seek waiting for a pipeline that has not started waits for a wake;
    // one waiting for a picture also looks again now and then.
    if (seekInFlight_ || !settled) seekWake_.wait_for(lock, kSeekPoll, woken);
    else if (seekQueued_) seekWake_.wait(lock, woken);
  }
}

}  // namespace orv::gstgraph
