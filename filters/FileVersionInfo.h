#pragma once
// The version strings of a filter's module file. A GStreamer plugin answers
// with the strings it registers (version, description, package, origin,
// licence, source module); the program's own files (the program itself and
// the libraries beside it) answer with the product's name and version. Any
// other file has no version strings.

#include <QString>

namespace orv {

class SFileVerIf {
 public:
  SFileVerIf() = default;
  void Clear();
  // False when the file has no version strings; the texts are then empty.
  bool Read(const QString& path);

  QString FileVersion, FileDescription, CompanyName, LegalCopyright, OriginalFilename, ProductName, Comments;
};

// Expands %NAME% references from the environment; a reference to a variable
// that is not set stays as written.
QString ExpandEnvironmentReferences(const QString& path);

}  // namespace orv
