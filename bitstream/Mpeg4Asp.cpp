/*
 * Finds the picture type of one MPEG-4 Part 2 frame: Mpeg4AspFrameType sets up a reader and
 * Mpeg4ReadHeaders walks the bytes from start code to start code. The headers state no length of
 * their own, so known ones are parsed field by field, and unrecognised bytes are passed one at a
 * time. Every field moves the same two-word window, which Mpeg4BitReaderInit must fill first, so
 * one wrong width shifts all later fields of that header. The walk ends at the first VOP, at a
 * header it gives up on, or when fewer than four bytes remain.
 */
#include "bitstream/Mpeg4Asp.h"

#include <bit>

namespace orv {
namespace {

// Big-endian load. The bounds check is per byte, so a word straddling the end keeps its real bytes
// and gets zeros below them; the 64-bit offset cannot wrap near a large length.
uint32_t LoadWord(const Mpeg4BitReader& r, uint64_t offset) {
  uint32_t v = 0;
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t at = offset + k;
    v = v << 8 | (at < r.length ? r.start[at] : 0u);
  }
  return v;
}

// Words start at multiples of four bytes, so the low three bits of bitPos alone give the distance
// to a byte boundary of the frame.
void ByteAlign(Mpeg4BitReader& r) {
  const uint32_t partial = r.bitPos & 7u;
  if (partial) Mpeg4SkipBits(r, static_cast<int>(8 - partial));
}

void SkipMarker(Mpeg4BitReader& r) { Mpeg4SkipBits(r, 1); }

// Maps coded order to raster position: the third coded value (index 2) goes to 8, the start of the
// second row.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

enum class VolEnd { Continue, Return };

// Reads a video object layer header behind its start code. Return means the
// walk ends with the answer so far (layers whose rest is not read here).
VolEnd ReadVideoObjectLayer(Mpeg4BitReader& r) {
  // Scratch space: a matrix has to be decoded to find where it ends, as its coded length varies.
  uint8_t intraMatrix[64] = {};
  uint8_t nonIntraMatrix[64] = {};
  // Stays 1 when the layer carries no identifier. The value decides below which fields exist and
  // how wide sprite is.
  uint32_t ver = 1;
  Mpeg4SkipBits(r, 1 + 8);  // random_accessible_vol, video_object_type_indication
  if (Mpeg4GetBits(r, 1)) {
    ver = Mpeg4GetBits(r, 4);
    Mpeg4SkipBits(r, 3);
  }
  if (Mpeg4GetBits(r, 4) == 15) Mpeg4SkipBits(r, 8 + 8);  // extended pixel aspect ratio
  if (Mpeg4GetBits(r, 1)) {                                // vol_control_parameters
    Mpeg4SkipBits(r, 2 + 1);
    if (Mpeg4GetBits(r, 1)) {  // vbv_parameters
      // These fields total 79 bits with their markers and must be skipped in pieces, since one
      // skip can cross only one word.
      Mpeg4SkipBits(r, 15);
      SkipMarker(r);
      Mpeg4SkipBits(r, 15);
      SkipMarker(r);
      Mpeg4SkipBits(r, 15);
      SkipMarker(r);
      Mpeg4SkipBits(r, 3 + 11);
      SkipMarker(r);
      Mpeg4SkipBits(r, 15);
      SkipMarker(r);
    }
  }
  const uint32_t shape = Mpeg4GetBits(r, 2);
  if (shape == 3 && ver != 1) Mpeg4SkipBits(r, 4);
  SkipMarker(r);
  const uint32_t resolution = Mpeg4GetBits(r, 16);
  SkipMarker(r);
  uint32_t incrementBits = 1;
  if (resolution != 0) {
    // Width needed for the values 0 to resolution - 1: a resolution of 30 gives BitLength(29) = 5.
    // A resolution of 1 gives 0, which is raised to 1.
    incrementBits = BitLength(resolution - 1);
    if (incrementBits < 1) incrementBits = 1;
  }
  if (Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, static_cast<int>(incrementBits));  // fixed_vop_time_increment
  // Binary-only shape: the layer has no picture size, sprite or quantiser fields, so its header
  // ends here.
  if (shape == 2) {
    if (ver != 1 && Mpeg4GetBits(r, 1)) return VolEnd::Return;
    Mpeg4SkipBits(r, 1);
    return VolEnd::Continue;
  }
  if (shape == 0) {
    SkipMarker(r);
    Mpeg4SkipBits(r, 13);
    SkipMarker(r);
    Mpeg4SkipBits(r, 13);
    SkipMarker(r);
  }
  Mpeg4SkipBits(r, 1 + 1);  // interlaced, obmc_disable
  const uint32_t sprite = Mpeg4GetBits(r, ver == 1 ? 1 : 2);
  if (sprite == 1 || sprite == 2) {
    if (sprite == 1) {
      for (int k = 0; k < 4; ++k) {
        Mpeg4SkipBits(r, 13);
        SkipMarker(r);
      }
    }
    Mpeg4SkipBits(r, 6 + 2 + 1);
    if (sprite == 1) Mpeg4SkipBits(r, 1);
  }
  if (ver != 1 && shape != 0) Mpeg4SkipBits(r, 1);
  if (Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 4 + 4);  // not_8_bit
  if (shape == 3) Mpeg4SkipBits(r, 1 + 1 + 1);
  if (Mpeg4GetBits(r, 1)) {  // quant_type
    if (Mpeg4GetBits(r, 1)) Mpeg4ReadQuantMatrix(r, intraMatrix);
    if (Mpeg4GetBits(r, 1)) Mpeg4ReadQuantMatrix(r, nonIntraMatrix);
    if (shape == 3) return VolEnd::Return;
  }
  if (ver != 1) Mpeg4SkipBits(r, 1);                           // quarter_sample
  if (!Mpeg4GetBits(r, 1)) Mpeg4ReadComplexityEstimation(r);  // complexity_estimation_disable
  Mpeg4SkipBits(r, 1);                                         // resync_marker_disable
  if (Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 1);                 // data_partitioned, reversible_vlc
  if (ver != 1) {
    if (Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 2 + 1);  // newpred_enable
    Mpeg4SkipBits(r, 1);                               // reduced_resolution_vop_enable
  }
  if (Mpeg4GetBits(r, 1)) return VolEnd::Return;  // scalability: enhancement fields not read
  return VolEnd::Continue;
}

}  // namespace

