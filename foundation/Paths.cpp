/*
 * Answers where the program, the user and temporary files have their folders, and gives the
 * path-text and folder helpers these answers are built from. The user-folder queries turn a CSIDL
 * number or GUID into a UserFolder, fetch its path without trailing separators and create at most
 * one level. Names for mkdir and open go through NativePath as bytes. The one piece of changeable
 * shared state is the override of the program folder, which a mutex guards.
 */
#include "foundation/Paths.h"

#include "platform/FileSystems.h"
#include "platform/UserFolders.h"
#include "platform/NativePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace orv {
namespace {

// Guards g_appDirOverride, where empty text means that no override is set.
std::mutex g_appDirMutex;
QString g_appDirOverride;

// Resolves the running executable through /proc/self/exe on the first call and answers the kept
// folder from then on.
QString ProgramFolder() {
  static const QString dir = [] {
    const QString exe = orv::FileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return AddTrailingBackslash(TrimBlanks(orv::FileInfo(exe).absolutePath()));
  }();
  return dir;
}

// Creates one folder level; true when the folder exists afterwards.
bool MakeOneLevel(const QString& path) {
  if (path.isEmpty()) return false;
  if (orv::FileInfo(path).isDir()) return true;
  const QByteArray name = orv::NativePath(path);
  if (::mkdir(name.constData(), 0777) == 0) return true;
  // mkdir also fails when another process made the folder after the check above, so the folder
  // itself decides the result.
  return orv::FileInfo(path).isDir();
}

// The user folders the queries know, in the order GetDisplayPath tries them.
enum class UserFolder { Desktop, Pictures, Music, Videos, Documents, Downloads, AppData };

QString UserFolderPath(UserFolder which) {
  QString path;
  switch (which) {
    case UserFolder::Desktop: path = UserDesktopFolder(); break;
    case UserFolder::Pictures: path = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); break;
    case UserFolder::Music: path = UserMusicFolder(); break;
    case UserFolder::Videos: path = UserVideosFolder(); break;
    case UserFolder::Documents: path = UserDocumentsFolder(); break;
    case UserFolder::Downloads: path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); break;
    case UserFolder::AppData: path = UserAppDataFolder(); break;
  }
  // Comparisons with the home folder and the length arithmetic in GetDisplayPath need the path
  // without a closing separator.
  return ExcludeTrailingBackslashes(path);
}

// The folder, created (one level) when missing; the home folder when the
// desktop names none.
QString CreatedUserFolder(UserFolder which) {
  const QString path = UserFolderPath(which);
  if (path.isEmpty()) return ExcludeTrailingBackslashes(QDir::homePath());
  MakeOneLevel(path);
  return path;
}

// On false *which stays unset, so callers must test the result before using it. Both
// application-data numbers lead to the same folder.
bool FolderForCsidl(int csidl, UserFolder* which) {
  switch (csidl) {
    case CSIDL_PERSONAL: *which = UserFolder::Documents; return true;
    case CSIDL_MYMUSIC: *which = UserFolder::Music; return true;
    case CSIDL_MYVIDEO: *which = UserFolder::Videos; return true;
    case CSIDL_DESKTOPDIRECTORY: *which = UserFolder::Desktop; return true;
    case CSIDL_APPDATA: *which = UserFolder::AppData; return true;
    case CSIDL_LOCAL_APPDATA: *which = UserFolder::AppData; return true;
    case CSIDL_MYPICTURES: *which = UserFolder::Pictures; return true;
    default: return false;
  }
}

bool FolderForKnownId(const GUID& id, UserFolder* which) {
  if (id == FOLDERID_Downloads) {
    *which = UserFolder::Downloads;
    return true;
  }
  return false;
}

QString DisplayNameOf(UserFolder which) {
  const QString path = UserFolderPath(which);
  // A user folder that is the home folder itself (an unconfigured desktop) is
  // no folder of its own.
  if (path.isEmpty() || path == ExcludeTrailingBackslashes(QDir::homePath())) return {};
  return orv::FileInfo(path).fileName();
}

