#include "project/ProjectIni.h"

#include <QByteArrayView>

#include <climits>
#include <functional>

#include "platform/NativePath.h"

namespace orv {

namespace {

bool ParseInt32(QStringView text, int32_t* out) {
  QStringView t = text.trimmed();
  bool negative = false;
  if (t.startsWith(u'-') || t.startsWith(u'+')) {
    negative = t.startsWith(u'-');
    t = t.mid(1);
  }
  int base = 10;
  if (t.startsWith(u"0x", Qt::CaseInsensitive)) {
    base = 16;
    t = t.mid(2);
  }
  if (t.isEmpty()) return false;
  // Digits only; a value past the 64-bit range is refused like any other
  // that does not fit.
  uint64_t v = 0;
  for (QChar c : t) {
    const char16_t u = c.unicode();
    unsigned digit = 0;
    if (u >= '0' && u <= '9') {
      digit = u - '0';
    } else if (base == 16 && u >= 'a' && u <= 'f') {
      digit = u - 'a' + 10;
    } else if (base == 16 && u >= 'A' && u <= 'F') {
      digit = u - 'A' + 10;
    } else {
      return false;
    }
    if (v > (uint64_t(LLONG_MAX) - digit) / unsigned(base)) return false;
    v = v * unsigned(base) + digit;
  }
  const int64_t magnitude = int64_t(v);
  const int64_t signedValue = negative ? -magnitude : magnitude;
  // Hexadecimal spells the 32-bit pattern ("0xFFFFFFFF" is -1).
  if (base == 16 && !negative && magnitude <= 0xFFFFFFFFLL) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    return true;
  }
  if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
  *out = static_cast<int32_t>(signedValue);
  return true;
}

// Writes the bytes NativePath gives for `s` at `p` (at most 3 per code unit)
// and answers the position behind them. Text here comes from PathFromNative
// or from the program's own strings, so a U+DC80-U+DCFF that is not half of a
// pair stands for a raw byte.
char* AppendNative(char* p, QStringView s) {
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
      const char32_t v = QChar::surrogateToUcs4(c, u[++i]);
      *p++ = char(0xF0 | (v >> 18));
      *p++ = char(0x80 | ((v >> 12) & 0x3F));
      *p++ = char(0x80 | ((v >> 6) & 0x3F));
      *p++ = char(0x80 | (v & 0x3F));
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      *p++ = char(c - 0xDC00);
    } else {
      const char16_t v = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;  // a lone surrogate no name maps to
      *p++ = char(0xE0 | (v >> 12));
      *p++ = char(0x80 | ((v >> 6) & 0x3F));
      *p++ = char(0x80 | (v & 0x3F));
    }
  }
  return p;
}

char* AppendAscii(char* p, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) *p++ = s[i];
  return p;
}

}  // namespace

ProjectIniDoc ProjectIniDoc::Parse(const QByteArray& bytes) {
  ProjectIniDoc doc;
  QByteArrayView data(bytes);
  if (data.startsWith("\xEF\xBB\xBF")) data = data.sliced(3);
  // File names are kept as the bytes the system gave (see NativePath).
  doc.text_ = PathFromNative(data);
  // Lines, names and values are looked at through views of the one text.
  const QStringView all(doc.text_);
  Section* current = nullptr;
  qsizetype pos = 0;
  while (pos <= all.size()) {
    qsizetype end = all.indexOf(u'\n', pos);
    if (end < 0) end = all.size();
    QStringView line = all.mid(pos, end - pos);
    pos = end + 1;
    if (line.endsWith(u'\r')) line.chop(1);
    const QStringView trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u';')) continue;
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
      const QStringView name = trimmed.mid(1, trimmed.size() - 2).trimmed();
      const uint64_t hash = FoldedNameIndex::Hash(name);
      const std::ptrdiff_t at = doc.sectionIndex_.Find(doc.sections_, name, hash,
                                                       [&doc](const Section& s) { return doc.View(s.name); });
      current = at >= 0 ? &doc.sections_[size_t(at)] : &doc.AddSection(name, hash);
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (!current || eq < 0) continue;
    const QStringView key = line.left(eq).trimmed();
    if (key.isEmpty()) continue;
    doc.Put(*current, key, line.mid(eq + 1), true);
  }
  return doc;
}

