#include "platform/SettingsStore.h"

#include <QStringDecoder>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "platform/FoldedNameIndex.h"
#include "platform/IniSectionLimit.h"

namespace orv {
namespace {

// ---------------------------------------------------------------------------
// In-memory tree

// A text read from the file as it stands there: a piece of the file's bytes.
struct Piece {
  qsizetype at = 0;
  qsizetype size = 0;
};

struct Value {
  QString name;
  SettingsValueType type = SettingsValueType::String;
  // The type's data, in one member: the number of a Dword or Qword; the text
  // of a String (a Piece when the file spelt it without escapes, so reading
  // a file makes no string of it); the bytes of a Binary; the texts of a
  // MultiString.
  std::variant<uint64_t, Piece, QString, QByteArray, QStringList> data;
};

struct Key {
  QString path;  // as first written, components joined by '\'
  // The bytes of the file the key was read from, which the Pieces of its
  // values are pieces of (shared, not copied, by every key of the file).
  QByteArray file;
  std::vector<Value> values;
  // Finds a value by name, so that a key with many thousands of values reads
  // and writes in linear time.
  FoldedNameIndex index;
};

// Decodes UTF-8 as QString::fromUtf8 decodes a whole file, for a piece of it
// that starts and ends at ASCII characters: the pieces of a file, decoded one
// by one, are the file decoded (a byte-order mark inside the file is kept,
// as there).
QStringDecoder PieceDecoder() {
  return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
}

QString TextOf(const Key& key, const Value& v) {
  if (const Piece* p = std::get_if<Piece>(&v.data)) return PieceDecoder().decode(QByteArrayView(key.file).sliced(p->at, p->size));
  return std::get<QString>(v.data);
}

const QString& ValueName(const Value& v) { return v.name; }

// Keyed by the case-folded path; the root key is "".
using Tree = std::map<QString, Key>;

QString NormalizePath(const QString& path) {
  const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  return parts.join(QLatin1Char('\\'));
}

QString Fold(const QString& s) {
  // ASCII, as paths mostly are, is folded here; toCaseFolded looks every
  // character up.
  bool upper = false;
  for (QChar c : s) {
    if (c.unicode() >= 0x80) return s.toCaseFolded();
    upper = upper || (c >= u'A' && c <= u'Z');
  }
  if (!upper) return s;
  QString folded = s;
  for (QChar& c : folded)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + ('a' - 'A'));
  return folded;
}

bool HasControlChar(QStringView s) {
  for (QChar c : s) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
  }
  return false;
}

// A text the file gives back as it was: no NUL (the stored forms end a text
// there) and no half of a surrogate pair (UTF-8 has no form for it).
bool IsStorableText(QStringView s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c.unicode() == 0) return false;
    if (c.isHighSurrogate()) {
      if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate()) return false;
      ++i;
    } else if (c.isLowSurrogate()) {
      return false;
    }
  }
  return true;
}

// Whether a value is stored losslessly: what cannot be read back as written
// is refused at the write. A multi-string's entries end at their NUL and the
// list at an empty entry, so an entry may be neither empty nor hold a NUL.
bool IsStorableValue(const Value& v) {
  if (!IsStorableText(v.name)) return false;
  if (v.type == SettingsValueType::String) return IsStorableText(std::get<QString>(v.data));
  if (v.type == SettingsValueType::MultiString) {
    for (const QString& entry : std::get<QStringList>(v.data))
      if (entry.isEmpty() || !IsStorableText(entry)) return false;
  }
  return true;
}

// Adds path and every key above it; answers the key itself. Every key in the
// tree has the keys above it, so the walk up stops at the first one found.
Key& EnsureKey(Tree& tree, const QString& normalized) {
  if (normalized.isEmpty()) return tree[QString()];
  const QString folded = Fold(normalized);
  const auto [it, added] = tree.try_emplace(folded);
  if (!added) return it->second;
  it->second.path = normalized;
  qsizetype cut = normalized.size();
  qsizetype foldedCut = folded.size();
  while ((cut = normalized.lastIndexOf(QLatin1Char('\\'), cut - 1)) > 0) {
    foldedCut = folded.lastIndexOf(QLatin1Char('\\'), foldedCut - 1);
    const auto [above, new_] = tree.try_emplace(folded.left(foldedCut));
    if (!new_) break;
    above->second.path = normalized.left(cut);
  }
  return it->second;
}

const Key* FindKey(const Tree& tree, const QString& normalized) {
  auto it = tree.find(Fold(normalized));
  return it == tree.end() ? nullptr : &it->second;
}

const Value* FindValue(const Key& key, const QString& name) {
  const std::ptrdiff_t at = key.index.Find(key.values, name, ValueName).at;
  return at < 0 ? nullptr : &key.values[static_cast<size_t>(at)];
}

void SetValue(Key& key, Value v) {
  const FoldedNameIndex::Found found = key.index.Find(key.values, v.name, ValueName);
  if (found.at >= 0) {
    Value& old = key.values[static_cast<size_t>(found.at)];
    v.name = old.name;  // keep the first writer's spelling
    old = std::move(v);
  } else {
    key.values.push_back(std::move(v));
    key.index.Appended(key.values, ValueName, &found);
  }
}

bool EraseValue(Key& key, const QString& name) {
  const std::ptrdiff_t at = key.index.Find(key.values, name, ValueName).at;
  if (at < 0) return false;
  key.values.erase(key.values.begin() + at);
  key.index.Rebuild(key.values, ValueName);
  return true;
}

// ---------------------------------------------------------------------------
// File syntax

const char* RootName(SettingsRoot root) {
  return root == SettingsRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

void AppendHex(QByteArray& out, const QByteArray& bytes) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
}

