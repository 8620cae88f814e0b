#pragma once
// The natural order of file names, as a file manager sorts them: letters
// compare without regard to case, and a run of digits compares by its value,
// so "clip2" comes before "clip10". Names that differ only in case or in
// leading zeros still get a fixed order (the shorter digit run first, then
// the plain code-unit order), so a sort never depends on the input order.
#include <QString>

namespace orv {

// Negative, zero or positive as a sorts before, with or after b. Zero only
// for equal texts.
int CompareLogicalNames(const QString& a, const QString& b);

}  // namespace orv
