#pragma once
// The INI text of project files: UTF-8 with a byte-order mark, CR LF line
// ends, each section a "[name]" line, its "key=value" lines and one empty
// line. Values are written as they are; a value must not hold CR or LF (the
// caller refuses such texts, see IsStorableValue), so a value can never start
// a line of its own.
//
// Reading takes any line end (CR LF or LF), with or without the byte-order
// mark. Section and key names compare without regard to ASCII letter case;
// the first section of a name and the first key of a name in it count. A
// value is the text after the first "=" exactly (no trimming), so names with
// blanks at either end survive a round trip. Bytes that are not valid UTF-8
// (a file name the system gave that way) are kept as those bytes, in both
// directions (see NativePath).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <span>
#include <vector>

#include "platform/FoldedNameIndex.h"

namespace orv {

class ProjectIniDoc {
 public:
  // The largest document: names and values are placed by 32-bit offsets.
  // A file larger than this is not parsed (the caller refuses it), and a
  // document that writes past it stops taking writes and says so
  // (Overflowed), so that nothing is saved that could not be read again.
  static qsizetype MaxBytes();

  // How many sections a file of `fileBytes` bytes may hold: one per 32
  // bytes, and 64 more. The shortest section a project reader keeps (a clip
  // of a one-letter file name, its total and end time) takes 41 bytes, and
  // every section the program writes far more, so only a file of countless
  // empty sections meets the bound; a reader's memory stays near the file's
  // size. Sections past it are not read, and Complete() says so.
  static size_t SectionLimit(qsizetype fileBytes);

  static ProjectIniDoc Parse(const QByteArray& bytes);
  QByteArray Serialize() const;
  // False when the parsed file held more sections than SectionLimit allows:
  // the document then lacks the sections past the bound, and a caller that
  // would lose them by using it must refuse the file.
  bool Complete() const { return sectionsLeftOut_ == 0; }
  size_t SectionsLeftOut() const { return sectionsLeftOut_; }
  // True once a write would have made the document, or the file it is
  // written as, larger than MaxBytes; that write and every later one are
  // dropped. A parsed file that would be larger than MaxBytes when written
  // again (its line ends or empty lines were shorter) is marked too: it
  // reads whole but takes no writes.
  bool Overflowed() const { return overflowed_; }

  bool HasSection(const QString& section) const { return FindSection(section) >= 0; }
  // The position of the section of the name, or -1; and the position of a
  // section to write to, which is appended when missing. A position stays
  // as it is while the document lives; reading or writing many keys of one
  // section by its position finds the section once. Reads by position take
  // -1 as a missing section; writes take a position AddSection answered.
  int FindSection(const QString& section) const;
  int AddSection(const QString& section);
  std::vector<QString> SectionNames() const;
  // The sections in their order, by position: each name as the bytes
  // NativePath gives for it (PathFromNative makes the name of them). A view
  // stays valid until the document is written to.
  size_t SectionCount() const { return sections_.size(); }
  QByteArrayView SectionNameBytes(size_t i) const { return Bytes(sections_[i].name); }

  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    return ReadString(FindSection(section), key, defaultValue);
  }
  QString ReadString(int section, const QString& key, const QString& defaultValue) const;
  // Decimal, or hexadecimal after "0x"/"0X"; optional sign; anything else
  // (and a value outside 32 bits) reads as the default.
  int32_t ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const {
    return ReadInteger(FindSection(section), key, defaultValue);
  }
  int32_t ReadInteger(int section, const QString& key, int32_t defaultValue) const;

  // Replaces the value of an existing key in place, or appends the key to its
  // section; a missing section is appended at the end.
  void WriteString(const QString& section, const QString& key, const QString& value) {
    WriteString(AddSection(section), key, value);
  }
  void WriteString(int section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int32_t value) {
    WriteInteger(AddSection(section), key, value);
  }
  void WriteInteger(int section, const QString& key, int32_t value);

  static bool IsStorableValue(const QString& value) {
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
  }