void AppendUtf16Le(QByteArray& out, QStringView s) {
  for (QChar c : s) {
    out += static_cast<char>(c.unicode() & 0xFF);
    out += static_cast<char>(c.unicode() >> 8);
  }
  out += '\0';
  out += '\0';
}

// Appends the UTF-8 of a text, quoted as the file spells a name or a text:
// in double quotes, with a backslash before each backslash and quote.
void AppendQuoted(QByteArray& out, QStringView s) {
  out += '"';
  qsizetype from = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != u'\\' && s[i] != u'"') continue;
    out += QStringView(s.data() + from, i - from).toUtf8();
    out += '\\';
    from = i;
  }
  out += QStringView(s.data() + from, s.size() - from).toUtf8();
  out += '"';
}

bool HasControlByte(QByteArrayView bytes) {
  for (char c : bytes)
    if (uchar(c) < 0x20 || uchar(c) == 0x7F) return true;
  return false;
}

// The file's text. A text kept as a piece of the file it was read from is
// written as those bytes again (the piece has no quote or backslash, which
// is what let it be kept), so a rewrite decodes and encodes only what was
// written since; `sizeHint` (the last file's size) saves the regrowing.
QByteArray Serialize(const Tree& tree, SettingsRoot root, qsizetype sizeHint) {
  QByteArray out;
  out.reserve(sizeHint + sizeHint / 8 + 4096);
  out += "Kestrune Settings Version 5.00\n";
  const char* rootName = RootName(root);
  for (const auto& [folded, key] : tree) {
    out += "\n[";
    out += rootName;
    if (!key.path.isEmpty()) {
      out += '\\';
      out += key.path.toUtf8();
    }
    out += "]\n";
    for (const Value& v : key.values) {
      if (v.name.isEmpty()) {
        out += '@';
      } else {
        AppendQuoted(out, v.name);
      }
      out += '=';
      switch (v.type) {
        case SettingsValueType::String: {
          if (const Piece* p = std::get_if<Piece>(&v.data)) {
            const QByteArrayView bytes = QByteArrayView(key.file).sliced(p->at, p->size);
            if (!HasControlByte(bytes) && bytes.isValidUtf8()) {
              out += '"';
              out += bytes;
              out += '"';
              break;
            }
          }
          const QString text = TextOf(key, v);
          if (HasControlChar(text)) {
            // Line breaks cannot stand inside a quoted text; the UTF-16 form keeps them.
            QByteArray raw;
            AppendUtf16Le(raw, text);
            out += "hex(1):";
            AppendHex(out, raw);
          } else {
            AppendQuoted(out, text);
          }
          break;
        }
        case SettingsValueType::Dword:
          out += "dword:";
          out += QByteArray::number(static_cast<quint32>(std::get<uint64_t>(v.data)), 16).rightJustified(8, '0');
          break;
        case SettingsValueType::Qword: {
          QByteArray raw;
          const uint64_t number = std::get<uint64_t>(v.data);
          for (int i = 0; i < 8; ++i) raw += static_cast<char>((number >> (8 * i)) & 0xFF);
          out += "hex(b):";
          AppendHex(out, raw);
          break;
        }
        case SettingsValueType::Binary:
          out += "hex:";
          AppendHex(out, std::get<QByteArray>(v.data));
          break;
        case SettingsValueType::MultiString: {
          QByteArray raw;
          for (const QString& s : std::get<QStringList>(v.data)) AppendUtf16Le(raw, s);
          raw += QByteArray(2, '\0');
          out += "hex(7):";
          AppendHex(out, raw);
          break;
        }
      }
      out += '\n';
    }
  }
  return out;
}

// Reads a quoted text starting at s[pos] == '"'; answers the position behind
// the closing quote, or -1 when there is none.
qsizetype ParseQuoted(QStringView s, qsizetype pos, QString* out) {
  out->clear();
  // Most texts hold no escape: taken in one piece.
  const qsizetype quote = s.indexOf(u'"', pos + 1);
  const qsizetype escape = s.indexOf(u'\\', pos + 1);
  if (quote >= 0 && (escape < 0 || escape > quote)) {
    *out = s.mid(pos + 1, quote - pos - 1).toString();
    return quote + 1;
  }
  for (qsizetype i = pos + 1; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'\\' && i + 1 < s.size()) {
      *out += s[++i];
    } else if (c == u'"') {
      return i + 1;
    } else {
      *out += c;
    }
  }
  return -1;
}

bool ParseHexBytes(QStringView text, QByteArray* out) {
  out->clear();
  const QStringView t = text.trimmed();
  if (t.isEmpty()) return true;
  out->reserve(t.size() / 3 + 1);
  for (qsizetype start = 0; start <= t.size();) {
    qsizetype comma = t.indexOf(u',', start);
    if (comma < 0) comma = t.size();
    bool ok = false;
    const QStringView p = t.mid(start, comma - start).trimmed();
    const uint b = p.toUInt(&ok, 16);
    if (!ok || p.size() > 2 || b > 0xFF) return false;
    *out += static_cast<char>(b);
    start = comma + 1;
  }
  return true;
}

QString DecodeUtf16Le(const QByteArray& raw) {
  QString s;
  for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(raw[i]);
    const auto hi = static_cast<unsigned char>(raw[i + 1]);
    s += QChar(static_cast<char16_t>(lo | (hi << 8)));
  }
  return s;
}

// A line as read from the file: its text, decoded, and its bytes.
struct FileLine {
  QStringView text;
  QByteArrayView bytes;
  const QByteArray* file = nullptr;
};

// Where a quoted text of a line (`quoted`, a view of line.text from its
// opening quote) lies in the file's bytes. The n-th quote of the text is the
// n-th '"' of the bytes: a byte below 0x80 is a character of its own.
Piece PieceOf(const FileLine& line, QStringView quoted) {
  const qsizetype quotesBefore = line.text.first(quoted.data() - line.text.data()).count(u'"');
  qsizetype open = -1;
  for (qsizetype n = 0; n <= quotesBefore; ++n) open = line.bytes.indexOf('"', open + 1);
  const qsizetype close = line.bytes.indexOf('"', open + 1);
  return Piece{line.bytes.data() + open + 1 - line.file->constData(), close - open - 1};
}

