#include "foundation/TimeFuncs.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(TimeDiff, ForwardBackwardAndWrap) {
  constexpr uint32_t kTwoHours = 7200000;
  const struct {
    uint32_t a, b, diff;
  } cases[] = {
      {1000, 1500, 500},
      {7, 7, 0},
      {5000, 4000, 0},                                 // a little backward: 0
      {3000000, 10, 0},                                // the earlier stamp lies in the counter's first hour
      {3600000, 0, 0},                                 // exactly one hour is still "first hour"
      {0xFFFFFFFFu - 255, 256, 511},                   // wrapped: 512 less one
      {0xFFFFFFFFu, 0, 0},                             // wrapped right at the edge: 1 less one
      {kTwoHours, kTwoHours - 3600000 + 1, 0},         // backward by less than an hour
      {kTwoHours, kTwoHours - 3600000, 0xFFFFFFFFu - 3600000},  // backward by an hour: a wrap, 2^32 - 3600001
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeDiff(c.a, c.b), c.diff) << c.a << " -> " << c.b;
}

TEST(TimeDiff, ElapsedCountsFromTheCounterNow) {
  const uint32_t start = TimerStamp();
  EXPECT_LT(TimeElapsed(start), 60000u);
  // A stamp a moment ahead of now (taken on another thread) reads as 0, not as a wrap.
  EXPECT_EQ(TimeElapsed(TimerStamp() + 1000), 0u);
}

TEST(TimerPeriod, HeldOnceAndGivenBackOnce) {
  EXPECT_FALSE(TimerPeriod1msHeld());
  BeginTimerPeriod1ms();
  BeginTimerPeriod1ms();
  EXPECT_TRUE(TimerPeriod1msHeld());
  EndTimerPeriod1ms();
  EXPECT_FALSE(TimerPeriod1msHeld());
  EndTimerPeriod1ms();
  EXPECT_FALSE(TimerPeriod1msHeld());
}

}  // namespace
}  // namespace orv
