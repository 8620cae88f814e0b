/*
 * Builds output paths from a remembered folder and the source's file name. The folder is shared
 * state behind a mutex; when blank, it is replaced by the default on first use and stored back.
 */
#include "foundation/OutputPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <mutex>

#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

std::mutex g_mutex;
QString g_outputFolder;

}  // namespace

QString OutputFolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_outputFolder;
}

void SetOutputFolder(const QString& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_outputFolder = folder;
}

QString DefaultOutputFolder() {
  const QString folder = GetDocumentsSubfolder(QString::fromLatin1(kProductName));
  ForceDirectoriesPath(folder);
  return AddTrailingBackslash(folder);
}

QString MakeOutputFilePath(const QString& source) {
  QString folder = OutputFolder();
  // An empty folder would put the output at the top of the file system.
  if (TrimBlanks(folder).isEmpty()) folder = DefaultOutputFolder();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  SetOutputFolder(folder);

  QString name = orv::FileInfo(source).fileName();
  if (IsDiscVobPath(source)) {
    // File names repeat from disc to disc, so the volume name goes in front: VTS_01_1.VOB on MOVIE
    // becomes MOVIE_VTS_01_1.VOB.
    const QString disc = RemovePathChars(GetDriveDisplayName(source, true));
    if (!TrimBlanks(disc).isEmpty()) name = disc + QLatin1Char('_') + name;
  }
  return folder + name;
}

void SetOutputFolderFromPath(const QString& path) {
  // Any other path leaves the remembered folder unchanged.
  if (!IsLocalDrivePath(path, true)) return;
  SetOutputFolder(AddTrailingBackslash(orv::FileInfo(TrimBlanks(path)).absolutePath()));
}

bool IsDiscVobPath(const QString& path) {
  const QString p = TrimBlanks(path);
  if (!p.startsWith(QLatin1Char('/')) || IsLocalDrivePath(p, true)) return false;
  if (orv::FileInfo(p).suffix().toUpper() != QLatin1String("VOB")) return false;
  const QStorageInfo storage(orv::FileInfo(p).absolutePath());
  if (!storage.isValid()) return false;
  // The trailing "/" keeps a root "/mnt/a" from matching "/mnt/ab/", and makes VIDEO_TS count only
  // directly below the root.
  const QString root = AddTrailingBackslash(storage.rootPath());
  return p.startsWith(root) && p.mid(root.size()).toUpper().startsWith(QLatin1String("VIDEO_TS/"));
}

QString GetDriveDisplayName(const QString& path, bool strip) {
  const QString p = TrimBlanks(path);
  if (!p.startsWith(QLatin1Char('/'))) return {};
  const QStorageInfo storage(orv::FileInfo(p).absolutePath());
  if (!storage.isValid()) return {};
  QString name = storage.name();
  // A volume without a label is named after the last part of its mount point.
  if (name.isEmpty()) name = orv::FileInfo(ExcludeTrailingBackslashes(storage.rootPath())).fileName();
  if (strip) {
    const qsizetype open = name.indexOf(QLatin1Char('('));
    const qsizetype close = name.indexOf(QLatin1String(":)"));
    // Exactly one character may stand between "(" and ":)". In "DVD (E:)" they are at 4 and 6,
    // nothing follows, and "DVD" remains; "(E:) MOVIE" gives "MOVIE".
    if (open >= 0 && close == open + 2) {
      const QString left = TrimBlanks(name.left(open));
      const QString right = TrimBlanks(name.mid(close + 2));
      name = right.isEmpty() ? left : right;
    }
  }
  return TrimBlanks(name);
}

}  // namespace orv
