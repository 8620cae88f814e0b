// The parts of the player's own auxiliary filters that need no graph: the
// colour-format mask by display vendor, the outside subtitle filter's stored
// colour-format block and the guard that undoes its change, and the steps of
// the fast-rate control.

#include <gtest/gtest.h>

#include "platform/SettingsStore.h"
#include "player/PlayerKestLink.h"
#include "testsupport/IsolatedEnv.h"

namespace orv {
namespace {

// The mask bit of value 4 stands for YV12. Clearing it turns 15 into 11 (15 - 4), and turns a mask
// of 4 into 0, so callers must be ready for an empty result.
TEST(KestLinkMask, Yv12StaysOnlyForTheOneVendor) {
  EXPECT_EQ(MaskRotateFormatsFor(15, 0x45443031), 15u);
  EXPECT_EQ(MaskRotateFormatsFor(15, 0), 11u) << "no display vendor known: no YV12";
  EXPECT_EQ(MaskRotateFormatsFor(15, 0x32303031), 11u);
  EXPECT_EQ(MaskRotateFormatsFor(4, 0), 0u) << "a YV12-only mask becomes empty; the link then retries with RGB";
}

// Bytes that are not listed stay 1, so a 34-byte block with six listed pairs ends in eleven (1, 1)
// pairs. The list must not be longer than size, as the loop has no check of its own.
QByteArray Block(std::initializer_list<int> bytes, int size) {
  QByteArray b(size, '\1');
  int i = 0;
  for (int v : bytes) b[i++] = static_cast<char>(v);
  return b;
}

TEST(SubtitleBlock, WrittenBlockHasIndexSevenFifthAndEverythingEnabled) {
  const QByteArray b = SubtitleColorFormatBlock();
  ASSERT_EQ(b.size(), 34);
  // Seventeen (index, enabled) pairs make the 34 bytes. Index 7 moves up to the fifth pair, so
  // byte 8 holds 7, byte 10 holds 4, and the old order resumes with 8 at byte 16.
  const int order[17] = {0, 1, 2, 3, 7, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(b[2 * i], order[i]);
    EXPECT_EQ(b[2 * i + 1], 1);
  }
}

// Only the first six pairs decide: the accepted blocks carry plain filler after them. The block
// the guard writes has 7 where 4 is expected, so it is refused and cannot be mistaken for the
// filter's own settings.
TEST(SubtitleBlock, OnlyTheFiltersOwnShapeIsTaken) {
  struct Case {
    const char* name;
    QByteArray stored;
    bool known;
  } cases[] = {
      {"34 bytes, pairs 0..5 enabled", Block({0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1}, 34), true},
      {"35 bytes", Block({0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1}, 35), true},
      {"33 bytes", Block({0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1}, 33), false},
      {"36 bytes", Block({0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1}, 36), false},
      {"a disabled format among the first six", Block({0, 1, 1, 1, 2, 0, 3, 1, 4, 1, 5, 1}, 34), false},
      {"indices out of order", Block({0, 1, 2, 1, 1, 1, 3, 1, 4, 1, 5, 1}, 34), false},
      {"our own block", SubtitleColorFormatBlock(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKnownColorFormatBlock(c.stored), c.known) << c.name;
}

class SubtitleGuard : public ::testing::Test {
 protected:
  const QString path = QString::fromLatin1(kSubtitleFilterSettingsKey);
  const QString value = QString::fromLatin1(kSubtitleColorFormatValue);
  // A failed open is reported but does not stop the test, because EXPECT_TRUE lets the function go
  // on and return the key.
  SettingsKey Key() {
    SettingsKey k;
    EXPECT_TRUE(k.Open(SettingsRoot::CurrentUser, path, true));
    return k;
  }
  // gtest builds a new fixture for each test, so each one gets its own environment.
  test::IsolatedEnv env_;
};

TEST_F(SubtitleGuard, AStoredBlockIsReplacedForTheCreationAndWrittenBackUnchanged) {
  SettingsKey k = Key();
  k.WriteDword(QStringLiteral("EnableZPIcon"), 0);
  // The seventh pair (6, 0) is disabled, yet the block is still accepted. Byte 13 is 0 here and 1
  // in the written block, so the last comparison would catch a restore that lost it.
  const QByteArray stored = Block({0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 0}, 34);
  k.WriteBinary(value, stored);
  {
    // The guard undoes its change when it goes out of scope, so the changed value has to be read
    // inside this block and the restored one after it.
    SubtitleSettingsGuard guard(path);
    EXPECT_EQ(guard.Done(), SubtitleSettingsGuard::Change::Replaced);
    QByteArray now;
    ASSERT_TRUE(k.ReadBinary(value, &now));
    EXPECT_EQ(now, SubtitleColorFormatBlock());
  }
  QByteArray after;
  ASSERT_TRUE(k.ReadBinary(value, &after));
  EXPECT_EQ(after, stored);
}

// With nothing stored there is nothing to write back, so undoing means deleting the value, not
// leaving a default behind.
TEST_F(SubtitleGuard, AValueThatWasAbsentIsDeletedAgain) {
  SettingsKey k = Key();
  k.WriteDword(QStringLiteral("VMRZoomEnabled"), 1);
  {
    SubtitleSettingsGuard guard(path);
    EXPECT_EQ(guard.Done(), SubtitleSettingsGuard::Change::Created);
    EXPECT_TRUE(k.ValueExists(value));
  }
  EXPECT_FALSE(k.ValueExists(value)) << "the other program's settings are left as they were";
}

TEST_F(SubtitleGuard, OtherContentAndUnmarkedKeysAreNeverTouched) {
  SettingsKey k = Key();
  const QByteArray odd = Block({1, 1, 0, 1}, 34);
  k.WriteBinary(value, odd);
  {
    SubtitleSettingsGuard unmarked(path);
    EXPECT_EQ(unmarked.Done(), SubtitleSettingsGuard::Change::None);
  }
  // EnableZPIcon is now present, so the unfamiliar content alone must keep the guard from acting.
  k.WriteDword(QStringLiteral("EnableZPIcon"), 0);
  {
    SubtitleSettingsGuard guard(path);
    EXPECT_EQ(guard.Done(), SubtitleSettingsGuard::Change::None);
  }
  QByteArray after;
  ASSERT_TRUE(k.ReadBinary(value, &after));
  EXPECT_EQ(after, odd);
  // A stored version with no value: the filter keeps its defaults.
  k.DeleteValue(value);
  // EnableZPIcon is still set and the value is absent, much as in the test where the guard creates
  // it; the stored Version makes the difference.
  k.WriteDword(QStringLiteral("Version"), 7);
  {
    SubtitleSettingsGuard guard(path);
    EXPECT_EQ(guard.Done(), SubtitleSettingsGuard::Change::None);
  }
  EXPECT_FALSE(k.ValueExists(value));
  SubtitleSettingsGuard missing(QStringLiteral("Software\\Nobody\\General"));
  EXPECT_EQ(missing.Done(), SubtitleSettingsGuard::Change::None);
}

// The percent picks the step and the current rate is what it is added to: 0.1 up to 150, 0.3 at
// 151 and 200, 0.5 from 250. At 301 the sum 3.01 + 0.5 = 3.51 is cut to the target 3.2.
TEST(FastRate, StepsUpByTheSizeOfTheRateCappedAtTheTarget) {
  struct Case {
    int32_t percent;
    float current, target, next;
  } cases[] = {
      {100, 1.0f, 4.0f, 1.1f}, {150, 1.5f, 4.0f, 1.6f}, {151, 1.51f, 4.0f, 1.81f}, {200, 2.0f, 4.0f, 2.3f},
      {250, 2.5f, 4.0f, 3.0f}, {300, 3.0f, 4.0f, 3.5f}, {350, 3.5f, 4.0f, 4.0f},  {301, 3.01f, 3.2f, 3.2f},
  };
  for (const Case& c : cases) EXPECT_NEAR(FastRateStepUp(c.percent, c.current, c.target), c.next, 1e-4) << c.percent;
}

TEST(FastRate, FollowsTheAchievedRateWhenFallingBehind) {
  struct Case {
    float current, achieved;
    int32_t s3;
    bool changes;
    float next;
  } cases[] = {
      {4.0f, 2.5f, 1500, true, 3.0f},   // 1.5 behind: achieved + 0.5
      {4.0f, 1.9f, 1500, true, 2.9f},   // 2.1 behind: achieved + 1.0
      {2.0f, 1.5f, 1500, true, 1.5f},   // less than 1 behind: the achieved rate
      {4.0f, 3.85f, 1500, false, 0},    // within 0.2 of the rate above 1.99
      {1.5f, 1.45f, 1500, false, 0},    // within 0.1 below 2
      {4.0f, 3.85f, 3500, true, 3.85f}, // very late: follows even a small gap
      {4.0f, 4.0f, 5000, false, 0},     // keeping up
  };
  for (const Case& c : cases) {
    float next = -1;
    EXPECT_EQ(FastRateFollowAchieved(c.current, c.achieved, c.s3, &next), c.changes) << c.current << " " << c.achieved;
    // Rows that expect no change hold a 0 that is not compared, so nothing is required of next in
    // that case.
    if (c.changes) {
      EXPECT_NEAR(next, c.next, 1e-4);
    }
  }
}

TEST(FastRate, SkippingStepsDownUntilHalfSpeed) {
  struct Case {
    float current;
    bool changes;
    float next;
  } cases[] = {{4.0f, true, 3.0f}, {3.5f, true, 3.0f}, {2.5f, true, 2.3f}, {0.69f, false, 0}, {0.8f, true, 0.6f}};
  for (const Case& c : cases) {
    float next = -1;
    EXPECT_EQ(FastRateSkipStepDown(c.current, &next), c.changes) << c.current;
    if (c.changes) {
      EXPECT_NEAR(next, c.next, 1e-4);
    }
  }
}

}  // namespace
}  // namespace orv
