// Start-up pieces of the main window: the splash shown only for a media file
// on the command line and closed by the start-up timer, the offer to set up
// missing playback filters, and the program's options object behind the
// window's option commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <unistd.h>

#include "dialogs/OrveOpts.h"
#include "dialogs/SplashAbout.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/tests/CommandTestAid.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

#include <sys/stat.h>

namespace orv {
namespace {

int OpenSplashes() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<TOrveSplashWin*>(w) && w->isVisible()) ++n;
  return n;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    previous_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
      questions_ << text;
      return answer_;
    });
  }
  void TearDown() override {
    StartCommandLine.clear();
    SetMessageBoxPresenter(previous_);
    QApplication::processEvents();
  }
  test::IsolatedEnv env_;
  MessageBoxPresenter previous_;
  QStringList questions_;
  int answer_ = IDNO;
};

TEST_F(StartupTest, SplashOnlyForAMediaFileAndClosedByTheStartUpTimer) {
  struct Case {
    const char* line;
    bool splash;
  };
  const Case cases[] = {
      {"", false},
      {"/videos/noextension", false},
      {".hidden", false},
      {"/videos/cut.orveproj", false},
      {"/videos/CUT.ORVEPROJ", true},  // the test is case-sensitive
      {"/videos/missing file.mp4", true},
  };
  for (const Case& c : cases) {
    StartCommandLine = QString::fromUtf8(c.line);
    TORVEWin w(0, uint32_t(getpid()));
    EXPECT_EQ(OpenSplashes(), c.splash ? 1 : 0) << c.line;
    // The start-up tick drops the missing file and lets the splash go.
    w.findChild<QTimer*>(QStringLiteral("FirstTimer"))->start();
    test::FireControl(w.findChild<QTimer*>(QStringLiteral("FirstTimer")), CmdEvent::Timer);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(OpenSplashes(), 0) << c.line;
    EXPECT_TRUE(w.StartupDone());
  }
}

// A missing path or a folder on the command line is told with the splash
// gone: it stays on top and would hide the message (and block the program
// behind it).
TEST_F(StartupTest, CommandLineMessageIsNeverUnderTheSplash) {
  test::TempDir dir;
  const std::string folder = dir.path() + "/clips.mp4";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const std::string& line : {dir.path() + "/missing.mp4", folder}) {
    SCOPED_TRACE(line);
    int splashesAtMessage = -1;
    SetMessageBoxPresenter([&](QWidget*, const QString& text, const QString&, uint32_t) {
      if (text.contains(QString::fromStdString(line))) splashesAtMessage = OpenSplashes();
      questions_ << text;
      return IDOK;
    });
    questions_.clear();
    StartCommandLine = QString::fromStdString(line);
    TORVEWin w(0, uint32_t(getpid()));
    ASSERT_EQ(OpenSplashes(), 1);
    test::FireControl(w.findChild<QTimer*>(QStringLiteral("FirstTimer")), CmdEvent::Timer);
    // Told once, with the path, and with the splash gone.
    EXPECT_EQ(questions_.filter(QString::fromStdString(line)).size(), 1) << questions_.join('|').toStdString();
    EXPECT_EQ(splashesAtMessage, 0);
  }
}

TEST_F(StartupTest, MissingFiltersOfferTheSetUpPage) {
  for (int answer : {IDYES, IDNO}) {
    TORVEWin w(0, uint32_t(getpid()));
    int linkRuns = 0;
    w.Commands().Add(QStringLiteral("MoreFiltersLinkClick"), {QStringLiteral("MoreFiltersLink")}, CmdEvent::Custom,
                     [&](QObject*) { ++linkRuns; });
    w.RecommendedFiltersMissing = [] { return true; };
    answer_ = answer;
    questions_.clear();
    w.HandleFirstTimer();
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].contains(QStringLiteral("\r\n\r\n")));
    EXPECT_EQ(linkRuns, answer == IDYES ? 1 : 0);
    auto* pages = w.findChild<QTabWidget*>(QStringLiteral("PageCtlFile"));
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabFilter"));
  }
  // Nothing missing: no question.
  TORVEWin w(0, uint32_t(getpid()));
  w.RecommendedFiltersMissing = [] { return false; };
  questions_.clear();
  w.HandleFirstTimer();
  EXPECT_TRUE(questions_.isEmpty());
}

TEST_F(StartupTest, WheelCommandsChangeAndStoreTheProgramsOptions) {
  {
    TORVEWin w(0, uint32_t(getpid()));
    ASSERT_NE(w.Options(), nullptr);
    EXPECT_FALSE(w.Options()->MouseWheelReverse);
    test::FireControl(w.findChild<QAction*>(QStringLiteral("PcMouseWheelReverse")), CmdEvent::Click);
    test::FireControl(w.findChild<QAction*>(QStringLiteral("PpPlayMouseWheelKey")), CmdEvent::Click);
    EXPECT_TRUE(w.Options()->MouseWheelReverse);
    EXPECT_EQ(w.Options()->MouseWheelMode, 1);
  }
  TOrveOptsClass stored;
  stored.Load();
  EXPECT_TRUE(stored.MouseWheelReverse);
  EXPECT_EQ(stored.MouseWheelMode, 1);
  // The next window starts from the stored options.
  TORVEWin w(0, uint32_t(getpid()));
  EXPECT_TRUE(w.Options()->MouseWheelReverse);
  test::FireControl(w.findChild<QAction*>(QStringLiteral("MmPlayMouseWheelSec")), CmdEvent::Click);
  stored.Load();
  EXPECT_EQ(stored.MouseWheelMode, 0);
}

}  // namespace
}  // namespace orv
