/*
 * Fills the version texts of a module file from one of two sources. Read expands environment
 * references, rejects anything that is not a file, then asks for GStreamer plugin strings and,
 * failing that, checks whether the file belongs to the program. The order counts: a library of the
 * program that is also a plugin answers with its plugin strings.
 */
#include "filters/FileVersionInfo.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/ProductTitle.h"
#include "platform/dshow/gst/GstElementFilters.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

// Compares device and inode, so links and different spellings of a path match. If either file
// cannot be read by stat, the answer is false.
bool SameFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  return stat(orv::NativePath(a).constData(), &sa) == 0 && stat(orv::NativePath(b).constData(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Linux keeps the running program's path in this link; the result is empty where the link does not
// exist.
QString ProgramFile() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// The program itself, or a library of ours in the program's folder.
bool IsOwnFile(const QString& path) {
  const QString program = ProgramFile();
  if (program.isEmpty()) return false;
  if (SameFile(path, program)) return true;
  const QFileInfo info(path);
  // The folders are compared by identity too, so a library reached through a linked folder still
  // counts.
  return info.fileName().startsWith(QLatin1String("libkest")) &&
         SameFile(info.absolutePath(), QFileInfo(program).absolutePath());
}

// One fixed decimal keeps a whole version such as 2 as "2.0".
QString VersionText() { return QString::number(kProductVersion, 'f', 1); }

}  // namespace

// Scans left to right and does not expand inserted values again. In "50%%HOME%" the first pair
// encloses nothing, so one '%' is kept and the scan resumes at the second, which then opens
// %HOME%.
QString ExpandEnvironmentReferences(const QString& path) {
  QString out;
  int i = 0;
  while (i < path.size()) {
    const int start = path.indexOf(QLatin1Char('%'), i);
    const int end = start < 0 ? -1 : path.indexOf(QLatin1Char('%'), start + 1);
    if (end < 0) {
      out += path.mid(i);
      break;
    }
    out += path.mid(i, start - i);
    const QString name = path.mid(start + 1, end - start - 1);
    if (!name.isEmpty() && qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) {
      out += qEnvironmentVariable(name.toLocal8Bit().constData());
      i = end + 1;
    } else {
      // Not a reference: keep the first '%' and look again from the second.
      out += path.mid(start, end - start);
      i = end;
    }
  }
  return out;
}

void SFileVerIf::Clear() {
  FileVersion.clear();
  FileDescription.clear();
  CompanyName.clear();
  LegalCopyright.clear();
  OriginalFilename.clear();
  ProductName.clear();
  Comments.clear();
}

bool SFileVerIf::Read(const QString& given) {
  Clear();
  const QString path = given.contains(QLatin1Char('%')) ? ExpandEnvironmentReferences(given) : given;
  if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
  GstPluginStrings plugin;
  if (ReadGstPluginStrings(path, &plugin)) {
    FileVersion = plugin.version;
    FileDescription = plugin.description;
    CompanyName = plugin.origin;
    LegalCopyright = plugin.license;
    OriginalFilename = plugin.fileName;
    ProductName = plugin.package;
    Comments = plugin.source;
    return true;
  }
  if (IsOwnFile(path)) {
    FileVersion = VersionText();
    FileDescription = QFileInfo(path).fileName();
    ProductName = QString::fromLatin1(kProductName);
    OriginalFilename = QFileInfo(path).fileName();
    return true;
  }
  return false;
}

}  // namespace orv
