// Bounded mutation runs over the H.265 parameter-set parsers and the frame
// handlers of MPEG-4 ASP, MS-MPEG-4, WMV1/2, VP3, Theora, VP5, VP6 and VC-1:
// valid seeds from encoder streams and hand-made bytes, mutated with a fixed
// seed. Every input lies in a heap block of exactly its size, so the sanitizers
// catch any read past it; records lie between guard bytes that must survive.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/H265ParamSets.h"
#include "bitstream/tests/TestBitWriter.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/Mutator.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

using test::Bytes;
using test::Mutator;

// The damage done to the seeds: bit flips (twice as often as the others),
// cuts, runs of 00 or FF, random bytes, stray start codes and repeated pieces.
const test::MutationPlan kPlan{{test::Edit::FlipBits, test::Edit::FlipBits, test::Edit::Truncate, test::Edit::Fill,
                                test::Edit::RandomByte, test::Edit::InsertStartCode, test::Edit::RepeatPiece},
                               3};

// A copy of the bytes in a heap block of exactly their size.
std::unique_ptr<uint8_t[]> Exact(const Bytes& b) {
  auto p = std::make_unique<uint8_t[]>(b.size() ? b.size() : 1);
  if (!b.empty()) std::memcpy(p.get(), b.data(), b.size());
  return p;
}

// A record between guard bytes.
template <typename T>
struct Guarded {
  static constexpr size_t kGuard = 64;
  std::vector<uint8_t> storage = std::vector<uint8_t>(sizeof(T) + 2 * kGuard, 0xA5);
  T* get() { return reinterpret_cast<T*>(storage.data() + kGuard); }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (storage[i] != 0xA5 || storage[storage.size() - 1 - i] != 0xA5) return false;
    }
    return true;
  }
};

struct HevcSeeds {
  std::vector<Bytes> vps, sps, pps;
};

HevcSeeds CollectHevcSeeds() {
  HevcSeeds seeds;
  const std::vector<std::vector<std::string>> encodes = {
      {"64x48", "10", "yuv420p", "keyint=10:bframes=2:deblock=1,-2:cbqpoffs=3"},
      {"96x64", "25", "yuv444p10le", "keyint=25:bframes=0:scaling-list=default:hrd=1:vbv-bufsize=500:vbv-maxrate=400"},
      {"64x64", "10", "yuv422p", "keyint=5:bframes=3:b-pyramid=1:ref=3:weightb=1"},
  };
  for (const auto& e : encodes) {
    const std::string path = test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=" + e[0] + ":rate=" + e[1], "-t", "1", "-pix_fmt", e[2], "-c:v", "libx265",
         "-x265-params", "log-level=error:frame-threads=1:pools=none:info=0:" + e[3]},
        "hevc");
    for (const auto& unit : test::SplitAnnexB(test::ReadFileBytes(path))) {
      if (unit.size() < 2) continue;
      const int type = (unit[0] >> 1) & 0x3F;
      if (type == 32) seeds.vps.push_back(unit);
      if (type == 33) seeds.sps.push_back(unit);
      if (type == 34) seeds.pps.push_back(unit);
      if (seeds.vps.size() > 8) break;
    }
  }
  return seeds;
}

