// The renderers (pictures to a frame store, sound to an output device), the audio tempo filter and the subtitle overlay.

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
#include "platform/gstlazy/GstLazy.h"
#include "platform/NativePath.h"
#include "platform/SafeFile.h"

namespace orv::gstgraph {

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
    // The decoder's own pictures reach the sink unconverted where their
    // format is one of these (videoconvert passes them through); the sink
    // converts each into one picture of its own (see Keep).
    GstCaps* caps = gst_caps_from_string(kSinkCaps);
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
    // After a seek the picture shown is the one on screen at the position
    // asked for: the picture whose time span holds it (pictures decoded on
    // the way from the keyframe are not shown).
    gst_pad_add_probe(target,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH),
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
  ~VideoRendererFilter() override {
    LeavePipeline();
    if (converter_) gst_video_converter_free(converter_);
  }
  // How many pictures the renderer allocated to convert into.
  int64_t ConvertedPictures() const { return convertedPictures_.load(); }
  bool Frames(int64_t* count, QImage* last) {
    std::lock_guard<std::mutex> lock(frameLock_);
    if (count) *count = frames_;
    if (last) *last = last_;
    return true;
  }
  // Called on the streaming thread after each picture is stored; replaced or
  // cleared (empty) at any time. Once this returns, the previous function is
  // not running and is never called again.
  void SetFrameNotify(std::function<void()> notify) {
    std::lock_guard<std::mutex> lock(notifyLock_);
    notify_ = std::move(notify);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (procAmp_ && HandOut<IVideoProcAmp>(this, iid, IID_IVideoProcAmp, out)) return S_OK;
    if (HandOut<IRendererFrame>(this, iid, IID_IRendererFrame, out)) return S_OK;
    if (HandOut<IKestPresenterStats>(this, iid, IID_IKestPresenterStats, out)) return S_OK;
    return GstFilterBase::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return GstFilterBase::AddRef(); }
  uint32_t Release() override { return GstFilterBase::Release(); }

  HRESULT GetCurrentFrameTime(int64_t* start, int64_t* length) override {
    if (!start || !length) return E_POINTER;
    std::lock_guard<std::mutex> lock(frameLock_);
    if (last_.isNull() || shownStart_ < 0) return E_FAIL;
    *start = shownStart_;
    *length = shownLength_;
    return S_OK;
  }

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
    auto* self = static_cast<VideoRendererFilter*>(data);
    GstSample* s = gst_app_sink_pull_preroll(sink);
    if (!s) return GST_FLOW_OK;
    {
      // A pause of a running graph holds the next picture back; the picture
      // on the screen stays (it plays on when the graph runs again). Only the
      // first picture of a segment (a start or a seek) shows paused.
      std::lock_guard<std::mutex> lock(self->frameLock_);
      if (self->segmentShown_) {
        self->prerolled_ = nullptr;
        gst_sample_unref(s);
        return GST_FLOW_OK;
      }
    }
    self->Keep(s, false);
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
  // A picture of the renderer's own, in picture memory (see PictureMemory.h):
  // it goes back there when its last holder lets go, so the next file's
  // pictures take memory already filled in, and it never stays in the heap.
  struct OwnPicture {
    GstMemory* memory;
    GstMapInfo map;
  };
  static void ReleaseOwnPicture(void* info) {
    auto* own = static_cast<OwnPicture*>(info);
    gst_memory_unmap(own->memory, &own->map);
    gst_memory_unref(own->memory);
    delete own;
  }
  static QImage NewPicture(int w, int h) {
    const size_t line = static_cast<size_t>(w) * 4, size = line * static_cast<size_t>(h);
    GstMemory* memory = gst_allocator_alloc(nullptr, size, nullptr);
    if (!memory) return QImage();
    auto* own = new OwnPicture{memory, {}};
    if (!gst_memory_map(memory, &own->map, GST_MAP_READWRITE)) {
      gst_memory_unref(memory);
      delete own;
      return QImage();
    }
    return QImage(own->map.data, w, h, static_cast<qsizetype>(line), QImage::Format_RGB32, &ReleaseOwnPicture, own);
  }

