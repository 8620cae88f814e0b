#include "foundation/TimeFuncs.h"

#include <atomic>

#include "platform/Clock.h"

namespace orv {
namespace {

constexpr uint32_t kOneHourMs = 3600000;
std::atomic<bool> g_periodHeld{false};

}  // namespace

uint32_t TimerStamp() { return MonotonicMs32(); }

uint32_t TimeDiff(uint32_t a, uint32_t b) {
  if (b >= a) return b - a;
  if (a <= kOneHourMs) return 0;  // a stamp from the future; no wrap lies this close to the start
  if (b <= a - kOneHourMs) return (0xFFFFFFFFu - a) + b;
  return 0;
}

uint32_t TimeElapsed(uint32_t a) { return TimeDiff(a, TimerStamp()); }

void BeginTimerPeriod1ms() { g_periodHeld.store(true); }

void EndTimerPeriod1ms() { g_periodHeld.store(false); }

bool TimerPeriod1msHeld() { return g_periodHeld.load(); }

}  // namespace orv
