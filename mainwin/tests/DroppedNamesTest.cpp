// The order of files dropped on the clip strip: letter case ignored, digit
// runs by value, and an ordering a sort can rely on.
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>

#include "mainwin/DroppedNames.h"

namespace orv {
namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(DroppedNames, NaturalOrderTable) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of CompareDroppedNames(a, b)
  };
  const Case cases[] = {
      {"clip9.mp4", "clip10.mp4", -1},
      {"clip10.mp4", "clip9.mp4", 1},
      {"Clip2.mp4", "clip10.MP4", -1},  // case ignored
      {"a.mp4", "A.MP4", 0},
      {"a19", "a100", -1},  // the whole run counts, not the digits after a shared prefix
      {"a100", "a19", 1},
      {"c1", "c01", -1},  // equal numbers: the shorter run comes first, but only as a tie
      {"c01", "c1", 1},
      {"c01b", "c1a", 1},  // equal numbers continue after both runs: b > a decides
      {"c1b", "c01a", 1},
      {"c007", "c7", 1},
      {"x2y10", "x2y9", 1},
      // Runs too long for 64 bits compare by length once leading zeros are gone.
      {"n123456789012345678901234567890", "n99999999999999999999", 1},
      {"n000000000000000000000000000001", "n2", -1},
      {"n99999999999999999999999999999", "n100000000000000000000000000000", -1},
      {"take", "take1", -1},  // a prefix comes first
      {"take1", "take", 1},
      {"track_", "track1", 1},  // '_' (0x5F) after '1' (0x31)
      {"", "", 0},
      {"", "a", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sign(CompareDroppedNames(QString::fromUtf8(c.a), QString::fromUtf8(c.b))), c.order)
        << c.a << " vs " << c.b;
}

// Sorting needs antisymmetry and transitivity of both the order and its
// equivalence; names that tie in value ("c01" and "c1") must not each sort
// before the other.
TEST(DroppedNames, StrictWeakOrderingOverTrickyNames) {
  const QStringList names = {"c1",   "c01",  "c001",  "C1",     "c1a",  "c01a",   "c1b",    "c10",
                             "c9",   "c",    "c0",    "c00",    "d",    "c1.mp4", "c01.mp4", "c2x3",
                             "c02x3", "c2x03", "n99999999999999999999999", "n100000000000000000000000", ""};
  for (const QString& a : names) {
    EXPECT_EQ(CompareDroppedNames(a, a), 0) << a.toStdString();
    for (const QString& b : names) {
      const int ab = Sign(CompareDroppedNames(a, b)), ba = Sign(CompareDroppedNames(b, a));
      EXPECT_EQ(ab, -ba) << a.toStdString() << " / " << b.toStdString();
      for (const QString& c : names) {
        const int bc = Sign(CompareDroppedNames(b, c)), ac = Sign(CompareDroppedNames(a, c));
        if (ab < 0 && bc < 0) {
          EXPECT_LT(ac, 0) << a.toStdString() << " < " << b.toStdString() << " < " << c.toStdString();
        }
        if (ab == 0 && bc == 0) {
          EXPECT_EQ(ac, 0) << a.toStdString() << " = " << b.toStdString() << " = " << c.toStdString();
        }
      }
    }
  }
  QStringList sorted = {"take10.mp4", "take9.mp4", "Take1.mp4", "take01.mp4", "take100.mp4"};
  std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return CompareDroppedNames(a, b) < 0; });
  EXPECT_EQ(sorted, (QStringList{"Take1.mp4", "take01.mp4", "take9.mp4", "take10.mp4", "take100.mp4"}));
}

}  // namespace
}  // namespace orv