  // The picture as 32-bit RGB: an RGB picture is shown from its own buffer,
  // held (never copied); any other is converted into one of the renderer's
  // two pictures, the one nobody else holds (the other is the one shown), so
  // that one converted copy is made per picture and the decoder's picture
  // goes back to it at once. Null on a picture that cannot be read.
  QImage Picture(const GstVideoInfo& info, GstBuffer* buf) {
    const int w = GST_VIDEO_INFO_WIDTH(&info), h = GST_VIDEO_INFO_HEIGHT(&info);
    if (w <= 0 || h <= 0) return QImage();
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx) {
      GstMapInfo map;
      if (!gst_buffer_map(buf, &map, GST_MAP_READ)) return QImage();
      const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
      if (stride < w * 4 || map.size < static_cast<gsize>(stride) * static_cast<gsize>(h)) {
        gst_buffer_unmap(buf, &map);
        return QImage();
      }
      // Read-only data: whoever draws on the picture draws on its own copy.
      auto* held = new HeldPicture{gst_buffer_ref(buf), map};
      return QImage(static_cast<const uchar*>(map.data), w, h, stride, QImage::Format_RGB32, &ReleasePicture, held);
    }
    GstVideoInfo out;
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, static_cast<guint>(w), static_cast<guint>(h));
    // The same picture in RGB: only the format changes (the converter
    // takes nothing else).
    GST_VIDEO_INFO_INTERLACE_MODE(&out) = GST_VIDEO_INFO_INTERLACE_MODE(&info);
    GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&info);
    GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&info);
    GST_VIDEO_INFO_PAR_N(&out) = GST_VIDEO_INFO_PAR_N(&info);
    GST_VIDEO_INFO_PAR_D(&out) = GST_VIDEO_INFO_PAR_D(&info);
    if (!converter_ || !gst_video_info_is_equal(&info, &convertFrom_)) {
      if (converter_) gst_video_converter_free(converter_);
      converter_ = gst_video_converter_new(const_cast<GstVideoInfo*>(&info), &out, ConverterConfig());
      convertFrom_ = info;
      if (!converter_) return QImage();
    }
    // The spare picture: the one the renderer does not show now and nobody
    // else holds. One still held elsewhere (a window drawing it) stays with
    // its holder and a new one takes its place.
    QImage& spare = pictures_[0].cacheKey() == shownKey_ ? pictures_[1] : pictures_[0];
    if (spare.width() != w || spare.height() != h || !spare.isDetached()) {
      spare = QImage();
      spare = NewPicture(w, h);
      ++convertedPictures_;
      if (spare.isNull()) return QImage();
    }
    GstVideoFrame in, to;
    GstBuffer* target = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), spare.bits(),
                                                    static_cast<gsize>(spare.sizeInBytes()), 0,
                                                    static_cast<gsize>(spare.sizeInBytes()), nullptr, nullptr);
    GST_VIDEO_INFO_PLANE_STRIDE(&out, 0) = static_cast<gint>(spare.bytesPerLine());
    bool done = false;
    if (gst_video_frame_map(&in, const_cast<GstVideoInfo*>(&info), buf, GST_MAP_READ)) {
      if (gst_video_frame_map(&to, &out, target, GST_MAP_WRITE)) {
        gst_video_converter_frame(converter_, &in, &to);
        gst_video_frame_unmap(&to);
        done = true;
      }
      gst_video_frame_unmap(&in);
    }
    gst_buffer_unref(target);
    if (!done) return QImage();
    shownKey_ = spare.cacheKey();
    return spare;
  }

  // The conversion is spread over up to three threads (one per processor
  // on smaller machines), each taking a band of lines: every picture waits
  // for it on its way to the screen, the first of an open or a seek
  // included, and one thread takes several milliseconds for a 1080p
  // picture. The picture comes out the same.
  static GstStructure* ConverterConfig() {
    const guint threads = std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
    return gst_structure_new("GstVideoConverter", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, threads, nullptr);
  }

  void Keep(GstSample* sample, bool count) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buf = gst_sample_get_buffer(sample);
    if (caps && buf && gst_video_info_from_caps(&info, caps)) {
      // A picture that prerolled is handed over once more as it starts
      // playing (the same buffer, still held by the sink in between): it is
      // not converted twice.
      QImage img;
      if (count && buf == prerolled_) {
        std::lock_guard<std::mutex> lock(frameLock_);
        img = last_;
      }
      prerolled_ = count ? nullptr : buf;
      if (img.isNull()) img = Picture(info, buf);
      if (!img.isNull()) {
        const int64_t late = count ? Lateness(sample, buf) : 0;
        // The picture's span on the file's time line (stream time).
        int64_t start = -1, length = -1;
        const GstSegment* seg = gst_sample_get_segment(sample);
        if (seg && seg->format == GST_FORMAT_TIME && GST_BUFFER_PTS_IS_VALID(buf)) {
          const GstClockTime t = gst_segment_to_stream_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
          if (GST_CLOCK_TIME_IS_VALID(t)) start = static_cast<int64_t>(t / 100);
          if (GST_BUFFER_DURATION_IS_VALID(buf)) length = static_cast<int64_t>(GST_BUFFER_DURATION(buf) / 100);
          // A seek into the middle of a picture: the decoder cuts the picture
          // to the seek's segment, so it starts at the segment's start with
          // the rest of its length. Its own start lies its whole length
          // (the stream's picture rate) before its end. A picture shorter by
          // up to a millisecond is taken as it is (container times rounded
          // to milliseconds).
          const int n = GST_VIDEO_INFO_FPS_N(&info), d = GST_VIDEO_INFO_FPS_D(&info);
          if (start >= 0 && length > 0 && n > 0 && d > 0 && GST_BUFFER_PTS(buf) == seg->start) {
            const int64_t whole = static_cast<int64_t>(gst_util_uint64_scale_int(GST_SECOND / 100, d, n));
            if (whole - length > 10000 && whole - length <= start) {
              start -= whole - length;
              length = whole;
            }
          }
        }
        const GstClockTime duration = GST_BUFFER_DURATION(buf);
        gst_sample_unref(sample);  // a converted picture no longer needs the decoder's
        {
          std::lock_guard<std::mutex> lock(frameLock_);
          last_ = std::move(img);
          shownStart_ = start;
          shownLength_ = length;
          if (count) segmentShown_ = true;
          // Every picture taken counts, the prerolled one of a paused seek or
          // step included: the windows repaint when the count moves, and a
          // paused picture must follow the position.
          ++frames_;
          if (count) {
            if (GST_CLOCK_TIME_IS_VALID(duration)) statsStreamNs_ += static_cast<int64_t>(duration);
            lastLateNs_ = late;
            if (late > 20 * static_cast<int64_t>(GST_MSECOND)) ++statsLate_;
          }
        }
        // The window takes the picture at once instead of on its next look.
        // Outside frameLock_, which the window's read of the picture takes.
        std::lock_guard<std::mutex> lock(notifyLock_);
        if (notify_) notify_();
        return;
      }
    }
    gst_sample_unref(sample);
  }

  static GstPadProbeReturn OnPadData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<VideoRendererFilter*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
      GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
      if (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_START) {
        // A seek is on its way: the picture still on the screen no longer
        // stands for the position until the seek's own picture comes.
        std::lock_guard<std::mutex> lock(self->frameLock_);
        self->shownStart_ = self->shownLength_ = -1;
      } else if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
        const GstSegment* seg = nullptr;
        gst_event_parse_segment(ev, &seg);
        self->segmentStart_ = seg && seg->format == GST_FORMAT_TIME && seg->rate > 0 ? seg->start : 0;
        // A new segment (after a seek or at the start) is shown from its
        // first picture on, the paused one included.
        std::lock_guard<std::mutex> lock(self->frameLock_);
        self->segmentShown_ = false;
      }
      return GST_PAD_PROBE_OK;
    }
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buf || !GST_BUFFER_PTS_IS_VALID(buf)) return GST_PAD_PROBE_OK;
    const bool keep = ShownAfterSeek(GST_BUFFER_PTS(buf), GST_BUFFER_DURATION(buf), self->segmentStart_);
    return keep ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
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
  bool procAmp_;
  HRESULT notReady_;
  GstPin* in_ = nullptr;
  GstElement* balance_ = nullptr;
  GstElement* sink_;
  // The formats the sink takes: RGB as it is, the decoders' usual ones to convert.
  static constexpr const char* kSinkCaps = "video/x-raw, format=(string){ BGRx, I420, YV12, NV12, Y42B, Y444 }";
  // The conversion of the pictures that are not RGB (streaming thread only):
  // the converter for the last input format, the renderer's two pictures and
  // which of them was made last (its cache key).
  GstVideoConverter* converter_ = nullptr;
  GstVideoInfo convertFrom_{};
  QImage pictures_[2];
  qint64 shownKey_ = 0;
  // The buffer taken last as a prerolled picture, until the next picture.
  const GstBuffer* prerolled_ = nullptr;
  std::atomic<int64_t> convertedPictures_{0};
  std::mutex frameLock_;
  // Told of each stored picture (under notifyLock_, which nothing else takes).
  std::mutex notifyLock_;
  std::function<void()> notify_;
  QImage last_;
  int64_t frames_ = 0;
  // The span of the picture shown (100-ns units; -1 unknown), and whether a
  // picture of the current segment was drawn while running.
  int64_t shownStart_ = -1, shownLength_ = -1;
  bool segmentShown_ = false;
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

