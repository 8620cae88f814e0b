#pragma once
// File names as the system gives them. A Linux file name is a string of bytes
// that need not be valid UTF-8; Qt decodes such a name lossily (U+FFFD) and
// cannot give the bytes back. Every path that crosses between the system and
// a QString goes through this pair instead: valid UTF-8 maps as usual, and
// each byte 0x80-0xFF that is not part of a valid UTF-8 sequence becomes the
// lone surrogate U+DC80-U+DCFF, which encodes back to the same byte. So
// NativePath(PathFromNative(bytes)) == bytes for any bytes without a NUL.
//
// A path holding such a character must not be handed to QFile, QFileInfo or
// QDir for anything that touches the file system (they would encode it
// lossily): open, stat and list through these bytes instead.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace orv {

// The length of the valid UTF-8 sequence at p (1 to 4 bytes), with its code
// point in *value, or 0 where the bytes there are none (overlong forms,
// surrogates and values past U+10FFFF included): how PathFromNative reads
// native bytes.
inline int NativeSequenceLength(const unsigned char* p, qsizetype left, char32_t* value) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    *value = c;
    return 1;
  }
  int n = 0;
  char32_t v = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *value = v;
  return n;
}

// Writes the bytes NativePath gives for `s` at `p` (room for 3 per code
// unit) and answers the position behind them.
char* WriteNativePath(char* p, QStringView s);

// The bytes the system knows the path by.
QByteArray NativePath(const QString& path);

// The path for bytes the system gave (argv, readdir, a stored byte name).
QString PathFromNative(QByteArrayView bytes);

// The path as a user reads it: each raw byte shows as U+FFFD.
QString DisplayPath(const QString& path);

// The process's current folder by its own bytes (QDir::currentPath decodes
// them lossily); empty when the system cannot say.
QString CurrentFolder();

// Makes `path` the process's current folder, by its own bytes; false when
// the system refuses.
bool SetCurrentFolder(const QString& path);

// The program's arguments from argv, each mapped by PathFromNative
// (QCoreApplication::arguments decodes them lossily).
QStringList ArgumentsFromArgv(int argc, const char* const* argv);

// The names in a folder, "." and ".." left out, in the order the system
// lists them; empty when the folder cannot be read. With `hidden` false,
// names starting with "." are left out too.
struct FolderEntry {
  QString Name;
  bool IsFolder = false;  // links followed
  bool IsFile = false;    // a regular file, links followed
  qint64 Size = 0;
  qint64 ModifiedMs = 0;  // milliseconds since the epoch
};
QList<FolderEntry> ListFolder(const QString& folder, bool hidden = false);

// What QFileInfo answers about a file, asked through the file's own bytes:
// the name parts come from the path text, everything about the file itself
// from stat/lstat/access/realpath on NativePath(path).
class FileInfo {
 public:
  FileInfo() = default;
  explicit FileInfo(const QString& path) : path_(path) {}
  static bool exists(const QString& path) { return FileInfo(path).exists(); }

  bool exists() const;
  bool isFile() const;       // a regular file, links followed
  bool isDir() const;        // links followed
  bool isSymLink() const;
  bool isReadable() const;
  bool isExecutable() const;
  uint ownerId() const;      // -2 when missing, as Qt answers
  qint64 size() const;       // 0 when missing
  QDateTime lastModified() const;
  QString canonicalFilePath() const;  // empty when missing

  QString filePath() const { return path_; }
  QString fileName() const { return QFileInfo(path_).fileName(); }
  // As QFileInfo makes them (a relative path taken against the current
  // folder, "." and ".." removed as text), with the raw bytes of both the
  // path and the current folder kept.
  QString absoluteFilePath() const;
  QString absolutePath() const;
  QString path() const { return QFileInfo(path_).path(); }
  QString suffix() const { return QFileInfo(path_).suffix(); }
  QString baseName() const { return QFileInfo(path_).baseName(); }
  QString completeBaseName() const { return QFileInfo(path_).completeBaseName(); }

 private:
  QString path_;
};

// Removes a file (not a folder); false when it could not be.
bool RemoveFile(const QString& path);

// Renames a file; never replaces one that exists at `to` (false then), also
// when it appears between a check and the rename.
bool RenameNoReplace(const QString& from, const QString& to);

// Opens a file for reading into `file` by the path's own bytes; false, with
// the system's reason in *error when given, when it cannot be opened.
bool OpenFileForReading(QFile* file, const QString& path, QString* error = nullptr);

// The local path a "file:" URL names, its percent-encoded bytes kept (Qt's
// toLocalFile decodes them lossily); empty for any other URL.
QString LocalPathOfUrl(const QUrl& url);

}  // namespace orv
