// The player on the GStreamer back end, headless: files made by ffmpeg open
// through our splitter and the avdec_* decoders, play to their end (the end of
// stream reaches the player as a graph notice), pause, stop and close without
// leaving a pipeline or a reader thread behind; the format blocks the splitter
// synthesises hold what ffprobe reports at the offsets the player reads.

#include <gtest/gtest.h>

#include "player/tests/gst/GstPlayerTest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstring>

#include "controls/KsTrackBar.h"
#include "foundation/MessageBoxes.h"
#include "platform/dshow/SplitterSkip.h"
#include "player/PlayerControlMath.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SeekKeyHolder.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/GstSourceSupport.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"

#include <gst/gst.h>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (its header does not come
// with this compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Library constructors of the GStreamer stack allocate once per process when
// their plugins load; those blocks are not ours to free.
// Full stacks on allocation, so that the suppression sees the constructor frame.
// The font configuration library keeps caches once a widget has measured text.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

QString H264AacMp4() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-g", "25", "-c:a", "aac", "-ac", "1", "-shortest", "-f", "mp4"},
      "mp4"));
}
QString TwoAudioMkv() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=880:sample_rate=44100:duration=1", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a:0", "aac", "-c:a:1", "libmp3lame", "-shortest",
       "-f", "matroska"},
      "mkv"));
}
QString Mpeg2Ps() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "mpeg2video", "-c:a", "mp2", "-shortest", "-f",
       "vob"},
      "mpg"));
}
QString Wmv() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "wmv2", "-c:a", "wmav2", "-shortest", "-f", "asf"},
      "wmv"));
}
QString MjpegPcmAvi() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-c:a",
       "pcm_s16le", "-shortest", "-f", "avi"},
      "avi"));
}
QString Mp3() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "libmp3lame", "-f", "mp3"},
      "mp3"));
}

QString OggTheoraVorbis() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libtheora", "-c:a", "libvorbis", "-shortest", "-f",
       "ogg"},
      "ogv"));
}
QString OggOpus() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "libopus", "-f", "ogg"}, "opus"));
}
QString Wav24() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s24le", "-f", "wav"}, "wav"));
}

// Four-second H.264 with a keyframe every second (-g 25 at 25 fps) in each
// container, and MPEG-2 in a program stream.
QString KeyedVideo(const std::vector<std::string>& codec, const char* format, const char* ext) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.insert(args.end(), {"-f", format});
  return QString::fromStdString(test::MakeFixture(args, ext));
}
const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"};

// The keyframe times ffprobe lists (seconds, as stored) and the file's start.
std::vector<double> ProbeKeyTimes(const QString& file, double* start) {
  std::string out = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
                                   "frame=pts_time", "-of", "csv=p=0"},
                                  file.toStdString());
  std::vector<double> keys;
  for (const QString& line : QString::fromStdString(out).split('\n', Qt::SkipEmptyParts)) {
    bool ok = false;
    const double t = line.trimmed().remove(',').toDouble(&ok);
    if (ok) keys.push_back(t);
  }
  std::string f = test::Ffprobe({"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"}, file.toStdString());
  *start = QString::fromStdString(f).trimmed().toDouble();
  return keys;
}

class PlayerGst : public test::GstPlayerTest {
 protected:
  void Prepare(SDXMediaPlayClass& p) {
    p.SleepFn = [](int) {};
    p.AutoPlay = false;
    p.PlayOnFromSelStart = false;
    p.OnPlayEnded = [this](SDXMediaPlayClass*) { ++ended_; };
  }
  // Open, play a little, pause, play to the end, stop and close.
  void PlayThrough(const QString& file, bool video, int audioKind, const char* splitter = PlayerClsid::LavSplitter) {
    SDXMediaPlayClass player(1);
    Prepare(player);
    ended_ = 0;
    ASSERT_TRUE(player.Open(file, 0, false)) << file.toStdString();
    EXPECT_EQ(player.StateCode, 1);
    EXPECT_EQ(player.SplitterClsidInUse, QLatin1String(splitter));
    EXPECT_EQ(player.VideoStreamCount, video ? 1 : 0);
    EXPECT_EQ(player.AudioSubtypeKind, audioKind);
    EXPECT_EQ(player.VideoRenderer != nullptr, video);
    EXPECT_NE(player.AudioRenderer, nullptr);
    EXPECT_NEAR(player.Duration, 1.0, 0.15);
    ASSERT_TRUE(player.Play());
    // The position advances with the clock (a loaded machine may take a while
    // to start it).
    double pos = 0;
    EXPECT_TRUE(RunEventsUntil([&] { return player.GetPosition(&pos) && pos > 0.05; }, 5000)) << pos;
    EXPECT_LT(pos, 0.9);
    ASSERT_TRUE(player.Pause(false));
    EXPECT_EQ(player.StateCode, 4);
    double paused = 0, later = 0;
    player.GetPosition(&paused);
    RunEventsFor(200);
    player.GetPosition(&later);
    EXPECT_NEAR(later, paused, 0.02) << "a paused graph stands still";
    // Seeking while paused lands where asked, backwards and forwards.
    for (double target : {0.1, 0.6}) {
      ASSERT_TRUE(player.SetPosition(target));
      double at = 0;
      ASSERT_TRUE(player.GetPosition(&at));
      EXPECT_NEAR(at, target, 0.05);
    }
    ASSERT_TRUE(player.Play());
    EXPECT_TRUE(RunEventsUntil([this] { return ended_ > 0; }, 15000)) << "end of stream";
    EXPECT_EQ(player.StateCode, 3);
    if (video) {
      int64_t frames = 0;
      QImage last;
      ASSERT_TRUE(GstVideoRendererFrames(player.VideoRenderer, &frames, &last));
      EXPECT_GT(frames, 3);  // pictures arrive (a loaded machine drops late ones)
      EXPECT_EQ(last.size(), QSize(160, 120));
    }
    EXPECT_TRUE(player.Play());
    RunEventsFor(100);
    EXPECT_TRUE(player.Stop(1, false, false));
    EXPECT_EQ(player.StateCode, 1);
    player.Close(0);
    EXPECT_EQ(player.StateCode, 0);
    EXPECT_EQ(LiveGstPipelines(), 0);
    EXPECT_EQ(LiveGstReaderThreads(), 0);
  }
  int ended_ = 0;
};

