#include "produce/StagedOutput.h"

#include "platform/SafeFile.h"
#include "platform/StaleTemps.h"
#include "platform/NativePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <mutex>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The runs whose temporary file is not yet committed or discarded. Their
// Commit and Discard, and RemoveUnfinishedOutputs, take the lock.
std::mutex g_liveMutex;
bool g_ending = false;  // RemoveUnfinishedOutputs ran: no run makes a file any more
std::set<StagedOutput*>& LiveOutputs() {
  static std::set<StagedOutput*> live;
  return live;
}

// See TakeFileSizeLimitReached: set by Discard on the production's thread,
// read by the same thread when the run ends.
thread_local int64_t t_sizeLimitReached = 0;

// ".<name>.<random>.part.<ext>": hidden, ends in the destination's extension.
QString TempName(const orv::FileInfo& destination) {
  const QString suffix = destination.suffix();
  QString base = destination.completeBaseName();
  // Stay well inside the 255 bytes a file name may take.
  while (orv::NativePath(base).size() > 180) base.chop(1);
  const QString random = QString::number(QRandomGenerator::system()->generate64(), 16);
  QString name = QLatin1Char('.') + base + QLatin1Char('.') + random + QStringLiteral(".part");
  if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
  return name;
}

}  // namespace

QString ResolveOutputPath(const QString& destination) {
  if (destination.isEmpty()) return {};
  // Split by the text alone: QFileInfo would take "missing/.." away as text
  // before the system had a say.
  const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
  const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : destination.left(slash);
  const QString name = destination.mid(slash + 1);
  const QString realFolder = orv::FileInfo(folder).canonicalFilePath();
  if (realFolder.isEmpty()) return {};
  const QString path = realFolder.endsWith(QLatin1Char('/')) ? realFolder + name : realFolder + QLatin1Char('/') + name;
  // "", "." and "..": a folder, which Begin refuses as such.
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    const QString real = orv::FileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
  }
  const orv::FileInfo info(path);
  if (info.isSymLink()) {
    const QString target = info.canonicalFilePath();
    if (!target.isEmpty()) return target;
  }
  return path;
}

std::string OutputGuardName(const QString& destination) {
  QString real = ResolveOutputPath(destination);
  if (real.isEmpty()) real = orv::FileInfo(destination).absoluteFilePath();
  const QByteArray key = orv::NativePath(real);
  return "output-" + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(40).toStdString();
}

std::string OutputGuardFolder() { return PrivateRuntimeSubfolder("kestrune-output-guards"); }

StagedOutput::~StagedOutput() { Discard(); }

StagedOutput::Result StagedOutput::Begin(const QString& destination, QString* reason) {
  Discard();
  QString why;
  if (!reason) reason = &why;
  destination_ = ResolveOutputPath(destination);
  if (destination_.isEmpty()) {
    *reason = QStringLiteral("The output folder does not exist: ") + orv::FileInfo(destination).path();
    return Result::Failed;
  }
  const orv::FileInfo info(destination_);
  if (info.exists() && !info.isFile()) {
    *reason = QStringLiteral("The output path is not a file: ") + destination_;
    return Result::Failed;
  }
  if (!FileNameFits(destination_)) {  // refused before any work, not at the final rename
    *reason = QStringLiteral("The output file name is too long for its folder: ") + destination_;
    return Result::Failed;
  }
  // One guard name per destination: its file goes when the run ends.
  const std::string guards = OutputGuardFolder();
  switch (guard_.TryLockIn(guards, OutputGuardName(destination_), true)) {
    case NamedLock::Result::Busy:
      *reason = QStringLiteral("Another production is writing this output file: ") + destination_;
      return Result::Busy;
    case NamedLock::Result::Failed:
      // Without a private runtime folder there is no guard; the temporary
      // file still keeps the runs apart until one of them renames.
    case NamedLock::Result::Taken:
      break;
  }
  const QString folder = info.absolutePath();
  SweepStaleTemporaries(folder, StaleTempKind::ProductionPart);  // parts of killed runs
  RemoveUnheldLocks(guards, "output-", 40);                       // and their guards
  int error = 0;
  // Made and listed in one step, so that a program that is ending either
  // finds the file in its list or the run never makes one.
  std::lock_guard lock(g_liveMutex);
  if (g_ending) {
    guard_.Release();
    *reason = QStringLiteral("The program is ending.");
    return Result::Failed;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString candidate = folder + QLatin1Char('/') + TempName(info);
    const QByteArray name = orv::NativePath(candidate);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      error = errno;
      if (error == EEXIST || error == EINTR) continue;
      break;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error = errno;
      ::close(fd);
      ::unlink(name.constData());
      break;
    }
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    temp_ = candidate;
    abandoned_ = false;
    LiveOutputs().insert(this);
    return Result::Ready;
  }
  guard_.Release();
  *reason = QStringLiteral("Could not create the output file in ") + folder + QStringLiteral(" (") +
            SystemText(error ? error : EEXIST) + QLatin1Char(')');
  return Result::Failed;
}

