/*
 * Parses an INI profile once into sections and entries and then answers lookups from that result.
 * Load reads the bytes, FromBytes decodes them into text_ and walks it line by line, and
 * ReadString and HasKey both go through Find. Names and values are kept as offset and length into
 * text_, so that text must stay unchanged once parsing starts. A name index beside the sections,
 * and one in each section, finds duplicates while parsing and serves the lookups later.
 */
#include "foundation/ProfileIni.h"

#include <QStringDecoder>

#include "platform/SafeFile.h"

namespace orv {
namespace {

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QStringView TrimSpaces(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text.at(begin))) ++begin;
  while (end > begin && IsBlank(text.at(end - 1))) --end;
  return text.sliced(begin, end - begin);
}

// A byte order mark selects UTF-16 in either byte order or UTF-8 and is cut off; bytes without one
// are taken as UTF-8.
QString Decode(const QByteArray& bytes) {
  const auto b = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
  if (bytes.size() >= 2 && b(0) == 0xFF && b(1) == 0xFE) {
    QStringDecoder decode(QStringDecoder::Utf16LE);
    return decode(bytes.mid(2));
  }
  if (bytes.size() >= 2 && b(0) == 0xFE && b(1) == 0xFF) {
    QStringDecoder decode(QStringDecoder::Utf16BE);
    return decode(bytes.mid(2));
  }
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return QString::fromUtf8(bytes.mid(3));
  return QString::fromUtf8(bytes);
}

// Strips one pair of equal quotes. The size check keeps a lone quote character from counting as
// both ends.
QStringView Unquote(QStringView value) {
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first) {
      value = value.sliced(1, value.size() - 2);
    }
  }
  return value;
}

// Profiles are a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxFileBytes = 16 << 20;

}  // namespace

std::shared_ptr<const ProfileIniFile> ProfileIniFile::Load(const QString& path, RepeatedSection repeated) {
  // Only a regular file is read: a FIFO in its place would block the window.
  QByteArray bytes;
  // A failed read counts as an empty file, so callers still get an object, and its lookups answer
  // their defaults.
  if (!ReadRegularFile(path, kMaxFileBytes, &bytes)) bytes.clear();
  return FromBytes(path, bytes, repeated);
}

std::shared_ptr<const ProfileIniFile> ProfileIniFile::FromBytes(const QString& path, const QByteArray& bytes,
                                                                RepeatedSection repeated) {
  std::shared_ptr<ProfileIniFile> ini(new ProfileIniFile());
  ini->path_ = path;
  ini->text_ = Decode(bytes);
  const QStringView text(ini->text_);
  // The piece must be a slice of text_, because its offset is the distance between the two data
  // pointers.
  const auto span = [&text](QStringView piece) {
    return Span{uint32_t(piece.data() - text.data()), uint32_t(piece.size())};
  };
  ProfileIniFile* const self = ini.get();
  const auto sectionName = [self](const Section& s) { return self->View(s.name); };
  const auto keyName = [self](const Entry& e) { return self->View(e.key); };

  // The number of sections is bounded by the size of the input; keys of a section past the bound
  // are dropped with it.
  const size_t sectionLimit = IniSectionLimit(bytes.size());
  Section* current = nullptr;  // null: before the first section, or inside a skipped repeat or one past the bound
  qsizetype pos = 0;
  while (pos < text.size()) {
    // A line ends at CR LF, CR or LF.
    qsizetype end = pos;
    while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r')) ++end;
    const QStringView line = TrimSpaces(text.sliced(pos, end - pos));
    pos = end + 1;
    if (end + 1 < text.size() && text[end] == QLatin1Char('\r') && text[end + 1] == QLatin1Char('\n')) ++pos;
    if (line.isEmpty() || line.front() == QLatin1Char(';')) continue;
    if (line.front() == QLatin1Char('[')) {
      const qsizetype close = line.indexOf(QLatin1Char(']'));
      // For "[Video]" the bracket is at 6, so 5 characters from position 1 are taken. Without a
      // closing bracket the name runs to the end of the line.
      const QStringView name = TrimSpaces(line.sliced(1, (close < 0 ? line.size() : close) - 1));
      // A repeated section name: either its keys join the first one (a key
      // already there keeps its first value), or the first one answers every
      // lookup and the repeat is skipped.
      const FoldedNameIndex::Found found = ini->sectionIndex_.Find(ini->sections_, name, sectionName);
      if (found.at >= 0) {
        current = repeated == RepeatedSection::FirstOnly ? nullptr : &ini->sections_[size_t(found.at)];
      } else if (ini->sections_.size() >= sectionLimit) {
        current = nullptr;
      } else {
        ini->sections_.push_back(Section{span(name), {}, {}});
        // The index must learn of each section right after it is stored, and it reuses the result
        // of the failed search.
        ini->sectionIndex_.Appended(ini->sections_, sectionName, &found);
        // Taken only after push_back, since growing the container may move its elements.
        current = &ini->sections_.back();
      }
      continue;
    }
    if (!current) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const QStringView key = TrimSpaces(eq < 0 ? line : line.first(eq));
    if (key.isEmpty()) continue;
    // A line without "=" is a key with an empty value. The empty view points at the end of the
    // line, not at null, so that span can still compute an offset. Trimming comes before
    // unquoting, so blanks inside quotes survive.
    QStringView value = eq < 0 ? QStringView(line.data() + line.size(), 0) : Unquote(TrimSpaces(line.sliced(eq + 1)));
    if (value.size() > kMaxValueChars) value.truncate(kMaxValueChars);
    const FoldedNameIndex::Found found = current->index.Find(current->entries, key, keyName);
    // The first value of a repeated key wins, also when a later section of the same name joins
    // this one.
    if (found.at >= 0) continue;
    current->entries.push_back(Entry{span(key), span(value)});
    current->index.Appended(current->entries, keyName, &found);
  }
  return ini;
}

// Trims the names asked for just as the parser trimmed the stored ones. The pointer refers into
// this object and is null when the section or key is missing.
const ProfileIniFile::Entry* ProfileIniFile::Find(const QString& section, const QString& key) const {
  const auto sectionName = [this](const Section& s) { return View(s.name); };
  const auto keyName = [this](const Entry& e) { return View(e.key); };
  const std::ptrdiff_t s = sectionIndex_.Find(sections_, TrimSpaces(section), sectionName).at;
  if (s < 0) return nullptr;
  const Section& found = sections_[size_t(s)];
  const std::ptrdiff_t k = found.index.Find(found.entries, TrimSpaces(key), keyName).at;
  return k < 0 ? nullptr : &found.entries[size_t(k)];
}

QString ProfileIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  const Entry* e = Find(section, key);
  // A key that is present with an empty value answers empty text; the default stands in only for a
  // missing key.
  return e ? View(e->value).toString() : defaultValue;
}

bool ProfileIniFile::HasKey(const QString& section, const QString& key) const { return Find(section, key) != nullptr; }

}  // namespace orv
