/*
 * Checks how the type and key flag of an MPEG-4 ASP frame are read from its bytes. Encoded
 * fixtures are split into packets, and the types found are put in display order and compared with
 * those ffprobe reports. Hand-made frames are written bit by bit: Frame passes a new writer to a
 * lambda, which calls StartCode, Vol and Vop in stream order, and TypeOf gives the answer to
 * compare. The last tests drive the bit reader, the matrix reader and BitLength on small buffers.
 * Answers are 1 to 4 for I, P, B and S, or -1.
 */
#include "bitstream/Mpeg4Asp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bitstream/tests/FfprobePackets.h"
#include "bitstream/tests/TestBitWriter.h"
#include "testsupport/Fixtures.h"

namespace orv {
namespace {

using test::TestBitWriter;

const uint32_t kXvid = MakeFourCC('X', 'V', 'I', 'D');

int32_t TypeOf(const std::vector<uint8_t>& frame) {
  return BitstreamGetFrameType(kXvid, frame.data(), static_cast<int32_t>(frame.size()),
                               static_cast<int32_t>(frame.size()), nullptr);
}

// Decode order to display order for streams whose B pictures are never
// references: a reference is shown when the next reference arrives.
std::vector<std::string> ToDisplayOrder(const std::vector<int32_t>& decodeOrder) {
  static const char* const kLetters[] = {"?", "I", "P", "B", "S"};
  std::vector<std::string> out;
  std::string held;
  for (int32_t t : decodeOrder) {
    // An answer outside 1 to 4, such as -1, becomes "?" and is then held like a reference, so it
    // shows up as a mismatch instead of indexing past the table.
    const std::string letter = t >= 1 && t <= 4 ? kLetters[t] : "?";
    if (t == 3) {
      out.push_back(letter);
    } else {
      // Decode order I P B B P comes out as I B B P P: the first P releases I, both Bs pass
      // straight through, the second P releases the first, and the last one is flushed after the
      // loop.
      if (!held.empty()) out.push_back(held);
      held = letter;
    }
  }
  if (!held.empty()) out.push_back(held);
  return out;
}

void ExpectTypesMatchDecoder(const std::string& path) {
  // ASSERT leaves only this helper. An empty path or too few packets ends the check here, before
  // the comparisons below could pass on next to no data.
  ASSERT_FALSE(path.empty());
  const auto packets = test::ProbeVideoPackets(path);
  ASSERT_GT(packets.size(), 5u);
  std::vector<int32_t> types;
  for (const auto& p : packets) {
    types.push_back(TypeOf(p.data));
    EXPECT_EQ(BitstreamIsKeyFrame(kXvid, p.data.data(), static_cast<int32_t>(p.data.size()),
                                  static_cast<int32_t>(p.data.size()), nullptr),
              p.key);
  }
  EXPECT_EQ(ToDisplayOrder(types), test::ProbeFrameTypes(path));
}

TEST(Mpeg4AspEncoded, PictureTypesWithBFramesMatchTheDecoder) {
  ExpectTypesMatchDecoder(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "mpeg4", "-bf", "2", "-g", "6"}, "avi"));
}

TEST(Mpeg4AspEncoded, QuarterPelCustomMatricesAndPartitionedData) {
  std::string matrix;
  for (int i = 0; i < 64; ++i) {
    if (i) matrix += ',';
    // Gives 8,9,...,71. None of the 64 values is zero, since a zero would end the list early in
    // the layer header.
    matrix += std::to_string(8 + i);
  }
  ExpectTypesMatchDecoder(test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v",
                                             "mpeg4", "-bf", "2", "-g", "6", "-flags", "+qpel", "-mpeg_quant", "1",
                                             "-data_partitioning", "1", "-intra_matrix", matrix, "-inter_matrix",
                                             matrix},
                                            "avi"));
}

// ---------------------------------------------------------------------------
// Hand-made frames

void StartCode(TestBitWriter& w, uint32_t code) { w.Align().Put(32, code); }

// The two type bits are 0 to 3 for I, P, B and S, one less than the expected answer. The six bits
// after them fill the byte: a P gives 01 010101, or 0x55.
void Vop(TestBitWriter& w, uint32_t codingType) {
  StartCode(w, 0x1B6);
  w.Put(2, codingType).Put(6, 0x15);
}

