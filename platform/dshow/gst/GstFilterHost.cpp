/*
 * Registers a small GStreamer element type and implements the host that runs a streaming filter
 * through it. A buffer enters through Chain, Deliver copies it into a media sample for the
 * filter's input pin, and the filter's output comes back through PushSample, usually on the same
 * thread while Receive is still running. Such output waits in a queue that Deliver empties once
 * Receive has returned. LayoutOf is the shared description of a picture in a sample, used for
 * caps, buffer sizes and both copy directions. Connection state is shared between the graph and
 * streaming threads under the wrapper's object lock, which is released before calls into the
 * filter or into neighbouring elements.
 */
#include "platform/dshow/gst/GstFilterHost.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/MediaType.h"

// --- The wrapper element: a plain element with one sink and one source pad --------------

struct OrvFilterHostElement {
  // The parent instance has to be the first member, because GObject casts between the two types by
  // reusing the same address.
  GstElement parent;
};
struct OrvFilterHostElementClass {
  // First member for the same reason: the class structure begins with its parent's class.
  GstElementClass parent_class;
};

// The macro defines orv_filter_host_element_get_type and expects the class_init and init functions
// below under exactly these prefixed names.
G_DEFINE_TYPE(OrvFilterHostElement, orv_filter_host_element, GST_TYPE_ELEMENT)

static GstStaticPadTemplate gHostSinkTemplate = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
// ANY caps suffice in both templates, since the real restriction comes from the query functions,
// which answer with the types agreed on the filter's pins.
static GstStaticPadTemplate gHostSrcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// Runs once, when the class is first used. The templates are registered here, but the pads
// themselves are made by the host's constructor, which can attach its own callbacks to them.
static void orv_filter_host_element_class_init(OrvFilterHostElementClass* klass) {
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &gHostSinkTemplate);
  gst_element_class_add_static_pad_template(element, &gHostSrcTemplate);
  gst_element_class_set_static_metadata(element, "Filter host", "Filter/Video",
                                        "Runs a streaming filter of the program's filter graph", "Orv Editor");
}

// Nothing to set up per instance: an element of this type has no pads and no host until the
// GstFilterHost constructor adds them.
static void orv_filter_host_element_init(OrvFilterHostElement*) {}

