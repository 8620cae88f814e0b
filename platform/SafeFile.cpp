/*
 * Answers questions about paths and reads or replaces whole files through POSIX calls, on names
 * that NativePath turns into bytes. Reading and restricting judge the opened descriptor, so the
 * verdict holds for the object in hand even if the path is changed meanwhile. Replacing settles
 * the target and its mode first, then fills a sibling, and a step runs only if those before it
 * succeeded. Failing steps save errno at once, since the cleanup calls that follow can overwrite
 * it.
 */
#include "platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/StaleTemps.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

QString ErrnoText(const char* what, int code) {
  return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(code)));
}

// A short write is resumed where it stopped: 100 bytes of which 60 were taken go on at offset 60.
// A write that takes nothing sets no errno, so ENOSPC is put there for the caller to report.
bool WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += n;
  }
  return true;
}

// The umask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool IsRegularFile(const QString& path) {
  if (path.isEmpty()) return false;
  struct stat st;
  if (stat(orv::NativePath(path).constData(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

// Any failure of stat counts as Missing, so a dangling link or a folder that may not be searched
// gives that too.
PathKind KindOfPath(const QString& path) {
  struct stat st;
  if (path.isEmpty() || stat(orv::NativePath(path).constData(), &st) != 0) return PathKind::Missing;
  if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
  return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::Other;
}

bool RestrictFolderToOwner(const QString& path) {
  // O_NOFOLLOW: the mode is changed on the folder itself, never through a
  // link; a trailing "/" would make the kernel follow one, so it goes first.
  QByteArray name = orv::NativePath(path);
  while (name.size() > 1 && name.endsWith('/')) name.chop(1);
  if (name.isEmpty()) return false;
  const int fd = open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && st.st_uid == geteuid();
  // Bits are only taken away: 0755 becomes 0700 and 0550 becomes 0500. A folder already closed to
  // others is not touched.
  if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, st.st_mode & 0700) == 0;
  close(fd);
  return ok;
}

bool FileNameFits(const QString& path) {
  const QFileInfo info(path);
  // The limit counts bytes, not characters; pathconf gives -1 on an error or where there is no
  // limit.
  long max = pathconf(orv::NativePath(info.absolutePath()).constData(), _PC_NAME_MAX);
  if (max <= 0) max = 255;
  return orv::NativePath(info.fileName()).size() <= max;
}

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* out, int* error) {
  const auto fail = [error](int why) {
    if (error) *error = why;
    return false;
  };
  if (!out) return fail(EINVAL);
  const QByteArray name = orv::NativePath(path);
  struct stat before;
  if (path.isEmpty() || stat(name.constData(), &before) != 0) return fail(path.isEmpty() ? ENOENT : errno);
  if (!S_ISREG(before.st_mode)) return fail(S_ISDIR(before.st_mode) ? EISDIR : EINVAL);
  // O_NONBLOCK: should the path become a FIFO between the check and the
  // open, the open does not wait for a writer; fstat then refuses it.
  const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int why = errno;
    close(fd);
    return fail(why);
  }
  if (!S_ISREG(st.st_mode) || st.st_size > maxBytes) {
    close(fd);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EFBIG : EINVAL);
  }
  QByteArray bytes;
  try {
    // The size checked against maxBytes fixes the buffer, so a file that grows during the read
    // cannot exceed the limit.
    bytes.resize(static_cast<qsizetype>(st.st_size));
  } catch (const std::bad_alloc&) {
    close(fd);
    return fail(ENOMEM);
  }
  qsizetype done = 0;
  int why = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = errno;
      break;
    }
    if (n == 0) break;  // the file shrank meanwhile: take what is there
    done += n;
  }
  close(fd);
  if (why != 0) return fail(why);
  bytes.truncate(done);
  *out = std::move(bytes);
  return true;
}

bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* error, LinkAtPath links) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (path.isEmpty()) return fail(QStringLiteral("no file name"));
  QString target = path;
  QFileInfo info(path);
  if (links == LinkAtPath::Follow && info.isSymLink()) {
    const QString resolved = info.canonicalFilePath();
    if (!resolved.isEmpty()) target = resolved;
  }
  const std::string targetName = orv::NativePath(target).toStdString();
  mode_t mode = NewFileMode();
  struct stat old;
  // With Replace, lstat sees the link itself; its mode is not taken over and the new file keeps
  // the default one.
  const int statResult = links == LinkAtPath::Follow ? stat(targetName.c_str(), &old) : lstat(targetName.c_str(), &old);
  if (statResult == 0 && !S_ISLNK(old.st_mode)) {
    if (!S_ISREG(old.st_mode)) return fail(QStringLiteral("not a regular file: %1").arg(target));
    mode = old.st_mode & 07777;
  }
  const QFileInfo targetInfo(target);
  const std::string dir = orv::NativePath(targetInfo.absolutePath()).toStdString();
  const std::string fullTarget = dir + "/" + orv::NativePath(targetInfo.fileName()).toStdString();
  SweepStaleTemporaries(dir, StaleTempKind::Replacement, fullTarget);
  std::string tmpl = ReplacementTemplate(fullTarget);
  // mkostemp puts the real name into tmpl, which rename and unlink use later.
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(ErrnoText("cannot create a file in the folder", errno));
  bool ok = WriteAll(fd, bytes);
  int code = ok ? 0 : errno;
  // The sibling starts as 0600, so others cannot open it while it is being filled; fchmod is not
  // subject to the umask.
  if (ok && fchmod(fd, mode) != 0) {
    ok = false;
    code = errno;
  }
  // Must come before the rename, or a crash could leave the target's name on content that never
  // reached the disk.
  if (ok && fsync(fd) != 0) {
    ok = false;
    code = errno;
  }
  // Closing can report a delayed write error; an earlier failure keeps its own code.
  if (close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && rename(tmpl.c_str(), targetName.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    unlink(tmpl.c_str());
    return fail(ErrnoText("cannot write the file", code));
  }
  // Make the rename itself durable.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a failure here does not change the result.
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace orv
