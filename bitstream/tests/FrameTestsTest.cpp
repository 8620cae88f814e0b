/*
 * Runs the key-frame and picture-type functions on small H.264 and H.265 frames built in memory,
 * framed by start codes or by length prefixes. The expected answers are mostly tables, with the
 * case's name printed on failure. A BitstreamHeaderInfo carries the framing from one call to the
 * next, so where a test reuses one the order of its calls matters. The FourCC table, the
 * slice-type reader and the start-code search are tested on their own.
 */
#include <gtest/gtest.h>

#include <random>

#include <string>

#include "bitstream/Bitstream.h"
#include "bitstream/tests/TestBytes.h"

namespace orv {
namespace {

using namespace orv::test;

const uint32_t kH264 = MakeFourCC('H', '2', '6', '4');
const uint32_t kHevc = MakeFourCC('h', 'e', 'v', '1');

TEST(BitstreamDispatch, FourCCTable) {
  struct Case {
    const char* fourcc;
    int32_t family;
  };
  // Family 0 stands for a code without a handler, which BitstreamIsSupported must refuse as well.
  // VP60 shares family 1051 with VP50, whereas VP61 has its own.
  const Case cases[] = {
      {"avc1", 1071}, {"Avc1", 1071}, {"AVC1", 1071}, {"x264", 1071}, {"hev1", 1081}, {"hvc1", 1081},
      {"X265", 1081}, {"VP60", 1051}, {"VP50", 1051}, {"VP61", 1061}, {"vp6f", 1062}, {"FLV4", 1062},
      {"xvid", 1010}, {"3iv2", 1010}, {"DIV1", 1011}, {"mp42", 1012}, {"DIV3", 1013}, {"col1", 1013},
      {"WMV1", 1014}, {"wmv2", 1021}, {"WMV3", 1031}, {"WVC1", 1032}, {"wmva", 1032}, {"VP31", 1041},
      {"theo", 1042}, {"MJPG", 0},    {"H263", 0},    {"avc ", 0},
  };
  for (const Case& c : cases) {
    const uint32_t f = MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
    EXPECT_EQ(BitstreamCodecFamily(f), c.family) << c.fourcc;
    EXPECT_EQ(BitstreamIsSupported(f), c.family != 0) << c.fourcc;
  }
  // Only the letters a-z are upper-cased; other bytes stay.
  EXPECT_EQ(BitstreamCodecFamily(MakeFourCC('H', '2', '6', '4' + 0x20)), 0);
  BitstreamContext ctx;
  // A value that dispatch would not write by itself, to show that an unsupported code leaves the
  // result flags alone.
  ctx.resultFlags[2] = 7;
  const uint8_t data[8] = {};
  // The length (8) and the frame size (9) differ so that the test can tell which of them is
  // stored.
  BitstreamDispatch(ctx, MakeFourCC('M', 'J', 'P', 'G'), data, 8, 9);
  EXPECT_EQ(ctx.family, 0);
  EXPECT_EQ(ctx.handler, nullptr);
  EXPECT_EQ(ctx.frameSize, 9);
  EXPECT_EQ(ctx.resultFlags[2], 7);  // untouched
}

// One frame and what each function must answer: `type` is 1 for I, 2 for P, 3 for B and -1 for
// unknown. `strict` belongs to BitstreamIsKeyFrame, `loose` to BitstreamIsKeyFrameLoose and `idr`
// to the last output of BitstreamAnalyzeFrameEx.
struct FrameCase {
  std::string name;
  Bytes frame;
  int32_t type;
  bool strict, loose, idr;
};

TEST(H264Frames, AnnexBFrames) {
  const Bytes idrFrame = Cat({Sc4(kAud), Sc4(kSps), Sc4(kPps), Sc3(kIdrSlice)});
  const FrameCase cases[] = {
      {"AUD SPS PPS IDR", idrFrame, 1, true, true, true},
      {"AUD SPS PPS I (non-IDR)", Cat({Sc4(kAud), Sc4(kSps), Sc4(kPps), Sc3(kISlice)}), 1, false, true, false},
      {"SPS with nal_ref_idc 0", Cat({Sc4({0x07, 0x64, 0, 0x28}), Sc4(kPps), Sc3(kISlice)}), 1, false, false, false},
      {"IDR slice too short", {0, 0, 0, 1, 0x65, 0x88}, -1, true, true, true},
      {"P slice", Cat({Sc4(kAud), Sc4(kPSlice)}), 2, false, false, false},
      {"B slice", Sc4(kBSlice), 3, false, false, false},
      {"parameter sets behind the slice do not count", Cat({Sc4(kISlice), Sc4(kSps), Sc4(kPps)}), 1, false, false, false},
      {"no start code", {0x65, 0x88, 0x84, 0x21, 0xA0, 0x55}, -1, false, false, false},
  };
  for (const FrameCase& c : cases) {
    const int32_t n = int32_t(c.frame.size());
    // New for each case but shared by the four calls below, so the later ones see any framing the
    // first has stored.
    BitstreamHeaderInfo h;
    EXPECT_EQ(BitstreamGetFrameType(kH264, c.frame.data(), n, n, &h), c.type) << c.name;
    EXPECT_EQ(BitstreamIsKeyFrame(kH264, c.frame.data(), n, n, &h), c.strict) << c.name;
    EXPECT_EQ(BitstreamIsKeyFrameLoose(kH264, c.frame.data(), n, n, &h), c.loose) << c.name;
    // Neither 0 nor 1, so a call that fails to write its outputs is noticed.
    int32_t isKey = -5, isIdr = -5;
    EXPECT_EQ(BitstreamAnalyzeFrameEx(kH264, c.frame.data(), n, n, &h, &isKey, &isIdr), c.type) << c.name;
    EXPECT_EQ(isKey, c.loose ? 1 : 0) << c.name;
    EXPECT_EQ(isIdr, c.idr ? 1 : 0) << c.name;
  }
  // The Annex-B frame's framing is decided: the value at offset 5 exceeds the frame.
  BitstreamHeaderInfo h;
  const int32_t n = int32_t(idrFrame.size());
  BitstreamGetFrameType(kH264, idrFrame.data(), n, n, &h);
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.lengthPrefixed, 0);
}

TEST(H264Frames, ShortFramesAndUnknownFourCC) {
  // Holds a start code and an IDR header byte, yet a frame of five bytes is too short to be
  // judged. The key flag must still be written, from 7 to 0.
  const Bytes five = {0, 0, 1, 0x65, 0x88};
  int32_t isKey = 7;
  EXPECT_FALSE(BitstreamIsKeyFrameLoose(kH264, five.data(), 5, 5, nullptr));
  EXPECT_EQ(BitstreamAnalyzeFrame(kH264, five.data(), 5, 5, nullptr, &isKey), -1);
  EXPECT_EQ(isKey, 0);
  const Bytes frame = Sc4(kIdrSlice);
  EXPECT_FALSE(BitstreamIsKeyFrame(MakeFourCC('M', 'J', 'P', 'G'), frame.data(), 10, 10, nullptr));
  EXPECT_EQ(BitstreamGetFrameType(MakeFourCC('M', 'J', 'P', 'G'), frame.data(), 10, 10, nullptr), -1);
  EXPECT_FALSE(BitstreamIsKeyFrame(kH264, nullptr, 10, 10, nullptr));
}

TEST(H264Frames, LengthPrefixedWithAvcCHeader) {
  // The low two bits of byte 4 hold the length size minus 1: 0xFF ends in 11, which gives 4.
  Bytes avcc = {1, 0x64, 0, 0x28, 0xFF, 0xE1};
  BitstreamHeaderInfo h;
  BitstreamParseHeader(kH264, avcc.data(), int32_t(avcc.size()), &h, true);
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.lengthPrefixed, 1);
  EXPECT_EQ(h.nalLengthSize, 4);
  Bytes frame = Cat({Prefixed(kSps), Prefixed(kPps), Prefixed(kIdrSlice)});
  int32_t n = int32_t(frame.size());
  EXPECT_TRUE(BitstreamIsKeyFrame(kH264, frame.data(), n, n, &h));
  EXPECT_EQ(BitstreamGetFrameType(kH264, frame.data(), n, n, &h), 1);

