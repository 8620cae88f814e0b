#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/IsolatedEnv.h"

namespace orv {
namespace {

TEST(PrivateRuntimeDir, UsesTheRuntimeFolderOnlyWhenItIsPrivate) {
  test::IsolatedEnv env;
  env.set("TMPDIR", env.root() + "/tmp");
  std::filesystem::create_directories(env.root() + "/tmp");
  const std::string fallback = env.root() + "/tmp/kestrune-" + std::to_string(geteuid());

  EXPECT_EQ(PrivateRuntimeDir(), env.runtimeDir());

  // A runtime folder open to others, a relative one, or none: our own folder in TMPDIR.
  ASSERT_EQ(chmod(env.runtimeDir().c_str(), 0755), 0);
  EXPECT_EQ(PrivateRuntimeDir(), fallback);
  struct stat st;
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  env.set("XDG_RUNTIME_DIR", "relative");
  EXPECT_EQ(PrivateRuntimeDir(), fallback);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(PrivateRuntimeDir(), fallback);

  // Our folder name taken by something that is not our closed folder: never
  // used, and a private folder of our own in the cache folder takes its place.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string own = env.root() + "/cache/kestrune-runtime-" + host;
  ASSERT_EQ(chmod(fallback.c_str(), 0755), 0);
  EXPECT_EQ(PrivateRuntimeDir(), own);
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove(fallback);
  std::filesystem::create_directories(env.root() + "/elsewhere");
  chmod((env.root() + "/elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(env.root() + "/elsewhere", fallback);
  EXPECT_EQ(PrivateRuntimeDir(), own);
  {
    NamedLock lock;
    EXPECT_EQ(lock.TryLock("Kestrune_ORVE"), NamedLock::Result::Taken);
    EXPECT_TRUE(std::filesystem::exists(own + "/Kestrune_ORVE"));
  }
  EXPECT_FALSE(std::filesystem::exists(env.root() + "/elsewhere/Kestrune_ORVE"));

  // When our own folder is no longer private either, no lock is had at all.
  ASSERT_EQ(chmod(own.c_str(), 0755), 0);
  EXPECT_EQ(PrivateRuntimeDir(), "");
  NamedLock lock;
  EXPECT_EQ(lock.TryLock("Kestrune_ORVE"), NamedLock::Result::Failed);
}

TEST(NamedLock, OneHolderPerNameUntilReleased) {
  test::IsolatedEnv env;
  NamedLock a, b, c;
  EXPECT_EQ(a.TryLock("Kestrune_ORVE"), NamedLock::Result::Taken);
  EXPECT_TRUE(a.IsHeld());
  EXPECT_TRUE(std::filesystem::exists(env.runtimeDir() + "/Kestrune_ORVE"));
  // Even inside one process a second open of the name is a second holder.
  EXPECT_EQ(b.TryLock("Kestrune_ORVE"), NamedLock::Result::Busy);
  EXPECT_FALSE(b.IsHeld());
  EXPECT_EQ(c.TryLock("Kestrune_ORVE1"), NamedLock::Result::Taken);
  NamedLock moved = std::move(a);
  EXPECT_FALSE(a.IsHeld());
  EXPECT_EQ(b.TryLock("Kestrune_ORVE"), NamedLock::Result::Busy);
  moved.Release();
  moved.Release();
  EXPECT_EQ(b.TryLock("Kestrune_ORVE"), NamedLock::Result::Taken);
  for (const char* bad : {"", ".", "..", "a/b", "../Kestrune_ORVE"}) {
    NamedLock d;
    EXPECT_EQ(d.TryLock(bad), NamedLock::Result::Failed) << bad;
  }
}

// A name used once per run: its file goes with the lock, and the name stays
// exclusive while holders come and go.
TEST(NamedLock, AFileRemovedOnReleaseLeavesNothingAndStaysExclusive) {
  test::IsolatedEnv env;
  const std::string file = env.runtimeDir() + "/output-1234";
  {
    NamedLock a, b;
    ASSERT_EQ(a.TryLock("output-1234", true), NamedLock::Result::Taken);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(b.TryLock("output-1234", true), NamedLock::Result::Busy);
    a.Release();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(b.TryLock("output-1234", true), NamedLock::Result::Taken);
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  // Several processes take and give back the name as fast as they can; each
  // holder marks a shared file while it holds the lock, and finding the mark
  // already set means two held it at once.
  const std::string mark = env.root() + "/held";
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int overlaps = 0, taken = 0;
      // Busy answers are expected; each child goes on until it held the
      // name some times (bounded, so a starved child still ends).
      for (int round = 0; round < 200000 && taken < 50; ++round) {
        NamedLock lock;
        if (lock.TryLock("output-race", true) != NamedLock::Result::Taken) continue;
        ++taken;
        const int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) {
          ++overlaps;
        } else {
          ::close(fd);
          ::unlink(mark.c_str());
        }
      }
      const char c = overlaps == 0 && taken > 0 ? 'k' : 'x';
      if (::write(pipes[1], &c, 1) != 1) _exit(2);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    char c = 0;
    ASSERT_EQ(::read(pipes[0], &c, 1), 1);
    EXPECT_EQ(c, 'k');
    (void)pid;
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(pipes[0]);
  ::close(pipes[1]);
  EXPECT_FALSE(std::filesystem::exists(env.runtimeDir() + "/output-race"));
}

}  // namespace
}  // namespace orv
