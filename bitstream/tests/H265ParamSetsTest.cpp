/*
 * Tests the reading of HEVC video, sequence and picture parameter sets into plain records, both
 * from bit streams written by hand and from short clips encoded with x265 and compared with
 * ffprobe. On the hand-made path a fields struct goes through a Build function, which writes the
 * syntax in stream order and escapes it, and then through a small Parse wrapper into a record. A
 * picture parameter set is read against a sequence record, so its tests parse that one first. The
 * profile, scaling-list and reference-set readers are also driven directly on a bit reader. Many
 * tests look into a record after a failed parse, because the values read up to the failure tell
 * where the parser stopped.
 */
#include "bitstream/H265ParamSets.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "bitstream/tests/TestBitWriter.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

using test::TestBitWriter;
using Writer = std::function<void(TestBitWriter&)>;

// ---------------------------------------------------------------------------
// Hand-made parameter sets

void PutLayerPtl(TestBitWriter& w, uint32_t profileIdc) {
  // One layer takes 2+1+5+32+4+32+12 = 88 bits, and the level byte is not among them. The
  // short-data test further down relies on this size when it offers 87 bits.
  w.Put(2, 0).Put(1, 0).Put(5, profileIdc);
  // Of the 32 compatibility flags, the one whose index equals the profile is set, so profile 4
  // sets flag 4.
  for (int j = 0; j < 32; ++j) w.Flag(j == static_cast<int>(profileIdc));
  w.Put(4, 0b1001).Put(32, 0).Put(12, 0);
}

// Describes a sub-layer below the highest one. The level is written to the stream only if
// levelPresent is set, and the sub-layer's profile is the one given for the general layer.
struct SubLayerPtl {
  bool profilePresent = false;
  bool levelPresent = false;
  uint32_t level = 0;
};

// Writes the general layer, its level, a pair of presence flags per lower sub-layer, and then the
// parts those flags announce. The highest sub-layer has no flags of its own, because the general
// level stands for it. Sub-layers past the end of subs are written as having neither profile nor
// level.
void PutPtl(TestBitWriter& w, uint32_t maxSubLayers, uint32_t profileIdc = 1, uint32_t level = 93,
            const std::vector<SubLayerPtl>& subs = {}) {
  PutLayerPtl(w, profileIdc);
  w.Put(8, level);
  for (uint32_t i = 0; i + 1 < maxSubLayers; ++i) {
    const SubLayerPtl s = i < subs.size() ? subs[i] : SubLayerPtl{};
    w.Flag(s.profilePresent).Flag(s.levelPresent);
  }
  // With more than one sub-layer the flag pairs are filled up to eight, 16 bits in all. For three
  // sub-layers that is two real pairs and six zero pairs; without the filling, the reader would
  // take the sub-layer data from the wrong position.
  if (maxSubLayers > 1) {
    for (uint32_t i = maxSubLayers - 1; i < 8; ++i) w.Put(2, 0);
  }
  // The payloads need a second loop, since all flag pairs come before the first payload in the
  // stream.
  for (uint32_t i = 0; i + 1 < maxSubLayers; ++i) {
    const SubLayerPtl s = i < subs.size() ? subs[i] : SubLayerPtl{};
    if (s.profilePresent) PutLayerPtl(w, profileIdc);
    if (s.levelPresent) w.Put(8, s.level);
  }
}

// Input for BuildVps. Nothing ties the number of rows in layers to the other fields: with ordering
// true the stream needs one row per sub-layer, with ordering false a single row.
struct VpsFields {
  uint32_t reservedThree = 3;
  uint32_t maxSubLayersMinus1 = 0;
  bool ordering = true;
  // dec_pic_buffering_minus1, reorder, latency_increase_plus1, per written sub-layer
  std::vector<std::array<uint32_t, 3>> layers{{4, 2, 3}};
  bool timing = false;
  // Takes effect only together with timing, as the early return sits inside the timing branch.
  bool endAfterTimeScale = false;
  uint64_t numHrd = 0;
};

// Writes the header and all fields in stream order. Values are not checked, so tests can ask for
// ones the parser must refuse.
std::vector<uint8_t> BuildVps(const VpsFields& s) {
  TestBitWriter w;
  // The NAL type sits in bits 1 to 6 of the first byte: 0x40 >> 1 is 32, a video parameter set. In
  // the same way 0x42 gives 33 for the sequence set and 0x44 gives 34 for the picture set.
  w.Put(16, 0x4001);
  // The parameter set id is 5, so a test can tell a value that was read from a cleared field. The
  // six zero bits are the layer count minus one, which makes the record's count 1.
  w.Put(4, 5).Put(2, s.reservedThree).Put(6, 0).Put(3, s.maxSubLayersMinus1).Flag(true).Put(16, 0xFFFF);
  PutPtl(w, s.maxSubLayersMinus1 + 1);
  w.Flag(s.ordering);
  for (const auto& l : s.layers) w.Ue(l[0]).Ue(l[1]).Ue(l[2]);
  w.Put(6, 0).Ue(0);
  w.Flag(s.timing);
  if (s.timing) {
    w.Put(32, 1001).Put(32, 30000);
    // Stops right behind the time scale, so the parser meets the end of the data where the tick
    // flag and the HRD count would be.
    if (s.endAfterTimeScale) return w.Data();
    // The tick count is stored minus one: a coded 1 is read back as 2.
    w.Flag(true).Ue(1).Ue(s.numHrd);
    for (uint64_t i = 0; i < s.numHrd; ++i) {
      w.Ue(0);
      // The first HRD has no flag for its common parameters, as they are implied there. Later ones
      // carry it, so a count of 2 covers both forms.
      if (i > 0) w.Flag(true);
      // hrd_parameters(1, 1): NAL HRD, one CPB
      w.Flag(true).Flag(false).Flag(false).Put(4, 1).Put(4, 1).Put(15, 0);
      w.Flag(true).Ue(0).Ue(0);  // fixed rate, elemental duration; low_delay 0 -> cpb_cnt
      w.Ue(1000).Ue(2000).Flag(false);
    }
  }
  w.Flag(false).Trailing();
  return test::EscapeNal(w.Data());
}

// Input for BuildSps. The defaults describe a 64x48, 8-bit, 4:2:0 picture that parses, so each
// test changes just the fields it is about.
struct SpsFields {
  uint32_t maxSubLayersMinus1 = 0;
  uint32_t profileIdc = 1;
  uint32_t chroma = 1;
  bool separatePlanes = false;
  uint32_t width = 64;
  uint32_t height = 48;
  bool conformanceWindow = false;
  uint32_t depthLumaMinus8 = 0;
  uint32_t depthChromaMinus8 = 0;
  bool ordering = true;
  std::vector<std::array<uint32_t, 3>> layers{{4, 2, 0}};
  Writer scaling;  // empty: scaling_list_enabled_flag 0
  // Must write the number of short-term sets first; the default writes a count of zero and
  // therefore no sets.
  Writer rps = [](TestBitWriter& w) { w.Ue(0); };
  int pcmLumaMinus1 = -1;  // -1: pcm_enabled_flag 0
  int ltCount = -1;        // -1: long_term_ref_pics_present_flag 0
  Writer vui;        // empty: vui_parameters_present_flag 0
  // Ends the data right behind the VUI. It has no effect while vui is empty.
  bool stopInVui = false;
};

// Writes the sequence parameter set in stream order. Fields that depend on a flag are written only
// when that flag is set, as otherwise every later field would be read from a shifted position.
std::vector<uint8_t> BuildSps(const SpsFields& s) {
  TestBitWriter w;
  w.Put(16, 0x4201);
  w.Put(4, 0).Put(3, s.maxSubLayersMinus1).Flag(true);
  PutPtl(w, s.maxSubLayersMinus1 + 1, s.profileIdc);
  w.Ue(0).Ue(s.chroma);
  // The separate-planes bit exists in the stream only for chroma format 3.
  if (s.chroma == 3) w.Flag(s.separatePlanes);
  w.Ue(s.width).Ue(s.height).Flag(s.conformanceWindow);
  // Four different offsets, so that a swapped pair would show up in the details test.
  if (s.conformanceWindow) w.Ue(1).Ue(2).Ue(3).Ue(4);
  // The last value is the length of the picture order count's low bits minus 4, so 4 means 8 bits.
  // The long-term entries below are written 8 bits wide for that reason; change the two together.
  w.Ue(s.depthLumaMinus8).Ue(s.depthChromaMinus8).Ue(4);
  w.Flag(s.ordering);
  for (const auto& l : s.layers) w.Ue(l[0]).Ue(l[1]).Ue(l[2]);
  // Block sizes as logarithms: the smallest coding block is 0 + 3 = 3, which is 8 samples, and the
  // difference of 2 makes the largest 5, which is 32. Then come the transform block sizes and the
  // two hierarchy depths.
  w.Ue(0).Ue(2).Ue(0).Ue(3).Ue(1).Ue(2);
  w.Flag(static_cast<bool>(s.scaling));
  if (s.scaling) s.scaling(w);
  w.Flag(true).Flag(true).Flag(s.pcmLumaMinus1 >= 0);  // amp, sao, pcm
  // Both PCM depths are stored minus one, so the chroma value 6 means 7 bits. The sizes 0 and 2
  // give logarithms 3 and 5, and the final bit turns off the loop filter for PCM blocks.
  if (s.pcmLumaMinus1 >= 0) w.Put(4, static_cast<uint64_t>(s.pcmLumaMinus1)).Put(4, 6).Ue(0).Ue(2).Flag(true);
  s.rps(w);
  w.Flag(s.ltCount >= 0);
  if (s.ltCount >= 0) {
    w.Ue(static_cast<uint64_t>(s.ltCount));
    // Entry i has the low bits 0x40 + i and is marked used when i is even, so neighbours differ in
    // both fields. Even the 40 entries of the overflow case stay within 8 bits, ending at 0x67.
    for (int i = 0; i < s.ltCount; ++i) w.Put(8, 0x40 + i).Flag(i % 2 == 0);
  }
  w.Flag(true).Flag(true);  // temporal mvp, strong intra smoothing
  w.Flag(static_cast<bool>(s.vui));
  if (s.vui) {
    s.vui(w);
    // Leaves out the extension flag and the trailing bits, which lets a test decide exactly how
    // many bits remain inside the VUI.
    if (s.stopInVui) return test::EscapeNal(w.Data());
  }
  w.Flag(false).Trailing();
  return test::EscapeNal(w.Data());
}

