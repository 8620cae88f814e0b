#include "platform/dshow/SplitterSkip.h"

#include <algorithm>
#include <cmath>

namespace orv {

SplitterSkipSwitches& SplitterSkip() {
  static SplitterSkipSwitches switches;
  return switches;
}

void ResetKeyWindows() {
  SplitterSkipSwitches& s = SplitterSkip();
  if (s.SkipActive.load() != 0) s.KeyWindowResets.fetch_add(1);
}

int32_t SkipPicturesPerSecond(int32_t itvType) {
  switch (itvType) {
    case 0:
      return 2;
    case 2:
      return 15;
    case 3:
      return 999;
    default:
      return 6;
  }
}

int32_t KeySpacingMs(int32_t ratePercent, int32_t itvType, int32_t sourceWidth, int32_t sourceHeight, bool psTs,
                     bool mpeg1) {
  int32_t fps = SkipPicturesPerSecond(itvType);
  if (fps < 15 && sourceWidth > 1 && sourceHeight > 1 && sourceWidth <= 1920 && sourceHeight <= 1080) {
    if (ratePercent <= 600) fps *= 2;
    else if (ratePercent <= 1000) fps = static_cast<int32_t>(std::trunc(fps * 1.5));
    else if (ratePercent <= 1900) fps = static_cast<int32_t>(std::trunc(fps * 1.2));
  }
  // 64 bits: a huge rate never wraps; the result stays within the switch's 32 bits.
  int64_t ms = static_cast<int64_t>(ratePercent) * 10 / fps;
  ms = std::clamp<int64_t>(ms, 1, 2000000);
  if (psTs) ms = std::min<int64_t>(ms, 3000);
  if (mpeg1) ms = 1;
  return static_cast<int32_t>(ms);
}

}  // namespace orv
