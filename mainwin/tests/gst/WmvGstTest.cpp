// A Windows Media file opened in the main window plays through the ASF Reader
// (our ASF reader as source and splitter, GStreamer headless), with the
// synchronous reader for key-sample lookups open beside the graph.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>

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

}  // namespace
}  // namespace orv
