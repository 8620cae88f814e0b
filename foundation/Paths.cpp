#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orv {
namespace {

std::mutex g_appDirMutex;
QString g_appDirOverride;

QString ProgramFolder() {
  static const QString dir = [] {
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return AddTrailingBackslash(TrimBlanks(QFileInfo(exe).absolutePath()));
  }();
  return dir;
}

// Creates one folder level; true when the folder exists afterwards.
bool MakeOneLevel(const QString& path) {
  if (path.isEmpty()) return false;
  if (QFileInfo(path).isDir()) return true;
  const QByteArray name = QFile::encodeName(path);
  if (::mkdir(name.constData(), 0777) == 0) return true;
  return QFileInfo(path).isDir();
}

QString StandardFolder(QStandardPaths::StandardLocation where) {
  const QString path = QStandardPaths::writableLocation(where);
  if (path.isEmpty()) return QDir::homePath();
  MakeOneLevel(path);
  return ExcludeTrailingBackslashes(path);
}

bool FolderForCsidl(int csidl, QStandardPaths::StandardLocation* where) {
  switch (csidl) {
    case CSIDL_PERSONAL: *where = QStandardPaths::DocumentsLocation; return true;
    case CSIDL_MYMUSIC: *where = QStandardPaths::MusicLocation; return true;
    case CSIDL_MYVIDEO: *where = QStandardPaths::MoviesLocation; return true;
    case CSIDL_DESKTOPDIRECTORY: *where = QStandardPaths::DesktopLocation; return true;
    case CSIDL_APPDATA: *where = QStandardPaths::GenericDataLocation; return true;
    case CSIDL_LOCAL_APPDATA: *where = QStandardPaths::GenericDataLocation; return true;
    case CSIDL_MYPICTURES: *where = QStandardPaths::PicturesLocation; return true;
    default: return false;
  }
}

bool FolderForKnownId(const GUID& id, QStandardPaths::StandardLocation* where) {
  if (id == FOLDERID_Downloads) {
    *where = QStandardPaths::DownloadLocation;
    return true;
  }
  return false;
}

QString DisplayNameOf(QStandardPaths::StandardLocation where) {
  const QString path = ExcludeTrailingBackslashes(QStandardPaths::writableLocation(where));
  // A user folder that is the home folder itself (an unconfigured desktop) is
  // no folder of its own.
  if (path.isEmpty() || path == ExcludeTrailingBackslashes(QDir::homePath())) return {};
  return QFileInfo(path).fileName();
}

// Removes one trailing "/" and the blanks at both ends.
QString NormaliseFolderText(const QString& path) {
  QString p = TrimBlanks(path);
  if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return TrimBlanks(p);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

QString TrimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text.at(begin).unicode() <= 0x20) ++begin;
  while (end > begin && text.at(end - 1).unicode() <= 0x20) --end;
  return text.mid(begin, end - begin);
}

QString GetAppDir() {
  {
    std::lock_guard<std::mutex> lock(g_appDirMutex);
    if (!g_appDirOverride.isEmpty()) return g_appDirOverride;
  }
  return ProgramFolder();
}

void SetAppDirForTesting(const QString& dir) {
  std::lock_guard<std::mutex> lock(g_appDirMutex);
  g_appDirOverride = AddTrailingBackslash(TrimBlanks(dir));
}

QString GetSystemTempDir() {
  QString dir = TrimBlanks(QDir::tempPath());
  MakeOneLevel(dir);
  if (!QFileInfo(dir).isDir()) {
    dir = QStringLiteral("/tmp");
    MakeOneLevel(dir);
  }
  return TrimBlanks(AddTrailingBackslash(dir));
}

QString GetSystemDir() { return {}; }

QString GetAppDataPath() { return StandardFolder(QStandardPaths::GenericDataLocation); }
QString GetDocumentsPath() { return StandardFolder(QStandardPaths::DocumentsLocation); }
QString GetVideosPath() { return StandardFolder(QStandardPaths::MoviesLocation); }

QString GetFolderPathByCsidl(int csidl) {
  QStandardPaths::StandardLocation where;
  if (!FolderForCsidl(csidl & 0xFF, &where)) return QDir::homePath();
  return StandardFolder(where);
}

QString GetKnownFolderPath(const GUID& folderId) {
  QStandardPaths::StandardLocation where;
  if (!FolderForKnownId(folderId, &where)) return QDir::homePath();
  return StandardFolder(where);
}

QString GetSpecialFolderDisplayName(int csidl) {
  QStandardPaths::StandardLocation where;
  if (!FolderForCsidl(csidl & 0xFF, &where)) return {};
  return DisplayNameOf(where);
}

