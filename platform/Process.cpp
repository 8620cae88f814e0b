/*
 * Starts programs and collects their exit status. The start functions all end in Spawn, which sets
 * up descriptors, folder and signals for the child; the elevated and unelevated starts only put
 * another program, pkexec or setpriv, in front of the arguments. A started child must be waited
 * for exactly once: by the caller through WaitForProcess after StartProcess, or by the background
 * thread after a detached start.
 */
#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orv {
namespace {

// The pointers lead into the strings of `texts`, which must stay alive and unchanged while the
// result is used. The closing null marks the end of the list for the spawn call.
std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

int Spawn(const std::vector<std::string>& argv, const std::string& workingDir, char* const* envp, int* error) {
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = EINVAL;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Closes even descriptors without close-on-exec, so a lock made inheritable with
  // NamedLock::SetInheritable does not reach a child started here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());

  // The child starts with default signal handling and an empty signal mask,
  // whatever this process changed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals and the signal mask would otherwise pass through exec to the new program. Both
  // sets take effect only with the flags set below.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto args = CStrings(argv);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno. The folder change happens before the
  // program is run, so a relative "bin/tool" with the working folder /opt means /opt/bin/tool.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) *error = rc;
    return -1;
  }
  return pid;
}

// Without this wait an ended child would stay a zombie for as long as this process runs. The
// thread takes the exit status, so nobody else may wait for the same pid.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The user this root process acts for (pkexec or sudo), or 0 when none.
uid_t InvokingUser() {
  if (::geteuid() != 0) return 0;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value, &end, 10);
    // The whole text must be a number: "1000" passes, "1000x" does not, and the next variable is
    // tried. UINT_MAX is excluded because as a uid it is -1, which the id-changing calls read as
    // "leave unchanged".
    if (*end == '\0' && uid > 0 && uid < UINT_MAX) return static_cast<uid_t>(uid);
  }
  return 0;
}

}  // namespace

int StartProcess(const std::vector<std::string>& argv, const std::string& workingDir, int* error) {
  return Spawn(argv, workingDir, environ, error);
}

bool StartDetachedProcess(const std::vector<std::string>& argv, const std::string& workingDir, int* error) {
  const int pid = Spawn(argv, workingDir, environ, error);
  if (pid < 0) return false;
  ReapInBackground(pid);
  return true;
}

// A negative timeout blocks in waitpid; otherwise the child is polled every 5 ms. It is asked
// before the deadline is checked, so a timeout of 0 still reports a child that has ended. False
// means either time ran out or waitpid failed, as it does for a pid already collected. A child
// killed by signal 9 gives 137.
bool WaitForProcess(int pid, int timeoutMs, int* exitCode) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == pid) {
      if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool StartElevatedProcess(const std::vector<std::string>& argv, const std::string& workingDir) {
  // Has to be checked here: with pkexec in front the list is no longer empty, and Spawn's own
  // check would pass.
  if (argv.empty()) return false;
  std::vector<std::string> full{"pkexec"};
  full.insert(full.end(), argv.begin(), argv.end());
  return StartDetachedProcess(full, workingDir);
}

bool StartUnelevatedProcess(const std::vector<std::string>& argv, const std::string& workingDir, int* error) {
  const uid_t uid = InvokingUser();
  if (uid == 0) return StartDetachedProcess(argv, workingDir, error);

  struct passwd entry {};
  struct passwd* found = nullptr;
  // Holds the strings that the fields of `entry` point to, so it must live until the arguments and
  // environment are built.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    if (error) *error = ESRCH;
    return false;
  }
  // setpriv changes the ids and groups and then runs the program itself; the
  // child's home and user names are those of the user.
  std::vector<std::string> full{"setpriv",
                                "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(entry.pw_gid),
                                "--init-groups",
                                "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string item = *e;
    // The old values are left out rather than followed by new ones, so each of these names appears
    // once in the child's environment.
    if (item.rfind("HOME=", 0) == 0 || item.rfind("USER=", 0) == 0 || item.rfind("LOGNAME=", 0) == 0) continue;
    env.push_back(item);
  }
  env.push_back(std::string("HOME=") + entry.pw_dir);
  env.push_back(std::string("USER=") + entry.pw_name);
  env.push_back(std::string("LOGNAME=") + entry.pw_name);
  auto envp = CStrings(env);
  const int pid = Spawn(full, workingDir, envp.data(), error);
  if (pid < 0) return false;
  ReapInBackground(pid);
  return true;
}

std::string CurrentProgramPath() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink adds no closing NUL, so the text is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace orv
