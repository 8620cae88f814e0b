// A Windows Media file opened in the main window plays through the ASF Reader
// (our ASF reader as source and splitter, GStreamer headless), with the
// synchronous reader for key-sample lookups open beside the graph.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTest>

#include <functional>
#include <vector>

#include <unistd.h>

#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/tests/gst/GstWindowTest.h"
#include "mainwin/ProgramEntry.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RunEventsUntil;

QString TwoSecondWmv() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "wmv2", "-g", "25", "-c:a", "wmav2", "-shortest",
       "-f", "asf"},
      "wmv"));
}

class WmvMainWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = test::StartWindowTestCollectingBoxes(&boxes_);
  }
  void TearDown() override {
    SetMessageBoxPresenter(previous_);
    StartCommandLine.clear();
  }
  test::IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
};

TEST_F(WmvMainWinTest, WmvOpensThroughTheAsfReaderAndItsPicturePlays) {
  ASSERT_TRUE(InstallGstBackEnd());
  TORVEWin::VideoFrameSource = [](IBaseFilter* r, int64_t* count, QImage* frame) {
    return GstVideoRendererFrames(r, count, frame);
  };
  const QString file = TwoSecondWmv();
  StartCommandLine = file;
  auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
  w->show();
  ASSERT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 5000));
  SDXMediaPlayClass* p = w->Player();
  ASSERT_NE(p, nullptr);
  p->SleepFn = [](int) {};
  EXPECT_EQ(p->FileName, file);
  EXPECT_TRUE(p->IsAsf);
  EXPECT_TRUE(p->UsesAsfReader);
  EXPECT_EQ(p->SplitterClsidInUse, QLatin1String(PlayerClsid::AsfReader));
  // The synchronous reader for key-sample lookups is open on the video stream.
  EXPECT_NE(p->WmSyncReader, nullptr);
  EXPECT_NE(p->WmVideoStream, 0);
  EXPECT_EQ(p->NextWmvKeyPosition(700), 750);
  // The reader is source and splitter in one: no file source in the graph.
  IBaseFilter* fileSource = nullptr;
  EXPECT_FALSE(p->FindFilterByClsid(QStringLiteral("{E436EBB5-524F-11CE-9F53-0020AF0BA770}"), &fileSource));
  if (fileSource) fileSource->Release();

  int64_t frames = 0;
  QImage last;
  EXPECT_TRUE(RunEventsUntil(
      [&] { return p->VideoRenderer && GstVideoRendererFrames(p->VideoRenderer, &frames, &last) && frames > 5; },
      8000))
      << frames;
  ASSERT_FALSE(last.isNull());
  EXPECT_EQ(last.size(), QSize(160, 120));
  // testsrc's picture is coloured bars, not a blank or grey frame.
  EXPECT_NE(last.pixelColor(20, 20), last.pixelColor(140, 20));
  EXPECT_GT(p->Duration, 1.5);

  // The ASF Reader plays only at 100%. With our splitter as another ASF
  // candidate, a faster rate is refused and the file reopens through it.
  QWidget* toggle = w->findChild<QWidget*>(QStringLiteral("BtnSpeedToggle"));
  ASSERT_NE(toggle, nullptr);
  const QPointF at(toggle->width() / 2.0, toggle->height() / 2.0);
  QMouseEvent down(QEvent::MouseButtonPress, at, toggle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(toggle, &down);
  QMouseEvent up(QEvent::MouseButtonRelease, at, toggle->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(toggle, &up);
  EXPECT_TRUE(RunEventsUntil([&] { return p->StateCode == 5 || p->StateCode == 4; }, 8000)) << p->StateCode;
  EXPECT_FLOAT_EQ(p->Rate, 2.0f);
  EXPECT_FALSE(p->UsesAsfReader);
  EXPECT_EQ(p->SplitterClsidInUse, QLatin1String(PlayerClsid::LavSplitter));
  // Back to 100%: our splitter takes that rate, so the graph stays.
  QApplication::sendEvent(toggle, &down);
  QApplication::sendEvent(toggle, &up);
  EXPECT_FLOAT_EQ(p->Rate, 1.0f);
  EXPECT_EQ(p->SplitterClsidInUse, QLatin1String(PlayerClsid::LavSplitter));
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(w->close());
}

// 24 s of testsrc pictures at 25 fps, a key each second, with sound: from
// ffmpeg's muxer and from GStreamer's. Neither states a frame time in its
// header.
QString LongWmvFromFfmpeg() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=24", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=24", "-c:v", "wmv2", "-g", "25", "-c:a", "wmav2", "-shortest",
       "-f", "asf"},
      "wmv"));
}
QString LongWmvFromGStreamer() {
  return QString::fromStdString(test::MakeToolFixture(
      "gst-launch-1.0",
      {"-q", "audiotestsrc", "num-buffers=1034", "samplesperbuffer=1024", "!", "audio/x-raw,rate=44100,channels=2", "!",
       "audioconvert", "!", "avenc_wmav2", "!", "m.", "videotestsrc", "num-buffers=600", "!",
       "video/x-raw,width=160,height=120,framerate=25/1", "!", "avenc_wmv2", "gop-size=25", "!", "asfmux", "name=m",
       "!", "filesink", "location="},
      "wmv"));
}

