#include "foundation/NaturalOrder.h"

namespace orv {
namespace {

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

int CompareLogicalNames(const QString& a, const QString& b) {
  const qsizetype na = a.size(), nb = b.size();
  qsizetype i = 0, j = 0;
  int tieBreak = 0;  // first difference that only case or leading zeros make
  while (i < na && j < nb) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare the two digit runs by value: skip leading zeros, then the
      // longer run is the greater, then the first differing digit decides.
      qsizetype si = i, sj = j;
      while (i < na && a[i] == QLatin1Char('0')) ++i;
      while (j < nb && b[j] == QLatin1Char('0')) ++j;
      const qsizetype vi = i, vj = j;
      while (i < na && IsDigit(a[i])) ++i;
      while (j < nb && IsDigit(b[j])) ++j;
      const qsizetype li = i - vi, lj = j - vj;
      if (li != lj) return li < lj ? -1 : 1;
      for (qsizetype k = 0; k < li; ++k) {
        if (a[vi + k] != b[vj + k]) return a[vi + k] < b[vj + k] ? -1 : 1;
      }
      if (tieBreak == 0 && (i - si) != (j - sj)) tieBreak = (i - si) < (j - sj) ? -1 : 1;
      continue;
    }
    const QChar ca = a[i], cb = b[j];
    if (ca != cb) {
      const QChar la = ca.toLower(), lb = cb.toLower();
      if (la != lb) return la < lb ? -1 : 1;
      if (tieBreak == 0) tieBreak = ca < cb ? -1 : 1;
    }
    ++i;
    ++j;
  }
  if (i < na) return 1;
  if (j < nb) return -1;
  return tieBreak;
}

}  // namespace orv
