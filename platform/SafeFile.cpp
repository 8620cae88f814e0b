#include "project/SafeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

QString ErrnoText(const char* what, int code) {
  return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(code)));
}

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

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool IsRegularFile(const QString& path) {
  if (path.isEmpty()) return false;
  struct stat st;
  if (stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* out) {
  if (!out || !IsRegularFile(path)) return false;
  // O_NONBLOCK: should the path become a FIFO between the check and the
  // open, the open does not wait for a writer; fstat then refuses it.
  const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
    close(fd);
    return false;
  }
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(st.st_size));
  qsizetype done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;  // the file shrank meanwhile: take what is there
    done += n;
  }
  close(fd);
  if (!ok) return false;
  bytes.truncate(done);
  *out = std::move(bytes);
  return true;
}

bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (path.isEmpty()) return fail(QStringLiteral("no file name"));
  QString target = path;
  QFileInfo info(path);
  if (info.isSymLink()) {
    const QString resolved = info.canonicalFilePath();
    if (!resolved.isEmpty()) target = resolved;
  }
  const std::string targetName = QFile::encodeName(target).toStdString();
  mode_t mode = NewFileMode();
  struct stat old;
  if (stat(targetName.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) return fail(QStringLiteral("not a regular file: %1").arg(target));
    mode = old.st_mode & 07777;
  }
  const QFileInfo targetInfo(target);
  const std::string dir = QFile::encodeName(targetInfo.absolutePath()).toStdString();
  std::string tmpl = dir + "/." + QFile::encodeName(targetInfo.fileName()).toStdString() + ".XXXXXX";
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(ErrnoText("cannot create a file in the folder", errno));
  bool ok = WriteAll(fd, bytes);
  int code = ok ? 0 : errno;
  if (ok && fchmod(fd, mode) != 0) {
    ok = false;
    code = errno;
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    code = errno;
  }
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
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

}  // namespace orv
