#include "platform/Clock.h"

#include <time.h>

namespace orv {

uint32_t MonotonicMs32() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // keeps the low 32 bits: the counter wraps
}

}  // namespace orv