TEST(MutationH265ParamSets, MutatedUnitsStayInsideTheirRecords) {
  const HevcSeeds seeds = CollectHevcSeeds();
  ASSERT_FALSE(seeds.vps.empty() || seeds.sps.empty() || seeds.pps.empty());
  Mutator m(20261214);
  Guarded<H265SpsInfo> validSps;
  H265ParseSps(seeds.sps[0].data(), static_cast<int32_t>(seeds.sps[0].size()), validSps.get());
  // An SPS whose picture size is the largest the record can say: the tile
  // loops are then bounded by the data only.
  Guarded<H265SpsInfo> hugeSps;
  std::memcpy(static_cast<void*>(hugeSps.get()), validSps.get(), sizeof(H265SpsInfo));
  hugeSps.get()->pic_width_in_luma_samples = 0x7FFFFFFF;
  hugeSps.get()->pic_height_in_luma_samples = 0x7FFFFFFF;

  for (int i = 0; i < 4000; ++i) {
    const Bytes vpsBytes = m.Mutate(seeds.vps[m.Below(seeds.vps.size())], kPlan);
    const Bytes spsBytes = m.Mutate(seeds.sps[m.Below(seeds.sps.size())], kPlan);
    const Bytes ppsBytes = m.Mutate(seeds.pps[m.Below(seeds.pps.size())], kPlan);
    auto vpsCopy = Exact(vpsBytes);
    auto spsCopy = Exact(spsBytes);
    auto ppsCopy = Exact(ppsBytes);
    Guarded<H265VpsInfo> vps;
    Guarded<H265SpsInfo> sps;
    Guarded<H265PpsInfo> pps;
    H265ParseVps(vpsCopy.get(), static_cast<int32_t>(vpsBytes.size()), vps.get());
    H265ParseSps(spsCopy.get(), static_cast<int32_t>(spsBytes.size()), sps.get());
    H265ParsePps(ppsCopy.get(), static_cast<int32_t>(ppsBytes.size()), sps.get(), pps.get());
    H265ParsePps(ppsCopy.get(), static_cast<int32_t>(ppsBytes.size()), hugeSps.get(), pps.get());
    H265ParsePps(ppsCopy.get(), static_cast<int32_t>(ppsBytes.size()), validSps.get(), pps.get());
    H265ParamSetSignature(vps.get(), sizeof(H265VpsInfo), sps.get(), sizeof(H265SpsInfo), pps.get(),
                          sizeof(H265PpsInfo));
    ASSERT_TRUE(vps.GuardsIntact() && sps.GuardsIntact() && pps.GuardsIntact()) << "iteration " << i;
    const H265SpsInfo* s = sps.get();
    for (int k = 0; k < 64; ++k) ASSERT_LE(+s->st_rps[k].num_delta_pocs, 32) << "iteration " << i;
  }
}

TEST(MutationH265ParamSets, CraftedLoopCountsEndWithTheData) {
  // Units whose stream-given counts (HRD entries, tile sizes) are as large as
  // the syntax allows, cut right behind the count.
  test::TestBitWriter vps;
  vps.Put(16, 0x4001).Put(4, 0).Put(2, 3).Put(6, 0).Put(3, 0).Flag(true).Put(16, 0xFFFF);
  vps.Put(32, 0).Put(32, 0).Put(32, 0);  // profile, tier and level
  vps.Flag(true).Ue(0).Ue(0).Ue(0).Put(6, 0).Ue(0).Flag(true).Put(32, 1).Put(32, 1).Flag(false).Ue(0x7FFFFFFE);
  const Bytes vpsBytes = test::EscapeNal(vps.Data());
  Guarded<H265VpsInfo> v;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(H265ParseVps(vpsBytes.data(), static_cast<int32_t>(vpsBytes.size()), v.get()));
  EXPECT_TRUE(v.GuardsIntact());
  // Microseconds of work; only a loop over the count would reach the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(test::HangBoundMs(5000)));
}

// ---------------------------------------------------------------------------
// Frame handlers

struct FrameSeeds {
  uint32_t fourcc;
  std::vector<Bytes> frames;
  Bytes privateData;
};

std::vector<Bytes> EncodedPackets(const std::vector<std::string>& codecArgs, const std::string& container) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1"};
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  std::vector<Bytes> frames;
  for (auto& p : test::ProbeVideoPackets(test::MakeFixture(args, container))) {
    // The handlers look at the first bytes only; keep the seeds short.
    if (p.data.size() > 256) p.data.resize(256);
    frames.push_back(p.data);
    if (frames.size() >= 4) break;
  }
  return frames;
}

Bytes Vc1AdvancedSequenceHeader(bool interlace) {
  test::TestBitWriter w;
  w.Put(32, 0x10F).Put(2, 3).Put(3, 2).Put(2, 1).Put(3, 7).Put(5, 31).Flag(true).Put(12, 319).Put(12, 239);
  w.Flag(false).Flag(interlace).Flag(true).Flag(true).Flag(false).Flag(false);
  w.Flag(true).Put(14, 639).Put(14, 479).Flag(true).Put(4, 15).Put(8, 4).Put(8, 3).Flag(false).Flag(false);
  w.Flag(true).Put(5, 31).Put(4, 3).Put(4, 4);
  for (int k = 0; k < 31; ++k) w.Put(16, 1000).Put(16, 2000);
  w.Trailing();
  return w.Data();
}

