#include "foundation/InstanceSlots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/IsolatedEnv.h"

extern char** environ;

namespace orv {
namespace {

const QString kBase = QStringLiteral("Kestrune_ORVE");

int TakeSlot() {
  int slot = -2;
  NamedLock lock = CreateInstanceMutex(kBase, &slot);
  return slot;  // the lock is released again on return
}

// A copy in another process: answers its slot as the exit code (255 for none).
int SlotOfNewCopy() {
  const pid_t pid = fork();
  if (pid == 0) {
    const int slot = TakeSlot();
    _exit(slot < 0 ? 255 : slot);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -100;
}

// A program that the copy starts and that outlives it (a player opened on a
// file, a helper); spawned as the program's own process functions do.
pid_t StartLongRunningProgram() {
  char arg0[] = "sleep";
  char arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  return posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(InstanceSlots, FirstFreeSlotIsTaken) {
  test::IsolatedEnv env;
  int slot = -2;
  InstanceSlotStatus status = InstanceSlotStatus::NoLock;
  NamedLock first = CreateInstanceMutex(kBase, &slot, &status);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(status, InstanceSlotStatus::Taken);
  EXPECT_TRUE(first.IsHeld());
  EXPECT_TRUE(std::filesystem::exists(env.runtimeDir() + "/Kestrune_ORVE"));
  NamedLock second = CreateInstanceMutex(kBase, &slot);
  EXPECT_EQ(slot, 1);
  EXPECT_TRUE(std::filesystem::exists(env.runtimeDir() + "/Kestrune_ORVE1"));
  NamedLock third = CreateInstanceMutex(kBase, &slot);
  EXPECT_EQ(slot, 2);
  second.Release();  // copies in taken 0 and 2: the next one takes 1
  EXPECT_EQ(SlotOfNewCopy(), 1);
  EXPECT_EQ(InstanceMutexName(kBase, 0), kBase);
  EXPECT_EQ(InstanceMutexName(kBase, 9), QStringLiteral("Kestrune_ORVE9"));
}

TEST(InstanceSlots, AnEleventhCopyIsToldThatAllSlotsAreTaken) {
  test::IsolatedEnv env;
  std::vector<NamedLock> running;
  for (int i = 0; i < kInstanceSlotCount; ++i) {
    int slot = -2;
    running.push_back(CreateInstanceMutex(kBase, &slot));
    ASSERT_EQ(slot, i);
  }
  int slot = -2;
  InstanceSlotStatus status = InstanceSlotStatus::Taken;
  NamedLock eleventh = CreateInstanceMutex(kBase, &slot, &status);
  EXPECT_EQ(slot, kNoInstanceSlot);
  EXPECT_EQ(status, InstanceSlotStatus::AllTaken);
  EXPECT_FALSE(eleventh.IsHeld());
  // Slot 9 is not shared: when its copy ends the slot is free for the next one.
  running[9].Release();
  EXPECT_EQ(SlotOfNewCopy(), 9);
  running[4].Release();
  EXPECT_EQ(SlotOfNewCopy(), 4);
}

TEST(InstanceSlots, CopiesStartedAtOnceNeverShareASlot) {
  test::IsolatedEnv env;
  constexpr int kCopies = 13;
  int go[2], results[2], hold[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(hold), 0);
  std::vector<pid_t> copies;
  for (int i = 0; i < kCopies; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(hold[1]);
      char c;
      (void)!read(go[0], &c, 1);  // every copy starts when the parent closes the pipe
      int slot = -2;
      NamedLock lock = CreateInstanceMutex(kBase, &slot);
      const signed char s = static_cast<signed char>(slot);
      (void)!write(results[1], &s, 1);
      (void)!read(hold[0], &c, 1);  // keep the slot until the parent has seen every answer
      _exit(0);
    }
    copies.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  close(hold[0]);
  std::multiset<int> taken;
  for (int i = 0; i < kCopies; ++i) {
    signed char s = 0;
    ASSERT_EQ(read(results[0], &s, 1), 1);
    taken.insert(s);
  }
  close(hold[1]);
  for (pid_t pid : copies) waitpid(pid, nullptr, 0);
  close(results[0]);
  close(results[1]);
  for (int s = 0; s < kInstanceSlotCount; ++s) EXPECT_EQ(taken.count(s), 1u) << "slot " << s;
  EXPECT_EQ(taken.count(kNoInstanceSlot), static_cast<size_t>(kCopies - kInstanceSlotCount));
}

TEST(InstanceSlots, ACrashedCopyFreesItsSlot) {
  test::IsolatedEnv env;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t copy = fork();
  if (copy == 0) {
    int slot = -2;
    NamedLock lock = CreateInstanceMutex(kBase, &slot);
    const char s = static_cast<char>(slot);
    (void)!write(ready[1], &s, 1);
    pause();
    _exit(0);
  }
  char s = -1;
  ASSERT_EQ(read(ready[0], &s, 1), 1);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(TakeSlot(), 1);
  Stop(copy);  // dies without releasing anything
  EXPECT_EQ(TakeSlot(), 0);
  close(ready[0]);
  close(ready[1]);
}

// The restart order: the old copy releases its slot, then starts the new copy.
// Programs the old copy started earlier (and still run) must not keep the slot,
// or the new copy would land in another slot and miss its own settings and
// temporary project.
TEST(InstanceSlots, ProgramsStartedByACopyDoNotKeepItsSlot) {
  test::IsolatedEnv env;
  int slot = -2;
  NamedLock mine = CreateInstanceMutex(kBase, &slot);
  ASSERT_EQ(slot, 0);
  const pid_t program = StartLongRunningProgram();
  ASSERT_GT(program, 0);
  EXPECT_EQ(SlotOfNewCopy(), 1);  // while the old copy runs, its slot is taken
  mine.Release();
  EXPECT_EQ(SlotOfNewCopy(), 0);  // the restarted copy gets the slot back
  Stop(program);
}

// Asked for explicitly, a child inherits the slot: it stays taken until every
// holder has ended, and is free again after that.
TEST(InstanceSlots, AnInheritedSlotIsHeldUntilTheLastHolderEnds) {
  test::IsolatedEnv env;
  int slot = -2;
  NamedLock mine = CreateInstanceMutex(kBase, &slot);
  ASSERT_EQ(slot, 0);
  ASSERT_TRUE(mine.SetInheritable(true));
  const pid_t program = StartLongRunningProgram();
  ASSERT_GT(program, 0);
  ASSERT_TRUE(mine.SetInheritable(false));
  mine.Release();
  EXPECT_EQ(SlotOfNewCopy(), 1);
  Stop(program);
  EXPECT_EQ(SlotOfNewCopy(), 0);
}

TEST(InstanceSlots, ASharedFolderNameTakenBySomeoneElseStillGivesSlots) {
  test::IsolatedEnv env;
  env.set("XDG_RUNTIME_DIR", "/proc");  // not ours
  env.set("TMPDIR", env.root() + "/shared-tmp");
  // Someone made our folder name first, open to everyone.
  const std::string squatted = env.root() + "/shared-tmp/kestrune-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir((env.root() + "/shared-tmp").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(squatted.c_str(), 0777), 0);
  ASSERT_EQ(chmod(squatted.c_str(), 0777), 0);
  int first = -2, second = -2;
  NamedLock a = CreateInstanceMutex(kBase, &first);
  NamedLock b = CreateInstanceMutex(kBase, &second);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(a.IsHeld() && b.IsHeld());
  // Nothing of ours went into the folder we do not own.
  EXPECT_TRUE(std::filesystem::is_empty(squatted));
}

TEST(InstanceSlots, WithoutAPrivateRuntimeFolderNoSlotIsClaimed) {
  test::IsolatedEnv env;
  env.set("XDG_RUNTIME_DIR", "/proc");  // not ours
  env.set("TMPDIR", "/proc/no-such-folder");
  env.set("XDG_CACHE_HOME", "/proc/no-such-folder");
  int slot = -2;
  InstanceSlotStatus status = InstanceSlotStatus::Taken;
  NamedLock lock = CreateInstanceMutex(kBase, &slot, &status);
  EXPECT_EQ(slot, kNoInstanceSlot);
  EXPECT_EQ(status, InstanceSlotStatus::NoLock);
  EXPECT_FALSE(lock.IsHeld());
}

}  // namespace
}  // namespace orv
