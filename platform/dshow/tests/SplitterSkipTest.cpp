// The spacing between keyframes let through at high rates.

#include <gtest/gtest.h>

#include "platform/dshow/SplitterSkip.h"

namespace orv {
namespace {

TEST(SplitterSkip, KeySpacingByRatePictureSizeAndContainer) {
  struct Row {
    int32_t ratePercent, itvType, width, height;
    bool psTs, mpeg1;
    int32_t ms;
  } rows[] = {
      {800, 1, 1280, 720, false, false, 888},    // 6 fps x 1.5 = 9
      {3000, 1, 1280, 720, false, false, 5000},  // no multiplier above 19x
      {3000, 1, 1280, 720, true, false, 3000},   // transport streams: at most 3 s
      {3000, 1, 1280, 720, false, true, 1},      // MPEG-1 video: always 1 ms
      {400, 1, 640, 480, false, false, 333},     // 6 x 2 = 12
      {400, 1, 1920, 1088, false, false, 666},   // taller than 1080: no multiplier
      {400, 3, 640, 480, false, false, 4},       // "Max fps" never gets one
      {400, 0, 160, 120, false, false, 1000},    // 2 x 2 = 4
      {1500, 1, 640, 480, false, false, 2142},   // trunc(6 x 1.2) = 7
      {400, 2, 640, 480, false, false, 266},     // 15 fps: no multiplier
      {400, 7, 1, 1, false, false, 666},         // unknown type counts as 6; unknown size
      {100, 3, 640, 480, false, false, 1},       // at least 1
      {2000000000, 0, 0, 0, false, false, 2000000},  // a huge rate never wraps
  };
  for (const Row& r : rows)
    EXPECT_EQ(KeySpacingMs(r.ratePercent, r.itvType, r.width, r.height, r.psTs, r.mpeg1), r.ms)
        << r.ratePercent << " type " << r.itvType << " " << r.width << "x" << r.height;
}

TEST(SplitterSkip, KeyWindowsResetOnlyWhileSkipping) {
  SplitterSkipSwitches& s = SplitterSkip();
  s.SkipActive = 0;
  const uint32_t before = s.KeyWindowResets.load();
  ResetKeyWindows();
  EXPECT_EQ(s.KeyWindowResets.load(), before);
  s.SkipActive = 1;
  ResetKeyWindows();
  EXPECT_EQ(s.KeyWindowResets.load(), before + 1);
  s.SkipActive = 0;
}

}  // namespace
}  // namespace orv