namespace orv {

namespace {

// The host whose Deliver runs on this (streaming) thread.
thread_local GstFilterHost* tDelivering = nullptr;

// Pairs a media subtype with the GStreamer format of the same memory layout. The bits are per
// pixel averaged over all planes, so 4:2:0 formats have 8 + 2 + 2 = 12. The rgb flag decides row
// order and the compression field.
struct RawFormat {
  const GUID* subtype;
  GstVideoFormat format;
  uint16_t bits;
  bool rgb;
};
// The order matters: RawVideoOutputTypes offers the first five entries in this order, so I420 has
// to stay last to remain accepted but not offered. RGB32 maps to BGRx and RGB24 to BGR because
// DirectShow stores blue in the lowest byte.
const RawFormat kRawFormats[] = {
    {&MEDIASUBTYPE_NV12, GST_VIDEO_FORMAT_NV12, 12, false}, {&MEDIASUBTYPE_YV12, GST_VIDEO_FORMAT_YV12, 12, false},
    {&MEDIASUBTYPE_YUY2, GST_VIDEO_FORMAT_YUY2, 16, false}, {&MEDIASUBTYPE_RGB32, GST_VIDEO_FORMAT_BGRx, 32, true},
    {&MEDIASUBTYPE_RGB24, GST_VIDEO_FORMAT_BGR, 24, true},   {&MEDIASUBTYPE_I420, GST_VIDEO_FORMAT_I420, 12, false},
};

// Returns a pointer into the static table, so the result stays valid and nobody frees it.
const RawFormat* RawFormatOf(const GUID& subtype) {
  for (const RawFormat& f : kRawFormats)
    if (*f.subtype == subtype) return &f;
  return nullptr;
}

// The picture header of a VIDEOINFOHEADER or VIDEOINFOHEADER2 block; null for
// any other block or one too short.
const BITMAPINFOHEADER* PictureHeader(const AM_MEDIA_TYPE& mt) {
  // The result points into the format block of mt and is valid only as long as that block. The
  // size tests come before the casts, so a truncated block is never read as a full header.
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

// One plane of a picture as the media type lays it out in a sample: the
// filter-graph convention is rows of 4-byte multiples for packed formats,
// the picture width for planar luma and its half (YV12, I420) or whole
// (NV12) for chroma; RGB runs bottom-up unless the height is negative.
struct Plane {
  // Offset and stride are in bytes, counted from the start of the sample.
  int64_t offset = 0;
  int32_t stride = 0;
  int32_t rows = 0;
};
struct SampleLayout {
  const RawFormat* format = nullptr;
  int32_t width = 0, height = 0;
  // True when the first row in memory is the lowest row of the picture; CopyPlanes then reverses
  // the row order.
  bool bottomUp = false;
  int planes = 0;
  Plane plane[3];
  // Bytes a complete picture takes, including row padding. Allocator sizes and the length checks
  // on samples are based on it.
  int64_t size = 0;
};

// Fills *l and returns true only for a known raw subtype with a usable header; on false, *l is
// left as it was. The planes lie one after another without gaps.
bool LayoutOf(const AM_MEDIA_TYPE& mt, SampleLayout* l) {
  const RawFormat* f = RawFormatOf(mt.subtype);
  const BITMAPINFOHEADER* b = PictureHeader(mt);
  // INT32_MIN is refused because its absolute value does not fit in 32 bits.
  if (!f || !b || b->biWidth <= 0 || b->biHeight == 0 || b->biHeight == INT32_MIN) return false;
  const int64_t w = b->biWidth, h = std::abs(b->biHeight);
  // The limit keeps sizes within 32 bits, which the casts to int32_t rely on: the largest picture,
  // 16384 x 16384 at 4 bytes per pixel, takes 1,073,741,824 bytes.
  if (w > 16384 || h > 16384) return false;
  *l = SampleLayout{};
  l->format = f;
  l->width = static_cast<int32_t>(w);
  l->height = static_cast<int32_t>(h);
  // Only RGB uses the sign of the height for the row order; YUV pictures are read top-down
  // whatever the sign.
  l->bottomUp = f->rgb && b->biHeight > 0;
  if (f->rgb || f->format == GST_VIDEO_FORMAT_YUY2) {
    l->planes = 1;
    // Rounds the row up to 4 bytes. RGB24 at width 5 needs 5 * 24 / 8 = 15 bytes and gets a stride
    // of 16.
    l->plane[0] = {0, static_cast<int32_t>((w * f->bits / 8 + 3) / 4 * 4), static_cast<int32_t>(h)};
  } else if (f->format == GST_VIDEO_FORMAT_NV12) {
    l->planes = 2;
    l->plane[0] = {0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    // Interleaved chroma has half the rows but the full byte width. For 1920 x 1080 it starts at
    // 2,073,600 with 540 rows, which makes the whole picture 3,110,400 bytes.
    l->plane[1] = {w * h, static_cast<int32_t>(w), static_cast<int32_t>(h / 2)};
  } else {
    l->planes = 3;
    l->plane[0] = {0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    l->plane[1] = {w * h, static_cast<int32_t>(w / 2), static_cast<int32_t>(h / 2)};
    // The third plane follows the second directly. At 640 x 480 the planes start at 0, 307,200 and
    // 384,000, and the size is 460,800. YV12 and I420 share these offsets; which chroma plane
    // comes first is carried by the GStreamer format.
    l->plane[2] = {w * h + (w / 2) * (h / 2), static_cast<int32_t>(w / 2), static_cast<int32_t>(h / 2)};
  }
  const Plane& last = l->plane[l->planes - 1];
  l->size = last.offset + static_cast<int64_t>(last.stride) * last.rows;
  return true;
}

// Copies between a mapped video frame and a sample buffer of `l` (size
// checked by the caller); toSample picks the direction.
void CopyPlanes(GstVideoFrame* frame, uint8_t* sample, const SampleLayout& l, bool toSample) {
  // Planes are matched by index, which works for YV12 too because GStreamer numbers its planes in
  // memory order.
  const int planes = std::min<int>(l.planes, GST_VIDEO_FRAME_N_PLANES(frame));
  for (int p = 0; p < planes; ++p) {
    auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
    const int gstStride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);
    // The height macro takes a component, not a plane. Component 1 is a chroma component, and in
    // the planar formats of the table both chroma components have the same height.
    const int gstRows = GST_VIDEO_FRAME_COMP_HEIGHT(frame, p == 0 ? 0 : 1);
    const int rows = std::min(l.plane[p].rows, gstRows);
    // The strides of the two sides can differ, so each row is copied for the shorter one. An NV12
    // picture 1918 wide has sample rows of 1918 bytes and GStreamer rows of 1920; 1918 are copied.
    const size_t bytes = static_cast<size_t>(std::min(l.plane[p].stride, gstStride));
    for (int r = 0; r < rows; ++r) {
      // For a bottom-up picture of 480 rows, frame row 0 pairs with sample row 479. The mapping is
      // its own mirror image, so it serves both directions.
      const int sampleRow = l.bottomUp ? l.plane[p].rows - 1 - r : r;
      uint8_t* s = sample + l.plane[p].offset + static_cast<int64_t>(sampleRow) * l.plane[p].stride;
      uint8_t* g = data + static_cast<int64_t>(r) * gstStride;
      if (toSample) std::memcpy(s, g, bytes);
      else std::memcpy(g, s, bytes);
    }
  }
}

}  // namespace

// Square pixels are assumed unless a VIDEOINFOHEADER2 block gives a usable picture aspect.
GstCaps* RawVideoCapsFromMediaType(const AM_MEDIA_TYPE& mt) {
  SampleLayout l;
  if (mt.majortype != MEDIATYPE_Video || !LayoutOf(mt, &l)) return nullptr;
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(l.format->format),
                                      "width", G_TYPE_INT, l.width, "height", G_TYPE_INT, l.height, nullptr);
  int parN = 1, parD = 1;
  if (mt.formattype == FORMAT_VideoInfo2) {
    const auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    if (v2->dwPictAspectRatioX > 0 && v2->dwPictAspectRatioY > 0 && v2->dwPictAspectRatioX < 65536 &&
        v2->dwPictAspectRatioY < 65536) {
      // Pixel aspect = picture aspect / storage aspect.
      int64_t n = static_cast<int64_t>(v2->dwPictAspectRatioX) * l.height;
      // For 720 x 576 shown as 16:9 this gives 16 * 576 = 9216 over 9 * 720 = 6480, reduced by 144
      // to 64/45. The products are taken in 64 bits, and a reduced fraction that does not fit a
      // gint leaves the pixels square.
      int64_t d = static_cast<int64_t>(v2->dwPictAspectRatioY) * l.width;
      const int64_t g = std::max<int64_t>(1, std::gcd(n, d));
      n /= g, d /= g;
      if (n > 0 && d > 0 && n <= INT32_MAX && d <= INT32_MAX) parN = static_cast<int>(n), parD = static_cast<int>(d);
    }
  }
  gst_caps_set_simple(caps, "pixel-aspect-ratio", gst_fraction_get_type(), parN, parD, nullptr);
  return caps;
}

// Passes each type to the callback with the caller's opaque list pointer. The type is freed right
// after the call, so a callback that keeps it has to make a copy.
void RawVideoOutputTypes(int32_t width, int32_t height, REFERENCE_TIME avgTimePerFrame,
                         void (*add)(void* list, const AM_MEDIA_TYPE& mt), void* list) {
  if (width <= 0 || height <= 0) return;
  // Stops before the sixth table entry, I420.
  for (int i = 0; i < 5; ++i) {
    const RawFormat& f = kRawFormats[i];
    VideoTypeParams p;
    p.subtype = *f.subtype;
    p.width = width;
    // A negative height marks the RGB rows as top-down, so LayoutOf does not set bottomUp for
    // these types.
    p.height = f.rgb ? -height : height;
    p.avgTimePerFrame = avgTimePerFrame;
    // For the YUV subtypes the first GUID field is the FOURCC code, which is also what the
    // header's compression field holds; uncompressed RGB uses 0.
    p.compression = f.rgb ? 0 : f.subtype->Data1;
    p.bitCount = f.bits;
    AM_MEDIA_TYPE mt{};
    if (FAILED(BuildVideoInfoType(p, &mt))) continue;
    SampleLayout l;
    // The sizes are written only after LayoutOf has accepted the type, so what is offered matches
    // the buffer size that InputConnected and PushSample later demand.
    if (LayoutOf(mt, &l)) {
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
      vih->bmiHeader.biSizeImage = static_cast<uint32_t>(l.size);
      mt.lSampleSize = static_cast<uint32_t>(l.size);
      mt.bFixedSizeSamples = 1;
      add(list, mt);
    }
    FreeMediaType(mt);
  }
}

// --- The host -------------------------------------------------------------------------------

GstFilterHost::GstFilterHost(IBaseFilter* filter, GstElement* pipeline) : filter_(filter), pipeline_(pipeline) {
  // The host keeps its own reference to the pipeline because the destructor still has to take the
  // bin out of it.
  gst_object_ref(pipeline_);
  bin_ = gst_bin_new(nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  wrapper_ = GST_ELEMENT(g_object_new(orv_filter_host_element_get_type(), nullptr));
  wrapperSink_ = gst_pad_new_from_static_template(&gHostSinkTemplate, "sink");
  wrapperSrc_ = gst_pad_new_from_static_template(&gHostSrcTemplate, "src");
  // The callbacks are set before the pads join the element, so no data or query can reach a pad
  // that lacks them.
  gst_pad_set_chain_function(wrapperSink_, &GstFilterHost::Chain);
  gst_pad_set_event_function(wrapperSink_, &GstFilterHost::SinkEvent);
  gst_pad_set_query_function(wrapperSink_, &GstFilterHost::SinkQuery);
  gst_pad_set_query_function(wrapperSrc_, &GstFilterHost::SrcQuery);
  // With fixed caps, a caps query handled by default reports the pad's current caps instead of a
  // range, as the wrapper cannot convert between formats.
  gst_pad_use_fixed_caps(wrapperSrc_);
  // The static callbacks find their host through this key on the parent element. No reference is
  // involved, so the host has to outlive any call into the pads.
  g_object_set_data(G_OBJECT(wrapper_), "orv-host", this);
  gst_element_add_pad(wrapper_, wrapperSink_);
  gst_element_add_pad(wrapper_, wrapperSrc_);
  gst_bin_add_many(GST_BIN(bin_), convert, wrapper_, nullptr);
  gst_element_link(convert, wrapper_);
  GstPad* convertSink = gst_element_get_static_pad(convert, "sink");
  sinkGhost_ = gst_ghost_pad_new("sink", convertSink);
  gst_object_unref(convertSink);
  srcGhost_ = gst_ghost_pad_new("src", wrapperSrc_);
  // The ghost pads are activated before they are added, as the bin may join a pipeline that is
  // already running.
  gst_pad_set_active(sinkGhost_, TRUE);
  gst_pad_set_active(srcGhost_, TRUE);
  gst_element_add_pad(bin_, sinkGhost_);
  gst_element_add_pad(bin_, srcGhost_);
  gst_bin_add(GST_BIN(pipeline_), bin_);
  // Brings the new bin to the state of the pipeline; an element added to a running pipeline does
  // not follow by itself.
  gst_element_sync_state_with_parent(bin_);
}

GstFilterHost::~GstFilterHost() {
  gst_element_set_state(bin_, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(pipeline_), bin_);
  InputDisconnected();
  // Buffers still queued are owned by this list, as no push has taken them over.
  for (GstBuffer* b : pending_) gst_buffer_unref(b);
  FreeMediaType(outType_);
  gst_object_unref(pipeline_);
}

// The new connection is agreed completely before any member changes, so a failure leaves the
// previous one in place. On success the references to the pin, its memory interface and the
// allocator are held by the members.
HRESULT GstFilterHost::InputConnected(IPin* inputPin, const AM_MEDIA_TYPE& mt) {
  SampleLayout l;
  if (!inputPin || !LayoutOf(mt, &l)) return VFW_E_TYPE_NOT_ACCEPTED;
  IMemInputPin* mem = QueryAs<IMemInputPin>(inputPin, IID_IMemInputPin);
  if (!mem) return E_NOINTERFACE;
  // The host stands where an upstream output pin would: it agrees the
  // allocator the samples for the input pin come from.
  IMemAllocator* alloc = nullptr;
  HRESULT hr = mem->GetAllocator(&alloc);
  if (SUCCEEDED(hr) && alloc) {
    // Asks for two buffers of one whole picture each, aligned to 16 bytes with no prefix. The
    // allocator may answer with other values, so the size it granted is checked: a smaller buffer
    // could not hold the picture that Deliver copies.
    ALLOCATOR_PROPERTIES want{2, static_cast<int32_t>(l.size), 16, 0}, got{};
    hr = alloc->SetProperties(&want, &got);
    if (SUCCEEDED(hr) && got.cbBuffer < l.size) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = mem->NotifyAllocator(alloc, FALSE);
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) {
    SafeRelease(alloc);
    mem->Release();
    return hr;
  }
  // Only the exchange of members happens under the lock. The old objects are released after it,
  // since releasing may run foreign code that must not meet a held lock.
  GST_OBJECT_LOCK(wrapper_);
  inputPin->AddRef();
  IPin* oldPin = inputPin_;
  IMemInputPin* oldMem = memInput_;
  IMemAllocator* oldAlloc = allocator_;
  inputPin_ = inputPin;
  memInput_ = mem;
  allocator_ = alloc;
  FreeMediaType(inType_);
  CopyMediaType(&inType_, &mt);
  GST_OBJECT_UNLOCK(wrapper_);
  SafeRelease(oldPin);
  SafeRelease(oldMem);
  // The allocator is committed by Deliver on first use, so decommitting here closes the old one
  // for any further samples.
  if (oldAlloc) oldAlloc->Decommit();
  SafeRelease(oldAlloc);
  return S_OK;
}

// Clears the members under the lock and lets go of the objects outside it. A Deliver in progress
// holds its own references and can finish; the next one finds no input and drops its picture.
// Calling this while disconnected does nothing harmful, as every pointer is then null.
void GstFilterHost::InputDisconnected() {
  GST_OBJECT_LOCK(wrapper_);
  IPin* pin = inputPin_;
  IMemInputPin* mem = memInput_;
  IMemAllocator* alloc = allocator_;
  inputPin_ = nullptr;
  memInput_ = nullptr;
  allocator_ = nullptr;
  FreeMediaType(inType_);
  inType_ = AM_MEDIA_TYPE{};
  GST_OBJECT_UNLOCK(wrapper_);
  if (alloc) alloc->Decommit();
  SafeRelease(alloc);
  SafeRelease(mem);
  SafeRelease(pin);
}

// Called for a connection and also by PushSample for a type change in mid-stream. Clearing
// outTypeSent_ makes the next SendCapsIfNeeded announce the new type.
void GstFilterHost::OutputConnected(const AM_MEDIA_TYPE& mt) {
  GST_OBJECT_LOCK(wrapper_);
  FreeMediaType(outType_);
  CopyMediaType(&outType_, &mt);
  outTypeSent_ = false;
  GST_OBJECT_UNLOCK(wrapper_);
}

// Expects the caller to hold the wrapper's object lock, as it reads the output type, frame rate
// and colour strings. Values the input did not state are left out of the caps; a rate of 0 counts
// as not stated.
GstCaps* GstFilterHost::OutputCaps() {
  GstCaps* caps = RawVideoCapsFromMediaType(outType_);
  if (caps && fpsN_ > 0) gst_caps_set_simple(caps, "framerate", gst_fraction_get_type(), fpsN_, fpsD_, nullptr);
  if (caps && !colorimetry_.empty()) gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, colorimetry_.c_str(), nullptr);
  if (caps && !chromaSite_.empty()) gst_caps_set_simple(caps, "chroma-site", G_TYPE_STRING, chromaSite_.c_str(), nullptr);
  return caps;
}

GstCaps* GstFilterHost::LinkedOutputCaps() {
  if (!srcGhost_ || !gst_pad_is_linked(srcGhost_)) return nullptr;
  GST_OBJECT_LOCK(wrapper_);
  GstCaps* caps = OutputCaps();
  GST_OBJECT_UNLOCK(wrapper_);
  return caps;
}

// The flag is set only when caps could be built, so a call before the output is connected leaves
// the announcement due. The event is pushed after unlocking because a downstream element may
// answer with a caps query, and SrcQuery takes the same lock, which is not recursive.
void GstFilterHost::SendCapsIfNeeded() {
  GST_OBJECT_LOCK(wrapper_);
  GstCaps* caps = outTypeSent_ ? nullptr : OutputCaps();
  if (caps) outTypeSent_ = true;
  GST_OBJECT_UNLOCK(wrapper_);
  if (!caps) return;
  gst_pad_push_event(wrapperSrc_, gst_event_new_caps(caps));
  gst_caps_unref(caps);
}

// Converts one output sample into a buffer of its own, so the sample can return to its allocator
// as soon as this call ends. Depending on the calling thread, the buffer is then queued or pushed
// at once.
HRESULT GstFilterHost::PushSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // A sample may carry a new output type (a change the filter made without reconnecting).
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    OutputConnected(*changed);
    DeleteMediaType(changed);
  }
  SampleLayout l;
  GST_OBJECT_LOCK(wrapper_);
  const bool known = LayoutOf(outType_, &l);
  GST_OBJECT_UNLOCK(wrapper_);
  if (!known) return VFW_E_TYPE_NOT_ACCEPTED;
  SendCapsIfNeeded();

