#pragma once
// What a source filter of the GStreamer back end written outside the back
// end's own file needs from it: the pipeline of a graph, the pad behind a pin
// of the back end's filters, and the graph's duration report.

#include <gst/gst.h>

#include <cstdint>

#include "platform/dshow/DShowInterfaces.h"

namespace orv {

// The pipeline of a graph of this back end (not referenced); null for any other graph.
GstElement* GstGraphPipeline(IFilterGraph* graph);
// The pad behind a pin of this back end's filters; null for any other pin.
GstPad* GstPinPad(IPin* pin);
// Tells the graph the stream's duration (100 ns); the longest report holds.
void GstGraphReportDuration(IFilterGraph* graph, int64_t duration);

}  // namespace orv
