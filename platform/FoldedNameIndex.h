#pragma once
// Finding an entry of an ordered list by a name compared without regard to
// letter case, without making a case-folded copy of any name. A list of a
// few entries is scanned, comparing names code point by code point (a table
// per small list would cost more than it saves). Once a list grows past
// kScanLimit, an open-addressed table keeps each entry's position under a
// hash of its case-folded code points; a lookup then compares only the
// entries of its hash, and a list of hundreds of thousands of entries is
// still read and filled in linear time. The entries themselves stay in the
// caller's list (a vector, or a span of a larger array), in their order; of
// two entries of one name the earlier is found.
//
// The hash is keyed with a secret drawn once per process (SipHash-1-3 over
// the folded code points), so names crafted to share a hash, or to land in
// one run of slots, cannot be made without knowing the key: a settings or
// project file of colliding names reads in linear time like any other.
// The number of slots a lookup or placement looked at is counted per thread
// (Probes), so that a test can bound the work a file costs.
//
// Names are QStringViews or NativeNames (the bytes NativePath gives for a
// text), in any mix: a name compares and hashes as the text it stands for.
// Folding is QChar::toCaseFolded of each code point, which is what a
// case-insensitive QString compare does, so two names are the same exactly
// when such a compare of their texts finds them equal.

#include <QByteArrayView>
#include <QChar>
#include <QRandomGenerator>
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
    // Two folded code points (32 bits each) to a 64-bit word; the length
    // in code points closes the message, so no two names feed one stream.
    SipState st(Key());
    uint64_t word = 0;
    int half = 0;
    uint64_t count = 0;
    for (qsizetype i = 0; i < Size(name); ++count) {
      word |= uint64_t(Fold(NextCodePoint(name, &i))) << (32 * half);
      if (++half == 2) {
        st.Absorb(word);
        word = 0;
        half = 0;
      }
    }
    if (half != 0) st.Absorb(word);
    st.Absorb(count);
    return uint32_t(st.Finish());
  }

  // Slots looked at by this thread's lookups and placements so far.
  static uint64_t& Probes() {
    thread_local uint64_t probes = 0;
    return probes;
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
  template <typename List, typename NameOf>
  Found Find(const List& entries, QStringView name, NameOf nameOf) const {
    return FindName(entries, name, nameOf);
  }
  template <typename List, typename NameOf>
  Found Find(const List& entries, NativeName name, NameOf nameOf) const {
    return FindName(entries, name, nameOf);
  }

  // To be called after an entry was appended to `entries`; `lookup` is what
  // Find answered for its name, when it was asked.
  template <typename List, typename NameOf>
  void Appended(const List& entries, NameOf nameOf, const Found* lookup = nullptr) {
    if (slots_.empty()) {
      if (entries.size() > kScanLimit) Fill(entries, nameOf, TableSizeFor(entries.size()));
      return;
    }
    const uint32_t hash = lookup && lookup->hashed ? lookup->hash : Hash(AsName(nameOf(entries.back())));
    if (entries.size() * 2 > slots_.size()) Grow(entries.size() - 1);
    Place(entries.size() - 1, hash);
  }

  // To be called after entries were removed or moved.
  template <typename List, typename NameOf>
  void Rebuild(const List& entries, NameOf nameOf) {
    if (entries.size() > kScanLimit) {
      Fill(entries, nameOf, TableSizeFor(entries.size()));
    } else {
      slots_.clear();
      slots_.shrink_to_fit();
    }
  }

 private:
  struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
  };
  // The process's key, drawn from the system's random source at first use.
  static const SipKey& Key() {
    static const SipKey key = [] {
      SipKey k;
      k.k0 = QRandomGenerator::system()->generate64();
      k.k1 = QRandomGenerator::system()->generate64();
      return k;
    }();
    return key;
  }
  static uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  struct SipState {
    uint64_t v0, v1, v2, v3;
    explicit SipState(const SipKey& k)
        : v0(k.k0 ^ 0x736f6d6570736575ull),
          v1(k.k1 ^ 0x646f72616e646f6dull),
          v2(k.k0 ^ 0x6c7967656e657261ull),
          v3(k.k1 ^ 0x7465646279746573ull) {}
    void Round() {
      v0 += v1;
      v1 = Rotl(v1, 13);
      v1 ^= v0;
      v0 = Rotl(v0, 32);
      v2 += v3;
      v3 = Rotl(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = Rotl(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = Rotl(v1, 17);
      v1 ^= v2;
      v2 = Rotl(v2, 32);
    }
    void Absorb(uint64_t m) {
      v3 ^= m;
      Round();
      v0 ^= m;
    }
    uint64_t Finish() {
      v2 ^= 0xff;
      Round();
      Round();
      Round();
      return v0 ^ v1 ^ v2 ^ v3;
    }
  };

  static QStringView AsName(QStringView s) { return s; }
  static NativeName AsName(NativeName s) { return s; }

  template <typename List, typename Name, typename NameOf>
  Found FindName(const List& entries, Name name, NameOf nameOf) const {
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
      ++Probes();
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

  // A power of two at least twice the count: lookups stay short. The
  // smallest table is four slots per entry of a list just past the scan
  // limit, so a file of many small lists costs little more than the lists.
  static size_t TableSizeFor(size_t count) {
    size_t size = kScanLimit * 4;
    while (count * 2 > size) size *= 2;
    return size;
  }

  // A table of `size` slots with every entry of the list placed.
  template <typename List, typename NameOf>
  void Fill(const List& entries, NameOf nameOf, size_t size) {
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
    for (++Probes(); slots_[s].position != 0; ++Probes()) s = (s + 1) & mask;
    slots_[s] = Slot{uint32_t(position + 1), hash};
  }

  std::vector<Slot> slots_;  // empty while the list is scanned
};

}  // namespace orv
