/*
 * Answers questions about paths and descriptors through the mount table and plain POSIX calls. For
 * the local-drive question a path is first resolved, then matched against the parsed mounts, and
 * the type of the deepest mount holding it decides. The remaining functions go through stat,
 * fstat, open and pwrite, and report failure by false, -1 or an errno value, depending on the
 * function.
 */
#include "platform/FileSystems.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {
namespace {

// Types are compared whole, so any type outside this list, other FUSE ones included, counts as
// local.
bool IsRemoteOrOptical(const QByteArray& type) {
  static const char* const kTypes[] = {"nfs",  "nfs4",  "cifs",       "smb3",    "smbfs",
                                       "sshfs", "fuse.sshfs", "iso9660", "udf"};
  for (const char* t : kTypes) {
    if (type == t) return true;
  }
  return false;
}

// mountinfo writes blanks, tabs, line breaks and backslashes in octal (\040).
QByteArray Unescape(const QByteArray& field) {
  QByteArray out;
  for (qsizetype i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash. "a\040b" becomes "a b", while "\400" is 256,
    // does not fit a byte and stays as written.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int v = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok && v < 256) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool Holds(const QByteArray& mountPoint, const QByteArray& path) {
  // The root needs its own case: the test below looks for a slash after the mount point, and
  // "/home" has an "h" there.
  if (mountPoint == "/") return path.startsWith('/');
  // The slash keeps "/mnt/a" from claiming "/mnt/ab".
  return path == mountPoint || (path.startsWith(mountPoint) && path.size() > mountPoint.size() &&
                                path[mountPoint.size()] == '/');
}

// Absolute, clean, and with links resolved as far as the path exists.
QString Resolve(const QString& path) {
  if (path.isEmpty()) return QString();
  QString abs = QDir::cleanPath(orv::FileInfo(path).absoluteFilePath());
  QString rest;
  QString head = abs;
  // canonicalFilePath is empty for a missing path, so the tail moves to rest until an existing
  // folder is found. If only /a exists, /a/b/c leaves head "/a" and rest "/b/c", which are joined
  // again after the links of /a are resolved.
  while (!head.isEmpty()) {
    const QString canonical = orv::FileInfo(head).canonicalFilePath();
    if (!canonical.isEmpty()) return QDir::cleanPath(canonical + rest);
    const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) break;
    rest = head.mid(slash) + rest;
    head.truncate(slash);
  }
  return abs;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const QByteArray& mountInfo) {
  std::vector<MountEntry> mounts;
  for (const QByteArray& line : mountInfo.split('\n')) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const QList<QByteArray> fields = line.simplified().split(' ');
    const qsizetype dash = fields.indexOf("-");
    // Six fields come before the optional ones, so the dash cannot stand earlier than index 6.
    // Splitting at blanks works because blanks inside a path are still escaped at this point.
    if (fields.size() < 5 || dash < 6 || dash + 1 >= fields.size()) continue;
    MountEntry entry;
    entry.MountPoint = orv::PathFromNative(Unescape(fields[4]));
    entry.Type = fields[dash + 1];
    if (dash + 2 < fields.size()) entry.Source = orv::PathFromNative(Unescape(fields[dash + 2]));
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

QByteArray ReadMountInfo() {
  QFile f(QStringLiteral("/proc/self/mountinfo"));
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

bool IsLocalDriveInMountInfo(const QString& resolvedPath, const QByteArray& mountInfo) {
  const QByteArray path = orv::NativePath(resolvedPath);
  QByteArray bestPoint;
  QByteArray bestType;
  bool found = false;
  for (const MountEntry& mount : ParseMountInfo(mountInfo)) {
    const QByteArray point = orv::NativePath(mount.MountPoint);
    if (!Holds(point, path)) continue;
    // With "/" and "/home" mounted, /home/x is decided by "/home". The equal sign lets a later
    // mount on the same point replace the earlier one.
    if (!found || point.size() >= bestPoint.size()) {
      bestPoint = point;
      bestType = mount.Type;
      found = true;
    }
  }
  return found && !IsRemoteOrOptical(bestType);
}

bool IsLocalDrive(const QString& path) {
  const QString resolved = Resolve(path);
  if (resolved.isEmpty()) return false;
  const QByteArray mountInfo = ReadMountInfo();
  // An unreadable mount table counts as not local.
  if (mountInfo.isEmpty()) return false;
  return IsLocalDriveInMountInfo(resolved, mountInfo);
}

bool DeviceOfPath(const QString& path, uint64_t* device) {
  if (path.isEmpty()) return false;
  QString p = QDir::cleanPath(orv::FileInfo(path).absoluteFilePath());
  while (true) {
    struct stat st;
    if (stat(orv::NativePath(p).constData(), &st) == 0) {
      *device = static_cast<uint64_t>(st.st_dev);
      return true;
    }
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || p == QLatin1String("/")) return false;
    // Cutting at a slash in position 0 would leave an empty path, so the root is named explicitly
    // and is the last one tried.
    p = slash == 0 ? QStringLiteral("/") : p.left(slash);
  }
}

bool IsSameFile(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  struct stat sa;
  struct stat sb;
  if (stat(orv::NativePath(a).constData(), &sa) != 0 || stat(orv::NativePath(b).constData(), &sb) != 0)
    return false;
  // Inode numbers are unique only within one file system, so the device has to match too.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int64_t FileSizeOfDescriptor(int fd) {
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int PwriteAll(int fd, const void* data, size_t n, uint64_t at) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, off_t(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this a write that takes nothing would repeat forever.
    if (w == 0) return ENOSPC;
    // After 4 of 10 bytes the next round writes the other 6, at an offset 4 higher.
    p += w;
    n -= size_t(w);
    at += uint64_t(w);
  }
  return 0;
}

int64_t FileSizeOfPath(const QString& path) {
  if (path.isEmpty()) return -1;
  // Non-blocking, so that a named pipe cannot hold the caller up.
  const int fd = open(orv::NativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  const int64_t size = FileSizeOfDescriptor(fd);
  close(fd);
  return size;
}

int OpenRegularFileForReading(const QString& path) {
  if (path.isEmpty()) return -ENOENT;
  const int fd = open(orv::NativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno > 0 ? -errno : -EIO;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno > 0 ? -errno : -EIO;
  else if (S_ISDIR(st.st_mode))
    error = -EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = -EINVAL;
  if (error == 0) {
    // Non-blocking mode was only needed for the open; the other flags are kept.
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) error = errno > 0 ? -errno : -EIO;
  }
  if (error != 0) {
    // The error was stored before this, so close cannot overwrite it through errno.
    close(fd);
    return error;
  }
  return fd;
}

}  // namespace orv