  // The low bits are now 01, so the length size is 2 and the next frame needs two-byte prefixes.
  avcc[4] = 0xFD;
  BitstreamParseHeader(kH264, avcc.data(), int32_t(avcc.size()), &h, true);
  EXPECT_EQ(h.nalLengthSize, 2);
  frame = Cat({Prefixed(kPps, 2), Prefixed(kPSlice, 2)});
  n = int32_t(frame.size());
  EXPECT_EQ(BitstreamGetFrameType(kH264, frame.data(), n, n, &h), 2);

  // Not trusted: defaults, not valid.
  BitstreamParseHeader(kH264, avcc.data(), int32_t(avcc.size()), &h, false);
  // `h` still held a length size of 2 from the call before, so these checks also show that the
  // defaults are put back.
  EXPECT_EQ(h.valid, 0);
  EXPECT_EQ(h.lengthPrefixed, 0);
  EXPECT_EQ(h.nalLengthSize, 4);
  // Annex-B codec private data.
  const Bytes annexB = Cat({Sc4(kSps), Sc4(kPps)});
  BitstreamParseHeader(kH264, annexB.data(), int32_t(annexB.size()), &h, true);
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.lengthPrefixed, 0);
}

TEST(H264Frames, BadLengthSizeInHeaderFallsBackToDetection) {
  // Length sizes no prefix can have; 8 is still accepted, as a later test shows.
  for (int32_t bad : {0, 9}) {
    BitstreamHeaderInfo h;
    h.valid = 1;
    h.lengthPrefixed = 1;
    h.nalLengthSize = bad;
    const Bytes frame = Cat({Prefixed(kSps), Prefixed(kPps), Prefixed(kIdrSlice)});
    const int32_t n = int32_t(frame.size());
    EXPECT_TRUE(BitstreamIsKeyFrame(kH264, frame.data(), n, n, &h)) << bad;
    EXPECT_EQ(h.valid, 1) << bad;  // decided again from the frame
    EXPECT_EQ(h.lengthPrefixed, 1) << bad;
    EXPECT_EQ(h.nalLengthSize, bad) << bad;  // not repaired
  }
}

