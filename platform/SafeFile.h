#pragma once
// Replacing a file without a moment in which neither the old nor the new
// content is on disk: the new bytes go to a temporary sibling, are flushed to
// the device, and the sibling is renamed over the target. On any failure the
// temporary sibling is removed and the old file stays as it was.

#include <QByteArray>
#include <QString>

namespace orv {

// Writes `bytes` as the new content of `path`. A symbolic link is followed,
// so the file it names is replaced and the link stays. The new file keeps the
// permission bits of the old one (a new file gets 0666 less the umask).
// False, with a reason in *error when given, when the folder cannot take the
// file (no space, no permission) or the target exists but is not a regular
// file.
bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Whether the path names a regular file (links followed). FIFOs, devices,
// sockets and folders are not: opening them can block or read forever.
bool IsRegularFile(const QString& path);

// Reads a whole regular file of at most `maxBytes`; false for anything else.
bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* out);

}  // namespace orv
