#include "project/ProjectIni.h"

#include <QtGlobal>

#include <algorithm>

#include <climits>
#include <cstring>
#include <functional>

#include "foundation/ProfileIni.h"
#include "platform/IniSectionLimit.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

// Spans count in 32 bits: a document holds up to 4 GiB less one byte.
constexpr qsizetype kMaxDocBytes = qsizetype(UINT32_MAX);
qsizetype g_maxBytes = 0;  // a test's smaller bound, or 0

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes without the blanks (QChar::isSpace) at either end of the text they
// stand for. `s` starts and ends where a character of that text does.
QByteArrayView Trimmed(QByteArrayView s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end) {
    char32_t v = 0;
    const int n = NativeSequenceLength(p + begin, end - begin, &v);
    if (n == 0 || !QChar::isSpace(v)) break;
    begin += n;
  }
  while (end > begin) {
    // The last character starts at the last byte that continues none, and
    // is a valid sequence up to the end; else the last byte stands alone.
    qsizetype lead = end - 1;
    while (lead > begin && lead > end - 4 && IsContinuation(p[lead])) --lead;
    char32_t v = 0;
    if (NativeSequenceLength(p + lead, end - lead, &v) != end - lead || !QChar::isSpace(v)) break;
    end = lead;
  }
  return s.sliced(begin, end - begin);
}

