#include "platform/FolderWatch.h"

#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/HangNet.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

struct Change {
  int action;
  std::string name;
  std::string oldName;
  bool operator==(const Change&) const = default;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.action << " " << c.name << " <- " << c.oldName; }

// A watched folder "w" and a folder "out" beside it on the same file system.
class FolderWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    watched_ = temp_.path() + "/w";
    outside_ = temp_.path() + "/out";
    ASSERT_EQ(::mkdir(watched_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(outside_.c_str(), 0700), 0);
  }
  std::string In(const std::string& name) const { return watched_ + "/" + name; }
  std::string Out(const std::string& name) const { return outside_ + "/" + name; }
  static void Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  // Collects changes until `count` arrived or two seconds passed.
  std::vector<Change> Collect(FolderWatch& watch, size_t count) {
    std::vector<Change> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::HangBoundMs(2000));
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      std::vector<FolderChange> changes;
      if (!watch.Wait(50, &changes)) break;
      for (const FolderChange& c : changes) got.push_back({c.Action, c.Name.toStdString(), c.OldName.toStdString()});
    }
    // Anything beyond the expected count shows up as a failure too.
    std::vector<FolderChange> more;
    watch.Wait(30, &more);
    for (const FolderChange& c : more) got.push_back({c.Action, c.Name.toStdString(), c.OldName.toStdString()});
    return got;
  }

  test::TempDir temp_;
  std::string watched_;
  std::string outside_;
};

TEST_F(FolderWatchTest, ReportsEachKindOfChange) {
  Write(In("old.txt"), "x");
  Write(Out("incoming.txt"), "y");
  FolderWatch watch;
  QString error;
  ASSERT_TRUE(watch.Open(QString::fromStdString(watched_), &error)) << error.toStdString();

  Write(In("new.txt"), "abc");
  {
    // An addition, then the write as a modification (one per read of the kernel's queue).
    const std::vector<Change> got = Collect(watch, 2);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], (Change{1, In("new.txt"), ""}));
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], (Change{3, In("new.txt"), ""}));
  }
  {  // several writes to one open file: one modification
    FILE* f = std::fopen(In("old.txt").c_str(), "a");
    for (int i = 0; i < 20; ++i) std::fputs("more\n", f), std::fflush(f);
    std::fclose(f);
  }
  EXPECT_EQ(Collect(watch, 1), (std::vector<Change>{{3, In("old.txt"), ""}}));
  ASSERT_EQ(std::rename(In("new.txt").c_str(), In("renamed.txt").c_str()), 0);
  EXPECT_EQ(Collect(watch, 1), (std::vector<Change>{{5, In("renamed.txt"), In("new.txt")}}));
  ASSERT_EQ(std::rename(In("renamed.txt").c_str(), Out("gone.txt").c_str()), 0);
  EXPECT_EQ(Collect(watch, 1), (std::vector<Change>{{2, In("renamed.txt"), ""}}));
  ASSERT_EQ(std::rename(Out("incoming.txt").c_str(), In("incoming.txt").c_str()), 0);
  EXPECT_EQ(Collect(watch, 1), (std::vector<Change>{{1, In("incoming.txt"), ""}}));
  ASSERT_EQ(::mkdir(In("sub").c_str(), 0700), 0);
  ASSERT_EQ(::unlink(In("old.txt").c_str()), 0);
  EXPECT_EQ(Collect(watch, 2), (std::vector<Change>{{1, In("sub"), ""}, {2, In("old.txt"), ""}}));
  // Inside a subfolder nothing is reported; a folder renamed directly inside is.
  Write(In("sub/deep.txt"), "z");
  ASSERT_EQ(std::rename(In("sub").c_str(), In("sub2").c_str()), 0);
  EXPECT_EQ(Collect(watch, 1), (std::vector<Change>{{5, In("sub2"), In("sub")}}));
  EXPECT_EQ(watch.Rescans(), 0);
}