// Reads the data after a value's "="; a quoted text without escapes of a
// line read straight from the file (`line`, when given) is kept as a piece.
bool ParseData(QStringView data, const FileLine* line, Value* v) {
  if (data.startsWith(u'"')) {
    const qsizetype quote = data.indexOf(u'"', 1);
    const qsizetype escape = data.indexOf(u'\\', 1);
    if (line && quote >= 0 && (escape < 0 || escape > quote)) {
      if (!data.mid(quote + 1).trimmed().isEmpty()) return false;
      v->data = PieceOf(*line, data);
    } else {
      QString s;
      const qsizetype end = ParseQuoted(data, 0, &s);
      if (end < 0 || !data.mid(end).trimmed().isEmpty()) return false;
      v->data = std::move(s);
    }
    v->type = SettingsValueType::String;
    return true;
  }
  if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
    const QStringView digits = data.mid(6).trimmed();
    bool ok = false;
    const uint n = digits.toUInt(&ok, 16);
    if (!ok || digits.size() > 8) return false;
    v->type = SettingsValueType::Dword;
    v->data = uint64_t(n);
    return true;
  }
  if (!data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) return false;
  const qsizetype colon = data.indexOf(u':');
  if (colon < 0) return false;
  const QStringView kind = data.mid(3, colon - 3).trimmed();
  const auto is = [kind](QStringView k) { return kind.compare(k, Qt::CaseInsensitive) == 0; };
  QByteArray raw;
  if (!ParseHexBytes(data.mid(colon + 1), &raw)) return false;
  if (kind.isEmpty() || is(u"(3)")) {
    v->type = SettingsValueType::Binary;
    v->data = std::move(raw);
    return true;
  }
  if (is(u"(b)")) {
    if (raw.size() != 8) return false;
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(raw[i]);
    v->type = SettingsValueType::Qword;
    v->data = uint64_t(n);
    return true;
  }
  if (is(u"(4)")) {
    if (raw.size() != 4) return false;
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(raw[i]);
    v->type = SettingsValueType::Dword;
    v->data = uint64_t(n);
    return true;
  }
  if (is(u"(1)")) {
    QString s = DecodeUtf16Le(raw);
    const qsizetype nul = s.indexOf(QChar(0));
    if (nul >= 0) s.truncate(nul);
    v->type = SettingsValueType::String;
    v->data = std::move(s);
    return true;
  }
  if (is(u"(7)")) {
    QString s = DecodeUtf16Le(raw);
    while (s.endsWith(QChar(0))) s.chop(1);
    v->type = SettingsValueType::MultiString;
    v->data = s.isEmpty() ? QStringList() : s.split(QChar(0));
    return true;
  }
  return false;  // a type this store does not keep
}

// The key path of a "[...]" header, components joined by '\', without the
// root's name; false for a deletion record or a path with a control character.
bool HeaderPath(QStringView line, QString* path) {
  const qsizetype close = line.lastIndexOf(u']');
  if (close < 0) return false;
  const QStringView inner = line.mid(1, close - 1);
  if (inner.startsWith(u'-')) return false;  // a deletion record; nothing to keep
  path->clear();
  path->reserve(inner.size());
  bool first = true;
  for (qsizetype start = 0; start < inner.size();) {
    qsizetype end = inner.indexOf(u'\\', start);
    if (end < 0) end = inner.size();
    const QStringView part = inner.mid(start, end - start);
    start = end + 1;
    if (part.isEmpty()) continue;
    const bool rootName = first && part.startsWith(u"HKEY_", Qt::CaseInsensitive);
    first = false;
    if (rootName) continue;
    if (HasControlChar(part)) return false;
    if (!path->isEmpty()) *path += u'\\';
    *path += part;
  }
  return true;
}

// The lines of the file's bytes, without their line end (LF or CR LF).
class ByteLines {
 public:
  explicit ByteLines(QByteArrayView all) : all_(all) {}
  bool AtEnd() const { return pos_ > all_.size(); }
  QByteArrayView Next() {
    qsizetype end = all_.indexOf('\n', pos_);
    if (end < 0) end = all_.size();
    QByteArrayView line = all_.sliced(pos_, end - pos_);
    pos_ = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    return line;
  }

 private:
  QByteArrayView all_;
  qsizetype pos_ = 0;
};

// What a file may still add to the tree it is read into. Keys are bounded
// as other INI files' sections are (IniSectionLimit of the file's size, at
// one key per 20 bytes: a header this store writes, a blank line and
// "[HKEY_CURRENT_USER\x]" with its line end, takes at least 23 bytes, so a
// file the store wrote is always read whole), and so are the characters of
// their paths (the file's size): every key above a key is a key of its own,
// named by its whole path, so one header naming a path thousands of names
// deep would otherwise make thousands of keys whose paths add up to many
// times the file. A file the store wrote stays within both: it gives each
// key a header of its own that spells its whole path. Once a header would go
// past the bound, no later header adds keys: the file is read up to the
// bound, and the values of keys past it are not read. Such a file is kept
// whole under another name before the store first replaces it (see
// ReplaceFileLocked), so that the keys it could not read are not lost.
// Within the bound, a file of many small keys can still take about nine times
// its size in memory while it is read.
struct KeyBound {
  size_t keysLeft = 0;
  qsizetype charsLeft = 0;
  bool reached = false;
};

