#pragma once
// The components compute fractional positions in 80-bit extended floating
// point and truncate towards zero, so that their pixel positions (including
// the ones that fall one pixel short on exact boundaries) stay the same on
// every build.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orv {

using Extended = long double;
static_assert(LDBL_MANT_DIG == 64, "the components need 80-bit extended precision");

// 0.001 rounded to extended precision: it lies just below one thousandth.
inline constexpr Extended kExtendedMilli = 0.001L;

// Truncation towards zero into the int32 range (NaN gives 0, values beyond
// the range are clamped instead of being undefined).
inline int32_t TruncToInt32(Extended value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<Extended>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<Extended>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

inline int64_t TruncToInt64(Extended value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact in extended precision; everything at or above it is out of range.
  if (value >= 9223372036854775808.0L) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0L) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace orv