  uint8_t* data = nullptr;
  const int32_t length = sample->GetActualDataLength();
  // A sample shorter than a whole picture is refused, since CopyPlanes does no bounds checks of
  // its own.
  if (FAILED(sample->GetPointer(&data)) || !data || length < l.size) return E_FAIL;
  GstVideoInfo info;
  if (!gst_video_info_set_format(&info, l.format->format, static_cast<guint>(l.width), static_cast<guint>(l.height)))
    return E_FAIL;
  // The buffer uses GStreamer's own strides and size, which may exceed l.size: for YV12 at width
  // 322 GStreamer pads luma rows to 324 bytes.
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstVideoFrame frame;
  if (!buffer || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
    if (buffer) gst_buffer_unref(buffer);
    return E_OUTOFMEMORY;
  }
  CopyPlanes(&frame, data, l, false);
  gst_video_frame_unmap(&frame);
  REFERENCE_TIME start = 0, end = 0;
  if (SUCCEEDED(sample->GetTime(&start, &end)) && start >= 0) {
    // Media times count 100 ns units and GStreamer counts nanoseconds, so 333,333 becomes
    // 33,333,300. A sample without a time, or with a negative start, gives a buffer without a
    // timestamp.
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(start) * 100;
    if (end > start) GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(end - start) * 100;
  }
  if (sample->IsDiscontinuity() == S_OK) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  // Inside the filter's Receive the buffer waits until Receive returned: a
  // push can block (a paused sink holds its first picture), and it must not
  // block while the filter holds its locks, or stopping the filter would wait
  // for it for ever.
  if (tDelivering == this) {
    // S_OK here only means queued; the result of the push reaches the upstream element through
    // Deliver's return value.
    pending_.push_back(buffer);
    return S_OK;
  }
  // The push takes over the buffer whatever the result. Flushing is reported as a wrong state, so
  // it can be told apart from a real failure.
  const GstFlowReturn r = gst_pad_push(wrapperSrc_, buffer);
  return r == GST_FLOW_OK ? S_OK : (r == GST_FLOW_FLUSHING ? VFW_E_WRONG_STATE : E_FAIL);
}