// Input for BuildPps. The id of the set itself is fixed at 3, while spsId must match the sequence
// record's id 0 for the parse to go on.
struct PpsFields {
  uint32_t spsId = 0;
  int32_t cbOffset = 0;
  int32_t crOffset = 0;
  Writer tiles;  // empty: tiles_enabled_flag 0
  bool deblockControl = false;
  bool deblockDisabled = false;
  int32_t betaDiv2 = 0;
  int32_t tcDiv2 = 0;
  Writer extension;  // empty: pps_extension_present_flag 0
  // Only zero or non-zero matters; the block size is written by the extension writer.
  uint32_t transformSkip = 0;
};

// Writes the picture parameter set in stream order. The fixed values differ from the parser's
// defaults where a test compares them, such as an initial QP offset of -3 against 0.
std::vector<uint8_t> BuildPps(const PpsFields& s) {
  TestBitWriter w;
  w.Put(16, 0x4401);
  w.Ue(3).Ue(s.spsId).Flag(false).Flag(false).Put(3, 0).Flag(true).Flag(false);
  // The default reference counts are stored minus one, so the first list has 2 active pictures and
  // the second has 1.
  w.Ue(1).Ue(0).Se(-3);
  w.Flag(false).Flag(s.transformSkip != 0).Flag(true).Ue(1);
  w.Se(s.cbOffset).Se(s.crOffset);
  w.Flag(false).Flag(true).Flag(false).Flag(false);
  w.Flag(static_cast<bool>(s.tiles)).Flag(false);
  if (s.tiles) s.tiles(w);
  w.Flag(true).Flag(s.deblockControl);
  if (s.deblockControl) {
    w.Flag(false).Flag(s.deblockDisabled);
    // The two offsets are present only while the deblocking filter is on, and they are coded at
    // half their value.
    if (!s.deblockDisabled) w.Se(s.betaDiv2).Se(s.tcDiv2);
  }
  // The 1 is the parallel merge level minus 2, read back as 3.
  w.Flag(false).Flag(false).Ue(1).Flag(false);
  w.Flag(static_cast<bool>(s.extension));
  if (s.extension) s.extension(w);
  w.Trailing();
  return test::EscapeNal(w.Data());
}

// Makes a record with every byte set to 0xEE, so that a field the parser leaves alone cannot pass
// for a zero it stored. The bytes are overwritten directly, so T must be trivially copyable.
template <typename T>
std::unique_ptr<T> Fresh() {
  auto p = std::make_unique<T>();
  std::memset(static_cast<void*>(p.get()), 0xEE, sizeof(T));
  return p;
}

bool ParseVps(const std::vector<uint8_t>& b, H265VpsInfo* v) {
  return H265ParseVps(b.data(), static_cast<int32_t>(b.size()), v);
}
bool ParseSps(const std::vector<uint8_t>& b, H265SpsInfo* s) {
  return H265ParseSps(b.data(), static_cast<int32_t>(b.size()), s);
}
bool ParsePps(const std::vector<uint8_t>& b, const H265SpsInfo* s, H265PpsInfo* p) {
  return H265ParsePps(b.data(), static_cast<int32_t>(b.size()), s, p);
}

// Checks the bytes from `from` up to but not including `to`, counted from p. Padding inside the
// range counts as well, and an empty range is true.
bool AllZero(const void* p, size_t from, size_t to) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = from; i < to; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Streams made by the encoder

struct EncodedParamSets {
  std::vector<uint8_t> vps, sps, pps;
};

// Keeps the first unit of each kind; later repeats are ignored. A kind that does not occur stays
// an empty vector, which callers have to check themselves if it matters.
EncodedParamSets FirstParamSets(const std::string& path) {
  EncodedParamSets out;
  for (const auto& unit : test::SplitAnnexB(test::ReadFileBytes(path))) {
    // The NAL header is two bytes long, so shorter units have no complete header.
    if (unit.size() < 2) continue;
    const int type = (unit[0] >> 1) & 0x3F;
    if (type == 32 && out.vps.empty()) out.vps = unit;
    if (type == 33 && out.sps.empty()) out.sps = unit;
    if (type == 34 && out.pps.empty()) out.pps = unit;
  }
  return out;
}

// Asks ffprobe for one field of the first video stream and cuts the line end, so the answer
// compares directly with a number turned into text. It serves as a second opinion from outside
// this parser.
std::string ProbeField(const std::string& path, const std::string& field) {
  std::string v = test::Ffprobe(
      {"-select_streams", "v:0", "-show_entries", "stream=" + field, "-of", "default=nw=1:nk=1"}, path);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// Placed before each test's own settings. One frame thread and no thread pools keep x265 from
// adapting its threading to the machine.
const char* kCommonX265 = "log-level=error:frame-threads=1:pools=none:info=0";

// Encodes one second of a test pattern, so the frame rate is also the number of frames. The
// default filter "null" passes pictures through; tests use the parameter to set the sample aspect
// ratio.
std::string MakeHevc(const std::string& size, int rate, const std::string& pixFmt, const std::string& params,
                     const std::string& filter = "null") {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + std::to_string(rate), "-t", "1",
                            "-vf", filter, "-pix_fmt", pixFmt, "-c:v", "libx265", "-x265-params",
                            std::string(kCommonX265) + ":" + params},
                           "hevc");
}

TEST(H265ParamSetsEncoded, MainProfileSetsReadBackTheEncoderSettings) {
  const std::string path =
      MakeHevc("64x48", 10, "yuv420p",
               "keyint=10:bframes=2:sao=0:strong-intra-smoothing=0:cbqpoffs=3:crqpoffs=-2:deblock=1,-2:"
               "min-cu-size=8:ctu=32",
               "setsar=4/3");
  ASSERT_FALSE(path.empty());
  const EncodedParamSets units = FirstParamSets(path);
  // FirstParamSets reports a missing kind as an empty vector, so this gives a clearer failure than
  // a refused parse would.
  ASSERT_FALSE(units.vps.empty() || units.sps.empty() || units.pps.empty());
  auto vps = Fresh<H265VpsInfo>();
  auto sps = Fresh<H265SpsInfo>();
  auto pps = Fresh<H265PpsInfo>();
  ASSERT_TRUE(ParseVps(units.vps, vps.get()));
  ASSERT_TRUE(ParseSps(units.sps, sps.get()));
  ASSERT_TRUE(ParsePps(units.pps, sps.get(), pps.get()));

  EXPECT_EQ(ProbeField(path, "profile"), "Main");
  // The unary plus promotes byte-sized fields to int, so that gtest prints a number and not a
  // character when a check fails.
  EXPECT_EQ(+vps->ptl.general.profile_idc, 1);
  EXPECT_EQ(+sps->ptl.general.profile_idc, 1);
  EXPECT_EQ(std::to_string(sps->ptl.general.level_idc), ProbeField(path, "level"));
  EXPECT_EQ(+vps->ptl.general.level_idc, sps->ptl.general.level_idc);
  EXPECT_EQ(std::to_string(sps->pic_width_in_luma_samples), ProbeField(path, "width"));
  EXPECT_EQ(std::to_string(sps->pic_height_in_luma_samples), ProbeField(path, "height"));
  EXPECT_EQ(+vps->vps_max_sub_layers, 1);
  EXPECT_EQ(+vps->vps_max_num_reorder_pics[0], 2);  // bframes=2
  EXPECT_EQ(+sps->temporal_layer[0].sps_max_num_reorder_pics, 2);
  // ffprobe's has_b_frames is the reorder depth, so the same number is checked against the encoder
  // setting and against an outside reader.
  EXPECT_EQ(std::to_string(sps->temporal_layer[0].sps_max_num_reorder_pics), ProbeField(path, "has_b_frames"));
  EXPECT_EQ(+sps->chroma_format_idc, 1);
  EXPECT_EQ(+sps->bit_depth_luma, 8);
  EXPECT_EQ(+sps->log2_min_luma_coding_block_size, 3u);  // min-cu-size=8
  EXPECT_EQ(+sps->log2_min_luma_coding_block_size + sps->log2_diff_max_min_luma_coding_block_size, 5u);  // ctu=32
  EXPECT_EQ(+sps->sample_adaptive_offset_enabled_flag, 0);
  EXPECT_EQ(+sps->strong_intra_smoothing_enabled_flag, 0);
  EXPECT_EQ(+sps->vui_parameters_present_flag, 1);
  EXPECT_EQ(+sps->vui.sar_width, 4);
  EXPECT_EQ(+sps->vui.sar_height, 3);
  EXPECT_EQ(+sps->vui.vui_timing_info_present_flag, 1);
  EXPECT_EQ(+sps->vui.vui_num_units_in_tick, 1u);
  // One tick of 1/10 second per picture is the 10 frames per second passed to MakeHevc.
  EXPECT_EQ(+sps->vui.vui_time_scale, 10u);
  EXPECT_EQ(+pps->pps_cb_qp_offset, 3);
  EXPECT_EQ(+pps->pps_cr_qp_offset, -2);
  EXPECT_EQ(+pps->deblocking_filter_control_present_flag, 1);
  // The record holds the deblocking offsets doubled: x265's tC 1 becomes 2 and its beta -2 becomes
  // -4.
  EXPECT_EQ(+pps->pps_tc_offset, 2);     // deblock tC 1
  EXPECT_EQ(+pps->pps_beta_offset, -4);  // deblock beta -2
  EXPECT_EQ(+pps->num_tile_columns, 1);
  // No tiles were asked for, so the single column and the uniform spacing are the parser's
  // defaults, not values from the stream.
  EXPECT_EQ(+pps->uniform_spacing_flag, 1);
  EXPECT_EQ(+pps->log2_max_transform_skip_block_size, 2);
}

