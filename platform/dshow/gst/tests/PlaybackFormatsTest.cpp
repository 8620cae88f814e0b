// Every format a user meets plays picture and sound to its end through the
// real graph, headless: files made by ffmpeg at test time, rendered with our
// splitter and decoders, or with one GStreamer demuxer or decoder element
// chosen in their place. A run counts the pictures and sound buffers the
// renderers took and waits for the end of stream (never for a time).
#include <gtest/gtest.h>

#include <gst/audio/audio.h>
#include <gst/gst.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphControl.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/GraphMediaTypes.h"
#include "platform/dshow/gst/GstElementFilters.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/GstMediaTypes.h"
#include "platform/dshow/gst/GstSourceSupport.h"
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
      {"WAV 5.1 16-bit", Join({kSound, {"-ac", "6", "-c:a", "pcm_s16le", "-f", "wav"}}), "wav", false, true},
      {"WAV 5.1 24-bit", Join({kSound, {"-ac", "6", "-c:a", "pcm_s24le", "-f", "wav"}}), "wav", false, true},
      {"WAV 7.1 float", Join({kSound, {"-ac", "8", "-c:a", "pcm_f32le", "-f", "wav"}}), "wav", false, true},
      {"MKV H.264 and 5.1 PCM", Join({kPicture, kSound, kX264, {"-ac", "6", "-c:a", "pcm_s16le", "-f", "matroska"}}),
       "mkv", true, true},
      {"MOV 5.1 big-endian PCM", Join({kSound, {"-ac", "6", "-c:a", "pcm_s16be", "-f", "mov"}}), "mov", false, true},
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

