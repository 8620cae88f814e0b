#include "mediainfo/SeekKeyWindow.h"

#include <algorithm>
#include <cstring>

namespace orv {

bool SMediaSeekKeyWindowClass::WindowFiller::Insert(int32_t t, bool marksPassing) {
  if (beforeCentre) {
    if (count < half) {
      times[count++] = t;
    } else if (count > 0) {
      std::memmove(times, times + 1, sizeof(int32_t) * static_cast<size_t>(count - 1));
      times[count - 1] = t;
    }
    if (t > center) {
      beforeCentre = false;
      if (marksPassing) passedCentre = true;
    }
    return false;
  }
  times[count++] = t;
  return count >= maxCount;
}

int32_t SMediaSeekKeyWindowClass::WindowLimit(int32_t maxCount) const {
  if (Panel && maxCount > kSeekKeyMaxTimesWithPanel) maxCount = kSeekKeyMaxTimesWithPanel;
  return std::clamp(maxCount, 0, kSeekKeyMaxTimes);
}

void SMediaSeekKeyWindowClass::SwapWindow(const int32_t** old, int32_t* oldCount) {
  *old = KeyTimes;
  *oldCount = KeyTimeCount;
  KeyTimes = KeyTimes == KeyTimeBuffers[0] ? KeyTimeBuffers[1] : KeyTimeBuffers[0];
  KeyTimeCount = 0;
}

void SMediaSeekKeyWindowClass::ClearWindow() {
  KeyTimes = KeyTimeBuffers[0];
  KeyTimeCount = 0;
}

int32_t SMediaSeekKeyWindowClass::FindKeyTime(int32_t ms) {
  int32_t k = NextKeyTime(ms);
  // The window does not reach back to ms: its first time may not be the next key.
  if (k > 0 && KeyTimeCount > 0 && k == KeyTimes[0]) k = -1;
  return k < 0 ? SearchKeyTime(ms) : k;
}

int32_t SMediaSeekKeyWindowClass::FrameTime(int32_t ms) { return ms; }

int32_t SMediaSeekKeyWindowClass::NextFrameTime(int32_t ms) { return KeyTimeCount > 0 ? ms + 1 : -1; }

int32_t SMediaSeekKeyWindowClass::PrevKeyTime(int32_t ms) {
  if (KeyTimeCount <= 0) return -1;
  if (ms == 0 && KeyTimes[0] == 0) return 0;
  int32_t answer = -1;
  for (int32_t i = 0; i < KeyTimeCount && KeyTimes[i] < ms; ++i) answer = KeyTimes[i];
  return answer;
}

int32_t SMediaSeekKeyWindowClass::NextKeyTime(int32_t ms) {
  for (int32_t i = 0; i < KeyTimeCount; ++i) {
    if (KeyTimes[i] > ms) return KeyTimes[i];
  }
  return -1;
}

}  // namespace orv
