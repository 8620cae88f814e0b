/*
 * Checks the VC-1 side of the bitstream reader with hand-made input: sequence headers, picture
 * types, and the helpers for start codes, unescaping and unary codes. Small builders write headers
 * and pictures bit by bit, Unit puts a start code ahead, and HeaderFrom parses the result into a
 * BitstreamHeaderInfo. TypeOf then reads frames against that header, whose flags decide where the
 * picture type lies, so the header comes first. A frame that carries its own sequence header also
 * updates it, which makes the order of calls within a test matter.
 */
#include "bitstream/Vc1.h"

#include <gtest/gtest.h>

#include <vector>

#include "bitstream/tests/TestBitWriter.h"
#include "bitstream/tests/TestBytes.h"

namespace orv {
namespace {

using test::Cat;
using test::TestBitWriter;

const uint32_t kWmv3 = MakeFourCC('W', 'M', 'V', '3');
const uint32_t kWvc1 = MakeFourCC('W', 'V', 'C', '1');

// The 4-byte simple/main sequence header of WMV3 private data.
std::vector<uint8_t> SimpleMainHeader(uint32_t profile, bool rangeRed, uint32_t maxB, bool fInterp) {
  // The widths add up to exactly 32 bits: rangeRed is bit 24, maxB bits 25 to 27, fInterp bit 30.
  // Profile 1 with rangeRed, maxB 3 and fInterp gives 6A AA AA B7.
  TestBitWriter w;
  w.Put(2, profile).Put(22, 0x2AAAAA).Flag(rangeRed).Put(3, maxB).Put(2, 1).Flag(fInterp).Flag(true);
  return w.Data();
}

// The defaults describe a progressive stream. Tests override single fields with designated
// initializers, which have to follow the order of declaration.
struct AdvancedFields {
  bool interlace = false;
  bool fInterp = false;
  bool displayExt = true;
  bool hrd = true;
};

// An advanced-profile sequence header payload (behind its start code).
std::vector<uint8_t> AdvancedHeader(const AdvancedFields& s) {
  // Interlace lands on bit 41, fInterp on bit 43 and the display extension flag on bit 46, so the
  // sixth byte is the one that holds them.
  TestBitWriter w;
  // The coded size is stored as half the size minus one: 319 and 239 mean 640x480.
  w.Put(2, 3).Put(3, 2).Put(2, 1).Put(3, 7).Put(5, 31).Flag(true).Put(12, 319).Put(12, 239).Flag(true);
  w.Flag(s.interlace).Flag(true).Flag(s.fInterp).Flag(true).Flag(false);
  w.Flag(s.displayExt);
  if (s.displayExt) {
    // The display size is stored minus one. Aspect code 15 announces an explicit ratio, hence the
    // two bytes behind it.
    w.Put(14, 639).Put(14, 479).Flag(true).Put(4, 15).Put(8, 4).Put(8, 3);
    // The false flag selects the frame rate as an 8-bit and a 4-bit code; true would call for one
    // 16-bit value instead.
    w.Flag(true).Flag(false).Put(8, 2).Put(4, 1);
    w.Flag(true).Put(8, 1).Put(8, 1).Put(8, 1);
  }
  w.Flag(s.hrd);
  if (s.hrd) {
    // The 5-bit count of 2 has to match the rounds of the loop below, or a reader would lose its
    // place.
    w.Put(5, 2).Put(4, 3).Put(4, 4);
    for (int k = 0; k < 2; ++k) w.Put(16, 1000).Put(16, 2000);
  }
  w.Trailing();
  return w.Data();
}

// The payload goes in as given, with no emulation prevention bytes added.
std::vector<uint8_t> Unit(uint8_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  out.reserve(payload.size() + 4);
  for (uint8_t b : {uint8_t{0x00}, uint8_t{0x00}, uint8_t{0x01}, code}) out.push_back(b);
  for (uint8_t b : payload) out.push_back(b);
  return out;
}

// The parser's result is judged by h alone. It starts out value-initialized, so fields left
// untouched by a refused header read as 0.
BitstreamHeaderInfo HeaderFrom(uint32_t fourcc, const std::vector<uint8_t>& privateData) {
  BitstreamHeaderInfo h{};
  BitstreamParseHeader(fourcc, privateData.data(), static_cast<int32_t>(privateData.size()), &h, false);
  return h;
}

// Takes the frame by value because it pads it: Bits({0}) has 33 bits, thus five bytes, and gets
// one zero byte behind the picture header. Both sizes are the same since the whole frame is
// present.
int32_t TypeOf(uint32_t fourcc, std::vector<uint8_t> frame, BitstreamHeaderInfo* h) {
  while (frame.size() < 6) frame.push_back(0);
  return BitstreamGetFrameType(fourcc, frame.data(), static_cast<int32_t>(frame.size()),
                               static_cast<int32_t>(frame.size()), h);
}

// The 32 filler bits stand for the rest of the picture, so a short type code is not the end of the
// data.
std::vector<uint8_t> Bits(std::initializer_list<int> bits) {
  TestBitWriter w;
  for (int b : bits) w.Put(1, static_cast<uint64_t>(b));
  w.Put(32, 0x5A5A5A5A);
  return w.Data();
}

TEST(Vc1SequenceHeader, WhereWmv3PrivateDataHoldsItsHeader) {
  const auto header = SimpleMainHeader(1, true, 3, true);
  BitstreamHeaderInfo h = HeaderFrom(kWmv3, header);
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.vc1Profile(), 1);
  EXPECT_EQ(h.vc1RangeRed(), 1);
  EXPECT_EQ(h.vc1MaxBFrames(), 3);
  EXPECT_EQ(h.vc1FInterpFlag(), 1);

