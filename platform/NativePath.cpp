/*
 * Converts paths between QString text and the system's own bytes, and does file work through those
 * bytes. Text goes out through WriteNativePath and system names come in through PathFromNative;
 * the file calls encode a path just before they hand it to the system. FileInfo stores only the
 * path text, so each question about the file itself asks the system afresh, and two answers in a
 * row can disagree when the file changes in between.
 */
#include "platform/NativePath.h"

#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include <vector>

namespace orv {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80..U+DCFF stand for bytes 0x80..0xFF

bool IsRawByte(char16_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

}  // namespace

// Adds no closing NUL and checks no room. Three bytes per code unit are enough because a unit on
// its own needs at most 3, while a surrogate pair takes 4 for its two units.
char* WriteNativePath(char* p, QStringView s) {
  const qsizetype n = s.size();
  const char16_t* u = s.utf16();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = u[i];
    if (c < 0x80) {
      *p++ = char(c);
    } else if (c < 0x800) {
      *p++ = char(0xC0 | (c >> 6));
      *p++ = char(0x80 | (c & 0x3F));
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
      // Pairs have to be tested before IsRawByte, since the low half of a real pair can lie in the
      // raw range: D83D DC80 is U+1F480 and becomes F0 9F 92 80, while DC80 alone becomes the
      // single byte 80.
      const char32_t v = QChar::surrogateToUcs4(c, u[++i]);
      *p++ = char(0xF0 | (v >> 18));
      *p++ = char(0x80 | ((v >> 12) & 0x3F));
      *p++ = char(0x80 | ((v >> 6) & 0x3F));
      *p++ = char(0x80 | (v & 0x3F));
    } else if (IsRawByte(c)) {
      *p++ = char(c - kEscapeBase);
    } else {
      const char16_t v = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;  // a lone surrogate no system name maps to
      *p++ = char(0xE0 | (v >> 12));
      *p++ = char(0x80 | ((v >> 6) & 0x3F));
      *p++ = char(0x80 | (v & 0x3F));
    }
  }
  return p;
}

QByteArray NativePath(const QString& path) {
  QByteArray out(path.size() * 3, Qt::Uninitialized);
  out.truncate(WriteNativePath(out.data(), path) - out.data());
  return out;
}

QString PathFromNative(QByteArrayView bytes) {
  // Qt's decoder marks each invalid sequence with U+FFFD: without one the
  // bytes were valid UTF-8 and its fast result is the answer.
  // (It also drops a leading byte-order mark, which a name keeps.)
  if (!bytes.startsWith("\xEF\xBB\xBF")) {
    QString fast = QString::fromUtf8(bytes);
    // A name that really contains U+FFFD fails this test too; the loop below then reads its EF BF
    // BD as a valid sequence and gives the same text.
    if (!fast.contains(QChar(QChar::ReplacementCharacter))) return fast;
  }
  QString out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    char32_t v = 0;
    const int len = NativeSequenceLength(p + i, n - i, &v);
    // Only one byte is escaped before decoding is tried again, so a good character behind a broken
    // one survives: E2 82 41 becomes U+DCE2, U+DC82 and "A".
    if (len == 0) {
      out.append(QChar(char16_t(kEscapeBase + p[i])));
      ++i;
      continue;
    }
    if (v >= 0x10000) {
      out.append(QChar(QChar::highSurrogate(v)));
      out.append(QChar(QChar::lowSurrogate(v)));
    } else {
      out.append(QChar(char16_t(v)));
    }
    i += len;
  }
  return out;
}

QString DisplayPath(const QString& path) {
  QString out = path;
  for (QChar& c : out)
    if (IsRawByte(c.unicode())) c = QChar(QChar::ReplacementCharacter);
  return out;
}

QString CurrentFolder() {
  std::vector<char> buf(4096);
  // ERANGE means the buffer is too small, so it doubles from 4096 bytes; ERANGE at 2 MiB, or
  // another error at any size, gives the empty string.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return QString();
    buf.resize(buf.size() * 2);
  }
  return PathFromNative(QByteArrayView(buf.data()));
}

bool SetCurrentFolder(const QString& path) { return !path.isEmpty() && ::chdir(NativePath(path).constData()) == 0; }

QStringList ArgumentsFromArgv(int argc, const char* const* argv) {
  QStringList out;
  for (int i = 0; i < argc && argv[i]; ++i) out.append(PathFromNative(QByteArrayView(argv[i])));
  return out;
}

QList<FolderEntry> ListFolder(const QString& folder, bool hidden) {
  QList<FolderEntry> out;
  QByteArray base = NativePath(folder);
  DIR* dir = ::opendir(base.isEmpty() ? "." : base.constData());
  if (!dir) return out;
  if (!base.endsWith('/')) base.append('/');
  while (const dirent* e = ::readdir(dir)) {
    const QByteArrayView name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!hidden && name.startsWith('.')) continue;
    FolderEntry entry;
    entry.Name = PathFromNative(name);
    struct stat st;
    // An entry that stat cannot reach, such as a link whose target is gone, is still listed, with
    // both flags false and size and time 0.
    if (::stat((base + name.toByteArray()).constData(), &st) == 0) {
      entry.IsFolder = S_ISDIR(st.st_mode);
      entry.IsFile = S_ISREG(st.st_mode);
      entry.Size = st.st_size;
      entry.ModifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    }
    out.append(entry);
  }
  ::closedir(dir);
  return out;
}

