#include "bitstream/SmallCodecs.h"

namespace orv {
namespace {

// None of these handlers needs more than the first 39 bits, so the reader is
// set on at most the first 8 bytes (which also keeps the bit count in range for
// any frame size).
void SetReaderOnFrameStart(BitstreamContext& ctx) {
  const int32_t bytes = ctx.length < 8 ? (ctx.length > 0 ? ctx.length : 0) : 8;
  BitReaderSet(ctx.bits, ctx.data, bytes * 8);
}

}  // namespace

int32_t MsMpeg4FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* /*header*/,
                         const BitstreamLogCallback& /*log*/) {
  SetReaderOnFrameStart(ctx);
  if (ctx.family == kFamilyMsMpeg4V1) {
    // Version 1 frames open with a start code and a 5-bit frame number.
    if (BitReaderRead32(ctx.bits) != 0x00000100u) return kPictureNone;
    BitReaderSkip(ctx.bits, 5);
  }
  // The 2-bit picture type is answered as read: 1 I, 2 P; 3 and 4 are passed on.
  return static_cast<int32_t>(BitReaderRead(ctx.bits, 2)) + 1;
}

int32_t Wmv2FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* /*header*/, const BitstreamLogCallback& /*log*/) {
  SetReaderOnFrameStart(ctx);
  return static_cast<int32_t>(BitReaderRead(ctx.bits, 1)) + 1;
}

int32_t Vp3FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* /*header*/, const BitstreamLogCallback& /*log*/) {
  SetReaderOnFrameStart(ctx);
  // Theora's identification, comment and setup headers have the top bit set.
  if (ctx.family == kFamilyTheora && BitReaderRead(ctx.bits, 1) == 1) return kPictureNone;
  return BitReaderRead(ctx.bits, 1) == 0 ? kPictureI : kPictureP;
}

int32_t Vp5FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* /*header*/, const BitstreamLogCallback& /*log*/) {
  if (!ctx.data || ctx.length < 2) return kPictureNone;
  // First bit of the boolean decoder: range 255, even odds, so the split is 128
  // and the bit is the top bit of the first byte.
  const uint32_t value = uint32_t(ctx.data[0]) << 8 | ctx.data[1];
  const uint32_t split = (255u + 1u) / 2u;
  return value >= split * 256u ? kPictureP : kPictureI;
}

int32_t Vp6FrameType(BitstreamContext& ctx, BitstreamHeaderInfo* /*header*/, const BitstreamLogCallback& /*log*/) {
  if (!ctx.data || ctx.length < 1) return kPictureNone;
  const uint8_t first = ctx.data[0];
  if (first & 0x01) return kPictureNone;
  return (first & 0x80) ? kPictureP : kPictureI;
}

}  // namespace orv
