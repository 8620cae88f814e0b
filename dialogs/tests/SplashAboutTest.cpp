/*
 * Tests the splash window's lifetime and layout, the about box and the notices window, using real
 * widgets. Windows that delete themselves are watched through QPointer, and their pending deletion
 * is delivered by hand, since no event loop runs between the steps. The last test does enter a
 * nested loop, because the notices window is modal and must be inspected and closed from a timer
 * callback.
 */
#include "dialogs/SplashAbout.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/Paths.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// Does nothing unless the variable names a folder. The window is shown and its events processed
// before the grab, so that the picture holds a finished layout. The result of save is ignored, so
// a failed picture does not fail a test.
void MaybeScreenshot(QWidget& w, const char* name) {
  const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  w.show();
  QApplication::processEvents();
  w.grab().save(dir + "/" + name + ".png");
}

TEST(Splash, ClosesAtOnceForZeroAndFromItsTimerOtherwise) {
  test::EnsureUiApp();
  QPointer<TOrveSplashWin> ref = new TOrveSplashWin(nullptr);
  ref->show();
  SetSplashMessage(ref, "Opening clip.mp4 ...");
  EXPECT_EQ(ref->LabelMsg->text(), "Opening clip.mp4 ...");
  MaybeScreenshot(*ref, "splash");
  // CloseSplashAfter clears the pointer passed to it, so a second one is needed to follow the
  // window until it is really destroyed.
  QPointer<TOrveSplashWin> watch = ref.data();
  CloseSplashAfter(ref, 10);
  EXPECT_TRUE(ref.isNull());  // later calls do nothing
  ASSERT_FALSE(watch.isNull());
  EXPECT_TRUE(watch->isVisible());
  EXPECT_TRUE(watch->SplashTimer.isActive());
  EXPECT_EQ(watch->SplashTimer.interval(), 10);
  // With a cleared pointer this must not reach the old window: its timer is still expected to run
  // afterwards.
  CloseSplashAfter(ref, 0);
  SetSplashMessage(ref, "ignored");
  EXPECT_TRUE(watch->SplashTimer.isActive());
  watch->SplashTimerTimer();  // the tick, driven by hand
  EXPECT_FALSE(watch->SplashTimer.isActive());
  // deleteLater only posts an event, so the object exists until that event is delivered. Sending
  // it here makes the check below independent of an event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());

  QPointer<TOrveSplashWin> second = new TOrveSplashWin(nullptr);
  QPointer<TOrveSplashWin> watch2 = second.data();
  second->show();
  CloseSplashAfter(second, -5);  // at once
  // Passes when the window is already gone as well as when it still exists but is hidden.
  EXPECT_FALSE(watch2.isNull() ? false : watch2->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch2.isNull());
}

