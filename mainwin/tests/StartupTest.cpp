// Start-up pieces of the main window: the splash shown only for a media file
// on the command line and closed by the start-up timer, the offer to set up
// missing playback filters, and the program's options object behind the
// window's option commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTabWidget>
#include <QDir>
#include <QFileInfo>
#include <QScrollArea>
#include <QStandardPaths>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include "dialogs/OrveOpts.h"
#include "dialogs/SplashAbout.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "project/Project.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/SlotRecords.h"
#include "mainwin/tests/CommandTestAid.h"
#include "platform/SettingsStore.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ClipTile.h"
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
    TORVEWin::DeferUnseenWork = false;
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

// The settings file is replaced once for what changes together, not once
// per value: a start (creating the window's keys, recording the slot) and a
// close (the slot record gone, the window's settings and the options saved)
// each take a couple of replacements, however many values they write; and
// the saved values are all there.
TEST_F(StartupTest, StartAndCloseWriteTheSettingsFileOnceForEachChange) {
  uint64_t atStart = detail::SettingsFileReplacements();
  uint64_t started = 0;
  {
    TORVEWin w(0, uint32_t(getpid()));
    w.findChild<QTimer*>(QStringLiteral("FirstTimer"))->start();
    test::FireControl(w.findChild<QTimer*>(QStringLiteral("FirstTimer")), CmdEvent::Timer);
    ASSERT_TRUE(w.StartupDone());
    started = detail::SettingsFileReplacements();
    // The window's settings key made on this first start, the slot record,
    // and the view-settings marker, which reaches the file (cleared, then
    // gone) before the view settings are applied.
    EXPECT_LE(started - atStart, 4u);
    EXPECT_TRUE(w.close());
  }
  // The slot record removed; the window's settings and the options saved.
  EXPECT_LE(detail::SettingsFileReplacements() - started, 2u);
  QStringList names;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, OrvSettingsKeyPath(), false));
  ASSERT_TRUE(key.GetValueNames(&names));
  EXPECT_GE(names.size(), 20) << names.join(' ').toStdString();
  // A second start finds everything made: only the slot record and the
  // view-settings marker are written.
  atStart = detail::SettingsFileReplacements();
  TORVEWin again(0, uint32_t(getpid()));
  again.findChild<QTimer*>(QStringLiteral("FirstTimer"))->start();
  test::FireControl(again.findChild<QTimer*>(QStringLiteral("FirstTimer")), CmdEvent::Timer);
  EXPECT_LE(detail::SettingsFileReplacements() - atStart, 3u);
}

// The program's window fills its folder tree once it is painted; what that
// stores (the folder shown) keeps the start within the settings writes of a
// start that fills it while the window is built.
TEST_F(StartupTest, TheHeldBackStartWorkStaysWithinTheStartsSettingsWrites) {
  TORVEWin::DeferUnseenWork = true;
  uint64_t counts[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    const uint64_t atStart = detail::SettingsFileReplacements();
    TORVEWin w(0, uint32_t(getpid()));
    w.show();
    ASSERT_TRUE(test::RunEventsUntil([&] { return w.StartupDone(); }, 10000));
    EXPECT_FALSE(w.UnseenWorkPending());
    counts[run] = detail::SettingsFileReplacements() - atStart;
    EXPECT_TRUE(w.close());
  }
  // The first start makes the window's key; a second finds it made (as in
  // the start without held-back work above).
  EXPECT_LE(counts[0], 4u);
  EXPECT_LE(counts[1], 3u);
}

// What building the window stores reaches the settings file (a flushed
// write) once the window is painted, not while it is built; a window closed
// before its first paint still leaves all of it in the file.
TEST_F(StartupTest, TheBuildsSettingsReachTheFileAtTheFirstPaintOrAtAnEarlierClose) {
  const uint64_t atStart = detail::SettingsFileReplacements();
  {
    TORVEWin w(0, uint32_t(getpid()));
    EXPECT_EQ(detail::SettingsFileReplacements(), atStart);
  }
  EXPECT_GE(detail::SettingsFileReplacements(), atStart + 1);
  QStringList names;
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, OrvSettingsKeyPath(), false));
  ASSERT_TRUE(key.GetValueNames(&names));
  EXPECT_GE(names.size(), 20) << names.join(' ').toStdString();

  TORVEWin again(0, uint32_t(getpid()));
  const uint64_t built = detail::SettingsFileReplacements();
  again.findChild<QTimer*>(QStringLiteral("FirstTimer"))->start();
  test::FireControl(again.findChild<QTimer*>(QStringLiteral("FirstTimer")), CmdEvent::Timer);
  ASSERT_TRUE(again.StartupDone());
  EXPECT_GE(detail::SettingsFileReplacements(), built + 1);
}