// Removes one trailing "/" and the blanks at both ends.
QString NormaliseFolderText(const QString& path) {
  QString p = TrimBlanks(path);
  if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  // Dropping the separator can bare another blank: "/a /" becomes "/a " and then "/a".
  return TrimBlanks(p);
}

// Device and inode together identify a file, whatever name leads to it.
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
    // The lock covers reading the override only and is released before ProgramFolder runs.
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
  // Just the last level is created, so a temporary path whose parent is missing too ends in the
  // /tmp fallback.
  MakeOneLevel(dir);
  if (!orv::FileInfo(dir).isDir()) {
    dir = QStringLiteral("/tmp");
    MakeOneLevel(dir);
  }
  return TrimBlanks(AddTrailingBackslash(dir));
}

QString GetSystemDir() { return {}; }

QString GetAppDataPath() { return CreatedUserFolder(UserFolder::AppData); }
QString GetDocumentsPath() { return CreatedUserFolder(UserFolder::Documents); }
QString GetVideosPath() { return CreatedUserFolder(UserFolder::Videos); }

QString GetFolderPathByCsidl(int csidl) {
  UserFolder where;
  // The low byte alone selects the folder; bits above it are dropped, so 0x8005 still means 0x05,
  // the documents folder.
  if (!FolderForCsidl(csidl & 0xFF, &where)) return QDir::homePath();
  return CreatedUserFolder(where);
}

QString GetKnownFolderPath(const GUID& folderId) {
  UserFolder where;
  if (!FolderForKnownId(folderId, &where)) return QDir::homePath();
  return CreatedUserFolder(where);
}

QString GetSpecialFolderDisplayName(int csidl) {
  UserFolder where;
  if (!FolderForCsidl(csidl & 0xFF, &where)) return {};
  return DisplayNameOf(where);
}

QString GetKnownFolderDisplayName(const GUID& folderId) {
  UserFolder where;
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
  static const UserFolder kOrder[] = {UserFolder::Desktop, UserFolder::Pictures,  UserFolder::Music,
                                      UserFolder::Videos,  UserFolder::Documents, UserFolder::Downloads};
  const QString home = ExcludeTrailingBackslashes(QDir::homePath());
  for (const auto where : kOrder) {
    const QString folder = UserFolderPath(where);
    // A user folder equal to the home folder would claim every path below home.
    if (folder.isEmpty() || folder == home) continue;
    // Only the folder itself or something inside it: a sibling folder whose name
    // merely starts with the same letters is another folder.
    if (!path.startsWith(folder)) continue;
    if (path.size() > folder.size() && path.at(folder.size()) != QLatin1Char('/')) continue;
    const QString name = DisplayNameOf(where);
    if (name.isEmpty()) continue;
    // With the folder "/home/u/Videos" (14 characters), "/home/u/Videos/a.mp4" becomes
    // "Videos/a.mp4", while "/home/u/Videos2" was passed over because its character 14 is "2".
    return TrimBlanks(name + path.mid(folder.size()));
  }
  return TrimBlanks(path);
}

QString ExtractFileName(const QString& path) {
  // Both searches give -1 when there is no separator, so mid(0) answers the whole text.
  const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(slash + 1);
}

QString ExtractFilePath(const QString& path) {
  const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return slash < 0 ? QString() : path.left(slash + 1);
}

QString AddTrailingBackslash(const QString& path) {
  if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
  return path + QLatin1Char('/');
}

// The root "/" becomes empty text, which AddTrailingBackslash leaves empty.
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
  // Runs backwards so that a removal does not shift characters still to be checked. Trimming came
  // first, so a blank bared here stays: "name ?" gives "name ".
  for (qsizetype i = out.size() - 1; i >= 0; --i) {
    if (kInvalid.contains(out.at(i))) out.remove(i, 1);
  }
  return out;
}

