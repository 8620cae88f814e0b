#include "videofilter/PlaneLayout.h"

#include <algorithm>
#include <cstdlib>

#include "videofilter/KestVideoConfig.h"

namespace orv {

uint32_t FormatBitOfSubtype(const GUID& s) {
  if (s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32) return kVfFormatRgb;
  if (s == MEDIASUBTYPE_NV12) return kVfFormatNv12;
  if (s == MEDIASUBTYPE_YV12) return kVfFormatYv12;
  if (s == MEDIASUBTYPE_YUY2) return kVfFormatYuy2;
  return 0;
}

HRESULT BuildPlaneLayout(PlaneLayout* l, const GUID& subtype, int32_t w, int32_t h, int32_t declaredHeight,
                         int32_t copyWidth, int32_t copyHeight) {
  *l = PlaneLayout{};
  // Sizes come from outside media types: refuse what cannot describe a
  // picture rather than compute strides that wrap.
  if (w <= 0 || h == 0 || h == INT32_MIN) return E_FAIL;
  l->subtype = subtype;
  l->isRgb = IsRgbSubtype(subtype) ? 1 : 0;
  l->copyWidth = copyWidth;
  l->copyHeight = copyHeight;
  l->declaredHeight = declaredHeight;
  l->widthMagnitude = w;
  l->heightMagnitude = std::abs(h);
  l->width = w;
  l->height = h;
  bool planar = false;
  if (subtype == MEDIASUBTYPE_RGB24) {
    l->bitsPerPixel = 24, l->kind = kPlaneRgb, l->planeCount = 1;
  } else if (subtype == MEDIASUBTYPE_RGB32) {
    l->bitsPerPixel = 32, l->kind = kPlaneRgb, l->planeCount = 1;
  } else if (subtype == MEDIASUBTYPE_YUY2) {
    l->bitsPerPixel = 16, l->kind = kPlaneYuy2, l->planeCount = 1;
  } else if (subtype == MEDIASUBTYPE_NV12) {
    l->bitsPerPixel = 16, l->kind = kPlaneNv12, l->planeCount = 2, planar = true;
    l->chromaXShift = 0, l->chromaYShift = 1, l->chromaWidth = w;
  } else if (subtype == MEDIASUBTYPE_YV12) {
    l->bitsPerPixel = 16, l->kind = kPlaneYv12, l->planeCount = 3, planar = true;
    l->chromaXShift = 1, l->chromaYShift = 1, l->chromaWidth = w >> 1;
  } else {
    *l = PlaneLayout{};
    return E_FAIL;
  }
  // The chroma height keeps the sign of the height but rounds towards zero:
  // an arithmetic shift of an odd negative height would count one chroma row
  // more than the plane holds and point row 0 past its end.
  const int32_t hm = l->heightMagnitude;
  if (planar) l->chromaHeight = h < 0 ? -(hm >> 1) : (hm >> 1);

  int64_t stride0 = planar ? w : (static_cast<int64_t>(l->bitsPerPixel / 8) * w + 3) / 4 * 4;
  int64_t size = stride0 * hm;
  if (planar) {
    size += static_cast<int64_t>(hm >> l->chromaYShift) * l->chromaWidth;
    if (l->planeCount == 3) size += static_cast<int64_t>(hm >> l->chromaYShift) * l->chromaWidth;
  }
  if (size > INT32_MAX) {
    *l = PlaneLayout{};
    return E_FAIL;
  }
  l->strides[0] = static_cast<int32_t>(stride0);
  if (planar) {
    l->strides[1] = l->chromaWidth;
    if (l->planeCount == 3) l->strides[2] = l->chromaWidth;
  }
  l->imageSize = static_cast<int32_t>(size);
  if (h < 0)
    for (int32_t& s : l->strides) s = -s;
  return S_OK;
}

void SetPlanePointers(PlaneLayout* l, uint8_t* buffer) {
  const int64_t h = l->height;
  l->planes[0] = buffer;
  l->planes[1] = l->planes[2] = nullptr;
  if (l->planeCount >= 2) l->planes[1] = buffer + static_cast<int64_t>(l->strides[0]) * h;
  if (l->planeCount == 3) l->planes[2] = l->planes[1] + static_cast<int64_t>(l->strides[1]) * l->chromaHeight;
  if (l->strides[0] < 0) {
    // Row 0 is the last row in memory.
    l->planes[0] += static_cast<int64_t>(l->strides[0]) * (h + 1);
    if (l->planeCount >= 2) l->planes[1] += static_cast<int64_t>(l->strides[1]) * (l->chromaHeight + 1);
    if (l->planeCount == 3) l->planes[2] += static_cast<int64_t>(l->strides[2]) * (l->chromaHeight + 1);
    // A picture taller than the copied rows: the copied rows end at the
    // buffer's first row.
    if (l->heightMagnitude > l->copyHeight && l->declaredHeight < 0) {
      const int32_t d = l->heightMagnitude - l->copyHeight;
      l->planes[0] += static_cast<int64_t>(l->strides[0]) * d;
      if (l->planeCount >= 2) l->planes[1] += static_cast<int64_t>(d >> l->chromaYShift) * l->strides[1];
      if (l->planeCount == 3) l->planes[2] += static_cast<int64_t>(d >> l->chromaYShift) * l->strides[2];
    }
  }
}

HRESULT ComputePlaneLayouts(const BITMAPINFOHEADER* in, const GUID& inSubtype, const BITMAPINFOHEADER* out,
                            const GUID& outSubtype, bool transpose, PlaneLayout* inLayout, PlaneLayout* outLayout) {
  if (!in || !out) return E_FAIL;
  if (in->biHeight == INT32_MIN || out->biHeight == INT32_MIN || in->biWidth == INT32_MIN ||
      out->biWidth == INT32_MIN)
    return E_FAIL;
  const int32_t inW = std::abs(in->biWidth), inH = std::abs(in->biHeight);
  HRESULT hr = BuildPlaneLayout(inLayout, inSubtype, in->biWidth, in->biHeight, in->biHeight, inW, inH);
  if (FAILED(hr)) return hr;

  const int32_t outH = std::abs(out->biHeight);
  int32_t h = in->biHeight > 0 ? outH : -outH;
  if (IsRgbSubtype(outSubtype)) {
    // An RGB input layout always starts at the picture's bottom row (a
    // bottom-up buffer from its first row, a top-down one from its last).
    // The output layout must start there too when rows are copied, and at
    // the top row when they are transposed (the transpose flags count on
    // that); which memory row that is depends on the output's own height
    // sign, so the direction follows both heights rather than the input's
    // alone.
    const bool outTopDown = out->biHeight < 0;
    h = (outTopDown != transpose) ? -outH : outH;
  }
  int32_t cw = transpose ? inH : inW;
  int32_t ch = transpose ? inW : inH;
  cw = std::min(std::abs(out->biWidth), cw);
  ch = std::min(std::abs(h), ch);
  return BuildPlaneLayout(outLayout, outSubtype, out->biWidth, h, out->biHeight, cw, ch);
}

}  // namespace orv