bool StagedOutput::StillOurs() const {
  if (temp_.isEmpty()) return false;
  struct stat st {};
  const QByteArray name = orv::NativePath(temp_);
  return ::lstat(name.constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool StagedOutput::Commit(QString* reason) {
  QString why;
  if (!reason) reason = &why;
  // The new file is on the disk before it takes the old one's place.
  if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL) {
    *reason = QStringLiteral("Could not write the output file (") + SystemText(errno) + QLatin1Char(')');
    Discard();
    return false;
  }
  {
    std::lock_guard lock(g_liveMutex);
    if (abandoned_) {
      // The program is ending: what this run wrote is gone already.
      *reason = QStringLiteral("The program ended before the output file was finished.");
      DiscardLocked();
      return false;
    }
    if (temp_.isEmpty()) {
      *reason = QStringLiteral("There is no output file to finish.");
      return false;
    }
    if (!StillOurs()) {
      *reason = QStringLiteral("The output file was replaced while it was written: ") + temp_;
      temp_.clear();  // not ours any more: never deleted
      DiscardLocked();
      return false;
    }
    // Whatever a run believes it wrote, a file that holds nothing is no output.
    struct stat written {};
    if (fd_ >= 0 && ::fstat(fd_, &written) == 0 && written.st_size == 0) {
      *reason = QStringLiteral("The output file is empty: nothing was written into it.");
      DiscardLocked();
      return false;
    }
    const QByteArray from = orv::NativePath(temp_);
    const QByteArray to = orv::NativePath(destination_);
    if (::rename(from.constData(), to.constData()) != 0) {
      *reason = QStringLiteral("Could not move the output file into place (") + SystemText(errno) + QLatin1Char(')');
      DiscardLocked();
      return false;
    }
    temp_.clear();
  }
  const QByteArray folder = orv::NativePath(orv::FileInfo(destination_).absolutePath());
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  Discard();
  return true;
}

int64_t TakeFileSizeLimitReached() {
  const int64_t limit = t_sizeLimitReached;
  t_sizeLimitReached = 0;
  return limit;
}

void StagedOutput::Discard() {
  std::lock_guard lock(g_liveMutex);
  DiscardLocked();
}

void RemoveUnfinishedOutputs() {
  std::lock_guard lock(g_liveMutex);
  g_ending = true;
  for (StagedOutput* output : LiveOutputs()) {
    if (output->StillOurs()) ::unlink(orv::NativePath(output->temp_).constData());
    output->temp_.clear();
    output->abandoned_ = true;
    output->guard_.Release();
  }
  LiveOutputs().clear();
}

void StagedOutput::DiscardLocked() {
  LiveOutputs().erase(this);
  if (StillOurs()) {
    // A file that stopped at the size limit: its writes failed for that.
    struct rlimit limit {};
    struct stat st {};
    if (fd_ >= 0 && ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        ::fstat(fd_, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) >= uint64_t(limit.rlim_cur)) {
      t_sizeLimitReached = int64_t(limit.rlim_cur);
    }
    const QByteArray name = orv::NativePath(temp_);
    ::unlink(name.constData());
  }
  temp_.clear();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  guard_.Release();
}

}  // namespace orv
