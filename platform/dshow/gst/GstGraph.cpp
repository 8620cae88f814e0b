#include "platform/dshow/gst/GstGraph.h"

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

namespace orv {

namespace {

std::atomic<int> gLivePipelines{0};
std::atomic<int> gLiveReaders{0};
std::atomic<int> gBlockingStateWaits{0};

// The private interface id under which a graph's back end hands its pipeline out.
constexpr IID kIidGstPipeline{0x3A1C5E71, 0x5B2D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x6D, 0x71, 0xA4, 0x0E, 0x31}};

CLSID ClsidOf(const char* text) {
  CLSID c{};
  GuidFromString(text, &c);
  return c;
}

const char* const kSplitterClsid = "{171252A0-8820-4AFE-9DF8-5C92B2D66B04}";
const char* const kVideoDecoderClsid = "{EE30215D-164F-4A92-A4EB-9D4C13390F9F}";
const char* const kAudioDecoderClsid = "{E8E73B6B-4CB3-44A4-BE99-4F7BCB96E491}";
const char* const kVideoRendererClsid = "{70E102B0-5556-11CE-97C0-00AA0044B51E}";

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

// The renderer roles our video renderer takes: the class id, the registered
// name, whether it takes colour controls and what it answers while it has no
// picture format yet.
struct RendererRole {
  const char* clsid;
  const char* name;
  bool procAmp;
  HRESULT notReady;
};
const RendererRole kRendererRoles[] = {
    {"{6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50}", "Video Renderer", false, E_FAIL},
    {"{B87BEB7B-8D29-423f-AE4D-6582C10175AC}", "Video Mixing Renderer 7", false, E_FAIL},
    {"{51B4ABF3-748F-4E3B-A276-C828330E926A}", "Video Mixing Renderer 9", true, VFW_E_NOT_CONNECTED},
    {"{FA10746C-9B63-4B6C-BC49-FC300EA5F256}", "Enhanced Video Renderer", true, MF_E_TRANSFORM_TYPE_NOT_SET},
};

// --- The back end ------------------------------------------------------------------------

class GstBackEnd : public GraphBackEnd {
 public:
  GstBackEnd() {
    ++gLivePipelines;
    pipeline_ = gst_pipeline_new(nullptr);
    gst_object_ref_sink(pipeline_);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(bus, &GstBackEnd::OnBusMessage, this, nullptr);
    gst_object_unref(bus);
    seeker_ = std::thread([this] { SeekLoop(); });
  }
  ~GstBackEnd() override {
    Shutdown();
    hosts_.clear();
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
    --gLivePipelines;
  }

  void* BackEndInterface(REFIID iid) override { return iid == kIidGstPipeline ? pipeline_ : nullptr; }

  // A change to the null state is never asynchronous: the pipeline has let
  // go of its file and threads when the call returns.
  void Shutdown() override {
    StopSeeker();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }

  HRESULT SetState(FILTER_STATE state, const std::vector<IBaseFilter*>& filters) override {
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
    const GstStateChangeReturn r = gst_element_set_state(pipeline_, target);
    if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    state_ = state;
    {
      std::lock_guard<std::mutex> lock(seekLock_);
      started_ = true;
    }
    // A seek asked for before the pipeline started goes once it has.
    WakeSeeker();
    return r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
  }
  // The requested state; intermediate while the pipeline has not reached it
  // or a seek's picture has not come (a seek that waits for a stopped graph
  // to start does not count). Waits for both up to timeoutMs.
  HRESULT GetState(int32_t timeoutMs, FILTER_STATE* state) override {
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
  uint32_t SeekingCapabilities() override {
    return AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
           AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
  }
  HRESULT GetDuration(int64_t* d) override {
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
  // While a seek is waiting or on its way (its picture has not come), the
  // position is its target.
  HRESULT GetPosition(int64_t* p) override {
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
  // Issues the seek and returns; the picture follows. A seek asked for while
  // another is on its way, or before the pipeline started, waits for the
  // seeker, which issues the latest one waiting once the earlier one's
  // picture came (so a burst of seeks costs two, and ends on its last target).
  HRESULT SetPosition(int64_t pos) override {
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
  HRESULT SetRate(double rate) override {
    {
      std::lock_guard<std::mutex> lock(seekLock_);
      if (rate == rate_) return S_OK;
      rate_ = rate;
    }
    GstState current = GST_STATE_NULL;
    gst_element_get_state(pipeline_, &current, nullptr, 0);
    if (current < GST_STATE_PAUSED) return S_OK;
    int64_t pos = 0;
    GetPosition(&pos);
    return SetPosition(pos);
  }
  HRESULT GetRate(double* rate) override {
    std::lock_guard<std::mutex> lock(seekLock_);
    *rate = rate_;
    return S_OK;
  }
  HRESULT SetVolume(int32_t v) override {
    volume_ = v;
    GstElement* vol = gst_bin_get_by_name(GST_BIN(pipeline_), "orv-volume");
    if (!vol) return S_OK;  // applied when an audio renderer joins
    g_object_set(vol, "volume", VolumeFactor(v), nullptr);
    gst_object_unref(vol);
    return S_OK;
  }
  HRESULT GetVolume(int32_t* v) override {
    *v = volume_;
    return S_OK;
  }
  HRESULT GetVideoSize(int32_t* w, int32_t* h) override {
    return WithSinkCaps(true, [&](GstStructure* s) {
      return gst_structure_get_int(s, "width", w) && gst_structure_get_int(s, "height", h);
    });
  }
  HRESULT GetPreferredAspectRatio(int32_t* x, int32_t* y) override {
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
  HRESULT GetAvgTimePerFrame(double* seconds) override {
    return WithSinkCaps(false, [&](GstStructure* s) {
      int n = 0, d = 0;
      if (!gst_structure_get_fraction(s, "framerate", &n, &d) || n <= 0 || d <= 0) return false;
      *seconds = static_cast<double>(d) / n;
      return true;
    });
  }

  // The host of a streaming filter of the graph (made at its first connection).
  GstFilterHost* HostFor(IBaseFilter* filter) {
    auto it = hosts_.find(filter);
    if (it != hosts_.end()) return it->second.get();
    auto host = std::make_unique<GstFilterHost>(filter, pipeline_);
    GstFilterHost* raw = host.get();
    hosts_.emplace(filter, std::move(host));
    return raw;
  }
  void FilterRemoved(IBaseFilter* filter) override { hosts_.erase(filter); }

  void ReportDuration(int64_t d) {
    if (d > duration_) duration_ = d;
  }
  static double VolumeFactor(int32_t v) { return v <= -10000 ? 0.0 : std::pow(10.0, v / 2000.0); }
  int32_t Volume() const { return volume_; }

 private:
  static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* msg, gpointer data) {
    auto* self = static_cast<GstBackEnd*>(data);
    if (GST_MESSAGE_SRC(msg) == GST_OBJECT(self->pipeline_) || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_STATE_CHANGED) {
      switch (GST_MESSAGE_TYPE(msg)) {
        // The pipeline settled (a seek's picture came) or changed state: the
        // seeker looks whether the next seek may go.
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_STATE_CHANGED:
          if (GST_MESSAGE_SRC(msg) == GST_OBJECT(self->pipeline_)) self->WakeSeeker();
          break;
        case GST_MESSAGE_EOS:
          if (self->graph_) self->graph_->QueueEvent(EC_COMPLETE, S_OK, 0);
          break;
        case GST_MESSAGE_ERROR: {
          GError* err = nullptr;
          gst_message_parse_error(msg, &err, nullptr);
          if (err) {
            g_warning("playback error: %s", err->message);
            g_error_free(err);
          }
          if (self->graph_) self->graph_->QueueEvent(EC_ERRORABORT, E_FAIL, 0);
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

  // --- The seeker: issues the seeks that wait, one at a time -----------------------------
  // Called with seekLock_ held (through `lock`) and returns with it held; the
  // seek itself runs unlocked. True when the pipeline took the seek.
  bool IssueSeek(std::unique_lock<std::mutex>& lock, int64_t pos) {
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
  void WakeSeeker() {
    std::lock_guard<std::mutex> lock(seekLock_);
    ++seekWakes_;
    seekWake_.notify_all();
  }
  void StopSeeker() {
    {
      std::lock_guard<std::mutex> lock(seekLock_);
      seekerStop_ = true;
      seekWake_.notify_all();
    }
    if (seeker_.joinable()) seeker_.join();
  }
  // Ends a seek on its way once the pipeline has settled (its picture came),
  // and issues the latest seek that waits once none is on its way and the
  // pipeline has started. A wake (a pipeline message, a new seek, a state
  // change) makes it look again; while a seek is on its way it also looks
  // every kSeekPoll.
  void SeekLoop() {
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

  // Runs `read` on the negotiated caps of the video renderer's sink; E_NOTIMPL
  // without a video renderer, E_FAIL before the caps are known or when `read` fails.
  // With `filterOutput`, a hosted filter in the video path answers first: its
  // output type is what the renderer is connected with, already before the
  // first picture and right after the filter changed its format (the sink's
  // caps follow only with the next picture).
  template <typename F>
  HRESULT WithSinkCaps(bool filterOutput, F read) {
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
  GstCaps* LinkedVideoSourceCaps() {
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

  GstElement* pipeline_ = nullptr;
  std::map<IBaseFilter*, std::unique_ptr<GstFilterHost>> hosts_;
  FILTER_STATE state_ = State_Stopped;
  double rate_ = 1.0;  // under seekLock_ (the seeker reads it)
  int32_t volume_ = 0;
  int64_t duration_ = 0;
  int64_t lastPosition_ = 0;  // the caller's thread only

  // The seeks (under seekLock_, with rate_).
  std::mutex seekLock_;
  std::condition_variable seekWake_;
  std::thread seeker_;
  bool seekerStop_ = false;
  bool started_ = false;       // the pipeline was asked to pause or play once
  int64_t seekTarget_ = 0;     // the latest target asked for
  bool seekQueued_ = false;    // the target waits to be issued
  bool seekInFlight_ = false;  // a seek was issued and its picture has not come
  bool seekIssuing_ = false;   // a seek is being issued (the pipeline has not lost its state yet)
  uint64_t seekIssues_ = 0;    // seeks issued so far
  uint64_t seekWakes_ = 0;     // wakes of the seeker so far
  std::chrono::steady_clock::time_point seekIssuedAt_;
};

GstBackEnd* BackEndOf(IFilterGraph* graph) {
  auto* manager = dynamic_cast<FilterGraphManager*>(graph);
  return manager ? dynamic_cast<GstBackEnd*>(manager->BackEnd()) : nullptr;
}

// --- Filters and pins -------------------------------------------------------------------------

// A pin of this back end's filters. Its peer is either another GstPin (the
// pads are linked directly) or a pin of a streaming filter of the base
// classes, which a GstFilterHost runs in the pipeline: an output pin links
// to the host's sink, an input pin takes the host's source and receives the
// filter's samples through IMemInputPin.
class GstPin : public GraphPinBase, public IMemInputPin {
 public:
  GstPin(GraphFilterBase* filter, PIN_DIRECTION dir, const QString& name, GstPad* pad)
      : GraphPinBase(filter, dir, name), pad_(pad) {}
  GstPad* Pad() const { return pad_; }
  void SetPad(GstPad* pad) { pad_ = pad; }
  std::function<HRESULT(IPin*, const AM_MEDIA_TYPE&)> check;
  std::function<HRESULT(IPin*)> complete;
  std::function<void()> broken;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IMemInputPin && Direction() == PINDIR_INPUT) {
      *out = static_cast<IMemInputPin*>(this);
      AddRef();
      return S_OK;
    }
    return GraphPinBase::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return GraphPinBase::AddRef(); }
  uint32_t Release() override { return GraphPinBase::Release(); }

  // IMemInputPin, for the output pin of a hosted filter: the samples are
  // copied into buffers, so any allocator of the base classes serves.
  HRESULT GetAllocator(IMemAllocator** out) override {
    if (!out) return E_POINTER;
    *out = CMemAllocator::Create();
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Receive(IMediaSample* sample) override {
    GstFilterHost* host = fromHost_;
    return host ? host->PushSample(sample) : VFW_E_NOT_CONNECTED;
  }
  HRESULT ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) override {
    if (processed) *processed = 0;
    for (int32_t i = 0; i < count; ++i) {
      HRESULT hr = Receive(samples[i]);
      if (FAILED(hr)) return hr;
      if (processed) ++*processed;
    }
    return S_OK;
  }
  HRESULT ReceiveCanBlock() override { return S_OK; }

 protected:
  HRESULT CheckConnect(IPin* peer, const AM_MEDIA_TYPE& mt) override {
    if (check) return check(peer, mt);
    return GraphPinBase::CheckConnect(peer, mt);
  }
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;

 private:
  GstPad* pad_;  // owned by the filter's bin
  GstPad* linkedTo_ = nullptr;
  GstPad* linkedFrom_ = nullptr;       // a host's source linked to our pad
  GstFilterHost* toHost_ = nullptr;    // the host our output feeds
  GstFilterHost* fromHost_ = nullptr;  // the host whose output we take
};

// A filter whose work is a bin in the graph's pipeline.
class GstFilterBase : public GraphFilterBase {
 public:
  explicit GstFilterBase(const CLSID& clsid) : GraphFilterBase(clsid) {
    bin_ = gst_bin_new(nullptr);
    gst_object_ref_sink(bin_);
  }
  ~GstFilterBase() override {
    LeavePipeline();
    gst_object_unref(bin_);
  }

 protected:
  void OnJoinGraph(IFilterGraph* graph) override {
    LeavePipeline();
    GstBackEnd* backEnd = BackEndOf(graph);
    if (!backEnd) return;
    pipeline_ = static_cast<GstElement*>(backEnd->BackEndInterface(kIidGstPipeline));
    if (!pipeline_) return;
    gst_object_ref(pipeline_);
    gst_bin_add(GST_BIN(pipeline_), bin_);
    // A filter added to a graph that has run (a relink) takes the state of
    // the pipeline; left stopped, it would refuse the data sent to it.
    gst_element_sync_state_with_parent(bin_);
    backEnd_ = backEnd;
    Joined();
  }
  virtual void Joined() {}
  virtual void Leaving() {}

 public:
  GstBackEnd* BackEnd() const { return backEnd_; }

 protected:
  void LeavePipeline() {
    if (!pipeline_) return;
    Leaving();
    gst_element_set_state(bin_, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), bin_);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    backEnd_ = nullptr;
  }
  GstPad* AddGhost(const char* name, GstPadDirection dir, GstPad* target) {
    GstPad* ghost = target ? gst_ghost_pad_new(name, target) : gst_ghost_pad_new_no_target(name, dir);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(bin_, ghost);
    return ghost;
  }

  GstElement* bin_ = nullptr;
  GstElement* pipeline_ = nullptr;
  GstBackEnd* backEnd_ = nullptr;
};

// Whether `pin` belongs to a streaming filter of the base classes (one that
// moves media samples itself), as opposed to a pin of this back end or a
// graph-level pin such as the file source's.
bool IsStreamingPin(IPin* pin) { return pin && !dynamic_cast<GraphPinBase*>(pin); }

// The host of the streaming filter that owns `pin`.
GstFilterHost* ForeignHost(GstBackEnd* backEnd, IPin* pin) {
  if (!backEnd || !IsStreamingPin(pin)) return nullptr;
  IBaseFilter* owner = OwnerFilter(pin);
  if (!owner) return nullptr;
  GstFilterHost* host = backEnd->HostFor(owner);
  owner->Release();
  return host;
}

HRESULT GstPin::CompleteConnect(IPin* peer) {
  if (complete) {
    HRESULT hr = complete(peer);
    if (FAILED(hr)) return hr;
  }
  auto* other = dynamic_cast<GstPin*>(peer);
  if (IsStreamingPin(peer)) {
    auto* filter = dynamic_cast<GstFilterBase*>(Filter());
    GstFilterHost* host = ForeignHost(filter ? filter->BackEnd() : nullptr, peer);
    if (!host || !pad_) return VFW_E_CANNOT_CONNECT;
    if (Direction() == PINDIR_OUTPUT) {
      HRESULT hr = host->InputConnected(peer, *ConnectedType());
      if (FAILED(hr)) return hr;
      if (gst_pad_link(pad_, host->SinkPad()) != GST_PAD_LINK_OK) {
        host->InputDisconnected();
        return VFW_E_CANNOT_CONNECT;
      }
      toHost_ = host;
      linkedTo_ = host->SinkPad();
    } else {
      if (gst_pad_link(host->SrcPad(), pad_) != GST_PAD_LINK_OK) return VFW_E_CANNOT_CONNECT;
      host->OutputConnected(*ConnectedType());
      fromHost_ = host;
      linkedFrom_ = host->SrcPad();
    }
    return S_OK;
  }
  if (Direction() != PINDIR_OUTPUT) return S_OK;
  if (!other || !pad_ || !other->Pad()) return VFW_E_CANNOT_CONNECT;
  if (gst_pad_link(pad_, other->Pad()) != GST_PAD_LINK_OK) return VFW_E_CANNOT_CONNECT;
  linkedTo_ = other->Pad();
  return S_OK;
}

void GstPin::BreakConnect() {
  if (broken) broken();
  if (toHost_) toHost_->InputDisconnected();
  if (linkedTo_ && pad_) gst_pad_unlink(pad_, linkedTo_);
  if (linkedFrom_ && pad_) gst_pad_unlink(linkedFrom_, pad_);
  linkedTo_ = linkedFrom_ = nullptr;
  toHost_ = fromHost_ = nullptr;
}

// --- Splitter -------------------------------------------------------------------------------

GstElementFactory* FindDecoder(GstCaps* caps, bool video, const QByteArray& element = {});

// Whether a stream of type `mt` can play here: raw sound goes to the
// renderer as it is; anything else needs a decoder element that takes it.
bool DecoderTakes(const AM_MEDIA_TYPE& mt) {
  GstCaps* caps = CapsFromMediaType(mt);
  if (!caps) return false;
  bool ok = gst_caps_get_size(caps) > 0 && gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-raw");
  if (!ok) {
    GstElementFactory* f = FindDecoder(caps, mt.majortype == MEDIATYPE_Video);
    ok = f != nullptr;
    if (f) gst_object_unref(f);
  }
  gst_caps_unref(caps);
  return ok;
}

// The splitter's own format switches, the per-user values that the Filter
// tab's update switches on: a container whose switch holds 0 is refused, so
// the player goes on with its next choice. A missing switch counts as on.
bool FormatSwitchedOn(const AVInputFormat* format) {
  static const struct {
    const char* demuxer;
    const char* name;
  } kSwitches[] = {{"asf", "asf"},
                   {"avi", "avi"},
                   {"mpeg", "mpeg"},
                   {"mpegvideo", "mpeg"},
                   {"mpegts", "mpegts"},
                   {"mov,mp4,m4a,3gp,3g2,mj2", "mp4"},
                   {"matroska,webm", "matroska"},
                   {"ogg", "ogg"},
                   {"rm", "rm"},
                   {"flv", "flv"}};
  const char* name = nullptr;
  for (const auto& s : kSwitches)
    if (format && format->name && std::strcmp(format->name, s.demuxer) == 0) name = s.name;
  SettingsKey key;
  if (!name || !key.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\LAV\\Splitter\\Formats"), false))
    return true;
  uint32_t on = 1;
  return !key.ReadDword(QLatin1String(name), &on) || on != 0;
}

class AvSplitter : public GstFilterBase, public IAMStreamSelect, public IKestSplitterStreams, public GstReaderSeekFields {
 public:
  AvSplitter() : GstFilterBase(ClsidOf(kSplitterClsid)) {
    auto* in = new GstPin(this, PINDIR_INPUT, QStringLiteral("Input"), nullptr);
    MediaTypeList types;
    AM_MEDIA_TYPE mt{};
    BuildPlainType(MEDIATYPE_Stream, GUID_NULL, &mt);
    types.Add(mt);
    in->SetMediaTypes(types);
    in->complete = [this](IPin* peer) { return Open(SourcePathOfPin(peer)); };
    AddPin(in);
  }
  ~AvSplitter() override {
    StopReader();
    LeavePipeline();
    for (Choice& c : choices_) FreeMediaType(c.type);
    if (ctx_) avformat_close_input(&ctx_);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IAMStreamSelect) {
      *out = static_cast<IAMStreamSelect*>(this);
      AddRef();
      return S_OK;
    }
    if (out && iid == IID_IKestSplitterStreams) {
      *out = static_cast<IKestSplitterStreams*>(this);
      AddRef();
      return S_OK;
    }
    return GstFilterBase::QueryInterface(iid, out);
  }

  // The picture and sound streams of the file that got no pin because no
  // decoder here takes them, one line each.
  HRESULT GetUnplayableStreams(char16_t** text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (unplayable_.isEmpty()) return S_FALSE;
    *text = CoTaskString(unplayable_.join(QLatin1Char('\n')));
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  uint32_t AddRef() override { return GstFilterBase::AddRef(); }
  uint32_t Release() override { return GstFilterBase::Release(); }

  // Stream selection: every video, audio and subtitle stream of the file, in
  // file order. One stream of each kind is enabled; enabling another switches
  // the kind's pin over to it in place (the graph stays as it is).
  HRESULT Count(uint32_t* streams) override {
    if (!streams) return E_POINTER;
    *streams = static_cast<uint32_t>(choices_.size());
    return S_OK;
  }
  HRESULT Info(int32_t index, AM_MEDIA_TYPE** mt, uint32_t* flags, uint32_t* lcid, uint32_t* group, char16_t** name,
               IUnknown** object, IUnknown** unk) override {
    if (index < 0 || index >= static_cast<int32_t>(choices_.size())) return S_FALSE;
    const Choice& c = choices_[static_cast<size_t>(index)];
    if (mt) *mt = CreateMediaType(&c.type);
    if (flags) *flags = c.enabled ? AMSTREAMSELECTINFO_ENABLED : 0;
    if (lcid) *lcid = 0;
    if (group) *group = static_cast<uint32_t>(c.kind);
    if (name) *name = c.name.isEmpty() ? nullptr : CoTaskString(c.name);
    if (object) *object = nullptr;
    if (unk) *unk = nullptr;
    return S_OK;
  }
  HRESULT Enable(int32_t index, uint32_t flags) override {
    if (index < 0 || index >= static_cast<int32_t>(choices_.size())) return E_INVALIDARG;
    Choice& c = choices_[static_cast<size_t>(index)];
    const bool enable = (flags & AMSTREAMSELECTENABLE_ENABLE) != 0;
    if (c.enabled == enable) return S_OK;
    // A picture or sound stream is switched, never switched off: the pin of
    // its kind always carries one of them.
    if (!enable && c.kind != kSubtitleKind) return E_FAIL;
    for (Choice& o : choices_)
      if (o.kind == c.kind) o.enabled = false;
    c.enabled = enable;
    Stream* s = StreamOf(c.index);
    if (!s || !enable) return S_OK;
    for (Stream& o : streams_)
      if (o.kind == s->kind) o.selected->store(o.index == s->index);
    // The pin describes the stream it carries now, and its source announces
    // the new format before the stream's first data.
    MediaTypeList types;
    types.Add(c.type);
    s->pin->SetMediaTypes(types);
    if (GstCaps* caps = CapsFromMediaType(c.type)) {
      gst_app_src_set_caps(GST_APP_SRC(s->appsrc), caps);
      gst_caps_unref(caps);
    }
    // Going on from the current position reads the new stream from there;
    // what the old one had delivered beyond it is flushed.
    if (backEnd_) {
      int64_t pos = 0;
      backEnd_->GetPosition(&pos);
      backEnd_->SetPosition(pos);
    }
    return S_OK;
  }

 protected:
  void OnStateChange(FILTER_STATE, FILTER_STATE to) override {
    if (to != State_Stopped) StartReader();
  }
  void Leaving() override { StopReader(); }

  // The seek request of the stream sources reads and sets the seek fields;
  // the wait for room in a source and the sources' call for data use the
  // reader's lock and condition.
  template <typename Filter>
  friend gboolean orv::GstRequestSourceSeek(Filter* filter, GstElement* appsrc, guint64 offset);
  template <typename Filter>
  friend bool orv::GstAwaitSourceTurn(Filter* filter, GstElement* appsrc, bool end);
  template <typename Filter>
  friend void orv::GstSourceWantsData(GstAppSrc*, guint, gpointer data);
 private:
  static constexpr int kVideoKind = 1, kAudioKind = 2, kSubtitleKind = 3;
  // A stream as the selection lists it; its kind is its selection group.
  struct Choice {
    int index;
    int kind;
    AM_MEDIA_TYPE type;  // owned
    bool enabled;
    QString name;
  };
  // A stream of the file with a pin of its kind. The streams of one kind
  // share that kind's pin and source; the selected one feeds them.
  struct Stream {
    int index;
    GstElement* appsrc;
    GstPin* pin;
    // Whether the pin is connected, as the reader thread sees it (the pins
    // are connected and disconnected on the user-interface thread).
    std::shared_ptr<std::atomic<bool>> linked;
    int kind = kVideoKind;
    // Whether this stream feeds its kind's pin (set on the user-interface thread).
    std::shared_ptr<std::atomic<bool>> selected = std::make_shared<std::atomic<bool>>(false);
    bool video = false;
    SkipCodec codec = SkipCodec::Other;
    // H.264 only: the size of the length prefix of its units (1, 2 or 4),
    // 0 for start-code framing.
    int nalLengthSize = 0;
    uint32_t fourcc = 0;
    uint32_t key = 0;  // the stream's identity in the key windows
    bool afterSeek = false;  // nothing delivered since the last seek (reader thread only)
    // A video stream waits for its first keyframe after a seek: a decoder fed
    // from a later picture shows grey, broken pictures until the next key
    // (reader thread only).
    bool waitKey = false;
    // Header packets its decoder reads ahead of the data (Vorbis, Theora),
    // sent before the first packet and again after every seek.
    std::vector<std::vector<uint8_t>> headers;
    bool headersDue = true;  // reader thread only
    // DVD LPCM: each packet starts with a 3-byte header the caps stand for.
    bool lpcmHeader = false;
  };

  // Whether the MP4/QuickTime header just read gives everything the pins'
  // media types are made of (codec, picture size and rate, sample rate and
  // channels, start time) for every stream. Then the file's start is set
  // from its streams, as probing would have set it. Other containers (and an
  // incomplete header) are probed.
  static bool HeaderDescribesStreams(AVFormatContext* ctx) {
    if (std::strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0 || ctx->nb_streams == 0) return false;
    int64_t start = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* st = ctx->streams[i];
      const AVCodecParameters* par = st->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (par->codec_id == AV_CODEC_ID_NONE || st->start_time == AV_NOPTS_VALUE) return false;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
          (par->width <= 0 || par->height <= 0 || st->avg_frame_rate.num <= 0 || st->avg_frame_rate.den <= 0))
        return false;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
        return false;
      const int64_t s = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
      if (start == AV_NOPTS_VALUE || s < start) start = s;
    }
    if (start == AV_NOPTS_VALUE) return false;
    ctx->start_time = start;
    return true;
  }

  HRESULT Open(const QString& path) {
    if (ctx_) return S_OK;  // the streams of the first connection stay
    orv::FileInfo info(path);
    if (path.isEmpty() || !orv::IsRegularFile(path)) return VFW_E_CANNOT_CONNECT;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    QByteArray url = "file:" + orv::NativePath(info.absoluteFilePath());
    int r = avformat_open_input(&ctx_, url.constData(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
      ctx_ = nullptr;
      return VFW_E_CANNOT_CONNECT;
    }
    if (!FormatSwitchedOn(ctx_->iformat)) {
      avformat_close_input(&ctx_);
      return VFW_E_CANNOT_CONNECT;
    }
    // Probing decodes the first pictures of every stream, the largest part
    // of opening a large file; a header that describes every stream fully
    // makes it unnecessary.
    if (!HeaderDescribesStreams(ctx_) && avformat_find_stream_info(ctx_, nullptr) < 0) {
      avformat_close_input(&ctx_);
      return VFW_E_CANNOT_CONNECT;
    }
    startTime_ = ctx_->start_time == AV_NOPTS_VALUE ? 0 : ctx_->start_time;
    for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "mpegts"})
      presentationStamps_ = presentationStamps_ || std::strcmp(ctx_->iformat->name, name) == 0;
    seekTargetUs_ = startTime_;
    if (ctx_->duration > 0 && backEnd_) backEnd_->ReportDuration(ctx_->duration * 10);
    struct KindPin {
      GstElement* appsrc = nullptr;
      GstPin* pin = nullptr;
      std::shared_ptr<std::atomic<bool>> linked;
    } kindPins[2];
    for (unsigned i = 0; i < ctx_->nb_streams; ++i) {
      AVStream* st = ctx_->streams[i];
      AM_MEDIA_TYPE mt{};
      if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        // Listed for selection; its data is not delivered.
        BuildPlainType(MEDIATYPE_Subtitle, GUID_NULL, &mt);
        choices_.push_back(Choice{static_cast<int>(i), kSubtitleKind, mt, false, StreamTitle(st)});
        st->discard = AVDISCARD_ALL;
        continue;
      }
      if (!MediaTypeFromStream(st, &mt) || !DecoderTakes(mt)) {
        // No pin: the stream is named for the player, which tells the user.
        const AVMediaType kind = st->codecpar->codec_type;
        if ((kind == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
            kind == AVMEDIA_TYPE_AUDIO)
          unplayable_ << QStringLiteral("#%1 %2 (%3)")
                             .arg(i)
                             .arg(kind == AVMEDIA_TYPE_VIDEO ? QStringLiteral("video") : QStringLiteral("audio"),
                                  st->codecpar->codec_id == AV_CODEC_ID_NONE
                                      ? QStringLiteral("unknown codec")
                                      : QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id)));
        FreeMediaType(mt);
        st->discard = AVDISCARD_ALL;
        continue;
      }
      const bool video = mt.majortype == MEDIATYPE_Video;
      KindPin& kp = kindPins[video ? 0 : 1];
      const bool first = kp.pin == nullptr;
      if (first) MakeKindPin(video, mt, &kp.appsrc, &kp.pin, &kp.linked);
      choices_.push_back(Choice{static_cast<int>(i), video ? kVideoKind : kAudioKind, mt, first, StreamTitle(st)});
      Stream entry{static_cast<int>(i), kp.appsrc, kp.pin, kp.linked};
      entry.kind = video ? kVideoKind : kAudioKind;
      entry.selected->store(first);
      entry.video = video;
      entry.codec = SkipCodecOf(st->codecpar->codec_id);
      entry.fourcc = SkipFourccOf(st->codecpar);
      const uint8_t* extra = st->codecpar->extradata;
      if (entry.codec == SkipCodec::H264 && extra && st->codecpar->extradata_size >= 7 && extra[0] == 1)
        entry.nalLengthSize = (extra[4] & 3) + 1;
      entry.waitKey = video && entry.codec != SkipCodec::Other;  // the file may begin after a keyframe
      entry.headers = InBandHeaders(mt);
      entry.lpcmHeader = IsDvdLpcm(mt);
      // The wrapping total of the stream's and its parameters' addresses,
      // codec id and private data size.
      entry.key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(st)) +
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(st->codecpar)) +
                  static_cast<uint32_t>(st->codecpar->codec_id) + static_cast<uint32_t>(st->codecpar->extradata_size);
      streams_.push_back(entry);
    }
    return S_OK;
  }

  // The output pin of a kind with the source that feeds it, described by the
  // kind's first stream.
  void MakeKindPin(bool video, const AM_MEDIA_TYPE& mt, GstElement** appsrc, GstPin** pinOut,
                   std::shared_ptr<std::atomic<bool>>* linkedOut) {
    GstCaps* caps = CapsFromMediaType(mt);
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstSetUpReaderSource(src);
    if (caps) {
      gst_app_src_set_caps(GST_APP_SRC(src), caps);
      gst_caps_unref(caps);
    }
    if (ctx_->duration > 0)
      gst_app_src_set_duration(GST_APP_SRC(src), static_cast<GstClockTime>(ctx_->duration) * 1000);
    GstAppSrcCallbacks cb{};
    cb.seek_data = &AvSplitter::OnSeekData;
    cb.need_data = &GstSourceWantsData<AvSplitter>;
    gst_app_src_set_callbacks(GST_APP_SRC(src), &cb, this, nullptr);
    gst_bin_add(GST_BIN(bin_), src);
    {
      std::lock_guard<std::mutex> lock(lock_);
      sources_.push_back(src);  // the bin holds it for as long as the filter lives
    }
    GstPad* srcPad = gst_element_get_static_pad(src, "src");
    gst_pad_add_probe(srcPad, GST_PAD_PROBE_TYPE_BUFFER, &GstDropStaleBuffers,
                      new std::shared_ptr<std::atomic<uint64_t>>(seekGen_),
                      [](gpointer d) { delete static_cast<std::shared_ptr<std::atomic<uint64_t>>*>(d); });
    const QString name = video ? QStringLiteral("Video") : QStringLiteral("Audio");
    GstPad* ghost = AddGhost(name.toUtf8().constData(), GST_PAD_SRC, srcPad);
    gst_object_unref(srcPad);
    if (pipeline_) gst_element_sync_state_with_parent(src);
    auto* pin = new GstPin(this, PINDIR_OUTPUT, name, ghost);
    MediaTypeList types;
    types.Add(mt);
    pin->SetMediaTypes(types);
    auto linked = std::make_shared<std::atomic<bool>>(false);
    pin->complete = [linked](IPin*) {
      linked->store(true);
      return S_OK;
    };
    pin->broken = [linked] { linked->store(false); };
    AddPin(pin);
    *appsrc = src;
    *pinOut = pin;
    *linkedOut = linked;
  }

  // The stream's title and language as the selection lists it ("" without either).
  static QString StreamTitle(const AVStream* st) {
    const AVDictionaryEntry* title = av_dict_get(st->metadata, "title", nullptr, 0);
    const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
    QString text = title ? QString::fromUtf8(title->value).trimmed() : QString();
    if (lang && *lang->value && std::strcmp(lang->value, "und") != 0)
      text = (text.isEmpty() ? QString() : text + QLatin1Char(' ')) + QStringLiteral("[%1]").arg(QString::fromUtf8(lang->value));
    return text;
  }

  static gboolean OnSeekData(GstAppSrc* src, guint64 offset, gpointer data) {
    return GstRequestSourceSeek(static_cast<AvSplitter*>(data), GST_ELEMENT(src), offset);
  }

  void StartReader() {
    if (reader_.joinable() || !ctx_) return;
    stop_ = false;
    ++gLiveReaders;
    reader_ = std::thread([this] { ReadLoop(); });
  }
  void StopReader() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    // A stopped source refuses at once what the reader still pushes.
    for (Stream& s : streams_) gst_element_set_state(s.appsrc, GST_STATE_NULL);
    reader_.join();
    --gLiveReaders;
  }

  Stream* StreamOf(int index) {
    for (Stream& s : streams_)
      if (s.index == index) return &s;
    return nullptr;
  }

  void ReadLoop() {
    AVPacket* pkt = av_packet_alloc();
    bool ended = false;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(lock_);
        if (stop_) break;
        if (ended && !seekPending_) {
          cv_.wait_for(lock, std::chrono::milliseconds(50));
          continue;
        }
        if (seekPending_) {
          int64_t target = static_cast<int64_t>(seekTarget_ / 1000) + startTime_;  // ns -> microseconds
          seekPending_ = false;
          seekDone_ = true;
          readGen_ = seekGen_->load();
          readTargetNs_ = static_cast<int64_t>(seekTarget_);
          lock.unlock();
          SeekTo(target);
          ended = false;
          continue;
        }
      }
      int r = av_read_frame(ctx_, pkt);
      if (r == AVERROR(EAGAIN)) continue;
      if (r < 0) {
        // The end belongs to the position read from: once a seek has come,
        // the sources must not be closed for the new one (the loop takes it).
        for (Stream& s : streams_)
          if (s.linked->load() && s.selected->load() && !GstEndSourceStream(this, s.appsrc)) break;
        ended = true;
        continue;
      }
      Stream* s = StreamOf(pkt->stream_index);
      if (s && !s->selected->load()) s = nullptr;
      if (s && s->linked->load() && s->waitKey && !KeyReached(*s, pkt)) {
        av_packet_unref(pkt);
        continue;
      }
      if (s && s->linked->load() && UnseenNonReference(*s, pkt)) {
        av_packet_unref(pkt);
        continue;
      }
      if (s && s->linked->load()) {
        int32_t cut = 0;
        const SkipFate fate = s->video ? FilterPacket(*s, pkt, &cut) : SkipFate::Deliver;
        if (fate == SkipFate::Deliver) Push(*s, pkt);
        else if (fate == SkipFate::Cut) PushGap(*s, pkt);
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }

  void Push(Stream& s, AVPacket* pkt) {
    if (!GstAwaitSourceRoom(this, s.appsrc)) return;
    AVStream* st = ctx_->streams[s.index];
    if (s.headersDue) {
      s.headersDue = false;
      for (const std::vector<uint8_t>& h : s.headers) {
        GstBuffer* hb = gst_buffer_new_memdup(h.data(), h.size());
        GST_BUFFER_FLAG_SET(hb, GST_BUFFER_FLAG_HEADER);
        GstPushMarked(s.appsrc, hb, readGen_, s.afterSeek, [this] {
          std::lock_guard<std::mutex> lock(lock_);
          return stop_ || seekPending_;
        });
        s.afterSeek = false;
        gst_buffer_unref(hb);
      }
    }
    const uint8_t* data = pkt->data;
    int size = pkt->size;
    if (s.lpcmHeader) {
      if (size <= 3) return;
      data += 3;
      size -= 3;
    }
    GstBuffer* buf = gst_buffer_new_memdup(data, static_cast<gsize>(size));
    const AVRational ns{1, 1000000000};
    int64_t offset = av_rescale_q(startTime_, AV_TIME_BASE_Q, st->time_base);
    auto toNs = [&](int64_t t) -> GstClockTime {
      if (t == AV_NOPTS_VALUE || t < offset) return GST_CLOCK_TIME_NONE;
      return static_cast<GstClockTime>(av_rescale_q(t - offset, st->time_base, ns));
    };
    GST_BUFFER_PTS(buf) = toNs(pkt->pts);
    GST_BUFFER_DTS(buf) = toNs(pkt->dts);
    if (pkt->duration > 0) GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(av_rescale_q(pkt->duration, st->time_base, ns));
    if (!(pkt->flags & AV_PKT_FLAG_KEY)) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (s.video && delivered_.size() < kDeliveredLogMax)
        delivered_.push_back(
            GstDelivery{s.index, PacketTimeUs(st, pkt), (pkt->flags & AV_PKT_FLAG_KEY) != 0, false, readGen_});
    }
    GstPushMarked(s.appsrc, buf, readGen_, s.afterSeek, [this] {
      std::lock_guard<std::mutex> lock(lock_);
      return stop_ || seekPending_;
    });
    s.afterSeek = false;
    gst_buffer_unref(buf);
  }

  // --- Key-only delivery and the keyframe search -----------------------------------------

  static SkipCodec SkipCodecOf(AVCodecID id) {
    switch (id) {
      case AV_CODEC_ID_H264: return SkipCodec::H264;
      case AV_CODEC_ID_HEVC: return SkipCodec::Hevc;
      case AV_CODEC_ID_VC1: return SkipCodec::Vc1;
      case AV_CODEC_ID_WMV3: return SkipCodec::Wmv3;
      case AV_CODEC_ID_MPEG1VIDEO: return SkipCodec::Mpeg1;
      case AV_CODEC_ID_MPEG2VIDEO: return SkipCodec::Mpeg2;
      case AV_CODEC_ID_MPEG4: return SkipCodec::Mpeg4;
      default: return SkipCodec::Other;
    }
  }
  // The FourCC the bitstream parser knows the codec by; the codec tag otherwise.
  static uint32_t SkipFourccOf(const AVCodecParameters* par) {
    auto cc = [](const char* t) { return MKTAG(t[0], t[1], t[2], t[3]); };
    switch (par->codec_id) {
      case AV_CODEC_ID_MPEG4: return cc("XVID");
      case AV_CODEC_ID_MSMPEG4V1: return cc("MP41");
      case AV_CODEC_ID_MSMPEG4V2: return cc("MP42");
      case AV_CODEC_ID_MSMPEG4V3: return cc("MP43");
      case AV_CODEC_ID_WMV1: return cc("WMV1");
      case AV_CODEC_ID_WMV2: return cc("WMV2");
      case AV_CODEC_ID_H264: return cc("H264");
      case AV_CODEC_ID_VP3: return cc("VP30");
      case AV_CODEC_ID_THEORA: return cc("theo");
      case AV_CODEC_ID_VC1: return cc("WVC1");
      case AV_CODEC_ID_WMV3: return cc("WMV3");
      case AV_CODEC_ID_VP5: return cc("VP50");
      case AV_CODEC_ID_VP6: return par->codec_tag == cc("VP60") ? cc("VP60") : cc("VP61");
      case AV_CODEC_ID_VP6F: return cc("VP6F");
      case AV_CODEC_ID_HEVC: return cc("H265");
      default: return par->codec_tag;
    }
  }
  static int64_t PacketTimeUs(const AVStream* st, const AVPacket* pkt) {
    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(t, st->time_base, AVRational{1, 1000000});
  }

  // The sanity test of the opened file before the read loop filters its
  // packets: a file whose header values lie outside these limits (an
  // unknown duration among them) is left alone.
  bool ContextUsable() const {
    const AVFormatContext* c = ctx_;
    if (!c->iformat || c->nb_streams < 1 || c->nb_streams > 100 || !c->streams) return false;
    if (c->start_time != AV_NOPTS_VALUE && c->start_time < -86400000000LL) return false;
    if (c->duration < -9 || c->duration > 864000000000LL) return false;  // none (the lowest value) fails
    if (c->bit_rate < -9) return false;
    if (c->packet_size > 104857600u) return false;
    const char* name = c->iformat->name;
    if (!name || std::strlen(name) < 2 || name[0] < '0' || name[0] > 'z' || name[1] < '0' || name[1] > 'z') return false;
    const AVStream* st = c->streams[0];
    if (!st || !st->codecpar) return false;
    if (st->time_base.num < 0 || st->time_base.den < 0) return false;
    if (st->start_time != AV_NOPTS_VALUE && av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000000}) < -86400000000LL)
      return false;
    if (st->duration != AV_NOPTS_VALUE) {
      const int64_t d = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000});
      if (d < -9 || d > 864000000000LL) return false;
    }
    if (st->codecpar->codec_type < -1 || st->codecpar->codec_type > 5) return false;
    if (st->codecpar->extradata_size != 0 && !st->codecpar->extradata) return false;
    return st->codecpar->extradata_size <= 65535;
  }
  // Runs the file check once per open, on the first filtered packet or seek.
  bool ContextOk() {
    SplitterSkipSwitches& sw = SplitterSkip();
    if (sw.ContextCheckPending.exchange(0)) sw.ContextOk.store(ContextUsable() ? 1 : 0);
    return sw.ContextOk.load() != 0;
  }

  SkipFate FilterPacket(Stream& s, AVPacket* pkt, int32_t* cut) {
    if (!SplitterSkip().ReadHookActive.load() || !ContextOk()) return SkipFate::Deliver;
    const AVStream* st = ctx_->streams[s.index];
    SkipPacket p;
    p.codec = s.codec;
    p.fourcc = s.fourcc;
    p.data = pkt->data;
    p.size = pkt->size;
    const int64_t t = PacketTimeUs(st, pkt);
    p.hasTime = t != AV_NOPTS_VALUE;
    p.timeUs = p.hasTime ? t : 0;
    p.hasPts = pkt->pts != AV_NOPTS_VALUE;
    p.durationUs = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, AVRational{1, 1000000}) : 0;
    p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    const SkipFate fate = KeyOnlyFilter::Instance().Filter(s.key, st->codecpar->extradata,
                                                           st->codecpar->extradata_size, p, cut);
    if (p.key) pkt->flags |= AV_PKT_FLAG_KEY;
    else pkt->flags &= ~AV_PKT_FLAG_KEY;
    if (fate != SkipFate::Deliver) {
      std::lock_guard<std::mutex> lock(lock_);
      if (delivered_.size() < kDeliveredLogMax)
        delivered_.push_back(GstDelivery{s.index, p.hasTime ? p.timeUs : AV_NOPTS_VALUE, p.key, true, readGen_});
    }
    return fate;
  }

  // A packet cut short in the original becomes a gap: downstream learns that
  // time moved on without a stub buffer reaching the decoder.
  void PushGap(Stream& s, AVPacket* pkt) {
    AVStream* st = ctx_->streams[s.index];
    const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    const int64_t offset = av_rescale_q(startTime_, AV_TIME_BASE_Q, st->time_base);
    if (t == AV_NOPTS_VALUE || t < offset) return;
    const AVRational ns{1, 1000000000};
    const GstClockTime at = static_cast<GstClockTime>(av_rescale_q(t - offset, st->time_base, ns));
    const GstClockTime d =
        pkt->duration > 0 ? static_cast<GstClockTime>(av_rescale_q(pkt->duration, st->time_base, ns)) : GST_CLOCK_TIME_NONE;
    gst_element_send_event(s.appsrc, gst_event_new_gap(at, d));
  }

  // The libavformat side of the keyframe search.
  class SearchIo : public KeySearchIo {
   public:
    SearchIo(AVFormatContext* ctx, int videoIndex) : ctx_(ctx), video_(videoIndex), pkt_(av_packet_alloc()) {}
    ~SearchIo() override { av_packet_free(&pkt_); }
    bool SeekUs(int64_t us) override { return av_seek_frame(ctx_, -1, us, AVSEEK_FLAG_BACKWARD) >= 0; }
    bool Read(SkipPacket* p, int* index) override {
      av_packet_unref(pkt_);
      if (av_read_frame(ctx_, pkt_) < 0) return false;
      *index = pkt_->stream_index;
      if (pkt_->stream_index < 0 || static_cast<unsigned>(pkt_->stream_index) >= ctx_->nb_streams) return true;
      const AVStream* st = ctx_->streams[pkt_->stream_index];
      p->codec = SkipCodecOf(st->codecpar->codec_id);
      p->fourcc = SkipFourccOf(st->codecpar);
      p->data = pkt_->data;
      p->size = pkt_->size;
      const int64_t t = PacketTimeUs(st, pkt_);
      p->hasTime = t != AV_NOPTS_VALUE;
      p->timeUs = p->hasTime ? t : 0;
      p->hasPts = pkt_->pts != AV_NOPTS_VALUE;
      p->durationUs = pkt_->duration > 0 ? av_rescale_q(pkt_->duration, st->time_base, AVRational{1, 1000000}) : 0;
      p->key = (pkt_->flags & AV_PKT_FLAG_KEY) != 0;
      return true;
    }

   private:
    AVFormatContext* ctx_;
    int video_;
    AVPacket* pkt_;
  };

  // Whether `pkt` is an H.264 picture that no other picture refers to and
  // that ends at or before the target of the latest seek: it would be
  // decoded only to be thrown away, so the reader does not deliver it and
  // the decoder reaches the target sooner. A picture that covers the target
  // (a target a few nanoseconds after a picture's start, as rounded frame
  // times give) is kept. Only for length-prefixed pictures (a packet holds
  // the whole picture, both fields of a field-coded one) in containers whose
  // time stamps are presentation times, and not while the key-only delivery
  // works on the packets (it keeps its own count of them).
  bool UnseenNonReference(const Stream& s, const AVPacket* pkt) const {
    if (!s.video || s.codec != SkipCodec::H264 || s.nalLengthSize <= 0 || !presentationStamps_ ||
        (pkt->flags & AV_PKT_FLAG_KEY) || pkt->pts == AV_NOPTS_VALUE || SplitterSkip().ReadHookActive.load())
      return false;
    const AVStream* st = ctx_->streams[s.index];
    int64_t duration = pkt->duration;
    if (duration <= 0 && st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
      duration = av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base);
    if (duration <= 0) return false;
    const int64_t offset = av_rescale_q(startTime_, AV_TIME_BASE_Q, st->time_base);
    if (pkt->pts < offset ||
        av_rescale_q(pkt->pts + duration - offset, st->time_base, AVRational{1, 1000000000}) > readTargetNs_)
      return false;
    return H264NonReference(pkt->data, pkt->size, s.nalLengthSize);
  }
  // Whether the picture in `data` has slices and all of them have a
  // nal_ref_idc of 0 (prefixed units of `lengthSize` bytes, or start codes
  // for 0). Anything that does not read as such counts as a reference.
  static bool H264NonReference(const uint8_t* data, int32_t size, int lengthSize) {
    bool slices = false;
    auto unit = [&](uint8_t header) {
      const int type = header & 0x1F;
      if (type == 5 || ((type == 1 || type == 2) && (header & 0x60) != 0)) return false;  // IDR or a reference slice
      if (type == 3 || type == 4 || type == 14 || type == 20 || type == 21) return false;  // partitions, other layers
      if (type == 7 || type == 8 || type == 13 || type == 15) return false;  // parameter sets later pictures use
      if (type == 1 || type == 2) slices = true;
      return true;
    };
    if (!data || size <= 0) return false;
    if (lengthSize > 0) {
      int64_t pos = 0;
      int32_t at = 0, readable = 0;
      while (nalwalk::NextPrefixedUnit(data, size, size, lengthSize, 1, &pos, &at, &readable))
        if (!unit(data[at])) return false;
      if (pos != size) return false;  // a frame that does not walk to its end is not judged
    } else {
      for (int32_t at = nalwalk::NextAnnexBUnit(data, size, 0, 1); at >= 0; at = nalwalk::NextAnnexBUnit(data, size, at, 1))
        if (!unit(data[at])) return false;
    }
    return slices;
  }

  // Whether the video packet ends the wait for a keyframe after a seek. A
  // stream whose packets carry no key flags is not held for ever: past 10 s
  // beyond the seek target the wait gives up.
  bool KeyReached(Stream& s, const AVPacket* pkt) {
    const int64_t t = PacketTimeUs(ctx_->streams[s.index], pkt);
    if ((pkt->flags & AV_PKT_FLAG_KEY) || (t != AV_NOPTS_VALUE && t > seekTargetUs_ + 10000000)) s.waitKey = false;
    return !s.waitKey;
  }
  // Program and transport streams have no index: their seek lands on a
  // time stamp, not on a keyframe.
  bool IndexlessContainer() const {
    const char* name = ctx_->iformat ? ctx_->iformat->name : nullptr;
    return name && (std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "mpeg") == 0 ||
                    std::strcmp(name, "mpegvideo") == 0);
  }

  // Moves the demuxer of an indexless stream onto the keyframe of the first
  // video stream at or before targetUs: seeks 1, 2, 4 and 8 s before it and
  // reads to the first keyframe; the first found in time is taken by its byte
  // position. False when none was found (the caller seeks to the time).
  bool SeekToKeyBefore(int64_t targetUs) {
    const Stream* video = nullptr;
    for (const Stream& s : streams_)
      if (s.video && s.selected->load() && s.codec != SkipCodec::Other && !video) video = &s;
    if (!video) return false;
    const AVStream* st = ctx_->streams[video->index];
    AVPacket* pkt = av_packet_alloc();
    int64_t keyPos = -1;
    for (int64_t back = 1000000; back <= 8000000 && keyPos < 0; back *= 2) {
      if (av_seek_frame(ctx_, -1, targetUs - back, AVSEEK_FLAG_BACKWARD) < 0) break;
      bool past = false;
      while (!past && av_read_frame(ctx_, pkt) >= 0) {
        if (pkt->stream_index == video->index) {
          const int64_t t = PacketTimeUs(st, pkt);
          if (t != AV_NOPTS_VALUE && t > targetUs) past = true;
          else if ((pkt->flags & AV_PKT_FLAG_KEY) && pkt->pos >= 0) keyPos = pkt->pos;  // the latest key so far
        }
        av_packet_unref(pkt);
      }
      if (targetUs - back <= startTime_) break;  // the file's start was searched
    }
    av_packet_free(&pkt);
    return keyPos >= 0 && av_seek_frame(ctx_, -1, keyPos, AVSEEK_FLAG_BYTE) >= 0;
  }

  // The splitter's seek. In program and transport streams (at normal rates,
  // and always for MPEG-2 video) the demuxer is then moved onto the keyframe
  // at or before the target by our own search. A seek to the start of such a
  // stream reads it from its first byte, where its first keyframe is; and
  // after every seek the video decoders start at a keyframe.
  void SeekTo(int64_t targetUs) {
    seekTargetUs_ = targetUs;
    for (Stream& s : streams_) {
      s.afterSeek = true;
      s.headersDue = true;
      s.waitKey = s.video && s.codec != SkipCodec::Other;
    }
    const SplitterSkipSwitches& sw = SplitterSkip();
    Stream* video = nullptr;
    for (Stream& s : streams_)
      if (s.video && s.selected->load() && !video) video = &s;
    // The hooks' own search starts from the plain seek to the target.
    const bool hooked = video && sw.SeekHookActive.load() && ContextOk();
    const bool hookSearch =
        hooked && sw.PsTsMode.load() && (sw.HookRatePercent.load() <= 100 || video->codec == SkipCodec::Mpeg2);
    const bool indexless = !hookSearch && IndexlessContainer();
    const bool fromFirstByte = targetUs <= startTime_ && indexless && av_seek_frame(ctx_, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    if (!fromFirstByte && !(indexless && SeekToKeyBefore(targetUs)) &&
        av_seek_frame(ctx_, -1, targetUs, AVSEEK_FLAG_BACKWARD) < 0 && targetUs <= startTime_) {
      // A file without an index (an FLV file without its key list) cannot
      // seek by time, and probing left the demuxer at its end: its start is
      // its first byte, from which the demuxer finds its first packet.
      av_seek_frame(ctx_, -1, 0, AVSEEK_FLAG_BYTE);
    }
    if (!hooked) return;
    if (hookSearch) {
      AVStream* st = ctx_->streams[video->index];
      KeySearchStream ks;
      ks.index = video->index;
      ks.codec = video->codec;
      ks.fourcc = video->fourcc;
      ks.extradata = st->codecpar->extradata;
      ks.extradataSize = st->codecpar->extradata_size;
      ks.hasStart = st->start_time != AV_NOPTS_VALUE;
      ks.startUs = ks.hasStart ? av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000000}) : 0;
      SearchIo io(ctx_, video->index);
      const int64_t ts = KeySearchTarget(io, ks, targetUs, true);
      if (ks.hasStart) st->start_time = av_rescale_q(ks.startUs, AVRational{1, 1000000}, st->time_base);
      av_seek_frame(ctx_, -1, ts, AVSEEK_FLAG_BACKWARD);
    }
    KeyOnlyFilter::Instance().ResetKeyCheck(video->key);
  }

 public:
  std::vector<GstDelivery> Delivered() {
    std::lock_guard<std::mutex> lock(lock_);
    return delivered_;
  }
  void ClearDelivered() {
    std::lock_guard<std::mutex> lock(lock_);
    delivered_.clear();
  }

 private:
  static constexpr size_t kDeliveredLogMax = 20000;
  std::vector<GstDelivery> delivered_;

  AVFormatContext* ctx_ = nullptr;
  int64_t startTime_ = 0;
  std::vector<Stream> streams_;
  std::vector<Choice> choices_;
  QStringList unplayable_;
  std::thread reader_;
  int64_t readTargetNs_ = 0;  // the latest seek's target from the file's start (reader thread only)
  bool presentationStamps_ = false;  // the container's time stamps are presentation times
  int64_t seekTargetUs_ = 0;  // the latest seek's target in stream time (reader thread only)
};

