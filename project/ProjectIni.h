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
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

#include "platform/FoldedNameIndex.h"

namespace orv {

class ProjectIniDoc {
 public:
  static ProjectIniDoc Parse(const QByteArray& bytes);
  QByteArray Serialize() const;

  bool HasSection(const QString& section) const { return FindSection(section) >= 0; }
  std::vector<QString> SectionNames() const;
  // The sections in their order, by position; a name stays valid until the
  // document is written to.
  size_t SectionCount() const { return sections_.size(); }
  QStringView SectionName(size_t i) const { return View(sections_[i].name); }

  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  // Decimal, or hexadecimal after "0x"/"0X"; optional sign; anything else
  // (and a value outside 32 bits) reads as the default.
  int32_t ReadInteger(const QString& section, const QString& key, int32_t defaultValue) const;

  // Replaces the value of an existing key in place, or appends the key to its
  // section; a missing section is appended at the end.
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int32_t value);

  static bool IsStorableValue(const QString& value) {
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n'));
  }

 private:
  // All names and values are pieces of one text: the file as read, followed
  // by whatever was written since (a replaced value's old text stays unused
  // until the document goes). So reading a file makes no string per key or
  // value, and a document is freed in a few steps.
  struct Span {
    qsizetype at = 0;
    qsizetype size = 0;
  };
  struct Entry {
    Span key;
    Span value;
  };
  // The kept order is the vectors'; the indexes find a section or key by
  // name in one step, so reading a file with many thousands of keys stays
  // linear.
  struct Section {
    Span name;
    std::vector<Entry> entries;
    FoldedNameIndex index;
  };

  QStringView View(Span s) const { return QStringView(text_.constData() + s.at, s.size); }
  // Where a view into text_ lies in it; false for a view of other text.
  bool Locate(QStringView s, Span* span) const;
  // Appends a copy to text_.
  Span Append(QStringView s);
  int FindSection(QStringView name) const;
  const Entry* FindEntry(const QString& section, const QString& key) const;
  Section& AddSection(QStringView name, uint64_t hash);
  Section& SectionToWrite(QStringView name);
  // Gives the key of a section the value (a key of the name there keeps its
  // place and spelling), or with keepFirst leaves a key that exists alone.
  void Put(Section& s, QStringView key, QStringView value, bool keepFirst);

  QString text_;
  std::vector<Section> sections_;
  FoldedNameIndex sectionIndex_;
};

}  // namespace orv