TEST(H265ParamSetsEncoded, RangeExtensionStreamWithHrdAndColourReadsToTheEnd) {
  const std::string path =
      MakeHevc("96x64", 25, "yuv444p10le",
               "keyint=25:bframes=0:scaling-list=default:hrd=1:vbv-bufsize=500:vbv-maxrate=400:tskip=1:"
               "colorprim=bt709:transfer=bt709:colormatrix=bt709:range=full");
  ASSERT_FALSE(path.empty());
  const EncodedParamSets units = FirstParamSets(path);
  auto vps = Fresh<H265VpsInfo>();
  auto sps = Fresh<H265SpsInfo>();
  auto pps = Fresh<H265PpsInfo>();
  ASSERT_TRUE(ParseVps(units.vps, vps.get()));
  ASSERT_TRUE(ParseSps(units.sps, sps.get()));
  ASSERT_TRUE(ParsePps(units.pps, sps.get(), pps.get()));

  EXPECT_EQ(ProbeField(path, "profile"), "Rext");
  EXPECT_EQ(+sps->ptl.general.profile_idc, 4);
  EXPECT_EQ(std::to_string(sps->ptl.general.level_idc), ProbeField(path, "level"));
  EXPECT_EQ(ProbeField(path, "pix_fmt"), "yuv444p10le");
  EXPECT_EQ(+sps->chroma_format_idc, 3);
  EXPECT_EQ(+sps->bit_depth_luma, 10);
  EXPECT_EQ(+sps->pic_width_in_luma_samples, 96);
  EXPECT_EQ(std::to_string(sps->temporal_layer[0].sps_max_num_reorder_pics), ProbeField(path, "has_b_frames"));
  // Default scaling lists, no explicit data.
  EXPECT_EQ(+sps->scaling_list_enabled_flag, 1);
  H265ScalingLists defaults{};
  H265SetDefaultScalingLists(&defaults);
  // The comparison covers the whole structure, so a single wrong factor or DC value in any of the
  // lists fails it.
  EXPECT_EQ(std::memcmp(&sps->scaling_lists, &defaults, sizeof defaults), 0);
  // Colour description as ffprobe reports it: bt709 is 1 everywhere, full range.
  EXPECT_EQ(ProbeField(path, "color_primaries"), "bt709");
  EXPECT_EQ(ProbeField(path, "color_range"), "pc");
  EXPECT_EQ(+sps->vui.colour_primaries, 1);
  EXPECT_EQ(+sps->vui.transfer_characteristics, 1);
  EXPECT_EQ(+sps->vui.matrix_coeffs, 1);
  EXPECT_EQ(+sps->vui.video_full_range_flag, 1);
  // The HRD inside the VUI is stepped over exactly: the time scale before it
  // and nothing after it is misread (the parse would fail otherwise).
  EXPECT_EQ(+sps->vui.vui_hrd_parameters_present_flag, 1);
  EXPECT_EQ(+sps->vui.vui_time_scale, 25u);
  EXPECT_EQ(+pps->transform_skip_enabled_flag, 1);
}

// Encodes the same picture at 10 and 12 frames per second and once more with another aspect ratio.
// The first two differ in the VUI time scale, which the signature counts as zero; the aspect ratio
// lies in bytes that do count.
TEST(H265ParamSetsEncoded, SignatureIgnoresTheFrameRateButNotTheAspectRatio) {
  auto signatureOf = [](const std::string& path) {
    const EncodedParamSets units = FirstParamSets(path);
    auto vps = Fresh<H265VpsInfo>();
    auto sps = Fresh<H265SpsInfo>();
    auto pps = Fresh<H265PpsInfo>();
    ParseVps(units.vps, vps.get());
    ParseSps(units.sps, sps.get());
    ParsePps(units.pps, sps.get(), pps.get());
    return H265ParamSetSignature(vps.get(), sizeof(H265VpsInfo), sps.get(), sizeof(H265SpsInfo), pps.get(),
                                 sizeof(H265PpsInfo));
  };
  const std::string params = "keyint=10:bframes=0";
  const int32_t at10 = signatureOf(MakeHevc("64x48", 10, "yuv420p", params));
  const int32_t at12 = signatureOf(MakeHevc("64x48", 12, "yuv420p", params));
  const int32_t wide = signatureOf(MakeHevc("64x48", 10, "yuv420p", params, "setsar=16/11"));
  EXPECT_EQ(at10, at12);
  EXPECT_NE(at10, wide);
}

// ---------------------------------------------------------------------------
// Signature

TEST(H265Signature, WeightsRestartPerRecordAndTimeScalesCountZero) {
  EXPECT_EQ(H265ParamSetSignature(nullptr, 0, nullptr, 0, nullptr, 0), 0);
  H265VpsInfo vps{};
  H265SpsInfo sps{};
  H265PpsInfo pps{};
  // With a size of 0 a record adds nothing, even if its pointer is valid.
  EXPECT_EQ(H265ParamSetSignature(&vps, 0, &sps, 0, &pps, 0), 0);

  reinterpret_cast<uint8_t*>(&pps)[0] = 5;
  EXPECT_EQ(H265ParamSetSignature(nullptr, 0, nullptr, 0, &pps, sizeof pps), 5);
  reinterpret_cast<uint8_t*>(&pps)[0] = 0;
  reinterpret_cast<uint8_t*>(&pps)[10] = 5;
  // Byte 10 has weight 11, and 5 * 11 = 55; the same 5 at byte 0 gave 5.
  EXPECT_EQ(H265ParamSetSignature(nullptr, 0, nullptr, 0, &pps, sizeof pps), 55);

  H265VpsInfo a{};
  H265VpsInfo b{};
  b.vps_time_scale = 90000;
  EXPECT_EQ(H265ParamSetSignature(&a, sizeof a, nullptr, 0, nullptr, 0),
            H265ParamSetSignature(&b, sizeof b, nullptr, 0, nullptr, 0));
  b.vps_num_units_in_tick = 1;
  EXPECT_EQ(H265ParamSetSignature(&b, sizeof b, nullptr, 0, nullptr, 0) -
                H265ParamSetSignature(&a, sizeof a, nullptr, 0, nullptr, 0),
            441);

  H265SpsInfo c{};
  c.vui.vui_time_scale = 30000;
  EXPECT_EQ(H265ParamSetSignature(nullptr, 0, &c, sizeof c, nullptr, 0), 0);
  c.ptl.general.level_idc = 2;
  // A level of 2 adds 2 * 300, so the byte sits at offset 299. The time scale is still set and
  // still counts as zero.
  EXPECT_EQ(H265ParamSetSignature(nullptr, 0, &c, sizeof c, nullptr, 0), 600);

  H265VpsInfo v1{};
  H265SpsInfo s1{};
  H265PpsInfo p1{};
  reinterpret_cast<uint8_t*>(&v1)[0] = 1;
  reinterpret_cast<uint8_t*>(&s1)[0] = 1;
  reinterpret_cast<uint8_t*>(&p1)[0] = 1;
  // Each record's first byte has weight 1 again, so the sum is 1 + 1 + 1. With weights running on
  // across records, the second and third byte would add far more.
  EXPECT_EQ(H265ParamSetSignature(&v1, sizeof v1, &s1, sizeof s1, &p1, sizeof p1), 3);
}

