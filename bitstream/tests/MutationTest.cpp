// Seeded mutation runs: many thousands of damaged parameter sets, frames and
// codec private records through every entry point. Under the sanitizers a read
// out of bounds, an overflow or a hang fails the run; the answers themselves
// are not checked beyond staying in their ranges.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "bitstream/Bitstream.h"
#include "bitstream/H264ParamSets.h"
#include "bitstream/ParamSetTable.h"
#include "bitstream/tests/TestBytes.h"
#include "testsupport/Fixtures.h"

namespace orv {
namespace {

using namespace orv::test;

// A xorshift generator: the same seed gives the same draws, so a failing run can be repeated.
// Adding, removing or reordering a draw changes the inputs that follow it.
class Rng {
 public:
  // A state of zero would stay zero for good; the added 1 keeps seed 0 away from it.
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Gives 0 to n - 1. For n = 0 it returns 0 without a draw, which avoids a division by zero.
  uint32_t below(uint32_t n) { return n ? uint32_t(next() % n) : 0; }

 private:
  uint64_t s_;
};

// A heap copy of exactly the bytes, so that one byte too far is a fault.
struct Exact {
  // The extra bytes lie behind the data and stay uninitialised; they are room for calls that
  // append.
  explicit Exact(const Bytes& b, size_t extra = 0)
      : size(b.size()), cap(b.size() + extra), p(new uint8_t[cap ? cap : 1]) {
    if (size) std::memcpy(p.get(), b.data(), size);
  }
  // Members are initialised in order of declaration, and p is allocated from cap, so cap must come
  // before it.
  size_t size, cap;
  std::unique_ptr<uint8_t[]> p;
};

// Applies one to six changes in a row, each to the result of the one before. An earlier change may
// leave the data empty, so the cases must cope with that.
Bytes Mutate(const Bytes& in, Rng& rng) {
  Bytes b = in;
  const int rounds = 1 + int(rng.below(6));
  for (int k = 0; k < rounds; ++k) {
    const size_t at = b.empty() ? 0 : rng.below(uint32_t(b.size()));
    switch (rng.below(10)) {
      case 0: if (!b.empty()) b[at] ^= uint8_t(1u << rng.below(8)); break;
      case 1: if (!b.empty()) b[at] = uint8_t(rng.next()); break;
      case 2: if (!b.empty()) b[at] = rng.below(2) ? 0x00 : 0xFF; break;
      // Inserts 00 00 followed by 00 to 03, which can make a new start code (01) or an emulation
      // prevention sequence (03).
      case 3: b.insert(b.begin() + long(at), {0, 0, uint8_t(rng.below(4))}); break;
      case 4: {  // a length prefix that runs far past the data
        static const uint32_t kBig[] = {0x7FFFFFFF, 0x7FFFFFFC, 0x80000000, 0xFFFFFFFF, 0x00FFFFFF, 0x10000};
        const uint32_t v = kBig[rng.below(6)];
        // Written big-endian and cut off at the end of the data: 0x7FFFFFFC becomes 7F FF FF FC.
        for (int i = 0; i < 4 && at + size_t(i) < b.size(); ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        break;
      }
      // Keeps the bytes before the chosen position, so at least one goes, and position 0 leaves
      // nothing.
      case 5: b.resize(at); break;
      // Removes one to eight bytes, fewer near the end. On empty data both iterators are equal and
      // nothing happens.
      case 6: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng.below(8)))); break;
      case 7: for (int i = 0; i < 1 + int(rng.below(16)); ++i) b.insert(b.begin() + long(at), uint8_t(rng.next())); break;
      case 8: if (b.size() > 8) b.insert(b.end(), b.begin(), b.begin() + long(rng.below(uint32_t(b.size())))); break;
      default: for (size_t i = at; i < b.size() && i < at + 4; ++i) b[i] = 0; break;
    }
  }
  return b;
}