// The splash stays on top, so a box that shows while it is up would lie
// beneath it: it leaves as soon as a dialog or a modal window shows, and
// stays for a plain window.
TEST(Splash, LeavesWhenADialogShows) {
  test::EnsureUiApp();
  struct Case {
    const char* what;
    bool leaves;
  } cases[] = {{"message box", true}, {"modal window", true}, {"plain window", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QPointer<TOrveSplashWin> splash = new TOrveSplashWin(nullptr);
    splash->show();
    std::unique_ptr<QWidget> other;
    // Wrapping in std::string compares the characters; comparing two char pointers would compare
    // addresses.
    if (std::string(c.what) == "message box") {
      other = std::make_unique<QMessageBox>(QMessageBox::Critical, "Orv Editor", "The file is missing.");
    } else {
      other = std::make_unique<QWidget>();
      if (std::string(c.what) == "modal window") other->setWindowModality(Qt::ApplicationModal);
    }
    other->show();
    EXPECT_EQ(!splash->isVisible(), c.leaves);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(splash.isNull(), c.leaves);
    other.reset();
    // In the plain window case the splash stays alive. It has no parent, so the test must delete
    // it or it would remain on screen during later cases.
    if (splash) delete splash.data();
  }
}

TEST(Splash, TitleGrowsAndBlockIsCentred) {
  test::EnsureUiApp();
  TOrveSplashWin s(nullptr);
  EXPECT_GT(s.LabelOrve->font().pointSizeF(), s.font().pointSizeF());
  EXPECT_LE(s.LabelOrve->font().pointSizeF(), s.font().pointSizeF() + 15);
  EXPECT_DOUBLE_EQ(s.LabelMsg->font().pointSizeF(), s.LabelOrve->font().pointSizeF() - 2);
  // The block is title, image and message with two gaps of 20, and the message is taken to be as
  // high as the title. With a window height of 300, labels of 30 and an image of 100, the block is
  // 200 high and starts at 50; the image then starts at 100.
  const int top = (s.height() - (2 * s.LabelOrve->height() + s.ImageOrve->height() + 40)) / 2;
  EXPECT_EQ(s.LabelOrve->y(), top);
  EXPECT_EQ(s.ImageOrve->y(), top + s.LabelOrve->height() + 20);
  EXPECT_EQ(s.ImageOrve->x(), (s.width() - s.ImageOrve->width()) / 2);
}

TEST(About, ShowsTitleLinkAndNotices) {
  test::EnsureUiApp();
  test::OpenShippedEnglish();
  TOrveAboutWin about(nullptr);
  EXPECT_TRUE(about.AboutHomeURL->font().underline());
  EXPECT_TRUE(about.AboutProductName->font().bold());
  MaybeScreenshot(about, "about");
  test::TempDir dir;
  const QString path = QString::fromStdString(dir.path()) + "/copyrights_orve.txt";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("Library A: licence text\nLibrary B: licence text\n");
  // Closing flushes the buffered text to disk, where LoadFile reads it by path.
  f.close();
  TCopyrightsInfoWin notices(&about);
  notices.LoadFile(path);
  EXPECT_TRUE(notices.Copyrights->toPlainText().startsWith("Library A"));
  TCopyrightsInfoWin empty(&about);
  empty.LoadFile(path + ".missing");
  EXPECT_TRUE(empty.Copyrights->toPlainText().isEmpty());
}


// The notices that ship with the program read in the notice window, opened
// from the about box's button, without scrolling sideways: every line fits.
TEST(About, ShippedNoticesFitTheirWindow) {
  test::EnsureUiApp();
  test::OpenShippedEnglish();
  SetAppDirForTesting(QString::fromStdString(test::SourceDir() + "/Pictures"));
  TOrveAboutWin about(nullptr);
  about.show();
  QString text;
  // Starts at -1 so that a width that was never read cannot pass as 0, which means nothing to
  // scroll.
  int sideways = -1;
  bool seen = false;
  // Must be queued before the click: the click does not return while the modal window is open, so
  // this callback runs inside that window's loop.
  QTimer::singleShot(0, [&] {
    auto* notices = dynamic_cast<TCopyrightsInfoWin*>(QApplication::activeModalWidget());
    if (!notices) return;
    seen = true;
    // Lets the layout settle, as the scroll bar's range depends on the final width.
    QApplication::processEvents();
    text = notices->Copyrights->toPlainText();
    sideways = notices->Copyrights->horizontalScrollBar()->maximum();
    MaybeScreenshot(*notices, "notices");
    // Closing the window ends the nested loop and lets the click on BtnCopyInfo return.
    QTest::mouseClick(notices->BtnOK, Qt::LeftButton);
  });
  QTest::mouseClick(about.BtnCopyInfo, Qt::LeftButton);
  // Comes before the ASSERT, which would leave the test at once and keep the changed folder for
  // later tests.
  SetAppDirForTesting({});
  ASSERT_TRUE(seen);
  EXPECT_TRUE(text.contains(QStringLiteral("FFmpeg"))) << text.toStdString();
  EXPECT_EQ(sideways, 0);
}

}  // namespace
}  // namespace orv