uint32_t BitLength(uint32_t value) { return value == 0 ? 0 : 32u - static_cast<uint32_t>(std::countl_zero(value)); }

void Mpeg4BitReaderInit(Mpeg4BitReader& r, const uint8_t* data, uint32_t length) {
  r.start = data;
  r.length = data ? length : 0;
  r.bitPos = 0;
  r.current = LoadWord(r, 0);
  r.next = LoadWord(r, 4);
  r.nextLoad = 8;
}

// nextLoad runs two words ahead of current, hence the 8 bytes taken off.
uint64_t Mpeg4BitPosition(const Mpeg4BitReader& r) { return (r.nextLoad - 8) * 8 + r.bitPos; }

// n must be 1 to 32: 0 would shift by 64, which is undefined. With bitPos at most 31, the window
// still holds at least 33 unread bits.
uint32_t Mpeg4ShowBits(const Mpeg4BitReader& r, int n) {
  const uint64_t window = (static_cast<uint64_t>(r.current) << 32 | r.next) << r.bitPos;
  return static_cast<uint32_t>(window >> (64 - n));
}

// n may be at most 32, because only one word is moved: from bitPos 31 that gives 63, then 31 in
// the next word.
void Mpeg4SkipBits(Mpeg4BitReader& r, int n) {
  r.bitPos += static_cast<uint32_t>(n);
  if (r.bitPos >= 32) {
    r.current = r.next;
    r.next = LoadWord(r, r.nextLoad);
    r.nextLoad += 4;
    r.bitPos -= 32;
  }
}

uint32_t Mpeg4GetBits(Mpeg4BitReader& r, int n) {
  const uint32_t v = Mpeg4ShowBits(r, n);
  Mpeg4SkipBits(r, n);
  return v;
}

