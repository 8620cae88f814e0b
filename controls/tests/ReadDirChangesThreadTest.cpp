#include "controls/ReadDirChangesThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/HangNet.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// Counts the watcher's events.
class Owner : public QObject {
 public:
  int events = 0;
  bool event(QEvent* e) override {
    if (e->type() == kFolderChangedEvent) {
      ++events;
      return true;
    }
    return QObject::event(e);
  }
};

struct Record {
  int action;
  QString name;
  QString oldName;
};

bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > test::HangBoundMs(ms)) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ::usleep(2000);
  }
  return true;
}

std::vector<Record> PopAll(SReadDirChangesThread& thread) {
  std::vector<Record> all;
  Record r;
  while (thread.PopChange(&r.action, &r.name, &r.oldName)) all.push_back(r);
  return all;
}

void Touch(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
}

TEST(ReadDirChangesThread, QueuesRecordsAndPostsOneEventEach) {
  test::EnsureUiApp();
  test::TempDir dir;
  Owner owner;
  SReadDirChangesThread thread;
  thread.OwnerWindow = &owner;
  thread.SetWatchDir(QString::fromStdString(dir.path() + "/"));
  EXPECT_EQ(thread.WatchDir(), QString::fromStdString(dir.path()));
  thread.Start();
  ASSERT_TRUE(WaitFor([&] { return thread.Armed(); }));
  Touch(dir.file("clip.avi"));
  ASSERT_TRUE(WaitFor([&] { return owner.events >= 2; }));
  const std::vector<Record> got = PopAll(thread);
  ASSERT_GE(got.size(), 2u);
  const QString path = QString::fromStdString(dir.file("clip.avi"));
  EXPECT_EQ(got[0].action, 1);
  EXPECT_EQ(got[0].name, path);
  // The write shows as a modification (the kernel may split it over two reads).
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].action, 3);
    EXPECT_EQ(got[i].name, path);
  }
  Record empty{7, "x", "y"};
  EXPECT_FALSE(thread.PopChange(&empty.action, &empty.name, &empty.oldName));
  EXPECT_EQ(empty.action, 0);
  EXPECT_TRUE(empty.name.isEmpty());
  EXPECT_TRUE(empty.oldName.isEmpty());
  EXPECT_FALSE(thread.WatchFailed());
}

TEST(ReadDirChangesThread, PauseHoldsRemovalsBackAndQueuesThemFirstInOrder) {
  test::EnsureUiApp();
  test::TempDir dir;
  for (int i = 0; i < 510; ++i) Touch(dir.file("f" + std::to_string(i)));
  Owner owner;
  SReadDirChangesThread thread;
  thread.OwnerWindow = &owner;
  thread.SetWatchDir(QString::fromStdString(dir.path()));
  thread.Start();
  ASSERT_TRUE(WaitFor([&] { return thread.Armed(); }));
  thread.SetPaused(true);
  for (int i = 0; i < 510; ++i) ASSERT_EQ(::unlink(dir.file("f" + std::to_string(i)).c_str()), 0);
  // Other changes go on while paused; this one also shows the removals
  // before it have reached the watcher.
  ASSERT_EQ(::mkdir(dir.file("marker").c_str(), 0700), 0);
  ASSERT_TRUE(WaitFor([&] { return owner.events >= 1; }));
  std::vector<Record> got = PopAll(thread);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].action, 1);
  EXPECT_EQ(got[0].name, QString::fromStdString(dir.file("marker")));

  thread.SetPaused(false);
  ASSERT_EQ(::mkdir(dir.file("after").c_str(), 0700), 0);
  ASSERT_TRUE(WaitFor([&] { return owner.events >= 1 + 501 + 1; }));
  got = PopAll(thread);
  ASSERT_EQ(got.size(), 502u);
  // At most 501 held: the oldest nine were dropped; the rest in order, before
  // the change that came after the pause.
  for (int i = 0; i < 501; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)].action, 2);
    EXPECT_EQ(got[static_cast<size_t>(i)].name, QString::fromStdString(dir.file("f" + std::to_string(i + 9))));
  }
  EXPECT_EQ(got[501].action, 1);
  EXPECT_EQ(got[501].name, QString::fromStdString(dir.file("after")));
}

TEST(ReadDirChangesThread, QueueKeepsTheNewest1001) {
  // The queue as the watcher fills it, one record at a time: every record is
  // announced, also those dropped later, and the newest 1001 are kept.
  test::EnsureUiApp();
  Owner owner;
  QObject* target = &owner;
  FolderChangeQueue queue(&target, kFolderChangedEvent);
  for (int i = 0; i < 1200; ++i)
    queue.Push(FolderChange{i % 2 ? 3 : 1, QStringLiteral("/w/n%1").arg(i / 2), QString(), false});
  QCoreApplication::sendPostedEvents(&owner, kFolderChangedEvent);
  EXPECT_EQ(owner.events, 1200);
  std::vector<Record> got;
  Record r;
  while (queue.Pop(&r.action, &r.name, &r.oldName)) got.push_back(r);
  ASSERT_EQ(got.size(), 1001u);
  // The oldest 199 went: the first kept is the modification of n99.
  EXPECT_EQ(got.front().action, 3);
  EXPECT_EQ(got.front().name, QStringLiteral("/w/n99"));
  EXPECT_EQ(got.back().action, 3);
  EXPECT_EQ(got.back().name, QStringLiteral("/w/n599"));
}

TEST(ReadDirChangesThread, EndsAtOnceWithoutOwnerOrFolderAndReportsAFailedWatch) {
  test::EnsureUiApp();
  test::TempDir dir;
  {
    SReadDirChangesThread thread;
    thread.SetWatchDir(QString::fromStdString(dir.path()));
    thread.Start();
    EXPECT_TRUE(WaitFor([&] { return thread.Finished(); }));
    EXPECT_FALSE(thread.WatchFailed());
  }
  Owner owner;
  {
    SReadDirChangesThread thread;
    thread.OwnerWindow = &owner;
    thread.Start();
    EXPECT_TRUE(WaitFor([&] { return thread.Finished(); }));
  }
  {
    SReadDirChangesThread thread;
    thread.OwnerWindow = &owner;
    thread.SetWatchDir(QString::fromStdString(dir.file("missing")));
    thread.Start();
    EXPECT_TRUE(WaitFor([&] { return thread.Finished(); }));
    EXPECT_TRUE(thread.WatchFailed());
    EXPECT_FALSE(thread.WatchError().isEmpty());
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(owner.events, 0);
}

// The watcher's own wait would outlast the test; destroying the watcher
// wakes it at once. Should the wake not come, a change made in the folder
// after the hang bound ends the wait instead, and the test fails.
TEST(ReadDirChangesThread, DestroyingAWaitingThreadWakesIt) {
  test::EnsureUiApp();
  test::TempDir dir;
  Owner owner;
  auto thread = std::make_unique<SReadDirChangesThread>();
  thread->OwnerWindow = &owner;
  thread->WaitMs = 24 * 3600 * 1000;
  thread->SetWatchDir(QString::fromStdString(dir.path()));
  thread->Start();
  ASSERT_TRUE(WaitFor([&] { return thread->Armed(); }));
  test::HangNet net(3000, [&] { Touch(dir.file("rescue")); });
  thread.reset();
  EXPECT_TRUE(net.Release()) << "the thread ended only when the folder changed, not when it was stopped";
}

}  // namespace
}  // namespace orv
