// Placeholders for the frame handlers of MPEG-4 Part 2, MS-MPEG-4, WMV1/2, VP3,
// Theora, VP5, VP6 and VC-1 until their readers land: every frame reads as
// "no picture" and a VC-1 sequence header leaves the record not valid.

#include "bitstream/Bitstream.h"

namespace orv {

int32_t Mpeg4AspFrameType(BitstreamContext&, BitstreamHeaderInfo*, const BitstreamLogCallback&) {
  return -1;
}
int32_t MsMpeg4FrameType(BitstreamContext&, BitstreamHeaderInfo*, const BitstreamLogCallback&) {
  return -1;
}
int32_t Wmv2FrameType(BitstreamContext&, BitstreamHeaderInfo*, const BitstreamLogCallback&) {
  return -1;
}
int32_t Vp3FrameType(BitstreamContext&, BitstreamHeaderInfo*, const BitstreamLogCallback&) {
  return -1;
}
int32_t Vp5FrameType(BitstreamContext&, BitstreamHeaderInfo*, const BitstreamLogCallback&) {
  return -1;
}
int32_t Vp6FrameType(BitstreamContext&, BitstreamHeaderInfo*, const BitstreamLogCallback&) {
  return -1;
}
int32_t Vc1FrameType(BitstreamContext&, BitstreamHeaderInfo*, const BitstreamLogCallback&) {
  return -1;
}
void Vc1ParseSequenceHeader(uint32_t, const uint8_t*, int32_t, BitstreamHeaderInfo& header,
                            const BitstreamLogCallback&) {
  header.valid = 0;
}

}  // namespace orv