TEST(H265Signature, WrapsAt32Bits) {
  std::vector<uint8_t> ones(sizeof(H265SpsInfo), 0xFF);
  H265SpsInfo sps;
  std::memcpy(&sps, ones.data(), sizeof sps);
  // With every counted byte at 255, an unwrapped sum would be a multiple of 255, and 340128430 is
  // not. Adding five times 2^32 gives 21814964910, which is 255 * 85548882.
  EXPECT_EQ(H265ParamSetSignature(nullptr, 0, &sps, sizeof sps, nullptr, 0), 340128430);
}

// ---------------------------------------------------------------------------
// Video parameter set

TEST(H265Vps, RejectionsKeepWhatWasReadBefore) {
  auto v = Fresh<H265VpsInfo>();
  VpsFields reserved;
  reserved.reservedThree = 2;
  EXPECT_FALSE(ParseVps(BuildVps(reserved), v.get()));
  EXPECT_EQ(+v->vps_video_parameter_set_id, 5);
  // The record was filled with 0xEE, so zeros in front of the id show that the parser clears the
  // record before it reads.
  EXPECT_TRUE(AllZero(v.get(), 0, offsetof(H265VpsInfo, vps_video_parameter_set_id)));

  VpsFields eight;
  // A coded 7 means eight sub-layers, one more than HEVC allows. The count is stored before the
  // refusal, while the profile is not reached: it reads 0 although the stream carries 1.
  eight.maxSubLayersMinus1 = 7;
  EXPECT_FALSE(ParseVps(BuildVps(eight), v.get()));
  EXPECT_EQ(+v->vps_max_layers, 1);
  EXPECT_EQ(+v->vps_max_sub_layers, 8);
  EXPECT_EQ(+v->vps_temporal_id_nesting_flag, 1);
  EXPECT_EQ(+v->ptl.general.profile_idc, 0);

  // The values are coded minus one, so 15 means 16 pictures and passes, while 16 means 17 and
  // fails. The reorder depth of 20 is larger than either buffer size and is not refused.
  for (uint32_t buffering : {15u, 16u}) {
    VpsFields fields;
    fields.layers = {{buffering, 20, 0}};
    EXPECT_EQ(ParseVps(BuildVps(fields), v.get()), buffering == 15) << buffering;
    EXPECT_EQ(+v->vps_max_num_reorder_pics[0], 20);
    // The latency is stored as coded minus one, so a coded 0 becomes -1. It is there in the
    // failing round too, which shows that the whole row is read before the check.
    EXPECT_EQ(+v->vps_max_latency_increase[0], -1);
  }
}

TEST(H265Vps, SubLayerOrderingAndTiming) {
  auto v = Fresh<H265VpsInfo>();
  VpsFields three;
  three.maxSubLayersMinus1 = 2;
  three.ordering = false;
  // One row stands for all three sub-layers. The VPS record puts it at the highest index, 2, with
  // 3 + 1 = 4 buffers and 5 - 1 = 4 latency, and leaves indices 0 and 1 at zero. The SPS record,
  // tested below, fills all indices.
  three.layers = {{3, 1, 5}};
  ASSERT_TRUE(ParseVps(BuildVps(three), v.get()));
  EXPECT_EQ(+v->vps_max_dec_pic_buffering[2], 4);
  EXPECT_EQ(+v->vps_max_num_reorder_pics[2], 1);
  EXPECT_EQ(+v->vps_max_latency_increase[2], 4);
  EXPECT_EQ(+v->vps_max_dec_pic_buffering[0], 0);
  EXPECT_EQ(+v->vps_max_dec_pic_buffering[1], 0);
  EXPECT_TRUE(AllZero(v.get(), offsetof(H265VpsInfo, vps_timing_info_present_flag),
                      offsetof(H265VpsInfo, vps_video_parameter_set_id)));

  VpsFields timed;
  timed.timing = true;
  timed.numHrd = 2;
  ASSERT_TRUE(ParseVps(BuildVps(timed), v.get()));
  EXPECT_EQ(+v->vps_num_units_in_tick, 1001u);
  EXPECT_EQ(+v->vps_time_scale, 30000u);
  EXPECT_EQ(+v->vps_num_ticks_poc_diff_one, 2);
  EXPECT_EQ(+v->vps_num_hrd_parameters, 2);

  VpsFields cut;
  cut.timing = true;
  cut.endAfterTimeScale = true;
  EXPECT_FALSE(ParseVps(BuildVps(cut), v.get()));
  EXPECT_EQ(+v->vps_time_scale, 30000u);
  // The count lies past the end of the data; the record then holds all one bits in this field, not
  // zero.
  EXPECT_EQ(static_cast<uint32_t>(v->vps_num_hrd_parameters), 4294967295u);
}

// Checks that the amount of work follows the data present and not the count the stream claims.
TEST(H265Vps, HugeHrdCountStopsAtTheEndOfTheData) {
  // Timing information with an HRD count of 2^31 - 1 and no data behind it.
  TestBitWriter w;
  w.Put(16, 0x4001).Put(4, 0).Put(2, 3).Put(6, 0).Put(3, 0).Flag(true).Put(16, 0xFFFF);
  PutPtl(w, 1);
  w.Flag(true).Ue(4).Ue(2).Ue(3).Put(6, 0).Ue(0).Flag(true).Put(32, 1).Put(32, 25).Flag(false);
  // This count takes 63 bits: 31 zeros, a one and 31 more bits. The single byte behind it cannot
  // hold even one HRD.
  w.Ue(0x7FFFFFFFull).Put(8, 0xFF);
  auto v = Fresh<H265VpsInfo>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ParseVps(test::EscapeNal(w.Data()), v.get()));
  // Microseconds of work; only a loop over the count would reach the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(test::HangBoundMs(2000)));
  // The claimed count stays in the record after the failure, so a caller that ignores the result
  // would see it.
  EXPECT_EQ(+v->vps_num_hrd_parameters, 0x7FFFFFFF);
  EXPECT_EQ(+v->vps_time_scale, 25u);
}

TEST(H265Ptl, ShortDataAndSubLayerLevels) {
  // 87 bits: too short for the general layer, nothing stored.
  std::vector<uint8_t> bytes(11, 0xFF);
  BitReader r;
  BitReaderSet(r, bytes.data(), 87);
  H265ProfileTierLevel ptl{};
  EXPECT_EQ(H265ReadProfileTierLevel(r, &ptl, 1), -1);
  EXPECT_TRUE(AllZero(&ptl, 0, sizeof ptl));

  TestBitWriter w;
  PutPtl(w, 3, 1, 120, {SubLayerPtl{false, true, 90}, SubLayerPtl{}});
  const auto data = w.Data();
  // The reader gets the exact bit count rather than whole bytes: 88 for the general layer, 8 for
  // its level, 16 for the flag pairs and 8 for the one sub-layer level, 120 in all. Only then does
  // the check for zero bits left prove that everything was consumed.
  BitReaderSet(r, data.data(), static_cast<int32_t>(w.BitCount()));
  ASSERT_EQ(H265ReadProfileTierLevel(r, &ptl, 3), 0);
  EXPECT_EQ(+ptl.general.level_idc, 120);
  EXPECT_EQ(+ptl.sub_layer_level_present_flag[0], 1);
  EXPECT_EQ(+ptl.sub_layer[0].level_idc, 90);
  EXPECT_EQ(+ptl.sub_layer[0].profile_idc, 0);
  EXPECT_TRUE(AllZero(&ptl.sub_layer[1], 0, sizeof(H265LayerPtl)));
  EXPECT_EQ(BitReaderBitsLeft(r), 0);
}

// ---------------------------------------------------------------------------
// Scaling lists and reference picture sets

int32_t ReadLists(const Writer& write, H265ScalingLists* lists, int32_t chroma) {
  TestBitWriter w;
  write(w);
  // Padding, so that a reader at the end of the lists does not also stand at the end of the data.
  w.Put(32, 0);
  const auto data = w.Data();
  BitReader r;
  BitReaderSet(r, data.data(), static_cast<int32_t>(data.size() * 8));
  H265SpsInfo sps{};
  // The chroma format is the one sequence field set here, because it decides whether the 32x32
  // chroma lists are derived.
  sps.chroma_format_idc = chroma;
  H265SetDefaultScalingLists(lists);
  return H265ReadScalingLists(r, lists, &sps);
}

