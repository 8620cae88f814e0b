#pragma once
// Replacing a file without a moment in which neither the old nor the new
// content is on disk: the new bytes go to a temporary sibling, are flushed to
// the device, and the sibling is renamed over the target. On any failure the
// temporary sibling is removed and the old file stays as it was.

#include <QByteArray>
#include <QString>

namespace orv {

// How a symbolic link at the path is treated.
enum class LinkAtPath {
  Follow,   // the file the link names is replaced and the link stays
  Replace,  // the link itself is replaced by the new file; its target is untouched
};

// Writes `bytes` as the new content of `path`. The new file keeps the
// permission bits of the old one (a new file gets 0666 less the umask). The
// temporary sibling is ".<name>.XXXXXX", the name shortened where needed so
// that a name of up to 255 bytes can be replaced; stale siblings of that
// pattern that a killed copy left are removed first.
// False, with a reason in *error when given, when the folder cannot take the
// file (no space, no permission) or the target exists but is not a regular
// file.
bool ReplaceFileContents(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         LinkAtPath links = LinkAtPath::Follow);

// Whether the path names a regular file (links followed). FIFOs, devices,
// sockets and folders are not: opening them can block or read forever.
bool IsRegularFile(const QString& path);

// What a path names (links followed), for the message a refusal shows.
enum class PathKind { Missing, RegularFile, Folder, Other };
PathKind KindOfPath(const QString& path);

// Closes a folder of this user to everyone else (mode 0700). A link in the
// folder's place, or a folder of another owner, is left as it is (false).
bool RestrictFolderToOwner(const QString& path);

// Whether the last part of the path fits the longest file name its folder's
// file system takes (255 bytes where that cannot be asked).
bool FileNameFits(const QString& path);

// Reads a whole regular file of at most `maxBytes`; false for anything else,
// with the reason in *error when given: EFBIG for a file larger than
// maxBytes, ENOMEM when its bytes cannot be held, else the errno of the
// step that failed (ENOENT, EISDIR, EACCES, EIO ...; EINVAL for a path that
// is no regular file).
bool ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray* out, int* error = nullptr);

}  // namespace orv