TEST_F(PlayerGst, H264AacMp4PlaysToTheEnd) { PlayThrough(H264AacMp4(), true, 905); }
TEST_F(PlayerGst, Mpeg2ProgramStreamPlaysToTheEnd) { PlayThrough(Mpeg2Ps(), true, 904); }
// Windows Media goes through the ASF Reader, source and splitter in one.
TEST_F(PlayerGst, WmvPlaysToTheEnd) { PlayThrough(Wmv(), true, 906, PlayerClsid::AsfReader); }
TEST_F(PlayerGst, MjpegAviPlaysToTheEnd) { PlayThrough(MjpegPcmAvi(), true, -1); }
TEST_F(PlayerGst, AudioOnlyMp3PlaysToTheEnd) { PlayThrough(Mp3(), false, 903); }
// The decoders of Vorbis and Theora read their header packets in the stream,
// after the paused seeks of the run too.
TEST_F(PlayerGst, OggTheoraAndVorbisPlaysToTheEnd) { PlayThrough(OggTheoraVorbis(), true, 908); }
TEST_F(PlayerGst, OggOpusPlaysToTheEnd) { PlayThrough(OggOpus(), false, 909); }
// Plain PCM has no decoder: 24-bit samples go to the renderer as they are.
TEST_F(PlayerGst, Wav24BitPlaysToTheEnd) { PlayThrough(Wav24(), false, -1); }

// Our splitter carries the chosen sound track on its one sound pin and
// switches it in place: the stream menu is the splitter's own list.
TEST_F(PlayerGst, MkvWithTwoAudioTracksSwitchesThroughTheStreamMenu) {
  const QString file = TwoAudioMkv();
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(file, 0, false));
  EXPECT_EQ(player.AudioStreamCount, 1);
  EXPECT_EQ(player.AudioSubtypeKind, 905);
  PlayerMenuItem menu;
  player.BuildStreamMenu(menu, [](PlayerMenuItem&) {});
  QStringList captions;
  for (const PlayerMenuItem& i : menu.items) captions << i.caption + (i.checked ? "*" : "") + QString::number(i.tag);
  ASSERT_EQ(captions, (QStringList{"Video0", "V #0*2000", "Audio0", "A #1*2001", "A #2" "2002"}))
      << captions.join(" | ").toStdString();
  ASSERT_TRUE(player.Play());
  RunEventsFor(200);
  IFilterGraph* graph = player.Graph;
  player.OnFilterMenuClick(menu.items[4]);
  EXPECT_EQ(player.Graph, graph) << "the file was opened again";
  EXPECT_TRUE(player.IsPlaying());
  // The sound pin now describes the MP3 track, and stays the only one connected.
  PinList pins = FilterPins(player.Splitter);
  int connected = 0;
  for (IPin* p : pins) {
    AM_MEDIA_TYPE mt{};
    if (!FirstMediaType(p, &mt)) continue;
    if (mt.majortype == MEDIATYPE_Audio) {
      IPin* peer = ConnectedPeer(p);
      if (peer) {
        ++connected;
        EXPECT_EQ(mt.subtype.Data1, 0x0055u);
        peer->Release();
      }
    }
    FreeMediaType(mt);
  }
  pins.clear();
  EXPECT_EQ(connected, 1);
  player.BuildStreamMenu(menu, [](PlayerMenuItem&) {});
  ASSERT_EQ(menu.items.size(), 5u);
  EXPECT_FALSE(menu.items[3].checked);
  EXPECT_TRUE(menu.items[4].checked);
  ended_ = 0;
  EXPECT_TRUE(RunEventsUntil([this] { return ended_ > 0; }, 8000));
  player.Close(0);
}

// Sound in English (AAC) and German (Vorbis, whose decoder reads three
// header packets before any sound), ten seconds.
QString EnglishAacGermanVorbisMkv() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=10", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=10", "-f", "lavfi", "-i",
       "sine=frequency=1000:sample_rate=44100:duration=10", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v",
       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a:0", "aac", "-c:a:1", "libvorbis",
       "-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=English", "-metadata:s:a:1", "language=ger",
       "-metadata:s:a:1", "title=Deutsch", "-shortest", "-f", "matroska"},
      "mkv"));
}