bool IsLocalDrivePath(const QString& path, bool excludeFloppy) {
  const QString p = TrimBlanks(path);
  if (!p.startsWith(QLatin1Char('/'))) return false;  // no file system named
  if (!IsLocalDrive(p)) return false;
  if (excludeFloppy) {
    uint64_t device = 0;
    constexpr unsigned kFloppyMajor = 2;
    // A device that cannot be determined does not count as a floppy, so the path stays local.
    if (DeviceOfPath(p, &device) && major(static_cast<dev_t>(device)) == kFloppyMajor) return false;
  }
  return true;
}

bool ForceDirectoriesPath(const QString& path) {
  // The text is tried as given first, because trimming would miss an existing folder whose name
  // ends with a blank.
  if (orv::FileInfo(path).isDir()) return true;
  if (TrimBlanks(path).size() <= 1) return false;
  const QString p = NormaliseFolderText(path);
  // Parents must exist before their children: "/a/b/c" makes "/a", then "/a/b", and the call after
  // the loop makes the full path. The first level that fails ends the work.
  for (qsizetype slash = p.indexOf(QLatin1Char('/')); slash >= 0;
       slash = p.indexOf(QLatin1Char('/'), slash + 1)) {
    if (slash == 0) continue;  // the root of an absolute path
    if (!MakeOneLevel(p.left(slash))) return false;
  }
  return MakeOneLevel(p);
}

bool SetCurrentDirNearest(const QString& path) {
  // By the folder's own bytes: Qt's setCurrent would encode a raw byte
  // lossily and miss the folder.
  if (SetCurrentFolder(path)) return true;
  if (TrimBlanks(path).size() <= 1) return false;
  QString p = NormaliseFolderText(path);
  for (;;) {
    if (SetCurrentFolder(p)) return true;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return false;
    // Cutting at position 0 would leave empty text, so the root is tried by name. "/a/b" thus
    // falls back to "/a" and then "/"; relative text without a separator gives up instead.
    if (slash == 0) return SetCurrentFolder(QStringLiteral("/"));
    p = p.left(slash);
  }
}

// Tests by really creating a file, which also catches read-only file systems and full disks that
// permission bits do not show.
bool CanWriteToFolder(const QString& folder, int* error) {
  const QString dir = AddTrailingBackslash(TrimBlanks(folder));
  constexpr int kMaxNames = 10000;
  for (int n = 0; n < kMaxNames; ++n) {
    const QByteArray name = orv::NativePath(dir + QStringLiteral("Tp4062%1.tmp").arg(n));
    // O_EXCL makes open fail on a name already in use, even a dangling link, so an existing file
    // is not opened or truncated.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // someone's file: leave it and try the next name
      if (error) *error = errno;
      return false;
    }
    struct stat created {};
    // The identity comes from the open descriptor, not from the name, which could lead elsewhere
    // by now. Without it no removal is tried.
    const bool known = ::fstat(fd, &created) == 0;
    ::close(fd);
    // Remove the file only while the name still leads to the file made here.
    for (int attempt = 0; known && attempt < 4; ++attempt) {
      struct stat now {};
      // lstat looks at the name itself, so a link put in its place does not pass for the file made
      // here.
      if (::lstat(name.constData(), &now) != 0 || !SameFile(now, created)) break;
      if (::unlink(name.constData()) == 0) break;
      // A failed removal is tried four times in all, which can hold the caller for about two
      // seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Creating the file was the question, so the outcome of the removal does not change the
    // answer.
    return true;
  }
  if (error) *error = EEXIST;
  return false;
}

QString GetSystemErrorText(int code) {
  // strerror_r would make up a text for an unknown code; this lookup gives null for one, which
  // becomes the empty answer.
  if (strerrordesc_np(code) == nullptr) return {};
  char buffer[512];
  // The GNU strerror_r may answer a constant string and leave the buffer unused, so only its
  // return value is read.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return QString::fromLocal8Bit(text) + QStringLiteral("\r\n");
}

}  // namespace orv
