#pragma once
// The picture a video renderer shows now, for frame capture, and its time,
// for a pause that stays on it. Our renderer offers it in every
// configuration; a renderer without it gives no pictures.

#include "platform/Com.h"

class QImage;

namespace orv {

inline constexpr IID IID_IRendererFrame{0x3A1C5E73, 0x5B2D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x6D, 0x71, 0xA4, 0x0E, 0x31}};

// No picture yet, but the renderer is paused or running, so one is on its way.
inline constexpr HRESULT VFW_E_NOT_PAUSED = MakeHResult(0x80040227u);

class IRendererFrame : public IUnknown {
 public:
  // A copy of the last picture the renderer received (32-bit RGB). S_OK with
  // the picture; VFW_E_NOT_PAUSED while none arrived but the renderer
  // streams (ask again); E_FAIL when none arrived and none will (stopped).
  virtual HRESULT GetCurrentFrame(QImage* frame) = 0;
  // The start and length (100-ns units on the file's time line; a length
  // of -1 is unknown) of the picture shown now. E_FAIL without a picture,
  // E_NOTIMPL from a renderer that does not know its pictures' times.
  virtual HRESULT GetCurrentFrameTime(int64_t* start, int64_t* length) {
    (void)start;
    (void)length;
    return E_NOTIMPL;
  }
};

}  // namespace orv