// Watches the sound decoders of a pipeline, those put in later included
// (the decoder is replaced when the stream's format changes): counts the
// packets that reached the wrong one. The AAC decoder must never get a
// Vorbis header packet, and a Vorbis decoder's first packet must be its
// identification header (without its headers it drops every packet: no
// sound until the next seek).
class SoundDecoderWatch {
 public:
  explicit SoundDecoderWatch(GstElement* pipeline) : pipeline_(pipeline) {
    handler_ = g_signal_connect(pipeline, "deep-element-added",
                                G_CALLBACK(+[](GstBin*, GstBin*, GstElement* e, gpointer self) {
                                  static_cast<SoundDecoderWatch*>(self)->Watch(e);
                                }),
                                this);
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      Watch(GST_ELEMENT(g_value_get_object(&item)));
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  ~SoundDecoderWatch() { g_signal_handler_disconnect(pipeline_, handler_); }
  int Misrouted() const { return misrouted_.load(); }
  int VorbisDecoders() const { return vorbisDecoders_.load(); }

 private:
  struct Pad {
    SoundDecoderWatch* watch;
    bool vorbis;
    bool first = true;
  };
  static bool VorbisHeader(const GstMapInfo& m, uint8_t type) {
    return m.size >= 7 && m.data[0] == type && std::memcmp(m.data + 1, "vorbis", 6) == 0;
  }
  void Watch(GstElement* e) {
    GstElementFactory* f = gst_element_get_factory(e);
    const char* name = f ? GST_OBJECT_NAME(f) : "";
    const bool vorbis = std::strcmp(name, "vorbisdec") == 0;
    if (!vorbis && std::strcmp(name, "avdec_aac") != 0) return;
    if (vorbis) ++vorbisDecoders_;
    GstPad* pad = gst_element_get_static_pad(e, "sink");
    if (!pad) return;
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto* p = static_cast<Pad*>(data);
          GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
          GstMapInfo m;
          if (!buf || !gst_buffer_map(buf, &m, GST_MAP_READ)) return GST_PAD_PROBE_OK;
          const bool wrong = p->vorbis ? p->first && !VorbisHeader(m, 1)
                                       : VorbisHeader(m, 1) || VorbisHeader(m, 3) || VorbisHeader(m, 5);
          gst_buffer_unmap(buf, &m);
          p->first = false;
          if (wrong) ++p->watch->misrouted_;
          return GST_PAD_PROBE_OK;
        },
        new Pad{this, vorbis}, [](gpointer d) { delete static_cast<Pad*>(d); });
    gst_object_unref(pad);
  }
  GstElement* pipeline_;
  gulong handler_ = 0;
  std::atomic<int> misrouted_{0};
  std::atomic<int> vorbisDecoders_{0};
};

// The user's round through the stream menu: while playing choose the German
// track, pause, choose English, play; again and again. Each track's packets
// reach its own decoder only, the German one from its headers on, and after
// each step pictures and sound go on together.
TEST_F(PlayerGst, SwitchingSoundTracksFeedsEachDecoderItsOwnTrack) {
  const QString file = EnglishAacGermanVorbisMkv();
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(file, 0, false));
  SoundDecoderWatch watch(GstGraphPipeline(player.Graph));
  // A decoder the switch replaces is stopped before it goes: one that the
  // pipeline's own state change set running again is disposed while it runs,
  // which GStreamer reports as a failed assertion.
  struct Criticals {
    std::atomic<int> count{0};
    guint id = 0;
    static void OnLog(const gchar*, GLogLevelFlags, const gchar*, gpointer data) {
      ++static_cast<Criticals*>(data)->count;
    }
  } criticals;
  criticals.id = g_log_set_handler("GStreamer", G_LOG_LEVEL_CRITICAL, &Criticals::OnLog, &criticals);
  auto choose = [&](const char* title) {
    PlayerMenuItem menu;
    player.BuildStreamMenu(menu, [](PlayerMenuItem&) {});
    for (const PlayerMenuItem& i : menu.items)
      if (i.caption.contains(QLatin1String(title))) {
        player.OnFilterMenuClick(i);
        return true;
      }
    return false;
  };
  auto counts = [&] {
    int64_t pictures = -1, sounds = -1;
    GstVideoRendererFrames(player.VideoRenderer, &pictures, nullptr);
    GstAudioRendererBuffers(player.AudioRenderer, &sounds);
    return std::pair<int64_t, int64_t>(pictures, sounds);
  };
  auto movesOn = [&](const char* step, int round) {
    const auto [pictures, sounds] = counts();
    EXPECT_TRUE(RunEventsUntil(
        [&] {
          const auto [p, a] = counts();
          return p >= pictures + 3 && a >= sounds + 3;
        },
        8000))
        << step << " in round " << round << ": pictures " << pictures << " -> " << counts().first << ", sound "
        << sounds << " -> " << counts().second;
  };
  ASSERT_TRUE(player.Play());
  movesOn("play", 0);
  for (int round = 0; round < 6 && !HasFailure(); ++round) {
    ASSERT_TRUE(choose("Deutsch"));
    EXPECT_TRUE(player.IsPlaying());
    movesOn("German", round);
    ASSERT_TRUE(player.Pause(false));
    ASSERT_TRUE(choose("English"));
    ASSERT_TRUE(player.Play());
    movesOn("English", round);
    if (double pos = 0; player.GetPosition(&pos) && pos > 7) player.SetPosition(1.0);
  }
  EXPECT_GE(watch.VorbisDecoders(), 6);
  EXPECT_EQ(watch.Misrouted(), 0) << "packets of one track reached the other track's decoder";
  player.Close(0);
  g_log_remove_handler("GStreamer", criticals.id);
  EXPECT_EQ(criticals.count.load(), 0) << "GStreamer reported failed assertions (a decoder disposed while running)";
}

