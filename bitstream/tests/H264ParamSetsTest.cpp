/*
 * Builds SPS and PPS units bit by bit, or takes two worked byte examples, and compares the records
 * parsed from them with expected values. Most tests start from a shared header, append the fields
 * they are about, close the unit with a stop bit and hand the bytes to the parser. PPS parsing
 * takes an SPS record as input, so those tests parse an SPS first and may alter a copy of it.
 * Several checks compare whole records with memcmp, so padding and untouched fields count as well.
 * Rejected input is checked too, since the parser leaves what it read so far in the record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitstream/H264ParamSets.h"

namespace orv {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kHighSps = {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27, 0xe5, 0xc0, 0x44,
                        0x00, 0x00, 0x0f, 0xa4, 0x00, 0x03, 0xa9, 0x80, 0x3c, 0x22, 0x11, 0x65, 0x80};
const Bytes kHighPps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};

// Writes fields most significant bit first, for hand-made parameter sets.
class BitWriter {
 public:
  // Sends the lowest n bits of v, highest first; bits of v above n are dropped and n = 0 writes
  // nothing. Returning the writer lets a whole header be one chain in stream order. No
  // emulation-prevention bytes are added, so fields that happen to line up as 00 00 03 or 00 00 01
  // would be read differently from what was written.
  BitWriter& u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bit(int((v >> i) & 1));
    return *this;
  }
  // Exp-Golomb code: v + 1 in binary behind as many zeros as it has bits after its first. For v =
  // 9 the code is 10, binary 1010, so len is 3 and seven bits go out: 000 1010. For v = 0 it is
  // the single bit 1.
  BitWriter& ue(uint32_t v) {
    // Widened before adding one, so that the largest 32-bit v does not wrap to a code of 0.
    const uint64_t code = uint64_t(v) + 1;
    int len = 0;
    while ((code >> len) > 1) ++len;
    u(len, 0);
    return u(len + 1, code);
  }
  // Maps signed values onto ue codes in the order 0, 1, -1, 2, -2: se(2) becomes ue(3), se(-2)
  // becomes ue(4) and se(-8) becomes ue(16). Zero takes the second branch and gives ue(0).
  BitWriter& se(int32_t v) { return ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
  // rbsp_stop_one_bit and alignment.
  Bytes finish() {
    // The stop bit goes out even when the fields already end on a byte boundary, which then costs
    // a whole further byte. It is added to the writer itself, so a second call would append
    // another one.
    bit(1);
    while (bits_ % 8) bit(0);
    return bytes_;
  }
  Bytes raw() {
    while (bits_ % 8) bit(0);
    return bytes_;
  }

 private:
  void bit(int b) {
    // A new zero byte is opened just before its first bit is written, so back() is valid on the
    // next line and bits not yet written read as 0.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
    ++bits_;
  }
  Bytes bytes_;
  int bits_ = 0;
};

// A Main/High SPS header up to and including the frame-size fields; the caller
// adds frame_mbs_only onwards.
BitWriter SpsStart(int profile, int constraints = 0, int level = 30, int spsId = 0) {
  BitWriter w;
  w.u(8, 0x67).u(8, profile);
  // Bit i of constraints is constraint_set i, sent lowest first. A value of 0x02 therefore sets
  // constraint_set1_flag, and the parser reports it as constraint_flags 2.
  for (int i = 0; i < 6; ++i) w.u(1, uint64_t(constraints >> i) & 1);  // constraint_set0_flag first
  w.u(2, 0).u(8, level).ue(spsId);
  if (profile == 100) w.ue(1).ue(0).ue(0).u(1, 0).u(1, 0);  // 4:2:0, 8 bit, no matrices
  w.ue(0).ue(0).ue(2).ue(4).u(1, 0).ue(9).ue(7);          // frame_num, poc 0 lsb 6, 4 refs, 160x128
  return w;
}

TEST(H264Sps, WorkedHighProfileExample) {
  H264SpsInfo s;
  ASSERT_TRUE(H264ParseSps(kHighSps.data(), int32_t(kHighSps.size()), &s));
  H264SpsInfo expected;
  // The record is compared by memcmp below, so the bytes of fields not listed here, and any
  // padding, must be zero on this side.
  std::memset(&expected, 0, sizeof expected);
  expected.profile_idc = 100;
  expected.level_idc = 40;
  expected.chroma_format_idc = 1;
  expected.log2_max_frame_num = 4;
  expected.log2_max_pic_order_cnt_lsb = 6;
  expected.max_num_ref_frames = 4;
  expected.pic_width_in_mbs = 120;
  expected.pic_height_in_map_units = 68;
  expected.frame_mbs_only_flag = 1;
  expected.direct_8x8_inference_flag = 1;
  expected.frame_cropping_flag = 1;
  // With 4:2:0 frames the offset counts pairs of lines: 68 rows of 16 give 1088 lines, less 4 * 2
  // = 8 leaves 1080.
  expected.frame_crop_bottom_offset = 4;
  expected.vui_parameters_present_flag = 1;
  expected.sar_width = 1;
  expected.sar_height = 1;
  expected.matrix_coefficients = 2;
  expected.timing_info_present_flag = 1;
  // H.264 counts two ticks to a frame, so 60000 / (2 * 1001) is about 29.97 frames a second.
  expected.num_units_in_tick = 1001;
  expected.time_scale = 60000;
  expected.bitstream_restriction_flag = 1;
  expected.max_num_reorder_frames = 2;
  // Not stated by a stream without HRD parameters; 24 is the value the parser fills in, as the
  // test without a VUI shows as well.
  expected.time_offset_length = 24;
  expected.bit_depth_luma = 8;
  expected.bit_depth_chroma = 8;
  std::memset(expected.scaling_list_4x4, 16, sizeof expected.scaling_list_4x4);
  std::memset(expected.scaling_list_8x8, 16, sizeof expected.scaling_list_8x8);
  // One comparison for the whole record: a field that the parser sets without being listed above,
  // or leaves uninitialised, makes this fail.
  EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
  EXPECT_EQ(H264ParamSetSignature(&s, 1200, nullptr, 0), 7102114);
}

TEST(H264Pps, WorkedExampleAndSignature) {
  H264SpsInfo s;
  H264ParseSps(kHighSps.data(), int32_t(kHighSps.size()), &s);
  H264PpsInfo p;
  ASSERT_TRUE(H264ParsePps(kHighPps.data(), int32_t(kHighPps.size()), &s, &p));
  EXPECT_EQ(p.seq_parameter_set_id, 0);
  EXPECT_EQ(p.entropy_coding_mode_flag, 1);
  EXPECT_EQ(p.num_slice_groups, 1);
  EXPECT_EQ(p.num_ref_idx_l0_default_active, 3);
  EXPECT_EQ(p.num_ref_idx_l1_default_active, 1);
  EXPECT_EQ(p.weighted_pred_flag, 1);
  EXPECT_EQ(p.weighted_bipred_idc, 2);
  EXPECT_EQ(p.pic_init_qp, 23);
  EXPECT_EQ(p.pic_init_qs, 26);
  EXPECT_EQ(p.chroma_qp_index_offset, -2);
  EXPECT_EQ(p.second_chroma_qp_index_offset, -2);
  EXPECT_EQ(p.deblocking_filter_control_present_flag, 1);
  EXPECT_EQ(p.constrained_intra_pred_flag, 0);
  EXPECT_EQ(p.redundant_pic_cnt_present_flag, 0);
  EXPECT_EQ(p.transform_8x8_mode_flag, 1);
  EXPECT_EQ(p.pic_parameter_set_id, 0);
  for (const auto& l : p.scaling_list_4x4)
    for (uint8_t b : l) EXPECT_EQ(b, 16);
  for (const auto& l : p.scaling_list_8x8)
    for (uint8_t b : l) EXPECT_EQ(b, 16);
  // The same SPS gave 7102114 without a PPS, so the PPS and its argument take part in the
  // signature.
  EXPECT_EQ(H264ParamSetSignature(&s, 1200, &p, 552), 9572476);
}

TEST(H264Signature, Cases) {
  // Both records may be null; with neither there is nothing to sum up and the result is 0,
  // whatever the other arguments are.
  EXPECT_EQ(H264ParamSetSignature(nullptr, 1200, nullptr, 552), 0);
  H264SpsInfo s;
  std::memset(&s, 0, sizeof s);
  s.profile_idc = 100;
  // With the other fields zero, the profile alone comes through unchanged.
  EXPECT_EQ(H264ParamSetSignature(&s, 1200, nullptr, 0), 100);
  s.seq_parameter_set_id = 1;
  EXPECT_EQ(H264ParamSetSignature(&s, 1200, nullptr, 0), 1297);
  // Level and time scale do not count; num_units_in_tick does.
  H264SpsInfo t = s;
  t.level_idc = 51;
  t.time_scale = 50;
  EXPECT_EQ(H264ParamSetSignature(&t, 1200, nullptr, 0), 1297);
  t.num_units_in_tick = 1;
  EXPECT_NE(H264ParamSetSignature(&t, 1200, nullptr, 0), 1297);
  std::memset(&s, 0, sizeof s);
  s.profile_idc = 255;
  EXPECT_EQ(H264ParamSetSignature(&s, 1200, nullptr, 0), 255);
  H264PpsInfo p;
  std::memset(&p, 0, sizeof p);
  p.seq_parameter_set_id = 2;
  // Without an SPS the signature is that of the PPS alone, here its SPS id of 2.
  EXPECT_EQ(H264ParamSetSignature(nullptr, 0, &p, 552), 2);
  // The two parts are added: 255 + 2 = 257. Joining them by exclusive or would give 253 instead.
  EXPECT_EQ(H264ParamSetSignature(&s, 1200, &p, 552), 257);
}

// A 03 behind two zero bytes is dropped, also when a third zero stands before them. A start code
// 00 00 01 ends the data, and its zeros do not count: six bytes in, two out. A 03 behind a single
// zero is ordinary data and stays.
TEST(H264Sps, RemoveEmulationBytesExamples) {
  struct Case {
    Bytes in, out;
    // True where the result is expected to be the input pointer itself, with at most a shorter
    // length. If a byte has to go, the result lies elsewhere and the input is left alone.
    bool inPlace;
  };
  const Case cases[] = {
      {{0x67, 0x42, 0x00, 0x00, 0x03, 0x01, 0x80, 0x00}, {0x67, 0x42, 0x00, 0x00, 0x01, 0x80, 0x00}, false},
      {{0x67, 0x42, 0x00, 0x00, 0x00, 0x03, 0x80, 0x01}, {0x67, 0x42, 0x00, 0x00, 0x00, 0x80, 0x01}, false},
      {{0x67, 0x42, 0x00, 0x00, 0x01, 0x65}, {0x67, 0x42}, true},
      {{0x67, 0x42, 0x00, 0x03}, {0x67, 0x42, 0x00, 0x03}, true},
  };
  for (const Case& c : cases) {
    // The returned pointer may lead into this buffer, so it has to live until the bytes have been
    // compared.
    std::vector<uint8_t> scratch;
    int32_t n = 0;
    const uint8_t* p = RemoveEmulationBytes(scratch, c.in.data(), int32_t(c.in.size()), &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p == c.in.data(), c.inPlace);
    EXPECT_EQ(Bytes(p, p + n), c.out);
  }
}

TEST(H264Sps, MainProfileWithoutVui) {
  // The four bits added are frame_mbs_only 1, direct_8x8_inference 1, no cropping and no VUI.
  const Bytes sps = SpsStart(77).u(1, 1).u(1, 1).u(1, 0).u(1, 0).finish();
  H264SpsInfo s;
  ASSERT_TRUE(H264ParseSps(sps.data(), int32_t(sps.size()), &s));
  EXPECT_EQ(s.profile_idc, 77);
  // Profile 77 has no chroma format or bit depth fields in its SPS, so 4:2:0 and 8 bits are filled
  // in by the parser. The values down to time_offset_length are likewise defaults for things the
  // VUI would have stated.
  EXPECT_EQ(s.chroma_format_idc, 1);
  EXPECT_EQ(s.bit_depth_luma, 8);
  EXPECT_EQ(s.bit_depth_chroma, 8);
  EXPECT_EQ(s.sar_width, 0);
  EXPECT_EQ(s.sar_height, 1);
  EXPECT_EQ(s.matrix_coefficients, 2);
  EXPECT_EQ(s.time_offset_length, 24);
  EXPECT_EQ(s.pic_width_in_mbs, 10);
  EXPECT_EQ(s.pic_height_in_map_units, 8);
  // The last entry of the last 8x8 list: the flat value 16 reaches the whole array, although this
  // profile carries no matrices.
  EXPECT_EQ(s.scaling_list_8x8[5][63], 16);
}

TEST(H264Sps, RejectionsKeepWhatWasRead) {
  for (int profile : {0, 99}) {
    // Six constraint bits 010000 set the second flag, which the parser keeps as bit 1, so 2 is
    // expected. The unit ends behind the SPS id, so what is checked is the part that lies before
    // the profile decides.
    const Bytes sps = BitWriter().u(8, 0x67).u(8, profile).u(6, 0x10).u(2, 0).u(8, 31).ue(3).finish();
    H264SpsInfo s;
    EXPECT_FALSE(H264ParseSps(sps.data(), int32_t(sps.size()), &s));
    EXPECT_EQ(s.profile_idc, profile);
    EXPECT_EQ(s.constraint_flags, 2);
    EXPECT_EQ(s.level_idc, 31);
    EXPECT_EQ(s.seq_parameter_set_id, 3);
    // These two defaults are there even after a rejection, while sar_height is still 0 and not the
    // 1 of an accepted SPS. The parser therefore fills its defaults in at different points.
    EXPECT_EQ(s.time_offset_length, 24);
    EXPECT_EQ(s.matrix_coefficients, 2);
    EXPECT_EQ(s.sar_height, 0);
  }
  H264SpsInfo s;
  // Without a record to fill the call reports failure instead of writing; s is untouched by it.
  EXPECT_FALSE(H264ParseSps(kHighSps.data(), 26, nullptr));
  // A time scale of 0 rejects the VUI after storing num_units_in_tick.
  const Bytes zeroScale = SpsStart(77).u(1, 1).u(1, 1).u(1, 0).u(1, 1)  // ...vui present
                              .u(1, 0).u(1, 0).u(1, 0).u(1, 0)            // no ar, overscan, signal, loc
                              .u(1, 1).u(32, 1000).u(32, 0).u(1, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 0)
                              .finish();
  EXPECT_FALSE(H264ParseSps(zeroScale.data(), int32_t(zeroScale.size()), &s));
  EXPECT_EQ(s.num_units_in_tick, 1000u);
  EXPECT_EQ(s.time_scale, 0u);
}

// VUI variants on a Main-profile SPS.
TEST(H264Sps, VuiCases) {
  struct Case {
    const char* name;
    std::function<void(BitWriter&)> vui;
    bool ok;
    int32_t sarW, sarH, primaries, restriction, reorder;
  };
  const Case cases[] = {
      {"extended sar 4:3", [](BitWriter& w) { w.u(1, 1).u(8, 255).u(16, 4).u(16, 3).u(4, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); },
       true, 4, 3, 0, 0, 0},
      {"aspect idc 0", [](BitWriter& w) { w.u(1, 1).u(8, 0).u(4, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); },
       true, 0, 1, 0, 0, 0},
      {"aspect idc 20", [](BitWriter& w) { w.u(1, 1).u(8, 20).u(16, 0); }, false, 0, 0, 0, 0, 0},
      {"colour primaries 200", [](BitWriter& w) {
         // Code 200 is past the record's table and comes out as 2. Where a case states no colours,
         // the record holds 0 for the primaries, not 2.
         w.u(1, 0).u(1, 0).u(1, 1).u(3, 5).u(1, 0).u(1, 1).u(8, 200).u(8, 1).u(8, 1).u(1, 0)
          .u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); },
       true, 0, 1, 2, 0, 0},
      {"ends after chroma loc", [](BitWriter& w) { w.u(1, 0).u(1, 0).u(1, 0).u(1, 1).ue(0).ue(0); },
       true, 0, 1, 0, 0, 0},
      // The stop bit reads as bitstream_restriction_flag; the rest runs off the end.
      {"ends after pic_struct", [](BitWriter& w) { w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); },
       false, 0, 0, 0, 0, 0},
      {"reorder invalid code stores -1", [](BitWriter& w) {
         // Twenty zeros, a one and twenty more zeros form a code too long for the parser, which
         // yields all ones, that is -1 in this signed field. The unit is still accepted: -1 is not
         // above the limit that turns 17 down in the next case.
         w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 1).u(1, 1)
          .ue(0).ue(0).ue(16).ue(16).u(20, 0).u(21, 1u << 20).ue(2).u(16, 0); },
       true, 0, 1, 0, 1, -1},
      {"reorder 17", [](BitWriter& w) {
         // The value 17 is stored first and then rejected, so the record shows it although the
         // call fails.
         w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 1).u(1, 1)
          .ue(0).ue(0).ue(16).ue(16).ue(17).ue(17); },
       false, 0, 0, 0, 1, 17},
  };
  for (const Case& c : cases) {
    BitWriter w = SpsStart(77);
    // frame_mbs_only 1, direct_8x8_inference 1, no cropping, VUI present: the case's own bits have
    // to begin right here.
    w.u(1, 1).u(1, 1).u(1, 0).u(1, 1);
    c.vui(w);
    const Bytes sps = w.finish();
    H264SpsInfo s;
    EXPECT_EQ(H264ParseSps(sps.data(), int32_t(sps.size()), &s), c.ok) << c.name;
    EXPECT_EQ(s.sar_width, c.sarW) << c.name;
    EXPECT_EQ(s.sar_height, c.sarH) << c.name;
    EXPECT_EQ(s.colour_primaries, c.primaries) << c.name;
    EXPECT_EQ(s.bitstream_restriction_flag, c.restriction) << c.name;
    EXPECT_EQ(s.max_num_reorder_frames, c.reorder) << c.name;
  }
}

// What the VUI states beyond the record: the colour codes as written (the
// record clamps codes past its table to 2) and the chroma siting; the record
// itself is the one H264ParseSps gives.
TEST(H264Sps, VuiDetailsAsWritten) {
  struct Case {
    const char* name;
    std::function<void(BitWriter&)> vui;
    int32_t primaries, transfer, matrix, chromaTop;
  };
  const Case cases[] = {
      {"nothing stated", [](BitWriter& w) { w.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); },
       2, 2, 2, -1},
      {"colours past the record's table", [](BitWriter& w) {
         // Codes 12, 16 and 11 come back as written in the details, while the record compared
         // below holds its own clamped values. With no colour description all three details are 2.
         w.u(1, 0).u(1, 0).u(1, 1).u(3, 5).u(1, 1).u(1, 1).u(8, 12).u(8, 16).u(8, 11).u(1, 0)
          .u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); },
       12, 16, 11, -1},
      {"bt709 and chroma top-left", [](BitWriter& w) {
         // Both fields are sited at code 2; the top field's value is what the test looks at.
         // Without a siting block that value is -1.
         w.u(1, 0).u(1, 0).u(1, 1).u(3, 5).u(1, 0).u(1, 1).u(8, 1).u(8, 1).u(8, 1).u(1, 1).ue(2).ue(2)
          .u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); },
       1, 1, 1, 2},
      {"chroma siting code past the table", [](BitWriter& w) {
         // A siting code of 9 lies past the table and is reported as 6, not as written and not as
         // missing.
         w.u(1, 0).u(1, 0).u(1, 0).u(1, 1).ue(9).ue(0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); },
       2, 2, 2, 6},
  };
  for (const Case& c : cases) {
    BitWriter w = SpsStart(77);
    w.u(1, 1).u(1, 1).u(1, 0).u(1, 1);
    c.vui(w);
    const Bytes sps = w.finish();
    H264SpsInfo plain, s;
    H264VuiDetails d;
    ASSERT_TRUE(H264ParseSps(sps.data(), int32_t(sps.size()), &plain)) << c.name;
    ASSERT_TRUE(H264ParseSpsDetails(sps.data(), int32_t(sps.size()), &s, &d)) << c.name;
    // Asking for the details must not change the record. Both records start uninitialised, so
    // equality also needs both calls to fill every byte.
    EXPECT_EQ(std::memcmp(&plain, &s, sizeof s), 0) << c.name;
    EXPECT_EQ(d.colour_primaries, c.primaries) << c.name;
    EXPECT_EQ(d.transfer_characteristics, c.transfer) << c.name;
    EXPECT_EQ(d.matrix_coefficients, c.matrix) << c.name;
    EXPECT_EQ(d.chroma_sample_loc_type_top_field, c.chromaTop) << c.name;
  }
}

// Offsets count in chroma units and must stay below 16 luma samples. With 4:2:0, 7 * 2 = 14 is
// kept and 8 * 2 = 16 is not. With 4:2:2 the unit is two samples across but one line down, so a
// bottom of 8 is kept and a right of 8 is not. With 4:4:4 the unit is one both ways and 15 passes.
TEST(H264Sps, CroppingLimits) {
  struct Case {
    int profile;
    uint32_t chroma, right, bottom;
    uint32_t expectRight, expectBottom;
  };
  const Case cases[] = {
      {77, 1, 8, 0, 0, 0}, {77, 1, 0, 8, 0, 0}, {77, 1, 7, 7, 7, 7},
      {122, 2, 0, 8, 0, 8}, {122, 2, 8, 0, 0, 0}, {244, 3, 15, 15, 15, 15},
  };
  for (const Case& c : cases) {
    BitWriter w;
    w.u(8, 0x67).u(8, c.profile).u(8, 0).u(8, 30).ue(0);
    // Profiles 122 and 244 carry the chroma format, the bit depths and the matrix flag; 77 does
    // not, and writing them would shift everything behind them. The separate colour plane bit
    // exists for format 3 alone.
    if (c.profile != 77) {
      w.ue(c.chroma);
      if (c.chroma == 3) w.u(1, 0);
      w.ue(0).ue(0).u(1, 0).u(1, 0);
    }
    // Picture order count type 2 has no fields of its own, so the reference count follows at once.
    w.ue(0).ue(2).ue(1).u(1, 0).ue(9).ue(7).u(1, 1).u(1, 1);
    // The order in the stream is left, right, top, bottom. Left is fixed at 1 so that the check
    // below can tell a kept crop from a cleared one.
    w.u(1, 1).ue(1).ue(c.right).ue(2).ue(c.bottom).u(1, 0);
    const Bytes sps = w.finish();
    H264SpsInfo s;
    ASSERT_TRUE(H264ParseSps(sps.data(), int32_t(sps.size()), &s));
    EXPECT_EQ(s.frame_cropping_flag, 1);
    EXPECT_EQ(s.frame_crop_right_offset, c.expectRight);
    EXPECT_EQ(s.frame_crop_bottom_offset, c.expectBottom);
    // One offset past its limit clears the others too, while frame_cropping_flag stays 1 and the
    // SPS is still accepted.
    EXPECT_EQ(s.frame_crop_left_offset, c.expectRight || c.expectBottom ? 1u : 0u);
  }
  // A 20-zero code for the right offset reads as all ones and clears the crop.
  BitWriter w = SpsStart(77);
  // The left offset of 1 is valid in itself and yet must come back as 0, since the crop is dropped
  // as a whole.
  w.u(1, 1).u(1, 1).u(1, 1).ue(1).u(20, 0).u(21, 1u << 20).ue(0).ue(0).u(1, 0);
  const Bytes sps = w.finish();
  H264SpsInfo s;
  EXPECT_TRUE(H264ParseSps(sps.data(), int32_t(sps.size()), &s));
  EXPECT_EQ(s.frame_crop_left_offset, 0u);
  EXPECT_EQ(s.frame_crop_right_offset, 0u);
}

TEST(H264Sps, PicOrderType1With300Offsets) {
  BitWriter w;
  w.u(8, 0x67).u(8, 77).u(8, 0).u(8, 30).ue(0).ue(0).ue(1).u(1, 0).se(-1).se(2).ue(300);
  // Entry i is i - 150, so entry 0 is -150 and entry 255 is 105.
  for (int i = 0; i < 300; ++i) w.se(i - 150);
  w.ue(4).u(1, 0).ue(9).ue(7).u(1, 1).u(1, 1).u(1, 0).u(1, 0);
  const Bytes sps = w.finish();
  H264SpsInfo s;
  ASSERT_TRUE(H264ParseSps(sps.data(), int32_t(sps.size()), &s));
  EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 300);
  EXPECT_EQ(s.offset_for_non_ref_pic, -1);
  EXPECT_EQ(s.offset_for_top_to_bottom_field, 2);
  EXPECT_EQ(s.offset_for_ref_frame[0], -150);
  EXPECT_EQ(s.offset_for_ref_frame[255], 105);
  // The reference count and the size stand behind the 300 offsets, so they come out right only if
  // all 300 codes were consumed, whatever number of them the record keeps.
  EXPECT_EQ(s.max_num_ref_frames, 4);
  EXPECT_EQ(s.pic_width_in_mbs, 10);
  EXPECT_EQ(s.frame_mbs_only_flag, 1);
}

TEST(H264Sps, EmulationBytesInsideTheUnit) {
  // Profile 66 with level 0 begins 67 42 00 00: an inserted 03 behind the two
  // zero bytes is an emulation-prevention byte and must not change the record.
  const Bytes plain = BitWriter().u(8, 0x67).u(8, 66).u(8, 0).u(8, 0).ue(0).ue(0).ue(0).ue(1)
                          .u(1, 0).ue(0).ue(0).u(1, 1).u(1, 0).u(1, 0).u(1, 0).finish();
  Bytes withEscape = plain;
  // Puts the extra byte right behind 67 42 00 00, ahead of the SPS id.
  withEscape.insert(withEscape.begin() + 4, 0x03);
  H264SpsInfo a, b;
  ASSERT_TRUE(H264ParseSps(plain.data(), int32_t(plain.size()), &a));
  ASSERT_TRUE(H264ParseSps(withEscape.data(), int32_t(withEscape.size()), &b));
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // A start code inside the unit ends it: the rest reads as zero bits.
  Bytes cut = kHighSps;
  cut[12] = 0x00;
  cut[13] = 0x00;
  cut[14] = 0x01;
  H264SpsInfo c;
  // The return value is left open here; what counts is that fields ahead of the cut are kept and
  // the time scale behind it reads as 0.
  H264ParseSps(cut.data(), int32_t(cut.size()), &c);
  EXPECT_EQ(c.time_scale, 0u);
  EXPECT_EQ(c.profile_idc, 100);
}

TEST(H264Sps, ScalingListUseDefaultSpreadsToLaterLists) {
  // High profile, matrices present; intra 4x4 list 0 coded with a first delta of -8
  // (use default), all other list flags 0.
  BitWriter w;
  w.u(8, 0x67).u(8, 100).u(8, 0).u(8, 30).ue(0).ue(1).ue(0).ue(0).u(1, 0);
  // Matrices present, list 0 present, then the first delta: scales start from 8, and 8 - 8 = 0 as
  // the very first value asks for the default list instead of ending a coded one.
  w.u(1, 1).u(1, 1).se(-8);
  // Eight lists in all, six of 4x4 and two of 8x8, because the chroma format is not 4:4:4.
  for (int i = 1; i < 8; ++i) w.u(1, 0);
  w.ue(0).ue(0).ue(2).ue(4).u(1, 0).ue(9).ue(7).u(1, 1).u(1, 1).u(1, 0).u(1, 0);
  const Bytes sps = w.finish();
  H264SpsInfo s;
  ASSERT_TRUE(H264ParseSps(sps.data(), int32_t(sps.size()), &s));
  // The default intra list in raster order, as the record keeps it, not in the zig-zag order in
  // which lists are coded. Lists 1 and 2 are absent and copy the list before them, so all three
  // must match.
  const uint8_t intraRaster[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
  EXPECT_EQ(s.seq_scaling_matrix_present_flag, 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(s.scaling_list_4x4[k], intraRaster, 16), 0) << k;
  EXPECT_EQ(s.scaling_list_4x4[3][0], 10);  // Default_4x4_Inter by fall-back
  EXPECT_EQ(s.scaling_list_8x8[0][0], 6);   // Default_8x8_Intra by fall-back
  EXPECT_EQ(s.scaling_list_8x8[3][63], 35);
  EXPECT_EQ(s.scaling_list_8x8[1][0], 16);  // not 4:4:4: lists 1, 2, 4, 5 untouched
  // The PPS of such an SPS with a tail and pic_scaling_matrix_present_flag 1 and
  // every list flag 0 falls back to the SPS's lists 0 and 3.
  const Bytes pps = BitWriter().u(8, 0x68).ue(0).ue(0).u(1, 0).u(1, 0).ue(0).ue(0).ue(0).u(1, 0).u(2, 0)
                        .se(0).se(0).se(0).u(1, 0).u(1, 0).u(1, 0)
                        .u(1, 1).u(1, 1).u(8, 0).se(3).finish();
  H264PpsInfo p;
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &s, &p));
  EXPECT_EQ(p.transform_8x8_mode_flag, 1);
  EXPECT_EQ(p.second_chroma_qp_index_offset, 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(p.scaling_list_4x4[k], intraRaster, 16), 0) << k;
  // Inter list 4 is absent and copies list 3, which itself came from the SPS.
  EXPECT_EQ(std::memcmp(p.scaling_list_4x4[4], s.scaling_list_4x4[3], 16), 0);
  EXPECT_EQ(std::memcmp(p.scaling_list_8x8[3], s.scaling_list_8x8[3], 64), 0);
}

TEST(H264Pps, ScalingMatricesWithoutSpsMatrices) {
  H264SpsInfo high;
  ASSERT_TRUE(H264ParseSps(kHighSps.data(), int32_t(kHighSps.size()), &high));
  // This flag picks the fall-back rule: if it is 0 an absent list in the PPS takes the default
  // list, not the flat 16 of the SPS record.
  ASSERT_EQ(high.seq_scaling_matrix_present_flag, 0);
  auto head = [] {
    BitWriter w;
    w.u(8, 0x68).ue(0).ue(0).u(1, 1).u(1, 0).ue(0).ue(0).ue(0).u(1, 0).u(2, 0).se(0).se(0).se(0)
        .u(1, 1).u(1, 0).u(1, 0);
    return w;
  };
  // Every list flag 0: the lists fall back to the default lists.
  Bytes pps = head().u(1, 1).u(1, 1).u(8, 0).se(0).finish();
  H264PpsInfo p;
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &high, &p));
  const uint8_t intra[16] = {6, 13, 20, 28, 13, 20, 28, 32, 20, 28, 32, 37, 28, 32, 37, 42};
  const uint8_t inter[16] = {10, 14, 20, 24, 14, 20, 24, 27, 20, 24, 27, 30, 24, 27, 30, 34};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(p.scaling_list_4x4[k], intra, 16), 0) << k;
  for (int k = 3; k < 6; ++k) EXPECT_EQ(std::memcmp(p.scaling_list_4x4[k], inter, 16), 0) << k;
  EXPECT_EQ(p.scaling_list_8x8[0][0], 6);
  // Entries 1 and 8 are mirror images across the diagonal, the second and third in zig-zag order,
  // and both hold 10.
  EXPECT_EQ(p.scaling_list_8x8[0][1], 10);
  EXPECT_EQ(p.scaling_list_8x8[0][8], 10);
  EXPECT_EQ(p.scaling_list_8x8[0][63], 42);
  EXPECT_EQ(p.scaling_list_8x8[3][63], 35);
  EXPECT_EQ(p.scaling_list_8x8[1][0], 16);  // 4:2:0: lists 1, 2, 4, 5 keep the SPS copy
  // SPS lists untouched by the PPS.
  EXPECT_EQ(high.scaling_list_4x4[0][0], 16);

  // A coded list: deltas +2, +1, +1, +1, +1 then one that makes next 0, after
  // which the last value repeats to the end (in zig-zag order).
  BitWriter w = head();
  w.u(1, 0).u(1, 1).u(1, 1).se(2).se(1).se(1).se(1).se(1).se(-14);
  // Without the 8x8 transform there are six list flags in all, so five remain.
  for (int i = 0; i < 5; ++i) w.u(1, 0);
  pps = w.se(0).finish();
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &high, &p));
  // The deltas give 10, 11, 12, 13, 14 from a start of 8, and 14 - 14 = 0 ends the list. In
  // zig-zag order these five go to raster positions 0, 1, 4, 8 and 5; the remaining eleven repeat
  // 14.
  const uint8_t coded[16] = {10, 11, 14, 14, 12, 14, 14, 14, 13, 14, 14, 14, 14, 14, 14, 14};
  EXPECT_EQ(std::memcmp(p.scaling_list_4x4[0], coded, 16), 0);
  EXPECT_EQ(std::memcmp(p.scaling_list_4x4[1], coded, 16), 0);  // flag 0: copy of list 0
  EXPECT_EQ(p.transform_8x8_mode_flag, 0);
  // The record p held default 8x8 lists from the parse before, so 16 also shows that they were set
  // again from the SPS.
  EXPECT_EQ(p.scaling_list_8x8[0][0], 16);  // 8x8 lists not read without the 8x8 transform
}

TEST(H264Pps, TailAndRejections) {
  H264SpsInfo high;
  ASSERT_TRUE(H264ParseSps(kHighSps.data(), int32_t(kHighSps.size()), &high));
  auto head = [](int spsId) {
    BitWriter w;
    w.u(8, 0x68).ue(0).ue(spsId).u(1, 1).u(1, 0).ue(0).ue(2).ue(0).u(1, 1).u(2, 2).se(-3).se(0).se(-2)
        .u(1, 1).u(1, 0).u(1, 0);
    return w;
  };
  H264PpsInfo p;
  // No tail.
  Bytes pps = head(0).finish();
  // The stop bit comes right after the last field and is a 1; the parser must not take it for
  // transform_8x8_mode_flag.
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &high, &p));
  EXPECT_EQ(p.transform_8x8_mode_flag, 0);
  // Without a tail the second chroma offset is copied from the first, -2.
  EXPECT_EQ(p.second_chroma_qp_index_offset, -2);
  // The coded value is relative to 26: 26 - 3 = 23.
  EXPECT_EQ(p.pic_init_qp, 23);
  EXPECT_EQ(std::memcmp(p.scaling_list_8x8, high.scaling_list_8x8, 384), 0);
  // Tail without matrices.
  pps = head(0).u(1, 1).u(1, 0).se(-2).finish();
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &high, &p));
  EXPECT_EQ(p.transform_8x8_mode_flag, 1);
  EXPECT_EQ(p.second_chroma_qp_index_offset, -2);
  pps = head(0).u(1, 1).u(1, 0).se(5).finish();
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &high, &p));
  // A value unlike the first offset shows that the tail was really read; -2 in the case before
  // equals the fall-back.
  EXPECT_EQ(p.second_chroma_qp_index_offset, 5);
  // A constrained Main-profile SPS never reads the tail.
  H264SpsInfo main;
  const Bytes mainSps = SpsStart(77, 0x02).u(1, 1).u(1, 1).u(1, 0).u(1, 0).finish();
  ASSERT_TRUE(H264ParseSps(mainSps.data(), int32_t(mainSps.size()), &main));
  EXPECT_EQ(main.constraint_flags, 2);
  // The PPS still carries the tail with an offset of 5, so 0 and -2 below mean that the tail was
  // passed over.
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &main, &p));
  EXPECT_EQ(p.transform_8x8_mode_flag, 0);
  EXPECT_EQ(p.second_chroma_qp_index_offset, -2);
  // Wrong SPS id: only the two ids are kept.
  pps = head(1).finish();
  EXPECT_FALSE(H264ParsePps(pps.data(), int32_t(pps.size()), &high, &p));
  H264PpsInfo expected;
  std::memset(&expected, 0, sizeof expected);
  expected.seq_parameter_set_id = 1;
  // The record was filled by the parses before, so the comparison also shows that it is cleared
  // before the SPS id is checked.
  EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
  // Bit depths.
  pps = head(0).finish();
  H264SpsInfo deep = high;
  deep.bit_depth_luma = 10;
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &deep, &p));
  // Each bit of depth above 8 adds 6: 6 * (10 - 8) = 12. A luma depth of 11 is refused, and a
  // depth of 0 gives 6 * (0 - 8) = -48.
  EXPECT_EQ(p.pic_init_qp, 23 + 12);
  deep.bit_depth_luma = 11;
  EXPECT_FALSE(H264ParsePps(pps.data(), int32_t(pps.size()), &deep, &p));
  deep.bit_depth_luma = 0;  // an SPS that failed on its profile
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &deep, &p));
  EXPECT_EQ(p.pic_init_qp, 23 - 48);
  EXPECT_FALSE(H264ParsePps(pps.data(), int32_t(pps.size()), nullptr, &p));
  // Slice groups: the map type is the next ue(v) and later fields read on.
  pps = BitWriter().u(8, 0x68).ue(0).ue(0).u(1, 0).u(1, 0).ue(1).ue(6).ue(4).finish();
  ASSERT_TRUE(H264ParsePps(pps.data(), int32_t(pps.size()), &high, &p));
  // Counts are coded less one: ue(1) means two groups, and ue(4) below means five references. The
  // unit ends there and the parse still succeeds.
  EXPECT_EQ(p.num_slice_groups, 2);
  EXPECT_EQ(p.slice_group_map_type, 6);
  EXPECT_EQ(p.num_ref_idx_l0_default_active, 5);
}

}  // namespace
}  // namespace orv
