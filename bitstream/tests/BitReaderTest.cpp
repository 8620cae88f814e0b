/*
 * Checks BitReader and RemoveEmulationBytes against values worked out by hand from short byte
 * strings. The reader tests cover fixed-width and Exp-Golomb reads, refused sizes and the position
 * after reading past the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/Bitstream.h"

namespace orv {
namespace {

TEST(BitReader, ReadsMostSignificantBitFirstAndZerosPastTheEnd) {
  // In bits this is 1010 0101 0011 1100. Reads of 1, 3 and 8 bits take 1, 010 and 0101 0011, which
  // leaves 1100 for the last read with data.
  const uint8_t data[] = {0xA5, 0x3C};
  BitReader r;
  ASSERT_TRUE(BitReaderSet(r, data, 16));
  EXPECT_EQ(r.bufferEnd, data + 2);
  EXPECT_EQ(BitReaderRead(r, 1), 1u);
  EXPECT_EQ(BitReaderRead(r, 3), 2u);
  EXPECT_EQ(BitReaderRead(r, 8), 0x53u);
  EXPECT_EQ(BitReaderBitsLeft(r), 4);
  EXPECT_EQ(BitReaderRead(r, 8), 0xC0u);  // 4 bits of data, 4 zero bits
  EXPECT_EQ(BitReaderBitsLeft(r), -4);
  EXPECT_EQ(BitReaderRead(r, 25), 0u);
  EXPECT_EQ(r.index, 24);  // never beyond sizeInBits + 8
  BitReaderSkip(r, 1000);
  EXPECT_EQ(r.index, 24);
}

TEST(BitReader, ReadsThirtyTwoBitsAsTwoHalves) {
  const uint8_t data[] = {0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A};
  BitReader r;
  BitReaderSet(r, data, 48);
  BitReaderSkip(r, 8);
  EXPECT_EQ(BitReaderPeek32(r), 0x12345678u);
  EXPECT_EQ(BitReaderRead32(r), 0x12345678u);
  BitReaderSet(r, data, 48);
  BitReaderSkip(r, 4);
  EXPECT_EQ(BitReaderRead32(r), 0xF1234567u);
  BitReaderSet(r, data, 48);
  BitReaderSkip(r, 3);
  // From bit 3 the 32 bits straddle five bytes. That leaves 48 - 35 = 13 bits, 0x189A, and the
  // 28-bit read shifts them up by 15 to 0xC4D0000.
  EXPECT_EQ(BitReaderRead(r, 32), 0xF891A2B3u);
  EXPECT_EQ(BitReaderRead(r, 28), 0xC4D0000u);  // 13 bits of data, then zeros
  EXPECT_EQ(r.index, 56);
}

TEST(BitReader, RefusesBadSizesAndReadsNothing) {
  const uint8_t data[] = {0xFF};
  struct Case {
    const uint8_t* data;
    int32_t bits;
  };
  // 0x7FFFFFF8 is the smallest multiple of 8 for which size + 8 no longer fits in int32_t. A
  // refused reader must still be usable: it holds no buffer and reads zeros.
  for (const Case& c : {Case{data, -1}, Case{data, 0x7FFFFFF8}, Case{nullptr, 8}}) {
    BitReader r;
    EXPECT_FALSE(BitReaderSet(r, c.data, c.bits));
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(r.sizeInBits, 0);
    EXPECT_EQ(r.sizeInBitsPlus8, 8);
    EXPECT_EQ(BitReaderRead(r, 8), 0u);
    EXPECT_EQ(BitReaderReadUe(r), 0xFFFFFFFFu);
  }
}

// An unsigned code is z zero bits, then z + 1 bits holding the value plus 1: 00101 is 5 - 1 = 4.
// The signed value comes from the same number, odd ones positive and even ones negative, so 3
// gives 2 and 4 gives -2.
TEST(BitReader, ExpGolombCodes) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t ue;
    int32_t ueIndex;
    int32_t se;
  };
  const Case cases[] = {
      {{0x80}, 0, 1, 0},                     // 1
      {{0x40}, 1, 3, 1},                     // 010
      {{0x60}, 2, 3, -1},                    // 011
      {{0x20}, 3, 5, 2},                     // 00100
      {{0x28}, 4, 5, -2},                    // 00101
      {{0x00, 0x01, 0xFF, 0xFF}, 65534, 31, -32767},  // 15 zeros: the last valid ue
      {{0x00, 0x00, 0x80, 0x00, 0x00}, 0xFFFFFFFFu, 33, 32768},  // 16 zeros: invalid ue
  };
  for (const Case& c : cases) {
    BitReader r;
    BitReaderSet(r, c.bytes.data(), int32_t(c.bytes.size() * 8));
    EXPECT_EQ(BitReaderReadUe(r), c.ue);
    EXPECT_EQ(r.index, std::min(c.ueIndex, r.sizeInBitsPlus8));
    // The reader is set again so that the signed read starts at the same first bit.
    BitReaderSet(r, c.bytes.data(), int32_t(c.bytes.size() * 8));
    EXPECT_EQ(BitReaderReadSe(r), c.se);
  }
}

TEST(BitReader, AllZeroWindows) {
  std::vector<uint8_t> zeros(16, 0);
  BitReader r;
  BitReaderSet(r, zeros.data(), 128);
  EXPECT_EQ(BitReaderReadUe(r), 0xFFFFFFFFu);
  // 31 zero bits and the 32 bits behind them are consumed even though the code is invalid.
  EXPECT_EQ(r.index, 63);
  // se: 31 zero bits, then 32 bits as code number + 1.
  // Bits 31 to 62 hold c = 0x0000000A >> 1 = 5 (odd): the value is -(5 >> 1).
  std::vector<uint8_t> se = {0, 0, 0, 0, 0x00, 0x00, 0x00, 0x0A};
  BitReaderSet(r, se.data(), 64);
  EXPECT_EQ(BitReaderReadSe(r), -2);
  EXPECT_EQ(r.index, 63);
}

// `copied` tells whether the result lies in scratch or is still the input itself. A 03 behind two
// zeros is dropped whatever follows it, even at the very end. 00 00 01 and 00 00 02 end the unit,
// while 00 00 00 07 is kept but still forces a copy.
TEST(RemoveEmulationBytes, Cases) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    bool copied;
  };
  const Case cases[] = {
      {{0x67, 0x42, 0x00, 0x1E}, {0x67, 0x42, 0x00, 0x1E}, false},
      {{0x67, 0x00, 0x00, 0x03, 0x01, 0x80}, {0x67, 0x00, 0x00, 0x01, 0x80}, true},
      {{0x67, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x67, 0x00, 0x00, 0x00, 0x00}, true},
      {{0x67, 0x11, 0x00, 0x00, 0x01, 0x68}, {0x67, 0x11}, false},  // start code ends the unit
      {{0x67, 0x00, 0x00, 0x03, 0x05, 0x00, 0x00, 0x02, 0x09}, {0x67, 0x00, 0x00, 0x05}, true},
      {{0x67, 0x00, 0x00, 0x00, 0x07}, {0x67, 0x00, 0x00, 0x00, 0x07}, true},
      {{0x00, 0x00}, {0x00, 0x00}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> scratch;
    int32_t n = -1;
    const uint8_t* p = RemoveEmulationBytes(scratch, c.in.data(), int32_t(c.in.size()), &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(p, p + n), c.out);
    EXPECT_EQ(p != c.in.data(), c.copied);
    if (c.copied) {
      // A copied unit must be followed by 32 zero bytes that are not counted in n.
      ASSERT_GE(scratch.size(), size_t(n) + 32);
      for (int i = 0; i < 32; ++i) EXPECT_EQ(scratch[size_t(n + i)], 0);
    }
  }
}

}  // namespace
}  // namespace orv