// The blocks the splitter builds from the streams ffprobe describes.
TEST_F(PlayerGst, FormatBlocksHoldTheStreamsParametersAtTheirOffsets) {
  struct Case {
    QString file;
    GUID format;
    size_t bmi;
    int64_t frameTime;  // 100 ns
  } cases[] = {{H264AacMp4(), FORMAT_VideoInfo2, 72, 400000},
               {Mpeg2Ps(), FORMAT_MPEG2Video, 72, 400000},
               // The ASF Reader's block is the file's own, with the frame time
               // its pictures show where the muxer states none.
               {Wmv(), FORMAT_VideoInfo, 48, 400000}};
  for (const Case& c : cases) {
    SDXMediaPlayClass player(1);
    Prepare(player);
    ASSERT_TRUE(player.Open(c.file, 0, false));
    std::string probe = test::Ffprobe({"-v", "error", "-show_entries", "stream=width,height,sample_rate,channels",
                                       "-of", "default=nw=1"},
                                      c.file.toStdString());
    PinList pins = FilterPins(player.Splitter);
    for (IPin* p : pins) {
      AM_MEDIA_TYPE mt{};
      if (!FirstMediaType(p, &mt)) continue;
      if (mt.majortype == MEDIATYPE_Video) {
        EXPECT_EQ(mt.formattype, c.format);
        int32_t w, h;
        std::memcpy(&w, mt.pbFormat + c.bmi + 4, 4);
        std::memcpy(&h, mt.pbFormat + c.bmi + 8, 4);
        EXPECT_NE(probe.find("width=" + std::to_string(w)), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=" + std::to_string(h)), std::string::npos) << probe;
        int64_t avg;
        std::memcpy(&avg, mt.pbFormat + 40, 8);
        EXPECT_EQ(avg, c.frameTime);
      } else if (mt.majortype == MEDIATYPE_Audio) {
        ASSERT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        WAVEFORMATEX wfx;
        ASSERT_GE(mt.cbFormat, sizeof(wfx));
        std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
        EXPECT_EQ(mt.cbFormat, sizeof(wfx) + wfx.cbSize);
        EXPECT_EQ(wfx.wFormatTag, mt.subtype.Data1);
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(wfx.nSamplesPerSec)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(wfx.nChannels)), std::string::npos) << probe;
      }
      FreeMediaType(mt);
    }
    pins.clear();
    player.Close(0);
  }
}

// A seek snapped to the keyframe before a time lands on the keyframe ffprobe
// lists: the holder finds its time, and the first keyframe the splitter
// delivers after the seek is that one (in program and transport streams
// through the splitter's own keyframe search). Frame steps then move one
// picture forward and back.
TEST_F(PlayerGst, SnappedSeeksLandOnTheKeyframesFfprobeListsAndStepsMoveOneFrame) {
  struct Case {
    const char* name;
    QString file;
  } cases[] = {
      {"mp4", KeyedVideo(kX264, "mp4", "mp4")},
      {"ts", KeyedVideo(kX264, "mpegts", "ts")},
      {"ps", KeyedVideo({"-c:v", "mpeg2video", "-g", "25", "-bf", "0"}, "vob", "mpg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double start = 0;
    const std::vector<double> keys = ProbeKeyTimes(c.file, &start);
    ASSERT_GE(keys.size(), 3u) << c.file.toStdString();
    SDXMediaPlayClass player(1);
    Prepare(player);
    ASSERT_TRUE(player.Open(c.file, 0, false));
    InstallLavHooks(&player);
    ASSERT_TRUE(player.Play());
    RunEventsFor(100);
    ASSERT_TRUE(player.Pause(false));
    TKsTrackBar bar;
    SDXMediaSeekKeyClass holder;
    holder.TrackBar = &bar;
    holder.Load(c.file, player.ContainerKind, static_cast<int32_t>(player.Duration * 1000), 1, player.ContainerSubKind);
    ASSERT_NE(holder.Opened, 0);
    // The picture shown at a position (the first that starts there or later).
    auto shownAt = [&](double pos) { return SettledPictureAt(player, pos); };
    for (double from : {2.5, 1.3}) {
      // The key ffprobe lists at or before the time.
      double expect = -1;
      for (double k : keys)
        if (k - start <= from + 1e-6) expect = k - start;
      ASSERT_GE(expect, 0);
      double target = -1;
      ASSERT_EQ(SeekPrevKeyframe(&player, &holder, false, 1, from, &target), 1);
      // A loaded machine may still show the picture from before a seek when
      // it first looks settled: a mismatch counts only when it persists.
      QImage snapped, atKey;
      for (int attempt = 0; attempt < 3; ++attempt) {
        snapped = shownAt(target);
        atKey = shownAt(expect);
        if (!snapped.isNull() && snapped == atKey) break;
      }
      ASSERT_FALSE(snapped.isNull());
      EXPECT_EQ(snapped, atKey) << from << ": the keyframe at " << expect;
      EXPECT_NE(snapped, shownAt(expect - 0.04)) << from << ": not the picture before it";
      // Decoding started on that keyframe or an earlier one, never on a later one.
      std::vector<GstDelivery> log;
      GstSplitterDeliveries(player.Splitter, nullptr, true);
      shownAt(target);
      ASSERT_TRUE(GstSplitterDeliveries(player.Splitter, &log, false));
      const GstDelivery* firstKey = nullptr;
      for (const GstDelivery& d : log)
        if (d.key && !d.held) {
          firstKey = &d;
          break;
        }
      ASSERT_NE(firstKey, nullptr) << from;
      EXPECT_LE(firstKey->timeUs / 1e6 - start, expect + 0.001) << from;
      double at = 0;
      ASSERT_TRUE(player.GetPosition(&at));
      EXPECT_NEAR(at, target, 0.05);
    }
    // One frame forward shows the next picture, one back the same again.
    int64_t n = 0;
    QImage before, after, back;
    ASSERT_TRUE(GstVideoRendererFrames(player.VideoRenderer, &n, &before));
    double p0 = 0, p1 = 0, p2 = 0;
    player.GetPosition(&p0);
    // The picture once it stays the same for a while (a loaded machine is slow).
    auto settled = [&](QImage* img) {
      QImage prev;
      for (int i = 0; i < 20; ++i) {
        RunEventsFor(150);
        GstVideoRendererFrames(player.VideoRenderer, &n, img);
        if (i >= 2 && !img->isNull() && *img == prev) break;
        prev = *img;
      }
    };
    int64_t stepped = n;
    auto pictureCame = [&] {
      EXPECT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(player.VideoRenderer, &n, nullptr) && n > stepped; }, 8000));
      stepped = n;
    };
    ASSERT_TRUE(player.StepForward(kStepFrame, true));
    pictureCame();
    settled(&after);
    player.GetPosition(&p1);
    ASSERT_TRUE(player.StepBack(kStepFrame, true));
    pictureCame();
    settled(&back);
    player.GetPosition(&p2);
    EXPECT_NEAR(p1 - p0, 0.04, 0.002);
    EXPECT_NEAR(p2, p0, 0.002);
    EXPECT_NE(after, before) << "the next picture";
    EXPECT_EQ(back, before) << "the same picture again";
    player.Close(0);
  }
  ResetLavHookState();
}

