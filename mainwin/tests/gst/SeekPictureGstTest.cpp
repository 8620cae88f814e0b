// The picture after a seek through the main window's seek bar, against the
// position, with the real player (GStreamer, headless): H.265 in transport
// streams written by ffmpeg and by GStreamer, and MPEG-2 program streams
// written by GStreamer. Every picture of the fixtures carries its own number
// in its brightness, so the test reads which picture is on the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <iterator>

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


// The numbered pictures: flat, their brightness tells the picture number
// (modulo 25), wide enough apart for any colour conversion's rounding.
const char kNumbered[] = "color=c=black:s=160x120:r=25:d=%1,format=yuv420p,geq=lum='mod(N\\,25)*8+20':cb=128:cr=128";

std::string NumberedSource(int seconds) { return QString::fromLatin1(kNumbered).arg(seconds).toStdString(); }

// A file made by gst-launch from the numbered pictures (as raw YUV4MPEG
// that ffmpeg writes) and a tone: `video` encodes the pictures and `audio`
// the tone for the muxer `mux`.
std::string GstMuxed(int seconds, const std::vector<std::string>& video, const std::vector<std::string>& audio,
                     const std::string& mux, const std::string& extension) {
  const std::string raw = test::MakeFixture({"-f", "lavfi", "-i", NumberedSource(seconds), "-f", "yuv4mpegpipe"}, "y4m");
  if (raw.empty()) return {};
  std::vector<std::string> p{"-q", "filesrc", "location=" + raw, "!", "y4mdec", "!"};
  p.insert(p.end(), video.begin(), video.end());
  p.insert(p.end(), {"!", "m.", "audiotestsrc", "num-buffers=" + std::to_string(seconds * 48000 / 1024),
                     "samplesperbuffer=1024", "!", "audio/x-raw,rate=48000,channels=2", "!"});
  p.insert(p.end(), audio.begin(), audio.end());
  p.insert(p.end(), {"!", "m.", mux, "name=m", "!", "filesink", "location="});
  return test::MakeToolFixture("gst-launch-1.0", p, extension);
}

class SeekPictureTest : public test::NumberedPictureWindowFixture {};

// H.265 in transport streams, keys as the encoders place them by default
// (one, at the start) and every second (the later ones clean random access
// pictures with leading pictures): a paused seek by the seek bar shows the
// picture of the position, and playing on from there moves the picture on;
// a seek while playing does the same.
TEST_F(SeekPictureTest, H265TransportStreamsPlayOnAfterSeeks) {
  const std::vector<std::string> x265 = {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  auto ffmpegTs = [&](const std::string& params) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", NumberedSource(3), "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=3"};
    a.insert(a.end(), x265.begin(), x265.end());
    a.insert(a.end(), {"-x265-params", params, "-c:a", "mp2", "-shortest", "-f", "mpegts"});
    return QString::fromStdString(test::MakeFixture(a, "ts"));
  };
  struct File {
    const char* what;
    QString path;
  };
  const File files[] = {
      {"ffmpeg, default keys", ffmpegTs("log-level=error")},
      {"ffmpeg, a key each second", ffmpegTs("log-level=error:keyint=25")},
      {"GStreamer", QString::fromStdString(GstMuxed(3, {"x265enc", "speed-preset=ultrafast", "!", "h265parse"},
                                                    {"avenc_mp2"}, "mpegtsmux", "ts"))},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.what);
    Open(f.path);
    ASSERT_GT(starts_.size(), 60u);
    struct Seek {
      const char* how;
      bool playing;
      double at;
    };
    for (const Seek& s : {Seek{"paused", false, 0.55}, Seek{"playing", true, 0.3}, Seek{"paused, later", false, 0.7}}) {
      SCOPED_TRACE(s.how);
      if (s.playing) {
        Click("BtnPlay");
        ASSERT_TRUE(RunEventsUntil([&] { return player_->IsPlaying(); }, 30000));
      }
      const double before = Position();
      ClickSeekBar(s.at);
      if (s.playing) {
        // Plays on from where the click sought.
        ASSERT_TRUE(RunEventsUntil([&] { return std::fabs(Position() - before) > 0.3; }, 30000));
        Click("BtnPause");
        ASSERT_TRUE(RunEventsUntil([&] { return player_->StateCode == 4; }, 30000)) << player_->StateCode;
      }
      Settle();
      double pos = -1;
      int picture = -1;
      EXPECT_TRUE(PictureMatchesPosition(&pos, &picture)) << "position " << pos << " shows picture " << picture;
      EXPECT_GT(pos, 0.2) << "the seek went nowhere";
      if (pos > 2.2) continue;  // too near the end to play on and come back
      // Playing on moves the picture on, and the pause keeps the picture
      // on the screen (or a later one): the position moves on with it.
      PlayOnFor(0.4);
      double later = -1;
      int next = -1;
      EXPECT_TRUE(PictureMatchesPosition(&later, &next)) << "position " << later << " shows picture " << next;
      EXPECT_GT(later, pos + 0.3);
      EXPECT_NE(next, picture);
    }
  }
}



}  // namespace
}  // namespace orv