// --- Decoders -------------------------------------------------------------------------------

// The decoder element for `caps`: the named element when `element` is given,
// else the avdec_* element that takes them.
GstElementFactory* FindDecoder(GstCaps* caps, bool video, const QByteArray& element) {
  if (!element.isEmpty()) {
    GstElementFactory* f = gst_element_factory_find(element.constData());
    if (f && !gst_element_factory_can_sink_all_caps(f, caps)) {
      gst_object_unref(f);
      f = nullptr;
    }
    return f;
  }
  GList* all = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_DECODER | (video ? GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO : GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO),
      GST_RANK_NONE);
  GstElementFactory* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    if (g_str_has_prefix(GST_OBJECT_NAME(f), "avdec_") && gst_element_factory_can_sink_all_caps(f, caps))
      found = GST_ELEMENT_FACTORY(gst_object_ref(f));
  }
  // A format libavcodec is not offered for here (Vorbis, Theora, DVD LPCM):
  // the best ranked decoder element that takes it.
  if (!found) {
    all = g_list_sort(all, gst_plugin_feature_rank_compare_func);
    for (GList* l = all; l && !found; l = l->next) {
      auto* f = GST_ELEMENT_FACTORY(l->data);
      if (gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(f)) >= GST_RANK_MARGINAL &&
          gst_element_factory_can_sink_all_caps(f, caps))
        found = GST_ELEMENT_FACTORY(gst_object_ref(f));
    }
  }
  gst_plugin_feature_list_free(all);
  return found;
}