// At rate 4.0 with key-only delivery on, the splitter delivers keyframes
// only, spaced by the rule (2 pictures a second wanted, doubled for a small
// picture: 400 x 10 / 4 = 1000 ms, so of keys a second apart every other
// one), and playback reaches its end.
TEST_F(PlayerGst, RateFourDeliversSpacedKeyframesOnly) {
  // Without the encoder's long text message in front of the first picture,
  // so that the parser sees every keyframe as the IDR it is.
  std::vector<std::string> codec = kX264;
  codec.insert(codec.end(), {"-bsf:v", "filter_units=remove_types=6"});
  const QString file = KeyedVideo(codec, "mp4", "mp4");
  double start = 0;
  const std::vector<double> keys = ProbeKeyTimes(file, &start);
  ASSERT_EQ(keys.size(), 4u);
  SDXMediaPlayClass player(1);
  Prepare(player);
  player.OnSetSkipRate = [](SDXMediaPlayClass* p, int32_t keep, float rate) { SetLavSkipRate(p, keep, rate); };
  ASSERT_TRUE(player.Open(file, 0, false));
  SetLavSkipOptions(1, 0, 1, 0, 0);
  InstallLavHooks(&player);
  ASSERT_TRUE(player.Play());
  RunEventsFor(100);
  ASSERT_TRUE(player.Pause(false));
  player.Rate = 4.0f;
  ASSERT_TRUE(player.ApplyRate(false, nullptr));
  EXPECT_EQ(player.RatePercent, 400);
  bool started = false;
  ASSERT_TRUE(UpdateLavHooks(&player, false, &started, nullptr, 4.0f));
  EXPECT_TRUE(started);
  EXPECT_EQ(SplitterSkip().KeySpacingUs.load(), 1000000);
  // The rate's own seek does not hold the caller: what it reads is done
  // before the log starts.
  EXPECT_TRUE(RunEventsUntil([&] { return GraphSettled(player); }, 8000));
  GstSplitterDeliveries(player.Splitter, nullptr, true);
  ASSERT_TRUE(player.SetPosition(0));
  ended_ = 0;
  ASSERT_TRUE(player.Play());
  EXPECT_TRUE(RunEventsUntil([this] { return ended_ > 0; }, 8000)) << "end of stream";
  std::vector<GstDelivery> log;
  ASSERT_TRUE(GstSplitterDeliveries(player.Splitter, &log, false));
  std::vector<double> delivered;
  int held = 0;
  double last = -1;
  for (const GstDelivery& d : log) {
    if (d.timeUs / 1e6 < last) break;  // the rewind at the end reads the file again
    last = d.timeUs / 1e6;
    if (d.held) {
      ++held;
      continue;
    }
    EXPECT_TRUE(d.key) << "a picture that is no keyframe was delivered at " << d.timeUs;
    delivered.push_back(d.timeUs / 1e6);
  }
  EXPECT_EQ(delivered, std::vector<double>({keys[0], keys[2]}));
  EXPECT_GT(held, 90);
  player.Close(0);
  ResetLavHookState();
  SetLavSkipOptions(1, 0, 1, 0, 1);
}