// Writes all 20 lists as "predicted with delta 0" except those `custom` writes.
Writer Lists(std::function<bool(TestBitWriter&, int s, int m)> custom) {
  return [custom](TestBitWriter& w) {
    for (int s = 0; s < 4; ++s) {
      // The 32x32 size codes just matrices 0 and 3, hence the step of 3: 3 * 6 + 2 = 20 lists.
      for (int m = 0; m < 6; m += (s == 3) ? 3 : 1) {
        if (!custom(w, s, m)) w.Flag(false).Ue(0);
      }
    }
  };
}

TEST(H265ScalingLists, DefaultsAndPredictions) {
  H265ScalingLists lists{};
  H265SetDefaultScalingLists(&lists);
  for (int m = 0; m < 6; ++m) {
    // A 4x4 list uses 16 of the 64 places; the rest must be zero.
    for (int p = 0; p < 64; ++p) EXPECT_EQ(+lists.factors[0][m][p], p < 16 ? 16 : 0);
    EXPECT_EQ(+lists.dc_factors[0][m], 16);
    EXPECT_EQ(+lists.dc_factors[1][m], 16);
  }
  EXPECT_EQ(+lists.factors[1][0][63], 115);  // intra, bottom right
  EXPECT_EQ(+lists.factors[3][5][63], 91);   // inter
  // Factors are stored row by row, so this is row 2, column 3.
  EXPECT_EQ(+lists.factors[2][1][8 * 2 + 3], 18);

  EXPECT_EQ(ReadLists(Lists([](TestBitWriter& w, int s, int m) {
                        if (s == 0 && m == 0) {
                          // Matrix 0 has no matrix before it to predict from, so a delta of 1 must
                          // fail.
                          w.Flag(false).Ue(1);
                          return true;
                        }
                        return false;
                      }),
                      &lists, 1),
            -1);

  // 4x4 matrix 1 coded (all deltas 0 gives 8), matrix 2 predicted from it.
  ASSERT_EQ(ReadLists(Lists([](TestBitWriter& w, int s, int m) {
                        if (s == 0 && m == 1) {
                          w.Flag(true);
                          for (int i = 0; i < 16; ++i) w.Se(0);
                          return true;
                        }
                        if (s == 0 && m == 2) {
                          w.Flag(false).Ue(1);
                          return true;
                        }
                        // The coded DC of 8 plus the base 8 gives 16, and the same value is the
                        // starting point for the coefficients. With all deltas 0 every factor is
                        // therefore 16, unlike a coded 8x8 or smaller list, which starts from 8.
                        if (s == 2 && m == 4) {  // 16x16: dc 8 + 8, every delta 0
                          w.Flag(true).Se(8);
                          for (int i = 0; i < 64; ++i) w.Se(0);
                          return true;
                        }
                        if (s == 2 && m == 5) {
                          w.Flag(false).Ue(1);
                          return true;
                        }
                        if (s == 3 && m == 3) {
                          w.Flag(false).Ue(1);
                          return true;
                        }
                        return false;
                      }),
                      &lists, 1),
            0);
  for (int p = 0; p < 16; ++p) {
    EXPECT_EQ(+lists.factors[0][1][p], 8);
    EXPECT_EQ(+lists.factors[0][2][p], 8);
  }
  EXPECT_EQ(+lists.factors[0][2][16], 0);
  // Matrix 5 is an exact copy of matrix 4, including the DC value. Its own default list ends in
  // 91, so a flat 16 cannot come from the defaults.
  for (int p = 0; p < 64; ++p) EXPECT_EQ(+lists.factors[2][5][p], 16);
  EXPECT_EQ(+lists.dc_factors[0][4], 16);
  EXPECT_EQ(+lists.dc_factors[0][5], 16);
  // Slot 3 of the 32x32 size is predicted from slot 2 (a default intra list).
  EXPECT_EQ(+lists.factors[3][3][63], 115);
}

TEST(H265ScalingLists, FourFourFourCopiesChromaListsFromSixteenBySixteen) {
  auto coded = Lists([](TestBitWriter& w, int s, int m) {
    if (s == 2 && m == 1) {
      // The DC is 8 - 4 = 4, and the factors go on from there: 4 + 2 = 6, 6 + 3 = 9, 9 + 1 = 10.
      // The 61 zero deltas that follow hold the value at 10, and the DC itself is kept apart from
      // the factors.
      w.Flag(true).Se(-4).Se(2).Se(3).Se(1);
      for (int i = 3; i < 64; ++i) w.Se(0);
      return true;
    }
    return false;
  });
  H265ScalingLists lists{};
  ASSERT_EQ(ReadLists(coded, &lists, 3), 0);
  EXPECT_EQ(+lists.factors[2][1][0], 6);
  EXPECT_EQ(+lists.factors[2][1][8], 9);   // scan position 1 is (0, 1)
  EXPECT_EQ(+lists.factors[2][1][1], 10);  // scan position 2 is (1, 0)
  EXPECT_EQ(+lists.factors[2][1][63], 10);
  // The stream has no 32x32 list for matrix 1; with chroma format 3 its factors and DC are taken
  // from the 16x16 list.
  EXPECT_EQ(+lists.factors[3][1][0], 6);
  EXPECT_EQ(+lists.factors[3][1][8], 9);
  EXPECT_EQ(+lists.dc_factors[1][1], 4);
  ASSERT_EQ(ReadLists(coded, &lists, 1), 0);
  // The same bits with chroma format 1 leave the 32x32 chroma list at its default of 16.
  EXPECT_EQ(+lists.factors[3][1][0], 16);
  EXPECT_EQ(+lists.dc_factors[1][1], 16);
}

// Reads one reference picture set into st_rps[idx]. A predicted set builds on the one before it,
// so calls that depend on each other must share the same sps and run in index order.
int32_t ReadRps(const Writer& write, H265SpsInfo* sps, int32_t idx) {
  TestBitWriter w;
  write(w);
  w.Put(32, 0);
  const auto data = w.Data();
  BitReader r;
  BitReaderSet(r, data.data(), static_cast<int32_t>(data.size() * 8));
  return H265ReadShortTermRps(r, idx, sps);
}

TEST(H265ShortTermRps, ExplicitAndPredictedSets) {
  auto sps = std::make_unique<H265SpsInfo>();
  std::memset(static_cast<void*>(sps.get()), 0, sizeof(H265SpsInfo));
  // Two negative pictures (delta_poc_s0_minus1 0 and 1), two positive ones (0 and 2).
  ASSERT_EQ(ReadRps(
                [](TestBitWriter& w) {
                  // Set 0 has no prediction flag, so it starts with the two counts. Distances add
                  // up outward from zero: -1, then -1 - 2 = -3, and on the positive side 1, then 1
                  // + 3 = 4.
                  w.Ue(2).Ue(2).Ue(0).Flag(true).Ue(1).Flag(false).Ue(0).Flag(true).Ue(2).Flag(true);
                },
                sps.get(), 0),
            0);
  const H265ShortTermRps& e = sps->st_rps[0];
  EXPECT_EQ(+e.num_negative_pics, 2u);
  EXPECT_EQ(+e.num_delta_pocs, 4);
  EXPECT_EQ(+e.delta_poc[0], -1);
  EXPECT_EQ(+e.delta_poc[1], -3);
  EXPECT_EQ(+e.delta_poc[2], 1);
  EXPECT_EQ(+e.delta_poc[3], 4);
  // The second negative picture is kept in the set but marked as unused by the current picture.
  EXPECT_EQ(+e.used[1], 0);

  // Reference -1, 1; delta_rps -1, every picture used: -2, 0, -1 collected.
  ASSERT_EQ(ReadRps([](TestBitWriter& w) { w.Flag(false).Ue(1).Ue(1).Ue(0).Flag(true).Ue(0).Flag(true); },
                    sps.get(), 1),
            0);
  // The bits are: predicted, negative sign, distance 1, then one used flag for each of the
  // reference's two entries and one for the shift itself.
  ASSERT_EQ(ReadRps([](TestBitWriter& w) { w.Flag(true).Flag(true).Ue(0).Flag(true).Flag(true).Flag(true); },
                    sps.get(), 2),
            0);
  const H265ShortTermRps& p = sps->st_rps[2];
  // The order is negative values outward from zero, then the rest. From the collected -2, 0 and -1
  // this makes -1, -2, 0, and the 0 does not count as negative.
  EXPECT_EQ(+p.num_negative_pics, 2u);
  EXPECT_EQ(+p.num_delta_pocs, 3);
  EXPECT_EQ(+p.delta_poc[0], -1);
  EXPECT_EQ(+p.delta_poc[1], -2);
  EXPECT_EQ(+p.delta_poc[2], 0);

  // The distance is coded minus one, so 32767 means 32768, the largest accepted shift. One more is
  // refused on the next check.
  EXPECT_EQ(ReadRps([](TestBitWriter& w) { w.Flag(true).Flag(false).Ue(32767).Flag(true).Flag(true).Flag(true); },
                    sps.get(), 2),
            0);
  EXPECT_EQ(ReadRps([](TestBitWriter& w) { w.Flag(true).Flag(false).Ue(32768); }, sps.get(), 2), -1);
  // Sixteen negative pictures in one set are refused.
  EXPECT_EQ(ReadRps([](TestBitWriter& w) { w.Ue(16).Ue(0); }, sps.get(), 0), -1);
  EXPECT_EQ(ReadRps([](TestBitWriter& w) { w.Ue(0).Ue(0); }, sps.get(), 64), -1);  // no such set
}

