/*
 * Starts from the missing-file key, lets the kind KindOfPath reports replace it, and looks the
 * result up in the language texts.
 */
#include "project/SafeFile.h"

#include "foundation/Language.h"

namespace orv {

QString WhyNotAFile(const QString& path) {
  const char* key = "FileNotExist";
  switch (KindOfPath(path)) {
    case PathKind::RegularFile:
      return QString();
    case PathKind::Folder:
      key = "IsFolder";
      break;
    case PathKind::Other:
      key = "NotRegularFile";
      break;
    case PathKind::Missing:
      break;
  }
  return GetLangText(QStringLiteral("Orve1"), QString::fromLatin1(key));
}

}  // namespace orv