// The default renderer code ends with our renderer in its enhanced
// configuration, whose colour controls work through videobalance: full
// brightness makes the next picture brighter.
TEST_F(PlayerGst, ColourControlsOfTheEnhancedRendererChangeThePicture) {
  const QString file = KeyedVideo(kX264, "mp4", "mp4");
  SDXMediaPlayClass player(1);
  Prepare(player);
  player.RendererWanted = 4;  // an earlier version's code for the enhanced renderer
  std::vector<int32_t> states;
  player.OnProcAmpState = [&states](SDXMediaPlayClass*, int32_t s) { states.push_back(s); };
  ASSERT_TRUE(player.Open(file, 0, false));
  EXPECT_EQ(player.RendererWanted, 4112);
  EXPECT_EQ(player.RendererInUse, 4112);
  EXPECT_EQ(player.PresenterStats, nullptr) << "only the presenter configuration reports statistics";
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), 0) << "no picture format yet: asked again at the next tick";
  EXPECT_EQ(player.ProcAmpRetries, 1);
  auto meanAt = [&](double pos) {
    EXPECT_TRUE(player.SetPosition(pos));
    RunEventsFor(200);
    QImage img;
    int64_t n = 0;
    GstVideoRendererFrames(player.VideoRenderer, &n, &img);
    double sum = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) sum += qGray(img.pixel(x, y));
    return img.isNull() ? -1.0 : sum / (img.width() * img.height());
  };
  ASSERT_TRUE(player.Play());
  // Play does not wait for the first picture; the renderer knows its format once it came.
  int64_t shown = 0;
  EXPECT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(player.VideoRenderer, &shown, nullptr) && shown > 0; }, 8000));
  ASSERT_TRUE(player.Pause(false));
  player.OnTimer();  // the tick applies the pending controls once the format is known
  EXPECT_EQ(player.ProcAmpState, 4);
  const double normal = meanAt(1.0);
  player.SetColorControls(200, 100, 100, 100);
  EXPECT_EQ(player.ProcAmpState, 4);
  const double bright = meanAt(1.0);
  EXPECT_GT(bright, normal + 40) << normal << " -> " << bright;
  player.SetColorControls(100, 100, 100, 0);  // no saturation: grey
  const QImage grey = [&] {
    meanAt(1.0);
    QImage img;
    GstVideoRendererFrames(player.VideoRenderer, nullptr, &img);
    return img;
  }();
  ASSERT_FALSE(grey.isNull());
  const QRgb px = grey.pixel(grey.width() / 2, grey.height() / 4);
  EXPECT_NEAR(qRed(px), qBlue(px), 6);
  EXPECT_NEAR(qGreen(px), qBlue(px), 6);
  player.Close(0);
}

// Heap bytes in use by the process: the sanitizer's count of live blocks
// under AddressSanitizer (freed blocks it holds back are not counted),
// else the C library's.
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;  // blocks in the heaps and those mapped alone
#endif
}

int OpenDescriptors() {
  return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Every GStreamer element a graph made, followed to its finalization.
struct ElementCensus {
  int made = 0;
  std::atomic<int> freed{0};
  void Follow(GstElement* pipeline) {
    if (!pipeline) return;
    Watch(G_OBJECT(pipeline));
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
      Watch(G_OBJECT(g_value_get_object(&item)));
      g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
  }
  void Watch(GObject* object) {
    ++made;
    g_object_weak_ref(object, [](gpointer self, GObject*) { ++static_cast<ElementCensus*>(self)->freed; }, this);
  }
};

// Opening and closing a file gives back all it took: the pipeline and each
// of its elements are finalized, no descriptor stays open (a pipeline left
// alive keeps its bus's socket pair) and the heap does not grow, whether the
// file played or not. 60 files here (200 took six minutes under the
// sanitizers on a loaded machine); `player_bench --cycles` runs 200 and
// more and prints the figures.
TEST_F(PlayerGst, OpenCloseCyclesLeaveNothingBehind) {
  constexpr int kRounds = 60;
  const QString file = H264AacMp4();
  SDXMediaPlayClass player(1);
  Prepare(player);
  const auto round = [&](int i, ElementCensus* census) {
    if (!player.Open(file, 0, false)) return false;
    if (census) census->Follow(GstGraphPipeline(player.Graph));
    if (i % 10 == 0) {
      if (!player.Play()) return false;
      int64_t shown = 0;
      EXPECT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(player.VideoRenderer, &shown, nullptr) && shown > 0; }, 8000));
    }
    player.Close(0);
    return LiveGstPipelines() == 0 && LiveGstReaderThreads() == 0;
  };
  // The first rounds load plugins and fill caches that live for the process.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(round(i, nullptr)) << "round " << i;
  RunEventsFor(200);
  const int descriptors = OpenDescriptors();
  const size_t heap = LiveHeapBytes();
  ElementCensus census;
  for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(round(i, &census)) << "round " << i;
  // Elements finalize on the thread that drops their last reference; let
  // the event loop run the posted tear-downs.
  RunEventsUntil([&] { return census.freed.load() == census.made; }, 10000);
  RunEventsFor(200);
  EXPECT_GT(census.made, kRounds * 3);
  EXPECT_EQ(census.freed.load(), census.made) << "pipelines or elements never freed";
  EXPECT_LE(OpenDescriptors(), descriptors) << "descriptors left open by " << kRounds << " files";
  // A leak of a pipeline's worth per file (megabytes) would be hundreds of
  // megabytes here; what the caches of the process may still take is far less.
  const double grownMiB = (double(LiveHeapBytes()) - double(heap)) / (1024.0 * 1024.0);
  EXPECT_LT(grownMiB, 8.0) << "the heap grew by " << grownMiB << " MiB over " << kRounds << " files";
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A seek, paused and while playing, brings the picture of its position with
// no fixed pause anywhere on the way: opening waits for nothing it does not
// need, and each seek moves the renderer's picture count. The player's waits
// go through SleepFn and are counted.
TEST_F(PlayerGst, ASeekDeliversItsPictureWithoutAFixedWait) {
  SDXMediaPlayClass player(1);
  Prepare(player);
  QList<int> waits;
  player.SleepFn = [&](int ms) { waits << ms; };
  ASSERT_TRUE(player.Open(KeyedVideo(kX264, "mp4", "mp4"), 0, false));
  EXPECT_TRUE(waits.isEmpty()) << "the build waited " << waits.size() << " times";
  auto pictures = [&] {
    int64_t n = -1;
    GstVideoRendererFrames(player.VideoRenderer, &n, nullptr);
    return n;
  };
  ASSERT_TRUE(player.Play());
  ASSERT_TRUE(RunEventsUntil([&] { return pictures() > 2; }, 8000));
  ASSERT_TRUE(player.Pause(false));
  for (const bool playing : {false, true}) {
    if (playing) {
      ASSERT_TRUE(player.Play());
    }
    for (const double target : {2.52, 0.6, 3.2}) {
      const int64_t before = pictures();
      ASSERT_TRUE(player.SetPosition(target));
      EXPECT_TRUE(RunEventsUntil([&] { return pictures() > before; }, 8000)) << target << (playing ? " playing" : " paused");
      double at = 0;
      ASSERT_TRUE(player.GetPosition(&at));
      EXPECT_GE(at, target - 0.001);
      if (!playing) {
        EXPECT_LT(at, target + 0.04) << "a paused seek shows the frame of its position";
      }
    }
  }
  EXPECT_TRUE(waits.isEmpty()) << "waits: " << waits.size();
  player.Close(0);
}

