#include "project/PdceEstimator.h"

#include "foundation/TimeFuncs.h"

namespace orv {

SPdceTimeEstimator::SPdceTimeEstimator(std::function<uint32_t()> clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return TimerStamp(); };
  Reset();
}

uint32_t SPdceTimeEstimator::Now() const { return clock_(); }

uint32_t SPdceTimeEstimator::ElapsedMs() const { return TimeDiff(StartTick, Now()); }

void SPdceTimeEstimator::Reset() {
  StartTick = Now();
  RemainingMs = 0;
  TotalEstimateMs = 0;
  LastEstimatePermille = 0;
  RingIndex = 0;
  for (int i = 0; i < kRing; ++i) {
    RingPermille[i] = 0;
    RingTick[i] = StartTick;
  }
}

bool SPdceTimeEstimator::OnProgress(int p) {
  if (p < LastEstimatePermille + 10) return false;
  if (p > 1000) p = 1000;
  LastEstimatePermille = p;
  const uint32_t now = Now();
  const int p0 = RingPermille[RingIndex];
  double span = TimeDiff(RingTick[RingIndex], now);
  const int done = p - p0;
  if (p > 50) {
    RingPermille[RingIndex] = p;
    RingTick[RingIndex] = now;
    RingIndex = (RingIndex + 1) % kRing;
  } else {
    for (int i = 0; i < kRing; ++i) {
      RingPermille[i] = p;
      RingTick[i] = now;
    }
    span += span * (60 - p) * 0.01;
  }
  // No progress since the sample (or progress that went back) gives no rate:
  // the previous estimate stands instead of a division by zero or less.
  if (done <= 0) return true;
  double remaining = span / done * (1000 - p);
  if (remaining > 4.0e9) remaining = 4.0e9;
  RemainingMs = static_cast<uint32_t>(remaining);
  if (RemainingMs == 0) RemainingMs = 1;

  // A falling total is taken only in part, more of it near the end.
  const uint32_t elapsed = TimeDiff(StartTick, now);
  uint32_t total = elapsed + RemainingMs;
  if (TotalEstimateMs != 0 && total < TotalEstimateMs) {
    const uint32_t gap = TotalEstimateMs - total;
    if (p > 950) {
      total += gap / 2;
    } else if (p > 900) {
      total += (gap / 3) * 2;
    } else if (p > 800) {
      total += (gap / 5) * 4;
    } else {
      total += (gap / 10) * 9;
    }
    RemainingMs = total - elapsed;
  }
  TotalEstimateMs = total;
  return true;
}

}  // namespace orv