TEST(H265ShortTermRps, PredictedSetBeyondThirtyTwoEntriesFailsWithoutWritingOutside) {
  auto sps = std::make_unique<H265SpsInfo>();
  std::memset(static_cast<void*>(sps.get()), 0, sizeof(H265SpsInfo));
  // Set 62 holds 32 entries; predicting set 63 from it with every flag set
  // would make 33, the 33rd landing on the fields behind the last set.
  H265ShortTermRps& ref = sps->st_rps[62];
  ref.num_delta_pocs = 32;
  ref.num_negative_pics = 32;
  for (int k = 0; k < 32; ++k) ref.delta_poc[k] = -(k + 1);
  // Marker values in the two fields behind the last set, so a write past its end would change
  // them.
  sps->amp_enabled_flag = 0xAB;
  sps->sample_adaptive_offset_enabled_flag = 0xCD;
  EXPECT_EQ(ReadRps(
                [](TestBitWriter& w) {
                  // Shifts all 32 entries by -1. The loop below writes 33 flags, the last one for
                  // the shift itself.
                  w.Flag(true).Flag(true).Ue(0);
                  for (int i = 0; i <= 32; ++i) w.Flag(true);
                },
                sps.get(), 63),
            -1);
  EXPECT_EQ(+sps->amp_enabled_flag, 0xAB);
  EXPECT_EQ(+sps->sample_adaptive_offset_enabled_flag, 0xCD);

  // 32 entries (the last flag pair 0 0) still fit.
  EXPECT_EQ(ReadRps(
                [](TestBitWriter& w) {
                  w.Flag(true).Flag(true).Ue(0);
                  for (int i = 0; i < 32; ++i) w.Flag(true);
                  // A zero used flag is followed by a second flag that can still keep the entry.
                  // Both must be zero to drop the 33rd one.
                  w.Flag(false).Flag(false);
                },
                sps.get(), 63),
            0);
  EXPECT_EQ(+sps->st_rps[63].num_delta_pocs, 32);
  EXPECT_EQ(+sps->amp_enabled_flag, 0xAB);
}

// ---------------------------------------------------------------------------
// Sequence parameter set

TEST(H265Sps, RejectedFormats) {
  auto s = Fresh<H265SpsInfo>();
  SpsFields mono;
  mono.chroma = 0;
  // Monochrome is refused, but the level of 93 read before it stays in the record.
  EXPECT_FALSE(ParseSps(BuildSps(mono), s.get()));
  EXPECT_EQ(+s->chroma_format_idc, 0);
  EXPECT_EQ(+s->ptl.general.level_idc, 93);

  SpsFields planes;
  planes.chroma = 3;
  planes.separatePlanes = true;
  EXPECT_TRUE(ParseSps(BuildSps(planes), s.get()));
  // Three separately coded planes are accepted and stored as chroma format 0, though the stream
  // says 3. The same 0 coming directly from the stream was refused above, so the stored value
  // alone does not tell the cases apart.
  EXPECT_EQ(+s->chroma_format_idc, 0);
  EXPECT_EQ(+s->separate_colour_plane_flag, 1);

  struct Depth {
    uint32_t luma, chroma;
    bool ok;
  };
  // Luma and chroma depth must be equal, which rules out 10/8. Equal depths still have to be
  // supported ones: 11 bits fail, while 10 and 12 pass.
  for (const Depth d : {Depth{2, 0, false}, Depth{3, 3, false}, Depth{4, 4, true}, Depth{2, 2, true}}) {
    SpsFields fields;
    fields.depthLumaMinus8 = d.luma;
    fields.depthChromaMinus8 = d.chroma;
    EXPECT_EQ(ParseSps(BuildSps(fields), s.get()), d.ok) << d.luma << "/" << d.chroma;
  }
}

TEST(H265Sps, ConformanceWindowBuffersAndSubLayers) {
  auto s = Fresh<H265SpsInfo>();
  SpsFields window;
  window.conformanceWindow = true;
  ASSERT_TRUE(ParseSps(BuildSps(window), s.get()));
  EXPECT_TRUE(AllZero(s.get(), 9, 25));
  EXPECT_EQ(+s->bit_depth_luma, 8);

  SpsFields reorder;
  // Two buffers cannot hold three reordered pictures, so the parser raises the buffer count to 3 +
  // 1 = 4 instead of refusing the set.
  reorder.layers = {{1, 3, 0}};
  ASSERT_TRUE(ParseSps(BuildSps(reorder), s.get()));
  EXPECT_EQ(+s->temporal_layer[0].sps_max_dec_pic_buffering, 4);

  SpsFields three;
  three.maxSubLayersMinus1 = 2;
  three.ordering = false;
  // Here the single row is copied to every sub-layer: 5 + 1 = 6 buffers, 2 reordered, latency 1 -
  // 1 = 0.
  three.layers = {{5, 2, 1}};
  ASSERT_TRUE(ParseSps(BuildSps(three), s.get()));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(+s->temporal_layer[i].sps_max_dec_pic_buffering, 6);
    EXPECT_EQ(+s->temporal_layer[i].sps_max_num_reorder_pics, 2);
    EXPECT_EQ(+s->temporal_layer[i].sps_max_latency_increase, 0);
  }
  // Without a VUI only sar_height is set.
  EXPECT_EQ(+s->vui_parameters_present_flag, 0);
  EXPECT_EQ(+s->vui.sar_height, 1);
  // The two ranges leave out bytes 4 to 7, where sar_height lies.
  EXPECT_TRUE(AllZero(&s->vui, 0, 4));
  EXPECT_TRUE(AllZero(&s->vui, 8, sizeof(H265VuiInfo)));
}

TEST(H265Sps, LongTermPictures) {
  auto s = Fresh<H265SpsInfo>();
  SpsFields two;
  two.ltCount = 2;
  ASSERT_TRUE(ParseSps(BuildSps(two), s.get()));
  EXPECT_EQ(+s->log2_max_pic_order_cnt_lsb, 8u);
  EXPECT_EQ(+s->num_long_term_ref_pics_sps, 2);
  EXPECT_EQ(+s->lt_ref_pic_poc_lsb_sps[0], 0x40);
  EXPECT_EQ(+s->lt_ref_pic_poc_lsb_sps[1], 0x41);
  EXPECT_EQ(+s->used_by_curr_pic_lt_sps_flag[0], 1);
  EXPECT_EQ(+s->used_by_curr_pic_lt_sps_flag[1], 0);
  EXPECT_EQ(+s->sps_temporal_mvp_enabled_flag, 1);

  SpsFields full;
  full.ltCount = 32;
  EXPECT_TRUE(ParseSps(BuildSps(full), s.get()));
  EXPECT_EQ(+s->lt_ref_pic_poc_lsb_sps[31], 0x40 + 31);

  // More than the 32 the record holds fails the parameter set, and nothing is
  // written behind the arrays.
  SpsFields tooMany;
  tooMany.ltCount = 40;
  EXPECT_FALSE(ParseSps(BuildSps(tooMany), s.get()));
  // The count is stored before it is checked, and the entries are not started, so both arrays stay
  // zero.
  EXPECT_EQ(+s->num_long_term_ref_pics_sps, 40);
  EXPECT_TRUE(AllZero(s.get(), offsetof(H265SpsInfo, lt_ref_pic_poc_lsb_sps),
                      offsetof(H265SpsInfo, num_long_term_ref_pics_sps)));
}

TEST(H265Sps, PcmDepthsAndSizes) {
  auto s = Fresh<H265SpsInfo>();
  SpsFields pcm;
  pcm.pcmLumaMinus1 = 7;
  ASSERT_TRUE(ParseSps(BuildSps(pcm), s.get()));
  EXPECT_EQ(+s->pcm_enabled_flag, 1);
  EXPECT_EQ(+s->pcm_sample_bit_depth_luma, 8);
  EXPECT_EQ(+s->pcm_sample_bit_depth_chroma, 7);
  EXPECT_EQ(+s->log2_min_pcm_luma_coding_block_size, 3u);
  EXPECT_EQ(+s->log2_max_pcm_luma_coding_block_size, 5u);
  EXPECT_EQ(+s->pcm_loop_filter_disabled_flag, 1);
  // The coded 8 means 9 bits. The failure comes right after the depths are stored, which is why
  // the loop filter flag, set in the stream, still reads 0.
  pcm.pcmLumaMinus1 = 8;  // deeper than the 8-bit luma
  EXPECT_FALSE(ParseSps(BuildSps(pcm), s.get()));
  EXPECT_EQ(+s->pcm_sample_bit_depth_luma, 9);
  EXPECT_EQ(+s->pcm_loop_filter_disabled_flag, 0);
}