// The sink pad template caps of an element factory (null without one).
GstCaps* SinkTemplateCaps(GstElementFactory* f) {
  for (const GList* l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
    auto* t = static_cast<GstStaticPadTemplate*>(l->data);
    if (t->direction == GST_PAD_SINK) return gst_static_pad_template_get_caps(t);
  }
  return nullptr;
}

// A parser that takes `caps` and gives what `decoder` takes: the stream's
// framing differs from what the decoder reads (length-prefixed H.264 for a
// decoder of start codes, a demuxer's unframed stream), and the parser
// converts it, as a GStreamer decode chain does. Null when none does.
GstElementFactory* FindBridgingParser(GstCaps* caps, GstElementFactory* decoder) {
  GstCaps* wanted = decoder ? SinkTemplateCaps(decoder) : nullptr;
  GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_PARSER, GST_RANK_MARGINAL);
  all = g_list_sort(all, gst_plugin_feature_rank_compare_func);
  GstElementFactory* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    if (gst_element_factory_can_sink_all_caps(f, caps) && (!wanted || gst_element_factory_can_src_any_caps(f, wanted)))
      found = GST_ELEMENT_FACTORY(gst_object_ref(f));
  }
  gst_plugin_feature_list_free(all);
  if (wanted) gst_caps_unref(wanted);
  return found;
}

