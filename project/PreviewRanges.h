#pragma once
// The preview window's play ranges over a produced short extract, and the
// editing of the range in steps: pure rules, so that the window only applies
// them to its player.

#include <cstdint>
#include <functional>

namespace orv {

struct PreviewPlayRanges {
  bool ok = false;           // false: no file long enough or no lengths
  int32_t startRangeEnd = 0; // range 0: 0 to this
  int32_t joinStart = 0;     // range 1: the end cut running into the start cut
  int32_t joinEnd = 0;
  int32_t junction = 0;      // end of piece 2; 0 with fewer than two pieces
};

// `lengths`: the produced lengths of up to the first three pieces, scaled to
// `durationMs` of the file; `pixelCount`: width x height of the video.
// `keyAfter` answers the first keyframe (ms) after the given time, or -1.
PreviewPlayRanges ComputePlayRanges(int32_t durationMs, const int32_t* lengths, int count, int64_t pixelCount,
                                    const std::function<int32_t(int32_t)>& keyAfter = {});

// One step of the range's start or end (up: later); never shorter than 500 ms.
void StepRangeStart(int32_t* startMs, int32_t endMs, int32_t step, bool up);
void StepRangeEnd(int32_t startMs, int32_t* endMs, int32_t durationMs, int32_t step, bool up);

}  // namespace orv