TEST(MutationFrameHandlers, MutatedFramesAnswerAPictureTypeOrNone) {
  std::vector<FrameSeeds> seeds = {
      {MakeFourCC('X', 'V', 'I', 'D'), EncodedPackets({"-c:v", "mpeg4", "-bf", "2", "-g", "6"}, "avi"), {}},
      {MakeFourCC('M', 'P', '4', '2'), EncodedPackets({"-c:v", "msmpeg4v2"}, "avi"), {}},
      {MakeFourCC('D', 'I', 'V', '3'), EncodedPackets({"-c:v", "msmpeg4"}, "avi"), {}},
      {MakeFourCC('W', 'M', 'V', '1'), EncodedPackets({"-c:v", "wmv1"}, "avi"), {}},
      {MakeFourCC('W', 'M', 'V', '2'), EncodedPackets({"-c:v", "wmv2"}, "avi"), {}},
      {MakeFourCC('T', 'H', 'E', 'O'), EncodedPackets({"-c:v", "libtheora"}, "ogg"), {}},
      {MakeFourCC('M', 'P', 'G', '4'), {{0x00, 0x00, 0x01, 0x00, 0x5A, 0x33, 0x44}}, {}},
      {MakeFourCC('V', 'P', '3', '1'), {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, {}},
      {MakeFourCC('V', 'P', '5', '0'), {{0x80, 0x11, 0x22, 0x33, 0x44, 0x55}}, {}},
      {MakeFourCC('V', 'P', '6', 'F'), {{0x84, 0x11, 0x22, 0x33, 0x44, 0x55}}, {}},
      {MakeFourCC('W', 'M', 'V', '3'), {{0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}}, {0x4E, 0x00, 0x00, 0x7A}},
  };
  const Bytes seq = Vc1AdvancedSequenceHeader(true);
  Bytes advancedFrame = seq;
  for (uint8_t b : {0x00, 0x00, 0x01, 0x0E, 0x12, 0x34, 0x00, 0x00, 0x01, 0x0D, 0xC5, 0x00, 0x00, 0x03, 0x01, 0x77}) {
    advancedFrame.push_back(b);
  }
  seeds.push_back({MakeFourCC('W', 'V', 'C', '1'), {advancedFrame, {0x00, 0x00, 0x01, 0x0D, 0x80, 0x22, 0x33}}, seq});
  Mutator m(4242);
  for (const auto& family : seeds) {
    ASSERT_FALSE(family.frames.empty());
    for (int i = 0; i < 1500; ++i) {
      BitstreamHeaderInfo header{};
      if (!family.privateData.empty()) {
        const Bytes priv = m.Below(4) ? family.privateData : m.Mutate(family.privateData, kPlan);
        auto privCopy = Exact(priv);
        BitstreamParseHeader(family.fourcc, privCopy.get(), static_cast<int32_t>(priv.size()), &header, true);
      }
      const Bytes frame = m.Mutate(family.frames[m.Below(family.frames.size())], kPlan);
      auto copy = Exact(frame);
      const int32_t size = static_cast<int32_t>(frame.size());
      const int32_t type = BitstreamGetFrameType(family.fourcc, copy.get(), size, size, &header);
      ASSERT_TRUE(type == -1 || (type >= 1 && type <= 7)) << type;
      // The frame handlers read the first bytes; a prefix with the full size
      // (as index builders pass it) must be as safe.
      if (size > 8) {
        auto prefix = Exact(Bytes(frame.begin(), frame.begin() + 8));
        const int32_t t2 = BitstreamGetFrameType(family.fourcc, prefix.get(), 8, size, &header);
        ASSERT_TRUE(t2 == -1 || (t2 >= 1 && t2 <= 7)) << t2;
      }
      ASSERT_GE(header.vc1Profile(), 0);
      ASSERT_LE(+header.vc1Profile(), 3);
    }
  }
}

}  // namespace
}  // namespace orv