// The key a header names, made (with every missing key above it) while the
// bound allows; null past the bound.
Key* KeyWithinBound(Tree& tree, const QString& normalized, KeyBound& bound) {
  if (normalized.isEmpty()) return &tree[QString()];
  const QString folded = Fold(normalized);
  if (auto it = tree.find(folded); it != tree.end()) return &it->second;
  if (bound.reached) return nullptr;
  // The key and the keys above it that are missing: the walk up stops at the
  // first one there, or as soon as the bound is passed (so a path of any
  // depth costs no more than the bound to look at).
  size_t adds = 0;
  qsizetype chars = 0;
  for (qsizetype cut = folded.size(); cut > 0; cut = folded.lastIndexOf(QLatin1Char('\\'), cut - 1)) {
    if (adds > 0 && tree.find(folded.left(cut)) != tree.end()) break;
    ++adds;
    chars += cut;
    if (adds > bound.keysLeft || chars > bound.charsLeft) {
      bound.reached = true;
      return nullptr;
    }
  }
  bound.keysLeft -= adds;
  bound.charsLeft -= chars;
  return &EnsureKey(tree, normalized);
}

// Lines that cannot be read are skipped; the rest of the file still counts.
// The file is decoded line by line into one buffer, so that only names and
// texts that are kept become strings of their own; a text spelt without
// escapes stays a piece of the file's bytes until it is read.
Tree Parse(const QByteArray& bytes, bool* cut = nullptr) {
  Tree tree;
  tree[QString()];
  QByteArrayView all(bytes);
  // As QString::fromUtf8 of the file: a byte-order mark at its start is none
  // of the text.
  if (all.startsWith("\xEF\xBB\xBF")) all = all.sliced(3);
  ByteLines lines(all);
  QStringDecoder decoder = PieceDecoder();
  QString buffer;  // one line's text
  const auto decode = [&decoder, &buffer](QByteArrayView bytes) {
    if (buffer.size() < bytes.size()) buffer.resize(bytes.size());
    const QChar* end = decoder.appendToBuffer(buffer.data(), bytes);
    return QStringView(buffer.constData(), end - buffer.constData());
  };
  KeyBound bound;
  bound.keysLeft = detail::SettingsKeyLimit(bytes.size()) - tree.size();
  bound.charsLeft = bytes.size();
  Key* current = nullptr;
  QString joined;  // a line wrapped over several
  QString path;
  while (!lines.AtEnd()) {
    const QByteArrayView raw = lines.Next();
    QStringView line = decode(raw);
    const FileLine fileLine{line, raw, &bytes};
    const FileLine* source = &fileLine;
    // A hex list may be wrapped over several lines, each ending in '\'.
    if (!line.startsWith(u'[') && line.endsWith(u'\\') && !lines.AtEnd()) {
      joined = line.toString();
      while (!joined.startsWith(u'[') && joined.endsWith(u'\\') && !lines.AtEnd()) {
        joined.chop(1);
        joined += decode(lines.Next()).trimmed();
      }
      line = joined;
      source = nullptr;
    }
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (line.startsWith(u'[')) {
      current = nullptr;
      if (HeaderPath(line, &path) && (current = KeyWithinBound(tree, path, bound))) {
        current->file = bytes;
        // No room is made ahead from what the lines promise: values are
        // added as they are really read, so memory follows the file.
      }
      continue;
    }
    if (!current) continue;
    Value v;
    qsizetype at = 0;
    if (line.startsWith(u'@')) {
      at = 1;
    } else if (line.startsWith(u'"')) {
      at = ParseQuoted(line, 0, &v.name);
      if (at < 0) continue;
    } else {
      continue;
    }
    while (at < line.size() && line[at].isSpace()) ++at;
    if (at >= line.size() || line[at] != u'=') continue;
    if (!ParseData(line.mid(at + 1).trimmed(), source, &v)) continue;
    SetValue(*current, std::move(v));
  }
  if (cut) *cut = bound.reached;
  return tree;
}

// ---------------------------------------------------------------------------
// Where the files are

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return result->pw_dir;
  }
  return std::string();
}

std::string RootFolder(SettingsRoot root) {
  if (root == SettingsRoot::CurrentUser) {
    const char* c = std::getenv("XDG_CONFIG_HOME");
    if (c && c[0] == '/') return std::string(c) + "/Kestrune";
    const std::string home = HomeDir();
    return home.empty() ? std::string() : home + "/.config/Kestrune";
  }
  // Relative entries are invalid by the base-directory rules and skipped.
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  if (dirs) {
    const std::string all(dirs);
    size_t start = 0;
    while (start <= all.size()) {
      const size_t end = std::min(all.find(':', start), all.size());
      const std::string entry = all.substr(start, end - start);
      if (!entry.empty() && entry[0] == '/') return entry + "/Kestrune";
      start = end + 1;
    }
  }
  return "/etc/xdg/Kestrune";
}

constexpr char kFileName[] = "settings.reg";
// A writer's new file is "settings.reg.tmp-" and six random characters until
// it is renamed into place.
constexpr char kTempPrefix[] = "settings.reg.tmp-";
constexpr size_t kTempRandomChars = 6;

std::string FilePath(SettingsRoot root) {
  const std::string dir = RootFolder(root);
  return dir.empty() ? std::string() : dir + "/" + kFileName;
}

// Called with the file lock held, when no other writer can be between writing
// and renaming: every temporary file left is one a writer that died left behind.
void RemoveLeftTempFiles(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = kTempPrefix;
  while (const struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() == prefix.size() + kTempRandomChars && name.compare(0, prefix.size(), prefix) == 0) {
      unlinkat(dirfd(d), name.c_str(), 0);
    }
  }
  closedir(d);
}

