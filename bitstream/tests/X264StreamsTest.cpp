// Streams made by the ffmpeg command-line tool with libx264, read back frame by
// frame and compared with what ffprobe reports for the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "bitstream/Bitstream.h"
#include "bitstream/H264ParamSets.h"
#include "bitstream/ParamSetTable.h"
#include "bitstream/tests/StreamReaders.h"
#include "bitstream/tests/TestBytes.h"
#include "testsupport/Fixtures.h"

namespace orv {
namespace {

using namespace orv::test;

const uint32_t kAvc1 = MakeFourCC('a', 'v', 'c', '1');
const uint32_t kH264 = MakeFourCC('H', '2', '6', '4');

// One encoder setting with its expected results. The strings go into the ffmpeg command, the
// integers are compared with the parsed SPS and PPS, and the two flags choose between expectations
// in the tests.
struct Encode {
  std::string name;
  std::string profile;
  std::string pixFmt;
  std::string size;
  // Appended directly to the fixed option list, so a value that is not empty has to start with a
  // colon.
  std::string x264Params;  // besides repeat-headers, aud and fixed B-frame placement
  int profileIdc;
  int chromaFormat;
  int cabac;
  int transform8x8;
  bool openGop;
  bool interlaced;
};

// Neither 120 nor 100 lines is a multiple of 16, so the parameter-set test sees bottom cropping in
// each case, in crop units that differ with chroma format and interlacing.
const Encode kEncodes[] = {
    {"baseline", "baseline", "yuv420p", "160x120", "", 66, 1, 0, 0, false, false},
    {"main", "main", "yuv420p", "160x120", "", 77, 1, 1, 0, false, false},
    {"high cropped", "high", "yuv420p", "176x100", "", 100, 1, 1, 1, false, false},
    {"high open gop", "high", "yuv420p", "160x120", ":open-gop=1:keyint=10", 100, 1, 1, 1, true, false},
    {"high default matrices", "high", "yuv420p", "160x120", ":cqm=jvt", 100, 1, 1, 1, false, false},
    {"high interlaced", "high", "yuv420p", "160x120", ":interlaced=1", 100, 1, 1, 1, false, true},
    {"high 4:2:2", "high422", "yuv422p", "160x120", "", 122, 2, 1, 1, false, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Encode& e, std::ostream* os) { *os << e.name; }

// One second at 25 frames per second gives the 25 access units the tests count on. A GOP of 10
// without scene cuts puts keyframes at 0, 10 and 20. The delimiters from aud=1 are what
// SplitAccessUnits cuts at.
std::vector<std::string> EncodeArgs(const Encode& e) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + e.size + ":rate=25:duration=1", "-pix_fmt", e.pixFmt,
          "-c:v", "libx264", "-profile:v", e.profile, "-bf", "2", "-g", "10", "-x264-params",
          "repeat-headers=1:aud=1:b-adapt=0:scenecut=0" + e.x264Params};
}

// Both baseline names share profile_idc 66. An unknown or absent name becomes -1, which no
// expected profile equals.
int ProfileIdcOf(const std::string& name) {
  if (name == "Constrained Baseline" || name == "Baseline") return 66;
  if (name == "Main") return 77;
  if (name == "High") return 100;
  if (name == "High 4:2:2") return 122;
  return -1;
}

class X264Streams : public ::testing::TestWithParam<Encode> {};

// Pairs access units with ffprobe's frames by index. That works because ProbeFrames sorts by file
// position, which is the order in which SplitAccessUnits finds the units.
TEST_P(X264Streams, AnnexBFramesMatchFfprobe) {
  const Encode& e = GetParam();
  const std::string path = MakeFixture(EncodeArgs(e), "h264");
  ASSERT_FALSE(path.empty());
  const Bytes stream = ReadFile(path);
  const auto units = SplitAccessUnits(stream);
  const auto probed = ProbeFrames(path);
  // The loop below indexes probed by unit, so both counts are settled before it runs.
  ASSERT_EQ(units.size(), 25u);
  ASSERT_EQ(units.size(), probed.size());

  // One header serves the whole stream, as it would for a caller reading frame after frame.
  BitstreamHeaderInfo header;
  int idrCount = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint8_t* au = stream.data() + units[i].first;
    const int32_t n = int32_t(units[i].second);
    EXPECT_EQ(int64_t(units[i].first), probed[i].pos) << e.name << " frame " << i;
    EXPECT_EQ(BitstreamGetFrameType(kH264, au, n, n, &header), probed[i].type) << e.name << " frame " << i;
    EXPECT_EQ(header.valid, 1);
    EXPECT_EQ(header.lengthPrefixed, 0);
    int32_t isKey = 0, isIdr = 0;
    // The combined call has to agree with the two separate tests: isIdr with the strict one, isKey
    // with the loose one.
    BitstreamAnalyzeFrameEx(kH264, au, n, n, &header, &isKey, &isIdr);
    const bool strict = BitstreamIsKeyFrame(kH264, au, n, n, &header);
    const bool loose = BitstreamIsKeyFrameLoose(kH264, au, n, n, &header);
    EXPECT_EQ(isIdr, strict ? 1 : 0);
    EXPECT_EQ(isKey, loose ? 1 : 0);
    // repeat-headers puts SPS and PPS into every keyframe, so the loose test
    // accepts exactly ffprobe's keyframes; only open GOPs have non-IDR ones.
    EXPECT_EQ(loose, probed[i].key) << e.name << " frame " << i;
    EXPECT_EQ(H264HasParamSets(au, n, &header), probed[i].key) << e.name << " frame " << i;
    if (!e.openGop || i == 0) EXPECT_EQ(strict, probed[i].key) << e.name << " frame " << i;
    else EXPECT_FALSE(strict) << e.name << " frame " << i;
    idrCount += strict;
  }
  // A closed GOP starts with an IDR picture at frames 0, 10 and 20; an open GOP has only the
  // first.
  EXPECT_EQ(idrCount, e.openGop ? 1 : 3);
}

