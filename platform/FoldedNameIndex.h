#pragma once
// Finding an entry of an ordered list by a name compared without regard to
// letter case, without making a case-folded copy of any name. A list of a
// few entries is scanned, comparing names code point by code point (a table
// per small list would cost more than it saves). Once a list grows past
// kScanLimit, an open-addressed table keeps each entry's position under a
// hash of its case-folded code points; a lookup then compares only the
// entries of its hash, and a list of hundreds of thousands of entries is
// still read and filled in linear time. The entries themselves stay in the
// caller's vector, in their order; of two entries of one name the earlier is
// found.
//
// Names are QStringViews or NativeNames (the bytes NativePath gives for a
// text), in any mix: a name compares and hashes as the text it stands for.
// Folding is QChar::toCaseFolded of each code point, which is what a
// case-insensitive QString compare does, so two names are the same exactly
// when such a compare of their texts finds them equal.

#include <QByteArrayView>
#include <QChar>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/NativePath.h"

namespace orv {

// A text held as the bytes NativePath gives for it: UTF-8, where each byte
// that is not part of a valid sequence stands for itself (PathFromNative
// reads such a byte as U+DC80-U+DCFF).
struct NativeName {
  QByteArrayView bytes;
};

class FoldedNameIndex {
 public:
  static constexpr size_t kScanLimit = 16;

  // The code point at *i, moving *i past it. A surrogate that is not half of
  // a pair, and a native byte outside a valid sequence, is a code point of
  // its own.
  static char32_t NextCodePoint(QStringView s, qsizetype* i) {
    const char16_t c = s.utf16()[(*i)++];
    if (QChar::isHighSurrogate(c) && *i < s.size() && QChar::isLowSurrogate(s.utf16()[*i]))
      return QChar::surrogateToUcs4(c, s.utf16()[(*i)++]);
    return c;
  }
  static char32_t NextCodePoint(NativeName s, qsizetype* i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.bytes.data()) + *i;
    if (*p < 0x80) {
      ++*i;
      return *p;
    }
    char32_t v = 0;
    const int n = NativeSequenceLength(p, s.bytes.size() - *i, &v);
    if (n == 0) {
      ++*i;
      return 0xDC00 + *p;
    }
    *i += n;
    return v;
  }
  static char32_t Unit(QStringView s, qsizetype i) { return s.utf16()[i]; }
  static char32_t Unit(NativeName s, qsizetype i) { return uchar(s.bytes.data()[i]); }
  static qsizetype Size(QStringView s) { return s.size(); }
  static qsizetype Size(NativeName s) { return s.bytes.size(); }

  static char32_t Fold(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return QChar::toCaseFolded(c);
  }