// The cases set these with designated initialisers, which must follow the order of declaration, so
// moving a field can break their build.
struct VolFields {
  uint32_t verid = 0;  // 0: no object layer identifier (version 1)
  uint32_t shape = 0;
  uint32_t resolution = 30000;
  bool fixedRate = true;
  uint32_t sprite = 0;
  bool quantType = false;
  // -1 writes a list whose first value is already the terminating zero; 0 writes no list at all.
  int intraMatrixValues = 0;  // values written before a terminating zero (64: full list)
  bool complexity = false;
  uint32_t estimationMethod = 1;
  bool scalability = false;
};

// A video object layer whose last element is flanked by 1 bits, so that a
// reader that ends one bit early or late takes a scalable layer and answers 1.
void Vol(TestBitWriter& w, const VolFields& s) {
  StartCode(w, 0x120);
  w.Flag(false).Put(8, 1);
  w.Flag(s.verid != 0);
  if (s.verid) w.Put(4, s.verid).Put(3, 1);
  // From version 2 on the header has extra fields and a wider sprite field, so this value steers
  // several branches below.
  const uint32_t ver = s.verid ? s.verid : 1;
  w.Put(4, 15).Put(8, 1).Put(8, 1);  // extended PAR
  w.Flag(true).Put(2, 1).Flag(false).Flag(true);
  w.Put(15, 100).Flag(true).Put(15, 100).Flag(true).Put(15, 10).Flag(true);  // bit rate, buffer size (high)
  w.Put(3, 0).Put(11, 5).Flag(true).Put(15, 5).Flag(true);                      // buffer size (low), occupancy
  w.Put(2, s.shape);
  if (s.shape == 3 && ver != 1) w.Put(4, 0);
  w.Flag(true).Put(16, s.resolution).Flag(true);
  w.Flag(s.fixedRate);
  uint32_t width = 1;
  if (s.resolution > 1) {
    // The increment takes as many bits as resolution - 1 needs: 30000 gives 15 bits, 25 gives 5.
    // Resolutions 0 and 1 keep one bit; without the check, 0 would wrap round and give 32, too
    // wide for the shift below.
    width = BitLength(s.resolution - 1);
  }
  if (s.fixedRate) w.Put(static_cast<int>(width), (1u << width) - 1);
  // A binary-only layer ends here, without size, sprite or quantiser fields. Version 1 has no
  // scalability flag at this point, so only the closing 1 bit is written.
  if (s.shape == 2) {
    if (ver != 1) w.Flag(s.scalability);
    w.Flag(true);
    return;
  }
  if (s.shape == 0) w.Flag(true).Put(13, 64).Flag(true).Put(13, 48).Flag(true);
  w.Flag(false).Flag(true);
  // One bit in version 1, two bits later on. Sprite 2 therefore needs verid 2, as in the GMC case.
  w.Put(ver == 1 ? 1 : 2, s.sprite);
  if (s.sprite == 1 || s.sprite == 2) {
    if (s.sprite == 1) {
      for (int k = 0; k < 4; ++k) w.Put(13, 100).Flag(true);
    }
    w.Put(6, 3).Put(2, 1).Flag(false);
    if (s.sprite == 1) w.Flag(false);
  }
  if (ver != 1 && s.shape != 0) w.Flag(true);
  w.Flag(true).Put(4, 5).Put(4, 8);  // not_8_bit
  if (s.shape == 3) w.Flag(false).Flag(true).Flag(false);
  w.Flag(s.quantType);
  if (s.quantType) {
    w.Flag(s.intraMatrixValues > 0 || s.intraMatrixValues == -1);
    if (s.intraMatrixValues == -1) {
      w.Put(8, 0);  // a list that ends at once
    } else if (s.intraMatrixValues > 0) {
      for (int i = 0; i < s.intraMatrixValues; ++i) w.Put(8, 20 + i);
      // A full list of 64 has no terminator. Ten values, 20 to 29, take 88 bits with their zero;
      // 64 values take exactly 512.
      if (s.intraMatrixValues < 64) w.Put(8, 0);
    }
    w.Flag(false);
    // With a quantiser type, a grayscale layer stops here on eight 1 bits. Its case expects 1
    // although a P VOP follows.
    if (s.shape == 3) {
      w.Put(8, 0xFF);
      return;
    }
  }
  if (ver != 1) w.Flag(true);
  // The flag in the stream means "disabled", hence the negation.
  w.Flag(!s.complexity);
  if (s.complexity) {
    w.Put(2, s.estimationMethod);
    // Each 0 flag announces the group of bits behind it. Method 2 leaves out these 12 bits, and
    // only method 1 adds the three at the end, so a reader that mixes up the methods loses its
    // place.
    if (s.estimationMethod <= 1) w.Flag(false).Put(6, 0x2A).Flag(false).Put(4, 5);
    w.Flag(true).Flag(false).Put(4, 9).Flag(false).Put(6, 0x15).Flag(true);
    if (s.estimationMethod == 1) w.Flag(false).Put(2, 3);
  }
  w.Flag(true).Flag(true).Flag(true);  // resync disabled, partitioned, reversible
  if (ver != 1) w.Flag(true).Put(2, 3).Flag(true).Flag(true);
  w.Flag(s.scalability);
  w.Flag(true);
  while (w.BitCount() % 8) w.Flag(true);
}