// A chain function owns its buffer. Deliver only reads it, so the single unref here covers every
// path through Deliver.
GstFlowReturn GstFilterHost::Chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
  auto* self = static_cast<GstFilterHost*>(g_object_get_data(G_OBJECT(parent), "orv-host"));
  GstFlowReturn r = self ? self->Deliver(buffer) : GST_FLOW_ERROR;
  gst_buffer_unref(buffer);
  return r;
}

// Runs on the streaming thread. It copies connection state under the lock with added references,
// so a disconnect on the graph thread cannot free the pin or allocator while they are in use.
GstFlowReturn GstFilterHost::Deliver(GstBuffer* buffer) {
  GST_OBJECT_LOCK(wrapper_);
  IMemInputPin* mem = memInput_;
  IMemAllocator* alloc = allocator_;
  SampleLayout l;
  const bool known = LayoutOf(inType_, &l);
  if (mem) mem->AddRef();
  if (alloc) alloc->AddRef();
  GST_OBJECT_UNLOCK(wrapper_);
  GstFlowReturn result = GST_FLOW_OK;
  if (!mem || !alloc || !known) {
    // Not connected (the filter is being relinked): the picture is dropped.
    SafeRelease(mem);
    SafeRelease(alloc);
    return GST_FLOW_OK;
  }
  FILTER_STATE state = State_Stopped;
  // A timeout of 0 asks for the state without waiting for a pending change. A stopped filter gets
  // no sample, and the picture is dropped without an error.
  filter_->GetState(0, &state);
  IMediaSample* sample = nullptr;
  // InputConnected does not commit the allocator, so that happens here before a sample is
  // requested; committing again for later pictures has no further effect.
  if (state != State_Stopped && SUCCEEDED(alloc->Commit()) &&
      SUCCEEDED(alloc->GetBuffer(&sample, nullptr, nullptr, 0)) && sample) {
    GstVideoInfo info;
    GstVideoFrame frame;
    uint8_t* data = nullptr;
    if (sample->GetSize() >= l.size && SUCCEEDED(sample->GetPointer(&data)) &&
        gst_video_info_set_format(&info, l.format->format, static_cast<guint>(l.width), static_cast<guint>(l.height)) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
      CopyPlanes(&frame, data, l, true);
      gst_video_frame_unmap(&frame);
      sample->SetActualDataLength(static_cast<int32_t>(l.size));
      if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        // Nanoseconds are cut down to 100 ns units: 33,366,666 becomes 333,666. Without a duration
        // the end is set one unit after the start, so the interval is not empty.
        REFERENCE_TIME start = static_cast<REFERENCE_TIME>(GST_BUFFER_PTS(buffer) / 100);
        REFERENCE_TIME end = start + (GST_BUFFER_DURATION_IS_VALID(buffer)
                                          ? static_cast<REFERENCE_TIME>(GST_BUFFER_DURATION(buffer) / 100)
                                          : 1);
        sample->SetTime(&start, &end);
      }
      // A buffer not marked as a delta unit can be decoded on its own, which is what a sync point
      // says.
      sample->SetSyncPoint(!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
      sample->SetDiscontinuity(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT));
      // A picture the filter refuses (flushing, stopping, or a format change
      // waiting to be applied) is dropped; playback goes on.
      tDelivering = this;
      mem->Receive(sample);
      // Cleared before the queue is pushed. A push may run another host's Deliver further down on
      // this same thread, and that one sets and clears the same variable.
      tDelivering = nullptr;
    }
    sample->Release();
  }
  SafeRelease(mem);
  SafeRelease(alloc);
  std::vector<GstBuffer*> out;
  // The queue is moved to a local list first, so pending_ is already empty while the pushes run.
  out.swap(pending_);
  for (GstBuffer* b : out) {
    // After a failed push the remaining buffers are released instead of pushed, and the first
    // failure stays the result. An unlinked source pad does not count as failure, so upstream
    // keeps running.
    const GstFlowReturn r = result == GST_FLOW_OK ? gst_pad_push(wrapperSrc_, b) : (gst_buffer_unref(b), result);
    if (r != GST_FLOW_OK && r != GST_FLOW_NOT_LINKED) result = r;
  }
  return result;
}

