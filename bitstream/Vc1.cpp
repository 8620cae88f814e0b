/*
 * Finds the picture type of a VC-1 or WMV3 frame from the first bits of its picture header. Those
 * bits can be read only with values of the sequence header, so the BitstreamHeaderInfo must be
 * filled and marked valid first; until then Vc1FrameType answers kPictureNone. An advanced-profile
 * frame is cut at its start codes and each unit is unescaped into a scratch buffer. A sequence
 * header met on the way updates the same BitstreamHeaderInfo before the picture is read.
 */
#include "bitstream/Vc1.h"

#include <new>
#include <vector>

namespace orv {
namespace {

constexpr uint32_t kFrameUnit = 0x0000010D;
constexpr uint32_t kEntryPointUnit = 0x0000010E;
constexpr uint32_t kSequenceHeaderUnit = 0x0000010F;

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t UpperCaseFourCC(uint32_t fourcc) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    uint32_t c = (fourcc >> (8 * k)) & 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    out |= c << (8 * k);
  }
  return out;
}

// Bits 2 to 23 (the rest of PROFILE and the coding tools) are not needed.
void ReadSimpleMainHeader(BitReader& r, BitstreamHeaderInfo& header) {
  // The reader starts at the PROFILE bits, so they are skipped here too. 24 + 1 + 3 + 2 + 1 = 31
  // bits are used, which the caller's minimum of 4 bytes covers.
  BitReaderSkip(r, 24);
  header.vc1RangeRed() = int32_t(BitReaderRead(r, 1));
  header.vc1MaxBFrames() = int32_t(BitReaderRead(r, 3));
  BitReaderSkip(r, 2);  // QUANTIZER
  header.vc1FInterpFlag() = int32_t(BitReaderRead(r, 1));
  header.valid = 1;
}

void ReadAdvancedHeader(BitReader& r, BitstreamHeaderInfo& header) {
  BitReaderSkip(r, 2 + 3 + 2 + 3 + 5 + 1 + 12 + 12 + 1);  // PROFILE .. PULLDOWN
  header.vc1Interlace() = int32_t(BitReaderRead(r, 1));
  BitReaderSkip(r, 1);  // TFCNTRFLAG
  header.vc1FInterpFlag() = int32_t(BitReaderRead(r, 1));
  BitReaderSkip(r, 2);  // reserved, PSF
  // This header has no B-frame count. ReadAdvancedPictureType does not look at the value.
  header.vc1MaxBFrames() = 7;
  // The rest is read by its syntax and dropped.
  if (BitReaderRead(r, 1)) {  // DISPLAY_EXT
    BitReaderSkip(r, 14 + 14);
    if (BitReaderRead(r, 1) && BitReaderRead(r, 4) == 15) BitReaderSkip(r, 8 + 8);  // aspect ratio
    if (BitReaderRead(r, 1)) {                                                       // frame rate
      if (BitReaderRead(r, 1)) {
        BitReaderSkip(r, 16);
      } else {
        BitReaderSkip(r, 8 + 4);
      }
    }
    if (BitReaderRead(r, 1)) BitReaderSkip(r, 8 + 8 + 8);  // colour format
  }
  if (BitReaderRead(r, 1)) {  // HRD_PARAM_FLAG
    const uint32_t buckets = BitReaderRead(r, 5);
    BitReaderSkip(r, 4 + 4);
    for (uint32_t k = 0; k < buckets; ++k) BitReaderSkip(r, 16 + 16);
  }
  header.valid = 1;
}

// The optional bits are present only when the sequence header says so; a wrong flag shifts every
// later read. A type bit of 1 is P. After a 0 a second bit exists only if B frames are allowed: 1
// is I, 0 is B.
int32_t ReadSimpleMainPictureType(BitReader& r, const BitstreamHeaderInfo& header) {
  if (header.vc1FInterpFlag() == 1) BitReaderSkip(r, 1);  // INTERPFRM
  BitReaderSkip(r, 2);                                    // FRMCNT
  if (header.vc1RangeRed() == 1) BitReaderSkip(r, 1);     // RANGEREDFRM
  if (BitReaderRead(r, 1)) return kPictureP;
  if (header.vc1MaxBFrames() == 0) return kPictureI;
  return BitReaderRead(r, 1) ? kPictureI : kPictureB;
}

int32_t ReadAdvancedPictureType(BitReader& r, const BitstreamHeaderInfo& header) {
  bool fieldInterlaced = false;
  if (header.vc1Interlace() == 1 && BitReaderRead(r, 1)) fieldInterlaced = BitReaderRead(r, 1) == 1;
  if (fieldInterlaced) {
    static constexpr int32_t kFieldTypes[8] = {kPictureI, kPictureI, kPictureP,  kPictureP,
                                               kPictureB, kPictureB, kPictureBI, kPictureBI};
    return kFieldTypes[BitReaderRead(r, 3)];
  }
  static constexpr int32_t kTypes[5] = {kPictureP, kPictureB, kPictureI, kPictureBI, kPictureP};
  // The index is the number of 1 bits before the first 0: 0 is P, 10 is B, 110 is I, 1110 is BI.
  return kTypes[ReadUnaryBits(r, 0, 4)];
}

}  // namespace

const uint8_t* Vc1FindStartCode(const uint8_t* from, const uint8_t* end) {
  if (end - from < 4) return end;
  // Asking for one byte behind 00 00 01 lets the caller read the full four-byte unit code at p.
  for (const uint8_t* p = from; p + 3 < end; ++p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
  }
  return end;
}