// A graph that cannot settle holds nobody. With every picture held before
// the renderer's sink no seek or pause can complete, yet seeks (one while
// another is on its way), a frame step, play and pause each return at once,
// through no wait of the player's, and report what was asked: the state
// requested and, as position, the latest target. Let go, the graph settles
// on that target.
TEST_F(PlayerGst, SeeksAndStateChangesReturnAtOnceWhileTheGraphCannotSettle) {
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(KeyedVideo(kX264, "mp4", "mp4"), 0, false));
  ASSERT_TRUE(player.Play());
  int64_t shown = 0;
  ASSERT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(player.VideoRenderer, &shown, nullptr) && shown > 2; }, 8000));
  ASSERT_TRUE(player.Pause(false));
  ASSERT_TRUE(RunEventsUntil([&] { return GraphSettled(player); }, 8000));
  GstElement* sink = gst_bin_get_by_name(GST_BIN(GstGraphPipeline(player.Graph)), "orv-videosink");
  ASSERT_NE(sink, nullptr);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  const gulong hold = gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
      [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
  QList<int> waits;
  player.SleepFn = [&](int ms) { waits << ms; };
  double at = 0;
  // Each call returns through no wait: neither the player's own nor a state
  // query that lets the graph settle (counted, so that a loaded machine
  // cannot fail or pass it).
  const int blockingBefore = GstBlockingStateWaits();
  auto atOnce = [&](const char* what, const std::function<bool()>& call) {
    const int before = GstBlockingStateWaits();
    EXPECT_TRUE(call()) << what;
    EXPECT_EQ(GstBlockingStateWaits(), before) << what << " waited for the graph to settle";
  };
  auto expectState = [&](FILTER_STATE want, const char* what) {
    FILTER_STATE s = State_Stopped;
    EXPECT_EQ(player.MediaControl->GetState(0, &s), VFW_S_STATE_INTERMEDIATE) << what;
    EXPECT_EQ(s, want) << what;
  };
  atOnce("seek", [&] { return player.SetPosition(1.0); });
  atOnce("seek while one is on its way", [&] { return player.SetPosition(2.5); });
  ASSERT_TRUE(player.GetPosition(&at));
  EXPECT_NEAR(at, 2.5, 1e-6);
  expectState(State_Paused, "after the seeks");
  atOnce("frame step", [&] { return player.StepForward(2, true); });
  ASSERT_TRUE(player.GetPosition(&at));
  EXPECT_NEAR(at, 2.54, 1e-6);
  atOnce("play", [&] { return player.Play(); });
  EXPECT_EQ(player.StateCode, 5);
  expectState(State_Running, "after play");
  atOnce("pause", [&] { return player.Pause(false); });
  EXPECT_EQ(player.StateCode, 4);
  expectState(State_Paused, "after pause");
  ASSERT_TRUE(player.GetPosition(&at));
  EXPECT_NEAR(at, 2.54, 1e-6) << "the position is the target until its picture came";
  EXPECT_EQ(GstBlockingStateWaits(), blockingBefore);
  EXPECT_TRUE(waits.isEmpty()) << waits.size() << " waits";
  gst_pad_remove_probe(pad, hold);
  gst_object_unref(pad);
  gst_object_unref(sink);
  EXPECT_TRUE(RunEventsUntil([&] { return GraphSettled(player); }, 8000));
  ASSERT_TRUE(player.GetPosition(&at));
  EXPECT_NEAR(at, 2.54, 0.041);
  player.Close(0);
}