// Takes the parameter sets out of the first access unit, parses them, and compares the fields with
// ffprobe's stream entry and with the expectations in Encode.
TEST_P(X264Streams, ParameterSetsMatchFfprobe) {
  const Encode& e = GetParam();
  const std::string path = MakeFixture(EncodeArgs(e), "h264");
  ASSERT_FALSE(path.empty());
  const Bytes stream = ReadFile(path);
  const auto units = SplitAccessUnits(stream);
  ASSERT_FALSE(units.empty());
  ParamSetTable table;
  InitParamSetTable(table);
  const uint8_t* au = stream.data();
  ASSERT_TRUE(H264ParseParamSets(au, int32_t(units[0].second), nullptr, table));
  // The delimiter takes six bytes: a four-byte start code, the unit header and one payload byte.
  EXPECT_EQ(table.audEnd, au + 6);

  H264SpsInfo sps;
  H264PpsInfo pps;
  ASSERT_TRUE(H264ParseSps(table.sps[0], table.spsSize[0], &sps)) << e.name;
  // The SPS has to be parsed first, because the PPS parser takes it as input.
  ASSERT_TRUE(H264ParsePps(table.pps[0], table.ppsSize[0], &sps, &pps)) << e.name;
  // Freed only after both parses, which read the units through the table's pointers.
  FreeParamSetTable(table);

  // Not const, since operator[] may insert: a key ffprobe did not report yields an empty string
  // and fails its comparison.
  auto probe = ProbeStream(path);
  EXPECT_EQ(sps.profile_idc, ProfileIdcOf(probe["profile"])) << probe["profile"];
  EXPECT_EQ(sps.profile_idc, e.profileIdc);
  EXPECT_EQ(std::to_string(sps.level_idc), probe["level"]);
  EXPECT_EQ(std::to_string(sps.max_num_reorder_frames), probe["has_b_frames"]);
  EXPECT_EQ(std::to_string(sps.sar_width) + ":" + std::to_string(sps.sar_height), probe["sample_aspect_ratio"]);
  EXPECT_EQ(sps.chroma_format_idc, e.chromaFormat);
  EXPECT_EQ(sps.bit_depth_luma, 8);
  EXPECT_EQ(sps.frame_mbs_only_flag, e.interlaced ? 0 : 1);
  EXPECT_EQ(sps.timing_info_present_flag, 1);
  EXPECT_EQ(sps.vui_parameters_present_flag, 1);
  // Frame size from macroblocks and crop units (4:2:0 and 4:2:2: two luma
  // samples across; down two lines per field pair or per 4:2:0 chroma row).
  const int fieldFactor = 2 - sps.frame_mbs_only_flag;
  const int cropX = 2;
  // One unit is two lines for progressive 4:2:0, four for interlaced 4:2:0 and one for progressive
  // 4:2:2.
  const int cropY = (sps.chroma_format_idc == 1 ? 2 : 1) * fieldFactor;
  const int width = sps.pic_width_in_mbs * 16 - cropX * int(sps.frame_crop_left_offset + sps.frame_crop_right_offset);
  // For 176x100, 7 map units give 112 lines, and 6 crop units of 2 lines leave 100. For interlaced
  // 160x120, 4 map units give 4 * 16 * 2 = 128 lines, and 2 crop units of 4 leave 120.
  const int height = sps.pic_height_in_map_units * 16 * fieldFactor -
                     cropY * int(sps.frame_crop_top_offset + sps.frame_crop_bottom_offset);
  EXPECT_EQ(std::to_string(width), probe["width"]);
  EXPECT_EQ(std::to_string(height), probe["height"]);
  EXPECT_EQ(pps.entropy_coding_mode_flag, e.cabac);
  EXPECT_EQ(pps.transform_8x8_mode_flag, e.transform8x8);
  EXPECT_EQ(pps.seq_parameter_set_id, sps.seq_parameter_set_id);
  if (e.x264Params == ":cqm=jvt") {
    // The default matrices: the PPS lists are the standard's default lists.
    const uint8_t intra4x4[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
    // Both tables are written row by row, not in the zig-zag order in which lists are coded: the
    // intra list would be coded 6, 13, 13, 20, while its first row is 6, 13, 20, 28.
    const uint8_t inter4x4[16] = {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34};
    // Lists 0 to 2 are the intra ones, 3 to 5 the inter ones.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(pps.scaling_list_4x4[k], intra4x4, 16), 0) << k;
    for (int k = 3; k < 6; ++k) EXPECT_EQ(std::memcmp(pps.scaling_list_4x4[k], inter4x4, 16), 0) << k;
    // The first and last entries are the same in either scan order. The inter list is looked up at
    // index 3, not 1.
    EXPECT_EQ(pps.scaling_list_8x8[0][0], 6);
    EXPECT_EQ(pps.scaling_list_8x8[0][63], 42);
    EXPECT_EQ(pps.scaling_list_8x8[3][0], 9);
    EXPECT_EQ(pps.scaling_list_8x8[3][63], 35);
  } else {
    // Without scaling matrices in the stream, the lists come out flat at 16.
    EXPECT_EQ(pps.scaling_list_4x4[0][5], 16);
  }
}

// Encodes the same settings twice, as MP4 and as Annex-B. The parameter sets of both are compared
// first, then the MP4 samples are read from mdat and checked against ffprobe.
TEST_P(X264Streams, Mp4SamplesAndAvcCMatchAnnexB) {
  const Encode& e = GetParam();
  const std::string mp4Path = MakeFixture(EncodeArgs(e), "mp4");
  const std::string rawPath = MakeFixture(EncodeArgs(e), "h264");
  ASSERT_FALSE(mp4Path.empty());
  const Bytes file = ReadFile(mp4Path);
  Mp4 mp4;
  WalkBoxes(file, 0, file.size(), mp4);
  ASSERT_FALSE(mp4.record.empty());
  ASSERT_EQ(mp4.sampleSizes.size(), 25u);

  // The avcC record holds the same units the Annex-B stream carries in band.
  ParamSetTable fromAvcC, inBand;
  InitParamSetTable(fromAvcC);
  InitParamSetTable(inBand);
  ASSERT_TRUE(H264ParseExtradata(mp4.record.data(), int32_t(mp4.record.size()), fromAvcC));
  const Bytes raw = ReadFile(rawPath);
  ASSERT_TRUE(H264ParseParamSets(raw.data(), int32_t(std::min<size_t>(raw.size(), 2000)), nullptr, inBand));
  // The sizes are asserted first so that memcmp cannot run past the shorter unit.
  ASSERT_EQ(fromAvcC.spsSize[0], inBand.spsSize[0]);
  EXPECT_EQ(std::memcmp(fromAvcC.sps[0], inBand.sps[0], size_t(inBand.spsSize[0])), 0);
  ASSERT_EQ(fromAvcC.ppsSize[0], inBand.ppsSize[0]);
  EXPECT_EQ(std::memcmp(fromAvcC.pps[0], inBand.pps[0], size_t(inBand.ppsSize[0])), 0);
  // And so the same signature.
  H264SpsInfo s1, s2;
  H264PpsInfo p1, p2;
  H264ParseSps(fromAvcC.sps[0], fromAvcC.spsSize[0], &s1);
  H264ParsePps(fromAvcC.pps[0], fromAvcC.ppsSize[0], &s1, &p1);
  H264ParseSps(inBand.sps[0], inBand.spsSize[0], &s2);
  H264ParsePps(inBand.pps[0], inBand.ppsSize[0], &s2, &p2);
  EXPECT_EQ(H264ParamSetSignature(&s1, 1200, &p1, 552), H264ParamSetSignature(&s2, 1200, &p2, 552));

  // Our avcC from the in-band sets equals the file's record up to its
  // high-profile extension, which we do not write.
  int32_t needed = 0;
  // A first call without a buffer only asks for the size; the second one fills a buffer of exactly
  // that size.
  H264BuildAvcC(inBand, nullptr, 0, &needed);
  Bytes built(static_cast<size_t>(needed));
  ASSERT_TRUE(H264BuildAvcC(inBand, built.data(), needed, &needed));
  // Guards the comparison below, which takes built.size() bytes from the record.
  ASSERT_LE(built.size(), mp4.record.size());
  EXPECT_EQ(built, Bytes(mp4.record.begin(), mp4.record.begin() + long(built.size())));
  FreeParamSetTable(fromAvcC);
  FreeParamSetTable(inBand);

  // Samples: length-prefixed with the avcC's four-byte lengths.
  BitstreamHeaderInfo header;
  BitstreamParseHeader(kAvc1, mp4.record.data(), int32_t(mp4.record.size()), &header, true);
  EXPECT_EQ(header.valid, 1);
  EXPECT_EQ(header.lengthPrefixed, 1);
  EXPECT_EQ(header.nalLengthSize, 4);
  const auto probed = ProbeFrames(mp4Path);
  ASSERT_EQ(probed.size(), mp4.sampleSizes.size());
  // Samples are taken as lying back to back from the start of mdat, which holds for a file with a
  // single track.
  size_t pos = mp4.mdatStart;
  for (size_t i = 0; i < mp4.sampleSizes.size(); ++i) {
    const uint8_t* sample = file.data() + pos;
    const int32_t n = int32_t(mp4.sampleSizes[i]);
    ASSERT_LE(pos + size_t(n), file.size());
    EXPECT_EQ(BitstreamGetFrameType(kAvc1, sample, n, n, &header), probed[i].type) << e.name << " sample " << i;
    EXPECT_EQ(BitstreamIsKeyFrameLoose(kAvc1, sample, n, n, &header), probed[i].key) << e.name << " sample " << i;
    // Callers that read frames from files pass only the first 530 bytes: the
    // answer is the same unless the first slice lies beyond them (the x264
    // settings SEI of the first frame is longer than that).
    const int32_t head = std::min(n, 530);
    BitstreamHeaderInfo fresh;  // framing detected from the frame
    // head is the number of bytes at hand and n the full size of the sample; the two differ only
    // for samples over 530 bytes.
    const int32_t partType = BitstreamGetFrameType(kAvc1, sample, head, n, &fresh);
    EXPECT_EQ(fresh.lengthPrefixed, 1);
    EXPECT_EQ(fresh.valid, 1);
    // Only the first sample may go unanswered, and only if it was cut: a -1 is accepted for i == 0
    // with n above 530, while each later sample has to match in full.
    if (partType != -1 || n <= 530 || i > 0) {
      EXPECT_EQ(partType, probed[i].type) << e.name << " sample " << i;
    }
    // Checked in one direction only: a yes from the cut sample has to hold for the whole one, but
    // the cut sample may miss a keyframe.
    if (BitstreamIsKeyFrame(kAvc1, sample, head, n, &header)) {
      EXPECT_TRUE(BitstreamIsKeyFrame(kAvc1, sample, n, n, &header));
    }
    pos += size_t(n);
  }
  // Ending exactly at the end of mdat confirms that no sample was skipped and no gap lies between
  // them.
  EXPECT_EQ(pos, mp4.mdatStart + mp4.mdatSize);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "high 4:2:2" becomes
// high_4_2_2. The cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Profiles, X264Streams, ::testing::ValuesIn(kEncodes), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// Encodes the same five frames at two levels and expects equal signatures, so a mere change of
// level does not make two streams look different.
TEST(X264Signatures, LevelDoesNotCount) {
  // Returns the parsed level along with the signature, so the test can show that the levels really
  // differ.
  auto signatureOf = [](const std::string& level) {
    const std::string path = MakeFixture({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=0.2",
                                          "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "high",
                                          "-level", level}, "h264");
    const Bytes s = ReadFile(path);
    ParamSetTable t;
    InitParamSetTable(t);
    H264ParseParamSets(s.data(), int32_t(std::min<size_t>(s.size(), 1000)), nullptr, t);
    H264SpsInfo sps;
    H264PpsInfo pps;
    EXPECT_TRUE(H264ParseSps(t.sps[0], t.spsSize[0], &sps));
    EXPECT_TRUE(H264ParsePps(t.pps[0], t.ppsSize[0], &sps, &pps));
    FreeParamSetTable(t);
    return std::make_pair(sps.level_idc, H264ParamSetSignature(&sps, 1200, &pps, 552));
  };
  const auto a = signatureOf("3.0"), b = signatureOf("4.1");
  // level_idc is ten times the level: 3.0 is 30 and 4.1 is 41.
  EXPECT_EQ(a.first, 30);
  EXPECT_EQ(b.first, 41);
  EXPECT_EQ(a.second, b.second);
  // Equal values alone would also come from two calls that both ended in 0.
  EXPECT_GT(a.second, 0);
}

}  // namespace
}  // namespace orv
