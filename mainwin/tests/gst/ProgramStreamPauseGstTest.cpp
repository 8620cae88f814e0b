// The picture on the screen against the position in an MPEG-2 program stream
// muxed again by GStreamer (its muxer states the time of about one picture
// in three), with the main window's real player (GStreamer, headless). Every
// picture of the fixture carries its own number in its brightness, so the
// test reads which picture is shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <cmath>
#include <functional>

#include <unistd.h>

#include "controls/KsTrackBar.h"
#include "mainwin/MainWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

// GStreamer's plugins and the font configuration allocate once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

using test::RunEventsUntil;

constexpr double kFrame = 0.04;  // 25 pictures per second
constexpr int kCycle = 25;       // the brightness repeats every 25 pictures
constexpr int kLumaStep = 8;     // from one picture to the next

std::string RemuxedByGStreamer() {
  const std::string source = test::MakeFixture(
      {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=4,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128",
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "mpeg2video", "-c:a", "mp2",
       "-shortest", "-f", "vob"},
      "vob");
  if (source.empty()) return {};
  return test::MakeToolFixture("gst-launch-1.0",
                               {"-q", "filesrc", "location=" + source, "!", "mpegpsdemux", "name=d", "d.video_e0", "!",
                                "queue", "!", "mpegvideoparse", "!", "m.", "d.audio_c0", "!", "queue", "!",
                                "mpegaudioparse", "!", "m.", "mpegpsmux", "name=m", "!", "filesink", "location="},
                               "mpg");
}

class ProgramStreamPauseTest : public test::GstWindowFixture {
 protected:
  void SetUp() override {
    test::GstWindowFixture::SetUp();
    // Frame-step clicks are told apart from a held button by this clock.
    window_->StampClock = [this] { return stamp_; };
  }

  uint32_t stamp_ = 100000;
};

// Pauses during playback, clicks on the seek bar and frame steps both ways:
// each time the picture on the screen is the one whose start the position
// shows. The time line starts with the sound, a little before the first
// picture.
TEST_F(ProgramStreamPauseTest, EachStopShowsThePictureWhoseStartThePositionShows) {
  const std::string path = RemuxedByGStreamer();
  ASSERT_FALSE(path.empty());
  const double fileStart = QString::fromStdString(test::Ffprobe(
                               {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"}, path))
                               .trimmed()
                               .toDouble();
  const double first = QString::fromStdString(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                              "stream=start_time", "-of", "csv=p=0"},
                                                             path))
                           .section(',', 0, 0)
                           .trimmed()
                           .toDouble() -
                       fileStart;
  ASSERT_GE(first, 0.0);
  ASSERT_LT(first, kFrame);
  ASSERT_TRUE(window_->OpenMediaFile(QString::fromStdString(path), false));
  RunEventsUntil([&] { return player_->IsPlaying(); }, 2000);
  if (player_->IsPlaying()) Click("BtnPause");
  ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
  Settle();
  auto pictureAt = [&](double seconds) {
    const double n = std::floor((seconds - first) / kFrame + 1e-3);
    return n < 0 ? -1 : static_cast<int>(n) % kCycle;
  };
  auto check = [&](const std::string& after) {
    SCOPED_TRACE(after);
    double pos = -1;
    int picture = -1;
    // The settled picture may reach the window a little after the graph.
    RunEventsUntil(
        [&] {
          pos = Position();
          picture = test::ShownNumberedPicture(player_, kLumaStep);
          return picture == pictureAt(pos);
        },
        10000);
    EXPECT_EQ(picture, pictureAt(pos)) << "position " << pos;
    const double n = (pos - first) / kFrame;
    EXPECT_LT(std::fabs(n - std::round(n)) * kFrame, 0.001) << "position " << pos << " is no picture's start";
  };
  for (int i = 0; i < 8; ++i) {
    Click("BtnPlay");
    ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 30000));
    ASSERT_TRUE(RunEventsUntil([&] { return Position() >= 0.13 + 0.37 * i || !player_->IsPlaying(); }, 30000));
    if (player_->IsPlaying()) Click("BtnPause");
    ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
    Settle();
    check("pause " + std::to_string(i + 1));
  }
  struct Move {
    const char* what;
    std::function<void()> go;
  };
  const std::vector<Move> moves = {
      {"seek bar click at 0.3", [&] { ClickSeekBar(0.3); }},
      {"seek bar click at 0.58", [&] { ClickSeekBar(0.58); }},
      {"a frame step on", [&] { stamp_ += 1000; Click("BtnNext"); }},
      {"a frame step back", [&] { stamp_ += 1000; Click("BtnPrior"); }},
      {"seek bar click at 0.75", [&] { ClickSeekBar(0.75); }},
      {"another frame step on", [&] { stamp_ += 1000; Click("BtnNext"); }},
      {"another frame step back", [&] { stamp_ += 1000; Click("BtnPrior"); }},
  };
  for (const Move& m : moves) {
    m.go();
    Settle();
    check(m.what);
  }
}

}  // namespace
}  // namespace orv
