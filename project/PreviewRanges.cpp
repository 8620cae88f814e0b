/*
 * Scales the produced piece lengths to the real duration of the file to find what the preview
 * plays, and moves either end of the chosen range by one step. The functions keep no state:
 * results go back in the returned struct or through the caller's pointers.
 */
#include "project/PreviewRanges.h"

#include <algorithm>
#include <cmath>

namespace orv {

PreviewPlayRanges ComputePlayRanges(int32_t durationMs, const int32_t* lengths, int count, int64_t pixelCount,
                                    const std::function<int32_t(int32_t)>& keyAfter) {
  PreviewPlayRanges r;
  if (durationMs < 100) return r;
  const int n = std::clamp(count, 0, 3);
  int64_t total = 0;
  for (int i = 0; i < n; ++i) total += std::max<int32_t>(lengths[i], 0);
  // Lengths that add up to nothing give no scale.
  if (n == 0 || total <= 0) return r;
  const float factor = static_cast<float>(static_cast<double>(durationMs) / static_cast<double>(total));
  int32_t p[3] = {};
  for (int i = 0; i < n; ++i) p[i] = static_cast<int32_t>(std::max<int32_t>(lengths[i], 0) * factor);
  r.joinStart = r.joinEnd = p[0];
  r.startRangeEnd = std::min(p[0], 2000);
  if (n >= 2) {
    r.junction = p[0] + p[1];
    int32_t threshold = 2000, preRoll = 2000;
    if (pixelCount >= 1536000) {
      threshold = 2500;
      preRoll = 2600;
    } else if (pixelCount >= 640000) {
      threshold = 2200;
      preRoll = 2300;
    }
    // Three pieces of 5000 ms in a 15000 ms file put the junction at 10000; a small picture then
    // plays 8000 to 11700. A second piece no longer than the threshold plays from its own start.
    if (p[1] > threshold) r.joinStart = r.junction - preRoll;
    r.joinEnd = r.junction;
  }
  if (n >= 3) r.joinEnd += std::min(p[2], 1700);
  if (keyAfter) {
    const int32_t k = keyAfter(r.joinStart);
    // Refuses -1, and a key less than 1500 ms before the junction unless it is not after
    // joinStart.
    if (k >= 0 && k <= std::max(r.junction - 1500, r.joinStart)) r.joinStart = k;
  }
  r.ok = true;
  return r;
}

void StepRangeStart(int32_t* startMs, int32_t endMs, int32_t step, bool up) {
  if (up) {
    // With an end of 10000 and a step of 1000, a start of 9000 stops at 9500.
    if (*startMs < endMs - step - 500) {
      *startMs += step;
    } else if (*startMs < endMs - 500) {
      *startMs = endMs - 500;
    }
  } else if (step < *startMs) {
    *startMs -= step;
  } else {
    *startMs = 0;
  }
}

void StepRangeEnd(int32_t startMs, int32_t* endMs, int32_t durationMs, int32_t step, bool up) {
  if (up) {
    *endMs = *endMs < durationMs - step ? *endMs + step : durationMs;
  } else if (step + startMs + 500 < *endMs) {
    *endMs -= step;
  } else if (startMs + 500 < *endMs) {
    *endMs = startMs + 500;
  }
}

}  // namespace orv