QByteArray ProjectIniDoc::Serialize() const {
  // Room for the longest form: three bytes per code unit of every piece and
  // the ASCII around them. Only the bytes written are touched.
  qsizetype room = 3;
  for (const Section& s : sections_) {
    room += 3 * s.name.size + 5;
    for (const Entry& e : s.entries) room += 3 * (e.key.size + e.value.size) + 3;
    room += 2;
  }
  QByteArray out;
  out.resize(room);
  char* const begin = out.data();
  char* p = AppendAscii(begin, "\xEF\xBB\xBF", 3);
  for (const Section& s : sections_) {
    *p++ = '[';
    p = AppendNative(p, View(s.name));
    p = AppendAscii(p, "]\r\n", 3);
    for (const Entry& e : s.entries) {
      p = AppendNative(p, View(e.key));
      *p++ = '=';
      p = AppendNative(p, View(e.value));
      p = AppendAscii(p, "\r\n", 2);
    }
    p = AppendAscii(p, "\r\n", 2);
  }
  out.truncate(p - begin);
  return out;
}

std::vector<QString> ProjectIniDoc::SectionNames() const {
  std::vector<QString> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(View(s.name).toString());
  return names;
}

bool ProjectIniDoc::Locate(QStringView s, Span* span) const {
  const auto* first = reinterpret_cast<const char16_t*>(text_.constData());
  const char16_t* piece = s.utf16();
  if (!std::less_equal<>()(first, piece) || !std::less_equal<>()(piece + s.size(), first + text_.size())) return false;
  *span = Span{piece - first, s.size()};
  return true;
}

ProjectIniDoc::Span ProjectIniDoc::Append(QStringView s) {
  const qsizetype at = text_.size();
  text_.append(s);
  return Span{at, s.size()};
}

int ProjectIniDoc::FindSection(QStringView name) const {
  return int(sectionIndex_.Find(sections_, name, [this](const Section& s) { return View(s.name); }));
}

const ProjectIniDoc::Entry* ProjectIniDoc::FindEntry(const QString& section, const QString& key) const {
  const int at = FindSection(section);
  if (at < 0) return nullptr;
  const Section& s = sections_[size_t(at)];
  const std::ptrdiff_t i = s.index.Find(s.entries, key, [this](const Entry& e) { return View(e.key); });
  return i < 0 ? nullptr : &s.entries[size_t(i)];
}

ProjectIniDoc::Section& ProjectIniDoc::AddSection(QStringView name, uint64_t hash) {
  Span span;
  if (!Locate(name, &span)) span = Append(name);
  sections_.push_back(Section{span, {}, {}});
  // Room for a clip's keys up front: most sections hold about a dozen, and
  // growing each vector step by step was a large part of reading a project.
  sections_.back().entries.reserve(FoldedNameIndex::kScanLimit);
  sectionIndex_.Appended(hash);
  return sections_.back();
}

ProjectIniDoc::Section& ProjectIniDoc::SectionToWrite(QStringView name) {
  const uint64_t hash = FoldedNameIndex::Hash(name);
  const std::ptrdiff_t at = sectionIndex_.Find(sections_, name, hash, [this](const Section& s) { return View(s.name); });
  return at >= 0 ? sections_[size_t(at)] : AddSection(name, hash);
}

void ProjectIniDoc::Put(Section& s, QStringView key, QStringView value, bool keepFirst) {
  const uint64_t hash = FoldedNameIndex::Hash(key);
  const std::ptrdiff_t i = s.index.Find(s.entries, key, hash, [this](const Entry& e) { return View(e.key); });
  if (i >= 0 && keepFirst) return;
  // Both are located before anything is appended: appending may move the
  // text a view points into.
  Span k, v;
  const bool keyInText = Locate(key, &k);
  if (!Locate(value, &v)) v = Append(value);
  if (i >= 0) {
    s.entries[size_t(i)].value = v;
    return;
  }
  if (!keyInText) k = Append(key);
  s.entries.push_back(Entry{k, v});
  s.index.Appended(hash);
}

QString ProjectIniDoc::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  const Entry* e = FindEntry(section, key);
  return e ? View(e->value).toString() : defaultValue;
}

int32_t ProjectIniDoc::ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const {
  const Entry* e = FindEntry(section, key);
  int32_t v = 0;
  if (!e || !ParseInt32(View(e->value), &v)) return defaultValue;
  return v;
}

void ProjectIniDoc::WriteString(const QString& section, const QString& key, const QString& value) {
  Put(SectionToWrite(section), key, value, false);
}

void ProjectIniDoc::WriteInteger(const QString& section, const QString& key, int32_t value) {
  // Spelt in a buffer of its own: no string is made for the number.
  char16_t digits[12];
  char16_t* end = digits + 12;
  char16_t* p = end;
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  do {
    *--p = char16_t(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = u'-';
  Put(SectionToWrite(section), key, QStringView(p, end - p), false);
}

}  // namespace orv