namespace {
// Fills *st only when it answers true. isSymLink needs follow to be false, because stat reports
// the target and so never a link.
bool StatPath(const QString& path, struct stat* st, bool follow = true) {
  if (path.isEmpty()) return false;
  const QByteArray name = NativePath(path);
  return (follow ? ::stat(name.constData(), st) : ::lstat(name.constData(), st)) == 0;
}
}  // namespace

bool FileInfo::exists() const {
  struct stat st;
  return StatPath(path_, &st);
}

bool FileInfo::isFile() const {
  struct stat st;
  return StatPath(path_, &st) && S_ISREG(st.st_mode);
}

bool FileInfo::isDir() const {
  struct stat st;
  return StatPath(path_, &st) && S_ISDIR(st.st_mode);
}

bool FileInfo::isSymLink() const {
  struct stat st;
  return StatPath(path_, &st, false) && S_ISLNK(st.st_mode);
}

// access judges by the real user and group ids, not the effective ones, so the answer can differ
// from what open does where the two are not the same.
bool FileInfo::isReadable() const { return !path_.isEmpty() && ::access(NativePath(path_).constData(), R_OK) == 0; }

bool FileInfo::isExecutable() const { return !path_.isEmpty() && ::access(NativePath(path_).constData(), X_OK) == 0; }

uint FileInfo::ownerId() const {
  struct stat st;
  return StatPath(path_, &st) ? uint(st.st_uid) : uint(-2);
}

qint64 FileInfo::size() const {
  struct stat st;
  return StatPath(path_, &st) ? qint64(st.st_size) : 0;
}

QDateTime FileInfo::lastModified() const {
  struct stat st;
  if (!StatPath(path_, &st)) return QDateTime();
  return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

QString FileInfo::absoluteFilePath() const {
  // Qt's own way passes the name through its lossy encoding whenever it has
  // to add the current folder or clean the text; the steps are the same
  // here, on text that keeps every byte.
  if (path_.isEmpty()) return QString();
  QString result;
  if (!path_.startsWith(QLatin1Char('/'))) result = CurrentFolder();
  if (path_ != QLatin1String(".")) {
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('/'))) result += QLatin1Char('/');
    result += path_;
  }
  if (result == QLatin1String("/")) return result;
  // cleanPath drops a trailing slash, so it is noted first and put back: in /home/u, "../x/"
  // becomes "/home/u/../x/" and then "/home/x/". The ".." goes as text, without following a link
  // that stands before it.
  const bool isDir = result.endsWith(QLatin1Char('/'));
  QString clean = QDir::cleanPath(result);
  if (isDir && !clean.endsWith(QLatin1Char('/'))) clean += QLatin1Char('/');
  return clean;
}

QString FileInfo::absolutePath() const {
  if (path_.isEmpty()) return QString();
  const QString full = absoluteFilePath();
  const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return full.left(slash);
}

QString FileInfo::canonicalFilePath() const {
  if (path_.isEmpty()) return QString();
  // Given a null buffer, realpath allocates the result itself, so it must be freed once the text
  // is built.
  char* resolved = ::realpath(NativePath(path_).constData(), nullptr);
  if (!resolved) return QString();
  const QString out = PathFromNative(QByteArrayView(resolved));
  std::free(resolved);
  return out;
}

bool RemoveFile(const QString& path) { return !path.isEmpty() && ::unlink(NativePath(path).constData()) == 0; }

bool RenameNoReplace(const QString& from, const QString& to) {
  if (from.isEmpty() || to.isEmpty()) return false;
  const QByteArray a = NativePath(from), b = NativePath(to);
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
  // These errors can mean that the call or its flag is not supported. Others, such as EEXIST, are
  // final and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails on an existing name.
  if (::link(a.constData(), b.constData()) != 0) return false;
  // The file has both names for a moment. If the old one cannot be removed, the new one is taken
  // away again to undo the link.
  if (::unlink(a.constData()) != 0) {
    ::unlink(b.constData());
    return false;
  }
  return true;
}

bool OpenFileForReading(QFile* file, const QString& path, QString* error) {
  const int fd = path.isEmpty() ? -1 : ::open(NativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(path.isEmpty() ? ENOENT : errno));
    return false;
  }
  // Once this succeeds the QFile owns the descriptor and closes it; when it refuses, the
  // descriptor is still ours to close.
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    if (error) *error = file->errorString();
    return false;
  }
  return true;
}

QString LocalPathOfUrl(const QUrl& url) {
  if (!url.isLocalFile()) return QString();
  // Fully encoded text is ASCII, so toLatin1 loses nothing: "/tmp/%FF" decodes to a raw byte FF
  // behind "/tmp/", which PathFromNative keeps as U+DCFF.
  return PathFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

}  // namespace orv