  std::vector<uint8_t> block(40, 0xC0);  // a 44-byte block: 40 bytes, then the header
  block.insert(block.end(), header.begin(), header.end());
  // The lower-case FourCC has to lead to the same header layout as the upper-case one.
  h = HeaderFrom(MakeFourCC('w', 'm', 'v', '3'), block);
  EXPECT_EQ(h.vc1Profile(), 1);
  EXPECT_EQ(h.vc1MaxBFrames(), 3);

  block.pop_back();  // 43 bytes: read from the first byte, which says advanced profile
  h = HeaderFrom(kWmv3, block);
  // 0xC0 starts with bits 11, profile 3. The 7 is not read from the simple/main position, where a
  // fourth byte of 0xC0 would give 4.
  EXPECT_EQ(h.vc1Profile(), 3);
  EXPECT_EQ(h.vc1MaxBFrames(), 7);

  // One byte short of a header. 0x40 would say profile 1, so the 0 below shows that nothing was
  // taken from it.
  h = HeaderFrom(kWmv3, {0x40, 0x00, 0x00});
  EXPECT_EQ(h.valid, 0);
  EXPECT_EQ(h.vc1Profile(), 0);
}

TEST(Vc1SequenceHeader, AdvancedProfileIsFoundBehindItsStartCode) {
  const auto payload = AdvancedHeader(AdvancedFields{.interlace = true, .fInterp = true});
  // The stray byte ahead makes the parser search for the start code rather than expect it at
  // offset 0.
  BitstreamHeaderInfo h = HeaderFrom(kWvc1, Cat({{0x24}, Unit(0x0F, payload), Unit(0x0E, {0x12, 0x34})}));
  EXPECT_EQ(h.valid, 1);
  EXPECT_EQ(h.vc1Profile(), 3);
  EXPECT_EQ(h.vc1Interlace(), 1);
  EXPECT_EQ(h.vc1FInterpFlag(), 1);
  EXPECT_EQ(h.vc1MaxBFrames(), 7);

  h = HeaderFrom(MakeFourCC('W', 'M', 'V', 'A'), payload);  // no start code
  EXPECT_EQ(h.valid, 0);
  // The frame's leading 0 bit would mean a P picture, but h is invalid and the frame brings no
  // sequence header, so there is no answer.
  EXPECT_EQ(TypeOf(kWvc1, Unit(0x0D, {0x00, 0x11}), &h), -1);

  // Five bytes behind the start code: the profile is taken, the rest is not.
  h = HeaderFrom(kWvc1, Unit(0x0F, {0xC0, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(h.valid, 0);
  EXPECT_EQ(h.vc1Profile(), 3);
  // The sixth byte completes the flags up to bit 46, and the header counts as valid.
  h = HeaderFrom(kWvc1, Unit(0x0F, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(h.valid, 1);
}

TEST(Vc1Frames, SimpleAndMainPictureTypes) {
  BitstreamHeaderInfo noB = HeaderFrom(kWmv3, SimpleMainHeader(0, false, 0, false));
  // FRMCNT (2 bits), then PTYPE.
  EXPECT_EQ(TypeOf(kWmv3, Bits({1, 1, 0}), &noB), 1);
  EXPECT_EQ(TypeOf(kWmv3, Bits({0, 0, 1}), &noB), 2);
  BitstreamHeaderInfo withB = HeaderFrom(kWmv3, SimpleMainHeader(1, false, 2, false));
  EXPECT_EQ(TypeOf(kWmv3, Bits({0, 0, 1}), &withB), 2);
  EXPECT_EQ(TypeOf(kWmv3, Bits({0, 0, 0, 1}), &withB), 1);
  EXPECT_EQ(TypeOf(kWmv3, Bits({0, 0, 0, 0}), &withB), 3);
  // INTERPFRM and RANGEREDFRM move PTYPE to bit 4.
  BitstreamHeaderInfo both = HeaderFrom(kWmv3, SimpleMainHeader(1, true, 0, true));
  // The four bits ahead are the opposite of PTYPE, so reading it too early would answer 2 here and
  // 1 in the next line.
  EXPECT_EQ(TypeOf(kWmv3, Bits({1, 1, 1, 1, 0}), &both), 1);
  EXPECT_EQ(TypeOf(kWmv3, Bits({0, 0, 0, 0, 1}), &both), 2);
  // Without a valid header nothing is answered.
  BitstreamHeaderInfo none{};
  EXPECT_EQ(TypeOf(kWmv3, Bits({1, 1, 1}), &none), -1);
  EXPECT_EQ(TypeOf(kWmv3, Bits({1, 1, 1}), nullptr), -1);
  EXPECT_FALSE(BitstreamIsKeyFrame(kWmv3, Bits({0, 0, 0}).data(), 6, 6, &none));
  EXPECT_TRUE(BitstreamIsKeyFrame(kWmv3, Bits({0, 0, 0}).data(), 6, 6, &noB));
}

TEST(Vc1Frames, AdvancedPictureTypes) {
  BitstreamHeaderInfo progressive = HeaderFrom(kWvc1, Unit(0x0F, AdvancedHeader(AdvancedFields{})));
  BitstreamHeaderInfo interlaced = HeaderFrom(kWvc1, Unit(0x0F, AdvancedHeader(AdvancedFields{.interlace = true})));
  struct Case {
    BitstreamHeaderInfo* header;
    std::vector<uint8_t> bits;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {&progressive, Bits({0}), 2},
      {&progressive, Bits({1, 0}), 3},
      {&progressive, Bits({1, 1, 0}), 1},
      {&progressive, Bits({1, 1, 1, 0}), 7},
      {&progressive, Bits({1, 1, 1, 1}), 2},
      {&interlaced, Bits({0, 1, 1, 0}), 1},        // progressive frame, PTYPE 110
      {&interlaced, Bits({1, 0, 1, 0}), 3},        // frame-interlaced, PTYPE 10
      {&interlaced, Bits({1, 1, 0, 1, 1}), 2},     // field pair 011
      {&interlaced, Bits({1, 1, 1, 0, 1}), 3},     // 101
      {&interlaced, Bits({1, 1, 1, 1, 0}), 7},     // 110
      {&interlaced, Bits({1, 1, 0, 0, 1}), 1},     // 001
  };
  for (const auto& c : cases) {
    // Frames with and without a frame start code read the same picture header.
    EXPECT_EQ(TypeOf(kWvc1, c.bits, c.header), c.expected);
    EXPECT_EQ(TypeOf(kWvc1, Unit(0x0D, c.bits), c.header), c.expected);
  }
}

TEST(Vc1Frames, UnitsAheadOfTheFrame) {
  const auto seq = Unit(0x0F, AdvancedHeader(AdvancedFields{}));
  BitstreamHeaderInfo h = HeaderFrom(kWvc1, seq);
  const auto pFrame = Unit(0x0D, Bits({0}));
  EXPECT_EQ(TypeOf(kWvc1, pFrame, &h), 2);
  // The frame itself is a P picture, yet the units ahead of it turn the answer into 1. The next
  // line shows that the 0x0E unit alone is enough.
  EXPECT_EQ(TypeOf(kWvc1, Cat({seq, Unit(0x0E, {0x55, 0x66}), pFrame}), &h), 1);
  EXPECT_EQ(TypeOf(kWvc1, Cat({Unit(0x0E, {0x55, 0x66}), pFrame}), &h), 1);
  // The walk ends at the frame unit: an empty unit behind it is never seen.
  EXPECT_EQ(TypeOf(kWvc1, Cat({pFrame, {0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x0A}}), &h), 2);
  // An empty unit ahead of the frame is no VC-1 data.
  EXPECT_EQ(TypeOf(kWvc1, Cat({{0x00, 0x00, 0x01, 0x0E, 0x00, 0x00, 0x01, 0x0E, 0x12}, pFrame}), &h), -1);

  // An in-frame sequence header that turns interlacing on holds for later frames.
  const auto interlacedSeq = Unit(0x0F, AdvancedHeader(AdvancedFields{.interlace = true}));
  const auto fieldFrame = Unit(0x0D, Bits({1, 1, 0, 1, 1}));
  // The field pair 011 would be 2 by itself; the sequence header ahead makes it 1.
  EXPECT_EQ(TypeOf(kWvc1, Cat({interlacedSeq, fieldFrame}), &h), 1);
  EXPECT_EQ(h.vc1Interlace(), 1);
  // Read as progressive, the same bits would start with PTYPE 110 and give 1, so the 2 proves that
  // h kept the interlace flag.
  EXPECT_EQ(TypeOf(kWvc1, fieldFrame, &h), 2);
}

TEST(Vc1Helpers, StartCodesUnescapingAndUnaryCodes) {
  const std::vector<uint8_t> data = {0x00, 0x00, 0x01, 0x0D, 0x00, 0x00, 0x01};
  const uint8_t* end = data.data() + data.size();
  EXPECT_EQ(Vc1FindStartCode(data.data(), end), data.data());
  EXPECT_EQ(Vc1FindStartCode(data.data() + 1, end), end);  // 00 00 01 at 4 has no fourth byte
  EXPECT_EQ(Vc1FindStartCode(data.data() + 4, end), end);

  struct Case {
    std::vector<uint8_t> in, out;
  };
  // A 03 goes only if it stands between 00 00 and a byte of at most 3. It stays before 04, at the
  // end of the data, and behind a single zero; two escapes in a row both go.
  for (const Case& c : {Case{{0x00, 0x00, 0x03, 0x01, 0x07}, {0x00, 0x00, 0x01, 0x07}},
                        Case{{0x00, 0x00, 0x03, 0x04, 0x07}, {0x00, 0x00, 0x03, 0x04, 0x07}},
                        Case{{0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00, 0x03}},
                        Case{{0x00, 0x03, 0x01}, {0x00, 0x03, 0x01}},
                        Case{{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}}}) {
    // The 0xEE fill exposes a returned count that is larger than what was written.
    std::vector<uint8_t> out(c.in.size() + 8, 0xEE);
    const int32_t n = Vc1Unescape(c.in.data(), static_cast<int32_t>(c.in.size()), out.data());
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out, c.out);
  }

  const std::vector<uint8_t> ones = {0xFF, 0x00};
  BitReader r;
  BitReaderSet(r, ones.data(), 16);
  // The limit ends the count after four ones, and no closing bit is consumed.
  EXPECT_EQ(ReadUnaryBits(r, 0, 4), 4);
  EXPECT_EQ(r.index, 4);
  // Bits 4 to 7 are ones and bit 8 is the closing zero, which is consumed but not counted: 4
  // again, with the index at 9.
  EXPECT_EQ(ReadUnaryBits(r, 0, 8), 4);
  EXPECT_EQ(r.index, 9);
}

}  // namespace
}  // namespace orv
