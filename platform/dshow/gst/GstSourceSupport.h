#pragma once
// What a source filter of the GStreamer back end written outside the back
// end's own file needs from it: the pipeline of a graph, the pad behind a pin
// of the back end's filters, and the graph's duration report.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"

namespace orv {

// The pipeline of a graph of this back end (not referenced); null for any other graph.
GstElement* GstGraphPipeline(IFilterGraph* graph);
// The pad behind a pin of this back end's filters; null for any other pin.
GstPad* GstPinPad(IPin* pin);
// Tells the graph the stream's duration (100 ns); the longest report holds.
void GstGraphReportDuration(IFilterGraph* graph, int64_t duration);
// How many RGB pictures a video renderer of this back end allocated to
// convert the decoder's pictures into (an RGB stream is shown from its own
// buffers): two while nobody else holds a shown picture past the next one,
// however many pictures play. False when `renderer` is none of ours.
bool GstVideoRendererPicturesMade(IBaseFilter* renderer, int64_t* count);

// The stream sources of a source filter's reader thread. A source's own seek
// empties its queue without waking a caller that waits in a push for room, so
// a reader held in a push would never learn of that seek: the source would
// wait for data and the reader for room, for good (a file that opens and
// stays black). So the sources never hold a push; the reader waits for room
// with GstAwaitSourceRoom instead, on the filter's own condition, which a seek
// request, a stop and the source's call for data end.
//
// Sets up `appsrc` for that: time stamps, seekable, a push never held, a
// limit of kGstSourceBytes queued and a call for data once it is half empty.
inline constexpr guint64 kGstSourceBytes = 4 << 20;
void GstSetUpReaderSource(GstElement* appsrc);

// A source asks for its new position in the middle of its seek: it empties
// its queue and forgets an end it was given only after that request, and it
// takes buffers and an end in between. Whatever the reader delivers to it
// before the seek has finished is lost, with nothing to tell: a short file
// read to its end in that moment never ends, a keyframe lost so leaves the
// picture missing. The source's next call for data comes once its seek has
// finished, so the reader delivers nothing to a source between the two.
//
// A seek of the pipeline reaches every stream source, one after the other.
// A source the reader delivers to before its own request came loses that
// delivery to its seek and then asks for a read of its own: the whole file
// is read again from the keyframe, and the decoders decode the pictures
// they already had a second time. So once one source of a filter has asked
// for a new position, the reader holds its other sources (those the filter
// lists in sources_) until they ask too, or kGstSiblingSeekWait has passed
// (a source the seek does not reach).
inline constexpr std::chrono::milliseconds kGstSiblingSeekWait{250};
// What the reader knows of one source, kept on the source and read and
// written under the filter's lock_.
struct GstSourceSeekState {
  bool seeking = false;  // asked for a position and not called for data since
  uint64_t fedUnder = 0;  // 1 + the seek generation the reader last delivered to it under; 0 for none
  bool expected = false;  // another source asked for a new position, this one has not yet
  std::chrono::steady_clock::time_point expectedSince;
};
inline GstSourceSeekState& GstSeekStateOf(GstElement* appsrc) {
  static const GQuark quark = g_quark_from_static_string("orv-source-seek-state");
  auto* state = static_cast<GstSourceSeekState*>(g_object_get_qdata(G_OBJECT(appsrc), quark));
  if (!state) {
    state = new GstSourceSeekState;
    g_object_set_qdata_full(G_OBJECT(appsrc), quark, state,
                            [](gpointer p) { delete static_cast<GstSourceSeekState*>(p); });
  }
  return *state;
}
// Whether the reader must wait before delivering to a source because of a
// seek: the source's own, or one another source asked for and this one will
// ask for too (until kGstSiblingSeekWait after that request, by `now`).
// Called with the filter's lock_ held.
inline bool GstSourceHeldBySeek(GstSourceSeekState& state, std::chrono::steady_clock::time_point now) {
  if (state.expected && now - state.expectedSince >= kGstSiblingSeekWait) state.expected = false;
  return state.seeking || state.expected;
}

// Waits before the reader delivers to `appsrc` (a buffer, or its end with
// `end`) until the source has finished a seek it asked for and, for a
// buffer, holds less than its limit. False when a seek or a stop came first:
// what the reader holds belongs to the old position and is dropped; false
// too once `linked` (when given) turns false: the source's pin lost its path
// (a filter that waits on it notifies cv_ then). `filter` holds lock_, cv_,
// stop_, seekPending_ and readGen_.
template <typename Filter>
bool GstAwaitSourceTurn(Filter* filter, GstElement* appsrc, bool end, const std::atomic<bool>* linked = nullptr) {
  GstAppSrc* src = GST_APP_SRC(appsrc);
  std::unique_lock<std::mutex> lock(filter->lock_);
  GstSourceSeekState& state = GstSeekStateOf(appsrc);
  while (!filter->stop_ && !filter->seekPending_ && (!linked || linked->load())) {
    if (!GstSourceHeldBySeek(state, std::chrono::steady_clock::now()) &&
        (end || gst_app_src_get_current_level_bytes(src) < gst_app_src_get_max_bytes(src))) {
      // Marked before the delivery: a request for the same position that
      // comes after it is one this delivery may not have reached.
      state.fedUnder = filter->readGen_ + 1;
      if (end) gst_app_src_end_of_stream(src);
      return true;
    }
    // The source's call for data (or its request for the position) ends the
    // wait; the timeout covers a source emptied without one (stopped
    // streaming) and a source the seek did not reach.
    filter->cv_.wait_for(lock, state.expected ? kGstSiblingSeekWait / 5 : std::chrono::milliseconds(100));
  }
  return false;
}
// Before a push into `appsrc`.
template <typename Filter>
bool GstAwaitSourceRoom(Filter* filter, GstElement* appsrc, const std::atomic<bool>* linked = nullptr) {
  return GstAwaitSourceTurn(filter, appsrc, false, linked);
}
// Ends the stream of `appsrc` when the reader has read to the end.
template <typename Filter>
bool GstEndSourceStream(Filter* filter, GstElement* appsrc, const std::atomic<bool>* linked = nullptr) {
  return GstAwaitSourceTurn(filter, appsrc, true, linked);
}
// The sources' call for data (their need-data callback, data: the filter):
// the source's seek has finished; wakes a reader waiting for it or for room.
template <typename Filter>
void GstSourceWantsData(GstAppSrc* appsrc, guint, gpointer data) {
  auto* filter = static_cast<Filter*>(data);
  std::lock_guard<std::mutex> lock(filter->lock_);
  GstSeekStateOf(GST_ELEMENT(appsrc)).seeking = false;
  filter->cv_.notify_all();
}

// What a source filter shares with its reader thread about seeks and stop,
// as the functions here use it. The filters derive from it.
struct GstReaderSeekFields {
  std::mutex lock_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool seekPending_ = false;  // a target the reader has not taken yet
  bool seekDone_ = false;     // the reader has taken the latest target
  // Raised by every new seek (under lock_); the sources' pads read it.
  std::shared_ptr<std::atomic<uint64_t>> seekGen_ = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t readGen_ = 0;  // the generation of what the reader reads now (reader thread only)
  guint64 seekTarget_ = 0;  // the latest target asked for
  // The filter's stream sources (not referenced; they live as long as the
  // filter), so a request of one makes the reader wait for the others.
  std::vector<GstElement*> sources_;
};

// Seek generations of a source filter's buffers. Each buffer is pushed as a
// copy marked with the generation it was read under; a source pad probe with
// GstDropStaleBuffers (data: a std::shared_ptr<std::atomic<uint64_t>>* holding
// the latest generation) drops what was read before the latest seek, which
// would otherwise become the first picture of the new position.
GstPadProbeReturn GstDropStaleBuffers(GstPad* pad, GstPadProbeInfo* info, gpointer latestGeneration);
// Pushes a marked copy of `buf` (not taken over) into `appsrc`. The first
// buffer after a seek is the keyframe the decoder starts from, so with
// `afterSeek` a refusal (the source flushing or ended) is retried until the
// source takes it, for up to 5 s, unless `cancelled` says another seek or a
// stop came meanwhile.
GstFlowReturn GstPushMarked(GstElement* appsrc, GstBuffer* buf, uint64_t generation, bool afterSeek,
                            const std::function<bool()>& cancelled);

// Adds to `bin` a reader source of `filter` (one with GstReaderSeekFields):
// set up for the reader, with `caps` (left to the caller; none when null) and
// the stream's duration in nanoseconds (none when 0), fed through `seekData`
// and GstSourceWantsData, kept among the filter's sources, and dropping the
// buffers read under earlier seeks. Returns the source; `srcPad` receives
// its pad (a reference for the caller).
template <typename Filter>
GstElement* GstAddReaderSource(Filter* filter, GstBin* bin, GstCaps* caps, GstClockTime duration,
                               gboolean (*seekData)(GstAppSrc*, guint64, gpointer), GstPad** srcPad) {
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstSetUpReaderSource(src);
  if (caps) gst_app_src_set_caps(GST_APP_SRC(src), caps);
  if (duration > 0) gst_app_src_set_duration(GST_APP_SRC(src), duration);
  GstAppSrcCallbacks cb{};
  cb.seek_data = seekData;
  cb.need_data = &GstSourceWantsData<Filter>;
  gst_app_src_set_callbacks(GST_APP_SRC(src), &cb, filter, nullptr);
  gst_bin_add(bin, src);
  {
    std::lock_guard<std::mutex> lock(filter->lock_);
    filter->sources_.push_back(src);  // the bin holds it for as long as the filter lives
  }
  *srcPad = gst_element_get_static_pad(src, "src");
  gst_pad_add_probe(*srcPad, GST_PAD_PROBE_TYPE_BUFFER, &GstDropStaleBuffers,
                    new std::shared_ptr<std::atomic<uint64_t>>(filter->seekGen_),
                    [](gpointer d) { delete static_cast<std::shared_ptr<std::atomic<uint64_t>>*>(d); });
  return src;
}

// A source filter's answer to its stream source `appsrc` asking for a new
// position. Every stream's source asks for the same position, so one seek
// serves them all: a new target starts a new generation, and so does a
// repeat of the one the reader has taken once it has delivered anything to
// this source under it (a buffer or the end, which the source's seek has
// just thrown away). A repeat of the pending one, or of the taken one before
// any delivery to this source, is served by the read under way. `filter`
// holds lock_, cv_, seekTarget_, seekPending_, seekDone_ (the reader has
// taken the latest target) and seekGen_ (a shared atomic).
template <typename Filter>
gboolean GstRequestSourceSeek(Filter* filter, GstElement* appsrc, guint64 offset) {
  std::lock_guard<std::mutex> lock(filter->lock_);
  GstSourceSeekState& state = GstSeekStateOf(appsrc);
  state.seeking = true;
  state.expected = false;
  const uint64_t latest = filter->seekGen_->load();
  const bool same = filter->seekTarget_ == offset &&
                    (filter->seekPending_ || (filter->seekDone_ && state.fedUnder != latest + 1));
  if (!same) {
    filter->seekTarget_ = offset;
    filter->seekPending_ = true;
    filter->seekDone_ = false;
    filter->seekGen_->fetch_add(1);
    const auto now = std::chrono::steady_clock::now();
    for (GstElement* other : filter->sources_) {
      GstSourceSeekState& o = GstSeekStateOf(other);
      if (other == appsrc || o.seeking) continue;
      o.expected = true;
      o.expectedSince = now;
    }
  }
  filter->cv_.notify_all();
  return TRUE;
}

}  // namespace orv