// A sound output plays at the pace of its own device and places each buffer
// by the pipeline's clock alone: it is not steered by comparing the clock
// with the time its device reports, because a sound server's stream time
// can leap far ahead as the stream starts again after a seek, and the
// output would then place the sound that far ahead (silence for good). A
// bin that makes its output later (the automatic sink) sets it up as it
// adds it.
void FollowPipelineClock(GstElement* sink) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "slave-method"))
    gst_util_set_object_arg(G_OBJECT(sink), "slave-method", "none");
  if (GST_IS_BIN(sink))
    g_signal_connect(sink, "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* e, gpointer) { FollowPipelineClock(e); }), nullptr);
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
    FollowPipelineClock(sink);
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
    if (HandOut<IKestAudioConfig>(this, iid, IID_IKestAudioConfig, out)) return S_OK;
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

IBaseFilter* NewVideoRendererFilter(const char* clsid, bool procAmp, HRESULT notReady) {
  return new VideoRendererFilter(clsid, procAmp, notReady);
}
IBaseFilter* NewAudioRendererFilter() { return new AudioRendererFilter(); }
IBaseFilter* NewAudioTempoFilter() { return new AudioTempoFilter(); }

}  // namespace orv::gstgraph

namespace orv {

using namespace gstgraph;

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
  // Without the GStreamer libraries there is no output to list (the window
  // asks before it knows whether the back end came up).
  if (!SoundSystemPresent() || !LoadGStreamer()) return outputs;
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

bool GstVideoRendererFrames(IBaseFilter* renderer, int64_t* count, QImage* last) {
  auto* v = dynamic_cast<VideoRendererFilter*>(renderer);
  return v && v->Frames(count, last);
}

bool GstVideoRendererSetFrameNotify(IBaseFilter* renderer, std::function<void()> notify) {
  auto* v = dynamic_cast<VideoRendererFilter*>(renderer);
  if (!v) return false;
  v->SetFrameNotify(std::move(notify));
  return true;
}

bool GstVideoRendererPicturesMade(IBaseFilter* renderer, int64_t* count) {
  auto* v = dynamic_cast<VideoRendererFilter*>(renderer);
  if (!v) return false;
  if (count) *count = v->ConvertedPictures();
  return true;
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

}  // namespace orv