// Each case has to consume the event, by pushing it on or by unreferencing it. The input pin is
// referenced under the lock and used after it, so the filter's calls run unlocked.
gboolean GstFilterHost::SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  auto* self = static_cast<GstFilterHost*>(g_object_get_data(G_OBJECT(parent), "orv-host"));
  if (!self) return gst_pad_event_default(pad, parent, event);
  GST_OBJECT_LOCK(self->wrapper_);
  IPin* in = self->inputPin_;
  if (in) in->AddRef();
  GST_OBJECT_UNLOCK(self->wrapper_);
  gboolean result = TRUE;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      // The output caps come from the output pin's type; only the frame rate is taken over.
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      // These stand when the caps carry no frame rate, and OutputCaps then leaves the rate out.
      gint n = 0, d = 1;
      const GstStructure* st = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
      if (st) {
        gst_structure_get_fraction(st, "framerate", &n, &d);
        // The colours keep the input's matrix and range: a turned picture
        // taller than 576 rows would otherwise be read with another matrix.
        // Caps without them mean the defaults for the input's size, which
        // are stated explicitly for the turned size.
        GstVideoInfo in;
        // Within this block the name means the video info and hides the pin declared above. The
        // string is allocated, and the colorimetry pointer may refer to it, so it is freed only
        // after the members have been assigned.
        gchar* defaulted = gst_video_info_from_caps(&in, caps) ? gst_video_colorimetry_to_string(&in.colorimetry) : nullptr;
        const gchar* colorimetry = gst_structure_get_string(st, "colorimetry");
        if (!colorimetry) colorimetry = defaulted;
        const gchar* site = gst_structure_get_string(st, "chroma-site");
        GST_OBJECT_LOCK(self->wrapper_);
        // Unchanged values leave the flag alone, so repeated input caps do not cause new output
        // caps.
        if (n != self->fpsN_ || d != self->fpsD_ || self->colorimetry_ != (colorimetry ? colorimetry : "") ||
            self->chromaSite_ != (site ? site : ""))
          self->outTypeSent_ = false;
        self->fpsN_ = n, self->fpsD_ = d;
        self->colorimetry_ = colorimetry ? colorimetry : "";
        self->chromaSite_ = site ? site : "";
        GST_OBJECT_UNLOCK(self->wrapper_);
        g_free(defaulted);
      }
      // The input caps stop here instead of being forwarded, because the filter's output may have
      // another size or format.
      gst_event_unref(event);
      self->SendCapsIfNeeded();
      break;
    }
    case GST_EVENT_FLUSH_START:
      // The filter is told first, so it can begin refusing samples before the flush travels
      // downstream.
      if (in) in->BeginFlush();
      result = gst_pad_push_event(self->wrapperSrc_, event);
      break;
    case GST_EVENT_FLUSH_STOP:
      if (in) in->EndFlush();
      result = gst_pad_push_event(self->wrapperSrc_, event);
      break;
    case GST_EVENT_EOS:
      // Samples the filter lets out during this call, on this thread, are pushed directly, as
      // tDelivering is null here. They therefore leave ahead of the end-of-stream event pushed
      // next.
      if (in) in->EndOfStream();
      result = gst_pad_push_event(self->wrapperSrc_, event);
      break;
    case GST_EVENT_SEGMENT: {
      const GstSegment* seg = nullptr;
      gst_event_parse_segment(event, &seg);
      // Only time segments can be expressed to the filter. Their bounds are divided by 100 to get
      // 100 ns units, and an open end becomes INT64_MAX.
      if (in && seg && seg->format == GST_FORMAT_TIME)
        in->NewSegment(static_cast<REFERENCE_TIME>(seg->start / 100),
                       GST_CLOCK_TIME_IS_VALID(seg->stop) ? static_cast<REFERENCE_TIME>(seg->stop / 100) : INT64_MAX,
                       seg->rate);
      // Caps go before the segment.
      self->SendCapsIfNeeded();
      result = gst_pad_push_event(self->wrapperSrc_, event);
      break;
    }
    default:
      result = gst_pad_push_event(self->wrapperSrc_, event);
      break;
  }
  SafeRelease(in);
  return result;
}

