/*
 * Checks the starting, waiting for and detaching of child processes by running small system
 * programs such as touch, false and sleep, then judging exit codes, errno values and files left in
 * a temporary folder. A child from StartProcess is followed by its pid and collected with
 * WaitForProcess. Detached and unelevated starts are only seen to succeed or fail, so their tests
 * poll for a file the child creates. ScopedEnv sets the variables for the unelevated case and puts
 * the old values back afterwards.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

TEST(Process, ArgumentsReachTheProgramUnchangedInTheGivenFolder) {
  test::TempDir dir;
  // Texts that a shell would split, expand or run.
  const std::vector<std::string> names = {"a b.txt", "x;touch injected", "$(touch injected2)", "`id`'\"q\"",
                                          "--", "*"};
  std::vector<std::string> argv{"touch"};
  argv.insert(argv.end(), names.begin(), names.end());
  int error = 0;
  const int pid = StartProcess(argv, dir.path(), &error);
  ASSERT_GT(pid, 0) << error;
  int code = -1;
  ASSERT_TRUE(WaitForProcess(pid, 10000, &code));
  EXPECT_EQ(code, 0);
  for (const auto& name : names) {
    if (name == "--") continue;  // touch takes it as the end of its options
    EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
  }
  // These would exist had a shell run the second half of "x;touch injected" or the $(...) text.
  EXPECT_FALSE(std::filesystem::exists(dir.file("injected")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("injected2")));
}

TEST(Process, ReportsMissingProgramAndExitStatus) {
  int error = 0;
  // A program that cannot be run fails the start itself, with the errno in error, and not as an
  // exit code of a child.
  EXPECT_EQ(StartProcess({"/nonexistent/program"}, {}, &error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(StartProcess({}, {}, &error), -1);
  EXPECT_EQ(error, EINVAL);

  int code = -1;
  const int pid = StartProcess({"false"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForProcess(pid, 10000, &code));
  EXPECT_EQ(code, 1);

  const int sleeper = StartProcess({"sleep", "30"});
  ASSERT_GT(sleeper, 0);
  // Running out of time leaves the child uncollected, so the same pid can be waited for again
  // below.
  EXPECT_FALSE(WaitForProcess(sleeper, 50, &code));
  ::kill(sleeper, SIGTERM);
  ASSERT_TRUE(WaitForProcess(sleeper, -1, &code));
  // Death by signal is reported the way shells do it: SIGTERM is 15, so the code is 143.
  EXPECT_EQ(code, 128 + SIGTERM);
}

TEST(Process, ChildInheritsNoDescriptorOfOurs) {
  test::TempDir dir;
  const std::string lockFile = dir.write("slot.lock", "");
  const int fd = ::open(lockFile.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  // Numbers 0 to 2 are the standard streams, which a child normally has open anyway, so the probe
  // would prove nothing for them.
  ASSERT_GE(fd, 3);
  // "self" is resolved by the process that looks it up, here the child, so this asks about the
  // child's descriptors and not ours.
  const std::string probe = "/proc/self/fd/" + std::to_string(fd);
  const int pid = StartProcess({"test", "-e", probe});
  ASSERT_GT(pid, 0);
  int code = -1;
  ASSERT_TRUE(WaitForProcess(pid, 10000, &code));
  EXPECT_EQ(code, 1) << "the child could see descriptor " << fd;
  ::close(fd);
}

TEST(Process, DetachedChildIsReaped) {
  test::TempDir dir;
  ASSERT_TRUE(StartDetachedProcess({"touch", "started"}, dir.path()));
  // The child ran, and no zombie is left behind: once the file exists, wait
  // until no child of ours remains unreaped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::HangBoundMs(10000));
  while (!std::filesystem::exists(dir.file("started")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("started")));
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG the answer is 0 while a child still runs; ECHILD comes only when none is left.
    // As -1 means any child, a test run earlier in this process must have collected its own.
    reaped = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped);
  int error = 0;
  EXPECT_FALSE(StartDetachedProcess({"/nonexistent/program"}, {}, &error));
  EXPECT_EQ(error, ENOENT);
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // had_ tells a variable that was set but empty from one that was not set.
    if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

bool WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::HangBoundMs(10000));
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Looks once more, so a file that appears just as the time runs out still counts.
  return std::filesystem::exists(path);
}

TEST(Process, UnelevatedStartRunsAsTheInvokingUser) {
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  {
    // Nobody elevated this process: a plain start under our own user.
    ScopedEnv pk("PKEXEC_UID", nullptr);
    ScopedEnv su("SUDO_UID", nullptr);
    ASSERT_TRUE(StartUnelevatedProcess({"touch", "plain"}, dir.path()));
    ASSERT_TRUE(WaitForFile(dir.file("plain")));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // The check under our own user has already run by now; only the change of user is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "dropping rights needs root";
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user 'nobody'";
  // setenv copies the text, so the temporary string may end with this statement.
  ScopedEnv pk("PKEXEC_UID", std::to_string(nobody->pw_uid).c_str());
  ASSERT_TRUE(StartUnelevatedProcess({"touch", "dropped"}, dir.path()));
  ASSERT_TRUE(WaitForFile(dir.file("dropped")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("dropped").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
}

TEST(Process, CurrentProgramPathIsThisTestProgram) {
  const std::string path = CurrentProgramPath();
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
}

}  // namespace
}  // namespace orv
