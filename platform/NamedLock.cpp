#include "platform/NamedLock.h"

#include <cerrno>
#include <dirent.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace orv {
namespace {

bool IsPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Makes each missing folder of an absolute path with mode 0700 and answers
// whether the last one is a private folder of ours (never through a link).
bool MakePrivateFolderPath(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return false;
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos < dir.size() && dir[pos] != '/') continue;
    if (mkdir(dir.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && IsPrivateFolder(st);
}

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "localhost";
  std::string name(host);
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace

std::string PrivateRuntimeDir() {
  struct stat st;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && IsPrivateFolder(st)) return runtime;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  const std::string dir = base + "/kestrune-" + std::to_string(geteuid());
  // Someone else may have made the name first, as a folder or a link: lstat
  // does not follow links, so only our own closed folder passes.
  if ((mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && lstat(dir.c_str(), &st) == 0 && IsPrivateFolder(st))
    return dir;
  // That name is taken by someone else: a folder of our own under the user's
  // cache folder, named per machine because a home folder may be shared
  // between machines whose locks do not see each other.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string cacheDir;
  if (cache && cache[0] == '/') {
    cacheDir = cache;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cacheDir = std::string(home) + "/.cache";
  }
  if (cacheDir.empty()) return std::string();
  const std::string own = cacheDir + "/kestrune-runtime-" + HostName();
  return MakePrivateFolderPath(own) ? own : std::string();
}

std::string PrivateRuntimeSubfolder(const std::string& name) {
  if (!IsPlainName(name)) return std::string();
  const std::string runtime = PrivateRuntimeDir();
  if (runtime.empty()) return std::string();
  const std::string dir = runtime + "/" + name;
  struct stat st;
  if ((mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && lstat(dir.c_str(), &st) == 0 && IsPrivateFolder(st))
    return dir;
  return std::string();
}

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

NamedLock::Result NamedLock::TryLock(const std::string& name, bool removeOnRelease) {
  return TryLockIn(PrivateRuntimeDir(), name, removeOnRelease);
}

NamedLock::Result NamedLock::TryLockIn(const std::string& dir, const std::string& name, bool removeOnRelease) {
  Release();
  if (!IsPlainName(name)) return Result::Failed;
  if (dir.empty()) return Result::Failed;
  const std::string path = dir + "/" + name;
  // A holder that deletes its file on release may do so between our open and
  // our lock: the lock is ours only while the name still leads to the file we
  // locked. Otherwise open the name again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Result::Failed;
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const bool busy = errno == EWOULDBLOCK;
      close(fd);
      return busy ? Result::Busy : Result::Failed;
    }
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) != 0) {
      close(fd);
      return Result::Failed;
    }
    if (lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
      close(fd);
      continue;
    }
    fd_ = fd;
    if (removeOnRelease) path_ = path;
    return Result::Taken;
  }
  return Result::Failed;
}

void NamedLock::Release() {
  if (fd_ >= 0) {
    // Deleted while still locked, so nobody can lock this file and find it
    // at the name afterwards.
    if (!path_.empty()) unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
  }
  path_.clear();
}

int RemoveUnheldLocks(const std::string& dir, const std::string& prefix, size_t hexDigits) {
  if (dir.empty() || prefix.empty() || hexDigits == 0) return 0;
  DIR* folder = opendir(dir.c_str());
  if (!folder) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + hexDigits || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
    names.push_back(name);
  }
  closedir(folder);
  int removed = 0;
  for (const std::string& name : names) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    NamedLock lock;
    if (lock.TryLockIn(dir, name, true) != NamedLock::Result::Taken) continue;
    lock.Release();
    ++removed;
  }
  return removed;
}

bool NamedLock::SetInheritable(bool inherit) {
  if (fd_ < 0) return false;
  const int flags = fcntl(fd_, F_GETFD);
  if (flags < 0) return false;
  return fcntl(fd_, F_SETFD, inherit ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC)) == 0;
}

}  // namespace orv
