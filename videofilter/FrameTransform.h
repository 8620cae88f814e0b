#pragma once
// The per-plane routines of the frame transform: transposition (with row
// reversals for the four transpose kinds), mirroring and plain row copies.
// They read one layout's plane and write the other's, unit by unit, with no
// buffer of their own.

#include <cstdint>

#include "videofilter/PlaneLayout.h"

namespace orv {

// One plane of a layout as the routines see it.
struct PlaneView {
  uint8_t* row0;   // start of row 0
  int32_t stride;  // bytes from row r to row r + 1 (negative: backwards)
  uint8_t* Row(int32_t r) const { return row0 + static_cast<int64_t>(r) * stride; }
};

// Writes N destination rows of L units: destination (i, j) = source (j, i),
// with flags bit 0 reading source rows from the last used one backwards and
// bit 1 writing destination rows from the last one backwards. `nv12Chroma`
// treats the plane as U/V byte pairs (L bytes, L/2 pairs per row). YUY2 is
// turned in 2 x 2 blocks; with an odd N or L the last row or column stays
// unwritten.
void TransposePlane(const PlaneView& src, const PlaneView& dst, int32_t L, int32_t N, int32_t unit, int32_t kind,
                    bool nv12Chroma, int32_t flags);

// Each destination row = the same source row with its units in reverse
// order (YUY2: whole macropixels, luma samples swapped; NV12 chroma: whole
// U/V pairs); reverse writes destination rows from the last one backwards.
void MirrorRows(const PlaneView& src, const PlaneView& dst, int32_t N, int32_t L, int32_t unit, int32_t kind,
                bool nv12Chroma, bool reverse);

// Copies N rows of `bytes` bytes each, in order or reversed.
void CopyRows(const PlaneView& src, const PlaneView& dst, int32_t N, int32_t bytes, bool reverse);

}  // namespace orv
