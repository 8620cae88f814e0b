#pragma once
// Finding an entry of an ordered list by a name compared without regard to
// letter case, without making a case-folded copy of any name. Each name is
// hashed once, code point by code point after case folding (the same folding
// a case-insensitive QStringView compare uses, so names that compare equal
// hash equal); a lookup hashes the name it is given and compares only the
// entries of that hash, through views. A short list is scanned by hash; once
// it grows past kScanLimit an open-addressed table of positions finds a hash
// in one step, so a list of hundreds of thousands of entries is still read
// and filled in linear time. The entries themselves stay in the caller's
// vector, in their order; when two entries share a name the earlier is found.

#include <QChar>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

class FoldedNameIndex {
 public:
  static constexpr size_t kScanLimit = 16;

  static uint64_t Hash(QStringView name) {
    uint64_t h = 0xcbf29ce484222325ull;
    const qsizetype n = name.size();
    const QChar* p = name.data();
    for (qsizetype i = 0; i < n; ++i) {
      char32_t c = p[i].unicode();
      if (c < 0x80) {
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      } else {
        if (QChar::isHighSurrogate(c) && i + 1 < n && p[i + 1].isLowSurrogate()) {
          c = QChar::surrogateToUcs4(char16_t(c), p[i + 1].unicode());
          ++i;
        }
        c = QChar::toCaseFolded(c);
      }
      h = (h ^ c) * 0x100000001b3ull;
    }
    // Spread the bits so that the low ones alone pick a good slot.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
  }

  static bool SameName(QStringView a, QStringView b) {
    if (a.size() == b.size() && a == b) return true;
    return a.compare(b, Qt::CaseInsensitive) == 0;
  }

  // The position of the entry whose name (nameOf(entry), a QStringView or
  // anything that converts to one) equals `name` in any letter case, or -1.
  // `hash` is Hash(name).
  template <typename Entry, typename NameOf>
  std::ptrdiff_t Find(const std::vector<Entry>& entries, QStringView name, uint64_t hash, NameOf nameOf) const {
    if (slots_.empty()) {
      for (size_t i = 0; i < hashes_.size(); ++i)
        if (hashes_[i] == hash && SameName(nameOf(entries[i]), name)) return std::ptrdiff_t(i);
      return -1;
    }
    const size_t mask = slots_.size() - 1;
    for (size_t s = size_t(hash) & mask;; s = (s + 1) & mask) {
      const uint32_t at = slots_[s];
      if (at == 0) return -1;
      if (hashes_[at - 1] == hash && SameName(nameOf(entries[at - 1]), name)) return std::ptrdiff_t(at - 1);
    }
  }

  template <typename Entry, typename NameOf>
  std::ptrdiff_t Find(const std::vector<Entry>& entries, QStringView name, NameOf nameOf) const {
    return Find(entries, name, Hash(name), nameOf);
  }

  // To be called after an entry was appended to the list; `hash` is that of
  // its name.
  void Appended(uint64_t hash) {
    if (hashes_.capacity() == 0) hashes_.reserve(kScanLimit);
    hashes_.push_back(hash);
    if (slots_.empty()) {
      if (hashes_.size() > kScanLimit) Resize(kScanLimit * 8);
    } else if (hashes_.size() * 2 > slots_.size()) {
      Resize(slots_.size() * 2);
    } else {
      Place(hashes_.size() - 1);
    }
  }

  // To be called after the entry at `at` was removed from the list.
  void Erased(size_t at) {
    hashes_.erase(hashes_.begin() + std::ptrdiff_t(at));
    if (hashes_.size() <= kScanLimit) {
      slots_.clear();
      slots_.shrink_to_fit();
    } else {
      Resize(slots_.size());
    }
  }

 private:
  void Resize(size_t count) {
    slots_.assign(count, 0);
    for (size_t i = 0; i < hashes_.size(); ++i) Place(i);
  }

  void Place(size_t at) {
    const size_t mask = slots_.size() - 1;
    size_t s = size_t(hashes_[at]) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = uint32_t(at + 1);
  }

  std::vector<uint64_t> hashes_;  // one per entry, in the list's order
  std::vector<uint32_t> slots_;   // position + 1, 0 for a free slot; empty while the list is scanned
};

}  // namespace orv