// Makes a VUI writer from two parts. aspect must begin with the aspect-ratio flag, and
// afterFrameField goes on from the default display window flag to the end. The colour codes 12, 16
// and 9 are fixed in between.
Writer Vui(std::function<void(TestBitWriter&)> aspect, std::function<void(TestBitWriter&)> afterFrameField) {
  return [aspect, afterFrameField](TestBitWriter& w) {
    aspect(w);
    w.Flag(false);                                    // overscan
    w.Flag(true).Put(3, 5).Flag(false).Flag(true).Put(8, 12).Put(8, 16).Put(8, 9);  // colour
    w.Flag(false).Flag(false).Flag(false).Flag(false);
    afterFrameField(w);
  };
}

TEST(H265Vui, AspectRatioColourAndDisplayWindow) {
  auto s = Fresh<H265SpsInfo>();
  auto noWindowTimed = [](TestBitWriter& w) {
    w.Flag(false).Flag(true).Put(32, 1).Put(32, 50).Flag(false).Flag(false).Flag(false);
  };
  SpsFields explicitSar;
  // Code 255 says that width and height follow as two 16-bit numbers.
  explicitSar.vui = Vui([](TestBitWriter& w) { w.Flag(true).Put(8, 255).Put(16, 4).Put(16, 3); }, noWindowTimed);
  ASSERT_TRUE(ParseSps(BuildSps(explicitSar), s.get()));
  EXPECT_EQ(+s->vui.sar_width, 4);
  EXPECT_EQ(+s->vui.sar_height, 3);
  EXPECT_EQ(+s->vui.colour_primaries, 2);  // 12 is out of range
  // The record turns primaries 12 and transfer 16 into 2, which means unspecified, and keeps
  // matrix 9. H265ParseSpsDetails is the way to get the original codes.
  EXPECT_EQ(+s->vui.transfer_characteristics, 2);
  EXPECT_EQ(+s->vui.matrix_coeffs, 9);
  EXPECT_EQ(+s->vui.video_format, 5);
  EXPECT_EQ(+s->vui.vui_time_scale, 50u);

  SpsFields reserved;
  reserved.vui = Vui([](TestBitWriter& w) { w.Flag(true).Put(8, 200); }, noWindowTimed);
  ASSERT_TRUE(ParseSps(BuildSps(reserved), s.get()));
  // A reserved aspect code is not an error; it gives 0:1, the same as when no aspect ratio is
  // sent.
  EXPECT_EQ(+s->vui.sar_width, 0);
  EXPECT_EQ(+s->vui.sar_height, 1);

  SpsFields window;
  window.vui = Vui([](TestBitWriter& w) { w.Flag(false); },
                   [](TestBitWriter& w) {
                     w.Flag(true).Ue(8).Ue(8).Ue(2).Ue(2);
                     w.Flag(true).Put(32, 1).Put(32, 24).Flag(false).Flag(false).Flag(false);
                   });
  ASSERT_TRUE(ParseSps(BuildSps(window), s.get()));
  EXPECT_EQ(+s->vui.default_display_window_flag, 1);
  // The window flag is kept but its offsets are not. Reading the right time scale afterwards shows
  // that all four offsets were consumed.
  EXPECT_TRUE(AllZero(&s->vui, offsetof(H265VuiInfo, def_disp_win_left_offset),
                      offsetof(H265VuiInfo, vui_timing_info_present_flag)));
  EXPECT_EQ(+s->vui.vui_time_scale, 24u);
}

// What the record leaves out, as written: the conformance window and the
// colour codes before the record's clamping; the record itself is the one
// the plain parse gives.
TEST(H265Sps, DetailsKeepTheWindowAndColoursAsWritten) {
  auto timed = [](TestBitWriter& w) {
    w.Flag(false).Flag(true).Put(32, 1).Put(32, 50).Flag(false).Flag(false).Flag(false);
  };
  SpsFields plain;
  SpsFields stated;
  stated.conformanceWindow = true;
  stated.vui = Vui([](TestBitWriter& w) { w.Flag(false); }, timed);
  struct Case {
    const SpsFields* fields;
    std::array<int32_t, 7> details;  // window left, right, top, bottom; primaries, transfer, matrix
  };
  // Without a VUI the colour codes are 2, unspecified, and the window is zero. The second case
  // returns 12 and 16 just as coded.
  for (const Case& c : {Case{&plain, {0, 0, 0, 0, 2, 2, 2}}, Case{&stated, {1, 2, 3, 4, 12, 16, 9}}}) {
    const std::vector<uint8_t> unit = BuildSps(*c.fields);
    auto record = Fresh<H265SpsInfo>();
    auto alone = Fresh<H265SpsInfo>();
    H265SpsDetails d;
    d.conf_win_left_offset = 99;  // cleared by the parse
    ASSERT_TRUE(H265ParseSpsDetails(unit.data(), static_cast<int32_t>(unit.size()), record.get(), &d));
    ASSERT_TRUE(ParseSps(unit, alone.get()));
    // Both records started with the same fill, so bytes the parser might leave alone compare equal
    // too.
    EXPECT_EQ(std::memcmp(record.get(), alone.get(), sizeof(H265SpsInfo)), 0);
    const std::array<int32_t, 7> got{d.conf_win_left_offset, d.conf_win_right_offset, d.conf_win_top_offset,
                                     d.conf_win_bottom_offset, d.colour_primaries, d.transfer_characteristics,
                                     d.matrix_coeffs};
    EXPECT_EQ(got, c.details);
  }
  auto record = Fresh<H265SpsInfo>();
  EXPECT_FALSE(H265ParseSpsDetails(nullptr, 0, record.get(), nullptr));
}

TEST(H265Vui, BrokenDisplayWindowIsTakenAsTimingAndCutVuiFails) {
  auto s = Fresh<H265SpsInfo>();
  // A "window flag" of 1 whose offsets would run off the end: with 65 bits
  // left at the timing flag the reader goes back and reads the timing values
  // from where the window began.
  SpsFields broken;
  broken.vui = Vui([](TestBitWriter& w) { w.Flag(false); },
                   [](TestBitWriter& w) { w.Flag(true).Put(32, 1001).Put(32, 60000).Flag(false); });
  broken.stopInVui = true;
  auto bytes = BuildSps(broken);
  // The result is not checked, because the data ends inside the VUI; the fields stored up to there
  // are what matters.
  ParseSps(bytes, s.get());
  EXPECT_EQ(+s->vui.default_display_window_flag, 0);
  EXPECT_EQ(+s->vui.vui_timing_info_present_flag, 1);
  EXPECT_EQ(+s->vui.vui_num_units_in_tick, 1001u);
  EXPECT_EQ(+s->vui.vui_time_scale, 60000u);

  SpsFields cut;
  // Aspect code 14 stands for 4:3. The data ends right after the timing flag, so the parse fails
  // with that flag already stored.
  cut.vui = Vui([](TestBitWriter& w) { w.Flag(true).Put(8, 14); }, [](TestBitWriter& w) { w.Flag(false).Flag(true); });
  cut.stopInVui = true;
  EXPECT_FALSE(ParseSps(BuildSps(cut), s.get()));
  EXPECT_EQ(+s->vui.sar_width, 4);
  EXPECT_EQ(+s->vui.vui_timing_info_present_flag, 1);
}

// ---------------------------------------------------------------------------
// Picture parameter set

std::unique_ptr<H265SpsInfo> SpsRecord(uint32_t profileIdc = 1) {
  auto s = Fresh<H265SpsInfo>();
  SpsFields fields;
  fields.profileIdc = profileIdc;
  EXPECT_TRUE(ParseSps(BuildSps(fields), s.get()));
  return s;
}

