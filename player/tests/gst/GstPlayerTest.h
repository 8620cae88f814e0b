#pragma once
// The frame of the playback tests on the GStreamer back end: a widget
// application (seek bars and video panels are widgets), the back end
// installed for each test, message boxes recorded instead of shown (a test
// fails when one appeared), and no pipeline or reader thread left behind.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QStringList>
#include <QThread>
#include <functional>

#include "foundation/MessageBoxes.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv::test {

class GstPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char* argv[] = {const_cast<char*>("gst_player_tests"), nullptr};
      new QApplication(argc, argv);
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
  static void RunEventsFor(int ms) { test::RunEventsFor(ms); }
  static bool RunEventsUntil(const std::function<bool()>& done, int ms) { return test::RunEventsUntil(done, ms); }

  // Whether the player's graph has settled: the state it was asked for is
  // reached and no seek's picture is still to come.
  static bool GraphSettled(SDXMediaPlayClass& p) {
    FILTER_STATE s = State_Stopped;
    return p.MediaControl && p.MediaControl->GetState(0, &s) == S_OK;
  }
  // The picture the player's renderer holds once it has settled at
  // `seconds`: the seek's picture has come (the renderer's count moved and
  // the graph settled; a seek does not hold its caller until then) and it
  // stays the same for a while (a loaded machine is slow).
  static QImage SettledPictureAt(SDXMediaPlayClass& p, double seconds) {
    int64_t before = 0, now = 0;
    GstVideoRendererFrames(p.VideoRenderer, &before, nullptr);
    EXPECT_TRUE(p.SetPosition(seconds));
    EXPECT_TRUE(RunEventsUntil(
        [&] { return GstVideoRendererFrames(p.VideoRenderer, &now, nullptr) && now > before && GraphSettled(p); }, 8000));
    QImage img, prev;
    for (int i = 0; i < 20; ++i) {
      RunEventsFor(150);
      GstVideoRendererFrames(p.VideoRenderer, nullptr, &img);
      if (i >= 2 && !img.isNull() && img == prev) break;
      prev = img;
    }
    return img;
  }

  MessageBoxPresenter previous_;
  QStringList boxes_;
};

}  // namespace orv::test
