/*
 * Proposes output names that are still free and classifies a chosen destination before a run. The
 * two name makers count upwards until `exists`, or FileExists when none is given, reports a free
 * name. CheckDestination uses SameFile to tell a source from some other existing file.
 */
#include "project/PdceNames.h"
#include "platform/NativePath.h"

#include <sys/stat.h>

#include <QFileInfo>

namespace orv {

namespace {

// lstat does not follow links, so a link whose target is missing still counts as a taken name.
bool FileExists(const QString& path) {
  struct stat st;
  return ::lstat(orv::NativePath(path).constData(), &st) == 0;
}

}  // namespace

QString MakeUniqueOutputName(const QString& base, const QString& ext,
                             const std::function<bool(const QString&)>& exists) {
  auto taken = exists ? exists : FileExists;
  for (int n = 1; n <= 99998; ++n) {
    // The number is padded to two digits but not cut: 7 gives "_S07" and 123 gives "_S123".
    QString candidate = base + "_S" + QString::number(n).rightJustified(2, '0') + "." + ext;
    if (!taken(candidate)) return candidate;
  }
  return {};
}

QString MakeRepairOutputName(const QString& base, const QString& ext,
                             const std::function<bool(const QString&)>& exists) {
  auto taken = exists ? exists : FileExists;
  QString candidate = base + "_Re." + ext;
  if (!taken(candidate)) return candidate;
  for (int n = 1; n <= 99998; ++n) {
    candidate = base + "_Re" + QString::number(n) + "." + ext;
    if (!taken(candidate)) return candidate;
  }
  return {};
}

QString CutFileExtension(const QString& path) {
  // Both kinds of slash count. In "a.b/file" the dot at 1 lies before the slash at 3, so the path
  // comes back unchanged.
  int slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  int dot = path.lastIndexOf('.');
  if (dot > slash) return path.left(dot);
  return path;
}

bool SameFile(const QString& a, const QString& b) {
  struct stat sa, sb;
  if (::stat(orv::NativePath(a).constData(), &sa) != 0) return false;
  if (::stat(orv::NativePath(b).constData(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

DestinationCheck CheckDestination(const QString& destination, const QStringList& sources) {
  const QString dest = destination.trimmed();
  if (dest.isEmpty()) return DestinationCheck::Empty;
  struct stat st;
  if (::stat(orv::NativePath(dest).constData(), &st) != 0) {
    // A dangling link would be written through: treat it as taken.
    if (::lstat(orv::NativePath(dest).constData(), &st) == 0) return DestinationCheck::Exists;
    return DestinationCheck::Ok;
  }
  // Sources are compared before the general answers, so a source is reported as IsSource and not
  // as a file that may be replaced.
  for (const QString& source : sources) {
    if (SameFile(dest, source)) return DestinationCheck::IsSource;
  }
  if (S_ISDIR(st.st_mode)) return DestinationCheck::IsFolder;
  return DestinationCheck::Exists;
}

}  // namespace orv