// A decoder filter: our libavcodec decoders (the avdec_* element that takes
// the stream), or one named GStreamer decoder element under its own class id.
class AvDecoder : public GstFilterBase {
 public:
  explicit AvDecoder(bool video) : AvDecoder(video, ClsidOf(video ? kVideoDecoderClsid : kAudioDecoderClsid), {}) {}
  AvDecoder(bool video, const CLSID& clsid, const QByteArray& element)
      : GstFilterBase(clsid), video_(video), elementName_(element) {
    sinkGhost_ = AddGhost("sink", GST_PAD_SINK, nullptr);
    srcGhost_ = AddGhost("src", GST_PAD_SRC, nullptr);
    // A splitter that switches its stream may send another format: a
    // decoder that cannot take it gives way to one that can.
    gst_pad_add_probe(sinkGhost_,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
                      &AvDecoder::OnSinkEvent, this, nullptr);
    auto* in = new GstPin(this, PINDIR_INPUT, QStringLiteral("Input"), sinkGhost_);
    in->check = [this](IPin*, const AM_MEDIA_TYPE& mt) -> HRESULT {
      if (mt.majortype != (video_ ? MEDIATYPE_Video : MEDIATYPE_Audio)) return VFW_E_TYPE_NOT_ACCEPTED;
      GstCaps* caps = CapsFromMediaType(mt);
      if (!caps) return VFW_E_TYPE_NOT_ACCEPTED;
      GstElementFactory* parser = nullptr;
      GstElementFactory* f = FindChain(caps, &parser);
      gst_caps_unref(caps);
      if (parser) gst_object_unref(parser);
      if (!f) return VFW_E_TYPE_NOT_ACCEPTED;
      gst_object_unref(f);
      return S_OK;
    };
    in->complete = [this, in](IPin*) {
      HRESULT hr = Build(*in->ConnectedType());
      if (SUCCEEDED(hr) && video_) OfferPictureTypes(*in->ConnectedType());
      return hr;
    };
    AddPin(in);
    out_ = new GstPin(this, PINDIR_OUTPUT, QStringLiteral("Output"), srcGhost_);
    MediaTypeList types;
    AM_MEDIA_TYPE mt{};
    BuildPlainType(video_ ? MEDIATYPE_Video : MEDIATYPE_Audio, video_ ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_PCM, &mt);
    types.Add(mt);
    out_->SetMediaTypes(types);
    AddPin(out_);
  }
  // The pipeline stops before the members the streaming thread's probe reads go.
  ~AvDecoder() override { LeavePipeline(); }

 private:
  // The decoder for `caps`; for a named element that cannot take them as
  // they are, the element with the parser that converts them (*parser).
  GstElementFactory* FindChain(GstCaps* caps, GstElementFactory** parser) {
    *parser = nullptr;
    GstElementFactory* f = FindDecoder(caps, video_, elementName_);
    if (f || elementName_.isEmpty()) return f;
    f = gst_element_factory_find(elementName_.constData());
    if (!f) return nullptr;
    *parser = FindBridgingParser(caps, f);
    if (!*parser) {
      gst_object_unref(f);
      return nullptr;
    }
    return f;
  }

  HRESULT Build(const AM_MEDIA_TYPE& mt) {
    if (element_) return S_OK;
    GstCaps* caps = CapsFromMediaType(mt);
    if (!caps) return VFW_E_TYPE_NOT_ACCEPTED;
    GstElementFactory* parserFactory = nullptr;
    GstElementFactory* f = FindChain(caps, &parserFactory);
    gst_caps_unref(caps);
    if (!f) return VFW_E_TYPE_NOT_ACCEPTED;
    GstElement* element = gst_element_factory_create(f, nullptr);
    gst_object_unref(f);
    GstElement* parser = parserFactory ? gst_element_factory_create(parserFactory, nullptr) : nullptr;
    if (parserFactory) gst_object_unref(parserFactory);
    if (!element || (parserFactory && !parser)) {
      if (element) gst_object_unref(gst_object_ref_sink(element));
      if (parser) gst_object_unref(gst_object_ref_sink(parser));
      return E_FAIL;
    }
    if (parser) {
      parser_ = parser;
      gst_bin_add(GST_BIN(bin_), parser_);
    }
    Install(element);
    return S_OK;
  }
  // Puts `element` in the bin behind the ghost pads, in the bin's state.
  void Install(GstElement* element) {
    element_ = element;
    gst_bin_add(GST_BIN(bin_), element_);
    if (parser_) gst_element_link(parser_, element_);
    GstPad* sink = gst_element_get_static_pad(parser_ ? parser_ : element_, "sink");
    GstPad* src = gst_element_get_static_pad(element_, "src");
    gst_ghost_pad_set_target(GST_GHOST_PAD(sinkGhost_), sink);
    gst_ghost_pad_set_target(GST_GHOST_PAD(srcGhost_), src);
    gst_object_unref(sink);
    gst_object_unref(src);
    if (pipeline_) gst_element_sync_state_with_parent(element_);
    if (pipeline_ && parser_) gst_element_sync_state_with_parent(parser_);
  }

  // On the streaming thread, when new caps are offered (the upstream pad asks
  // whether they are accepted before it sends them): an element that cannot
  // take them is replaced by one that can (the stream's data has been flushed
  // by the switch's seek). Without one, the old element stays and refuses
  // the format, as it would have.
  static GstPadProbeReturn OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<AvDecoder*>(data);
    GstCaps* caps = nullptr;
    if (info->type & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) {
      GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
      if (query && GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) gst_query_parse_accept_caps(query, &caps);
    } else {
      GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
      if (event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) gst_event_parse_caps(event, &caps);
    }
    // A chain with a parser keeps its elements: the parser takes the
    // stream's framings.
    if (!caps || !self->element_ || self->parser_) return GST_PAD_PROBE_OK;
    GstElementFactory* current = gst_element_get_factory(self->element_);
    if (current && gst_element_factory_can_sink_all_caps(current, caps)) return GST_PAD_PROBE_OK;
    GstElementFactory* f = FindDecoder(caps, self->video_, self->elementName_);
    GstElement* next = f ? gst_element_factory_create(f, nullptr) : nullptr;
    if (f) gst_object_unref(f);
    if (!next) return GST_PAD_PROBE_OK;
    gst_element_set_state(self->element_, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(self->bin_), self->element_);
    self->Install(next);
    return GST_PAD_PROBE_OK;
  }

  // Once the stream's picture size is known, the output also offers complete
  // uncompressed types of that size, for a streaming filter downstream (the
  // plain type stays first, for the renderers of this back end).
  void OfferPictureTypes(const AM_MEDIA_TYPE& in) {
    int32_t w = 0, h = 0;
    REFERENCE_TIME frame = 0;
    const bool v1 = (in.formattype == FORMAT_VideoInfo || in.formattype == FORMAT_MPEGVideo) && in.cbFormat >= sizeof(VIDEOINFOHEADER);
    const bool v2 = (in.formattype == FORMAT_VideoInfo2 || in.formattype == FORMAT_MPEG2Video) && in.cbFormat >= sizeof(VIDEOINFOHEADER2);
    if (!in.pbFormat || (!v1 && !v2) || out_->MediaTypes().size() > 1) return;
    const BITMAPINFOHEADER& b = v1 ? reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->bmiHeader
                                   : reinterpret_cast<const VIDEOINFOHEADER2*>(in.pbFormat)->bmiHeader;
    frame = v1 ? reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->AvgTimePerFrame
               : reinterpret_cast<const VIDEOINFOHEADER2*>(in.pbFormat)->AvgTimePerFrame;
    w = b.biWidth;
    h = b.biHeight == INT32_MIN ? 0 : std::abs(b.biHeight);
    MediaTypeList types = out_->MediaTypes();
    RawVideoOutputTypes(w, h, frame, [](void* list, const AM_MEDIA_TYPE& mt) { static_cast<MediaTypeList*>(list)->Add(mt); },
                        &types);
    out_->SetMediaTypes(types);
  }

  bool video_;
  QByteArray elementName_;  // empty: the avdec_* element that takes the stream
  GstPad* sinkGhost_;
  GstPad* srcGhost_;
  GstPin* out_ = nullptr;
  GstElement* element_ = nullptr;
  GstElement* parser_ = nullptr;  // in front of element_ when it needs one
};

// --- GStreamer demuxers ---------------------------------------------------------------------

// A splitter that runs one GStreamer demuxer element on the file of the
// source it is connected to. Its output pins and their types come from the
// streams libavformat finds in the file, as our own splitter describes them,
// so they exist as soon as the input is connected; each pin is fed (through
// a queue) by the element's pad of the same kind and number once the element
// has read far enough to add it.
class GstDemuxFilter : public GstFilterBase {
 public:
  GstDemuxFilter(const CLSID& clsid, const QByteArray& element) : GstFilterBase(clsid), element_(element) {
    auto* in = new GstPin(this, PINDIR_INPUT, QStringLiteral("Input"), nullptr);
    MediaTypeList types;
    AM_MEDIA_TYPE mt{};
    BuildPlainType(MEDIATYPE_Stream, GUID_NULL, &mt);
    types.Add(mt);
    in->SetMediaTypes(types);
    in->complete = [this](IPin* peer) { return Open(SourcePathOfPin(peer)); };
    AddPin(in);
  }
  ~GstDemuxFilter() override {
    if (demux_) g_signal_handlers_disconnect_by_data(demux_, this);
    LeavePipeline();
  }

 private:
  struct Output {
    bool video;
    int number;  // among the outputs of its kind
    GstPad* queueSink;
  };