bool MakeFolders(const std::string& dir) {
  std::string sofar;
  size_t pos = 0;
  while (pos < dir.size()) {
    size_t next = dir.find('/', pos + 1);
    if (next == std::string::npos) next = dir.size();
    sofar = dir.substr(0, next);
    if (!sofar.empty() && mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
    pos = next;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------
// One root's shared state

struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  off_t size = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const struct stat& st) {
  return Stamp{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
               st.st_size};
}

void (*g_beforeRenameHook)() = nullptr;
std::atomic<uint64_t> g_replacements{0};

// The read scopes the calling thread holds, per root (SettingsReadScope).
struct ReadScopeState {
  int depth = 0;
  bool looked = false;  // a read of the outermost scope looked at the file
};
thread_local ReadScopeState t_readScopes[2];

ReadScopeState& ReadScopeOf(SettingsRoot root) { return t_readScopes[root == SettingsRoot::LocalMachine ? 1 : 0]; }

class RootStore {
 public:
  explicit RootStore(SettingsRoot root) : root_(root) {}

  // Runs f on the current tree under the store's lock; false when the file
  // cannot be read. Inside a read scope of this thread the file is looked
  // at by the first read only.
  template <typename F>
  bool Read(F&& f) {
    std::lock_guard<std::mutex> guard(mu_);
    ReadScopeState& scope = ReadScopeOf(root_);
    // A tree that a failed write sent back to the file is read anew even
    // inside a scope.
    const bool trusted = scope.depth > 0 && scope.looked && (hasStamp_ || missing_);
    if (!trusted) {
      if (!LoadLocked()) return false;
      if (scope.depth > 0) scope.looked = true;
    }
    return f(static_cast<const Tree&>(tree_));
  }

  enum class Change { Failed, Unchanged, Changed };
  // A change to the tree; it may be applied more than once (to the tree in
  // memory, and again to a fresher file read during a batch).
  using Op = std::function<Change(Tree&)>;

  // Runs op on a copy of the freshest tree while holding the file lock, and
  // replaces the file when op reports a change. Inside a batch, op changes
  // the tree in memory only (reads see it at once) and is kept for the
  // batch's one replacement of the file.
  // A write-through write (`through`) replaces the file at once even inside
  // a batch; the tree it writes holds the open batch's changes as well.
  // `path` is the key op changes (with what is under it), as NormalizePath
  // gives it.
  bool Write(const QString& path, const Op& op, bool through = false) {
    bool forced = false;
    const QString folded = Fold(path);
    {
      std::lock_guard<std::mutex> guard(mu_);
      if (batchDepth_ > 0 && !through) {
        if (!LoadLocked()) return false;
        const Change change = op(tree_);
        if (change == Change::Changed) {
          pending_.push_back(op);
          pendingPaths_.push_back(folded);
          ++generation_;
          NoteChangeLocked(folded);
        }
        return change != Change::Failed;
      }
      // A value that the open batch already holds in memory is not yet in
      // the file: a write-through write then replaces the file all the same.
      forced = through && !pending_.empty();
    }
    return WriteNow(
        [&op, forced](Tree& tree) {
          const Change change = op(tree);
          return change == Change::Unchanged && forced ? Change::Changed : change;
        },
        {folded});
  }

  uint64_t Generation() {
    std::lock_guard<std::mutex> guard(mu_);
    LoadLocked();
    return generation_;
  }

  // The generation of what the key at `folded` and the keys under it hold:
  // the last time the whole tree changed (read anew, or reset), or the last
  // change of this process to that key, to a key under it, or to a key
  // above it (a deleted parent takes the key with it).
  uint64_t Generation(const QString& folded) {
    std::lock_guard<std::mutex> guard(mu_);
    LoadLocked();
    if (folded.isEmpty()) return generation_;
    uint64_t g = wholeGeneration_;
    for (const auto& [path, changed] : changedAt_) {
      if (changed > g && PathsOverlap(path, folded)) g = changed;
    }
    return g;
  }

  void BeginBatch() {
    std::lock_guard<std::mutex> guard(mu_);
    ++batchDepth_;
  }

  // Ends a batch; the outermost end writes what the batch changed, in one
  // replacement of the file, on top of whatever other copies wrote meanwhile.
  bool EndBatch() {
    std::vector<Op> ops;
    std::vector<QString> paths;
    {
      std::lock_guard<std::mutex> guard(mu_);
      if (batchDepth_ == 0 || --batchDepth_ > 0 || pending_.empty()) return true;
      // The batch's changes are taken out under the lock: a write that a new
      // batch (of another thread) makes from now on lands in a fresh list and
      // is written by that batch's end.
      ops.swap(pending_);
      paths.swap(pendingPaths_);
    }
    // The taken changes go on top of the freshest file; whatever a newer
    // batch changed meanwhile goes on top of them again, so that its later
    // values are not undone in memory.
    const bool ok = WriteNow(
        [this, &ops](Tree& tree) {
          for (const Op& op : ops) op(tree);
          for (const Op& op : pending_) op(tree);
          return Change::Changed;
        },
        paths);
    std::lock_guard<std::mutex> guard(mu_);
    // A failed write leaves the tree with changes the file lacks: the next
    // read goes back to the file.
    if (!ok) hasStamp_ = missing_ = false;
    return ok;
  }

 private:
  // Applies f under the file lock and replaces the file when it changed the
  // tree; `paths` are the keys f changes.
  template <typename F>
  bool WriteNow(F&& f, const std::vector<QString>& paths) {
    std::lock_guard<std::mutex> guard(mu_);
    const std::string path = FilePath(root_);
    if (path.empty()) return false;
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!MakeFolders(dir)) return false;
    const int lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, FileMode());
    if (lockFd < 0) return false;
    int rc;
    do {
      rc = flock(lockFd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    bool ok = false;
    if (rc == 0) RemoveLeftTempFiles(dir);
    if (rc == 0 && LoadLocked()) {
      // The change goes to the tree itself: a copy of a large tree for each
      // write cost more than the write. A failed change changes nothing; a
      // file that cannot be replaced sends the next read back to the file.
      const Change change = f(tree_);
      if (change == Change::Changed) {
        ++generation_;
        for (const QString& p : paths) NoteChangeLocked(p);
      }
      if (change == Change::Unchanged) {
        ok = true;
      } else if (change == Change::Changed) {
        ok = ReplaceFileLocked(path, dir);
        if (!ok) hasStamp_ = missing_ = false;
      }
    }
    close(lockFd);  // releases the flock
    return ok;
  }

  mode_t FileMode() const { return root_ == SettingsRoot::CurrentUser ? 0600 : 0644; }

  void ResetLocked() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    hasStamp_ = false;
    missing_ = false;
    cut_ = false;
    ++generation_;
    WholeTreeChangedLocked();
    tree_.clear();
    tree_[QString()];
  }

  // Brings the tree up to the file. The last file read stays open: while we
  // hold it its inode cannot be reused, so a new file always has a new stamp.
  bool LoadLocked() {
    const std::string path = FilePath(root_);
    if (path != path_) {
      ResetLocked();
      path_ = path;
    }
    if (path.empty()) return false;
    // Most reads find the file as it was: one stat answers that, without
    // opening it (a start-up reads thousands of values).
    if (hasStamp_) {
      struct stat now;
      if (stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && StampOf(now) == stamp_) return true;
    }
    // O_NONBLOCK: a FIFO in the file's place must not hang the program at the
    // open; fstat below refuses everything but a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno != ENOENT) return false;
      // Still no file since the last look: the tree already holds the open
      // batch's changes (replaying them at every write of a batch on a
      // fresh home would cost the square of its writes).
      if (missing_) return true;
      ResetLocked();
      ApplyPendingLocked();
      missing_ = true;
      return true;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return false;
    }
    const Stamp stamp = StampOf(st);
    if (hasStamp_ && stamp == stamp_) {
      close(fd);
      return true;
    }
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pread(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done), done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    if (done != bytes.size()) {
      close(fd);
      return false;
    }
    bool cut = false;
    Tree parsed = Parse(bytes, &cut);
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    cut_ = cut;
    missing_ = false;
    stamp_ = stamp;
    hasStamp_ = true;
    tree_ = std::move(parsed);
    ++generation_;
    WholeTreeChangedLocked();
    ApplyPendingLocked();
    return true;
  }

  // Whether one of two folded key paths is the other or lies under it.
  static bool PathsOverlap(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return true;
    const QString& shorter = a.size() <= b.size() ? a : b;
    const QString& longer = a.size() <= b.size() ? b : a;
    return longer.startsWith(shorter) &&
           (longer.size() == shorter.size() || longer.at(shorter.size()) == QLatin1Char('\\'));
  }

  // The key at `folded` changed at the current generation.
  void NoteChangeLocked(const QString& folded) {
    // The keys a process writes are few; should they not be, everything
    // counts as changed now and the list starts again.
    constexpr size_t kMaxNotedPaths = 4096;
    if (changedAt_.size() >= kMaxNotedPaths && !changedAt_.count(folded)) {
      WholeTreeChangedLocked();
      return;
    }
    changedAt_[folded] = generation_;
  }

  void WholeTreeChangedLocked() {
    wholeGeneration_ = generation_;
    changedAt_.clear();
  }

  // The changes of an open batch, again, on a tree just read from the file.
  void ApplyPendingLocked() {
    for (const Op& op : pending_) op(tree_);
  }

  // Writes the tree as the new file.
  bool ReplaceFileLocked(const std::string& path, const std::string& dir) {
    const QByteArray text = Serialize(tree_, root_, hasStamp_ ? qsizetype(stamp_.size) : 0);
    std::string tmpl = dir + "/" + kTempPrefix + std::string(kTempRandomChars, 'X');
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, FileMode()) == 0;
    qsizetype done = 0;
    while (ok && done < text.size()) {
      const ssize_t n = write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += n;
    }
    ok = ok && fsync(fd) == 0;
    struct stat st;
    ok = ok && fstat(fd, &st) == 0;
    if (ok && g_beforeRenameHook) g_beforeRenameHook();
    // A file read only up to its bound keeps what was past it: the file
    // itself stays, under a name of its own, when the new one takes its place.
    if (ok && cut_) ok = KeepCutFileLocked(path);
    if (ok) g_replacements.fetch_add(1);
    ok = ok && rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
      unlink(tmpl.c_str());
      close(fd);
      return false;
    }
    // Make the rename itself durable.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    stamp_ = StampOf(st);
    hasStamp_ = true;
    missing_ = false;
    cut_ = false;
    return true;
  }

  // Gives the file at `path` a second name, "settings.reg.cut-" and a number,
  // that no writer replaces or removes; false when it cannot be kept (then
  // the file is not replaced either).
  static bool KeepCutFileLocked(const std::string& path) {
    for (int n = 1; n < 10000; ++n) {
      const std::string kept = path + ".cut-" + std::to_string(n);
      if (link(path.c_str(), kept.c_str()) == 0) {
        std::fprintf(stderr, "settings: %s holds more keys than its size allows and was read only in part; "
                             "the whole file is kept as %s\n", path.c_str(), kept.c_str());
        return true;
      }
      if (errno == ENOENT) return true;  // no file (any more): nothing to keep
      if (errno != EEXIST) return false;
    }
    return false;
  }

  SettingsRoot root_;
  std::mutex mu_;
  std::string path_;
  int fd_ = -1;
  bool hasStamp_ = false;
  // The tree was read from a file that holds more keys than its size allows:
  // the keys past the bound are not in the tree.
  bool cut_ = false;
  // The file was missing at the last look, and the tree is the open batch's
  // changes on an empty tree.
  bool missing_ = false;
  Stamp stamp_;
  Tree tree_{{QString(), Key{}}};
  int batchDepth_ = 0;
  std::vector<Op> pending_;
  std::vector<QString> pendingPaths_;  // the key each of pending_ changes
  uint64_t generation_ = 1;  // raised by every change of tree_
  // The generation at which the whole tree last changed, and the last
  // change of each key this process wrote since.
  uint64_t wholeGeneration_ = 1;
  std::map<QString, uint64_t> changedAt_;
};