TEST(H264Frames, FramingDetection) {
  // A first unit of 300 bytes (prefix 00 00 01 2C) chaining exactly to the end:
  // walked as length-prefixed, but such a frame never decides the framing.
  Bytes big(300, 0x11);
  big[0] = 0x06;  // SEI
  // 300 is 0x012C, so the first prefix contains 00 00 01 and could be taken for a start code.
  Bytes frame = Cat({Prefixed(big), Prefixed(kIdrSlice)});
  int32_t n = int32_t(frame.size());
  BitstreamHeaderInfo h;
  EXPECT_TRUE(BitstreamIsKeyFrame(kH264, frame.data(), n, n, &h));
  EXPECT_EQ(h.valid, 0);
  EXPECT_EQ(h.lengthPrefixed, 1);

  // Only the first 530 bytes of a 20000-byte frame, first prefix 0x1000.
  Bytes head(530, 0x22);
  // The first unit claims 0x1000 = 4096 bytes. With its prefix it ends at 4100, inside a frame of
  // 20000 bytes though far beyond the 530 bytes given.
  head[0] = 0, head[1] = 0, head[2] = 0x10, head[3] = 0;
  head[4] = 0x65;
  head[5] = 0x88;
  head[6] = 0x84;
  head[7] = 0x21;
  BitstreamHeaderInfo h2;
  EXPECT_TRUE(BitstreamIsKeyFrame(kH264, head.data(), 530, 20000, &h2));
  EXPECT_EQ(h2.valid, 1);
  EXPECT_EQ(h2.lengthPrefixed, 1);
  // The same prefix with a whole frame of 530 bytes: the unit runs past the frame.
  BitstreamHeaderInfo h3;
  EXPECT_FALSE(BitstreamIsKeyFrame(kH264, head.data(), 530, 530, &h3));
  EXPECT_EQ(h3.valid, 0);
}

TEST(H264Frames, HugePrefixesNeverReadOutOfBounds) {
  // Prefixes near 2^31 pass a bound test done in 32 bits; the walk must stop.
  for (uint32_t prefix : {0x7FFFFFFFu, 0x7FFFFFF0u, 0x7FFFFFFCu, 0xFFFFFFF0u}) {
    // The SPS comes first, so the walk is already under way when it meets the huge prefix. From an
    // offset of 4 on, 0x7FFFFFFC added in signed 32-bit arithmetic passes 2^31 - 1, and 0xFFFFFFF0
    // read as signed is -16. The IDR slice behind the prefix must not be counted.
    Bytes frame = Cat({Prefixed(kSps), {uint8_t(prefix >> 24), uint8_t(prefix >> 16),
                                         uint8_t(prefix >> 8), uint8_t(prefix)},
                       kIdrSlice});
    BitstreamHeaderInfo h;
    // The framing is given as already known, so the prefixes are followed without detecting it
    // from the frame.
    h.valid = 1;
    h.lengthPrefixed = 1;
    h.nalLengthSize = 4;
    const int32_t n = int32_t(frame.size());
    EXPECT_FALSE(BitstreamIsKeyFrame(kH264, frame.data(), n, n, &h));
    // With a claimed frame size of 2^31 - 1 the unit may run past the bytes
    // given: it is read only within them.
    EXPECT_EQ(BitstreamGetFrameType(kH264, frame.data(), n, 0x7FFFFFFF, &h), -1);
  }
  // Eight-byte prefixes: only the last four bytes count.
  BitstreamHeaderInfo h;
  h.valid = 1;
  h.lengthPrefixed = 1;
  h.nalLengthSize = 8;
  Bytes frame = Cat({{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, uint8_t(kIdrSlice.size())}, kIdrSlice});
  const int32_t n = int32_t(frame.size());
  EXPECT_TRUE(BitstreamIsKeyFrame(kH264, frame.data(), n, n, &h));
}