  HRESULT Open(const QString& path) {
    if (demux_) return S_OK;  // the streams of the first connection stay
    QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) return VFW_E_CANNOT_CONNECT;
    AVFormatContext* ctx = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const QByteArray url = "file:" + info.absoluteFilePath().toUtf8();
    const int r = avformat_open_input(&ctx, url.constData(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) return VFW_E_CANNOT_CONNECT;
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
      avformat_close_input(&ctx);
      return VFW_E_CANNOT_CONNECT;
    }
    if (ctx->duration > 0 && backEnd_) backEnd_->ReportDuration(ctx->duration * 10);
    int videoNo = 0, audioNo = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      AM_MEDIA_TYPE mt{};
      if (!MediaTypeFromStream(ctx->streams[i], &mt)) continue;
      const bool video = mt.majortype == MEDIATYPE_Video;
      const int number = video ? videoNo++ : audioNo++;
      const QString name = QStringLiteral("%1 %2").arg(video ? QStringLiteral("Video") : QStringLiteral("Audio")).arg(number);
      // The element feeds every stream from one thread: a queue per output
      // keeps one renderer waiting for its first data from holding the others.
      GstElement* queue = gst_element_factory_make("queue", nullptr);
      gst_bin_add(GST_BIN(bin_), queue);
      GstPad* queueSrc = gst_element_get_static_pad(queue, "src");
      GstPad* ghost = AddGhost(name.toUtf8().constData(), GST_PAD_SRC, queueSrc);
      gst_object_unref(queueSrc);
      if (pipeline_) gst_element_sync_state_with_parent(queue);
      auto* pin = new GstPin(this, PINDIR_OUTPUT, name, ghost);
      MediaTypeList types;
      types.Add(mt);
      FreeMediaType(mt);
      pin->SetMediaTypes(types);
      AddPin(pin);
      GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
      outputs_.push_back(Output{video, number, queueSink});
      gst_object_unref(queueSink);  // the queue in the bin holds it
    }
    avformat_close_input(&ctx);
    if (outputs_.empty()) return VFW_E_CANNOT_CONNECT;
    GstElement* src = gst_element_factory_make("filesrc", nullptr);
    GstElement* demux = gst_element_factory_make(element_.constData(), nullptr);
    if (!src || !demux) {
      if (src) gst_object_unref(gst_object_ref_sink(src));
      if (demux) gst_object_unref(gst_object_ref_sink(demux));
      return VFW_E_CANNOT_CONNECT;
    }
    g_object_set(src, "location", QFile::encodeName(info.absoluteFilePath()).constData(), nullptr);
    gst_bin_add_many(GST_BIN(bin_), src, demux, nullptr);
    if (!gst_element_link(src, demux)) return VFW_E_CANNOT_CONNECT;
    demux_ = demux;
    g_signal_connect(demux_, "pad-added", G_CALLBACK(&GstDemuxFilter::OnPadAdded), this);
    if (pipeline_) {
      gst_element_sync_state_with_parent(demux);  // pulls from the source once both run
      gst_element_sync_state_with_parent(src);
    }
    return S_OK;
  }

  // On the element's streaming thread: the n-th pad of a kind feeds the n-th
  // output pin of that kind. Pads of other kinds stay unlinked.
  static void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<GstDemuxFilter*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const char* media = caps && gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
    const bool video = g_str_has_prefix(media, "video/") || g_str_has_prefix(media, "image/");
    const bool audio = g_str_has_prefix(media, "audio/");
    // The demuxer gives the stream as the container holds it (H.264 without
    // its alignment, MPEG audio without its layer): the parser that takes
    // it frames it for the decoder, as a GStreamer decode chain does.
    GstElementFactory* parserFactory = caps && (video || audio) ? FindBridgingParser(caps, nullptr) : nullptr;
    if (caps) gst_caps_unref(caps);
    if (!video && !audio) return;
    std::lock_guard<std::mutex> lock(self->lock_);
    const int number = video ? self->videoPads_++ : self->audioPads_++;
    for (const Output& o : self->outputs_) {
      if (o.video != video || o.number != number) continue;
      GstElement* parser = parserFactory ? gst_element_factory_create(parserFactory, nullptr) : nullptr;
      if (parser) {
        gst_bin_add(GST_BIN(self->bin_), parser);
        GstPad* parserSink = gst_element_get_static_pad(parser, "sink");
        GstPad* parserSrc = gst_element_get_static_pad(parser, "src");
        gst_pad_link(parserSrc, o.queueSink);
        gst_element_sync_state_with_parent(parser);
        gst_pad_link(pad, parserSink);
        gst_object_unref(parserSink);
        gst_object_unref(parserSrc);
      } else {
        gst_pad_link(pad, o.queueSink);
      }
    }
    if (parserFactory) gst_object_unref(parserFactory);
  }

  QByteArray element_;
  GstElement* demux_ = nullptr;  // owned by the bin
  std::vector<Output> outputs_;
  std::mutex lock_;
  int videoPads_ = 0, audioPads_ = 0;  // under lock_
};

}  // namespace

IBaseFilter* CreateGstElementFilter(const CLSID& clsid, const QString& element, GstElementRole role) {
  const QByteArray name = element.toUtf8();
  GstElementFactory* f = name.isEmpty() ? nullptr : gst_element_factory_find(name.constData());
  if (!f) return nullptr;
  gst_object_unref(f);
  if (role == GstElementRole::Splitter) return new GstDemuxFilter(clsid, name);
  return new AvDecoder(role == GstElementRole::VideoDecoder, clsid, name);
}

namespace {


// --- Renderers ------------------------------------------------------------------------------

// Our video renderer. It stands in for each renderer code the player knows;
// the configurations differ in which of them take colour controls (through
// videobalance) and in how the player places the picture.
class VideoRendererFilter : public GstFilterBase,
                            public IVideoProcAmp,
                            public IRendererFrame,
                            public IKestPresenterStats {
 public:
  VideoRendererFilter(const char* clsid, bool procAmp, HRESULT notReady)
      : GstFilterBase(ClsidOf(clsid)), procAmp_(procAmp), notReady_(notReady) {
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    balance_ = gst_element_factory_make("videobalance", nullptr);
    sink_ = gst_element_factory_make("appsink", "orv-videosink");
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
    g_object_set(sink_, "caps", caps, "sync", TRUE, "max-buffers", 2u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks cb{};
    cb.new_sample = &VideoRendererFilter::OnSample;
    cb.new_preroll = &VideoRendererFilter::OnPreroll;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink_), &cb, this, nullptr);
    if (balance_) {
      gst_bin_add_many(GST_BIN(bin_), convert, balance_, sink_, nullptr);
      gst_element_link_many(convert, balance_, sink_, nullptr);
    } else {
      gst_bin_add_many(GST_BIN(bin_), convert, sink_, nullptr);
      gst_element_link(convert, sink_);
    }
    GstPad* target = gst_element_get_static_pad(convert, "sink");
    // After a seek the first picture shown is the first that starts at or
    // after the position asked for (pictures decoded on the way from the
    // keyframe are not shown), as the player's keyframe and frame-step
    // arithmetic expects of a renderer.
    gst_pad_add_probe(target, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &VideoRendererFilter::OnPadData, this, nullptr);
    GstPad* ghost = AddGhost("sink", GST_PAD_SINK, target);
    gst_object_unref(target);
    in_ = new GstPin(this, PINDIR_INPUT, QStringLiteral("Input"), ghost);
    MediaTypeList types;
    // RGB32 first; the other uncompressed formats a streaming filter in
    // front may deliver are converted by videoconvert.
    for (const GUID* sub : {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24}) {
      AM_MEDIA_TYPE mt{};
      BuildPlainType(MEDIATYPE_Video, *sub, &mt);
      types.Add(mt);
    }
    in_->SetMediaTypes(types);
    AddPin(in_);
  }
  bool Frames(int64_t* count, QImage* last) {
    std::lock_guard<std::mutex> lock(frameLock_);
    if (count) *count = frames_;
    if (last) *last = last_;
    return true;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IVideoProcAmp && procAmp_) {
      *out = static_cast<IVideoProcAmp*>(this);
      AddRef();
      return S_OK;
    }
    if (out && iid == IID_IRendererFrame) {
      *out = static_cast<IRendererFrame*>(this);
      AddRef();
      return S_OK;
    }
    if (out && iid == IID_IKestPresenterStats) {
      *out = static_cast<IKestPresenterStats*>(this);
      AddRef();
      return S_OK;
    }
    return GstFilterBase::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return GstFilterBase::AddRef(); }
  uint32_t Release() override { return GstFilterBase::Release(); }

  HRESULT GetCurrentFrame(QImage* frame) override {
    if (!frame) return E_POINTER;
    {
      std::lock_guard<std::mutex> lock(frameLock_);
      if (!last_.isNull()) {
        *frame = last_;
        return S_OK;
      }
    }
    // A sink that is paused or playing (or on its way there) prerolls a
    // picture soon; a stopped one never will.
    GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(sink_, &state, &pending, 0);
    return state >= GST_STATE_PAUSED || pending >= GST_STATE_PAUSED ? VFW_E_NOT_PAUSED : E_FAIL;
  }

  // The statistics s1..s5 (see IKestPresenterStats): the one place that says
  // what they are made of.
  HRESULT PrepareSeek() override {
    std::lock_guard<std::mutex> lock(frameLock_);
    statsStart_ = std::chrono::steady_clock::now();
    statsStreamNs_ = 0;
    statsLate_ = 0;
    statsDroppedBase_ = SinkDropped();
    return S_OK;
  }
  HRESULT GetStats(int32_t* s1, int32_t* s2, int32_t* s3, int32_t* s4, int32_t* s5) override {
    if (!s1 || !s2 || !s3 || !s4 || !s5) return E_POINTER;
    const uint64_t dropped = SinkDropped();
    std::lock_guard<std::mutex> lock(frameLock_);
    const auto now = std::chrono::steady_clock::now();
    const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - statsStart_).count();
    *s1 = static_cast<int32_t>(std::clamp<int64_t>(wallMs, 0, INT32_MAX));                       // wall time
    *s2 = static_cast<int32_t>(std::clamp<int64_t>(statsStreamNs_ / 1000000, 0, INT32_MAX));     // stream time drawn
    *s3 = static_cast<int32_t>(std::clamp<int64_t>(lastLateNs_ / 1000000, 0, INT32_MAX));        // lateness of the last picture
    *s4 = static_cast<int32_t>(std::min<uint64_t>(dropped - std::min(dropped, statsDroppedBase_), INT32_MAX));  // dropped
    *s5 = static_cast<int32_t>(std::min<int64_t>(statsLate_, INT32_MAX));                        // drawn late
    statsStart_ = now;
    statsStreamNs_ = 0;
    statsLate_ = 0;
    statsDroppedBase_ = dropped;
    return S_OK;
  }

  // videobalance's ranges: brightness -1..1 (0), contrast 0..2 (1), hue -1..1 (0), saturation 0..2 (1).
  HRESULT GetProcAmpRange(uint32_t property, float* minValue, float* maxValue, float* defaultValue) override {
    if (!minValue || !maxValue || !defaultValue) return E_POINTER;
    if (!balance_) return VFW_E_PROCAMP_UNSUPPORTED;
    if (!Negotiated()) return notReady_;
    const bool centred = property == ProcAmp_Brightness || property == ProcAmp_Hue;
    if (!centred && property != ProcAmp_Contrast && property != ProcAmp_Saturation) return E_INVALIDARG;
    *minValue = centred ? -1.0f : 0.0f;
    *maxValue = centred ? 1.0f : 2.0f;
    *defaultValue = centred ? 0.0f : 1.0f;
    return S_OK;
  }
  HRESULT SetProcAmpValues(uint32_t flags, const float values[4]) override {
    if (!values) return E_POINTER;
    if (!balance_) return VFW_E_PROCAMP_UNSUPPORTED;
    if (!Negotiated()) return notReady_;
    static const char* const names[4] = {"brightness", "contrast", "hue", "saturation"};
    for (int i = 0; i < 4; ++i) {
      if (!(flags & (1u << i))) continue;
      const float lo = (i == 0 || i == 2) ? -1.0f : 0.0f, hi = (i == 0 || i == 2) ? 1.0f : 2.0f;
      if (!(values[i] >= lo && values[i] <= hi)) return E_INVALIDARG;
    }
    for (int i = 0; i < 4; ++i)
      if (flags & (1u << i)) g_object_set(balance_, names[i], static_cast<gdouble>(values[i]), nullptr);
    return S_OK;
  }

 private:
  static GstFlowReturn OnPreroll(GstAppSink* sink, gpointer data) {
    GstSample* s = gst_app_sink_pull_preroll(sink);
    if (s) static_cast<VideoRendererFilter*>(data)->Keep(s, false);
    return GST_FLOW_OK;
  }
  static GstFlowReturn OnSample(GstAppSink* sink, gpointer data) {
    GstSample* s = gst_app_sink_pull_sample(sink);
    if (s) static_cast<VideoRendererFilter*>(data)->Keep(s, true);
    return GST_FLOW_OK;
  }
  // A picture the renderer holds: the buffer stays mapped for as long as an
  // image shows it, so a picture is never copied on its way to the screen.
  // The sample it came in goes back at once: the sink hands out the same
  // sample object again and again and sets the next format on it, which it
  // can only do while nobody else holds it.
  struct HeldPicture {
    GstBuffer* buffer;
    GstMapInfo map;
  };
  static void ReleasePicture(void* data) {
    auto* held = static_cast<HeldPicture*>(data);
    gst_buffer_unmap(held->buffer, &held->map);
    gst_buffer_unref(held->buffer);
    delete held;
  }
  void Keep(GstSample* sample, bool count) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (caps && buf && gst_video_info_from_caps(&info, caps) && gst_buffer_map(buf, &map, GST_MAP_READ)) {
      int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
      int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
      if (w > 0 && h > 0 && map.size >= static_cast<gsize>(stride) * static_cast<gsize>(h)) {
        // Read-only data: whoever draws on the picture draws on its own copy.
        auto* held = new HeldPicture{gst_buffer_ref(buf), map};
        QImage img(static_cast<const uchar*>(map.data), w, h, stride, QImage::Format_RGB32, &ReleasePicture, held);
        const int64_t late = count ? Lateness(sample, buf) : 0;
        gst_sample_unref(sample);
        std::lock_guard<std::mutex> lock(frameLock_);
        last_ = std::move(img);
        // Every picture taken counts, the prerolled one of a paused seek or
        // step included: the windows repaint when the count moves, and a
        // paused picture must follow the position.
        ++frames_;
        if (count) {
          if (GST_BUFFER_DURATION_IS_VALID(buf)) statsStreamNs_ += static_cast<int64_t>(GST_BUFFER_DURATION(buf));
          lastLateNs_ = late;
          if (late > 20 * static_cast<int64_t>(GST_MSECOND)) ++statsLate_;
        }
        return;  // the image releases the buffer
      }
      gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
  }

  static GstPadProbeReturn OnPadData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<VideoRendererFilter*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
      GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
      if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
        const GstSegment* seg = nullptr;
        gst_event_parse_segment(ev, &seg);
        self->segmentStart_ = seg && seg->format == GST_FORMAT_TIME && seg->rate > 0 ? seg->start : 0;
      }
      return GST_PAD_PROBE_OK;
    }
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buf || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
    if (GST_BUFFER_PTS(buf) < self->segmentStart_) return GST_PAD_PROBE_DROP;
    // The longest picture seen stands for the picture length where the
    // format states no rate.
    if (GST_BUFFER_DURATION_IS_VALID(buf) && GST_BUFFER_PTS(buf) > self->segmentStart_ &&
        GST_BUFFER_DURATION(buf) > self->longestPicture_ && GST_BUFFER_DURATION(buf) < GST_SECOND)
      self->longestPicture_ = GST_BUFFER_DURATION(buf);
    // The decoder cuts a picture that began before the segment down to the
    // segment's start (its end stays): such a shortened picture began before
    // the position and is not shown.
    if (GST_BUFFER_PTS(buf) == self->segmentStart_ && self->segmentStart_ > 0 && GST_BUFFER_DURATION_IS_VALID(buf)) {
      GstCaps* caps = gst_pad_get_current_caps(pad);
      int n = 0, d = 0;
      if (caps && gst_caps_get_size(caps) > 0)
        gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &n, &d);
      if (caps) gst_caps_unref(caps);
      const GstClockTime frame = n > 0 && d > 0
                                     ? gst_util_uint64_scale(GST_SECOND, static_cast<guint64>(d), static_cast<guint64>(n))
                                     : self->longestPicture_;
      if (frame > 0 && GST_BUFFER_DURATION(buf) + GST_MSECOND < frame) return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
  }

  // How far behind its time a picture reaches the sink (0 when on time or unknown).
  int64_t Lateness(GstSample* sample, GstBuffer* buf) {
    const GstSegment* seg = gst_sample_get_segment(sample);
    GstClock* clock = gst_element_get_clock(sink_);
    int64_t late = 0;
    if (clock && seg && seg->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buf)) {
      const GstClockTime running = gst_segment_to_running_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
      const GstClockTime now = gst_clock_get_time(clock), base = gst_element_get_base_time(sink_);
      if (GST_CLOCK_TIME_IS_VALID(running) && now > base + running) late = static_cast<int64_t>(now - base - running);
    }
    if (clock) gst_object_unref(clock);
    return late;
  }
  uint64_t SinkDropped() {
    GstStructure* st = nullptr;
    g_object_get(sink_, "stats", &st, nullptr);
    guint64 dropped = 0;
    if (st) {
      gst_structure_get_uint64(st, "dropped", &dropped);
      gst_structure_free(st);
    }
    return dropped;
  }

  // The picture format is known once the input is connected and caps arrived.
  bool Negotiated() {
    IPin* peer = nullptr;
    if (FAILED(in_->ConnectedTo(&peer)) || !peer) return false;
    peer->Release();
    GstPad* pad = gst_element_get_static_pad(sink_, "sink");
    GstCaps* caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
    const bool known = caps != nullptr;
    if (caps) gst_caps_unref(caps);
    if (pad) gst_object_unref(pad);
    return known;
  }

  GstClockTime segmentStart_ = 0;  // streaming thread only
  GstClockTime longestPicture_ = 0;
  bool procAmp_;
  HRESULT notReady_;
  GstPin* in_ = nullptr;
  GstElement* balance_ = nullptr;
  GstElement* sink_;
  std::mutex frameLock_;
  QImage last_;
  int64_t frames_ = 0;
  std::chrono::steady_clock::time_point statsStart_ = std::chrono::steady_clock::now();
  int64_t statsStreamNs_ = 0, statsLate_ = 0, lastLateNs_ = 0;
  uint64_t statsDroppedBase_ = 0;
};