bool ParseInt32(QByteArrayView text, int32_t* out) {
  QByteArrayView t = Trimmed(text);
  bool negative = false;
  if (t.startsWith('-') || t.startsWith('+')) {
    negative = t.startsWith('-');
    t = t.sliced(1);
  }
  int base = 10;
  if (t.startsWith("0x") || t.startsWith("0X")) {
    base = 16;
    t = t.sliced(2);
  }
  if (t.isEmpty()) return false;
  // Digits only; a value past the 64-bit range is refused like any other
  // that does not fit.
  uint64_t v = 0;
  for (char c : t) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = unsigned(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = unsigned(c - 'A' + 10);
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


// Entries are counted in 32 bits as well.
void CheckEntries(size_t count) {
  if (count > UINT32_MAX) qFatal("A project document grew past 4 G keys");
}

// The lines of a text, without their line end (LF or CR LF).
class Lines {
 public:
  explicit Lines(QByteArrayView all) : all_(all) {}
  bool Next(QByteArrayView* line) {
    if (pos_ > all_.size()) return false;
    qsizetype end = all_.indexOf('\n', pos_);
    if (end < 0) end = all_.size();
    *line = all_.sliced(pos_, end - pos_);
    pos_ = end + 1;
    if (line->endsWith('\r')) line->chop(1);
    return true;
  }

 private:
  QByteArrayView all_;
  qsizetype pos_ = 0;
};

}  // namespace

qsizetype ProjectIniDoc::MaxBytes() { return g_maxBytes > 0 ? g_maxBytes : kMaxDocBytes; }

size_t ProjectIniDoc::SectionLimit(qsizetype fileBytes) { return IniSectionLimit(fileBytes, 32); }

namespace detail {
void SetProjectDocMaxBytes(qsizetype bytes) { g_maxBytes = bytes; }
}  // namespace detail

ProjectIniDoc ProjectIniDoc::Parse(const QByteArray& bytes) {
  ProjectIniDoc doc;
  doc.inFileOrder_ = false;
  doc.parsing_ = true;
  if (bytes.size() > MaxBytes()) {
    // Callers refuse such a file before they parse it; should one not, it
    // reads as nothing rather than as part of itself.
    doc.overflowed_ = true;
    return doc;
  }
  doc.text_ = bytes;
  QByteArrayView all(doc.text_);
  if (all.startsWith("\xEF\xBB\xBF")) all = all.sliced(3);
  QByteArrayView line;
  // Nothing is reserved ahead from what the lines promise: the arrays grow
  // as keys really arrive, so memory follows what the file holds (a file of
  // sections full of lines with "=" and no key costs a few bytes each), and
  // a file of countless tiny sections is read only up to the sections its
  // size allows; the sections past that are counted, so that the caller
  // knows the document is not the whole file.
  const size_t sectionLimit = SectionLimit(bytes.size());
  Section* current = nullptr;
  for (Lines lines(all); lines.Next(&line);) {
    const QByteArrayView trimmed = Trimmed(line);
    if (trimmed.isEmpty() || trimmed.startsWith(';')) continue;
    if (trimmed.startsWith('[')) {
      if (trimmed.endsWith(']')) {
        current = doc.SectionNamed(NativeName{Trimmed(trimmed.sliced(1, trimmed.size() - 2))}, sectionLimit);
        if (!current) ++doc.sectionsLeftOut_;
        continue;
      }
    }
    const qsizetype eq = line.indexOf('=');
    if (!current || eq < 0) continue;
    const QByteArrayView key = Trimmed(line.first(eq));
    if (key.isEmpty()) continue;
    doc.Put(*current, NativeName{key}, line.sliced(eq + 1), true);
  }
  doc.parsing_ = false;
  // Written back, such a file would be larger than a reader takes: the
  // document can be read, but takes no writes.
  if (doc.written_ > MaxBytes()) doc.overflowed_ = true;
  return doc;
}

QByteArray ProjectIniDoc::Serialize() const {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  if (inFileOrder_) return sections_.empty() ? QByteArray(kBom) : text_;
  qsizetype size = 3;
  for (const Section& s : sections_) {
    size += s.name.size + 6;
    for (const Entry& e : EntriesOf(s)) size += e.key.size + e.value.size + 3;
  }
  Q_ASSERT(overflowed_ || size == written_);
  QByteArray out;
  out.resize(size);
  char* p = out.data();
  const auto put = [&p](const char* from, size_t n) {
    std::memcpy(p, from, n);
    p += n;
  };
  const auto piece = [&](Span s) { put(text_.constData() + s.at, s.size); };
  put(kBom, 3);
  for (const Section& s : sections_) {
    put("[", 1);
    piece(s.name);
    put("]\r\n", 3);
    for (const Entry& e : EntriesOf(s)) {
      piece(e.key);
      put("=", 1);
      piece(e.value);
      put("\r\n", 2);
    }
    put("\r\n", 2);
  }
  return out;
}

std::vector<QString> ProjectIniDoc::SectionNames() const {
  std::vector<QString> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(PathFromNative(Bytes(s.name)));
  return names;
}

ProjectIniDoc::Span ProjectIniDoc::Keep(QByteArrayView bytes) {
  const char* first = text_.constData();
  const char* piece = bytes.data();
  if (std::less_equal<>()(first, piece) && std::less_equal<>()(piece + bytes.size(), first + text_.size()))
    return Span{uint32_t(piece - first), uint32_t(bytes.size())};
  return Append(bytes);
}

bool ProjectIniDoc::Room(qsizetype more) {
  // The pieces are placed by 32-bit offsets into text_; a document that
  // keeps its text as the file adds a few bytes of every line ("[", "]",
  // "=", line ends) around them, which the margin keeps inside the bound.
  if (!overflowed_ && text_.size() + more + 16 <= MaxBytes()) return true;
  overflowed_ = true;
  return false;
}

bool ProjectIniDoc::Grow(qsizetype more) {
  // While a file is read its size is counted, not bounded: the reader took
  // the file whole, and a file whose lines grow when they are written again
  // (LF line ends, sections without their empty line) is marked when the
  // read ends.
  if (parsing_ || (!overflowed_ && written_ + more <= MaxBytes())) {
    written_ += more;
    return true;
  }
  overflowed_ = true;
  return false;
}

ProjectIniDoc::Span ProjectIniDoc::Append(QByteArrayView bytes) {
  const qsizetype at = text_.size();
  if (!Room(bytes.size())) return Span{};
  text_.append(bytes);
  return Span{uint32_t(at), uint32_t(bytes.size())};
}

ProjectIniDoc::Span ProjectIniDoc::Append(QStringView text) {
  const qsizetype at = text_.size();
  if (!Room(3 * text.size())) return Span{};
  text_.resize(at + 3 * text.size());
  const char* end = WriteNativePath(text_.data() + at, text);
  text_.truncate(end - text_.constData());
  return Span{uint32_t(at), uint32_t(text_.size() - at)};
}

int ProjectIniDoc::FindSection(const QString& section) const {
  return int(sectionIndex_.Find(sections_, section, SectionNameOf()).at);
}

int ProjectIniDoc::AddSection(const QString& section) {
  return int(SectionNamed(QStringView(section)) - sections_.data());
}

const FoldedNameIndex& ProjectIniDoc::KeyIndexOf(const Section& s) const {
  static const FoldedNameIndex scan;
  return s.keyIndex == 0 ? scan : keyIndexes_[s.keyIndex - 1];
}

const ProjectIniDoc::Entry* ProjectIniDoc::FindEntry(int section, const QString& key) const {
  if (section < 0 || size_t(section) >= sections_.size()) return nullptr;
  const Section& s = sections_[size_t(section)];
  const std::span<const Entry> entries = EntriesOf(s);
  const std::ptrdiff_t i = KeyIndexOf(s).Find(entries, key, KeyOf()).at;
  return i < 0 ? nullptr : &entries[size_t(i)];
}

namespace {
QByteArrayView Piece(NativeName name) { return name.bytes; }
QStringView Piece(QStringView text) { return text; }
}  // namespace

template <typename NameT>
ProjectIniDoc::Section* ProjectIniDoc::SectionNamed(NameT name, size_t limit) {
  const FoldedNameIndex::Found found = sectionIndex_.Find(sections_, name, SectionNameOf());
  if (found.at >= 0) return &sections_[size_t(found.at)];
  if (sections_.size() >= limit) return nullptr;
  Span span;
  if (overflowed_) {
    // The document takes no more text; the section stands, nameless, so
    // that the caller's positions stay valid.
  } else {
    if (inFileOrder_ && text_.isEmpty()) text_ = "\xEF\xBB\xBF";
    const qsizetype mark = text_.size();
    if (inFileOrder_) {
      // "[name]" and the empty line that ends a section.
      text_.append('[');
      span = Append(Piece(name));
      text_.append("]\r\n\r\n");
    } else {
      span = Keep(Piece(name));
    }
    // "[", "]" and two line ends: what the file gains.
    if (overflowed_ || !Grow(qsizetype(span.size) + 6)) {
      text_.truncate(mark);
      span = Span{};
    }
  }
  Section added;
  added.name = span;
  added.first = uint32_t(entries_.size());
  sections_.push_back(added);
  sectionIndex_.Appended(sections_, SectionNameOf(), &found);
  return &sections_.back();
}

void ProjectIniDoc::AddEntry(Section& s, const Entry& e) {
  if (s.count == s.room) {
    if (size_t(s.first) + s.room == entries_.size()) {
      CheckEntries(entries_.size() + 1);
      entries_.emplace_back();  // the range ends the array: it grows in place
      ++s.room;
    } else {
      const size_t at = entries_.size();
      const uint32_t room = std::max<uint32_t>(2 * s.count, 4);
      CheckEntries(at + room);
      entries_.resize(at + room);
      std::copy_n(entries_.begin() + s.first, s.count, entries_.begin() + qsizetype(at));
      s.first = uint32_t(at);
      s.room = room;
    }
  }
  entries_[size_t(s.first) + s.count++] = e;
}

template <typename NameT, typename TextT>
void ProjectIniDoc::Put(Section& s, NameT key, TextT value, bool keepFirst) {
  if (overflowed_) return;
  const FoldedNameIndex::Found found = KeyIndexOf(s).Find(EntriesOf(s), key, KeyOf());
  const qsizetype mark = text_.size();
  if (found.at >= 0) {
    if (keepFirst) return;
    inFileOrder_ = false;
    Span& old = entries_[s.first + size_t(found.at)].value;
    const Span v = Keep(value);
    if (overflowed_ || !Grow(qsizetype(v.size) - qsizetype(old.size))) {
      text_.truncate(mark);  // the old value stays
      return;
    }
    old = v;
    return;
  }
  Span k, v;
  const bool fileOrder = inFileOrder_ && &s == &sections_.back();
  if (fileOrder) {
    // "key=value" goes before the empty line that ends the last section.
    text_.chop(2);
    k = Append(Piece(key));
    text_.append('=');
    v = Append(value);
    text_.append("\r\n\r\n");
  } else {
    inFileOrder_ = false;
    // The key first: a name read from the file is a piece of text_, which
    // an appended value may move.
    k = Keep(Piece(key));
    v = Keep(value);
  }
  // "=" and a line end: what the file gains besides the key and the value.
  if (overflowed_ || !Grow(qsizetype(k.size) + qsizetype(v.size) + 3)) {
    text_.truncate(fileOrder ? mark - 2 : mark);
    if (fileOrder) text_.append("\r\n");
    return;
  }
  AddEntry(s, Entry{k, v});
  if (s.count <= FoldedNameIndex::kScanLimit) return;
  if (s.keyIndex == 0) {
    keyIndexes_.emplace_back();
    s.keyIndex = uint32_t(keyIndexes_.size());
  }
  keyIndexes_[s.keyIndex - 1].Appended(EntriesOf(s), KeyOf(), &found);
}

QString ProjectIniDoc::ReadString(int section, const QString& key, const QString& defaultValue) const {
  const Entry* e = FindEntry(section, key);
  return e ? PathFromNative(Bytes(e->value)) : defaultValue;
}

int32_t ProjectIniDoc::ReadInteger(int section, const QString& key, int32_t defaultValue) const {
  const Entry* e = FindEntry(section, key);
  int32_t v = 0;
  if (!e || !ParseInt32(Bytes(e->value), &v)) return defaultValue;
  return v;
}

void ProjectIniDoc::WriteString(int section, const QString& key, const QString& value) {
  Put(sections_[size_t(section)], QStringView(key), QStringView(value), false);
}

void ProjectIniDoc::WriteInteger(int section, const QString& key, int32_t value) {
  // Spelt in a buffer of its own: no string is made for the number.
  char digits[12];
  char* const end = digits + sizeof digits;
  char* p = end;
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  do {
    *--p = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  Put(sections_[size_t(section)], QStringView(key), QByteArrayView(p, end - p), false);
}

}  // namespace orv
