/*
 * Keeps a window of rising key times and answers key queries from it. RefillWindow swaps two
 * buffers, so the previous window stays readable while the new one fills, and it decides which old
 * times to reuse and which stretch the caller's read function must fetch. Each time enters through
 * WindowFiller, which balances the window around the centre. FindKeyTime turns to SearchKeyTime
 * where the window gives no sure answer.
 */
#include "mediainfo/SeekKeyWindow.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace orv {

// Times must arrive in rising order. With maxCount 4 and centre 100, the times 10, 50, 90 leave
// 50, 90; then 120 shifts in to give 90, 120 and ends the first part, and 130 and 140 are
// appended, the last one answering true.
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
  // A negative maxCount becomes 0, which RefillWindow turns into an empty window.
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

namespace {

// t + offset, held within the int32 range.
int32_t OffsetTime(int32_t t, int32_t offset) {
  return int32_t(std::clamp<int64_t>(int64_t(t) + offset, INT32_MIN, INT32_MAX));
}

}  // namespace

void SMediaSeekKeyWindowClass::RefillWindow(int32_t from, int32_t center, int32_t to, int32_t maxCount,
                                            ReuseMargins margins,
                                            const std::function<void(const ReadStretch&)>& read) {
  maxCount = WindowLimit(maxCount);
  int32_t lo = from;
  int32_t hi = to;
  bool skipBelowLo = false;
  bool appendOld = false;

  // The current window becomes the old one; the new one fills the other buffer.
  const int32_t* old = nullptr;
  int32_t oldCount = 0;
  SwapWindow(&old, &oldCount);
  // Built after the swap, because it takes the new buffer's address. It refers to KeyTimeCount
  // itself, so each Insert shows at once in the room checks below.
  WindowFiller fill{KeyTimes, KeyTimeCount, maxCount, maxCount / 2, center};
  if (maxCount == 0) return;

  // Reuse what the previous window found.
  if (oldCount > 0) {
    const int32_t first = old[0];
    const int32_t last = old[oldCount - 1];
    // Without overlap nothing is reused. From 0, centre 20000 and to 40000 narrow the reading to
    // 5000 through 35000; a side shorter than 14 s is kept whole.
    if (to < first || from > last) {
      // A jump away from the old window: read from a quarter of the way in.
      if (int64_t(center) - from >= 14000) lo = int32_t(from + (int64_t(center) - from) / 4);
      if (int64_t(to) - center >= 14000) hi = int32_t(to - (int64_t(to) - center) / 4);
    } else if (first < int64_t(center) - 500 && to > last) {
      // The old window starts well before the centre and ends before the wanted end, so its times
      // go in first and the file is read only after its last one.
      for (int32_t i = 0; i < oldCount; ++i) {
        if (fill.Insert(old[i])) break;
      }
      lo = OffsetTime(last, margins.resumeAfterLast);
      skipBelowLo = true;
    } else {
      // Otherwise the file is read in front of the old window, whose times are appended
      // afterwards.
      hi = OffsetTime(first, margins.endBeforeFirst);
      appendOld = true;
    }
  }
  if (lo < 0) lo = 0;

  if (KeyTimeCount < maxCount) read(ReadStretch{lo, hi, skipBelowLo, fill});

  if (appendOld && KeyTimeCount < maxCount) {
    // Reading may have run past hi into the old window's range. If it ended with a key at 31000,
    // old times up to 31000 are skipped, which keeps the window rising and free of duplicates.
    const int64_t next = KeyTimeCount == 0 ? 0 : int64_t(KeyTimes[KeyTimeCount - 1]) + 1;
    for (int32_t i = 0; i < oldCount; ++i) {
      if (old[i] < next) continue;
      if (fill.Insert(old[i], false)) break;
    }
  }
}

int32_t SMediaSeekKeyWindowClass::FindKeyTime(int32_t ms) {
  int32_t k = NextKeyTime(ms);
  // The window does not reach back to ms: its first time may not be the next key.
  if (k > 0 && KeyTimeCount > 0 && k == KeyTimes[0]) k = -1;
  return k < 0 ? SearchKeyTime(ms) : k;
}

int32_t SMediaSeekKeyWindowClass::FrameTime(int32_t ms) { return ms; }

// The window knows no frame times: every millisecond counts as a frame, as in FrameTime.
int32_t SMediaSeekKeyWindowClass::NextFrameTime(int32_t ms) { return KeyTimeCount > 0 ? ms + 1 : -1; }

int32_t SMediaSeekKeyWindowClass::PrevKeyTime(int32_t ms) {
  if (KeyTimeCount <= 0) return -1;
  // The loop below looks strictly before ms, so a key at 0 could not be found from position 0.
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
