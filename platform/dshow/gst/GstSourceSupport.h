#pragma once
// What a source filter of the GStreamer back end written outside the back
// end's own file needs from it: the pipeline of a graph, the pad behind a pin
// of the back end's filters, and the graph's duration report.

#include <gst/gst.h>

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