class WmvSeekBarTest : public test::GstWindowFixture {
 protected:
  void SetUp() override {
    test::GstWindowFixture::SetUp();
    // Frame-step presses are told apart from a held button by this clock.
    window_->StampClock = [this] { return stamp_; };
  }
  uint32_t stamp_ = 100000;
};

// Through the ASF Reader, which holds a seek-bar seek back until the button
// is let go: a click on one spot of the seek bar gives one position (the
// picture at the spot) whether the position before lay far after it, far
// before it or near it; and each press of Next frame (its button or the
// Right key) moves on by one picture, as Previous frame moves back by one.
TEST_F(WmvSeekBarTest, AClickGivesOnePositionAndNextFrameStepsOnePicture) {
  struct File {
    const char* what;
    QString path;
  };
  for (const File& f : {File{"ffmpeg", LongWmvFromFfmpeg()}, File{"GStreamer", LongWmvFromGStreamer()}}) {
    SCOPED_TRACE(f.what);
    Open(f.path);
    ASSERT_TRUE(player_->UsesAsfReader);
    ASSERT_GT(player_->Duration, 20.0);
    std::vector<double> landed;
    for (double from : {0.95, 0.02, 0.3}) {
      ClickSeekBar(from);
      Settle();
      ClickSeekBar(0.5);
      Settle();
      landed.push_back(Position());
    }
    const double spot = landed.front();
    for (double at : landed) EXPECT_NEAR(at, spot, 0.001) << "from the three starting points";
    EXPECT_NEAR(spot, player_->Duration / 2, 0.1);
    EXPECT_NEAR(test::ShownPictureStart(player_), spot, 0.001);
    auto key = [&](Qt::Key k) {
      window_->activateWindow();
      QTest::keyClick(window_.get(), k);
    };
    struct Step {
      const char* how;
      std::function<void()> press;
      double by;
    };
    const std::vector<Step> steps = {
        {"Next frame button", [&] { stamp_ += 1000; Click("BtnNext"); }, 0.04},
        {"Right key", [&] { stamp_ += 1000; key(Qt::Key_Right); }, 0.04},
        {"Left key", [&] { key(Qt::Key_Left); }, -0.04},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.how);
      for (int i = 0; i < 3; ++i) {
        const double before = Position();
        s.press();
        Settle();
        EXPECT_NEAR(Position() - before, s.by, 0.002);
        EXPECT_NEAR(test::ShownPictureStart(player_), Position(), 0.001);
      }
    }
  }
}

}  // namespace
}  // namespace orv
