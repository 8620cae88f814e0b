#pragma once
// Output names that the production windows propose, and the checks of a
// chosen destination before a run.

#include <QString>
#include <QStringList>
#include <functional>

namespace orv {

// The first free name base + "_S" + n (at least two digits) + "." + ext for
// n = 1..99998. Never the name without a number. Empty when every candidate
// is taken: the caller must then ask for another name instead of writing
// over a file.
QString MakeUniqueOutputName(const QString& base, const QString& ext,
                             const std::function<bool(const QString&)>& exists = {});

// The repair name base + "_Re." + ext, or when taken the first free
// base + "_Re" + n + "." + ext (n = 1..99998, no leading zeros). Empty when
// every candidate is taken.
QString MakeRepairOutputName(const QString& base, const QString& ext,
                             const std::function<bool(const QString&)>& exists = {});

// The path with the extension of its file name cut (a dot in a folder name
// is no extension).
QString CutFileExtension(const QString& path);

enum class DestinationCheck {
  Ok,        // a new file
  Empty,     // no destination
  IsSource,  // the destination is one of the sources (same device and inode)
  IsFolder,  // a folder of that name exists
  Exists,    // another file exists there: ask before writing over it
};

// Compares by device and inode, so another spelling of a source's path
// (a link, "..", a second mount of the same file) is recognised.
DestinationCheck CheckDestination(const QString& destination, const QStringList& sources);

// Whether two paths name the same existing file.
bool SameFile(const QString& a, const QString& b);

}  // namespace orv
