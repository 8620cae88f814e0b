// The preview window's play ranges and range steps.

#include <gtest/gtest.h>

#include "project/PreviewRanges.h"

namespace orv {
namespace {

TEST(PreviewRanges, JoinRangeWithPreRollByPictureSize) {
  struct Case {
    int32_t duration;
    std::vector<int32_t> lengths;
    int64_t pixels;
    bool ok;
    int32_t startRangeEnd, joinStart, joinEnd;
  } cases[] = {
      // Three pieces of 4 s: 2.0 s, 2.3 s or 2.6 s before the end of piece 2,
      // ending 1.7 s into piece 3.
      {12000, {4000, 4000, 4000}, 320 * 240, true, 2000, 6000, 9700},
      {12000, {4000, 4000, 4000}, 1000 * 700, true, 2000, 5700, 9700},
      {12000, {4000, 4000, 4000}, 1920 * 1080, true, 2000, 5400, 9700},
      // A second piece of 2250 ms at 1280 x 720: 50 ms before the end of piece 1.
      {9000, {3000, 2250, 3750}, 1280 * 720, true, 2000, 2950, 6950},
      // A short second piece: the range starts at the end of piece 1.
      {5000, {2000, 1000, 2000}, 1280 * 720, true, 2000, 2000, 4700},
      // Lengths scaled to the file's real duration.
      {6000, {4000, 4000, 4000}, 100, true, 2000, 2000, 5700},
      // Guards: no lengths, lengths of zero or less, a file under 0.1 s.
      {12000, {}, 100, false, 0, 0, 0},
      {12000, {0, 0, 0}, 100, false, 0, 0, 0},
      {12000, {-5, -5}, 100, false, 0, 0, 0},
      {50, {4000, 4000, 4000}, 100, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    auto r = ComputePlayRanges(c.duration, c.lengths.data(), static_cast<int>(c.lengths.size()), c.pixels);
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.startRangeEnd, c.startRangeEnd);
    EXPECT_EQ(r.joinStart, c.joinStart);
    EXPECT_EQ(r.joinEnd, c.joinEnd);
  }
  // The start moves onto the next keyframe only while it stays 1.5 s before
  // the junction.
  const int32_t lengths[] = {4000, 4000, 4000};
  auto near = ComputePlayRanges(12000, lengths, 3, 100, [](int32_t) { return 6400; });
  EXPECT_EQ(near.joinStart, 6400);
  auto far = ComputePlayRanges(12000, lengths, 3, 100, [](int32_t) { return 6600; });
  EXPECT_EQ(far.joinStart, 6000);
}

TEST(PreviewRanges, StepsKeepHalfASecond) {
  int32_t start = 10000;
  StepRangeStart(&start, 10600, 1000, true);
  EXPECT_EQ(start, 10100);
  start = 400;
  StepRangeStart(&start, 10600, 1000, false);
  EXPECT_EQ(start, 0);
  int32_t end = 10600;
  StepRangeEnd(10000, &end, 20000, 1000, false);
  EXPECT_EQ(end, 10500);
  end = 19500;
  StepRangeEnd(10000, &end, 20000, 1000, true);
  EXPECT_EQ(end, 20000);
}

}  // namespace
}  // namespace orv