// Coded values 8, 16, 0 store 8 at position 0 and 16 everywhere else. The ending zero is consumed;
// a full list of 64 has none.
void Mpeg4ReadQuantMatrix(Mpeg4BitReader& r, uint8_t matrix[64]) {
  uint8_t last = 0;
  for (int i = 0; i < 64; ++i) {
    const uint8_t value = static_cast<uint8_t>(Mpeg4GetBits(r, 8));
    if (value == 0) {
      // A zero ends the list early: the rest repeats the last value read.
      for (int j = i; j < 64; ++j) matrix[kZigzag[j]] = last;
      return;
    }
    matrix[kZigzag[i]] = value;
    last = value;
  }
}

void Mpeg4ReadComplexityEstimation(Mpeg4BitReader& r) {
  const uint32_t method = Mpeg4GetBits(r, 2);
  // The flags here are disable flags, so a 0 means that the group's bits follow.
  if (method == 0 || method == 1) {
    if (!Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 6);  // shape complexity
    if (!Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 4);  // texture set 1
  }
  SkipMarker(r);
  if (!Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 4);  // texture set 2
  if (!Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 6);  // motion compensation
  SkipMarker(r);
  if (method == 1 && !Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 2);  // version 2
}

int32_t Mpeg4ReadHeaders(Mpeg4BitReader& r) {
  int32_t answer = -1;
  // Each pass consumes at least one byte, which guarantees an end.
  while (static_cast<uint64_t>(r.length) >= Mpeg4BitPosition(r) / 8 + 4) {
    ByteAlign(r);
    const uint32_t code = Mpeg4ShowBits(r, 32);
    if (code == 0x1B0) {  // visual object sequence
      Mpeg4SkipBits(r, 32);
      Mpeg4SkipBits(r, 8);
    } else if (code == 0x1B1) {  // visual object sequence end
      Mpeg4SkipBits(r, 32);
    } else if (code == 0x1B5) {  // visual object
      Mpeg4SkipBits(r, 32);
      if (Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 4 + 3);
      if (Mpeg4ShowBits(r, 4) != 1) return answer;  // not a video object
      Mpeg4SkipBits(r, 4);
      if (Mpeg4GetBits(r, 1)) {  // video_signal_type
        Mpeg4SkipBits(r, 3 + 1);
        if (Mpeg4GetBits(r, 1)) Mpeg4SkipBits(r, 8 + 8 + 8);
      }
    } else if (code >= 0x100 && code <= 0x11F) {  // video object
      Mpeg4SkipBits(r, 32);
    } else if (code >= 0x120 && code <= 0x12F) {  // video object layer
      // Set ahead of the parse so that a layer given up halfway still answers 1; a later VOP
      // replaces it.
      answer = 1;
      Mpeg4SkipBits(r, 32);
      if (ReadVideoObjectLayer(r) == VolEnd::Return) return answer;
    } else if (code == 0x1B3) {  // group of VOP
      Mpeg4SkipBits(r, 32);
      Mpeg4SkipBits(r, 5 + 6 + 1 + 6 + 1 + 1);
    } else if (code == 0x1B6) {  // VOP
      Mpeg4SkipBits(r, 32);
      // The two-bit coding type 0 to 3 becomes 1 to 4.
      return static_cast<int32_t>(Mpeg4GetBits(r, 2)) + 1;
    } else if (code == 0x1B2) {
      // User data: stepped over, at most 256 bytes, up to the byte ahead of the
      // next zero byte (the walk then finds the next start code).
      Mpeg4SkipBits(r, 32);
      // The low byte of the 16 bits shown is the one after the read position. For 41 42 00 00 01
      // B6 the loop stops on 42, and the walk then steps over it and meets the start code intact.
      // Zeros read past the end stop it too.
      for (int n = 1; n < 256; ++n) {
        if (static_cast<uint8_t>(Mpeg4ShowBits(r, 16)) == 0) break;
        Mpeg4SkipBits(r, 8);
      }
    } else {
      Mpeg4SkipBits(r, 8);
    }
  }
  return answer;
}

int32_t Mpeg4AspFrameType(BitstreamContext& ctx, BitstreamHeaderInfo* /*header*/, const BitstreamLogCallback& /*log*/) {
  Mpeg4BitReader reader;
  // A negative length becomes 0, not a huge unsigned value; an empty frame then answers -1.
  Mpeg4BitReaderInit(reader, ctx.data, ctx.length > 0 ? static_cast<uint32_t>(ctx.length) : 0u);
  return Mpeg4ReadHeaders(reader);
}

}  // namespace orv
