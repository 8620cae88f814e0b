/*
 * Checks that the picture type and the keyframe flag of several older codecs are read correctly
 * from the first bytes of a frame. One test encodes short clips and compares the answers with what
 * the probe reports for the same file. The others use hand-made frames, which also reach codecs
 * and bit patterns the clips do not cover. Types are numbered 1 for I, 2 for P, 3 for B, and -1
 * means no answer.
 */
#include "bitstream/SmallCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bitstream/tests/FfprobePackets.h"
#include "testsupport/Fixtures.h"

namespace orv {
namespace {

// The string must have at least four characters. Case is kept, so the lower-case codes in the
// tables check that the lookup ignores it.
uint32_t FourCC(const char* s) { return MakeFourCC(s[0], s[1], s[2], s[3]); }

int32_t TypeOf(const char* fourcc, std::vector<uint8_t> frame) {
  // A table entry can thus give only the bytes that matter: {0x40} is sent as 40 55 55 55 55 55.
  frame.resize(std::max<size_t>(frame.size(), 6), 0x55);  // shorter frames never reach a handler
  return BitstreamGetFrameType(FourCC(fourcc), frame.data(), static_cast<int32_t>(frame.size()),
                               static_cast<int32_t>(frame.size()), nullptr);
}

// Both 4 and -1 become a question mark.
std::string Letter(int32_t type) {
  switch (type) {
    case 1: return "I";
    case 2: return "P";
    case 3: return "B";
    default: return "?";
  }
}

struct EncodedCase {
  const char* encoder;
  const char* fourcc;
  const char* container;
};

TEST(SmallCodecsEncoded, PictureTypesMatchTheDecoder) {
  for (const EncodedCase c : {EncodedCase{"msmpeg4v2", "MP42", "avi"}, EncodedCase{"msmpeg4", "DIV3", "avi"},
                              EncodedCase{"wmv1", "WMV1", "avi"}, EncodedCase{"wmv2", "wmv2", "avi"},
                              EncodedCase{"libtheora", "theo", "ogg"}}) {
    SCOPED_TRACE(c.encoder);
    const std::string path = test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", c.encoder, "-g", "4"}, c.container);
    ASSERT_FALSE(path.empty());
    const auto packets = test::ProbeVideoPackets(path);
    std::vector<std::string> types;
    int keys = 0;
    for (const auto& p : packets) {
      const int32_t size = static_cast<int32_t>(p.data.size());
      types.push_back(Letter(BitstreamGetFrameType(FourCC(c.fourcc), p.data.data(), size, size, nullptr)));
      const bool key = BitstreamIsKeyFrame(FourCC(c.fourcc), p.data.data(), size, size, nullptr);
      EXPECT_EQ(key, p.key);
      keys += key;
    }
    // Comparing whole lists also catches a differing number of frames.
    EXPECT_EQ(types, test::ProbeFrameTypes(path));
    // Frames 0, 4 and 8 are the keyframes.
    EXPECT_EQ(keys, 3);  // -g 4 over 10 frames
  }
}

TEST(SmallCodecsFrames, FirstBitsDecideThePictureType) {
  struct Case {
    const char* fourcc;
    std::vector<uint8_t> frame;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      // MS-MPEG-4 version 1: start code, 5-bit frame number, 2-bit type.
      {"MPG4", {0x00, 0x00, 0x01, 0x00, 0b10101010, 0x00}, 2},
      {"DIV1", {0x00, 0x00, 0x01, 0x00, 0b11111000, 0x00}, 1},
      {"MP41", {0x00, 0x00, 0x01, 0xB6, 0x00, 0x00}, -1},
      {"MP41", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, -1},
      // Versions 2 and 3 and WMV1: no start code, the first two bits.
      {"MP42", {0x00}, 1},
      {"DIV2", {0x40}, 2},
      {"MP43", {0x80}, 3},
      {"col1", {0xC0}, 4},
      {"WMV1", {0x3F}, 1},
      {"WMV2", {0x7F}, 1},
      {"WMV2", {0x80}, 2},
      {"THEO", {0x80}, -1},
      {"THEO", {0x81}, -1},
      {"THEO", {0x82}, -1},
      {"THEO", {0x00}, 1},
      {"THEO", {0x3F}, 1},
      {"THEO", {0x40}, 2},
      {"THEO", {0x7F}, 2},
      {"VP31", {0x7F}, 1},
      {"VP30", {0x80}, 2},
      {"VP50", {0x7F, 0xFF}, 1},
      {"VP50", {0x80, 0x00}, 2},
      {"VP60", {0x80, 0x00}, 2},
      {"VP61", {0x01}, -1},
      {"VP62", {0x00}, 1},
      {"vp6f", {0x7E}, 1},
      {"FLV4", {0x80}, 2},
      {"VP6F", {0xFF}, -1},
  };
  for (const auto& c : cases) {
    // The cast prints the first byte as a number instead of a character.
    EXPECT_EQ(TypeOf(c.fourcc, c.frame), c.expected) << c.fourcc << " " << int(c.frame[0]);
  }
}

TEST(SmallCodecsFrames, KeyframeIsExactlyAnIPicture) {
  const std::vector<uint8_t> intra = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<uint8_t> header = {0x80, 0x74, 0x68, 0x65, 0x6F, 0x72};
  EXPECT_TRUE(BitstreamIsKeyFrame(FourCC("THEO"), intra.data(), 6, 6, nullptr));
  EXPECT_FALSE(BitstreamIsKeyFrame(FourCC("THEO"), header.data(), 6, 6, nullptr));
  // The same bytes count as a keyframe at size 6 below; at 5 the frame is too short to be judged.
  EXPECT_FALSE(BitstreamIsKeyFrame(FourCC("VP62"), intra.data(), 5, 5, nullptr));
  // Starts at a value the call does not give, so the check proves that it was written.
  int32_t isKey = -1;
  EXPECT_EQ(BitstreamAnalyzeFrame(FourCC("VP62"), intra.data(), 6, 6, nullptr, &isKey), 1);
  EXPECT_EQ(isKey, 1);
}

}  // namespace
}  // namespace orv
