#include "dialogs/SplashAbout.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "foundation/Paths.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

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
  QPointer<TOrveSplashWin> watch = ref.data();
  CloseSplashAfter(ref, 10);
  EXPECT_TRUE(ref.isNull());  // later calls do nothing
  ASSERT_FALSE(watch.isNull());
  EXPECT_TRUE(watch->isVisible());
  EXPECT_TRUE(watch->SplashTimer.isActive());
  EXPECT_EQ(watch->SplashTimer.interval(), 10);
  CloseSplashAfter(ref, 0);
  SetSplashMessage(ref, "ignored");
  EXPECT_TRUE(watch->SplashTimer.isActive());
  watch->SplashTimerTimer();  // the tick, driven by hand
  EXPECT_FALSE(watch->SplashTimer.isActive());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());

  QPointer<TOrveSplashWin> second = new TOrveSplashWin(nullptr);
  QPointer<TOrveSplashWin> watch2 = second.data();
  second->show();
  CloseSplashAfter(second, -5);  // at once
  EXPECT_FALSE(watch2.isNull() ? false : watch2->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch2.isNull());
}

TEST(Splash, TitleGrowsAndBlockIsCentred) {
  test::EnsureUiApp();
  TOrveSplashWin s(nullptr);
  EXPECT_GT(s.LabelOrve->font().pointSizeF(), s.font().pointSizeF());
  EXPECT_LE(s.LabelOrve->font().pointSizeF(), s.font().pointSizeF() + 15);
  EXPECT_DOUBLE_EQ(s.LabelMsg->font().pointSizeF(), s.LabelOrve->font().pointSizeF() - 2);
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
  f.close();
  TCopyrightsInfoWin notices(&about);
  notices.LoadFile(path);
  EXPECT_TRUE(notices.Copyrights->toPlainText().startsWith("Library A"));
  TCopyrightsInfoWin empty(&about);
  empty.LoadFile(path + ".missing");
  EXPECT_TRUE(empty.Copyrights->toPlainText().isEmpty());
}

}  // namespace
}  // namespace orv
