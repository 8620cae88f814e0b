/*
 * Compares MonotonicMs32 with CLOCK_MONOTONIC cut to 32 bits of milliseconds, then checks that a
 * 30 ms sleep moves it on by at least 30.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <time.h>

namespace orv {
namespace {

TEST(MonotonicMs32, CountsMillisecondsOfTheMonotonicClock) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint32_t expected =
      static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  const uint32_t a = MonotonicMs32();
  // The unsigned difference survives a wrap of the 32-bit count.
  EXPECT_LT(static_cast<uint32_t>(a - expected), 1000u);
  struct timespec pause = {0, 30 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  const uint32_t b = MonotonicMs32();
  EXPECT_GE(static_cast<uint32_t>(b - a), 30u);
}

}  // namespace
}  // namespace orv
