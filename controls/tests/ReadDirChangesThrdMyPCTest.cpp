#include "controls/ReadDirChangesThrdMyPC.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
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
  ASSERT_TRUE(watcher.WaitStarted(test::HangBoundMs(2000)));
  EXPECT_EQ(watcher.WatchedCount(), 2);
  dir.write("a/file.txt", "x");  // files are not reported
  ASSERT_EQ(::mkdir(dir.file("a/new").c_str(), 0700), 0);
  // A watched folder moved away ends its own watch; it arrives in a.
  ASSERT_EQ(std::rename(dir.file("b").c_str(), dir.file("a/b").c_str()), 0);
  std::vector<std::pair<int, QString>> got;
  auto collectUntil = [&](const std::string& last) {
    const QString name = QString::fromStdString(dir.file(last));
    return test::RunEventsUntil(
        [&] {
          int32_t action;
          QString path, oldName;
          while (watcher.PopChange(&action, &path, &oldName)) got.emplace_back(action, path);
          return !got.empty() && got.back().second == name;
        },
        3000);
  };
  ASSERT_TRUE(collectUntil("a/b"));
  ASSERT_EQ(::mkdir(dir.file("a/b/inner").c_str(), 0700), 0);
  // The kernel reports changes in order: once this last folder is in, so is
  // anything the changes before it could have brought.
  ASSERT_EQ(::mkdir(dir.file("a/last").c_str(), 0700), 0);
  ASSERT_TRUE(collectUntil("a/last"));
  ASSERT_EQ(got.size(), 3u) << "only the folder records";
  EXPECT_EQ(got[0], std::make_pair(1, QString::fromStdString(dir.file("a/new"))));
  EXPECT_EQ(got[1], std::make_pair(1, QString::fromStdString(dir.file("a/b"))));
  EXPECT_EQ(got[2], std::make_pair(1, QString::fromStdString(dir.file("a/last"))));
}

// Without an owner there is nothing to watch: the wait for the start ends as
// soon as the thread says so, long before the wait's own time-out.
TEST(ReadDirChangesThrdMyPC, StartsPromptlyEvenWithNothingToWatch) {
  test::EnsureUiApp();
  auto watcher = std::make_unique<SReadDirChangesThrdMyPC>();
  watcher->Start();  // no owner
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> started = answer->get_future();
  std::thread waiter([w = watcher.get(), answer] { answer->set_value(w->WaitStarted(24 * 3600 * 1000)); });
  if (started.wait_for(std::chrono::milliseconds(test::HangBoundMs(2000))) != std::future_status::ready) {
    ADD_FAILURE() << "the wait for the start went on although the thread had nothing to watch";
    // The waiter still uses the watcher: both are left to the end of the program.
    waiter.detach();
    (void)watcher.release();
    return;
  }
  waiter.join();
  EXPECT_FALSE(started.get());
}

}  // namespace
}  // namespace orv
