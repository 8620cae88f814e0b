#pragma once
// Read-only INI text with the lookup rules of the Windows profile-string
// functions, which the language files are written for:
// - section and key names compare without regard to case and without the
//   blanks around them;
// - a value is the text after the first "=", blanks removed at both ends, and
//   one pair of matching single or double quotes around it removed;
// - a ";" inside a value is part of the value (language texts clean it later);
// - the first key of a name in a section counts; of a section name given
//   twice, the first counts, unless the reader asks that the keys of the later
//   ones join it (the language files do);
// - a value longer than 2047 characters is cut there;
// - a file that begins with a UTF-16 byte-order mark is UTF-16, any other UTF-8.
//
// The file is read once when the object is made; the object never changes
// afterwards, so any thread may read it.
//
// The table is the file's decoded text and, per section, the places of its
// names and values in that text, found through a seeded index: memory stays
// a small multiple of the file's size whatever its shape (a file of a million
// tiny sections is read up to IniSectionLimit of them; a hundred thousand
// keys of one section cost their text and a few words each), and names
// crafted to collide cost no more than others.

#include <QString>
#include <QtGlobal>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/FoldedNameIndex.h"
#include "platform/IniSectionLimit.h"

namespace orv {

class ProfileIniFile {
 public:
  // Reads the file. A file that cannot be read gives an empty table (every
  // lookup answers its default), as a profile read of a missing file does.
  enum class RepeatedSection { FirstOnly, Join };
  static std::shared_ptr<const ProfileIniFile> Load(const QString& path,
                                                    RepeatedSection repeated = RepeatedSection::FirstOnly);
  static std::shared_ptr<const ProfileIniFile> FromBytes(const QString& path, const QByteArray& bytes,
                                                         RepeatedSection repeated = RepeatedSection::FirstOnly);

  const QString& path() const { return path_; }
  // The value of [section] key, or `defaultValue` when the key is absent. A key
  // that is present with an empty value answers the empty text.
  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  bool HasKey(const QString& section, const QString& key) const;

  static constexpr int kMaxValueChars = 2047;

 private:
  ProfileIniFile() = default;
  struct Span {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  struct Entry {
    Span key;
    Span value;
  };
  struct Section {
    Span name;
    std::vector<Entry> entries;
    FoldedNameIndex index;
  };
  QStringView View(Span s) const { return QStringView(text_).sliced(s.at, s.size); }
  const Entry* Find(const QString& section, const QString& key) const;

  QString path_;
  QString text_;  // the file's text; every name and value is a piece of it
  std::vector<Section> sections_;
  FoldedNameIndex sectionIndex_;
};

}  // namespace orv
