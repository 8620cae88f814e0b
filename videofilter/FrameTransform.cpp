#include "videofilter/FrameTransform.h"

#include <cstring>

namespace orv {

void TransposePlane(const PlaneView& src, const PlaneView& dst, int32_t L, int32_t N, int32_t unit, int32_t kind,
                    bool nv12Chroma, int32_t flags) {
  const bool srcBackwards = flags & 1;
  const bool dstBackwards = flags & 2;
  if (kind == kPlaneYuy2) {
    const int32_t S = L;
    auto srcRow = [&](int32_t r) { return src.Row(srcBackwards ? S - 1 - r : r); };
    auto dstRow = [&](int32_t r) { return dst.Row(dstBackwards ? N - 1 - r : r); };
    for (int32_t c = 0; c < N / 2; ++c) {
      uint8_t* d0 = dstRow(2 * c);
      uint8_t* d1 = dstRow(2 * c + 1);
      for (int32_t m = 0; m < L / 2; ++m) {
        const uint8_t* a = srcRow(2 * m) + 4 * c;      // Y0 U Y1 V of the even source row
        const uint8_t* b = srcRow(2 * m + 1) + 4 * c;  // of the odd source row
        uint8_t* e = d0 + 4 * m;
        uint8_t* o = d1 + 4 * m;
        e[0] = a[0], e[1] = a[1], e[2] = b[0], e[3] = a[3];
        o[0] = a[2], o[1] = b[1], o[2] = b[2], o[3] = b[3];
      }
    }
    return;
  }
  const int32_t units = nv12Chroma ? L / 2 : L;  // units per destination row
  const int32_t u = nv12Chroma ? 2 : unit;
  const int32_t S = units;
  for (int32_t i = 0; i < N; ++i) {
    uint8_t* d = dst.Row(dstBackwards ? N - 1 - i : i);
    const int64_t srcOffset = static_cast<int64_t>(i) * u;
    for (int32_t j = 0; j < units; ++j) {
      const uint8_t* s = src.Row(srcBackwards ? S - 1 - j : j) + srcOffset;
      std::memcpy(d + static_cast<int64_t>(j) * u, s, u);
    }
  }
}

void MirrorRows(const PlaneView& src, const PlaneView& dst, int32_t N, int32_t L, int32_t unit, int32_t kind,
                bool nv12Chroma, bool reverse) {
  for (int32_t r = 0; r < N; ++r) {
    const uint8_t* s = src.Row(r);
    uint8_t* d = dst.Row(reverse ? N - 1 - r : r);
    if (kind == kPlaneYuy2) {
      const int32_t mp = L / 2;
      for (int32_t k = 0; k < mp; ++k) {
        const uint8_t* m = s + 4 * (mp - 1 - k);
        uint8_t* o = d + 4 * k;
        o[0] = m[2], o[1] = m[1], o[2] = m[0], o[3] = m[3];
      }
      continue;
    }
    const int32_t units = nv12Chroma ? L / 2 : L;
    const int32_t u = nv12Chroma ? 2 : unit;
    for (int32_t k = 0; k < units; ++k)
      std::memcpy(d + static_cast<int64_t>(k) * u, s + static_cast<int64_t>(units - 1 - k) * u, u);
  }
}

void CopyRows(const PlaneView& src, const PlaneView& dst, int32_t N, int32_t bytes, bool reverse) {
  for (int32_t r = 0; r < N; ++r) std::memcpy(dst.Row(reverse ? N - 1 - r : r), src.Row(r), bytes);
}

}  // namespace orv
