#pragma once
// Finding an entry of an ordered list by a name compared without regard to
// letter case. A list of a few entries is scanned (a hash per small list
// would cost more than it saves); once a list grows past kScanLimit the
// positions are kept in a hash of the case-folded names, so a list of
// hundreds of thousands of entries is still read and filled in linear time.
// The entries themselves stay in the caller's vector, in their order.

#include <QHash>
#include <QString>

#include <cstddef>
#include <vector>

namespace orv {

class FoldedNameIndex {
 public:
  static constexpr size_t kScanLimit = 16;

  // The position of the entry whose name (nameOf(entry)) equals `name` in any
  // letter case, or -1.
  template <typename Entry, typename NameOf>
  std::ptrdiff_t Find(const std::vector<Entry>& entries, const QString& name, NameOf nameOf) const {
    if (entries.size() <= kScanLimit) {
      for (size_t i = 0; i < entries.size(); ++i)
        if (nameOf(entries[i]).compare(name, Qt::CaseInsensitive) == 0) return std::ptrdiff_t(i);
      return -1;
    }
    const auto it = hash_.constFind(name.toCaseFolded());
    return it == hash_.cend() ? -1 : std::ptrdiff_t(*it);
  }

  // To be called after an entry was appended to `entries`.
  template <typename Entry, typename NameOf>
  void Appended(const std::vector<Entry>& entries, NameOf nameOf) {
    if (entries.size() <= kScanLimit) return;
    if (hash_.isEmpty()) {
      Rebuild(entries, nameOf);
    } else {
      hash_.insert(nameOf(entries.back()).toCaseFolded(), entries.size() - 1);
    }
  }

  // To be called after entries were removed or moved.
  template <typename Entry, typename NameOf>
  void Rebuild(const std::vector<Entry>& entries, NameOf nameOf) {
    hash_.clear();
    if (entries.size() <= kScanLimit) return;
    hash_.reserve(qsizetype(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) hash_.insert(nameOf(entries[i]).toCaseFolded(), i);
  }

 private:
  QHash<QString, size_t> hash_;
};

}  // namespace orv
