#include "controls/ReadDirChangesThrdMyPC.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

TEST(ReadDirChangesThrdMyPC, ReportsFolderNamesOnlyFromEveryWatchedFolder) {
  test::EnsureUiApp();
  test::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("b").c_str(), 0700), 0);
  QObject owner;
  SReadDirChangesThrdMyPC watcher;
  watcher.OwnerWindow = &owner;
  watcher.Folders = {QString::fromStdString(dir.file("a")), QString::fromStdString(dir.file("b")),
                     QString::fromStdString(dir.file("missing"))};
  watcher.Start();
  ASSERT_TRUE(watcher.WaitStarted(2000));
  EXPECT_EQ(watcher.WatchedCount(), 2);
  dir.write("a/file.txt", "x");  // files are not reported
  ASSERT_EQ(::mkdir(dir.file("a/new").c_str(), 0700), 0);
  // A watched folder moved away ends its own watch; it arrives in a.
  ASSERT_EQ(std::rename(dir.file("b").c_str(), dir.file("a/b").c_str()), 0);
  ::usleep(100000);
  ASSERT_EQ(::mkdir(dir.file("a/b/inner").c_str(), 0700), 0);
  std::vector<std::pair<int, QString>> got;
  QElapsedTimer timer;
  timer.start();
  while ((got.size() < 2 || timer.elapsed() < 300) && timer.elapsed() < test::HangBoundMs(3000)) {
    int32_t action;
    QString name, oldName;
    while (watcher.PopChange(&action, &name, &oldName)) got.emplace_back(action, name);
    ::usleep(5000);
  }
  ASSERT_EQ(got.size(), 2u) << "only the folder records";
  EXPECT_EQ(got[0], std::make_pair(1, QString::fromStdString(dir.file("a/new"))));
  EXPECT_EQ(got[1], std::make_pair(1, QString::fromStdString(dir.file("a/b"))));
}

TEST(ReadDirChangesThrdMyPC, StartsPromptlyEvenWithNothingToWatch) {
  test::EnsureUiApp();
  SReadDirChangesThrdMyPC watcher;
  watcher.Start();  // no owner
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(watcher.WaitStarted(2000));
  EXPECT_LT(timer.elapsed(), 1500);
}

}  // namespace
}  // namespace orv