TEST(H265Pps, IdsDefaultsAndOffsets) {
  auto sps = SpsRecord();
  auto p = Fresh<H265PpsInfo>();
  PpsFields other;
  other.spsId = 1;
  // The mismatch is found right after the two ids are read. The defaults are in place by then,
  // while the initial QP offset still reads 0 instead of the coded -3.
  EXPECT_FALSE(ParsePps(BuildPps(other), sps.get(), p.get()));
  EXPECT_EQ(+p->pps_pic_parameter_set_id, 3u);
  EXPECT_EQ(+p->pps_seq_parameter_set_id, 1u);
  EXPECT_EQ(+p->num_tile_columns, 1);
  EXPECT_EQ(+p->log2_max_transform_skip_block_size, 2);
  EXPECT_EQ(+p->init_qp_minus26, 0);

  ASSERT_TRUE(ParsePps(BuildPps(PpsFields{}), sps.get(), p.get()));
  EXPECT_EQ(+p->num_tile_columns, 1);
  EXPECT_EQ(+p->num_tile_rows, 1);
  EXPECT_EQ(+p->uniform_spacing_flag, 1);
  EXPECT_EQ(+p->loop_filter_across_tiles_enabled_flag, 1);
  EXPECT_TRUE(AllZero(p.get(), offsetof(H265PpsInfo, column_width), offsetof(H265PpsInfo, pps_extension_present_flag)));
  EXPECT_EQ(+p->init_qp_minus26, -3);
  EXPECT_EQ(+p->num_ref_idx_l0_default_active, 2);
  EXPECT_EQ(+p->diff_cu_qp_delta_depth, 1);
  EXPECT_EQ(+p->log2_parallel_merge_level, 3);

  struct Case {
    int32_t cb, cr, beta, tc;
    bool ok;
  };
  // Chroma offsets may go from -12 to 12, and the coded deblocking offsets from -6 to 6. Each
  // refused case is one step outside its range.
  for (const Case c : {Case{13, 0, 0, 0, false}, Case{-12, 12, 0, 0, true}, Case{0, -13, 0, 0, false},
                       Case{0, 0, 7, 0, false}, Case{0, 0, 6, -6, true}, Case{0, 0, 0, -7, false}}) {
    PpsFields fields;
    fields.cbOffset = c.cb;
    fields.crOffset = c.cr;
    fields.deblockControl = true;
    fields.betaDiv2 = c.beta;
    fields.tcDiv2 = c.tc;
    EXPECT_EQ(ParsePps(BuildPps(fields), sps.get(), p.get()), c.ok)
        << c.cb << " " << c.cr << " " << c.beta << " " << c.tc;
    // A refused chroma offset ends the parse before the deblocking fields. Refused deblocking
    // values are stored all the same: a coded 7 leaves 14 in the record.
    if (c.cb == 0 && c.cr == 0) {
      EXPECT_EQ(+p->pps_beta_offset, 2 * c.beta);
      EXPECT_EQ(+p->pps_tc_offset, 2 * c.tc);
    }
  }
  PpsFields disabled;
  disabled.deblockControl = true;
  disabled.deblockDisabled = true;
  ASSERT_TRUE(ParsePps(BuildPps(disabled), sps.get(), p.get()));
  EXPECT_EQ(+p->pps_beta_offset, 0);
  EXPECT_EQ(+p->pps_tc_offset, 0);
}

TEST(H265Pps, Tiles) {
  auto sps = SpsRecord();  // 64 x 48
  auto p = Fresh<H265PpsInfo>();
  PpsFields many;
  many.tiles = [](TestBitWriter& w) {
    // Counts are coded minus one, so this means 25 columns and 2 rows. Sizes are sent for all but
    // the last column and row, each minus one: widths 1 to 24, then a height of 7.
    w.Ue(24).Ue(1).Flag(false);
    for (int i = 0; i < 24; ++i) w.Ue(static_cast<uint64_t>(i));
    w.Ue(6).Flag(true);
  };
  ASSERT_TRUE(ParsePps(BuildPps(many), sps.get(), p.get()));
  EXPECT_EQ(+p->num_tile_columns, 25);
  EXPECT_EQ(+p->num_tile_rows, 2);
  EXPECT_EQ(+p->column_width[0], 1);
  // The widths add up to 300 in a picture 64 wide, and the parse still succeeds, so it does not
  // compare the sum with the picture size.
  EXPECT_EQ(+p->column_width[19], 20);
  EXPECT_EQ(+p->row_height[0], 7);
  // The last row's height is not in the stream and is left at zero; a user of the record has to
  // work it out.
  EXPECT_EQ(+p->row_height[1], 0);
  EXPECT_EQ(+p->loop_filter_across_tiles_enabled_flag, 1);

  PpsFields wide;
  // 64 columns are refused at a width of 64 samples, and the 63 columns below are accepted.
  wide.tiles = [](TestBitWriter& w) { w.Ue(63).Ue(0).Flag(true).Flag(false); };
  EXPECT_FALSE(ParsePps(BuildPps(wide), sps.get(), p.get()));
  PpsFields fits;
  fits.tiles = [](TestBitWriter& w) { w.Ue(62).Ue(0).Flag(true).Flag(false); };
  EXPECT_TRUE(ParsePps(BuildPps(fits), sps.get(), p.get()));
}

TEST(H265Pps, HugeTileCountFromAnUncheckedPictureSizeStopsAtTheEndOfTheData) {
  auto sps = SpsRecord();
  // The tile counts are checked against the picture size. Raising the size lets the huge counts
  // through, so only the end of the data can stop the size loop.
  sps->pic_width_in_luma_samples = 0x7FFFFFFF;
  sps->pic_height_in_luma_samples = 0x7FFFFFFF;
  PpsFields huge;
  huge.tiles = [](TestBitWriter& w) { w.Ue(0x7FFFFFF0ull).Ue(0x7FFFFFF0ull).Flag(false).Ue(5); };
  auto p = Fresh<H265PpsInfo>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ParsePps(BuildPps(huge), sps.get(), p.get()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(test::HangBoundMs(2000)));
  // The single coded 5 gives the first width of 6.
  EXPECT_EQ(+p->column_width[0], 6);
  EXPECT_EQ(+p->row_height[0], 0);  // the column sizes used up the data
}

TEST(H265Pps, RangeExtension) {
  auto main = SpsRecord(1);
  auto rext = SpsRecord(4);
  auto p = Fresh<H265PpsInfo>();
  PpsFields ext;
  ext.transformSkip = 1;
  ext.extension = [](TestBitWriter& w) {
    w.Flag(true).Put(7, 0);
    // The first value, 3, is there because transform skip is on; it is stored plus 2, giving 5.
    // Two offset pairs follow their count, each with Cb before Cr.
    w.Ue(3).Flag(true).Flag(true).Ue(1).Ue(1).Se(-2).Se(3).Se(4).Se(-5).Ue(2).Ue(1);
  };
  // With a Main profile sequence set the extension flags are stored, but the contents are skipped
  // and the parse still succeeds. The same bytes are read in full for profile 4 below.
  EXPECT_TRUE(ParsePps(BuildPps(ext), main.get(), p.get()));
  EXPECT_EQ(+p->pps_extension_present_flag, 1);
  EXPECT_EQ(+p->pps_range_extension_flag, 1);
  EXPECT_EQ(+p->log2_max_transform_skip_block_size, 2);
  EXPECT_EQ(+p->cross_component_prediction_enabled_flag, 0);

  ASSERT_TRUE(ParsePps(BuildPps(ext), rext.get(), p.get()));
  EXPECT_EQ(+p->log2_max_transform_skip_block_size, 5);
  EXPECT_EQ(+p->cross_component_prediction_enabled_flag, 1);
  EXPECT_EQ(+p->diff_cu_chroma_qp_offset_depth, 1);
  EXPECT_EQ(+p->chroma_qp_offset_list_len_minus1, 1);
  EXPECT_EQ(+p->cb_qp_offset_list[0], -2);
  EXPECT_EQ(+p->cr_qp_offset_list[0], 3);
  EXPECT_EQ(+p->cb_qp_offset_list[1], 4);
  EXPECT_EQ(+p->cr_qp_offset_list[1], -5);
  EXPECT_EQ(+p->log2_sao_offset_scale_luma, 2);
  EXPECT_EQ(+p->log2_sao_offset_scale_chroma, 1);

  PpsFields longList;
  // Transform skip is off here, so the block-size value is left out and the cross-component flag
  // comes first. No offset pairs follow the length of 5.
  longList.extension = [](TestBitWriter& w) { w.Flag(true).Put(7, 0).Flag(false).Flag(true).Ue(0).Ue(5); };
  ParsePps(BuildPps(longList), rext.get(), p.get());
  EXPECT_EQ(+p->chroma_qp_offset_list_len_minus1, 5);
  EXPECT_TRUE(AllZero(p.get(), offsetof(H265PpsInfo, cb_qp_offset_list), offsetof(H265PpsInfo, column_width)));
}

TEST(H265ParamSetEntryPoints, NullRecordsAndUnreadableUnits) {
  const auto vps = BuildVps(VpsFields{});
  EXPECT_FALSE(H265ParseVps(vps.data(), static_cast<int32_t>(vps.size()), nullptr));
  auto sps = SpsRecord();
  auto p = Fresh<H265PpsInfo>();
  const auto pps = BuildPps(PpsFields{});
  EXPECT_FALSE(H265ParsePps(pps.data(), static_cast<int32_t>(pps.size()), nullptr, p.get()));
  EXPECT_FALSE(H265ParsePps(pps.data(), static_cast<int32_t>(pps.size()), sps.get(), nullptr));
  // A negative size sets the reader on nothing: only the PPS defaults remain.
  EXPECT_FALSE(H265ParsePps(pps.data(), -1, sps.get(), p.get()));
  EXPECT_EQ(+p->num_tile_columns, 1);
  EXPECT_EQ(+p->pps_pic_parameter_set_id, 0u);
  auto v = Fresh<H265VpsInfo>();
  EXPECT_FALSE(H265ParseVps(nullptr, 10, v.get()));
  // A missing buffer still leaves a cleared record rather than the old contents.
  EXPECT_TRUE(AllZero(v.get(), 0, sizeof(H265VpsInfo)));
  // Emulation-prevention bytes are removed before reading.
  EXPECT_TRUE(ParseVps(vps, v.get()));
}

}  // namespace
}  // namespace orv