// A burst of seeks (a scrub, a held step key) does not pile up: a seek asked
// for while another is on its way replaces the one waiting, so the splitter
// repositions a couple of times rather than once per call; the position
// reads each latest target at once, and the picture that stays is the last
// target's, the very one a single seek there shows.
TEST_F(PlayerGst, ABurstOfSeeksEndsOnTheLastTargetsPicture) {
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(KeyedVideo(kX264, "mp4", "mp4"), 0, false));
  ASSERT_TRUE(player.Play());
  int64_t shown = 0;
  ASSERT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(player.VideoRenderer, &shown, nullptr) && shown > 2; }, 8000));
  ASSERT_TRUE(player.Pause(false));
  const QImage want = SettledPictureAt(player, 3.2);
  const QImage away = SettledPictureAt(player, 0.4);
  ASSERT_FALSE(want.isNull());
  ASSERT_NE(want, away);
  auto seeksTaken = [&] {
    std::vector<GstDelivery> log;
    GstSplitterDeliveries(player.Splitter, &log, false);
    uint64_t n = 0;
    for (const GstDelivery& d : log) n = std::max(n, d.seeks);
    return n;
  };
  const uint64_t before = seeksTaken();
  for (const double target : {0.8, 1.6, 2.0, 2.4, 2.9, 1.2, 3.2}) {
    ASSERT_TRUE(player.SetPosition(target));
    double at = 0;
    ASSERT_TRUE(player.GetPosition(&at));
    EXPECT_NEAR(at, target, 1e-6) << "the position is the latest target";
  }
  EXPECT_TRUE(RunEventsUntil([&] { return GraphSettled(player); }, 8000));
  QImage got;
  EXPECT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(player.VideoRenderer, nullptr, &got) && got == want; }, 3000))
      << "the picture that stays is the last target's";
  double at = 0;
  ASSERT_TRUE(player.GetPosition(&at));
  EXPECT_NEAR(at, 3.2, 0.041);
  const uint64_t seeks = seeksTaken() - before;
  EXPECT_GE(seeks, 1u);
  EXPECT_LE(seeks, 3u) << "seven seeks asked in a burst";
  player.Close(0);
}

// Seeks and frame steps while paused, then Play at x2.0: the clock runs on
// at twice the speed (the graph never sits waiting for a source), and every
// call returns without holding the caller for the graph.
TEST_F(PlayerGst, PlayAtTwiceTheRateAfterPausedSeeksAndSteps) {
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-g", "50", "-c:a", "aac", "-ac", "1", "-shortest", "-f", "mp4"},
      "mp4"));
  for (int round = 0; round < 3; ++round) {
    SDXMediaPlayClass player(1);
    Prepare(player);
    ASSERT_TRUE(player.Open(file, 0, false));
    ASSERT_TRUE(player.Play());
    RunEventsFor(200);
    ASSERT_TRUE(player.Pause(false));
    for (const double target : {3.1, 1.0, 2.2}) ASSERT_TRUE(player.SetPosition(target));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(player.StepForward(2, true));
    ASSERT_TRUE(player.StepBack(1, true));
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(player.Pause(false));
    player.Rate = 2.0f;
    ASSERT_TRUE(player.ApplyRate(false, nullptr));
    double from = 0;
    ASSERT_TRUE(player.GetPosition(&from));
    ASSERT_TRUE(player.Play());
    EXPECT_EQ(player.RatePercent, 200);
    double at = from;
    EXPECT_TRUE(RunEventsUntil([&] { return player.GetPosition(&at) && at > from + 1.0; }, 8000))
        << "round " << round << ": the clock stands at " << at << " from " << from;
    player.Close(0);
  }
}

// A transport stream has no index: its seek lands on a time stamp. After a
// seek to the start or into the file, the decoder is fed from a keyframe.
TEST_F(PlayerGst, SeeksInATransportStreamFeedTheDecoderFromAKeyframe) {
  const QString ts = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "50", "-bf", "2", "-f", "mpegts"},
      "ts"));
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(ts, 0, false));
  ASSERT_TRUE(player.Play());
  RunEventsFor(300);
  ASSERT_TRUE(player.Pause(false));
  uint64_t seeks = 0;
  std::vector<GstDelivery> log;
  // The packets read since the latest of the splitter's seeks.
  auto sinceSeek = [&] {
    std::vector<GstDelivery> all, latest;
    GstSplitterDeliveries(player.Splitter, &all, false);
    for (const GstDelivery& d : all) seeks = std::max(seeks, d.seeks);
    for (const GstDelivery& d : all)
      if (d.seeks == seeks) latest.push_back(d);
    return latest;
  };
  for (const double target : {0.0, 2.9, 0.0, 4.5}) {
    sinceSeek();
    const uint64_t before = seeks;
    ASSERT_TRUE(player.SetPosition(target));
    EXPECT_TRUE(RunEventsUntil(
        [&] {
          log = sinceSeek();
          return seeks > before && !log.empty();
        },
        8000));
    ASSERT_FALSE(log.empty()) << target;
    EXPECT_TRUE(log.front().key) << "after a seek to " << target << " the first picture fed is at "
                                 << log.front().timeUs << " and no keyframe";
    EXPECT_LE(log.front().timeUs, 1480000 + target * 1e6 + 1000) << "the key is at or before the target";
  }
  player.Close(0);
}

// The recommended renderer code is its own configuration of our renderer:
// the enhanced renderer with the presenter, named so in the graph, whose
// statistics the fast-rate control reads.
TEST_F(PlayerGst, PresenterConfigurationIsUsedForItsCode) {
  const QString file = KeyedVideo(kX264, "mp4", "mp4");
  SDXMediaPlayClass player(1);
  Prepare(player);
  player.RendererWanted = 4128;
  ASSERT_TRUE(player.Open(file, 0, false));
  EXPECT_EQ(player.RendererInUse, 4128);
  ASSERT_NE(player.VideoRenderer, nullptr);
  EXPECT_EQ(FilterName(player.VideoRenderer), QStringLiteral("Enhanced Video Renderer CP."));
  EXPECT_NE(player.PresenterStats, nullptr);
  EXPECT_GT(player.SourceWidth, 1);
  player.Close(0);
  EXPECT_EQ(player.PresenterStats, nullptr);
}

}  // namespace
}  // namespace orv
