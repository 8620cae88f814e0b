#pragma once
// VC-1 (advanced profile, FourCCs WVC1 and WMVA) and WMV3 (simple and main
// profile): the sequence-header values the picture-type test needs, and the
// frame handler `Vc1FrameType`. `Vc1ParseSequenceHeader` and `Vc1FrameType`
// are declared in Bitstream.h; the helpers below are shared with tests.

#include <cstdint>

#include "bitstream/Bitstream.h"

namespace orv {

// First position p >= from with p + 3 < end holding 00 00 01; end when none,
// and end at once when fewer than four bytes lie between from and end.
const uint8_t* Vc1FindStartCode(const uint8_t* from, const uint8_t* end);
// Copies `count` bytes to `destination`, dropping each 03 of 00 00 03 xx with
// xx below 4 (not at the very end). Answers the bytes written (at most count).
int32_t Vc1Unescape(const uint8_t* source, int32_t count, uint8_t* destination);
// Reads bits until one equals `stop` (that bit is read too) or `maximum` bits
// were read; answers how many bits differed from `stop`.
int32_t ReadUnaryBits(BitReader& reader, uint32_t stop, int32_t maximum);

}  // namespace orv