// Uncompressed sound of more than two channels names its speakers in the
// caps (the file's layout, else the usual one for the count), and H.264 and
// H.265 are labelled by the form of their data: start codes (transport and
// program streams) or lengths behind a configuration record (MP4, MKV).
TEST_F(PlaybackFormats, StreamLayoutAndFramingReachTheCaps) {
  auto capsOf = [](const std::function<void(AVCodecParameters*)>& set) -> GstCaps* {
    AVFormatContext* fc = avformat_alloc_context();
    AVStream* st = avformat_new_stream(fc, nullptr);
    set(st->codecpar);
    AM_MEDIA_TYPE mt{};
    GstCaps* caps = MediaTypeFromStream(st, &mt) ? CapsFromMediaType(mt) : nullptr;
    FreeMediaType(mt);
    avformat_free_context(fc);
    return caps;
  };
  using P = GstAudioChannelPosition;
  auto gstMask = [](std::initializer_list<P> speakers) {
    uint64_t m = 0;
    for (P p : speakers) m |= uint64_t{1} << static_cast<int>(p);
    return m;
  };
  const uint64_t side51 = gstMask({GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
                                   GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_LFE1,
                                   GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT, GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT});
  const uint64_t back51 = gstMask({GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
                                   GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_LFE1,
                                   GST_AUDIO_CHANNEL_POSITION_REAR_LEFT, GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT});
  struct Sound {
    const char* what;
    AVCodecID id;
    int channels;
    uint64_t layout;  // 0: none stated
    uint64_t mask;    // 0: no channel-mask field
  };
  const Sound sounds[] = {
      {"16-bit 5.1 (side)", AV_CODEC_ID_PCM_S16LE, 6, AV_CH_LAYOUT_5POINT1, side51},
      {"24-bit 5.1 (back)", AV_CODEC_ID_PCM_S24LE, 6, AV_CH_LAYOUT_5POINT1_BACK, back51},
      {"big-endian 6 channels, no layout", AV_CODEC_ID_PCM_S16BE, 6, 0, back51},
      {"float 7.1", AV_CODEC_ID_PCM_F32LE, 8, AV_CH_LAYOUT_7POINT1,
       side51 | gstMask({GST_AUDIO_CHANNEL_POSITION_REAR_LEFT, GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT})},
      {"stereo", AV_CODEC_ID_PCM_S16LE, 2, AV_CH_LAYOUT_STEREO, 0},
  };
  for (const Sound& c : sounds) {
    SCOPED_TRACE(c.what);
    GstCaps* caps = capsOf([&](AVCodecParameters* par) {
      par->codec_type = AVMEDIA_TYPE_AUDIO;
      par->codec_id = c.id;
      par->sample_rate = 48000;
      if (c.layout) av_channel_layout_from_mask(&par->ch_layout, c.layout);
      else par->ch_layout = AVChannelLayout{AV_CHANNEL_ORDER_UNSPEC, c.channels, {0}, nullptr};
    });
    ASSERT_NE(caps, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int channels = 0;
    EXPECT_TRUE(gst_structure_get_int(s, "channels", &channels));
    EXPECT_EQ(channels, c.channels);
    guint64 mask = 0;
    EXPECT_EQ(gst_structure_get(s, "channel-mask", GST_TYPE_BITMASK, &mask, nullptr), c.mask != 0);
    EXPECT_EQ(mask, c.mask);
    // A converter takes the caps as they are.
    GstAudioInfo info;
    EXPECT_TRUE(gst_audio_info_from_caps(&info, caps));
    gst_caps_unref(caps);
  }

  // Media types made elsewhere: a plain block of six channels gets the usual
  // layout; a mask whose speakers the samples hold in another order than
  // the caps can say gets the usual layout too rather than a wrong order.
  struct Block {
    const char* what;
    uint16_t tag;
    uint32_t waveMask;
    uint16_t channels;
    uint64_t mask;
  };
  const Block blocks[] = {
      {"plain six channels", 0x0001, 0, 6, gst_audio_channel_get_fallback_mask(6)},
      {"extensible, front and side", 0xFFFE, 0x60F, 6, side51},
      {"extensible, top centre before top front", 0xFFFE, 0x1803, 4, gst_audio_channel_get_fallback_mask(4)},
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.what);
    AudioTypeParams p;
    p.subtype = MEDIASUBTYPE_PCM;
    p.formatTag = b.tag;
    p.channels = b.channels;
    p.samplesPerSec = 48000;
    p.bitsPerSample = 16;
    if (b.tag == 0xFFFE) {
      p.extra.assign(22, 0);
      p.extra[0] = 16;
      std::memcpy(p.extra.data() + 2, &b.waveMask, 4);
      const GUID sub = MEDIASUBTYPE_PCM;
      std::memcpy(p.extra.data() + 6, &sub, sizeof sub);
    }
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(BuildWaveFormatType(p, &mt), S_OK);
    GstCaps* caps = CapsFromMediaType(mt);
    FreeMediaType(mt);
    ASSERT_NE(caps, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    EXPECT_STREQ(gst_structure_get_string(s, "format"), "S16LE");
    guint64 mask = 0;
    EXPECT_TRUE(gst_structure_get(s, "channel-mask", GST_TYPE_BITMASK, &mask, nullptr));
    EXPECT_EQ(mask, b.mask);
    gst_caps_unref(caps);
  }

  struct Picture {
    const char* what;
    AVCodecID id;
    std::vector<uint8_t> extra;
    const char* format;
    bool codecData;
  };
  const std::vector<Picture> pictures = {
      {"H.264 start codes", AV_CODEC_ID_H264, {0, 0, 0, 1, 0x67, 0x64, 0, 0x0A, 0, 0, 0, 1, 0x68, 0xEE}, "byte-stream",
       false},
      {"H.264 short start code", AV_CODEC_ID_H264, {0, 0, 1, 0x67, 0x64, 0, 0x0A, 0, 0, 1, 0x68, 0xEE}, "byte-stream",
       false},
      {"H.264 configuration record", AV_CODEC_ID_H264, {1, 0x64, 0, 0x0A, 0xFF, 0xE1, 0, 2, 0x67, 0x64, 1, 0, 0},
       "avc", true},
      {"H.264 without private data", AV_CODEC_ID_H264, {}, "byte-stream", false},
      {"H.265 start codes", AV_CODEC_ID_HEVC, {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01}, "byte-stream",
       false},
      {"H.265 configuration record", AV_CODEC_ID_HEVC, std::vector<uint8_t>(23, 0x01), "hvc1", true},
  };
  for (const Picture& c : pictures) {
    SCOPED_TRACE(c.what);
    GstCaps* caps = capsOf([&](AVCodecParameters* par) {
      par->codec_type = AVMEDIA_TYPE_VIDEO;
      par->codec_id = c.id;
      par->width = 160;
      par->height = 120;
      if (!c.extra.empty()) {
        par->extradata = static_cast<uint8_t*>(av_mallocz(c.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(par->extradata, c.extra.data(), c.extra.size());
        par->extradata_size = static_cast<int>(c.extra.size());
      }
    });
    ASSERT_NE(caps, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    EXPECT_STREQ(gst_structure_get_string(s, "stream-format"), c.format);
    EXPECT_EQ(gst_structure_has_field(s, "codec_data"), c.codecData);
    gst_caps_unref(caps);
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
       {"TS H.265", Join({kPicture, {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                                     "-pix_fmt", "yuv420p", "-f", "mpegts"}}),
        "ts", true, false}},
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

// H.264 and H.265 from transport and program streams (start codes, with
// parameter sets as private bytes) through a decoder element chosen in our
// decoder's place: labelled as what they are, they need no framing parser
// and play to the end.
TEST_F(PlaybackFormats, StartCodeStreamsPlayThroughAChosenDecoder) {
  const Args x265 = {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"};
  struct Row {
    const char* element;
    FileCase file;
  };
  const std::vector<Row> rows = {
      {"openh264dec", {"TS H.264", Join({kPicture, kSound, kX264, {"-c:a", "mp2", "-f", "mpegts"}}), "ts", true, true}},
      {"openh264dec",
       {"M2TS H.264", Join({kPicture, kSound, kX264, {"-c:a", "ac3", "-mpegts_m2ts_mode", "1", "-f", "mpegts"}}), "m2ts",
        true, true}},
      {"openh264dec", {"MPEG-PS H.264", Join({kPicture, kSound, kX264, {"-c:a", "mp2", "-f", "vob"}}), "vob", true, true}},
      {"libde265dec", {"TS H.265", Join({kPicture, kSound, x265, {"-c:a", "mp2", "-f", "mpegts"}}), "ts", true, true}},
  };
  int played = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file.name);
    if (!FindFilter(GstElementClsid(QString::fromLatin1(r.element)))) continue;  // not offered here
    const std::string file = Make(r.file);
    ASSERT_FALSE(file.empty());
    Graph g(file);
    IBaseFilter* splitter = g.Add(Clsid(kOurSplitter), u"Splitter");
    ASSERT_NE(splitter, nullptr);
    ASSERT_TRUE(g.ConnectDirect(g.source(), splitter));
    IBaseFilter* decoder = g.Add(GstElementClsid(QString::fromLatin1(r.element)), u"Decoder");
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(g.ConnectDirect(splitter, decoder, MEDIATYPE_Video)) << "the element takes its format";
    ASSERT_TRUE(g.RenderOutputs(decoder));
    ASSERT_TRUE(g.RenderOutputs(splitter));
    ExpectPlayed(g.PlayToEnd(), true, true, r.file.name);
    ++played;
  }
  if (played == 0) GTEST_SKIP() << "no H.264 or H.265 decoder element is offered here";
}

// A decoder element whose pictures cannot hold the stream's (8-bit 4:2:0
// pictures for 4:4:4, 4:2:2 or 10-bit H.265 and H.264) is not offered it:
// the element refuses the connection, and the stream plays through our
// decoder instead. (Given the stream, such an element writes its chroma
// rows past the end of its pictures.)
TEST_F(PlaybackFormats, ADecoderElementIsNotGivenPicturesItCannotHold) {
  struct Row {
    const char* element;
    FileCase file;
  };
  auto x265 = [](const char* pixels) {
    return Args{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", pixels};
  };
  const std::vector<Row> rows = {
      {"libde265dec", {"MKV H.265 4:4:4", Join({kPicture, x265("yuv444p"), {"-f", "matroska"}}), "mkv", true, false}},
      {"libde265dec", {"TS H.265 4:2:2", Join({kPicture, x265("yuv422p"), {"-f", "mpegts"}}), "ts", true, false}},
      {"libde265dec", {"MP4 H.265 10-bit", Join({kPicture, x265("yuv420p10le"), {"-f", "mp4"}}), "mp4", true, false}},
      // 8-bit 4:2:0 behind a configuration record: the element stalls for
      // good after the stream's end once a flush follows (a seek, a close).
      {"libde265dec", {"MP4 H.265", Join({kPicture, x265("yuv420p"), {"-f", "mp4"}}), "mp4", true, false}},
      {"libde265dec", {"MKV H.265", Join({kPicture, x265("yuv420p"), {"-f", "matroska"}}), "mkv", true, false}},
      {"openh264dec",
       {"MP4 H.264 4:4:4", Join({kPicture, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-f", "mp4"}}),
        "mp4", true, false}},
      {"openh264dec",
       {"TS H.264 10-bit",
        Join({kPicture, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-f", "mpegts"}}), "ts",
        true, false}},
  };
  int checked = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file.name);
    if (!FindFilter(GstElementClsid(QString::fromLatin1(r.element)))) continue;  // not offered here
    const std::string file = Make(r.file);
    ASSERT_FALSE(file.empty());
    Graph g(file);
    IBaseFilter* splitter = g.Add(Clsid(kOurSplitter), u"Splitter");
    ASSERT_NE(splitter, nullptr);
    ASSERT_TRUE(g.ConnectDirect(g.source(), splitter));
    IBaseFilter* decoder = g.Add(GstElementClsid(QString::fromLatin1(r.element)), u"Decoder");
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(g.ConnectDirect(splitter, decoder, MEDIATYPE_Video)) << r.element << " took the stream";
    ASSERT_TRUE(g.RenderOutputs(splitter));
    ExpectPlayed(g.PlayToEnd(), true, false, r.file.name);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no H.264 or H.265 decoder element is offered here";
}

// An MPEG program stream of small pictures, several to a container packet:
// only the first picture beginning in a packet has a time stamp of its own.
// Every picture still reaches the decoder with a presentation time of its
// own, taken from the packets that follow it (not its decode time, with
// which it showed one picture early, nor none).
TEST_F(PlaybackFormats, EveryProgramStreamPictureReachesTheDecoderWithItsTime) {
  const std::string file = Make({"VOB small pictures",
                                 Join({{"-f", "lavfi", "-i",
                                        "color=c=black:s=64x48:r=25:d=2,format=yuv420p,geq=lum='mod(N\\,25)*8+20'"
                                        ":cb=128:cr=128"},
                                       {"-c:v", "mpeg2video", "-q:v", "2", "-g", "12", "-f", "vob"}}),
                                 "vob", true, false});
  ASSERT_FALSE(file.empty());
  Graph g(file);
  IBaseFilter* splitter = g.Add(Clsid(kOurSplitter), u"Splitter");
  ASSERT_NE(splitter, nullptr);
  ASSERT_TRUE(g.ConnectDirect(g.source(), splitter));
  ASSERT_TRUE(g.RenderOutputs(splitter));
  struct Counts {
    std::mutex lock;
    std::vector<GstClockTime> times;  // of the pictures, in the order sent
  } counts;
  GstPad* pad = nullptr;
  {
    PinList pins = FilterPins(splitter);
    for (IPin* p : pins) {
      AM_MEDIA_TYPE mt{};
      PIN_DIRECTION d;
      if (PinDirectionOf(p, &d) && d == PINDIR_OUTPUT && FirstMediaType(p, &mt) && mt.majortype == MEDIATYPE_Video)
        pad = GstPinPad(p);
      FreeMediaType(mt);
    }
  }
  ASSERT_NE(pad, nullptr);
  const gulong probe = gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* c = static_cast<Counts*>(data);
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        if (b && !GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_HEADER)) {
          std::lock_guard<std::mutex> hold(c->lock);
          c->times.push_back(GST_BUFFER_PTS(b));
        }
        return GST_PAD_PROBE_OK;
      },
      &counts, nullptr);
  ExpectPlayed(g.PlayToEnd(), true, false, "VOB small pictures");
  gst_pad_remove_probe(pad, probe);
  std::lock_guard<std::mutex> hold(counts.lock);
  ASSERT_GT(counts.times.size(), 40u);
  const auto untimed = std::count_if(counts.times.begin(), counts.times.end(),
                                     [](GstClockTime t) { return !GST_CLOCK_TIME_IS_VALID(t); });
  EXPECT_EQ(untimed, 0) << "of " << counts.times.size() << " pictures";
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
