/*
 * Checks the folder picker in three layers: FolderBrowseStart cleans the start path,
 * FolderDialogPosition computes where the dialog goes, and BrowseForFolder runs the whole with a
 * real QFileDialog. No user is needed, because a runner installed through SetFolderDialogRunner
 * gets the prepared dialog, looks at it or selects a folder, and returns true for accepted or
 * false for cancelled.
 */
#include "foundation/FolderBrowse.h"

#include <filesystem>

#include <QDir>
#include <QFileDialog>
#include <gtest/gtest.h>

#include "foundation/tests/UiTestApp.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

TEST(FolderBrowse, StartFolder) {
  struct Case { const char* initial; const char* expected; };
  const Case cases[] = {
      {"  /media/videos/  ", "/media/videos"},
      {"/media/videos", "/media/videos"},
      {"/", "/"},  // the root stays the root
      {"   ", "/current"},
      {"", "/current"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FolderBrowseStart(QString::fromUtf8(c.initial), QStringLiteral("/current")), QString::fromUtf8(c.expected))
        << c.initial;
}

// Desktop 1920 x 1080; the dialog as the toolkit placed it is 500 x 400.
TEST(FolderBrowse, PlacementTable) {
  const QRect desktop(0, 0, 1920, 1080);
  // An empty expected means that the dialog stays where the toolkit put it; main is the optional
  // main window.
  struct Case {
    const char* what;
    QRect owner, dialog;
    std::optional<QRect> main;
    std::optional<QPoint> expected;
  };
  // Large owner: 1600 - 500 and 1000 - 400 leave 1100 and 600 spare, and a quarter of that is
  // (275, 150). The small owner has no spare room and gets the fixed 30 and 50. Right edge: 1700 +
  // 30 is cut to 1920 - 500 - 10 = 1410. Bottom: 900 + 50 is cut to 1080 - 400 - 40 = 640. Main
  // window higher up: (900 - 400) / 4 = 125 lies above the owner's 550 and wins.
  const Case cases[] = {
      {"large owner: a quarter of the spare room in", {0, 0, 1600, 1000}, {700, 400, 500, 400}, {}, QPoint(275, 150)},
      {"small owner: 30 across and 50 down", {100, 100, 400, 300}, {700, 400, 500, 400}, {}, QPoint(130, 150)},
      {"never moves down or right", {100, 100, 400, 300}, {50, 60, 500, 400}, {}, std::nullopt},
      {"only left", {100, 100, 400, 300}, {700, 120, 500, 400}, {}, QPoint(130, 120)},
      {"only up", {100, 100, 400, 300}, {110, 400, 500, 400}, {}, QPoint(110, 150)},
      {"owner at the right edge: 10 inside the desktop", {1700, 100, 200, 300}, {1650, 400, 500, 400}, {}, QPoint(1410, 150)},
      {"owner at the bottom: 40 above the desktop's end", {100, 900, 400, 300}, {700, 700, 500, 400}, {}, QPoint(130, 640)},
      {"owner off the top left: 20 inside", {-300, -300, 200, 200}, {700, 400, 500, 400}, {}, QPoint(20, 20)},
      {"main window higher up lifts it", {100, 500, 400, 300}, {700, 700, 500, 400}, QRect(0, 0, 1600, 900), QPoint(130, 125)},
      {"main window lower changes nothing", {100, 100, 400, 300}, {700, 700, 500, 400}, QRect(0, 600, 800, 400), QPoint(130, 150)},
  };
  for (const Case& c : cases) {
    const auto got = FolderDialogPosition(desktop, c.owner, c.dialog, c.main);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.what;
    }
  }
}

// Installs a runner for one test and puts the previous one back at the end of the scope, also when
// an ASSERT leaves early. Declare it after the variables its lambda captures by reference, so that
// the runner is gone before they are.
class RunnerScope {
 public:
  explicit RunnerScope(FolderDialogRunner r) : previous_(SetFolderDialogRunner(std::move(r))) {}
  ~RunnerScope() { SetFolderDialogRunner(previous_); }

 private:
  FolderDialogRunner previous_;
};

TEST(FolderBrowse, OpensAtTheFolderAndAnswersTheChoiceWithSlash) {
  test::EnsureUiApp();
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("videos/2026"));
  const QString videos = QString::fromStdString(dir.file("videos"));
  QString seenDirectory, seenTitle;
  bool dirsOnly = false;
  RunnerScope scope([&](QFileDialog& dialog) {
    seenDirectory = dialog.directory().absolutePath();
    seenTitle = dialog.windowTitle();
    dirsOnly = dialog.fileMode() == QFileDialog::Directory && dialog.testOption(QFileDialog::ShowDirsOnly);
    dialog.selectFile(videos + QStringLiteral("/2026"));
    return true;
  });
  // The start path loses its trailing slash and blank before the dialog sees it; the answer gets a
  // slash added.
  EXPECT_EQ(BrowseForFolder(nullptr, QStringLiteral("Output folder"), videos + QStringLiteral("/ ")),
            videos + QStringLiteral("/2026/"));
  EXPECT_EQ(seenDirectory, videos);
  EXPECT_EQ(seenTitle, QStringLiteral("Output folder"));
  EXPECT_TRUE(dirsOnly);
}

TEST(FolderBrowse, CancelAnswersEmptyAndEmptyStartIsTheCurrentFolder) {
  test::EnsureUiApp();
  QString seenDirectory;
  RunnerScope scope([&](QFileDialog& dialog) {
    seenDirectory = dialog.directory().absolutePath();
    return false;
  });
  EXPECT_EQ(BrowseForFolder(nullptr, QStringLiteral("t"), QStringLiteral("  ")), QString());
  EXPECT_EQ(seenDirectory, QDir::currentPath());
}

TEST(FolderBrowse, ShownDialogMovesNearItsOwner) {
  test::EnsureUiApp();
  QWidget owner;
  owner.setGeometry(100, 100, 400, 300);
  owner.show();
  QPoint shownAt;
  QRect ownerFrame;
  RunnerScope scope([&](QFileDialog& dialog) {
    dialog.resize(500, 400);
    dialog.show();
    shownAt = dialog.pos();
    // Taken while both windows are shown, so that the two positions compared below belong
    // together.
    ownerFrame = owner.frameGeometry();
    dialog.hide();
    return false;
  });
  BrowseForFolder(&owner, QStringLiteral("t"), QDir::tempPath());
  // At most where the owner's rule puts it: 30 across, 50 down from the owner.
  EXPECT_LE(shownAt.x(), std::max(ownerFrame.left() + 30, 20));
  // The floor of 20 covers an owner near the desktop's edge, where the dialog is kept 20 inside.
  EXPECT_LE(shownAt.y(), std::max(ownerFrame.top() + 50, 20));
}

}  // namespace
}  // namespace orv
