// The player on the GStreamer back end, headless: files made by ffmpeg open
// through our splitter and the avdec_* decoders, play to their end (the end of
// stream reaches the player as a graph notice), pause, stop and close without
// leaving a pipeline or a reader thread behind; the format blocks the splitter
// synthesises hold what ffprobe reports at the offsets the player reads.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstring>

#include "foundation/MessageBoxes.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"

// Library constructors of the GStreamer stack allocate once per process when
// their plugins load; those blocks are not ours to free.
// Full stacks on allocation, so that the suppression sees the constructor frame.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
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
QString Mp3() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "libmp3lame", "-f", "mp3"},
      "mp3"));
}

class PlayerGst : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char* argv[] = {const_cast<char*>("player_gst_tests"), nullptr};
      new QCoreApplication(argc, argv);
    }
    ASSERT_TRUE(InstallGstBackEnd());
    previous_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
      boxes_ << text;
      return IDNO;
    });
  }
  void TearDown() override {
    SetMessageBoxPresenter(previous_);
    UninstallGstBackEnd();
    EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join("\n").toStdString();
    EXPECT_EQ(LiveGstPipelines(), 0);
    EXPECT_EQ(LiveGstReaderThreads(), 0);
  }
  static void RunEventsFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
  }
  static bool RunEventsUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (done()) return true;
      QThread::msleep(5);
    }
    return done();
  }
  void Prepare(SDXMediaPlayClass& p) {
    p.SleepFn = [](int) {};
    p.AutoPlay = false;
    p.PlayOnFromSelStart = false;
    p.OnPlayEnded = [this](SDXMediaPlayClass*) { ++ended_; };
  }
  // Open, play a little, pause, play to the end, stop and close.
  void PlayThrough(const QString& file, bool video, int audioKind) {
    SDXMediaPlayClass player(1);
    Prepare(player);
    ended_ = 0;
    ASSERT_TRUE(player.Open(file, 0, false)) << file.toStdString();
    EXPECT_EQ(player.StateCode, 1);
    EXPECT_EQ(player.SplitterClsidInUse, PlayerClsid::LavSplitter);
    EXPECT_EQ(player.VideoStreamCount, video ? 1 : 0);
    EXPECT_EQ(player.AudioSubtypeKind, audioKind);
    EXPECT_EQ(player.VideoRenderer != nullptr, video);
    EXPECT_NE(player.AudioRenderer, nullptr);
    EXPECT_NEAR(player.Duration, 1.0, 0.15);
    ASSERT_TRUE(player.Play());
    RunEventsFor(400);
    double pos = 0;
    ASSERT_TRUE(player.GetPosition(&pos));
    EXPECT_GT(pos, 0.15) << "the position advances with the clock";
    EXPECT_LT(pos, 0.9);
    ASSERT_TRUE(player.Pause(false));
    EXPECT_EQ(player.StateCode, 4);
    double paused = 0, later = 0;
    player.GetPosition(&paused);
    RunEventsFor(200);
    player.GetPosition(&later);
    EXPECT_NEAR(later, paused, 0.02) << "a paused graph stands still";
    ASSERT_TRUE(player.Play());
    EXPECT_TRUE(RunEventsUntil([this] { return ended_ > 0; }, 5000)) << "end of stream";
    EXPECT_EQ(player.StateCode, 3);
    if (video) {
      int64_t frames = 0;
      QImage last;
      ASSERT_TRUE(GstVideoRendererFrames(player.VideoRenderer, &frames, &last));
      EXPECT_GT(frames, 10);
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
  MessageBoxPresenter previous_;
  QStringList boxes_;
  int ended_ = 0;
};

TEST_F(PlayerGst, H264AacMp4PlaysToTheEnd) { PlayThrough(H264AacMp4(), true, 905); }
TEST_F(PlayerGst, Mpeg2ProgramStreamPlaysToTheEnd) { PlayThrough(Mpeg2Ps(), true, 904); }
TEST_F(PlayerGst, WmvPlaysToTheEnd) { PlayThrough(Wmv(), true, 906); }
TEST_F(PlayerGst, AudioOnlyMp3PlaysToTheEnd) { PlayThrough(Mp3(), false, 903); }

TEST_F(PlayerGst, MkvWithTwoAudioTracksSwitchesThroughTheStreamMenu) {
  const QString file = TwoAudioMkv();
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(file, 0, false));
  EXPECT_EQ(player.AudioStreamCount, 2);
  EXPECT_EQ(player.AudioSubtypeKind, 905);
  PlayerMenuItem menu;
  player.BuildStreamMenu(menu, [](PlayerMenuItem&) {});
  ASSERT_EQ(menu.items.size(), 5u);
  EXPECT_TRUE(menu.items[3].caption.startsWith("A #0  AAC  48000hz ")) << menu.items[3].caption.toStdString();
  EXPECT_TRUE(menu.items[3].checked);
  EXPECT_TRUE(menu.items[4].caption.startsWith("A #1  MP3  44100hz ")) << menu.items[4].caption.toStdString();
  ASSERT_TRUE(player.Play());
  RunEventsFor(200);
  player.OnFilterMenuClick(menu.items[4]);
  EXPECT_EQ(player.AudioStreamChoice, 1);
  EXPECT_EQ(player.AudioSubtypeKind, 903);
  // Only the chosen track is connected below the splitter.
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
  ended_ = 0;
  ASSERT_TRUE(player.Play());
  EXPECT_TRUE(RunEventsUntil([this] { return ended_ > 0; }, 5000));
  player.Close(0);
}

// The blocks the splitter builds from the streams ffprobe describes.
TEST_F(PlayerGst, FormatBlocksHoldTheStreamsParametersAtTheirOffsets) {
  struct Case {
    QString file;
    GUID format;
    size_t bmi;
  } cases[] = {{H264AacMp4(), FORMAT_VideoInfo2, 72}, {Mpeg2Ps(), FORMAT_MPEG2Video, 72}, {Wmv(), FORMAT_VideoInfo2, 72}};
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
        EXPECT_EQ(avg, 400000);  // 25 frames per second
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

TEST_F(PlayerGst, FiftyOpenCloseCyclesLeaveNothingBehind) {
  const QString file = H264AacMp4();
  SDXMediaPlayClass player(1);
  Prepare(player);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(player.Open(file, 0, false));
    if (i % 10 == 0) {
      ASSERT_TRUE(player.Play());
    }
    player.Close(0);
    ASSERT_EQ(LiveGstPipelines(), 0);
    ASSERT_EQ(LiveGstReaderThreads(), 0);
  }
}

}  // namespace
}  // namespace orv
