// The temporary output of a production: where it is made, what a commit and a
// discard do to the destination, and the guard between processes.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "produce/StagedOutput.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// What a run writes into its temporary file before it commits it.
void WriteOutput(const StagedOutput& staged) {
  std::ofstream(staged.TempPath().toStdString(), std::ios::binary) << "output";
}

int FileCount(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(StagedOutput, CommitReplacesTheDestinationDiscardLeavesItAlone) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const std::string dest = dir.write("joined.m2ts", "old");
  {
    StagedOutput staged;
    ASSERT_EQ(staged.Begin(Q(dest), nullptr), StagedOutput::Result::Ready);
    const QFileInfo temp(staged.TempPath());
    EXPECT_EQ(temp.absolutePath(), QFileInfo(Q(dest)).absolutePath());  // same folder: the rename stays on one disk
    EXPECT_TRUE(temp.fileName().startsWith(QLatin1Char('.')));
    EXPECT_TRUE(temp.fileName().endsWith(QStringLiteral(".m2ts")));     // the container follows the extension
    EXPECT_EQ(temp.size(), 0);
    EXPECT_EQ(test::ReadFileText(dest), "old");
  }  // never committed: gone, destination as it was
  EXPECT_EQ(test::ReadFileText(dest), "old");
  EXPECT_EQ(FileCount(dir.path()), 1);

  StagedOutput staged;
  ASSERT_EQ(staged.Begin(Q(dest), nullptr), StagedOutput::Result::Ready);
  {
    std::FILE* f = std::fopen(staged.TempPath().toUtf8().constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
  }
  QString reason;
  ASSERT_TRUE(staged.Commit(&reason)) << reason.toStdString();
  EXPECT_EQ(test::ReadFileText(dest), "new");
  EXPECT_EQ(FileCount(dir.path()), 1);
}

// A temporary file that someone else replaced is not ours: never deleted,
// never renamed over the destination.
TEST(StagedOutput, AReplacedTemporaryFileIsNeitherDeletedNorCommitted) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const std::string dest = dir.write("out.mkv", "old");
  StagedOutput staged;
  ASSERT_EQ(staged.Begin(Q(dest), nullptr), StagedOutput::Result::Ready);
  const std::string temp = staged.TempPath().toStdString();
  std::filesystem::remove(temp);
  dir.write(std::filesystem::path(temp).filename().string(), "someone else's");
  QString reason;
  EXPECT_FALSE(staged.Commit(&reason));
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_EQ(test::ReadFileText(dest), "old");
  EXPECT_EQ(test::ReadFileText(temp), "someone else's");
}

// Two processes, one destination: the second is refused while the first
// holds it, also through another spelling of the path, and gets it once the
// first has ended.
TEST(StagedOutput, AnotherProcessWritingTheDestinationIsRefused) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const std::string dest = dir.file("joined.mkv");
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StagedOutput staged;
    const bool ready = staged.Begin(Q(dest), nullptr) == StagedOutput::Result::Ready;
    char c = ready ? 'r' : 'f';
    if (::write(toParent[1], &c, 1) != 1) _exit(2);
    if (::read(toChild[0], &c, 1) != 1) _exit(3);
    _exit(0);  // ends without a discard: the kernel drops the guard
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  StagedOutput second;
  QString reason;
  EXPECT_EQ(second.Begin(Q(dir.path() + "/./joined.mkv"), &reason), StagedOutput::Result::Busy);
  EXPECT_TRUE(reason.startsWith(QStringLiteral("Another production is writing this output file"))) << reason.toStdString();
  c = 'x';
  ASSERT_EQ(::write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(second.Begin(Q(dest), &reason), StagedOutput::Result::Ready);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

// The guard of a destination lives as long as the run that writes it: many
// runs leave no lock files behind in the runtime folder.
TEST(StagedOutput, RunsLeaveNoGuardFilesBehind) {
  test::IsolatedEnv env;
  test::TempDir dir;
  for (int i = 0; i < 5; ++i) {
    StagedOutput staged;
    ASSERT_EQ(staged.Begin(Q(dir.file("out" + std::to_string(i) + ".mkv")), nullptr), StagedOutput::Result::Ready);
    EXPECT_EQ(FileCount(OutputGuardFolder()), 1);
    if (i % 2 == 0) {
      QString reason;
      WriteOutput(staged);
      EXPECT_TRUE(staged.Commit(&reason)) << reason.toStdString();
    }
  }
  EXPECT_EQ(FileCount(OutputGuardFolder()), 0);
}

// A run that wrote nothing has no output, whatever it believes it copied: the
// empty file never replaces the destination, and the reason says so.
TEST(StagedOutput, AnEmptyOutputIsNeverCommitted) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const std::string dest = dir.write("out.mkv", "the user's file");
  StagedOutput staged;
  QString reason;
  ASSERT_EQ(staged.Begin(Q(dest), &reason), StagedOutput::Result::Ready);
  EXPECT_FALSE(staged.Commit(&reason));
  EXPECT_EQ(reason, QStringLiteral("The output file is empty: nothing was written into it."));
  EXPECT_EQ(test::ReadFileText(dest), "the user's file");
  EXPECT_EQ(FileCount(dir.path()), 1);
}

int GuardFiles(const std::string& guards) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(guards))
    n += e.path().filename().string().rfind("output-", 0) == 0 ? 1 : 0;
  return n;
}

