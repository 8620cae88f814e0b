#pragma once
// Arithmetic of the video renderers: stored renderer codes of earlier
// versions, the source rectangle's snapped right edge, colour-control values
// inside a renderer's range, and the display size after the picture aspect.

#include <cstdint>

namespace orv {

// Renderer codes below 10 stored by earlier versions: 0 -> 4096, 1 -> 4099,
// 2 -> 4103, 3 -> 4105, 4 -> 4112, any other (negative included) -> 4128.
// Codes of 10 and above are kept.
int32_t MapLegacyRendererCode(int32_t code);

// The normalized right edge of the source rectangle snapped to whole pixels
// in groups of four (a remainder of 3 rounds up, others down), clamped to 0..1.
float SnapEvrRightEdge(int32_t sourceWidth, float right);

// A colour control (0..200, 100 neutral) as a renderer value inside
// (min, max), in single precision; never exactly min or max.
float ProcAmpValue(int32_t control, float minValue, float maxValue, float defaultValue);

// The display size of a sourceWidth x sourceHeight picture with aspect x:y
// (99999 or 0 = unknown); the size only grows. Both at least 1.
void DisplaySizeForAspect(int32_t sourceWidth, int32_t sourceHeight, int32_t aspectX, int32_t aspectY,
                          int32_t* videoWidth, int32_t* videoHeight);

// Divides both by the largest n from 10 down to 2 that divides both, until none does.
void ReduceAspect(int32_t* x, int32_t* y);

}  // namespace orv
