#pragma once
// Hosting a streaming DirectShow filter (a transform filter of the base
// classes, for example the video transform filter of libkestvf.so) in a
// GStreamer pipeline. The filter keeps its own pins and connections; one
// generic wrapper element in a bin of the pipeline stands for it:
//   - its sink pad takes the upstream element's buffers (a videoconvert in
//     front turns them into the colour format the filter's input pin agreed),
//     copies each into a media sample laid out as the media type says and
//     hands it to the filter's input pin (IMemInputPin::Receive);
//   - the samples the filter delivers arrive at the downstream pin of this
//     back end (its IMemInputPin), which gives them back to the host; the host
//     copies them into buffers and pushes them from its source pad, with caps
//     made from the output pin's connection type.
// Flushes, segments and the end of the stream pass from the sink pad to the
// source pad (the filter's pins are told as well); seeks and queries go
// upstream as through any element.

#include <gst/gst.h>

#include <string>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"

namespace orv {

// Caps for an uncompressed video type with a VIDEOINFOHEADER(2) block
// (RGB24, RGB32, NV12, YV12, I420, YUY2) without a frame rate; null for any
// other type. The caller unrefs.
GstCaps* RawVideoCapsFromMediaType(const AM_MEDIA_TYPE& mt);

// The media types a video decoder of this back end offers a streaming
// filter: NV12, YV12, YUY2, RGB32 and RGB24 of the given picture size
// (top-down RGB), with the given frame time.
void RawVideoOutputTypes(int32_t width, int32_t height, REFERENCE_TIME avgTimePerFrame,
                         void (*add)(void* list, const AM_MEDIA_TYPE& mt), void* list);

class GstFilterHost {
 public:
  // A host for `filter` (not referenced: the graph holds it) in `pipeline`.
  GstFilterHost(IBaseFilter* filter, GstElement* pipeline);
  ~GstFilterHost();
  GstFilterHost(const GstFilterHost&) = delete;
  GstFilterHost& operator=(const GstFilterHost&) = delete;

  IBaseFilter* Filter() const { return filter_; }
  // The bin that stands for the filter in the pipeline.
  GstElement* Bin() const { return bin_; }
  // The bin's pads: where the upstream element links, and what links to the
  // downstream element.
  GstPad* SinkPad() const { return sinkGhost_; }
  GstPad* SrcPad() const { return srcGhost_; }

  // The filter's input pin was connected with `mt`: agree an allocator with it.
  HRESULT InputConnected(IPin* inputPin, const AM_MEDIA_TYPE& mt);
  void InputDisconnected();
  // The filter's output pin was connected with `mt` (the downstream pin of
  // this back end calls it); the next buffer carries caps of this type.
  void OutputConnected(const AM_MEDIA_TYPE& mt);
  // A sample the filter delivered through its output pin.
  HRESULT PushSample(IMediaSample* sample);
  // Caps of the type the filter's output is connected with, while the host's
  // source pad is linked downstream; null otherwise. The caller unrefs.
  GstCaps* LinkedOutputCaps();

 private:
  static GstFlowReturn Chain(GstPad* pad, GstObject* parent, GstBuffer* buffer);
  static gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event);
  static gboolean SinkQuery(GstPad* pad, GstObject* parent, GstQuery* query);
  static gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query);
  GstFlowReturn Deliver(GstBuffer* buffer);
  GstCaps* OutputCaps();
  // Pushes caps of the output type before the next event or buffer when they changed.
  void SendCapsIfNeeded();

  IBaseFilter* filter_;
  GstElement* pipeline_;
  GstElement* bin_ = nullptr;
  GstElement* wrapper_ = nullptr;
  GstPad* sinkGhost_ = nullptr;
  GstPad* srcGhost_ = nullptr;
  GstPad* wrapperSink_ = nullptr;
  GstPad* wrapperSrc_ = nullptr;

  // Guarded by the object lock of wrapper_ (streaming thread and graph thread).
  IPin* inputPin_ = nullptr;       // referenced while connected
  IMemInputPin* memInput_ = nullptr;
  IMemAllocator* allocator_ = nullptr;
  AM_MEDIA_TYPE inType_{};
  AM_MEDIA_TYPE outType_{};
  bool outTypeSent_ = false;
  gint fpsN_ = 0, fpsD_ = 1;
  std::string colorimetry_, chromaSite_;
  std::vector<GstBuffer*> pending_;  // streaming thread only
};

}  // namespace orv
