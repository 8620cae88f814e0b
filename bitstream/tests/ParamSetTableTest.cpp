/*
 * Checks how H.264 and H.265 parameter sets are gathered into a table and written out again.
 * Parsers fill the table from avcC or hvcC records, Annex-B bytes or length-prefixed frames, and
 * the writers turn it back into one of those forms, so several tests compare the output with the
 * input or parse it a second time. Tests reuse one table for several parses on purpose: each parse
 * starts afresh, and stale counts would show. The last tests edit bytes in place, without a table:
 * the NAL length size of a record and the end-of-sequence unit of a packet.
 */
#include <gtest/gtest.h>

#include <string>

#include "bitstream/ParamSetTable.h"
#include "bitstream/tests/TestBytes.h"

namespace orv {
namespace {

using namespace orv::test;

// A table that frees itself.
struct Table {
  Table() { InitParamSetTable(t); }
  ~Table() { FreeParamSetTable(t); }
  // The accessors copy a stored unit out so that a test compares contents, not pointers. The index
  // must be below the count of that kind.
  Bytes sps(int i) const { return Bytes(t.sps[i], t.sps[i] + t.spsSize[i]); }
  Bytes pps(int i) const { return Bytes(t.pps[i], t.pps[i] + t.ppsSize[i]); }
  Bytes vps(int i) const { return Bytes(t.vps[i], t.vps[i] + t.vpsSize[i]); }
  ParamSetTable t;
};

// Builds the record by hand, independently of the writer under test: six header bytes, the SPS
// entries, a PPS count byte, the PPS entries. The SPS count has five bits below 0xE0, so one SPS
// gives 0xE1 and 31 is the most this helper can express.
Bytes AvcC(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
  Bytes out = {1, 0x64, 0, 0x28, 0xFF, uint8_t(0xE0 | sps.size())};
  for (const Bytes& s : sps) out = Cat({out, Prefixed(s, 2)});
  out.push_back(uint8_t(pps.size()));
  for (const Bytes& p : pps) out = Cat({out, Prefixed(p, 2)});
  return out;
}

// Gives each pair an array of its own holding one unit: a type byte, a two-byte count of 1, then
// the unit behind a two-byte length. Type 32 is written as 0xA0, 0, 1. The fixed header takes 23
// bytes, the last being the number of arrays.
Bytes HvcC(const std::vector<std::pair<int, Bytes>>& arrays) {
  Bytes out(23, 0);
  out[0] = 1;
  out[1] = 0x01;  // general_profile_idc 1
  out[21] = 0xFF;
  out[22] = uint8_t(arrays.size());
  for (const auto& [type, unit] : arrays) out = Cat({out, {uint8_t(0x80 | type), 0, 1}, Prefixed(unit, 2)});
  return out;
}

TEST(ParamSetTable, AvcCRecords) {
  Table a;
  const Bytes avcc = AvcC({kSps}, {kPps});
  EXPECT_TRUE(H264ParseExtradata(avcc.data(), int32_t(avcc.size()), a.t));
  EXPECT_EQ(a.t.spsCount, 1);
  EXPECT_EQ(a.t.ppsCount, 1);
  EXPECT_EQ(a.sps(0), kSps);
  EXPECT_EQ(a.pps(0), kPps);
  EXPECT_EQ(a.t.dataStart, avcc.data());
  EXPECT_EQ(a.t.paramSetEnd, avcc.data() + avcc.size());
  EXPECT_EQ(a.t.audEnd, nullptr);

  // The PPS count byte is missing.
  Bytes cut = Cat({{1, 0x64, 0, 0x28, 0xFF, 0xE1}, Prefixed(kSps, 2)});
  EXPECT_FALSE(H264ParseExtradata(cut.data(), int32_t(cut.size()), a.t));
  EXPECT_EQ(a.t.spsCount, 1);
  // The PPS of the first parse is gone, so a failing parse does not leave old entries behind.
  EXPECT_EQ(a.t.ppsCount, 0);

  // The first SPS length runs past the data.
  Bytes over = {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0x00, 0x40, 0x67, 0x64, 0x00};
  // The length 0x0040 asks for 64 bytes where three are left.
  EXPECT_FALSE(H264ParseExtradata(over.data(), int32_t(over.size()), a.t));
  EXPECT_EQ(a.t.spsCount, 0);
  EXPECT_EQ(a.t.dataStart, over.data());

  // A PPS entry cut short keeps the SPS stored before.
  Bytes ppsCut = AvcC({kSps}, {kPps});
  // The length in front of the PPS still states the full size, so the entry now runs two bytes
  // past the end.
  ppsCut.resize(ppsCut.size() - 2);
  EXPECT_FALSE(H264ParseExtradata(ppsCut.data(), int32_t(ppsCut.size()), a.t));
  EXPECT_EQ(a.t.spsCount, 1);

  // Units are stored by their own type, whichever array holds them.
  const Bytes swapped = AvcC({kPps}, {kSps});
  EXPECT_TRUE(H264ParseExtradata(swapped.data(), int32_t(swapped.size()), a.t));

  // 0xE0 announces no SPS at all, and the record ends before the PPS count.
  Bytes tiny = {1, 0, 0, 0, 0xFF, 0xE0};
  EXPECT_FALSE(H264ParseExtradata(tiny.data(), 6, a.t));
}

TEST(ParamSetTable, AnnexBCodecPrivate) {
  Table a;
  const Bytes data = Cat({Sc4(kSps), Sc4(kPps)});
  // The call is the same as for avcC; the parser has to tell the two forms apart from the bytes
  // alone.
  EXPECT_TRUE(H264ParseExtradata(data.data(), int32_t(data.size()), a.t));
  // Stored without start codes and without the zero byte that opens the next
  // four-byte start code.
  EXPECT_EQ(a.sps(0), kSps);
  EXPECT_EQ(a.pps(0), kPps);
  EXPECT_EQ(a.t.paramSetEnd, data.data() + data.size());
}

TEST(ParamSetTable, InBandKeyframe) {
  Table a;
  const Bytes frame = Cat({Sc4(kAud), Sc4(kSps), Sc4(kPps), Sc4(kIdrSlice)});
  EXPECT_TRUE(H264ParseParamSets(frame.data(), int32_t(frame.size()), nullptr, a.t));
  // Four bytes of start code and two of AUD make 6.
  EXPECT_EQ(a.t.audEnd, frame.data() + 6);
  // The end lies right behind the PPS, before the start code of the slice.
  EXPECT_EQ(a.t.paramSetEnd, frame.data() + 4 + 2 + 4 + kSps.size() + 4 + kPps.size());
  EXPECT_TRUE(H264HasParamSets(frame.data(), int32_t(frame.size()), nullptr));
  const Bytes noPps = Cat({Sc4(kAud), Sc4(kSps), Sc4(kIdrSlice)});
  EXPECT_FALSE(H264HasParamSets(noPps.data(), int32_t(noPps.size()), nullptr));

  // Length-prefixed in-band, framing from the header.
  BitstreamHeaderInfo h;
  h.valid = 1;
  h.lengthPrefixed = 1;
  h.nalLengthSize = 4;
  const Bytes lp = Cat({Prefixed(kAud), Prefixed(kSps), Prefixed(kPps), Prefixed(kIdrSlice)});
  EXPECT_TRUE(H264ParseParamSets(lp.data(), int32_t(lp.size()), &h, a.t));
  EXPECT_EQ(a.sps(0), kSps);
  EXPECT_EQ(a.t.audEnd, lp.data() + 6);
  // A prefix near 2^31 stops the walk instead of reading past the data.
  Bytes bad = Cat({Prefixed(kSps), {0x7F, 0xFF, 0xFF, 0xFF}, kPps});
  // Added to the current position, a length of 0x7FFFFFFF would overflow a signed 32-bit integer,
  // so a plain end-of-data comparison could be fooled. The SPS read before it stays stored.
  EXPECT_FALSE(H264ParseParamSets(bad.data(), int32_t(bad.size()), &h, a.t));
  EXPECT_EQ(a.t.spsCount, 1);
}

// Sends 40 SPS to a table that keeps 32. The other eight are dropped without failing the parse,
// and the PPS behind them must still be found.
TEST(ParamSetTable, KindsFullPassOver) {
  Table a;
  Bytes frame;
  for (int i = 0; i < 40; ++i) {
    Bytes sps = kSps;
    // The extra byte numbers the units from 1 to 40. It must not be zero, because a zero before a
    // start code is not counted as part of the unit. The last one kept, at index 31, therefore
    // ends in 32.
    sps.push_back(uint8_t(i + 1));
    frame = Cat({frame, Sc4(sps)});
  }
  frame = Cat({frame, Sc4(kPps)});
  EXPECT_TRUE(H264ParseParamSets(frame.data(), int32_t(frame.size()), nullptr, a.t));
  EXPECT_EQ(a.t.spsCount, 32);
  EXPECT_EQ(a.sps(31).back(), 32);
  EXPECT_EQ(a.t.ppsCount, 1);
}

TEST(ParamSetTable, HvcCRecords) {
  Table a;
  const Bytes hvcc = HvcC({{32, Hevc(32)}, {33, Hevc(33)}, {34, Hevc(34)}, {39, Hevc(39)}});
  EXPECT_TRUE(H265ParseExtradata(hvcc.data(), int32_t(hvcc.size()), a.t));
  EXPECT_EQ(a.t.vpsCount, 1);
  EXPECT_EQ(a.t.spsCount, 1);
  EXPECT_EQ(a.t.ppsCount, 1);
  EXPECT_EQ(a.vps(0), Hevc(32));

  Bytes short29 = hvcc;
  // Header 23, array head 3 and length 2 make 28 bytes, so 29 leaves a single byte of the VPS.
  short29.resize(29);
  EXPECT_FALSE(H265ParseExtradata(short29.data(), 29, a.t));
  Bytes cut = hvcc;
  cut.resize(hvcc.size() - 3);  // the SEI entry is cut short
  EXPECT_FALSE(H265ParseExtradata(cut.data(), int32_t(cut.size()), a.t));
  // The walk reports failure although all three kinds were already stored; what came before the
  // cut stays usable.
  EXPECT_EQ(a.t.ppsCount, 1);

  // Version 0 records count as hvcC; other first bytes do not.
  Bytes v0 = hvcc;
  v0[0] = 0;
  EXPECT_TRUE(H265ParseExtradata(v0.data(), int32_t(v0.size()), a.t));
  Bytes v2 = hvcc;
  v2[0] = 2;
  EXPECT_FALSE(H265ParseExtradata(v2.data(), int32_t(v2.size()), a.t));
  EXPECT_EQ(a.t.spsCount, 0);

  // Annex-B codec private data; an SPS of layer 1 is not stored.
  const Bytes annexB = Cat({Sc4(Hevc(32)), Sc4(Hevc(33, 1)), Sc4(Hevc(33)), Sc4(Hevc(34)), Sc4(Hevc(35))});
  EXPECT_TRUE(H265ParseExtradata(annexB.data(), int32_t(annexB.size()), a.t));
  EXPECT_EQ(a.t.spsCount, 1);
  // The AUD (type 35) stands last here, so its end is the end of the data.
  EXPECT_EQ(a.t.audEnd, annexB.data() + annexB.size());
  const Bytes noVps = Cat({Sc4(Hevc(33)), Sc4(Hevc(34)), Sc4(Hevc(1, 0, 1, Bytes(20, 0x11)))});
  EXPECT_FALSE(H265HasParamSets(noVps.data(), int32_t(noVps.size()), nullptr));
}

// Each writer is called with too little room first: it returns false but reports the size needed,
// which is how a caller learns what to allocate.
TEST(ParamSetWriters, OneSpsOnePps) {
  Table a;
  Bytes sps(25, 0x5A);
  sps[0] = 0x67, sps[1] = 0x64, sps[2] = 0x08, sps[3] = 0x1F;
  const Bytes pps = {0x68, 0xEE, 0x3C, 0x80};
  const Bytes frame = Cat({Sc4(sps), Sc4(pps)});
  ASSERT_TRUE(H264ParseParamSets(frame.data(), int32_t(frame.size()), nullptr, a.t));

  int32_t needed = -1;
  EXPECT_FALSE(H264BuildLengthPrefixed(a.t, nullptr, 0, &needed));
  // 25 bytes of SPS and 4 of PPS, each behind a four-byte prefix: 29 + 8 = 37. Annex B with
  // four-byte start codes needs the same.
  EXPECT_EQ(needed, 37);
  Bytes out(37);
  EXPECT_FALSE(H264BuildLengthPrefixed(a.t, out.data(), 36, &needed));
  ASSERT_TRUE(H264BuildLengthPrefixed(a.t, out.data(), 37, &needed));
  EXPECT_EQ(out, Cat({Prefixed(sps), Prefixed(pps)}));
  ASSERT_TRUE(H264BuildAnnexB(a.t, out.data(), 37, &needed));
  EXPECT_EQ(out, frame);

  EXPECT_FALSE(H264BuildAvcC(a.t, nullptr, 0, &needed));
  // 6 header bytes, 2 + 25 for the SPS, 1 count byte and 2 + 4 for the PPS make 40.
  EXPECT_EQ(needed, 40);
  out.assign(40, 0);
  ASSERT_TRUE(H264BuildAvcC(a.t, out.data(), 40, &needed));
  EXPECT_EQ(out, Cat({{1, 0x64, 0x08, 0x1F, 0xFF, 0xE1, 0x00, 0x19}, sps, {0x01, 0x00, 0x04}, pps}));
  // The record reads back.
  Table b;
  EXPECT_TRUE(H264ParseExtradata(out.data(), 40, b.t));
  EXPECT_EQ(b.sps(0), sps);
}

// Each case breaks one limit of the format: the header copies bytes 1 to 3 of the first SPS, so it
// needs four; the SPS count has five bits, the PPS count eight, and a unit length sixteen.
TEST(ParamSetWriters, AvcCRefusesWhatItCannotEncode) {
  struct Case {
    std::string name;
    int spsCount, ppsCount;
    size_t spsSize, ppsSize;
  };
  const Case cases[] = {
      {"first SPS of 3 bytes", 1, 1, 3, 4},
      {"32 SPS", 32, 1, 8, 4},
      {"256 PPS", 1, 256, 8, 4},
      {"SPS of 65536 bytes", 1, 1, 65536, 4},
      {"PPS of 65536 bytes", 1, 1, 8, 65536},
  };
  for (const Case& c : cases) {
    Bytes frame;
    for (int i = 0; i < c.spsCount; ++i) {
      // A filler without zeros cannot form a start code inside the unit.
      Bytes s(c.spsSize, 0x77);
      s[0] = 0x67;
      frame = Cat({frame, Sc4(s)});
    }
    for (int i = 0; i < c.ppsCount; ++i) {
      Bytes p(c.ppsSize, 0x77);
      p[0] = 0x68;
      frame = Cat({frame, Sc4(p)});
    }
    Table a;
    H264ParseParamSets(frame.data(), int32_t(frame.size()), nullptr, a.t);
    // The table itself must hold the whole case, or the refusal below would prove nothing about
    // the writer.
    ASSERT_EQ(a.t.spsCount, c.spsCount) << c.name;
    ASSERT_EQ(a.t.ppsCount, c.ppsCount) << c.name;
    int32_t needed = -1;
    // Larger than any record from these units could be, so a false result cannot come from lack of
    // room. A needed size of 0 tells the caller that a bigger buffer will not help.
    Bytes out(frame.size() + 64);
    EXPECT_FALSE(H264BuildAvcC(a.t, out.data(), int32_t(out.size()), &needed)) << c.name;
    EXPECT_EQ(needed, 0) << c.name;
  }
  // The largest encodable table is written.
  Bytes frame;
  // Identical units are stored one by one, not merged, which is why copies suffice to reach the
  // counts 31 and 255.
  for (int i = 0; i < 31; ++i) frame = Cat({frame, Sc4(kSps)});
  for (int i = 0; i < 255; ++i) frame = Cat({frame, Sc4(kPps)});
  Table a;
  H264ParseParamSets(frame.data(), int32_t(frame.size()), nullptr, a.t);
  int32_t needed = 0;
  H264BuildAvcC(a.t, nullptr, 0, &needed);
  Bytes out(static_cast<size_t>(needed));
  ASSERT_TRUE(H264BuildAvcC(a.t, out.data(), needed, &needed));
  EXPECT_EQ(out[5], 0xE0 | 31);
  Table b;
  EXPECT_TRUE(H264ParseExtradata(out.data(), needed, b.t));
  EXPECT_EQ(b.t.spsCount, 31);
  EXPECT_EQ(b.t.ppsCount, 255);
}

TEST(ParamSetWriters, H265OrderAndSpanCopy) {
  Table a;
  // The units arrive in reverse order with an AUD and a slice around them. The writers must put
  // out VPS, SPS, PPS and leave the other two out.
  const Bytes frame = Cat({Sc4(Hevc(35)), Sc4(Hevc(34)), Sc4(Hevc(33)), Sc4(Hevc(32)), Sc4(Hevc(19))});
  ASSERT_TRUE(H265ParseParamSets(frame.data(), int32_t(frame.size()), nullptr, a.t));
  int32_t needed = 0;
  Bytes out(64);
  ASSERT_TRUE(H265BuildAnnexB(a.t, out.data(), 64, &needed));
  out.resize(size_t(needed));
  EXPECT_EQ(out, Cat({Sc4(Hevc(32)), Sc4(Hevc(33)), Sc4(Hevc(34))}));
  out.resize(64);
  ASSERT_TRUE(H265BuildLengthPrefixed(a.t, out.data(), 64, &needed));
  out.resize(size_t(needed));
  EXPECT_EQ(out, Cat({Prefixed(Hevc(32)), Prefixed(Hevc(33)), Prefixed(Hevc(34))}));

  // Span copy of an H.264 keyframe: from the frame's start to the end of the PPS.
  const Bytes key = Cat({Sc4(kAud), Sc4(kSps), Sc4(kPps), Sc4(kIdrSlice)});
  ASSERT_TRUE(H264ParseParamSets(key.data(), int32_t(key.size()), nullptr, a.t));
  EXPECT_FALSE(H264CopyParamSetSpan(a.t, nullptr, 0, &needed));
  out.assign(size_t(needed), 0);
  ASSERT_TRUE(H264CopyParamSetSpan(a.t, out.data(), needed, &needed));
  EXPECT_EQ(out, Cat({Sc4(kAud), Sc4(kSps), Sc4(kPps)}));
  Table empty;
  // A marker value: with an empty table the call leaves the size untouched, unlike the avcC
  // writer, which sets 0 when it refuses.
  needed = 99;
  EXPECT_FALSE(H264CopyParamSetSpan(empty.t, out.data(), 100, &needed));
  EXPECT_EQ(needed, 99);
}

TEST(ParamSetWriters, NalLengthSizeEditors) {
  Bytes avcc = {1, 0x64, 0, 0x28, 0xFC, 0xE1};
  // The low two bits hold the size minus one, so 4 turns 0xFC into 0xFF; the upper six bits must
  // survive.
  AvcCSetNalLengthSize(avcc.data(), 6, 4);
  EXPECT_EQ(avcc[4], 0xFF);
  AvcCSetNalLengthSize(avcc.data(), 6, 2);
  EXPECT_EQ(avcc[4], 0xFD);  // (0xFF & 0xFC) + 1
  Bytes annexB = {0, 0, 0, 1, 0xFC};
  AvcCSetNalLengthSize(annexB.data(), 5, 4);
  EXPECT_EQ(annexB[4], 0xFC);

  Bytes hvcc(23, 0);
  hvcc[1] = 1;
  hvcc[21] = 0xFC;
  HvcCSetNalLengthSize(hvcc.data(), 23, 4);
  EXPECT_EQ(hvcc[21], 0xFF);
  Bytes notHvcc = hvcc;
  notHvcc[1] = 0, notHvcc[2] = 1, notHvcc[21] = 0xFC;  // begins 00 00 01
  HvcCSetNalLengthSize(notHvcc.data(), 23, 4);
  EXPECT_EQ(notHvcc[21], 0xFC);
  // Byte 21 lies within 22 bytes, yet a record shorter than its 23-byte header is left alone. An
  // edit would have given 0xFC.
  HvcCSetNalLengthSize(hvcc.data(), 22, 1);
  EXPECT_EQ(hvcc[21], 0xFF);
}

TEST(ParamSetWriters, H265EndOfSequence) {
  // Annex B, 100 bytes.
  Bytes packet = Cat({Sc4(Hevc(1, 0, 1, Bytes(94, 0x11)))});
  ASSERT_EQ(packet.size(), 100u);
  EXPECT_FALSE(H265HasEndOfSequence(packet.data(), 100, nullptr));
  Bytes grown = packet;
  grown.resize(105, 0xEE);
  // The unit needs 6 bytes: a four-byte start code and a two-byte header. With room for 5 the call
  // returns 0 and writes nothing, as the 0xEE filler shows.
  EXPECT_EQ(H265AppendEndOfSequence(grown.data(), 100, 105, nullptr), 0);
  EXPECT_EQ(grown[100], 0xEE);
  grown.resize(106, 0xEE);
  EXPECT_EQ(H265AppendEndOfSequence(grown.data(), 100, 106, nullptr), 6);
  // 0x48 is type 36, end of sequence, shifted left by one.
  EXPECT_EQ(Bytes(grown.begin() + 100, grown.end()), (Bytes{0, 0, 0, 1, 0x48, 0x01}));
  EXPECT_TRUE(H265HasEndOfSequence(grown.data(), 106, nullptr));

  // Length-prefixed with four- and two-byte prefixes.
  for (int n : {4, 2}) {
    BitstreamHeaderInfo h;
    h.valid = 1;
    h.lengthPrefixed = 1;
    h.nalLengthSize = n;
    Bytes lp = Prefixed(Hevc(1, 0, 1, Bytes(20, 0x11)), n);
    const int32_t used = int32_t(lp.size());
    lp.resize(lp.size() + 6, 0xEE);
    // The return value counts the bytes written: the prefix, which holds the length 2, and the
    // two-byte unit. That is 6 for four-byte prefixes and 4 for two-byte ones.
    EXPECT_EQ(H265AppendEndOfSequence(lp.data(), used, int32_t(lp.size()), &h), n + 2);
    const Bytes expected = n == 4 ? Bytes{0, 0, 0, 2, 0x48, 0x01} : Bytes{0, 2, 0x48, 0x01};
    EXPECT_EQ(Bytes(lp.begin() + used, lp.begin() + used + n + 2), expected);
    EXPECT_TRUE(H265HasEndOfSequence(lp.data(), used + n + 2, &h));
  }
  const Bytes five = {0, 0, 1, 0x48, 0x01};
  EXPECT_FALSE(H265HasEndOfSequence(five.data(), 5, nullptr));
}

}  // namespace
}  // namespace orv
