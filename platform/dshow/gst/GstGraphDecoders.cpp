// The decoder filters (avdec_* or a named decoder element) and the splitter that runs a GStreamer demuxer.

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

namespace {

// How many threads a picture decoder gets on a machine of `processors`.
int PictureDecoderThreads(int processors) { return std::clamp(processors, 1, 3); }

}  // namespace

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
  // A libavcodec picture decoder decodes several pictures at once, one per
  // thread, and hands out its first picture only once each thread has been
  // given one: each thread adds a picture of delay before the first picture
  // of an open or a seek, and holds pictures and decoding state of its own
  // for as long as the stream plays (at 1080p some 6-11 MB per thread). Three
  // threads (fewer processors: one each) decode a seek's way from its
  // keyframe to its target about as fast as six on a machine that runs other
  // work too, with half the delay and the memory of six.
  static void LimitDecoderThreads(GstElement* element) {
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads")) return;
    int threads = 0;
    g_object_get(element, "max-threads", &threads, nullptr);
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (threads == 0) g_object_set(element, "max-threads", PictureDecoderThreads(processors), nullptr);
  }
  // Puts `element` in the bin behind the ghost pads, in the bin's state.
  void Install(GstElement* element) {
    element_ = element;
    if (video_) LimitDecoderThreads(element);
    gst_bin_add(GST_BIN(bin_), element_);
    if (GstCaps* framing = StartCodeFramingFor(gst_element_get_factory(element_))) {
      framing_ = gst_element_factory_make("capsfilter", nullptr);
      if (framing_) {
        g_object_set(framing_, "caps", framing, nullptr);
        gst_bin_add(GST_BIN(bin_), framing_);
        gst_element_link(framing_, element_);
      }
      gst_caps_unref(framing);
    }
    GstElement* first = framing_ ? framing_ : element_;
    if (parser_) gst_element_link(parser_, first);
    GstPad* sink = gst_element_get_static_pad(parser_ ? parser_ : first, "sink");
    GstPad* src = gst_element_get_static_pad(element_, "src");
    gst_ghost_pad_set_target(GST_GHOST_PAD(sinkGhost_), sink);
    gst_ghost_pad_set_target(GST_GHOST_PAD(srcGhost_), src);
    gst_object_unref(sink);
    gst_object_unref(src);
    if (pipeline_) gst_element_sync_state_with_parent(element_);
    if (pipeline_ && framing_) gst_element_sync_state_with_parent(framing_);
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
    // stream's framings. So does an element held to one framing.
    if (!caps || !self->element_ || self->parser_ || self->framing_) return GST_PAD_PROBE_OK;
    GstElementFactory* current = gst_element_get_factory(self->element_);
    if (current && gst_element_factory_can_sink_all_caps(current, caps)) return GST_PAD_PROBE_OK;
    GstElementFactory* f = FindDecoder(caps, self->video_, self->elementName_);
    GstElement* next = f ? gst_element_factory_create(f, nullptr) : nullptr;
    if (f) gst_object_unref(f);
    if (!next) return GST_PAD_PROBE_OK;
    // The decoder changes its work: until its first picture of the new
    // stream, what it reports comes from the change.
    if (GstBackEnd* backEnd = self->BackEnd()) {
      backEnd->MarkOwnChange();
      backEnd->MarkPathChange(self->bin_);
    }
    // The old element leaves the bin before it stops: the pipeline's own
    // state change (Play or Pause from the window's thread) walks the bin's
    // children and would otherwise set it running again between the stop and
    // its removal, and it would be disposed while it runs.
    GstElement* old = self->element_;
    gst_object_ref(old);
    gst_element_set_locked_state(old, TRUE);
    gst_bin_remove(GST_BIN(self->bin_), old);
    gst_element_set_state(old, GST_STATE_NULL);
    gst_object_unref(old);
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
  GstElement* framing_ = nullptr;  // a caps filter right in front of element_ that holds it to start codes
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
    AddFileInput([this](const QString& path) { return Open(path); });
  }
  ~GstDemuxFilter() override {
    if (demux_) g_signal_handlers_disconnect_by_data(demux_, this);
    LeavePipeline();
  }

 private:
  struct Output {
    bool video;
    int number;  // among the outputs of its kind
    GstElement* queue;  // owned by the bin
    GstPad* queueSink;
  };

  // Whether the element plays the file's streams. The transport stream
  // demuxer does not start H.265 at a keyframe after a seek: its pictures
  // stay broken grey up to the next keyframe (10 s and more with an
  // encoder's default keys), and elsewhere the picture lags the position by
  // up to 19 pictures. Such a file is refused, and the player's next
  // splitter (ours) plays it.
  bool Plays(const AVFormatContext* ctx) const {
    if (element_ != "tsdemux") return true;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->codecpar->codec_id == AV_CODEC_ID_HEVC) return false;
    return true;
  }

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
    if (avformat_find_stream_info(ctx, nullptr) < 0 || !Plays(ctx)) {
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
      outputs_.push_back(Output{video, number, queue, queueSink});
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
      // The bin starts its elements in the order of their links, and the
      // queues have none to the element yet: the element may be running
      // before its queue is. Data pushed into a queue that has not started
      // is refused as flushing, and the element then stops for good, with
      // no error and no end of stream. The queue starts here, before the
      // first data can reach it.
      gst_element_sync_state_with_parent(o.queue);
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

IBaseFilter* NewAvDecoder(bool video) { return new AvDecoder(video); }

}  // namespace orv::gstgraph

namespace orv {

using namespace gstgraph;

IBaseFilter* CreateGstElementFilter(const CLSID& clsid, const QString& element, GstElementRole role) {
  const QByteArray name = element.toUtf8();
  GstElementFactory* f = name.isEmpty() ? nullptr : gst_element_factory_find(name.constData());
  if (!f) return nullptr;
  gst_object_unref(f);
  if (role == GstElementRole::Splitter) return new GstDemuxFilter(clsid, name);
  return new AvDecoder(role == GstElementRole::VideoDecoder, clsid, name);
}

}  // namespace orv