// The slice type is the second Exp-Golomb code behind the header byte, and numbers 5 to 9 mean the
// same as 0 to 4. 0x94 is 1 00101 00: the first code is 0 and the second 4, which is SI and
// answers 5. A larger number, an invalid code or a unit below five bytes answers -1.
TEST(H264Frames, SliceTypes) {
  struct Case {
    Bytes unit;
    int32_t type;
  };
  // first_mb '1', slice_type ue, padding.
  const Case cases[] = {
      {{0x41, 0xC0, 0, 0, 0}, 2},        // 1 1: P (0)
      {{0x41, 0xA0, 0, 0, 0}, 3},        // 1 010: B (1)
      {{0x41, 0xB0, 0, 0, 0}, 1},        // 1 011: I (2)
      {{0x41, 0x90, 0, 0, 0}, 6},        // 1 00100: SP (3)
      {{0x41, 0x94, 0, 0, 0}, 5},        // 1 00101: SI (4)
      {{0x41, 0x8A, 0, 0, 0}, 5},        // 1 0001010 (9 -> 4): SI
      {{0x41, 0x85, 0x00, 0, 0}, -1},    // 1 000010100: 10, above 9
      {{0x41, 0x80, 0x00, 0x00, 0x00}, -1},  // invalid code
      {{0x41, 0xC0, 0, 0}, -1},          // fewer than 5 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(H264ReadSliceType(c.unit.data(), int32_t(c.unit.size())), c.type);
}

// The strict test wants a random-access picture (IDR, BLA or CRA), and the IDR flag follows it in
// each row. The loose test also takes a trailing picture behind VPS, SPS and PPS. With start codes
// a layer-1 unit or one with temporal id 0 ends the search, so the picture behind it changes
// nothing; with length prefixes a layer-1 unit is passed over.
TEST(H265Frames, KeyframesAndTrailingPictures) {
  struct Case {
    std::string name;
    Bytes frame;
    bool strict, loose, idr;
    int32_t trailing;
  };
  const Case cases[] = {
      {"VPS SPS PPS CRA", Cat({Sc4(Hevc(32)), Sc4(Hevc(33)), Sc4(Hevc(34)), Sc4(Hevc(21))}), true, true, true, 0},
      {"IDR_W_RADL", Cat({Sc4(Hevc(35)), Sc4(Hevc(19))}), true, true, true, 0},
      {"BLA", Sc4(Hevc(16)), true, true, true, 0},
      {"TRAIL_R", Sc4(Hevc(1)), false, false, false, 1},
      {"TRAIL_N", Sc4(Hevc(0)), false, false, false, 1},
      {"RASL", Sc4(Hevc(8)), false, false, false, 0},
      {"parameter sets with TRAIL_R", Cat({Sc4(Hevc(32)), Sc4(Hevc(33)), Sc4(Hevc(34)), Sc4(Hevc(1))}), false, true, false, 1},
      {"layer-1 picture first", Cat({Sc4(Hevc(19, 1)), Sc4(Hevc(19))}), false, false, false, 0},
      {"temporal id 0 is not a picture", Cat({Sc4(Hevc(19, 0, 0)), Sc4(Hevc(1))}), false, false, false, 0},
      {"length-prefixed CRA", Cat({Prefixed(Hevc(32)), Prefixed(Hevc(33)), Prefixed(Hevc(34)), Prefixed(Hevc(21))}), true, true, true, 0},
      {"length-prefixed layer-1 picture is passed over", Cat({Prefixed(Hevc(19, 1)), Prefixed(Hevc(19))}), true, true, true, 0},
  };
  for (const Case& c : cases) {
    const int32_t n = int32_t(c.frame.size());
    BitstreamHeaderInfo h;
    // The flag is 0 or 1 once written, so 5 would show that the call left it alone.
    h.trailingPicture = 5;
    EXPECT_EQ(BitstreamIsKeyFrame(kHevc, c.frame.data(), n, n, &h), c.strict) << c.name;
    EXPECT_EQ(h.trailingPicture, c.trailing) << c.name;
    EXPECT_EQ(BitstreamIsKeyFrameLoose(kHevc, c.frame.data(), n, n, &h), c.loose) << c.name;
    int32_t isKey = 0, isIdr = 0;
    // The picture type is -1 in each row; for H.265 only the two flags tell anything.
    EXPECT_EQ(BitstreamAnalyzeFrameEx(kHevc, c.frame.data(), n, n, &h, &isKey, &isIdr), -1) << c.name;
    EXPECT_EQ(isIdr, c.idr ? 1 : 0) << c.name;
    EXPECT_EQ(isKey, c.loose ? 1 : 0) << c.name;
  }
}

TEST(H265Frames, CodecPrivateFraming) {
  // 23 bytes is the fixed part of an hvcC block and the least that is taken for one.
  Bytes hvcc(23, 0);
  hvcc[1] = 0x01;
  // The low two bits hold the length size minus 1, here 01.
  hvcc[21] = 0xF1;  // length size 2
  BitstreamHeaderInfo h;
  BitstreamParseHeader(kHevc, hvcc.data(), 23, &h, true);
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.lengthPrefixed, 1);
  EXPECT_EQ(h.nalLengthSize, 2);
  BitstreamParseHeader(kHevc, hvcc.data(), 22, &h, true);  // too short for hvcC
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.lengthPrefixed, 0);
  // The filler makes the block longer than 23 bytes, so its length alone does not tell it from
  // hvcC; the start code at its front has to.
  const Bytes annexB = Cat({Sc4(Hevc(32)), Sc4(Hevc(33)), Sc4(Hevc(34)), Bytes(20, 0x55)});
  BitstreamParseHeader(kHevc, annexB.data(), int32_t(annexB.size()), &h, true);
  EXPECT_EQ(h.lengthPrefixed, 0);
  const Bytes annexB3 = Cat({Sc3(Hevc(32)), Bytes(20, 0x55)});
  BitstreamParseHeader(kHevc, annexB3.data(), int32_t(annexB3.size()), &h, true);
  EXPECT_EQ(h.lengthPrefixed, 0);
}

