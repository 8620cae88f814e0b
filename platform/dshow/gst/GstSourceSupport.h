#pragma once
// What a source filter of the GStreamer back end written outside the back
// end's own file needs from it: the pipeline of a graph, the pad behind a pin
// of the back end's filters, and the graph's duration report.

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/dshow/DShowInterfaces.h"

namespace orv {

// The pipeline of a graph of this back end (not referenced); null for any other graph.
GstElement* GstGraphPipeline(IFilterGraph* graph);
// The pad behind a pin of this back end's filters; null for any other pin.
GstPad* GstPinPad(IPin* pin);
// Tells the graph the stream's duration (100 ns); the longest report holds.
void GstGraphReportDuration(IFilterGraph* graph, int64_t duration);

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

// Waits before a push into `appsrc` until the source holds less than its
// limit. False when a seek or a stop came first: the packet in hand belongs
// to the old position and is dropped. `filter` holds lock_, cv_, stop_ and
// seekPending_.
template <typename Filter>
bool GstAwaitSourceRoom(Filter* filter, GstElement* appsrc) {
  GstAppSrc* src = GST_APP_SRC(appsrc);
  std::unique_lock<std::mutex> lock(filter->lock_);
  while (!filter->stop_ && !filter->seekPending_) {
    if (gst_app_src_get_current_level_bytes(src) < gst_app_src_get_max_bytes(src)) return true;
    // The source's call for data ends the wait; the timeout covers a source
    // emptied without one (stopped streaming).
    filter->cv_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return false;
}
// The sources' call for data (their need-data callback, data: the filter):
// wakes a reader waiting for room.
template <typename Filter>
void GstSourceWantsData(GstAppSrc*, guint, gpointer data) {
  auto* filter = static_cast<Filter*>(data);
  std::lock_guard<std::mutex> lock(filter->lock_);
  filter->cv_.notify_all();
}

// Seek generations of a source filter's buffers. Each buffer is pushed as a
// copy marked with the generation it was read under; a source pad probe with
// GstDropStaleBuffers (data: a std::shared_ptr<std::atomic<uint64_t>>* holding
// the latest generation) drops what was read before the latest seek, which
// would otherwise become the first picture of the new position.
GstPadProbeReturn GstDropStaleBuffers(GstPad* pad, GstPadProbeInfo* info, gpointer latestGeneration);
// Pushes a marked copy of `buf` (not taken over) into `appsrc`. A source asks
// for the new position before it has finished its seek and refuses buffers
// until then (as flushing, or as ended when it had reached the end); the first
// buffer after a seek is the keyframe the decoder starts from, so with
// `afterSeek` it is pushed again until the source takes it, for up to 5 s,
// unless `cancelled` says another seek or a stop came meanwhile.
GstFlowReturn GstPushMarked(GstElement* appsrc, GstBuffer* buf, uint64_t generation, bool afterSeek,
                            const std::function<bool()>& cancelled);

// A source filter's answer to one of its stream sources asking for a new
// position. Every stream's source asks for the same position, so one seek
// serves them all: a new target starts a new generation, a repeat of the
// pending or just-finished one does not. `filter` holds lock_, cv_,
// seekTarget_, seekPending_, seekDone_ and seekGen_ (a shared atomic).
template <typename Filter>
gboolean GstRequestSourceSeek(Filter* filter, guint64 offset) {
  std::lock_guard<std::mutex> lock(filter->lock_);
  const bool same = filter->seekTarget_ == offset && (filter->seekPending_ || filter->seekDone_);
  if (!same) {
    filter->seekTarget_ = offset;
    filter->seekPending_ = true;
    filter->seekDone_ = false;
    filter->seekGen_->fetch_add(1);
  }
  filter->cv_.notify_all();
  return TRUE;
}

}  // namespace orv
