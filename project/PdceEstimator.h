#pragma once
// The remaining-time estimate of the production windows (produce wizard, tool
// window and preview extract): one rule for all three. The clock is injected so
// that the estimate can be followed step by step.

#include <cstdint>
#include <functional>

namespace orv {

class SPdceTimeEstimator {
 public:
  static constexpr int kRing = 20;
  // `clock` answers the millisecond counter (TimerStamp when left empty).
  explicit SPdceTimeEstimator(std::function<uint32_t()> clock = {});

  // A new run starts now: no estimate, every ring sample at (0, now).
  void Reset();
  // Takes progress p per mille. Answers true when the estimate was computed
  // again (at most once per 10 per mille); false when only the elapsed time
  // should be refreshed.
  bool OnProgress(int permille);
  // A successful end: no time remains, the total equals the elapsed time.
  void SetDone() { RemainingMs = 1; }

  uint32_t Now() const;
  uint32_t ElapsedMs() const;

  uint32_t StartTick = 0;
  uint32_t RemainingMs = 0;  // 0: no estimate yet
  uint32_t TotalEstimateMs = 0;
  int LastEstimatePermille = 0;
  int RingIndex = 0;
  int RingPermille[kRing] = {};
  uint32_t RingTick[kRing] = {};

 private:
  std::function<uint32_t()> clock_;
};

}  // namespace orv
