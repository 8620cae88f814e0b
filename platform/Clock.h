#pragma once
// A 32-bit millisecond counter from the monotonic clock: milliseconds since
// the system started, wrapping at 2^32 (about 49.7 days), unaffected by
// changes of the wall-clock time. Differences of two stamps are taken with
// the wrap rule of the time functions built on it.

#include <cstdint>

namespace orv {

uint32_t MonotonicMs32();

}  // namespace orv
