#pragma once
// MPEG-4 Part 2 (ASP) frames: the picture type from a walk over the frame's
// start codes. The headers ahead of the first VOP are read by their syntax only
// to be stepped over; nothing is kept between frames.

#include <cstdint>

#include "bitstream/Bitstream.h"

namespace orv {

// Most-significant-bit-first reader over one frame, kept as two cached 32-bit
// words. Bytes past the end of the frame read as zero.
struct Mpeg4BitReader {
  uint32_t current = 0;   // the word holding the read position
  uint32_t next = 0;      // the word after it
  uint32_t bitPos = 0;    // next bit within `current`, from its most significant bit
  uint64_t nextLoad = 0;  // byte offset of the word that becomes `next` on the next move
  const uint8_t* start = nullptr;
  uint32_t length = 0;
};

void Mpeg4BitReaderInit(Mpeg4BitReader& reader, const uint8_t* data, uint32_t length);
// The start-code walk: 1 I, 2 P, 3 B, 4 S from the first VOP; 1 for a frame
// with a video object layer but no VOP; -1 otherwise.
int32_t Mpeg4ReadHeaders(Mpeg4BitReader& reader);
// One quantiser matrix of a video object layer, into 64 bytes in raster order.
void Mpeg4ReadQuantMatrix(Mpeg4BitReader& reader, uint8_t matrix[64]);
void Mpeg4ReadComplexityEstimation(Mpeg4BitReader& reader);
// Number of significant bits of value (0 for 0).
uint32_t BitLength(uint32_t value);

// Position of the reader in bits from the frame's first byte.
uint64_t Mpeg4BitPosition(const Mpeg4BitReader& reader);
uint32_t Mpeg4ShowBits(const Mpeg4BitReader& reader, int n);
void Mpeg4SkipBits(Mpeg4BitReader& reader, int n);
uint32_t Mpeg4GetBits(Mpeg4BitReader& reader, int n);

}  // namespace orv
