#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace orv