// A project file given on the command line or dropped that does not read as
// a project (plain text, a missing file) leaves the clip list and the project
// name as they were, and a message says why.
TEST_F(StartupTest, AFileThatIsNoProjectLeavesTheListAndTheNameAsTheyWere) {
  test::TempDir dir;
  const QByteArray project = "\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=2\r\n\r\n"
                             "[Clip0]\r\nFileName=/videos/a.mp4\r\nTotalTime=600000\r\nStartTime=1000\r\nEndTime=9000\r\n\r\n"
                             "[Clip1]\r\nFileName=/videos/b.mp4\r\nTotalTime=600000\r\nStartTime=0\r\nEndTime=5000\r\n";
  const QString good = QString::fromStdString(dir.write("good.orveproj", project.toStdString()));
  const QString text = QString::fromStdString(dir.write("notes.orveproj", "shopping list\nmilk\n"));
  const QString missing = QString::fromStdString(dir.path()) + "/gone.orveproj";
  TORVEWin w(0, uint32_t(getpid()));
  w.show();
  w.findChild<QTimer*>(QStringLiteral("FirstTimer"))->start();
  test::FireControl(w.findChild<QTimer*>(QStringLiteral("FirstTimer")), CmdEvent::Timer);
  ASSERT_TRUE(w.OpenProjectFile(good)) << questions_.join('\n').toStdString();
  ASSERT_EQ(w.ClipList()->GetCount(), 2);
  for (const QString& bad : {text, missing}) {
    SCOPED_TRACE(bad.toStdString());
    questions_.clear();
    w.OpenProjectFile(bad);
    EXPECT_EQ(w.ClipList()->GetCount(), 2);
    EXPECT_EQ(w.Project()->ProjectFileName(), good);
    ASSERT_EQ(questions_.size(), 1) << questions_.join('\n').toStdString();
    EXPECT_TRUE(questions_[0].contains(bad)) << questions_[0].toStdString();
  }
}

// A project of 50,000 clips opens with tiles only for the clips the strip
// shows (and a view either side): a few dozen tile widgets, not one per
// clip; scrolling the strip to its end gives the clips shown there tiles and
// takes them from the first, still a few dozen in all.
TEST_F(StartupTest, AProjectOfFiftyThousandClipsOpensWithTilesOnlyForWhatIsShown) {
  const int count = 50000;
  test::TempDir dir;
  QByteArray text = "\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=" + QByteArray::number(count) + "\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    text += "[Clip" + QByteArray::number(i) + "]\r\nFileName=" + QByteArray::fromStdString(dir.path()) + "/clip" +
            QByteArray::number(i % 7) + ".mp4\r\nTotalTime=600000\r\nStartTime=1000\r\nEndTime=" +
            QByteArray::number(20000 + i % 13 * 1000) +
            "\r\nMediaL=1\r\nMediaT=2\r\nMediaE=3\r\nCodeVS=0\r\nKeyVS=0\r\nV_FPS=25000\r\nC_MT1=1\r\n\r\n";
  }
  const QString path = QString::fromStdString(dir.write("big.orveproj", text.toStdString()));
  TORVEWin w(0, uint32_t(getpid()));
  w.resize(1200, 800);
  w.show();
  w.findChild<QTimer*>(QStringLiteral("FirstTimer"))->start();
  test::FireControl(w.findChild<QTimer*>(QStringLiteral("FirstTimer")), CmdEvent::Timer);
  ASSERT_TRUE(w.OpenProjectFile(path)) << questions_.join('\n').toStdString();
  ASSERT_EQ(w.ClipList()->GetCount(), count);
  QApplication::processEvents();
  const auto tiles = [&w] { return w.findChildren<TMovieClip2*>().size(); };
  const auto tiled = [&w](int index) { return w.ClipList()->GetItem(index)->Tile() != nullptr; };
  EXPECT_GT(tiles(), 0);
  EXPECT_LT(tiles(), 400);
  auto* strip = w.findChild<QScrollArea*>(QStringLiteral("ScrBoxClips"));
  ASSERT_NE(strip, nullptr);
  QScrollBar* bar = strip->horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const bool firstTiled = tiled(0) && bar->value() == 0;
  // To the end of the strip with the keyboard, as a user would.
  strip->setFocus();
  for (int i = 0; i < 3 && bar->value() < bar->maximum(); ++i) QTest::keyClick(bar, Qt::Key_End);
  QApplication::processEvents();
  ASSERT_EQ(bar->value(), bar->maximum());
  // The clip at the left edge of the view now.
  int shown = -1;
  for (int i = 0; i < count && shown < 0; ++i) {
    const SClipItem* c = w.ClipList()->GetItem(i);
    if (c->StripX() <= bar->value() && bar->value() < c->StripX() + c->StripWidth()) shown = i;
  }
  ASSERT_GT(shown, 0);
  EXPECT_TRUE(tiled(shown));
  if (firstTiled) {
    EXPECT_FALSE(tiled(0));
  }
  EXPECT_LT(tiles(), 400);
  w.ClipList()->SetModified(false);
}

// The starting folder by the option: the Downloads and desktop folders are
// made when missing (one level) and become the working folder, as the
// Videos folder does.
TEST_F(StartupTest, StartingFolderByTheOptionIsMadeWhenMissing) {
  const struct {
    int type;
    QStandardPaths::StandardLocation location;
  } cases[] = {{1, QStandardPaths::DownloadLocation}, {3, QStandardPaths::DesktopLocation}};
  for (const auto& c : cases) {
    const QString folder = QStandardPaths::writableLocation(c.location);
    ASSERT_FALSE(folder.isEmpty());
    QDir(folder).removeRecursively();
    TOrveOptsClass options;
    options.Load();
    options.InitPathType = c.type;
    options.Save();
    TORVEWin w(0, uint32_t(getpid()));
    EXPECT_TRUE(QFileInfo(folder).isDir()) << c.type;
    EXPECT_EQ(QDir::currentPath(), QDir(folder).absolutePath()) << c.type;
  }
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