// Whether the system can play sound at all: a reachable sound server or a
// playback device. Asked before the device monitor runs, because probing a
// sound server that is not there costs time and leaves the client library's
// allocations behind.
bool SoundSystemPresent() {
  if (qEnvironmentVariableIsSet("PULSE_SERVER")) return true;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && (QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/pulse/native") ||
                             QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/pipewire-0")))
    return true;
  QDir snd(QStringLiteral("/dev/snd"));
  return !snd.entryList({QStringLiteral("pcmC*p")}, QDir::System).isEmpty();
}

bool HasAudioDevice() {
  if (!SoundSystemPresent()) return false;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
  bool any = false;
  if (gst_device_monitor_start(monitor)) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    any = devices != nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
  return any;
}

// The renderer plays on `sink` (an output device's element) or, without one,
// on the system's default output.
class AudioRendererFilter : public GstFilterBase {
 public:
  explicit AudioRendererFilter(GstElement* sink = nullptr) : GstFilterBase(CLSID_OrvAudioRenderer) {
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* volume = gst_element_factory_make("volume", "orv-volume");
    if (!sink) {
      static const bool device = HasAudioDevice();
      if (device) sink = gst_element_factory_make("autoaudiosink", nullptr);
    }
    if (!sink) {
      // No sound device (a server or a test machine): the clock still paces playback.
      sink = gst_element_factory_make("fakesink", nullptr);
      g_object_set(sink, "sync", TRUE, nullptr);
    }
    gst_bin_add_many(GST_BIN(bin_), convert, resample, volume, sink, nullptr);
    gst_element_link_many(convert, resample, volume, sink, nullptr);
    volume_ = volume;
    sinkPad_ = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkPad_, GST_PAD_PROBE_TYPE_BUFFER, &AudioRendererFilter::OnBuffer, this, nullptr);
    GstPad* target = gst_element_get_static_pad(convert, "sink");
    GstPad* ghost = AddGhost("sink", GST_PAD_SINK, target);
    gst_object_unref(target);
    auto* in = new GstPin(this, PINDIR_INPUT, QStringLiteral("Input"), ghost);
    MediaTypeList types;
    AM_MEDIA_TYPE mt{};
    BuildPlainType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, &mt);
    types.Add(mt);
    in->SetMediaTypes(types);
    // Every uncompressed sound format (any sample size and byte order) plays
    // through the converter; decoders announce theirs as plain PCM.
    in->check = [](IPin*, const AM_MEDIA_TYPE& t) -> HRESULT {
      if (t.majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
      if (t.subtype == MEDIASUBTYPE_PCM && !t.pbFormat) return S_OK;
      GstCaps* caps = CapsFromMediaType(t);
      const bool raw =
          caps && gst_caps_get_size(caps) > 0 && gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-raw");
      if (caps) gst_caps_unref(caps);
      return raw ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    };
    AddPin(in);
  }

 protected:
  void Joined() override { g_object_set(volume_, "volume", GstBackEnd::VolumeFactor(backEnd_->Volume()), nullptr); }

 public:
  ~AudioRendererFilter() override {
    LeavePipeline();
    gst_object_unref(sinkPad_);
    std::lock_guard<std::mutex> lock(lastLock_);
    if (last_) gst_buffer_unref(last_);
  }
  // The first channel of the sound played last, as floats, and its sample rate.
  bool LastSamples(std::vector<float>* out, int* rate) {
    GstCaps* caps = gst_pad_get_current_caps(sinkPad_);
    GstBuffer* buf = nullptr;
    {
      std::lock_guard<std::mutex> lock(lastLock_);
      if (last_) buf = gst_buffer_ref(last_);
    }
    bool ok = caps && buf && gst_caps_get_size(caps) > 0;
    if (ok) {
      const GstStructure* st = gst_caps_get_structure(caps, 0);
      const char* format = gst_structure_get_string(st, "format");
      const char* layout = gst_structure_get_string(st, "layout");
      int channels = 0;
      ok = format && gst_structure_get_int(st, "rate", rate) && gst_structure_get_int(st, "channels", &channels) &&
           channels > 0;
      const bool planar = layout && std::strcmp(layout, "non-interleaved") == 0;
      const int width = !ok ? 0 : std::strcmp(format, "F32LE") == 0 ? 4 : std::strcmp(format, "S16LE") == 0 ? 2 : 0;
      GstMapInfo map;
      if (width && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        const size_t frames = map.size / static_cast<size_t>(width * channels);
        out->clear();
        for (size_t i = 0; i < frames; ++i) {
          const size_t at = (planar ? i : i * static_cast<size_t>(channels)) * static_cast<size_t>(width);
          if (width == 4) {
            float v;
            std::memcpy(&v, map.data + at, sizeof(v));
            out->push_back(v);
          } else {
            int16_t v;
            std::memcpy(&v, map.data + at, sizeof(v));
            out->push_back(v / 32768.0f);
          }
        }
        gst_buffer_unmap(buf, &map);
      } else {
        ok = false;
      }
    }
    if (caps) gst_caps_unref(caps);
    if (buf) gst_buffer_unref(buf);
    return ok;
  }

 private:
  static GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<AudioRendererFilter*>(data);
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard<std::mutex> lock(self->lastLock_);
    if (self->last_) gst_buffer_unref(self->last_);
    self->last_ = buf ? gst_buffer_ref(buf) : nullptr;
    ++self->buffers_;
    return GST_PAD_PROBE_OK;
  }

 public:
  int64_t Buffers() {
    std::lock_guard<std::mutex> lock(lastLock_);
    return buffers_;
  }

 private:
  GstElement* volume_;
  GstPad* sinkPad_ = nullptr;
  std::mutex lastLock_;
  GstBuffer* last_ = nullptr;  // under lastLock_
  int64_t buffers_ = 0;        // under lastLock_
};

// The audio tempo filter: scaletempo keeps the pitch while the segment rate
// (the graph's rate) plays the sound faster or slower.
class AudioTempoFilter : public GstFilterBase, public IKestAudioConfig {
 public:
  AudioTempoFilter() : GstFilterBase(CLSID_KestAudioFilter) {
    GstElement* convertIn = gst_element_factory_make("audioconvert", nullptr);
    GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
    GstElement* convertOut = gst_element_factory_make("audioconvert", nullptr);
    gst_bin_add_many(GST_BIN(bin_), convertIn, tempo, convertOut, nullptr);
    gst_element_link_many(convertIn, tempo, convertOut, nullptr);
    GstPad* sinkTarget = gst_element_get_static_pad(convertIn, "sink");
    GstPad* srcTarget = gst_element_get_static_pad(convertOut, "src");
    auto* in = new GstPin(this, PINDIR_INPUT, QStringLiteral("Input"), AddGhost("sink", GST_PAD_SINK, sinkTarget));
    auto* out = new GstPin(this, PINDIR_OUTPUT, QStringLiteral("Output"), AddGhost("src", GST_PAD_SRC, srcTarget));
    gst_object_unref(sinkTarget);
    gst_object_unref(srcTarget);
    MediaTypeList types;
    AM_MEDIA_TYPE mt{};
    BuildPlainType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, &mt);
    types.Add(mt);
    in->SetMediaTypes(types);
    out->SetMediaTypes(types);
    AddPin(in);
    AddPin(out);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IKestAudioConfig) {
      *out = static_cast<IKestAudioConfig*>(this);
      AddRef();
      return S_OK;
    }
    return GstFilterBase::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return GstFilterBase::AddRef(); }
  uint32_t Release() override { return GstFilterBase::Release(); }

  HRESULT GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = rate_;
    return S_OK;
  }
  HRESULT IsActive() override { return rate_ != 1.0 ? S_OK : S_FALSE; }
  // The element follows the segment's rate by itself; the value is kept for GetRate.
  HRESULT SetRate(double rate) override {
    if (!(rate > 0) || !std::isfinite(rate)) return E_INVALIDARG;
    rate_ = rate;
    return S_OK;
  }
  HRESULT Reset() override { return S_OK; }
  HRESULT Refresh() override { return S_OK; }

 private:
  double rate_ = 1.0;
};

// --- Subtitle overlay ---------------------------------------------------------------------------

