#pragma once
// How one frame of an accepted colour format lies in a sample buffer, and
// the pair of layouts (input and output) the frame transform works from.
//
// Row r of plane p starts at planes[p] + r * strides[p]. A negative height
// gives negative strides: row 0 is then the last row in memory.

#include <cstdint>

#include "platform/Com.h"
#include "platform/dshow/DShowTypes.h"

namespace orv {

enum PlaneKind : int32_t { kPlaneRgb = 1, kPlaneNv12 = 2, kPlaneYv12 = 3, kPlaneYuy2 = 4 };

struct PlaneLayout {
  GUID subtype = GUID_NULL;
  BOOL isRgb = 0;
  uint8_t bitsPerPixel = 0;
  int32_t copyWidth = 0;
  int32_t copyHeight = 0;
  int32_t declaredHeight = 0;
  int32_t widthMagnitude = 0;
  int32_t heightMagnitude = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t chromaWidth = 0;
  int32_t chromaHeight = 0;
  int32_t chromaXShift = 0;
  int32_t chromaYShift = 0;
  int32_t planeCount = 0;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t strides[3] = {0, 0, 0};
  int32_t imageSize = 0;
  int32_t kind = 0;
};

// The input-format mask bit of a subtype (0 for one the filter does not take).
uint32_t FormatBitOfSubtype(const GUID& subtype);

// Fills `layout` for a picture of width w and signed layout height h. E_FAIL
// for a subtype other than RGB24, RGB32, NV12, YV12 or YUY2, a width or height
// of 0, a negative width, or an image of 2 GiB or more.
HRESULT BuildPlaneLayout(PlaneLayout* layout, const GUID& subtype, int32_t w, int32_t h, int32_t declaredHeight,
                         int32_t copyWidth, int32_t copyHeight);

// Points the planes of `layout` into `buffer` (a buffer of imageSize bytes).
void SetPlanePointers(PlaneLayout* layout, uint8_t* buffer);

// Both layouts from the two bitmap headers; `transpose` is the resolved
// orientation's transpose flag.
HRESULT ComputePlaneLayouts(const BITMAPINFOHEADER* in, const GUID& inSubtype, const BITMAPINFOHEADER* out,
                            const GUID& outSubtype, bool transpose, PlaneLayout* inLayout, PlaneLayout* outLayout);

}  // namespace orv
