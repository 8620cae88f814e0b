// Every format a user meets plays picture and sound to its end through the
// real graph, headless: files made by ffmpeg at test time, rendered with our
// splitter and decoders, or with one GStreamer demuxer or decoder element
// chosen in their place. A run counts the pictures and sound buffers the
// renderers took and waits for the end of stream (never for a time).
#include <gtest/gtest.h>

#include <gst/gst.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/GstElementFilters.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/GstMediaTypes.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

using Args = std::vector<std::string>;

const char kOurSplitter[] = "{171252A0-8820-4AFE-9DF8-5C92B2D66B04}";

Args Join(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Args kPicture = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"};
const Args kPicture176 = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1"};
const Args kSound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};
const Args kSound44 = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1"};
const Args kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"};

struct FileCase {
  const char* name;
  Args args;
  const char* ext;
  bool picture;
  bool sound;
};

std::string Make(const FileCase& c) { return test::MakeFixture(c.args, c.ext); }

// The files of the codec table: every codec in the containers it comes in.
std::vector<FileCase> CodecFiles() {
  return {
      {"Ogg Vorbis", Join({kSound, {"-c:a", "libvorbis", "-f", "ogg"}}), "ogg", false, true},
      {"Ogg Opus", Join({kSound, {"-c:a", "libopus", "-f", "ogg"}}), "opus", false, true},
      {"Ogg FLAC", Join({kSound, {"-c:a", "flac", "-f", "ogg"}}), "oga", false, true},
      {"Ogg Theora and Vorbis", Join({kPicture, kSound, {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}}),
       "ogv", true, true},
      {"WebM VP8 and Opus",
       Join({kPicture, kSound, {"-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus", "-f", "webm"}}), "webm",
       true, true},
      {"WebM VP9 and Vorbis",
       Join({kPicture, kSound, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libvorbis", "-f", "webm"}}),
       "webm", true, true},
      {"MKV H.264 and Opus", Join({kPicture, kSound, kX264, {"-c:a", "libopus", "-f", "matroska"}}), "mkv", true, true},
      {"MKV H.264 and Vorbis", Join({kPicture, kSound, kX264, {"-c:a", "libvorbis", "-f", "matroska"}}), "mkv", true,
       true},
      {"MKV Theora and FLAC", Join({kPicture, kSound, {"-c:v", "libtheora", "-c:a", "flac", "-f", "matroska"}}), "mkv",
       true, true},
      {"WAV 24-bit", Join({kSound, {"-c:a", "pcm_s24le", "-f", "wav"}}), "wav", false, true},
      {"WAV 32-bit", Join({kSound, {"-c:a", "pcm_s32le", "-f", "wav"}}), "wav", false, true},
      {"WAV 64-bit float", Join({kSound, {"-c:a", "pcm_f64le", "-f", "wav"}}), "wav", false, true},
      {"WAV A-law", Join({kSound, {"-c:a", "pcm_alaw", "-ar", "8000", "-f", "wav"}}), "wav", false, true},
      {"AVI DivX 3 and MP3",
       Join({kPicture, kSound44, {"-c:v", "msmpeg4", "-vtag", "DIV3", "-c:a", "libmp3lame", "-f", "avi"}}), "avi", true,
       true},
      {"AVI MS-MPEG-4 v2 and PCM", Join({kPicture, kSound, {"-c:v", "msmpeg4v2", "-c:a", "pcm_s16le", "-f", "avi"}}),
       "avi", true, true},
      {"MOV H.264 and big-endian PCM", Join({kPicture, kSound, kX264, {"-c:a", "pcm_s16be", "-f", "mov"}}), "mov", true,
       true},
      {"MOV H.264 and 24-bit big-endian PCM", Join({kPicture, kSound, kX264, {"-c:a", "pcm_s24be", "-f", "mov"}}),
       "mov", true, true},
      {"MOV H.264 and big-endian float", Join({kPicture, kSound, kX264, {"-c:a", "pcm_f32be", "-f", "mov"}}), "mov",
       true, true},
      {"RM RealVideo 1 and AC-3", Join({kPicture176, kSound, {"-c:v", "rv10", "-c:a", "ac3", "-f", "rm"}}), "rm", true,
       true},
      {"RM RealVideo 2 and AC-3", Join({kPicture176, kSound, {"-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}}), "rm", true,
       true},
      {"VOB MPEG-2 and DVD LPCM", Join({kPicture, kSound, {"-c:v", "mpeg2video", "-c:a", "pcm_s16be", "-f", "vob"}}),
       "vob", true, true},
      {"FLV Sorenson and MP3", Join({kPicture, kSound44, {"-c:v", "flv", "-c:a", "libmp3lame", "-f", "flv"}}), "flv",
       true, true},
      {"WAV Yamaha ADPCM", Join({kSound, {"-c:a", "adpcm_yamaha", "-f", "wav"}}), "wav", false, true},
      {"AVI MS ADPCM", Join({kPicture, kSound, {"-c:v", "mjpeg", "-c:a", "adpcm_ms", "-f", "avi"}}), "avi", true, true},
      {"MOV IMA ADPCM", Join({kSound, {"-c:a", "adpcm_ima_qt", "-f", "mov"}}), "mov", false, true},
      {"FLV ADPCM", Join({kPicture, kSound44, {"-c:v", "flv", "-c:a", "adpcm_swf", "-f", "flv"}}), "flv", true, true},
      {"MOV signed 8-bit PCM", Join({kSound, {"-c:a", "pcm_s8", "-f", "mov"}}), "mov", false, true},
      {"MKV TrueHD", Join({kSound, {"-c:a", "truehd", "-strict", "-2", "-f", "matroska"}}), "mkv", false, true},
      {"MKV MLP", Join({kSound, {"-c:a", "mlp", "-strict", "-2", "-f", "matroska"}}), "mkv", false, true},
      {"MKV AV1", Join({kPicture, {"-c:v", "libaom-av1", "-cpu-used", "8", "-f", "matroska"}}), "mkv", true, false},
      {"MP4 AV1", Join({kPicture, {"-c:v", "libaom-av1", "-cpu-used", "8", "-f", "mp4"}}), "mp4", true, false},
      {"MOV ProRes", Join({kPicture, {"-c:v", "prores_ks", "-f", "mov"}}), "mov", true, false},
  };
}

// A graph on one file: the file source, the filters the test puts in, the
// renderers that rendering adds.
class Graph {
 public:
  explicit Graph(const std::string& file) {
    if (FAILED(CreateFilterGraph(&graph_))) return;
    const std::u16string path = QString::fromStdString(file).toStdU16String();
    if (FAILED(graph_->AddSourceFilter(path.c_str(), u"Source", &source_))) return;
  }
  ~Graph() {
    if (auto* c = QueryAs<IMediaControl>(graph_, IID_IMediaControl)) {
      c->Stop();
      c->Release();
    }
    for (IBaseFilter* f : added_) f->Release();
    if (source_) source_->Release();
    if (graph_) graph_->Release();
  }
  IGraphBuilder* graph() const { return graph_; }

  // Intelligent rendering of the source: our splitter and decoders.
  bool RenderSource() {
    PinList out = FilterPins(source_);
    const bool ok = out.size() == 1 && SUCCEEDED(graph_->Render(out[0]));
    ReleaseAll(out);
    return ok;
  }
  // A filter made from its class id, added to the graph.
  IBaseFilter* Add(const CLSID& clsid, const char16_t* name) {
    IBaseFilter* f = nullptr;
    if (FAILED(CreateFilterInstance(clsid, &f)) || !f) return nullptr;
    if (FAILED(graph_->AddFilter(f, name))) {
      f->Release();
      return nullptr;
    }
    added_.push_back(f);
    return f;
  }
  // `from`'s first free output of `major` (any output for GUID_NULL)
  // connected directly to `to`'s input.
  bool ConnectDirect(IBaseFilter* from, IBaseFilter* to, const GUID& major = GUID_NULL) {
    PinList outs = FilterPins(from);
    PinList ins = FilterPins(to);
    bool ok = false;
    for (IPin* o : outs) {
      PIN_DIRECTION d;
      if (ok || !PinDirectionOf(o, &d) || d != PINDIR_OUTPUT) continue;
      AM_MEDIA_TYPE mt{};
      const bool kind = major == GUID_NULL || (FirstMediaType(o, &mt) && mt.majortype == major);
      FreeMediaType(mt);
      if (!kind) continue;
      for (IPin* i : ins)
        if (!ok && PinDirectionOf(i, &d) && d == PINDIR_INPUT) ok = SUCCEEDED(o->Connect(i, nullptr));
    }
    ReleaseAll(outs);
    ReleaseAll(ins);
    return ok;
  }
  // Renders every free output of `filter`; false when one of them fails.
  bool RenderOutputs(IBaseFilter* filter) {
    PinList outs = FilterPins(filter);
    bool ok = true;
    for (IPin* o : outs) {
      PIN_DIRECTION d;
      if (!PinDirectionOf(o, &d) || d != PINDIR_OUTPUT) continue;
      IPin* peer = ConnectedPeer(o);
      if (peer) {
        peer->Release();
        continue;
      }
      if (FAILED(graph_->Render(o))) ok = false;
    }
    ReleaseAll(outs);
    return ok;
  }

  struct Played {
    int64_t pictures = -1;  // -1: no video renderer
    int64_t sounds = -1;    // -1: no audio renderer
    bool ended = false;
    bool aborted = false;
  };
  // Runs the graph until its end of stream (an error ends the wait too) and
  // counts what the renderers took.
  Played PlayToEnd() {
    Played r;
    IMediaControl* control = QueryAs<IMediaControl>(graph_, IID_IMediaControl);
    IMediaEvent* events = QueryAs<IMediaEvent>(graph_, IID_IMediaEvent);
    if (control && events && SUCCEEDED(control->Run())) {
      // The wait only bounds a hang: the files last one second.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::HangBoundMs(4000));
      while (!r.ended && !r.aborted && std::chrono::steady_clock::now() < end) {
        int32_t code = 0;
        intptr_t p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) r.ended = true;
        if (code == EC_ERRORABORT) r.aborted = true;
      }
      control->Stop();
    }
    if (control) control->Release();
    if (events) events->Release();
    IEnumFilters* e = nullptr;
    if (SUCCEEDED(graph_->EnumFilters(&e)) && e) {
      IBaseFilter* f = nullptr;
      uint32_t got = 0;
      while (e->Next(1, &f, &got) == S_OK && got == 1) {
        int64_t n = 0;
        if (GstVideoRendererFrames(f, &n, nullptr)) r.pictures = std::max<int64_t>(r.pictures, 0) + n;
        else if (GstAudioRendererBuffers(f, &n)) r.sounds = std::max<int64_t>(r.sounds, 0) + n;
        f->Release();
      }
      e->Release();
    }
    return r;
  }
  IBaseFilter* source() const { return source_; }

 private:
  IGraphBuilder* graph_ = nullptr;
  IBaseFilter* source_ = nullptr;
  std::vector<IBaseFilter*> added_;
};

CLSID Clsid(const char* text) {
  CLSID c{};
  GuidFromString(text, &c);
  return c;
}

class PlaybackFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallGstBackEnd());
    RegisterGstElementFilters();
  }
  void TearDown() override {
    UninstallGstBackEnd();
    EXPECT_EQ(LiveGstPipelines(), 0);
    EXPECT_EQ(LiveGstReaderThreads(), 0);
  }
  static void ExpectPlayed(const Graph::Played& r, bool picture, bool sound, const std::string& what) {
    EXPECT_TRUE(r.ended) << what << ": no end of stream";
    EXPECT_FALSE(r.aborted) << what << ": the graph reported an error";
    if (picture) {
      EXPECT_GT(r.pictures, 3) << what << ": pictures";
    } else {
      EXPECT_EQ(r.pictures, -1) << what << ": a picture path for a file without one";
    }
    if (sound) {
      EXPECT_GT(r.sounds, 0) << what << ": sound";
    }
  }
  // The element names the filter registry offers in `role`.
  static QStringList OfferedElements(bool splitters) {
    QStringList out;
    for (const QString& name : KnownGstElementNames()) {
      const std::optional<FilterRecord> rec = FindFilter(GstElementClsid(name));
      if (!rec || rec->reg.pins.empty() || rec->reg.pins[0].types.empty()) continue;
      const bool splitter = rec->reg.pins[0].types[0].major == MEDIATYPE_Stream;
      if (splitter == splitters) out << name;
    }
    return out;
  }
  test::IsolatedEnv env_;
};

// Our splitter and decoders, as the player's default choice builds them.
TEST_F(PlaybackFormats, EveryCodecPlaysPictureAndSoundToItsEndThroughOurSplitter) {
  for (const FileCase& c : CodecFiles()) {
    SCOPED_TRACE(c.name);
    const std::string file = Make(c);
    ASSERT_FALSE(file.empty());
    Graph g(file);
    ASSERT_TRUE(g.RenderSource());
    // Every stream got its pin: the splitter names nothing it left out.
    IEnumFilters* e = nullptr;
    ASSERT_EQ(g.graph()->EnumFilters(&e), S_OK);
    IBaseFilter* f = nullptr;
    uint32_t got = 0;
    bool splitterSeen = false;
    while (e->Next(1, &f, &got) == S_OK && got == 1) {
      if (auto* s = QueryAs<IKestSplitterStreams>(f, IID_IKestSplitterStreams)) {
        splitterSeen = true;
        char16_t* text = nullptr;
        EXPECT_EQ(s->GetUnplayableStreams(&text), S_FALSE);
        if (text) CoTaskMemFree(text);
        s->Release();
      }
      f->Release();
    }
    e->Release();
    EXPECT_TRUE(splitterSeen);
    ExpectPlayed(g.PlayToEnd(), c.picture, c.sound, c.name);
  }
}

// Codecs no encoder here writes: the stream parameters a file gives them
// make a media type whose caps the decoder on this machine takes.
TEST_F(PlaybackFormats, CodecsWithoutAnEncoderGetCapsTheirDecoderTakes) {
  struct Row {
    AVCodecID id;
    AVMediaType kind;
    int blockAlign;
    int bits;
    const char* decoder;
  };
  const Row rows[] = {
      {AV_CODEC_ID_AMR_NB, AVMEDIA_TYPE_AUDIO, 0, 0, "avdec_amrnb"},
      {AV_CODEC_ID_AMR_WB, AVMEDIA_TYPE_AUDIO, 0, 0, "avdec_amrwb"},
      {AV_CODEC_ID_COOK, AVMEDIA_TYPE_AUDIO, 1000, 0, "avdec_cook"},
      {AV_CODEC_ID_SIPR, AVMEDIA_TYPE_AUDIO, 19, 0, "avdec_sipr"},
      {AV_CODEC_ID_ATRAC3, AVMEDIA_TYPE_AUDIO, 384, 0, "avdec_atrac3"},
      {AV_CODEC_ID_WMAPRO, AVMEDIA_TYPE_AUDIO, 2230, 16, "avdec_wmapro"},
      {AV_CODEC_ID_APE, AVMEDIA_TYPE_AUDIO, 0, 16, "avdec_ape"},
      {AV_CODEC_ID_SVQ3, AVMEDIA_TYPE_VIDEO, 0, 0, "avdec_svq3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.decoder);
    AVFormatContext* fc = avformat_alloc_context();
    AVStream* st = avformat_new_stream(fc, nullptr);
    ASSERT_NE(st, nullptr);
    AVCodecParameters* par = st->codecpar;
    par->codec_type = r.kind;
    par->codec_id = r.id;
    if (r.kind == AVMEDIA_TYPE_AUDIO) {
      par->sample_rate = r.id == AV_CODEC_ID_AMR_NB ? 8000 : r.id == AV_CODEC_ID_AMR_WB ? 16000 : 44100;
      av_channel_layout_default(&par->ch_layout, 1);
      par->block_align = r.blockAlign;
      par->bits_per_coded_sample = r.bits;
      par->bit_rate = 64000;
    } else {
      par->width = 160;
      par->height = 120;
    }
    AM_MEDIA_TYPE mt{};
    EXPECT_TRUE(MediaTypeFromStream(st, &mt));
    GstCaps* caps = CapsFromMediaType(mt);
    EXPECT_NE(caps, nullptr);
    if (GstElementFactory* f = gst_element_factory_find(r.decoder)) {
      if (caps) {
        EXPECT_TRUE(gst_element_factory_can_sink_all_caps(f, caps));
      }
      gst_object_unref(f);
    }
    if (caps) gst_caps_unref(caps);
    FreeMediaType(mt);
    avformat_free_context(fc);
  }
}

// Each demuxer the Filter tab offers, in our splitter's place.
TEST_F(PlaybackFormats, EachOfferedDemuxerPlaysItsFormatToTheEnd) {
  struct Row {
    const char* element;
    FileCase file;
  };
  const std::vector<Row> rows = {
      {"avidemux", {"AVI", Join({kPicture, kSound44, {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "avi"}}), "avi", true, true}},
      {"mpegpsdemux", {"VOB", Join({kPicture, kSound, {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"}}), "vob", true, true}},
      {"tsdemux", {"TS", Join({kPicture, kSound, kX264, {"-c:a", "mp2", "-f", "mpegts"}}), "ts", true, true}},
      {"qtdemux", {"MP4", Join({kPicture, kSound, kX264, {"-c:a", "aac", "-f", "mp4"}}), "mp4", true, true}},
      {"matroskademux", {"MKV", Join({kPicture, kSound, kX264, {"-c:a", "libvorbis", "-f", "matroska"}}), "mkv", true, true}},
      {"asfdemux", {"WMV", Join({kPicture, kSound44, {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}}), "wmv", true, true}},
      {"flvdemux", {"FLV", Join({kPicture, kSound44, kX264, {"-c:a", "libmp3lame", "-f", "flv"}}), "flv", true, true}},
      {"rmdemux", {"RM", Join({kPicture176, kSound, {"-c:v", "rv10", "-c:a", "ac3", "-f", "rm"}}), "rm", true, true}},
      {"oggdemux", {"OGG", Join({kPicture, kSound, {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"}}), "ogv", true, true}},
  };
  QSet<QString> tested;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.element);
    tested << QString::fromLatin1(r.element);
    if (!FindFilter(GstElementClsid(QString::fromLatin1(r.element)))) continue;  // not offered here
    const std::string file = Make(r.file);
    ASSERT_FALSE(file.empty());
    Graph g(file);
    IBaseFilter* demux = g.Add(GstElementClsid(QString::fromLatin1(r.element)), u"Demuxer");
    ASSERT_NE(demux, nullptr);
    ASSERT_TRUE(g.ConnectDirect(g.source(), demux));
    ASSERT_TRUE(g.RenderOutputs(demux));
    ExpectPlayed(g.PlayToEnd(), r.file.picture, r.file.sound, r.element);
  }
  // Nothing is offered that no row has shown to play.
  for (const QString& name : OfferedElements(true)) EXPECT_TRUE(tested.contains(name)) << name.toStdString();
}

// Holds a queue's start, for a GStreamer demuxer run by our splitter that is
// already running, until the demuxer has stopped its reading task (it stops
// after data it sent was refused) or a bound has passed. The bin starts the
// demuxer and the queues that will carry its streams in no fixed order (the
// queues have no link to the demuxer yet); when the demuxer comes first, the
// hold lets its first data reach a queue that has not started yet.
struct QueueStartHoldTracer {
  GstTracer parent;
};
struct QueueStartHoldTracerClass {
  GstTracerClass parent_class;
};
std::atomic<bool> g_holdQueueStart{false};
std::atomic<int> g_heldQueues{0};

GstElement* DemuxerBeside(GstElement* element) {
  GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
  if (!parent || !GST_IS_BIN(parent)) {
    if (parent) gst_object_unref(parent);
    return nullptr;
  }
  GstElement* found = nullptr;
  GST_OBJECT_LOCK(parent);
  for (GList* l = GST_BIN_CHILDREN(GST_BIN(parent)); l && !found; l = l->next) {
    GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(l->data));
    const char* klass = f ? gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (klass && strstr(klass, "Demux")) found = GST_ELEMENT(gst_object_ref(l->data));
  }
  GST_OBJECT_UNLOCK(parent);
  gst_object_unref(parent);
  return found;
}

void HoldQueueStart(GObject*, GstClockTime, GstElement* element, GstStateChange transition) {
  if (!g_holdQueueStart || transition != GST_STATE_CHANGE_READY_TO_PAUSED) return;
  GstElementFactory* f = gst_element_get_factory(element);
  if (!f || std::string(GST_OBJECT_NAME(f)) != "queue") return;
  GstElement* demux = DemuxerBeside(element);
  if (!demux) return;
  GstPad* sink = gst_element_get_static_pad(demux, "sink");
  if (!sink || GST_PAD_MODE(sink) == GST_PAD_MODE_NONE) {  // not running yet: nothing to set up
    if (sink) gst_object_unref(sink);
    gst_object_unref(demux);
    return;
  }
  ++g_heldQueues;
  // The bound only ends the hold: a demuxer that waits for this queue (as
  // it does when it starts a queue before sending to it) never stops.
  for (int i = 0; i < 200 && gst_pad_get_task_state(sink) != GST_TASK_PAUSED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  gst_object_unref(sink);
  gst_object_unref(demux);
}

G_DEFINE_TYPE(QueueStartHoldTracer, queue_start_hold_tracer, GST_TYPE_TRACER)
void queue_start_hold_tracer_class_init(QueueStartHoldTracerClass*) {}
void queue_start_hold_tracer_init(QueueStartHoldTracer* self) {
  gst_tracing_register_hook(GST_TRACER(self), "element-change-state-pre", G_CALLBACK(HoldQueueStart));
}

// A GStreamer demuxer that is running before the queues behind it have
// started still plays its file to the end: the first data it sends is not
// refused (a refusal stops it for good, with no error and no end).
TEST_F(PlaybackFormats, ADemuxerRunningBeforeItsQueuesStillPlaysToTheEnd) {
  static GObject* tracer = G_OBJECT(g_object_new(queue_start_hold_tracer_get_type(), nullptr));  // lives with the process
  ASSERT_NE(tracer, nullptr);
  if (!FindFilter(GstElementClsid(QStringLiteral("avidemux")))) GTEST_SKIP() << "avidemux is not offered here";
  const std::string file =
      Make({"AVI", Join({kPicture, kSound44, {"-c:v", "mpeg4", "-c:a", "libmp3lame", "-f", "avi"}}), "avi", true, true});
  ASSERT_FALSE(file.empty());
  Graph g(file);
  IBaseFilter* demux = g.Add(GstElementClsid(QStringLiteral("avidemux")), u"Demuxer");
  ASSERT_NE(demux, nullptr);
  ASSERT_TRUE(g.ConnectDirect(g.source(), demux));
  ASSERT_TRUE(g.RenderOutputs(demux));
  g_heldQueues = 0;
  g_holdQueueStart = true;
  const Graph::Played played = g.PlayToEnd();
  g_holdQueueStart = false;
  EXPECT_GT(g_heldQueues.load(), 0) << "no queue start was held: the test did not set up the order it checks";
  ExpectPlayed(played, true, true, "avidemux");
}

// Each decoder element the Filter tab offers, in our decoder's place behind
// our splitter.
TEST_F(PlaybackFormats, EachOfferedDecoderPlaysItsFormatToTheEnd) {
  struct Row {
    const char* element;
    bool video;
    FileCase file;
  };
  const std::vector<Row> rows = {
      {"libde265dec", true,
       {"MKV H.265", Join({kPicture, {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                      "-pix_fmt", "yuv420p", "-f", "matroska"}}),
        "mkv", true, false}},
      {"openh264dec", true, {"MP4 H.264", Join({kPicture, kX264, {"-f", "mp4"}}), "mp4", true, false}},
      {"vp9dec", true,
       {"WebM VP9", Join({kPicture, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-f", "webm"}}), "webm", true, false}},
      {"mpeg2dec", true, {"MPEG-2", Join({kPicture, {"-c:v", "mpeg2video", "-f", "vob"}}), "vob", true, false}},
      {"jpegdec", true,
       {"MJPEG", Join({kPicture, {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-f", "avi"}}), "avi", true, false}},
      {"a52dec", false, {"AC-3", Join({kSound, {"-c:a", "ac3", "-f", "matroska"}}), "mka", false, true}},
      {"dtsdec", false, {"DTS", Join({kSound, {"-c:a", "dca", "-strict", "-2", "-f", "matroska"}}), "mka", false, true}},
      {"mpg123audiodec", false, {"MP3", Join({kSound44, {"-c:a", "libmp3lame", "-f", "mp3"}}), "mp3", false, true}},
      {"faad", false, {"AAC", Join({kSound, {"-c:a", "aac", "-f", "mp4"}}), "m4a", false, true}},
      {"dvdlpcmdec", false,
       {"DVD LPCM", Join({kPicture, kSound, {"-c:v", "mpeg2video", "-c:a", "pcm_s16be", "-f", "vob"}}), "vob", true, true}},
      {"vorbisdec", false, {"Vorbis", Join({kSound, {"-c:a", "libvorbis", "-f", "ogg"}}), "ogg", false, true}},
      {"opusdec", false, {"Opus", Join({kSound, {"-c:a", "libopus", "-f", "ogg"}}), "opus", false, true}},
      {"flacdec", false, {"FLAC", Join({kSound, {"-c:a", "flac", "-f", "matroska"}}), "mka", false, true}},
  };
  QSet<QString> tested;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.element);
    tested << QString::fromLatin1(r.element);
    if (!FindFilter(GstElementClsid(QString::fromLatin1(r.element)))) continue;  // not offered here
    const std::string file = Make(r.file);
    ASSERT_FALSE(file.empty());
    Graph g(file);
    IBaseFilter* splitter = g.Add(Clsid(kOurSplitter), u"Splitter");
    ASSERT_NE(splitter, nullptr);
    ASSERT_TRUE(g.ConnectDirect(g.source(), splitter));
    IBaseFilter* decoder = g.Add(GstElementClsid(QString::fromLatin1(r.element)), u"Decoder");
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(g.ConnectDirect(splitter, decoder, r.video ? MEDIATYPE_Video : MEDIATYPE_Audio))
        << "the element takes its format";
    ASSERT_TRUE(g.RenderOutputs(decoder));
    ASSERT_TRUE(g.RenderOutputs(splitter));
    ExpectPlayed(g.PlayToEnd(), r.file.picture, r.file.sound, r.element);
  }
  for (const QString& name : OfferedElements(false)) EXPECT_TRUE(tested.contains(name)) << name.toStdString();
}

// A stream no decoder takes gets no pin and is named; the others play.
TEST_F(PlaybackFormats, AStreamNoDecoderTakesIsNamedAndTheOthersPlay) {
  const std::string file = test::MakeFixture(
      Join({kPicture, kSound, kX264, {"-c:a", "pcm_s16le", "-f", "matroska"}}), "mkv");
  ASSERT_FALSE(file.empty());
  // The sound track is re-labelled in the file's bytes as a codec id that
  // nothing here knows ("A_PCM/INT/LIT" -> "A_XXX/INT/LIT").
  std::string bytes;
  {
    FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
    std::fclose(in);
  }
  const size_t at = bytes.find("A_PCM/INT/LIT");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 5, "A_XXX");
  const std::string odd = test::MakeByteFixture(std::vector<unsigned char>(bytes.begin(), bytes.end()), "mkv");
  Graph g(odd);
  ASSERT_TRUE(g.RenderSource());
  IEnumFilters* e = nullptr;
  ASSERT_EQ(g.graph()->EnumFilters(&e), S_OK);
  IBaseFilter* f = nullptr;
  uint32_t got = 0;
  QString named;
  while (e->Next(1, &f, &got) == S_OK && got == 1) {
    if (auto* s = QueryAs<IKestSplitterStreams>(f, IID_IKestSplitterStreams)) {
      char16_t* text = nullptr;
      EXPECT_EQ(s->GetUnplayableStreams(&text), S_OK);
      if (text) {
        named = QString::fromUtf16(text);
        CoTaskMemFree(text);
      }
      s->Release();
    }
    f->Release();
  }
  e->Release();
  EXPECT_TRUE(named.startsWith(QStringLiteral("#1 audio"))) << named.toStdString();
  const Graph::Played r = g.PlayToEnd();
  EXPECT_TRUE(r.ended);
  EXPECT_GT(r.pictures, 3);
  EXPECT_EQ(r.sounds, -1) << "no sound path";
}

}  // namespace
}  // namespace orv