  template <typename Name>
  static uint32_t Hash(Name name) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (qsizetype i = 0; i < Size(name);) h = (h ^ Fold(NextCodePoint(name, &i))) * 0x100000001b3ull;
    // Spread the bits so that the low ones alone pick a good slot.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return uint32_t(h);
  }

  template <typename A, typename B>
  static bool SameName(A a, B b) {
    // ASCII, which names mostly are, one unit at a time; from the first
    // other character on, code point by code point.
    qsizetype i = 0, j = 0;
    for (; i < Size(a) && j < Size(b); ++i, ++j) {
      const char32_t x = Unit(a, i);
      const char32_t y = Unit(b, j);
      if ((x | y) >= 0x80) break;
      if (x != y && Fold(x) != Fold(y)) return false;
    }
    while (i < Size(a) && j < Size(b)) {
      const char32_t x = NextCodePoint(a, &i);
      const char32_t y = NextCodePoint(b, &j);
      if (x != y && Fold(x) != Fold(y)) return false;
    }
    return i == Size(a) && j == Size(b);
  }
  // Texts that are equal without regard to case are of one length: each
  // code unit folds to one code unit.
  static bool SameName(QStringView a, QStringView b) {
    return a.size() == b.size() && SameName<QStringView, QStringView>(a, b);
  }

  // What a lookup found: the position, or -1; and the name's hash when the
  // table was asked, for Appended to reuse.
  struct Found {
    std::ptrdiff_t at = -1;
    uint32_t hash = 0;
    bool hashed = false;
  };

  // The entry whose name (nameOf(entry): a NativeName, or anything that
  // converts to a QStringView) equals `name` in any letter case.
  template <typename Entry, typename NameOf>
  Found Find(const std::vector<Entry>& entries, QStringView name, NameOf nameOf) const {
    return FindName(entries, name, nameOf);
  }
  template <typename Entry, typename NameOf>
  Found Find(const std::vector<Entry>& entries, NativeName name, NameOf nameOf) const {
    return FindName(entries, name, nameOf);
  }

  // Makes room in the table for a list that will grow to `count` entries, so
  // that filling it does not grow the table step by step.
  template <typename Entry, typename NameOf>
  void Reserve(const std::vector<Entry>& entries, NameOf nameOf, size_t count) {
    if (count > kScanLimit && count * 2 > slots_.size()) Fill(entries, nameOf, TableSizeFor(count));
  }

  // To be called after an entry was appended to `entries`; `lookup` is what
  // Find answered for its name, when it was asked.
  template <typename Entry, typename NameOf>
  void Appended(const std::vector<Entry>& entries, NameOf nameOf, const Found* lookup = nullptr) {
    if (slots_.empty()) {
      if (entries.size() > kScanLimit) Fill(entries, nameOf, TableSizeFor(entries.size()));
      return;
    }
    const uint32_t hash = lookup && lookup->hashed ? lookup->hash : Hash(AsName(nameOf(entries.back())));
    if (entries.size() * 2 > slots_.size()) Grow(entries.size() - 1);
    Place(entries.size() - 1, hash);
  }

  // To be called after entries were removed or moved.
  template <typename Entry, typename NameOf>
  void Rebuild(const std::vector<Entry>& entries, NameOf nameOf) {
    if (entries.size() > kScanLimit) {
      Fill(entries, nameOf, TableSizeFor(entries.size()));
    } else {
      slots_.clear();
      slots_.shrink_to_fit();
    }
  }

 private:
  static QStringView AsName(QStringView s) { return s; }
  static NativeName AsName(NativeName s) { return s; }

  template <typename Entry, typename Name, typename NameOf>
  Found FindName(const std::vector<Entry>& entries, Name name, NameOf nameOf) const {
    Found found;
    if (slots_.empty()) {
      for (size_t i = 0; i < entries.size(); ++i) {
        if (SameName(AsName(nameOf(entries[i])), name)) {
          found.at = std::ptrdiff_t(i);
          break;
        }
      }
      return found;
    }
    found.hash = Hash(name);
    found.hashed = true;
    const size_t mask = slots_.size() - 1;
    for (size_t s = found.hash & mask;; s = (s + 1) & mask) {
      const Slot& slot = slots_[s];
      if (slot.position == 0) break;
      if (slot.hash == found.hash && SameName(AsName(nameOf(entries[slot.position - 1])), name)) {
        found.at = std::ptrdiff_t(slot.position - 1);
        break;
      }
    }
    return found;
  }


  struct Slot {
    uint32_t position = 0;  // in the list, + 1; 0 for a free slot
    uint32_t hash = 0;
  };

  // A power of two at least twice the count: lookups stay short.
  static size_t TableSizeFor(size_t count) {
    size_t size = kScanLimit * 8;
    while (count * 2 > size) size *= 2;
    return size;
  }

  // A table of `size` slots with every entry of the list placed.
  template <typename Entry, typename NameOf>
  void Fill(const std::vector<Entry>& entries, NameOf nameOf, size_t size) {
    slots_.assign(size, Slot{});
    for (size_t i = 0; i < entries.size(); ++i) Place(i, Hash(AsName(nameOf(entries[i]))));
  }

  // Doubles the table for a list of `count` entries already placed. Their
  // hashes are taken from the old table; they are placed again in list order,
  // so that of equal names the earlier stays first.
  void Grow(size_t count) {
    std::vector<uint32_t> hashes(count);
    for (const Slot& s : slots_)
      if (s.position != 0) hashes[s.position - 1] = s.hash;
    slots_.assign(slots_.size() * 2, Slot{});
    for (size_t i = 0; i < count; ++i) Place(i, hashes[i]);
  }

  void Place(size_t position, uint32_t hash) {
    const size_t mask = slots_.size() - 1;
    size_t s = hash & mask;
    while (slots_[s].position != 0) s = (s + 1) & mask;
    slots_[s] = Slot{uint32_t(position + 1), hash};
  }

  std::vector<Slot> slots_;  // empty while the list is scanned
};

}  // namespace orv