std::vector<uint8_t> Frame(const std::function<void(TestBitWriter&)>& write) {
  TestBitWriter w;
  write(w);
  // The two closing bytes hold no zero byte, so they cannot form a start code.
  w.Align().Put(16, 0x5A5A);
  return w.Data();
}

TEST(Mpeg4AspFrames, VopTypesAndHeadersAhead) {
  struct Case {
    const char* name;
    std::function<void(TestBitWriter&)> write;
    int32_t expected;
  };
  // "P then B" expects 2, so the first VOP decides. The last case holds 00 00 02 B6, which
  // resembles a start code but is none.
  const std::vector<Case> cases = {
      {"headers without VOP", [](TestBitWriter& w) {
         StartCode(w, 0x1B0);
         w.Put(8, 0xF5);
         StartCode(w, 0x1B5);
         w.Flag(true).Put(4, 2).Put(3, 1).Put(4, 1).Flag(true).Put(3, 5).Flag(false).Flag(true).Put(24, 0x010101);
         StartCode(w, 0x100);
         Vol(w, VolFields{});
       }, 1},
      {"VOL then P", [](TestBitWriter& w) { Vol(w, VolFields{}); Vop(w, 1); }, 2},
      {"P then B", [](TestBitWriter& w) { Vop(w, 1); Vop(w, 2); }, 2},
      {"S-VOP", [](TestBitWriter& w) { Vop(w, 3); }, 4},
      {"GMC layer then S-VOP", [](TestBitWriter& w) { Vol(w, VolFields{.verid = 2, .sprite = 2}); Vop(w, 3); }, 4},
      {"static sprite layer then I", [](TestBitWriter& w) { Vol(w, VolFields{.sprite = 1}); Vop(w, 0); }, 1},
      {"GOV then I", [](TestBitWriter& w) {
         StartCode(w, 0x1B3);
         // These 20 bits end inside a byte; the Align in StartCode fills the rest before the VOP.
         w.Put(20, 0xFFFFF);
         Vop(w, 0);
       }, 1},
      {"user data then B", [](TestBitWriter& w) {
         StartCode(w, 0x1B2);
         // The payload ends in 01 B6 without the two zero bytes before it, so it must not be taken
         // for a VOP. The real one behind it gives 3.
         w.Bytes({'L', 'a', 'v', 'c', 0x01, 0xB6});
         Vop(w, 2);
       }, 3},
      {"scalable layer", [](TestBitWriter& w) { Vol(w, VolFields{.scalability = true}); Vop(w, 1); }, 1},
      {"grayscale layer with quantiser type", [](TestBitWriter& w) {
         Vol(w, VolFields{.verid = 2, .shape = 3, .quantType = true, .intraMatrixValues = 10});
         Vop(w, 1);
       }, 1},
      {"binary-only layer, version 2, not scalable", [](TestBitWriter& w) {
         Vol(w, VolFields{.verid = 2, .shape = 2});
         Vop(w, 2);
       }, 3},
      {"binary-only scalable layer", [](TestBitWriter& w) {
         Vol(w, VolFields{.verid = 2, .shape = 2, .scalability = true});
         Vop(w, 2);
       }, 1},
      {"full matrix, complexity method 1", [](TestBitWriter& w) {
         Vol(w, VolFields{.verid = 2, .quantType = true, .intraMatrixValues = 64, .complexity = true});
         Vop(w, 1);
       }, 2},
      {"empty matrix, complexity method 2", [](TestBitWriter& w) {
         Vol(w, VolFields{.quantType = true, .intraMatrixValues = -1, .complexity = true, .estimationMethod = 2});
         Vop(w, 2);
       }, 3},
      {"resolution 1 and 25", [](TestBitWriter& w) {
         // The increments take 1, 5 and 1 bits. If one of these layers were taken as scalable, the
         // answer would be 1 and not 2.
         Vol(w, VolFields{.resolution = 1});
         Vol(w, VolFields{.resolution = 25});
         Vol(w, VolFields{.resolution = 0});
         Vop(w, 1);
       }, 2},
      {"still texture object", [](TestBitWriter& w) {
         // A still texture object before any layer gives -1 despite the P VOP; after a layer, as
         // in the next case, the answer is 1.
         StartCode(w, 0x1B5);
         w.Flag(false).Put(4, 2);
         Vop(w, 1);
       }, -1},
      {"VOL then still texture object", [](TestBitWriter& w) {
         Vol(w, VolFields{});
         StartCode(w, 0x1B5);
         w.Flag(false).Put(4, 2);
         Vop(w, 1);
       }, 1},
      {"no start code", [](TestBitWriter& w) { w.Bytes({1, 2, 3, 0, 0, 2, 0xB6, 7, 8}); }, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeOf(Frame(c.write)), c.expected) << c.name;
}

TEST(Mpeg4AspFrames, StartCodesAtTheEndAndOffBytePositions) {
  // A VOP start code in the last four bytes: its coding type reads as zeros.
  EXPECT_EQ(TypeOf({0x12, 0x34, 0x00, 0x00, 0x01, 0xB6}), 1);
  // 00 00 01 B6 starting inside a byte is no start code.
  TestBitWriter w;
  // The four leading bits shift the code by half a byte, so the bytes are 00 00 00 1B and then one
  // that starts with 6.
  w.Put(4, 0).Put(32, 0x1B6).Put(2, 1).Align().Put(32, 0);
  EXPECT_EQ(TypeOf(w.Data()), -1);
}

TEST(Mpeg4AspReader, QuantMatrixLengthsAndBitLength) {
  const std::vector<uint8_t> zeros(80, 0);
  Mpeg4BitReader r;
  uint8_t matrix[64];
  Mpeg4BitReaderInit(r, zeros.data(), static_cast<uint32_t>(zeros.size()));
  Mpeg4ReadQuantMatrix(r, matrix);
  // The first zero ends the list: one byte is used and the matrix is all zeros.
  EXPECT_EQ(Mpeg4BitPosition(r), 8u);
  for (uint8_t v : matrix) EXPECT_EQ(v, 0);

  std::vector<uint8_t> values(70, 0);
  for (int i = 0; i < 64; ++i) values[i] = static_cast<uint8_t>(i + 1);
  Mpeg4BitReaderInit(r, values.data(), static_cast<uint32_t>(values.size()));
  Mpeg4ReadQuantMatrix(r, matrix);
  // 64 values of 8 bits and nothing more: the zero that follows a full list stays unread.
  EXPECT_EQ(Mpeg4BitPosition(r), 512u);
  EXPECT_EQ(matrix[0], 1);
  EXPECT_EQ(matrix[1], 2);
  EXPECT_EQ(matrix[8], 3);  // zig-zag order
  EXPECT_EQ(matrix[63], 64);

  // Three values then 0: the rest repeats the third.
  const std::vector<uint8_t> shortList = {9, 10, 11, 0, 0xFF};
  Mpeg4BitReaderInit(r, shortList.data(), static_cast<uint32_t>(shortList.size()));
  Mpeg4ReadQuantMatrix(r, matrix);
  EXPECT_EQ(Mpeg4BitPosition(r), 32u);
  EXPECT_EQ(matrix[8], 11);
  EXPECT_EQ(matrix[63], 11);
  // Index 16 is the fourth place in zig-zag order, the first one filled by repetition.
  EXPECT_EQ(matrix[16], 11);

  EXPECT_EQ(BitLength(0), 0u);
  EXPECT_EQ(BitLength(1), 1u);
  EXPECT_EQ(BitLength(3), 2u);
  EXPECT_EQ(BitLength(24), 5u);
  EXPECT_EQ(BitLength(29999), 15u);
  EXPECT_EQ(BitLength(0xFFFFFFFFu), 32u);
}

TEST(Mpeg4AspReader, ReadsPastTheEndAsZeros) {
  const std::vector<uint8_t> bytes = {0xAB, 0xCD, 0xEF};
  Mpeg4BitReader r;
  Mpeg4BitReaderInit(r, bytes.data(), 3);
  EXPECT_EQ(Mpeg4GetBits(r, 4), 0xAu);
  // From bit 4 on, 20 real bits are left and 12 zeros fill the word. Showing does not advance the
  // position.
  EXPECT_EQ(Mpeg4ShowBits(r, 32), 0xBCDEF000u);
  for (int k = 0; k < 10; ++k) Mpeg4SkipBits(r, 32);
  EXPECT_EQ(Mpeg4GetBits(r, 32), 0u);
  // The position keeps counting beyond the 24 real bits, up to 356.
  EXPECT_EQ(Mpeg4BitPosition(r), 4u + 320u + 32u);
}

}  // namespace
}  // namespace orv
