#pragma once
// The colour controls of a video renderer: brightness, contrast, hue and
// saturation, each with the range the renderer accepts. Our renderer offers
// it in the configurations that take colour controls; a renderer without it
// has none.

#include <cstdint>

#include "platform/Com.h"

namespace orv {

inline constexpr IID IID_IVideoProcAmp{0x3A1C5E72, 0x5B2D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x6D, 0x71, 0xA4, 0x0E, 0x31}};

// Property flags, in the order the values are passed.
inline constexpr uint32_t ProcAmp_Brightness = 0x1;
inline constexpr uint32_t ProcAmp_Contrast = 0x2;
inline constexpr uint32_t ProcAmp_Hue = 0x4;
inline constexpr uint32_t ProcAmp_Saturation = 0x8;

// The renderer has no picture format yet (ask again later).
inline constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = MakeHResult(0xC00D6D60u);
// The renderer cannot take colour controls at all.
inline constexpr HRESULT VFW_E_PROCAMP_UNSUPPORTED = MakeHResult(0x80040299u);

class IVideoProcAmp : public IUnknown {
 public:
  // The range of one property (a single flag above).
  virtual HRESULT GetProcAmpRange(uint32_t property, float* minValue, float* maxValue, float* defaultValue) = 0;
  // Sets the properties whose flags are given; values[0..3] are brightness,
  // contrast, hue and saturation, in the ranges GetProcAmpRange reports.
  virtual HRESULT SetProcAmpValues(uint32_t flags, const float values[4]) = 0;
};

}  // namespace orv