// A program that ends (a termination, a restart) while a run writes: the
// run's temporary file and its guard go, the destination stays as it was,
// the run can no longer commit, and no run starts a file afterwards. Run in
// a child process, which stands for the program that ends.
TEST(StagedOutput, AProgramThatEndsRemovesTheFilesOfRunsUnderWay) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const std::string dest = dir.write("joined.mp4", "old");
  const std::string runtime = OutputGuardFolder();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StagedOutput run;
    if (run.Begin(Q(dest), nullptr) != StagedOutput::Result::Ready) _exit(1);
    std::FILE* f = std::fopen(run.TempPath().toUtf8().constData(), "w");
    if (!f || std::fputs("partial", f) < 0 || std::fclose(f) != 0) _exit(2);
    if (FileCount(dir.path()) != 2 || GuardFiles(runtime) != 1) _exit(3);
    RemoveUnfinishedOutputs();
    if (FileCount(dir.path()) != 1 || GuardFiles(runtime) != 0) _exit(4);
    QString reason;
    if (run.Commit(&reason)) _exit(5);
    if (test::ReadFileText(dest) != "old") _exit(6);
    StagedOutput late;
    if (late.Begin(Q(dir.file("late.mp4")), nullptr) != StagedOutput::Result::Failed) _exit(7);
    if (FileCount(dir.path()) != 1 || GuardFiles(runtime) != 0) _exit(8);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::ReadFileText(dest), "old");
}

// Guard files of runs whose program was killed (it could not give them
// back) go when the next run starts; a guard another process holds stays,
// and that run is still refused its destination.
TEST(StagedOutput, GuardsOfKilledRunsGoWhenARunStarts) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const std::string runtime = OutputGuardFolder();
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const std::string held = dir.file("held.mkv");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StagedOutput killed, holding;
    const bool ready = killed.Begin(Q(dir.file("killed.mkv")), nullptr) == StagedOutput::Result::Ready &&
                       holding.Begin(Q(held), nullptr) == StagedOutput::Result::Ready;
    char c = ready ? 'r' : 'f';
    if (::write(toParent[1], &c, 1) != 1) _exit(2);
    if (::read(toChild[0], &c, 1) != 1) _exit(3);
    _exit(0);  // ends without giving the guards back
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  ASSERT_EQ(GuardFiles(runtime), 2);
  {
    // The child holds both: a new run leaves them.
    StagedOutput run;
    ASSERT_EQ(run.Begin(Q(dir.file("other.mkv")), nullptr), StagedOutput::Result::Ready);
    EXPECT_EQ(GuardFiles(runtime), 3);
  }
  EXPECT_EQ(GuardFiles(runtime), 2);
  c = 'x';
  ASSERT_EQ(::write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Killed: its two guard files stay until a run starts.
  ASSERT_EQ(GuardFiles(runtime), 2);
  {
    StagedOutput run;
    ASSERT_EQ(run.Begin(Q(dir.file("other.mkv")), nullptr), StagedOutput::Result::Ready);
    EXPECT_EQ(GuardFiles(runtime), 1);  // its own
  }
  EXPECT_EQ(GuardFiles(runtime), 0);
  // The runtime folder may be the session's, shared with other programs: a
  // file there, even one named exactly like a guard, is not ours and stays.
  const std::string shared = env.runtimeDir();
  const std::vector<std::string> foreign = {shared + "/output-of-another-program",
                                            shared + "/output-" + std::string(40, 'a'),
                                            runtime + "/output-of-another-program"};
  for (const std::string& file : foreign) std::ofstream(file) << "kept";
  {
    StagedOutput run;
    ASSERT_EQ(run.Begin(Q(dir.file("third.mkv")), nullptr), StagedOutput::Result::Ready);
  }
  for (const std::string& file : foreign) EXPECT_TRUE(std::filesystem::exists(file)) << file;
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST(StagedOutput, AFolderAtTheDestinationIsRefused) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const std::string dest = dir.file("folder.mkv");
  std::filesystem::create_directory(dest);
  StagedOutput staged;
  QString reason;
  EXPECT_EQ(staged.Begin(Q(dest), &reason), StagedOutput::Result::Failed);
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_TRUE(std::filesystem::is_directory(dest));
  EXPECT_EQ(FileCount(dir.path()), 0);
}

// The output goes where the system resolves the destination, never where its
// text seems to point: a folder that does not exist refuses the run before
// anything is written, and ".." after a linked folder leaves from the link's
// target, as the system takes it.
TEST(StagedOutput, TheDestinationIsResolvedAsTheSystemResolvesIt) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const std::string mine = dir.write("mine.mkv", "the user's file");
  std::filesystem::create_directories(dir.file("other/deep"));
  std::filesystem::create_directory_symlink(dir.file("other/deep"), dir.file("jump"));

  StagedOutput missing;
  QString reason;
  EXPECT_EQ(missing.Begin(Q(dir.file("missing/../mine.mkv")), &reason), StagedOutput::Result::Failed);
  EXPECT_TRUE(reason.startsWith(QStringLiteral("The output folder does not exist: "))) << reason.toStdString();
  EXPECT_EQ(FileCount(dir.path()), 1);
  EXPECT_EQ(ResolveOutputPath(Q(dir.file("missing/../mine.mkv"))), QString());

  StagedOutput linked;
  ASSERT_EQ(linked.Begin(Q(dir.file("jump/../mine.mkv")), &reason), StagedOutput::Result::Ready);
  EXPECT_EQ(linked.Destination(), Q(std::filesystem::canonical(dir.file("other")).string() + "/mine.mkv"));
  EXPECT_EQ(QFileInfo(linked.TempPath()).absolutePath(), Q(std::filesystem::canonical(dir.file("other")).string()));
  WriteOutput(linked);
  ASSERT_TRUE(linked.Commit(&reason)) << reason.toStdString();
  EXPECT_EQ(test::ReadFileText(mine), "the user's file");
  EXPECT_TRUE(std::filesystem::exists(dir.file("other/mine.mkv")));
}

}  // namespace
}  // namespace orv
