// The natural order of file names: digit runs by value, letters without
// regard to case, and a fixed order for names that differ only in case or
// leading zeros.
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>

#include "foundation/NaturalOrder.h"

namespace orv {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalOrder, ComparesDigitRunsByValueAndLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"clip2.mp4", "clip10.mp4", -1},
      {"clip10.mp4", "clip2.mp4", 1},
      {"Clip2.mp4", "clip10.mp4", -1},   // case does not decide before the numbers
      {"a.mp4", "B.mp4", -1},
      {"b.mp4", "A.mp4", 1},
      {"x9y", "x10a", -1},
      {"x10", "x10", 0},
      {"x010", "x10", 1},                // equal values: the longer run after
      {"a.avi", "A.avi", 1},             // equal but for case: still a fixed order
      {"trip", "trip 2", -1},            // a prefix first
      {"", "a", -1},
      {"", "", 0},
      {"99999999999999999999a", "100000000000000000000a", -1},  // longer than any integer
      {"part1b", "part1a", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareLogicalNames(QString::fromUtf8(c.a), QString::fromUtf8(c.b))), c.want)
        << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareLogicalNames(QString::fromUtf8(c.b), QString::fromUtf8(c.a))), -c.want)
        << c.b << " vs " << c.a;
  }
}

TEST(NaturalOrder, SortsAListTheWayAPersonCounts) {
  QStringList names{"take10.mkv", "Take1.mkv", "take2.mkv", "take 3.mkv", "take02.mkv", "intro.mkv"};
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return CompareLogicalNames(a, b) < 0; });
  EXPECT_EQ(names, (QStringList{"intro.mkv", "take 3.mkv", "Take1.mkv", "take2.mkv", "take02.mkv", "take10.mkv"}));
}

}  // namespace
}  // namespace orv
