#include "mainwin/DroppedNames.h"

namespace orv {

namespace {

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int Sign(qsizetype v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int CompareDroppedNames(const QString& a0, const QString& b0) {
  const QString a = a0.toUpper(), b = b0.toUpper();
  const qsizetype na = a.size(), nb = b.size();
  qsizetype i = 0, j = 0;
  int runTie = 0;  // the first difference in run length between equal numbers
  while (i < na && j < nb) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      qsizetype ie = i, je = j;
      while (ie < na && IsDigit(a[ie])) ++ie;
      while (je < nb && IsDigit(b[je])) ++je;
      qsizetype ia = i, jb = j;
      while (ia < ie - 1 && a[ia] == QLatin1Char('0')) ++ia;
      while (jb < je - 1 && b[jb] == QLatin1Char('0')) ++jb;
      // Without leading zeros the longer run is the greater number, whatever
      // its length; equal lengths compare digit by digit.
      if (ie - ia != je - jb) return Sign((ie - ia) - (je - jb));
      for (; ia < ie; ++ia, ++jb)
        if (a[ia] != b[jb]) return a[ia] < b[jb] ? -1 : 1;
      if (runTie == 0) runTie = Sign((ie - i) - (je - j));
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < na || j < nb) return i < na ? 1 : -1;
  return runTie;
}

}  // namespace orv
