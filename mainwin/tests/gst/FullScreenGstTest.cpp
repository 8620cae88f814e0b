// Full screen with a real player: a file playing on the GStreamer back end
// goes into full screen and back; the video panel keeps showing the
// renderer's pictures in both places and keys typed on the black window
// reach the video panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>

#include <unistd.h>

#include "foundation/MessageBoxes.h"
#include "mainwin/FullScrBgWin.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/PlayerInputHooks.h"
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

// The panel shows a picture: its middle is not black.
bool ShowsPicture(QWidget* video) {
  const QImage shown = video->grab().toImage();
  return !shown.isNull() && shown.pixelColor(shown.width() / 2, shown.height() / 2) != QColor(Qt::black);
}

TEST(FullScreenGst, VideoPanelRendererAndKeysSurviveTheSwitch) {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("mainwin_fullscreen_gst_tests"), nullptr};
    new QApplication(argc, argv);
  }
  test::IsolatedEnv isolated;
  QStringList boxes;
  auto previous = SetMessageBoxPresenter([&](QWidget*, const QString& text, const QString&, uint32_t) {
    boxes << text;
    return IDNO;
  });
  ASSERT_TRUE(InstallGstBackEnd());
  TORVEWin::VideoFrameSource = [](IBaseFilter* r, int64_t* count, QImage* frame) {
    return GstVideoRendererFrames(r, count, frame);
  };
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=40", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "25", "-f", "mp4"},
      "mp4"));
  StartCommandLine = file;
  {
    auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    w->show();
    ASSERT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 5000));
    SDXMediaPlayClass* p = w->Player();
    ASSERT_NE(p, nullptr);
    p->SleepFn = [](int) {};
    QWidget* video = w->findChild<QWidget*>(QStringLiteral("PanVideo"));
    QWidget* home = video->parentWidget();
    ASSERT_TRUE(RunEventsUntil([&] { return p->VideoRenderer && ShowsPicture(video); }, 8000));
    IBaseFilter* renderer = p->VideoRenderer;
    // The player's keys on its video panel (the window's seek-bar code
    // installs the same hooks).
    PlayerInputHooks hooks(p, nullptr, nullptr, video);
    QStringList keys;
    struct Spy : QObject {
      QStringList* keys;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) *keys << QKeySequence(static_cast<QKeyEvent*>(e)->key()).toString();
        return false;
      }
    } spy;
    spy.keys = &keys;
    video->installEventFilter(&spy);

    w->MmFullScreenClick();
    ASSERT_TRUE(w->IsPlayerFullScreen());
    TFullScrBgWin* bg = w->FullScreenWindow();
    EXPECT_EQ(video->parentWidget(), bg->PanelMain);
    // The picture is fitted into the black window: inside it, filling its
    // width or its height.
    EXPECT_TRUE(bg->PanelMain->rect().contains(video->geometry())) << video->geometry().width();
    EXPECT_TRUE(video->width() == bg->PanelMain->width() || video->height() == bg->PanelMain->height());
    // New pictures keep arriving in full screen.
    int64_t before = 0, now = 0;
    QImage last;
    ASSERT_TRUE(GstVideoRendererFrames(renderer, &before, &last));
    EXPECT_TRUE(RunEventsUntil([&] { return GstVideoRendererFrames(renderer, &now, &last) && now > before + 3; }, 8000));
    // The scroll box is resized while the panel is away (as the switch does
    // it, late on a loaded machine): the layout it queues leaves the hosted
    // panel alone.
    QWidget* box = w->findChild<QWidget*>(QStringLiteral("ScrBoxVideo"));
    ASSERT_NE(box, nullptr);
    const QRect hosted = video->geometry();
    box->resize(box->width() - 40, box->height() - 30);
    test::RunEventsFor(300);
    EXPECT_EQ(video->parentWidget(), bg->PanelMain);
    EXPECT_EQ(video->geometry(), hosted);
    EXPECT_TRUE(ShowsPicture(video));
    EXPECT_EQ(p->VideoRenderer, renderer);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(bg, &right);
    ASSERT_TRUE(RunEventsUntil([&] { return !keys.isEmpty(); }, 2000));
    EXPECT_EQ(keys, QStringList{"Right"});
    // Escape on the video leaves full screen.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(bg, &escape);
    ASSERT_TRUE(RunEventsUntil([&] { return !w->IsPlayerFullScreen(); }, 2000));
    EXPECT_EQ(video->parentWidget(), home);
    EXPECT_EQ(p->VideoRenderer, renderer);
    EXPECT_TRUE(RunEventsUntil([&] { return ShowsPicture(video); }, 3000));
    video->removeEventFilter(&spy);
    EXPECT_TRUE(w->close());
  }
  TORVEWin::VideoFrameSource = nullptr;
  EXPECT_EQ(LiveGstPipelines(), 0);
  UninstallGstBackEnd();
  SetMessageBoxPresenter(previous);
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

}  // namespace
}  // namespace orv
