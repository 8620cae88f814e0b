// Streams made by the ffmpeg command-line tool with libx265, read back frame by
// frame with the H.265 frame handler and the parameter-set table, and compared
// with what ffprobe reports for the same files.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bitstream/Bitstream.h"
#include "bitstream/ParamSetTable.h"
#include "bitstream/tests/StreamReaders.h"
#include "bitstream/tests/TestBytes.h"
#include "testsupport/Fixtures.h"

namespace orv {
namespace {

using namespace orv::test;

const uint32_t kHev1 = MakeFourCC('h', 'e', 'v', '1');

std::vector<std::string> EncodeArgs(bool openGop) {
  return {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-pix_fmt", "yuv420p", "-c:v",
          "libx265", "-x265-params",
          std::string("keyint=10:min-keyint=10:scenecut=0:bframes=2:repeat-headers=1:aud=1:log-level=error:open-gop=") +
              (openGop ? "1" : "0")};
}

class X265Streams : public ::testing::TestWithParam<bool> {};

TEST_P(X265Streams, AnnexBKeyframesMatchFfprobe) {
  const bool openGop = GetParam();
  const std::string path = MakeFixture(EncodeArgs(openGop), "hevc");
  ASSERT_FALSE(path.empty());
  const Bytes stream = ReadFile(path);
  const auto units = SplitAccessUnits(stream, true);
  const auto probed = ProbeFrames(path);
  ASSERT_EQ(units.size(), 25u);
  ASSERT_EQ(units.size(), probed.size());

  BitstreamHeaderInfo header;
  int keys = 0, trailing = 0, otherNonKey = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint8_t* au = stream.data() + units[i].first;
    const int32_t n = int32_t(units[i].second);
    // ffprobe places a unit behind a zero byte at its three-byte start code.
    EXPECT_LE(probed[i].pos - int64_t(units[i].first), 1) << "frame " << i;
    EXPECT_GE(probed[i].pos - int64_t(units[i].first), 0) << "frame " << i;
    int32_t isKey = 0, isIdr = 0;
    EXPECT_EQ(BitstreamAnalyzeFrameEx(kHev1, au, n, n, &header, &isKey, &isIdr), -1);
    const int32_t trailingPicture = header.trailingPicture;
    EXPECT_EQ(header.valid, 1);
    EXPECT_EQ(header.lengthPrefixed, 0);
    // IDR and CRA pictures are ffprobe's keyframes; repeat-headers gives each
    // its VPS, SPS and PPS, so the loose test agrees as well.
    EXPECT_EQ(isIdr, probed[i].key ? 1 : 0) << "frame " << i;
    EXPECT_EQ(isKey, probed[i].key ? 1 : 0) << "frame " << i;
    EXPECT_EQ(BitstreamIsKeyFrame(kHev1, au, n, n, &header), probed[i].key) << "frame " << i;
    EXPECT_EQ(H265HasParamSets(au, n, &header), probed[i].key) << "frame " << i;
    if (probed[i].key) {
      EXPECT_EQ(trailingPicture, 0);
    }
    keys += probed[i].key;
    if (!probed[i].key) (trailingPicture ? trailing : otherNonKey)++;
    EXPECT_FALSE(H265HasEndOfSequence(au, n, &header));
  }
  EXPECT_EQ(keys, 3);
  EXPECT_GT(trailing, 10);
  // An open GOP puts skipped leading pictures (not trailing ones) behind a CRA.
  EXPECT_EQ(otherNonKey > 0, openGop);
}

TEST_P(X265Streams, Mp4SamplesAndHvcCMatchAnnexB) {
  const bool openGop = GetParam();
  const std::string mp4Path = MakeFixture(EncodeArgs(openGop), "mp4");
  const std::string rawPath = MakeFixture(EncodeArgs(openGop), "hevc");
  ASSERT_FALSE(mp4Path.empty());
  const Bytes file = ReadFile(mp4Path);
  Mp4 mp4;
  WalkBoxes(file, 0, file.size(), mp4);
  ASSERT_GE(mp4.record.size(), 23u);
  ASSERT_EQ(mp4.sampleSizes.size(), 25u);

  ParamSetTable fromHvcC, inBand;
  InitParamSetTable(fromHvcC);
  InitParamSetTable(inBand);
  ASSERT_TRUE(H265ParseExtradata(mp4.record.data(), int32_t(mp4.record.size()), fromHvcC));
  EXPECT_EQ(fromHvcC.vpsCount, 1);
  const Bytes raw = ReadFile(rawPath);
  const auto units = SplitAccessUnits(raw, true);
  ASSERT_FALSE(units.empty());
  ASSERT_TRUE(H265ParseParamSets(raw.data(), int32_t(units[0].second), nullptr, inBand));
  const auto same = [](uint8_t* a, int32_t na, uint8_t* b, int32_t nb) {
    return na == nb && std::memcmp(a, b, size_t(na)) == 0;
  };
  EXPECT_TRUE(same(fromHvcC.vps[0], fromHvcC.vpsSize[0], inBand.vps[0], inBand.vpsSize[0]));
  EXPECT_TRUE(same(fromHvcC.sps[0], fromHvcC.spsSize[0], inBand.sps[0], inBand.spsSize[0]));
  EXPECT_TRUE(same(fromHvcC.pps[0], fromHvcC.ppsSize[0], inBand.pps[0], inBand.ppsSize[0]));

  // The Annex-B writer rebuilds the in-band parameter sets of the first access
  // unit byte for byte: its span copy is the delimiter plus that output.
  int32_t needed = 0;
  H265BuildAnnexB(fromHvcC, nullptr, 0, &needed);
  Bytes built(static_cast<size_t>(needed));
  ASSERT_TRUE(H265BuildAnnexB(fromHvcC, built.data(), needed, &needed));
  H264CopyParamSetSpan(inBand, nullptr, 0, &needed);
  Bytes span(static_cast<size_t>(needed));
  ASSERT_TRUE(H264CopyParamSetSpan(inBand, span.data(), needed, &needed));
  EXPECT_EQ(span, Cat({Bytes(raw.begin(), raw.begin() + (inBand.audEnd - raw.data())), built}));
  FreeParamSetTable(fromHvcC);
  FreeParamSetTable(inBand);

  BitstreamHeaderInfo header;
  BitstreamParseHeader(kHev1, mp4.record.data(), int32_t(mp4.record.size()), &header, true);
  EXPECT_EQ(header.valid, 1);
  EXPECT_EQ(header.lengthPrefixed, 1);
  EXPECT_EQ(header.nalLengthSize, 4);
  const auto probed = ProbeFrames(mp4Path);
  ASSERT_EQ(probed.size(), mp4.sampleSizes.size());
  size_t pos = mp4.mdatStart;
  for (size_t i = 0; i < mp4.sampleSizes.size(); ++i) {
    const uint8_t* sample = file.data() + pos;
    const int32_t n = int32_t(mp4.sampleSizes[i]);
    ASSERT_LE(pos + size_t(n), file.size());
    EXPECT_EQ(BitstreamIsKeyFrame(kHev1, sample, n, n, &header), probed[i].key) << "sample " << i;
    EXPECT_EQ(BitstreamIsKeyFrameLoose(kHev1, sample, std::min(n, 530), n, &header), probed[i].key)
        << "sample " << i;
    EXPECT_FALSE(H265HasEndOfSequence(sample, n, &header));
    pos += size_t(n);
  }
  // The stream-copy engine ends a held-back last packet with an end of sequence.
  const size_t last = mp4.sampleSizes.back();
  Bytes packet(file.begin() + long(pos - last), file.begin() + long(pos));
  packet.resize(last + 6);
  EXPECT_EQ(H265AppendEndOfSequence(packet.data(), int32_t(last), int32_t(packet.size()), &header), 6);
  EXPECT_EQ(Bytes(packet.end() - 6, packet.end()), (Bytes{0, 0, 0, 2, 0x48, 0x01}));
  EXPECT_TRUE(H265HasEndOfSequence(packet.data(), int32_t(packet.size()), &header));
}

INSTANTIATE_TEST_SUITE_P(Gops, X265Streams, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OpenGop" : "ClosedGop"; });

}  // namespace
}  // namespace orv