BitstreamHeaderInfo RandomHeader(Rng& rng) {
  BitstreamHeaderInfo h;
  switch (rng.below(3)) {
    case 0: break;  // undecided: detect from the data
    case 1:
      h.valid = 1;
      h.lengthPrefixed = 1;
      h.nalLengthSize = int32_t(rng.below(10));  // 0 and 9 are out of range
      break;
    default:
      h.valid = 1;
      h.nalLengthSize = 4;
      break;
  }
  return h;
}

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds = {
      kSps, kPps,
      Cat({Sc4(kAud), Sc4(kSps), Sc4(kPps), Sc3(kIdrSlice)}),
      Cat({Prefixed(kSps), Prefixed(kPps), Prefixed(kIdrSlice)}),
      Cat({Prefixed(kPps, 2), Prefixed(kBSlice, 2)}),
      Cat({{1, 0x64, 0, 0x28, 0xFF, 0xE1}, Prefixed(kSps, 2), {1}, Prefixed(kPps, 2)}),
      Cat({Sc4(Hevc(32)), Sc4(Hevc(33)), Sc4(Hevc(34)), Sc4(Hevc(21, 0, 1, Bytes(30, 0x5A)))}),
      Cat({Prefixed(Hevc(32)), Prefixed(Hevc(33)), Prefixed(Hevc(34)), Prefixed(Hevc(1))}),
  };
  Bytes hvcc(23, 0);
  // The low two bits of byte 21 hold the length size minus one, so 0xFF means 4-byte lengths. Byte
  // 22 is the number of arrays, which the loop below adds.
  hvcc[0] = 1, hvcc[1] = 1, hvcc[21] = 0xFF, hvcc[22] = 3;
  // Each array is a type byte, a 16-bit count of 1 and one unit with a 2-byte length. Type 32
  // gives A0 00 01.
  for (int t : {32, 33, 34}) hvcc = Cat({hvcc, {uint8_t(0x80 | t), 0, 1}, Prefixed(Hevc(t), 2)});
  seeds.push_back(hvcc);
  // Real streams: the first access units of a libx264 stream.
  const std::string path = MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2",
                                        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "high",
                                        "-bf", "2", "-x264-params", "aud=1:b-adapt=0"}, "h264");
  std::ifstream f(path, std::ios::binary);
  const Bytes s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Windows of 1400 bytes start every 700, so neighbours overlap and many begin in the middle of a
  // unit. If the file cannot be read, s is empty and only the seeds built above remain.
  for (size_t at = 0; at < s.size(); at += 700) seeds.push_back(Bytes(s.begin() + long(at), s.begin() + long(std::min(s.size(), at + 1400))));
  return seeds;
}

void RunParameterSets(const Exact& d) {
  H264SpsInfo sps;
  H264PpsInfo pps;
  const int32_t n = int32_t(d.size);
  H264ParseSps(d.p.get(), n, &sps);
  H264ParsePps(d.p.get(), n, &sps, &pps);
  // The first PPS parse ran with whatever the damaged SPS left behind. Parsing an intact SPS now
  // lets the same PPS bytes run against proper values too.
  H264ParseSps(kSps.data(), int32_t(kSps.size()), &sps);
  H264ParsePps(d.p.get(), n, &sps, &pps);
  H264ParamSetSignature(&sps, 1200, &pps, 552);
  BitReader r;
  BitReaderSet(r, d.p.get(), n * 8);
  // On short data these reads go past the end, which the reader must withstand.
  for (int i = 0; i < 8; ++i) {
    BitReaderReadUe(r);
    BitReaderReadSe(r);
    BitReaderRead32(r);
  }
}

void RunFrames(const Exact& d, Rng& rng) {
  static const uint32_t kFourCCs[] = {MakeFourCC('H', '2', '6', '4'), MakeFourCC('a', 'v', 'c', '1'),
                                      MakeFourCC('h', 'e', 'v', '1'), MakeFourCC('X', 'V', 'I', 'D'),
                                      MakeFourCC('W', 'V', 'C', '1'), MakeFourCC('V', 'P', '6', 'F')};
  const int32_t n = int32_t(d.size);
  for (uint32_t fourcc : kFourCCs) {
    BitstreamHeaderInfo h = RandomHeader(rng);
    BitstreamParseHeader(fourcc, d.p.get(), n, &h, rng.below(2) == 0);
    // In about a third of the calls the frame is said to be up to 99999 bytes longer than the data
    // at hand. Reads must be bounded by n, since the buffer holds no more.
    const int32_t frameSize = rng.below(3) == 0 ? n + int32_t(rng.below(100000)) : n;
    int32_t isKey = 0, isIdr = 0;
    const int32_t type = BitstreamAnalyzeFrameEx(fourcc, d.p.get(), n, frameSize, &h, &isKey, &isIdr);
    ASSERT_GE(type, -1);
    ASSERT_LE(type, 7);
    ASSERT_TRUE(isKey == 0 || isKey == 1);
    // A new random header, so that the next calls also meet settings which the parse above would
    // not have left.
    h = RandomHeader(rng);
    BitstreamIsKeyFrame(fourcc, d.p.get(), n, frameSize, &h);
    BitstreamIsKeyFrameLoose(fourcc, d.p.get(), n, frameSize, nullptr);
    BitstreamGetFrameType(fourcc, d.p.get(), n, frameSize, &h);
  }
  if (n > 0) H264ReadSliceType(d.p.get(), n);
}