TEST_F(FolderWatchTest, KernelQueueOverflowListsTheFolderAgain) {
  Write(In("stays.txt"), "1");
  Write(In("removed.txt"), "2");
  Write(In("changed.txt"), "3");
  Write(In("flip"), "4");
  FolderWatch watch;
  ASSERT_TRUE(watch.Open(QString::fromStdString(watched_), nullptr));
  // Far more events than the kernel keeps for an unread watch (16384 by
  // default): two for each rename.
  for (int i = 0; i < 9000; ++i) {
    ASSERT_EQ(std::rename(In("flip").c_str(), In("flop").c_str()), 0);
    ASSERT_EQ(std::rename(In("flop").c_str(), In("flip").c_str()), 0);
  }
  // Changes after the kernel's queue is full are known only from the listing.
  ASSERT_EQ(::unlink(In("removed.txt").c_str()), 0);
  {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, In("changed.txt").c_str(), times, 0), 0);
  }
  Write(In("added.txt"), "5");

  std::vector<FolderChange> changes;
  ASSERT_TRUE(watch.Wait(2000, &changes));
  EXPECT_EQ(watch.Rescans(), 1);
  // The renames the kernel kept come first, then the comparison with the
  // listing: exactly the changes the lost events stood for.
  std::vector<Change> tail;
  size_t renames = 0;
  for (const FolderChange& c : changes) {
    if (c.Action == 5) {
      ++renames;
      continue;
    }
    tail.push_back({c.Action, c.Name.toStdString(), c.OldName.toStdString()});
  }
  EXPECT_GT(renames, 8000u);
  const std::vector<Change> expected = {{2, In("removed.txt"), ""}, {1, In("added.txt"), ""}, {3, In("changed.txt"), ""}};
  EXPECT_EQ(tail, expected);
}

TEST_F(FolderWatchTest, FailuresAreReported) {
  FolderWatch missing;
  QString error;
  EXPECT_FALSE(missing.Open(QString::fromStdString(In("nothing")), &error));
  EXPECT_FALSE(error.isEmpty());
  std::vector<FolderChange> changes;
  EXPECT_FALSE(missing.Wait(0, &changes));

  // The watched folder going away ends the watch.
  const std::string doomed = In("doomed");
  ASSERT_EQ(::mkdir(doomed.c_str(), 0700), 0);
  FolderWatch watch;
  ASSERT_TRUE(watch.Open(QString::fromStdString(doomed), nullptr));
  ASSERT_EQ(::rmdir(doomed.c_str()), 0);
  bool alive = true;
  for (int i = 0; i < 20 && alive; ++i) alive = watch.Wait(50, &changes);
  EXPECT_FALSE(alive);
}

TEST_F(FolderWatchTest, WakeEndsAWaitAtOnce) {
  FolderWatch watch;
  ASSERT_TRUE(watch.Open(QString::fromStdString(watched_), nullptr));
  watch.Wake();
  // The wait's own time-out would outlast the test: only the wake can end it.
  // Should the wake be lost, a change made after the hang bound ends it.
  test::HangNet net(2000, [&] { ::close(::open(In("rescue").c_str(), O_CREAT | O_WRONLY, 0600)); });
  std::vector<FolderChange> changes;
  EXPECT_TRUE(watch.Wait(24 * 3600 * 1000, &changes));
  EXPECT_TRUE(net.Release()) << "the wait ended by a change, not by the wake";
  EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST_F(FolderWatchTest, SeveralFoldersInOneWatch) {
  ASSERT_EQ(::mkdir(In("a").c_str(), 0700), 0);
  FolderWatch watch;
  ASSERT_TRUE(watch.Open(QString::fromStdString(watched_), nullptr));
  ASSERT_TRUE(watch.Open(QString::fromStdString(outside_), nullptr));
  // A move from one watched folder to the other is a rename; folders are marked.
  ASSERT_EQ(std::rename(In("a").c_str(), Out("b").c_str()), 0);
  std::vector<FolderChange> changes;
  for (int i = 0; i < 20 && changes.empty(); ++i) ASSERT_TRUE(watch.Wait(50, &changes));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Action, 5);
  EXPECT_EQ(changes[0].Name.toStdString(), Out("b"));
  EXPECT_EQ(changes[0].OldName.toStdString(), In("a"));
  EXPECT_TRUE(changes[0].IsFolder);
}

}  // namespace
}  // namespace orv