// Tells upstream what the filter's input accepts, which is how the videoconvert in front learns
// the colour format to produce.
gboolean GstFilterHost::SinkQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  auto* self = static_cast<GstFilterHost*>(g_object_get_data(G_OBJECT(parent), "orv-host"));
  if (!self) return gst_pad_query_default(pad, parent, query);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_CAPS:
    case GST_QUERY_ACCEPT_CAPS: {
      // What the input pin agreed, at any frame rate.
      GST_OBJECT_LOCK(self->wrapper_);
      GstCaps* mine = RawVideoCapsFromMediaType(self->inType_);
      GST_OBJECT_UNLOCK(self->wrapper_);
      // Before the input pin is connected, any raw video is acceptable.
      if (!mine) mine = gst_caps_new_empty_simple("video/x-raw");
      // The pixel aspect is widened to any ratio, so a stream whose aspect differs from the one
      // derived from the media type still links.
      gst_caps_set_simple(mine, "pixel-aspect-ratio", gst_fraction_range_get_type(), 1, G_MAXINT, G_MAXINT, 1, nullptr);
      if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
        GstCaps* filter = nullptr;
        gst_query_parse_caps(query, &filter);
        // Intersecting with the asker's filter first keeps the asker's order of preference.
        GstCaps* result = filter ? gst_caps_intersect_full(filter, mine, GST_CAPS_INTERSECT_FIRST) : gst_caps_ref(mine);
        gst_query_set_caps_result(query, result);
        gst_caps_unref(result);
      } else {
        GstCaps* offered = nullptr;
        gst_query_parse_accept_caps(query, &offered);
        gst_query_set_accept_caps_result(query, offered && gst_caps_can_intersect(offered, mine));
      }
      gst_caps_unref(mine);
      return TRUE;
    }
    case GST_QUERY_ALLOCATION:
      // The buffers are copied into samples: any memory will do.
      return FALSE;
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

// Answers with the connected output type, or any raw video before there is one. Frame rate and
// colours are left open here; SendCapsIfNeeded states them.
gboolean GstFilterHost::SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  auto* self = static_cast<GstFilterHost*>(g_object_get_data(G_OBJECT(parent), "orv-host"));
  if (!self) return gst_pad_query_default(pad, parent, query);
  if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
    GST_OBJECT_LOCK(self->wrapper_);
    GstCaps* mine = RawVideoCapsFromMediaType(self->outType_);
    GST_OBJECT_UNLOCK(self->wrapper_);
    if (!mine) mine = gst_caps_new_empty_simple("video/x-raw");
    gst_query_set_caps_result(query, mine);
    gst_caps_unref(mine);
    return TRUE;
  }
  return gst_pad_query_default(pad, parent, query);
}

}  // namespace orv