 private:
  // All names and values are pieces of one byte string, in the file's own
  // form (the bytes NativePath gives for a text): the file as read, shared
  // with the bytes it was parsed from, followed by whatever was written
  // since (a replaced value's old bytes stay unused until the document
  // goes). So reading a file decodes nothing and makes no string per key or
  // value, and a document is freed in a few steps; a text becomes a QString
  // only when it is read.
  //
  // A document that is written in file order (each key added to the last
  // section or a new one, no value replaced, as a save does) keeps its
  // text as the file itself, which Serialize then answers without a copy.
  struct Span {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  struct Entry {
    Span key;
    Span value;
  };
  // The keys of every section sit in one array, each section's in a range
  // of it: a section costs a few words however short its line, and none
  // of them a heap block of its own. A section that gets a key while its
  // range is full and not at the end of the array moves to the end with
  // room to spare (its old range stays unused), so keys added between other
  // sections' keys cost constant time on average. Only a section of more
  // than FoldedNameIndex::kScanLimit keys has an index of its keys; the
  // section index finds a section by name in one step, so reading a file
  // with many thousands of keys or sections stays linear.
  struct Section {
    Span name;
    uint32_t first = 0;     // its keys: entries_[first, first + count)
    uint32_t count = 0;
    uint32_t room = 0;      // the slots from first on that are its own
    uint32_t keyIndex = 0;  // 1 + its index's place in keyIndexes_; 0 while scanned
  };

  QByteArrayView Bytes(Span s) const { return QByteArrayView(text_.constData() + s.at, s.size); }
  NativeName Name(Span s) const { return NativeName{Bytes(s)}; }
  auto SectionNameOf() const {
    return [this](const Section& s) { return Name(s.name); };
  }
  auto KeyOf() const {
    return [this](const Entry& e) { return Name(e.key); };
  }
  std::span<const Entry> EntriesOf(const Section& s) const { return {entries_.data() + s.first, s.count}; }
  // The section's key index; an empty one (which scans) while it has none.
  const FoldedNameIndex& KeyIndexOf(const Section& s) const;
  // The span of bytes that are a piece of text_, else of a copy appended; of
  // the bytes NativePath gives for a text, appended.
  Span Keep(QByteArrayView bytes);
  Span Keep(QStringView text) { return Append(text); }
  const Entry* FindEntry(int section, const QString& key) const;
  Span Append(QByteArrayView bytes);
  Span Append(QStringView text);
  // Whether `more` bytes still fit into text_ within MaxBytes; marks the
  // document overflowed when not.
  bool Room(qsizetype more);
  // Whether the file Serialize writes may grow by `more` bytes (the pieces
  // and the "[", "]", "=" and line ends around them) and stay within
  // MaxBytes, so that a reader takes it again; counts them when it may,
  // marks the document overflowed when not.
  bool Grow(qsizetype more);
  // The first section of the name, appended when there is none; null when
  // a new one would make more than `limit` sections.
  template <typename NameT>
  Section* SectionNamed(NameT name, size_t limit = SIZE_MAX);
  // Gives the key of a section the value (a key of the name there keeps its
  // place and spelling), or with keepFirst leaves a key that exists alone.
  template <typename NameT, typename TextT>
  void Put(Section& s, NameT key, TextT value, bool keepFirst);
  // Appends a key to the section's range, moving the range when it is full.
  void AddEntry(Section& s, const Entry& e);

  QByteArray text_;
  bool inFileOrder_ = true;  // text_ is the file, see above
  bool overflowed_ = false;
  bool parsing_ = false;
  qsizetype written_ = 3;  // the size Serialize answers: the byte-order mark and every line
  size_t sectionsLeftOut_ = 0;
  std::vector<Entry> entries_;
  std::vector<Section> sections_;
  std::vector<FoldedNameIndex> keyIndexes_;
  FoldedNameIndex sectionIndex_;
};

namespace detail {
// Test seam: a smaller MaxBytes (0 restores the real one), so that a test
// can show the bound without writing gigabytes.
void SetProjectDocMaxBytes(qsizetype bytes);
}  // namespace detail

}  // namespace orv