QString GetKnownFolderDisplayName(const GUID& folderId) {
  QStandardPaths::StandardLocation where;
  if (!FolderForKnownId(folderId, &where)) return {};
  return DisplayNameOf(where);
}

QString GetAppDataSubfolder(const QString& name) {
  const QString path = AddTrailingBackslash(GetAppDataPath()) + name;
  MakeOneLevel(path);
  return path;
}

QString GetDocumentsSubfolder(const QString& name) {
  const QString path = AddTrailingBackslash(GetDocumentsPath()) + name;
  MakeOneLevel(path);
  return path;
}

QString GetDisplayPath(const QString& path) {
  static const QStandardPaths::StandardLocation kOrder[] = {
      QStandardPaths::DesktopLocation, QStandardPaths::PicturesLocation, QStandardPaths::MusicLocation,
      QStandardPaths::MoviesLocation,  QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation};
  const QString home = ExcludeTrailingBackslashes(QDir::homePath());
  for (const auto where : kOrder) {
    const QString folder = ExcludeTrailingBackslashes(QStandardPaths::writableLocation(where));
    if (folder.isEmpty() || folder == home) continue;
    // Only the folder itself or something inside it: a sibling folder whose name
    // merely starts with the same letters is another folder.
    if (!path.startsWith(folder)) continue;
    if (path.size() > folder.size() && path.at(folder.size()) != QLatin1Char('/')) continue;
    const QString name = DisplayNameOf(where);
    if (name.isEmpty()) continue;
    return TrimBlanks(name + path.mid(folder.size()));
  }
  return TrimBlanks(path);
}

QString AddTrailingBackslash(const QString& path) {
  if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
  return path + QLatin1Char('/');
}

QString ExcludeTrailingBackslashes(const QString& path) {
  qsizetype end = path.size();
  while (end > 0 && path.at(end - 1) == QLatin1Char('/')) --end;
  return path.left(end);
}

QString ReplacePathChars(const QString& text, QChar replacement) {
  static const QString kInvalid = QStringLiteral("\\/:*?\"<>|");
  QString out = TrimBlanks(text);
  for (qsizetype i = out.size() - 1; i >= 0; --i) {
    if (kInvalid.contains(out.at(i))) out[i] = replacement;
  }
  return out;
}

QString RemovePathChars(const QString& text) {
  static const QString kInvalid = QStringLiteral("\\/:*?\"<>|");
  QString out = TrimBlanks(text);
  for (qsizetype i = out.size() - 1; i >= 0; --i) {
    if (kInvalid.contains(out.at(i))) out.remove(i, 1);
  }
  return out;
}

bool ForceDirectoriesPath(const QString& path) {
  if (QFileInfo(path).isDir()) return true;
  if (TrimBlanks(path).size() <= 1) return false;
  const QString p = NormaliseFolderText(path);
  for (qsizetype slash = p.indexOf(QLatin1Char('/')); slash >= 0;
       slash = p.indexOf(QLatin1Char('/'), slash + 1)) {
    if (slash == 0) continue;  // the root of an absolute path
    if (!MakeOneLevel(p.left(slash))) return false;
  }
  return MakeOneLevel(p);
}

bool SetCurrentDirNearest(const QString& path) {
  if (!path.isEmpty() && QDir::setCurrent(path)) return true;
  if (TrimBlanks(path).size() <= 1) return false;
  QString p = NormaliseFolderText(path);
  for (;;) {
    if (QDir::setCurrent(p)) return true;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return false;
    if (slash == 0) return QDir::setCurrent(QStringLiteral("/"));
    p = p.left(slash);
  }
}

bool CanWriteToFolder(const QString& folder, int* error) {
  const QString dir = AddTrailingBackslash(TrimBlanks(folder));
  constexpr int kMaxNames = 10000;
  for (int n = 0; n < kMaxNames; ++n) {
    const QByteArray name = QFile::encodeName(dir + QStringLiteral("Tp4062%1.tmp").arg(n));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // someone's file: leave it and try the next name
      if (error) *error = errno;
      return false;
    }
    struct stat created {};
    const bool known = ::fstat(fd, &created) == 0;
    ::close(fd);
    // Remove the file only while the name still leads to the file made here.
    for (int attempt = 0; known && attempt < 4; ++attempt) {
      struct stat now {};
      if (::lstat(name.constData(), &now) != 0 || !SameFile(now, created)) break;
      if (::unlink(name.constData()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
  }
  if (error) *error = EEXIST;
  return false;
}

QString GetSystemErrorText(int code) {
  if (strerrordesc_np(code) == nullptr) return {};
  char buffer[512];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return QString::fromLocal8Bit(text) + QStringLiteral("\r\n");
}

}  // namespace orv