int32_t Vc1Unescape(const uint8_t* source, int32_t count, uint8_t* destination) {
  if (count < 4) {
    // Fewer than four bytes cannot hold 00 00 03 xx, so they are copied as they are.
    for (int32_t i = 0; i < count; ++i) destination[i] = source[i];
    return count < 0 ? 0 : count;
  }
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The zeros are looked for in the source, not in the output, so 00 00 03 00 00 03 01 loses
    // both 03 bytes. The test on count comes before the read of source[i + 1] and keeps it inside
    // the input.
    if (source[i] == 0x03 && i >= 2 && source[i - 1] == 0 && source[i - 2] == 0 && i < count - 1 &&
        source[i + 1] < 4) {
      destination[n++] = source[i + 1];
      ++i;
    } else {
      destination[n++] = source[i];
    }
  }
  return n;
}

int32_t ReadUnaryBits(BitReader& reader, uint32_t stop, int32_t maximum) {
  int32_t count = 0;
  while (count < maximum) {
    if (BitReaderRead(reader, 1) == stop) break;
    ++count;
  }
  return count;
}

void Vc1ParseSequenceHeader(uint32_t fourcc, const uint8_t* data, int32_t length, BitstreamHeaderInfo& header,
                            const BitstreamLogCallback& /*log*/) {
  if (length < 1 || !data) return;
  const uint32_t upper = UpperCaseFourCC(fourcc);
  int32_t start = 0;
  if (fourcc == kSequenceHeaderUnit) {
    // Vc1FrameType passes the unit code in place of a FourCC, with the start code already cut off.
    start = 0;
  } else if (upper == MakeFourCC('W', 'V', 'C', '1') || upper == MakeFourCC('W', 'M', 'V', 'A')) {
    // Advanced-profile private data may carry bytes ahead of the sequence
    // header's start code.
    start = -1;
    for (int32_t i = 0; length - i > 3; ++i) {
      if (BigEndian32(data + i) == kSequenceHeaderUnit) {
        start = i + 4;
        break;
      }
    }
    if (start < 0) return;
  } else if (upper == MakeFourCC('W', 'M', 'V', '3')) {
    // A 44-byte block holds 40 leading bytes ahead of the 4-byte header.
    start = length >= 44 ? 40 : 0;
  }
  const int32_t remaining = length - start;
  if (remaining < 4) return;
  header.vc1Profile() = data[start] >> 6;
  BitReader r;
  // The size in bits is capped at 2^23 (1 MiB of data), so the multiplication by 8 cannot
  // overflow.
  BitReaderSet(r, data + start, remaining < (1 << 20) ? remaining * 8 : (1 << 23));
  if (header.vc1Profile() < 3) {
    ReadSimpleMainHeader(r, header);
  } else if (remaining >= 6) {
    // Six bytes are 48 bits, just enough to reach HRD_PARAM_FLAG when DISPLAY_EXT is 0. With 4 or
    // 5 bytes only the profile is stored and `valid` stays as it was.
    ReadAdvancedHeader(r, header);
  }
}

int32_t Vc1FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* header, const BitstreamLogCallback& /*log*/) {
  if (!header || header->valid == 0 || !ctx.data || ctx.length < 1) return kPictureNone;
  const uint8_t* read = ctx.data;
  int32_t readLength = ctx.length;
  bool carriesHeaders = false;
  std::vector<uint8_t> scratch;
  if (ctx.family == kFamilyVc1Advanced) {
    try {
      // Unescaping never lengthens a unit, so a buffer of the frame's size holds whichever unit is
      // written to it.
      scratch.resize(static_cast<size_t>(ctx.length) + 8);
    } catch (const std::bad_alloc&) {
      return kPictureNone;
    }
    const uint8_t* end = ctx.data + ctx.length;
    int32_t s = 0;
    int32_t unescaped = 0;
    bool frameFound = false;
    while (s < ctx.length) {
      // The search begins behind this unit's own start code, or it would find the same one again.
      // Without a further start code n becomes the frame's length and the unit runs to the end.
      const int32_t from = s + 4 < ctx.length ? s + 4 : ctx.length;
      const int32_t n = static_cast<int32_t>(Vc1FindStartCode(ctx.data + from, end) - ctx.data);
      // A unit with no payload is no VC-1 stream.
      if (n - s - 4 < 1) return kPictureNone;
      // Each unit overwrites the one before. The loop stops at the first frame unit, so its
      // payload is what remains in scratch.
      unescaped = Vc1Unescape(ctx.data + s + 4, n - s - 4, scratch.data());
      const uint32_t code = BigEndian32(ctx.data + s);
      if (code == kFrameUnit) {
        frameFound = true;
        break;
      }
      if (code == kEntryPointUnit) carriesHeaders = true;
      if (code == kSequenceHeaderUnit) {
        Vc1ParseSequenceHeader(kSequenceHeaderUnit, scratch.data(), unescaped, *header);
        carriesHeaders = true;
      }
      s = n;
    }
    if (frameFound) {
      // Without a frame unit the bytes given are read from their start as a bare picture header.
      read = scratch.data();
      readLength = unescaped;
    }
  }
  BitReaderSet(ctx.bits, read, readLength < (1 << 20) ? readLength * 8 : (1 << 23));
  if (header->vc1Profile() < 3) return ReadSimpleMainPictureType(ctx.bits, *header);
  const int32_t type = ReadAdvancedPictureType(ctx.bits, *header);
  return carriesHeaders ? kPictureI : type;
}

}  // namespace orv