RootStore& StoreFor(SettingsRoot root) {
  static RootStore user(SettingsRoot::CurrentUser);
  static RootStore machine(SettingsRoot::LocalMachine);
  return root == SettingsRoot::LocalMachine ? machine : user;
}

using Change = RootStore::Change;

template <typename F>
bool ReadValue(SettingsRoot root, const QString& path, const QString& name, F&& f) {
  return StoreFor(root).Read([&](const Tree& tree) {
    const Key* key = FindKey(tree, path);
    if (!key) return false;
    const Value* v = FindValue(*key, name);
    return v != nullptr && f(*key, *v);
  });
}

// Whether a stored value (of `key`) holds what `v` would write, type and data.
bool SameData(const Key& key, const Value& old, const Value& v) {
  if (old.type != v.type) return false;
  if (v.type == SettingsValueType::String) return TextOf(key, old) == std::get<QString>(v.data);
  if (const auto* n = std::get_if<uint64_t>(&v.data)) return std::get_if<uint64_t>(&old.data) && *n == std::get<uint64_t>(old.data);
  if (const auto* b = std::get_if<QByteArray>(&v.data)) return std::get_if<QByteArray>(&old.data) && *b == std::get<QByteArray>(old.data);
  if (const auto* l = std::get_if<QStringList>(&v.data)) return std::get_if<QStringList>(&old.data) && *l == std::get<QStringList>(old.data);
  return false;
}

