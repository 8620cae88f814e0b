#pragma once
// The order in which files dropped on the clip strip become clips: names
// compare without regard to letter case, and a run of digits compares by its
// value, so "clip9" comes before "clip10".
#include <QString>

namespace orv {

// Negative when a sorts before b, positive after, 0 for names equal but for
// letter case. A strict weak ordering: equal numbers ("c01", "c1") compare on
// after their digit runs, and only when all else is equal does the shorter run
// come first; runs of any length compare by value (longer once leading zeros
// are gone means greater).
int CompareDroppedNames(const QString& a, const QString& b);

}  // namespace orv