void RunTable(const Exact& d, Rng& rng) {
  const int32_t n = int32_t(d.size);
  ParamSetTable t;
  InitParamSetTable(t);
  // The table is not reset between rounds, so the writers also meet what several parsers left in
  // it, and the H.264 writers run after H.265 parses. The last two rounds only query the data and
  // skip the table checks.
  for (int k = 0; k < 6; ++k) {
    BitstreamHeaderInfo h = RandomHeader(rng);
    switch (k) {
      case 0: H264ParseParamSets(d.p.get(), n, &h, t); break;
      case 1: H265ParseParamSets(d.p.get(), n, &h, t); break;
      case 2: H264ParseExtradata(d.p.get(), n, t); break;
      case 3: H265ParseExtradata(d.p.get(), n, t); break;
      case 4: H264HasParamSets(d.p.get(), n, nullptr); continue;
      default: H265HasParamSets(d.p.get(), n, &h); continue;
    }
    ASSERT_LE(t.spsCount, 32);
    ASSERT_LE(t.ppsCount, 256);
    ASSERT_LE(t.vpsCount, 16);
    using Writer = bool (*)(const ParamSetTable&, uint8_t*, int32_t, int32_t*, const BitstreamLogCallback&);
    for (Writer w : {Writer(H264BuildLengthPrefixed), Writer(H264BuildAnnexB), Writer(H264BuildAvcC),
                     Writer(H265BuildLengthPrefixed), Writer(H265BuildAnnexB), Writer(H264CopyParamSetSpan)}) {
      int32_t needed = 0;
      // The first call has no buffer and only asks for the size. The second gets a heap block of
      // that size, so a writer that needs more than it reported is caught.
      w(t, nullptr, 0, &needed, {});
      ASSERT_GE(needed, 0);
      Exact out{Bytes(static_cast<size_t>(needed))};
      w(t, out.p.get(), needed, &needed, {});
    }
    H264SpsInfo sps;
    H264PpsInfo pps;
    if (t.spsCount) H264ParseSps(t.sps[0], t.spsSize[0], &sps);
    if (t.ppsCount) H264ParsePps(t.pps[0], t.ppsSize[0], &sps, &pps);
  }
  FreeParamSetTable(t);

  BitstreamHeaderInfo h = RandomHeader(rng);
  H265HasEndOfSequence(d.p.get(), n, &h);
  Bytes copy(d.p.get(), d.p.get() + d.size);
  const size_t room = rng.below(12);
  Exact grown(copy, room);
  const int32_t wrote = H265AppendEndOfSequence(grown.p.get(), n, int32_t(grown.cap), &h);
  // The cast turns a negative result into a huge number, so this rejects that as well as writing
  // more than the room of 0 to 11 bytes.
  ASSERT_LE(size_t(wrote), room);
  if (n >= 5) {
    // The sizes run from 0 to 5, and a two-bit "size minus one" field can hold neither 0 nor 5.
    // The changes go to the copy, not to d.
    AvcCSetNalLengthSize(grown.p.get(), n, int32_t(rng.below(6)));
    HvcCSetNalLengthSize(grown.p.get(), n, int32_t(rng.below(6)));
  }
}

class Mutation : public ::testing::TestWithParam<int> {};

TEST_P(Mutation, ParameterSetsFramesAndTables) {
  // Built once per test, because it encodes a fixture; the loop only picks from the list.
  const std::vector<Bytes> seeds = Seeds();
  Rng rng{static_cast<uint64_t>(GetParam())};
  for (int i = 0; i < 20000; ++i) {
    const Exact d(Mutate(seeds[rng.below(uint32_t(seeds.size()))], rng));
    RunParameterSets(d);
    RunFrames(d, rng);
    RunTable(d, rng);
    // A failed ASSERT in a helper returns from that helper alone, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

// Four seeds with 20000 inputs each make 80000 in all, and each seed can be run as a test of its
// own.
INSTANTIATE_TEST_SUITE_P(Seeds, Mutation, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace orv