// Both calls share `h`: the flag set by the trailing picture must be cleared by the IDR frame
// after it.
TEST(H265Frames, TrailingFlagFollowsEachFrame) {
  BitstreamHeaderInfo h;
  const Bytes trail = Sc4(Hevc(1));
  const Bytes idr = Sc4(Hevc(20));
  EXPECT_FALSE(BitstreamIsKeyFrame(kHevc, trail.data(), int32_t(trail.size()), int32_t(trail.size()), &h));
  EXPECT_EQ(h.trailingPicture, 1);
  EXPECT_TRUE(BitstreamIsKeyFrame(kHevc, idr.data(), int32_t(idr.size()), int32_t(idr.size()), &h));
  EXPECT_EQ(h.trailingPicture, 0);
}

// The answer is the offset of 00 00 01 itself, so in 00 00 00 01 it is 1, not 0. Without a start
// code it is the size, which for empty input is 0.
TEST(StartCodes, FindNextStartCode) {
  struct Case {
    Bytes bytes;
    int32_t at;
  };
  const Case cases[] = {
      {{0, 0, 1}, 0},          {{5, 0, 0, 1}, 1},       {{5, 5, 0, 0, 1}, 2},   {{0, 0, 0, 1}, 1},
      {{0, 0, 0, 0, 1}, 2},    {{0, 0}, 2},             {{1, 0, 0}, 3},         {{0, 1, 0, 0, 2}, 5},
      {{7, 0, 0, 7, 0, 0, 1}, 4}, {{}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindNextStartCode(c.bytes.data(), int32_t(c.bytes.size())), c.at);
}

// The fast scan against a byte-by-byte one, over data made mostly of zeros
// and ones (start codes, 00 00 00 01 and near misses such as 00 01 and
// 00 00 02 at every place, a start code ending the data among them) at every
// length up to 64.
TEST(StartCodes, FindNextStartCodeAgreesWithAPlainScan) {
  // The fixed seed gives the same data on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    Bytes bytes(random() % 64);
    // One byte in eight takes any value. Of the rest about three in five are 0 and the others are
    // 1 or 2.
    for (auto& b : bytes) b = uint8_t(random() % 8 == 0 ? random() % 256 : random() % 5 < 3 ? 0 : 1 + random() % 2);
    const int32_t size = int32_t(bytes.size());
    int32_t plain = size;
    for (int32_t i = 0; i + 2 < size; ++i) {
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
        plain = i;
        break;
      }
    }
    ASSERT_EQ(FindNextStartCode(bytes.data(), size), plain) << "round " << round;
  }
}

}  // namespace
}  // namespace orv
