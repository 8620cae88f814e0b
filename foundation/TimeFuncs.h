#pragma once
// Millisecond stamps of the 32-bit monotonic counter and their differences,
// and the program's hold on a 1 ms timer period.

#include <cstdint>

namespace orv {

// The counter now (milliseconds since the system started, wrapping at 2^32).
uint32_t TimerStamp();

// Milliseconds from stamp a to the later stamp b. A backward step of one hour
// (3600000 ms) or more is a wrap of the counter and answers one less than the
// modular difference; a smaller backward step, or any backward step while a
// is within the counter's first hour, answers 0.
uint32_t TimeDiff(uint32_t a, uint32_t b);
// TimeDiff of a and the counter now.
uint32_t TimeElapsed(uint32_t a);

// Asks for a 1 ms timer period unless already held, and gives it back. Linux
// timers and sleeps are millisecond-precise already, so this only keeps the
// flag that pairs the calls; repeated calls are harmless.
void BeginTimerPeriod1ms();
void EndTimerPeriod1ms();
bool TimerPeriod1msHeld();

}  // namespace orv