bool WriteValue(SettingsRoot root, const QString& path, Value v, bool through) {
  if (HasControlChar(v.name) || !IsStorableValue(v)) return false;
  return StoreFor(root).Write(path, [path, v = std::move(v)](Tree& tree) {
    auto it = tree.find(Fold(path));
    if (it == tree.end()) return Change::Failed;
    // A value written as it stands already leaves the file alone.
    if (const Value* old = FindValue(it->second, v.name); old && SameData(it->second, *old, v)) return Change::Unchanged;
    SetValue(it->second, v);
    return Change::Changed;
  }, through);
}

}  // namespace

bool SettingsKey::Open(SettingsRoot root, const QString& path, bool create) {
  open_ = false;
  const QString normalized = NormalizePath(path);
  const QStringList parts = normalized.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  for (const QString& p : parts) {
    if (HasControlChar(p)) return false;
  }
  // An existing key opens without the file lock, so that a store that can be
  // read but not written still answers reads.
  bool ok = SettingsKeyExists(root, normalized);
  if (!ok && create) {
    ok = StoreFor(root).Write(normalized, [normalized](Tree& tree) {
      if (FindKey(tree, normalized)) return Change::Unchanged;
      EnsureKey(tree, normalized);
      return Change::Changed;
    });
  }
  if (ok) {
    root_ = root;
    path_ = normalized;
    open_ = true;
  }
  return ok;
}

bool SettingsKey::ReadString(const QString& name, QString* out) const {
  return open_ && ReadValue(root_, path_, name, [&](const Key& key, const Value& v) {
           if (v.type != SettingsValueType::String) return false;
           *out = TextOf(key, v);
           return true;
         });
}

bool SettingsKey::ReadDword(const QString& name, uint32_t* out) const {
  return open_ && ReadValue(root_, path_, name, [&](const Key&, const Value& v) {
           if (v.type != SettingsValueType::Dword) return false;
           *out = static_cast<uint32_t>(std::get<uint64_t>(v.data));
           return true;
         });
}

bool SettingsKey::ReadQword(const QString& name, uint64_t* out) const {
  return open_ && ReadValue(root_, path_, name, [&](const Key&, const Value& v) {
           if (v.type != SettingsValueType::Qword) return false;
           *out = std::get<uint64_t>(v.data);
           return true;
         });
}

bool SettingsKey::ReadBinary(const QString& name, QByteArray* out) const {
  return open_ && ReadValue(root_, path_, name, [&](const Key&, const Value& v) {
           if (v.type != SettingsValueType::Binary) return false;
           *out = std::get<QByteArray>(v.data);
           return true;
         });
}

bool SettingsKey::ReadMultiString(const QString& name, QStringList* out) const {
  return open_ && ReadValue(root_, path_, name, [&](const Key&, const Value& v) {
           if (v.type != SettingsValueType::MultiString) return false;
           *out = std::get<QStringList>(v.data);
           return true;
         });
}

bool SettingsKey::ValueExists(const QString& name) const {
  return open_ && ReadValue(root_, path_, name, [](const Key&, const Value&) { return true; });
}

bool SettingsKey::ValueType(const QString& name, SettingsValueType* type) const {
  return open_ && ReadValue(root_, path_, name, [&](const Key&, const Value& v) {
           *type = v.type;
           return true;
         });
}

bool SettingsKey::WriteString(const QString& name, const QString& value) {
  if (!open_) return false;
  Value v;
  v.name = name;
  v.type = SettingsValueType::String;
  v.data = value;
  return WriteValue(root_, path_, std::move(v), writeThrough_);
}

bool SettingsKey::WriteDword(const QString& name, uint32_t value) {
  if (!open_) return false;
  Value v;
  v.name = name;
  v.type = SettingsValueType::Dword;
  v.data = uint64_t(value);
  return WriteValue(root_, path_, std::move(v), writeThrough_);
}

bool SettingsKey::WriteQword(const QString& name, uint64_t value) {
  if (!open_) return false;
  Value v;
  v.name = name;
  v.type = SettingsValueType::Qword;
  v.data = uint64_t(value);
  return WriteValue(root_, path_, std::move(v), writeThrough_);
}

