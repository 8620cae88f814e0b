/*
 * Plain arithmetic without shared state: every function works from its arguments alone, so calls
 * need no order. Results go back as return values or through the caller's pointers, which are
 * written without a null test.
 */
#include "player/PlayerRendererMath.h"

#include <algorithm>
#include <cmath>

namespace orv {

int32_t MapLegacyRendererCode(int32_t code) {
  if (code >= 10) return code;
  switch (code) {
    case 0:
      return 4096;
    case 1:
      return 4099;
    case 2:
      return 4103;
    case 3:
      return 4105;
    case 4:
      return 4112;
    default:
      return 4128;
  }
}

float SnapEvrRightEdge(int32_t sourceWidth, float right) {
  if (sourceWidth < 1) return std::clamp(right, 0.0f, 1.0f);
  // Adding 0.5 before the cut rounds to the nearest pixel. Width 1922 with right 1.0 gives x 1922,
  // remainder 2, so 1920 and about 0.99896.
  int64_t x = static_cast<int64_t>(std::trunc(static_cast<double>(sourceWidth) * right + 0.5));
  // The second modulo keeps r in 0..3 for a negative x, since % takes the sign of the dividend.
  const int64_t r = ((x % 4) + 4) % 4;
  x = r == 3 ? x + 1 : x - r;
  const float snapped = static_cast<float>(static_cast<double>(x) / sourceWidth);
  return std::clamp(snapped, 0.0f, 1.0f);
}

float ProcAmpValue(int32_t control, float minValue, float maxValue, float defaultValue) {
  const int32_t v = std::clamp(control, 0, 200);
  float value;
  if (v >= 100) {
    const float t = static_cast<float>(v - 100) * 0.01f;
    value = defaultValue + (maxValue - defaultValue) * t;
    if (value >= maxValue) value = maxValue - 0.01f;
  } else {
    const float t = static_cast<float>(v) * 0.01f;
    value = minValue + (defaultValue - minValue) * t;
    if (value <= minValue) value = minValue + 0.01f;
  }
  return value;
}

void DisplaySizeForAspect(int32_t sourceWidth, int32_t sourceHeight, int32_t aspectX, int32_t aspectY,
                          int32_t* videoWidth, int32_t* videoHeight) {
  const int32_t sw = std::max(sourceWidth, 1), sh = std::max(sourceHeight, 1);
  *videoWidth = sw;
  *videoHeight = sh;
  if (aspectX == 99999 || aspectY == 99999 || aspectX <= 0 || aspectY <= 0) return;
  const float c = static_cast<float>(static_cast<double>(sw) / sh);
  const float d = static_cast<float>(static_cast<double>(aspectX) / aspectY);
  if (!(d < c - 0.01f || d > c + 0.01f)) return;
  const double f = std::trunc(static_cast<double>(d) * sh);
  if (f >= *videoWidth) {
    *videoWidth = static_cast<int32_t>(std::min(f, 1.0e9));
  } else {
    // 720x480 at 4:3 would need width 640, less than 720, so the width stays and the height
    // becomes 540.
    const float g = static_cast<float>(static_cast<double>(aspectY) / aspectX);
    *videoHeight = std::max(1, static_cast<int32_t>(std::min(std::trunc(static_cast<double>(sw) * g), 1.0e9)));
  }
  *videoWidth = std::max(*videoWidth, 1);
}

void ReduceAspect(int32_t* x, int32_t* y) {
  // Zero divides by every n, so two zeros would keep the loop running forever.
  if (*x == 0 || *y == 0) return;
  // 1920 and 1080 go to 192 and 108, then 32 and 18, then 16 and 9.
  for (bool again = true; again;) {
    again = false;
    for (int32_t n = 10; n >= 2; --n) {
      if (*x % n == 0 && *y % n == 0) {
        *x /= n;
        *y /= n;
        again = true;
        break;
      }
    }
  }
}

}  // namespace orv