// The subtitle filter: draws the sidecar subtitle file of the playing media
// file over the pictures that pass through it. Without a readable sidecar
// file its input refuses every connection, so the picture path is built
// without it and the filter stays in the graph unconnected.
class SubtitleOverlayFilter : public GstFilterBase {
 public:
  SubtitleOverlayFilter() : GstFilterBase(CLSID_OrvSubtitleOverlay) {
    GstPad* sinkTarget = nullptr;
    GstPad* srcTarget = nullptr;
    overlay_ = AddSubtitleOverlayElements(GST_BIN(bin_), &sinkTarget, &srcTarget);
    in_ = new GstPin(this, PINDIR_INPUT, QStringLiteral("Input"), AddGhost("sink", GST_PAD_SINK, sinkTarget));
    out_ = new GstPin(this, PINDIR_OUTPUT, QStringLiteral("Output"), AddGhost("src", GST_PAD_SRC, srcTarget));
    if (sinkTarget) gst_object_unref(sinkTarget);
    if (srcTarget) gst_object_unref(srcTarget);
    MediaTypeList inTypes;
    for (const GUID* sub : kPictureSubtypes) {
      AM_MEDIA_TYPE mt{};
      BuildPlainType(MEDIATYPE_Video, *sub, &mt);
      inTypes.Add(mt);
    }
    in_->SetMediaTypes(inTypes);
    in_->check = [this](IPin* peer, const AM_MEDIA_TYPE& mt) -> HRESULT {
      if (!overlay_ || mt.majortype != MEDIATYPE_Video || !IsPictureSubtype(mt.subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
      if (!text_.isEmpty() || !peer) return S_OK;
      return SubtitleSidecarOf(UpstreamSourcePath(peer)).isEmpty() ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
    };
    in_->complete = [this](IPin* peer) -> HRESULT {
      // The text of the first connection stays, as the splitter keeps its file.
      if (text_.isEmpty()) {
        const QString file = SubtitleSidecarOf(UpstreamSourcePath(peer));
        if (file.isEmpty() || !AddSubtitleTextBranch(GST_BIN(bin_), overlay_, file)) return VFW_E_CANNOT_CONNECT;
        text_ = file;
      }
      OfferPictureTypesOf(peer);
      return S_OK;
    };
    AddPin(in_);
    MediaTypeList outTypes;
    AM_MEDIA_TYPE mt{};
    BuildPlainType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, &mt);
    outTypes.Add(mt);
    out_->SetMediaTypes(outTypes);
    AddPin(out_);
  }

 private:
  static constexpr const GUID* kPictureSubtypes[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YV12,
                                                     &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_I420};
  static bool IsPictureSubtype(const GUID& subtype) {
    for (const GUID* sub : kPictureSubtypes)
      if (*sub == subtype) return true;
    return false;
  }
  // The picture passes through at its size and in any uncompressed format:
  // the output offers the plain type first (for the renderers of this back
  // end), then the complete picture types the upstream pin offers, so a
  // streaming filter behind the overlay learns the picture size.
  void OfferPictureTypesOf(IPin* peer) {
    MediaTypeList types;
    AM_MEDIA_TYPE plain{};
    BuildPlainType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, &plain);
    types.Add(plain);
    IEnumMediaTypes* e = nullptr;
    if (peer && SUCCEEDED(peer->EnumMediaTypes(&e)) && e) {
      AM_MEDIA_TYPE* t = nullptr;
      uint32_t got = 0;
      while (e->Next(1, &t, &got) == S_OK && got == 1) {
        if (t->majortype == MEDIATYPE_Video && IsPictureSubtype(t->subtype) && t->pbFormat &&
            (t->formattype == FORMAT_VideoInfo || t->formattype == FORMAT_VideoInfo2))
          types.Add(*t);
        DeleteMediaType(t);
      }
      e->Release();
    }
    out_->SetMediaTypes(types);
  }

  GstElement* overlay_ = nullptr;
  GstPin* in_ = nullptr;
  GstPin* out_ = nullptr;
  QString text_;
};

// Only the player adds the overlay (never chosen by intelligent connection);
// once it is in a graph, rendering a picture stream tries it first.
void RegisterSubtitleOverlay() {
  if (!SubtitleOverlayAvailable()) return;
  FilterRegistration reg;
  reg.clsid = CLSID_OrvSubtitleOverlay;
  reg.name = QString::fromUtf16(kSubtitleOverlayName);
  reg.merit = MERIT_DO_NOT_USE;
  reg.preferredInGraph = true;
  RegFilterPin in;
  in.name = QStringLiteral("Input");
  in.types.push_back(RegFilterMediaType{MEDIATYPE_Video, GUID_NULL});
  reg.pins.push_back(in);
  RegFilterPin out;
  out.name = QStringLiteral("Output");
  out.direction = PINDIR_OUTPUT;
  out.types.push_back(RegFilterMediaType{MEDIATYPE_Video, GUID_NULL});
  reg.pins.push_back(out);
  RegisterBuiltInFilter(reg, QString(), [](IBaseFilter** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = new SubtitleOverlayFilter();
    return S_OK;
  });
}

// --- Registration ---------------------------------------------------------------------------

template <typename F>
void Register(const CLSID& clsid, const QString& name, uint32_t merit, std::vector<RegFilterMediaType> inputs, F make) {
  FilterRegistration reg;
  reg.clsid = clsid;
  reg.name = name;
  reg.merit = merit;
  if (!inputs.empty()) {
    RegFilterPin in;
    in.name = QStringLiteral("Input");
    in.types = std::move(inputs);
    reg.pins.push_back(in);
  }
  RegisterBuiltInFilter(reg, QString(), [make](IBaseFilter** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = make();
    return *out ? S_OK : E_OUTOFMEMORY;
  });
}

}  // namespace

HRESULT CreateGstAudioRenderer(const std::function<GstElement*()>& makeSink, IBaseFilter** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  GstElement* sink = makeSink ? makeSink() : nullptr;
  if (!sink) return E_FAIL;
  *out = new AudioRendererFilter(sink);
  return S_OK;
}

std::vector<GstAudioOutput> ListGstAudioOutputs() {
  std::vector<GstAudioOutput> outputs;
  if (!SoundSystemPresent()) return outputs;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
  if (gst_device_monitor_start(monitor)) {
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l; l = l->next) {
      auto* raw = GST_DEVICE(l->data);
      std::shared_ptr<GstDevice> device(GST_DEVICE(gst_object_ref(raw)), [](GstDevice* d) { gst_object_unref(d); });
      gchar* name = gst_device_get_display_name(raw);
      GstAudioOutput out;
      out.name = QString::fromUtf8(name ? name : "");
      g_free(name);
      out.create = [device](IBaseFilter** f) {
        return CreateGstAudioRenderer([device] { return gst_device_create_element(device.get(), nullptr); }, f);
      };
      outputs.push_back(std::move(out));
    }
    g_list_free_full(devices, gst_object_unref);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
  return outputs;
}

namespace {

// GStreamer's initialisation reads its plugin registry (or, on a fresh home,
// builds it by loading every plugin, which takes seconds). It runs once, on a
// thread of its own; gst_init_check serialises callers, so a second caller
// waits for the first one's result.
std::shared_future<bool>& GstInitResult() {
  static std::shared_future<bool> result;
  return result;
}
std::once_flag gGstInitStarted;

}  // namespace

void StartGstInit() {
  std::call_once(gGstInitStarted, [] {
    GstInitResult() = std::async(std::launch::async, [] {
                        GError* err = nullptr;
                        const bool done = gst_init_check(nullptr, nullptr, &err);
                        if (err) g_error_free(err);
                        return done;
                      }).share();
  });
}

bool GstInitFinished() {
  StartGstInit();
  return GstInitResult().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool InstallGstBackEnd() {
  StartGstInit();
  if (!GstInitResult().get()) return false;
  RegisterGraphFileSource();
  Register(ClsidOf(kSplitterClsid), QStringLiteral("Media Splitter"), MERIT_PREFERRED,
           {RegFilterMediaType{MEDIATYPE_Stream, GUID_NULL}}, [] { return new AvSplitter(); });
  Register(ClsidOf(kVideoDecoderClsid), QStringLiteral("Video Decoder"), MERIT_PREFERRED,
           {RegFilterMediaType{MEDIATYPE_Video, GUID_NULL}}, [] { return new AvDecoder(true); });
  Register(ClsidOf(kAudioDecoderClsid), QStringLiteral("Audio Decoder"), MERIT_PREFERRED,
           {RegFilterMediaType{MEDIATYPE_Audio, GUID_NULL}}, [] { return new AvDecoder(false); });
  Register(ClsidOf(kVideoRendererClsid), QStringLiteral("Video Renderer"), MERIT_PREFERRED,
           {RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
           [] { return new VideoRendererFilter(kVideoRendererClsid, false, E_FAIL); });
  // The renderer under the class ids of the renderer codes the player asks for;
  // only the player adds them (never chosen by intelligent connection).
  for (const RendererRole& role : kRendererRoles)
    Register(ClsidOf(role.clsid), QString::fromLatin1(role.name), MERIT_DO_NOT_USE,
             {RegFilterMediaType{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
             [role] { return new VideoRendererFilter(role.clsid, role.procAmp, role.notReady); });
  // The uncompressed formats: little-endian PCM and float, and the
  // big-endian ones by the FourCCs MOV files give them, and signed 8-bit.
  std::vector<RegFilterMediaType> raw{{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}};
  for (const char* cc : {"twos", "in24", "in32", "fl32", "fl64", "s8  "})
    raw.push_back({MEDIATYPE_Audio, FourCCGuid(MakeFourCC(cc[0], cc[1], cc[2], cc[3]))});
  Register(CLSID_OrvAudioRenderer, QStringLiteral("Audio Renderer"), MERIT_PREFERRED, raw,
           [] { return new AudioRendererFilter(); });
  // Only the player adds the tempo filter (never chosen by intelligent connection).
  if (GstElementFactory* f = gst_element_factory_find("scaletempo")) {
    gst_object_unref(f);
    Register(CLSID_KestAudioFilter, QStringLiteral("Kestrune Audio Filter"), MERIT_DO_NOT_USE,
             {RegFilterMediaType{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, [] { return new AudioTempoFilter(); });
  }
  RegisterSubtitleOverlay();
  RegisterAsfReaderFilter();
  SetGraphBackEndFactory([] { return std::unique_ptr<GraphBackEnd>(new GstBackEnd()); });
  return true;
}

void UninstallGstBackEnd() {
  for (const char* c : {kSplitterClsid, kVideoDecoderClsid, kAudioDecoderClsid, kVideoRendererClsid})
    UnregisterBuiltInFilter(ClsidOf(c));
  for (const RendererRole& role : kRendererRoles) UnregisterBuiltInFilter(ClsidOf(role.clsid));
  UnregisterBuiltInFilter(CLSID_OrvAudioRenderer);
  UnregisterBuiltInFilter(CLSID_KestAudioFilter);
  UnregisterBuiltInFilter(CLSID_OrvSubtitleOverlay);
  UnregisterAsfReaderFilter();
  SetGraphBackEndFactory(nullptr);
}

bool GstVideoRendererFrames(IBaseFilter* renderer, int64_t* count, QImage* last) {
  auto* v = dynamic_cast<VideoRendererFilter*>(renderer);
  return v && v->Frames(count, last);
}

bool GstAudioRendererSamples(IBaseFilter* renderer, std::vector<float>* samples, int* rate) {
  auto* a = dynamic_cast<AudioRendererFilter*>(renderer);
  return a && samples && rate && a->LastSamples(samples, rate);
}

bool GstAudioRendererBuffers(IBaseFilter* renderer, int64_t* count) {
  auto* a = dynamic_cast<AudioRendererFilter*>(renderer);
  if (!a) return false;
  if (count) *count = a->Buffers();
  return true;
}

bool GstSplitterDeliveries(IBaseFilter* splitter, std::vector<GstDelivery>* out, bool clear) {
  auto* s = dynamic_cast<AvSplitter*>(splitter);
  if (!s) return false;
  if (out) *out = s->Delivered();
  if (clear) s->ClearDelivered();
  return true;
}

// Buffers carry the seek generation they were read under, plus one, so an
// unmarked buffer passes. The copy gives the source sole ownership: a buffer
// it has to copy to flag would lose its mark on the way.
static GQuark SeekGenerationQuark() {
  static const GQuark q = g_quark_from_static_string("orv-source-seek-generation");
  return q;
}

static GstBuffer* MarkedCopy(GstBuffer* buf, uint64_t generation) {
  GstBuffer* copy = gst_buffer_copy(buf);
  gst_mini_object_set_qdata(GST_MINI_OBJECT_CAST(copy), SeekGenerationQuark(),
                            reinterpret_cast<gpointer>(uintptr_t(generation + 1)), nullptr);
  return copy;
}

GstPadProbeReturn GstDropStaleBuffers(GstPad*, GstPadProbeInfo* info, gpointer latestGeneration) {
  const auto* latest = static_cast<std::shared_ptr<std::atomic<uint64_t>>*>(latestGeneration);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buf) return GST_PAD_PROBE_OK;
  const auto mark =
      reinterpret_cast<uintptr_t>(gst_mini_object_get_qdata(GST_MINI_OBJECT_CAST(buf), SeekGenerationQuark()));
  return mark != 0 && mark - 1 < (*latest)->load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void GstSetUpReaderSource(GstElement* appsrc) {
  g_object_set(appsrc, "format", GST_FORMAT_TIME, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "max-bytes",
               kGstSourceBytes, "block", FALSE, "min-percent", 50u, nullptr);
}

GstFlowReturn GstPushMarked(GstElement* appsrc, GstBuffer* buf, uint64_t generation, bool afterSeek,
                            const std::function<bool()>& cancelled) {
  GstFlowReturn ret = gst_app_src_push_buffer(GST_APP_SRC(appsrc), MarkedCopy(buf, generation));
  for (int i = 0; afterSeek && (ret == GST_FLOW_FLUSHING || ret == GST_FLOW_EOS) && i < 2500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (cancelled()) break;
    ret = gst_app_src_push_buffer(GST_APP_SRC(appsrc), MarkedCopy(buf, generation));
  }
  return ret;
}

GstElement* GstGraphPipeline(IFilterGraph* graph) {
  GstBackEnd* backEnd = BackEndOf(graph);
  return backEnd ? static_cast<GstElement*>(backEnd->BackEndInterface(kIidGstPipeline)) : nullptr;
}

GstPad* GstPinPad(IPin* pin) {
  auto* own = dynamic_cast<GstPin*>(pin);
  return own ? own->Pad() : nullptr;
}

void GstGraphReportDuration(IFilterGraph* graph, int64_t duration) {
  if (GstBackEnd* backEnd = BackEndOf(graph)) backEnd->ReportDuration(duration);
}

int LiveGstPipelines() { return gLivePipelines.load(); }
int LiveGstReaderThreads() { return gLiveReaders.load(); }
int GstBlockingStateWaits() { return gBlockingStateWaits.load(); }

}  // namespace orv