bool SettingsKey::WriteBinary(const QString& name, const QByteArray& value) {
  if (!open_) return false;
  Value v;
  v.name = name;
  v.type = SettingsValueType::Binary;
  v.data = value;
  return WriteValue(root_, path_, std::move(v), writeThrough_);
}

bool SettingsKey::WriteMultiString(const QString& name, const QStringList& value) {
  if (!open_) return false;
  Value v;
  v.name = name;
  v.type = SettingsValueType::MultiString;
  v.data = value;
  return WriteValue(root_, path_, std::move(v), writeThrough_);
}

bool SettingsKey::DeleteValue(const QString& name) {
  if (!open_) return false;
  return StoreFor(root_).Write(
      path_,
      [path = path_, name](Tree& tree) {
        auto it = tree.find(Fold(path));
        if (it == tree.end()) return Change::Failed;
        return EraseValue(it->second, name) ? Change::Changed : Change::Failed;
      },
      writeThrough_);
}

bool SettingsKey::WriteValues(const std::vector<ValueChange>& changes) {
  if (!open_) return false;
  // Each change as a value to set, or a name to delete (nullopt).
  std::vector<std::pair<QString, std::optional<Value>>> ops;
  ops.reserve(changes.size());
  for (const ValueChange& c : changes) {
    if (HasControlChar(c.name)) return false;
    if (std::holds_alternative<std::monostate>(c.data)) {
      ops.emplace_back(c.name, std::nullopt);
      continue;
    }
    Value v;
    v.name = c.name;
    if (const QString* text = std::get_if<QString>(&c.data)) {
      v.type = SettingsValueType::String;
      v.data = *text;
    } else {
      v.type = SettingsValueType::Dword;
      v.data = uint64_t(std::get<uint32_t>(c.data));
    }
    if (!IsStorableValue(v)) return false;
    ops.emplace_back(c.name, std::move(v));
  }
  return StoreFor(root_).Write(
      path_,
      [path = path_, ops = std::move(ops)](Tree& tree) {
        auto it = tree.find(Fold(path));
        if (it == tree.end()) return Change::Failed;
        bool changed = false;
        for (const auto& [name, value] : ops) {
          if (!value) {
            changed = EraseValue(it->second, name) || changed;
            continue;
          }
          if (const Value* old = FindValue(it->second, name); old && SameData(it->second, *old, *value)) continue;
          SetValue(it->second, *value);
          changed = true;
        }
        return changed ? Change::Changed : Change::Unchanged;
      },
      writeThrough_);
}

bool SettingsKey::GetKeyNames(QStringList* out) const {
  if (!open_) return false;
  return StoreFor(root_).Read([&](const Tree& tree) {
    if (!FindKey(tree, path_)) return false;
    const QString prefix = path_.isEmpty() ? QString() : Fold(path_) + QLatin1Char('\\');
    out->clear();
    for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.startsWith(prefix); ++it) {
      if (it->first.size() == prefix.size()) continue;
      if (it->first.indexOf(QLatin1Char('\\'), prefix.size()) >= 0) continue;
      *out << it->second.path.mid(it->second.path.lastIndexOf(QLatin1Char('\\')) + 1);
    }
    return true;
  });
}

bool SettingsKey::GetValueNames(QStringList* out) const {
  if (!open_) return false;
  return StoreFor(root_).Read([&](const Tree& tree) {
    const Key* key = FindKey(tree, path_);
    if (!key) return false;
    out->clear();
    for (const Value& v : key->values) *out << v.name;
    return true;
  });
}

bool SettingsKeyExists(SettingsRoot root, const QString& path) {
  const QString normalized = NormalizePath(path);
  return StoreFor(root).Read([&](const Tree& tree) { return FindKey(tree, normalized) != nullptr; });
}

bool DeleteSettingsKey(SettingsRoot root, const QString& path) {
  const QString normalized = NormalizePath(path);
  if (normalized.isEmpty()) return false;
  return StoreFor(root).Write(normalized, [normalized](Tree& tree) {
    const QString folded = Fold(normalized);
    auto it = tree.find(folded);
    if (it == tree.end()) return Change::Failed;
    const QString prefix = folded + QLatin1Char('\\');
    tree.erase(it);
    for (auto sub = tree.lower_bound(prefix); sub != tree.end() && sub->first.startsWith(prefix);) {
      sub = tree.erase(sub);
    }
    return Change::Changed;
  });
}

QString SettingsFilePath(SettingsRoot root) { return QString::fromStdString(FilePath(root)); }

uint64_t SettingsGeneration(SettingsRoot root) { return StoreFor(root).Generation(); }

uint64_t SettingsGeneration(SettingsRoot root, const QString& path) {
  return StoreFor(root).Generation(Fold(NormalizePath(path)));
}

SettingsReadScope::SettingsReadScope(SettingsRoot root) : root_(root) { ++ReadScopeOf(root_).depth; }

SettingsReadScope::~SettingsReadScope() {
  ReadScopeState& scope = ReadScopeOf(root_);
  if (--scope.depth == 0) scope.looked = false;
}

SettingsBatch::SettingsBatch(SettingsRoot root) : root_(root) { StoreFor(root_).BeginBatch(); }

SettingsBatch::~SettingsBatch() { Commit(); }

bool SettingsBatch::Commit() {
  if (!open_) return ok_;
  open_ = false;
  ok_ = StoreFor(root_).EndBatch();
  return ok_;
}

namespace detail {
void SetSettingsBeforeRenameHook(void (*hook)()) { g_beforeRenameHook = hook; }
size_t SettingsKeyLimit(qsizetype fileBytes) { return IniSectionLimit(fileBytes, 20); }
uint64_t SettingsFileReplacements() { return g_replacements.load(); }
}  // namespace detail

}  // namespace orv
