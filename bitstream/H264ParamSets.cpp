// H.264 SPS and PPS readers and the parameter-set signature.

#include "bitstream/H264ParamSets.h"

#include "bitstream/RbspBits.h"

#include <cstring>
#include <vector>

namespace orv {

namespace {

// u(n), n 1 to 25.
uint32_t U(BitReader& r, int n) { return BitReaderRead(r, n); }

// ue(v) with every code of up to 15 leading zeros; longer codes answer all ones.
uint32_t Ue(BitReader& r) { return BitReaderReadUe(r); }

// Short ue(v): only the 9 bits at the position decide. Up to 4 leading zeros
// give the code number; 000001000 gives 31; any other pattern gives 32 and
// moves by 2z + 1 with z counted within the 9 bits.
uint32_t ShortUe(BitReader& r) {
  // The top 9 bits of the peeked word hold a whole code of up to 4 leading zeros, since such a
  // code is 2 * 4 + 1 = 9 bits long.
  const uint32_t w = BitReaderPeek32(r) >> 23;
  int z = 0;
  while (z < 9 && !(w & (0x100u >> z))) ++z;
  if (z <= 4) {
    // A code with z zeros is 2z + 1 bits long and holds its number plus 1. For 00101, z is 2, len
    // is 5, and the top 5 bits of w are 5, so the answer is 4.
    const int len = 2 * z + 1;
    BitReaderSkip(r, len);
    return (w >> (9 - len)) - 1;
  }
  // Five leading zeros make an 11-bit code, of which the window shows 9 bits. The skip of 11
  // passes the whole code.
  if (w == 0x008) {
    BitReaderSkip(r, 11);
    return 31;
  }
  // 32 lies outside what the HRD reader accepts as a count and what the SPS reader accepts as a
  // chroma format or picture order count type, so those callers reject the unit.
  BitReaderSkip(r, 2 * z + 1);
  return 32;
}

// Long ue(v): the code number for up to 31 leading zeros; an all-zero window
// counts as 31 zeros and the 32 bits behind them as the rest of the code.
uint32_t LongUe(BitReader& r) {
  const uint32_t w = BitReaderPeek32(r);
  // The zero test caps z at 31, where countl_zero would give 32 for an empty window. The code is
  // then z zeros followed by z + 1 bits.
  const int z = w == 0 ? 31 : std::countl_zero(w);
  BitReaderSkip(r, z);
  uint32_t c;
  if (z + 1 <= 25) {
    c = BitReaderRead(r, z + 1);
  } else {
    // Reads go up to 25 bits at a time, so a longer code is put together from its first 16 bits
    // and the rest. For z = 31 that is 16 + 16 bits.
    const int low = z + 1 - 16;
    c = BitReaderRead(r, 16) << low;
    c |= BitReaderRead(r, low);
  }
  return c - 1;
}

int32_t Se(BitReader& r) { return BitReaderReadSe(r); }

// Adds without a sign, so the all-ones answer of an overlong code wraps instead of overflowing:
// plus 1 it becomes 0, plus 8 it becomes 7.
int32_t Plus(uint32_t v, uint32_t add) { return int32_t(v + add); }

// Maps a scan position to the raster index row * 4 + column: position 2 is index 4, the first
// entry of the second row. The 8x8 table does the same with 8 columns.
constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigzag8x8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The standard's default lists, in scan order.
constexpr uint8_t kDefault4x4IntraScan[16] = {6, 13, 13, 20, 20, 20, 28, 28,
                                              28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kDefault4x4InterScan[16] = {10, 14, 14, 20, 20, 20, 24, 24,
                                              24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kDefault8x8IntraScan[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kDefault8x8InterScan[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// The default lists moved from scan order to raster order at compile time, so that they can be
// copied straight into the records, which hold raster order. Scan entry 2 of the 4x4 intra list,
// 13, lands at index 4.
struct DefaultLists {
  uint8_t intra4x4[16], inter4x4[16], intra8x8[64], inter8x8[64];
  constexpr DefaultLists() : intra4x4(), inter4x4(), intra8x8(), inter8x8() {
    for (int i = 0; i < 16; ++i) {
      intra4x4[kZigzag4x4[i]] = kDefault4x4IntraScan[i];
      inter4x4[kZigzag4x4[i]] = kDefault4x4InterScan[i];
    }
    for (int i = 0; i < 64; ++i) {
      intra8x8[kZigzag8x8[i]] = kDefault8x8IntraScan[i];
      inter8x8[kZigzag8x8[i]] = kDefault8x8InterScan[i];
    }
  }
};
constexpr DefaultLists kDefaults;

// Sets the reader on 8 * size bits counted in 32 bits, as the stored records
// were always made; a count that wraps negative sets it on nothing.
bool SetOnUnit(BitReader& r, const uint8_t* data, int32_t size) {
  return BitReaderSet(r, data, int32_t(uint32_t(size) * 8u));
}

// Profiles whose SPS carries the chroma format, bit depths and scaling matrices. Answering wrongly
// for a profile would shift every field read after the SPS id.
bool IsHighProfile(int32_t p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44:
    case 83: case 86: case 118: case 128: case 144:
      return true;
    default:
      return false;
  }
}

// Baseline (66), Main (77) and Extended (88). H264ReadSps refuses a profile that is in neither
// this group nor the high one.
bool IsBaselineFamily(int32_t p) { return p == 66 || p == 77 || p == 88; }

// Sample aspect ratios of aspect_ratio_idc 0 to 16.
constexpr int32_t kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                 {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                 {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// more_rbsp_data(): the read position lies before the rbsp_stop_one_bit, the
// last 1 bit of the unit.
bool MoreRbspData(const BitReader& r, const uint8_t* data, int32_t size) {
  // Zero bytes behind the unit's data hold no stop bit and are passed over. A unit of nothing but
  // zeros has no stop bit at all and answers false.
  int32_t last = size - 1;
  while (last >= 0 && data[last] == 0) --last;
  if (last < 0) return false;
  // Bits count from the top of each byte, so the lowest set bit of the last nonzero byte is the
  // stop bit. With last = 5 and a byte of 0x28, three zeros trail and the stop bit is 40 + 7 - 3 =
  // 44.
  const int64_t stopBit = int64_t(last) * 8 + 7 - std::countr_zero(uint32_t(data[last]));
  return r.index < stopBit;
}

}  // namespace

void H264ReadScalingList(BitReader& r, uint8_t* list, int32_t size, const uint8_t* default_list,
                         const uint8_t* fallback_list) {
  // A clear flag means the list is not sent, and the caller's fallback stands in for it. This
  // differs from default_list, which the stream asks for with a first entry of 0.
  if (!U(r, 1)) {
    std::memmove(list, fallback_list, size_t(size));
    return;
  }
  const uint8_t* scan = size == 16 ? kZigzag4x4 : kZigzag8x8;
  // Entries are coded as differences from the entry before, and the first one is counted from 8.
  uint32_t last = 8, next = 8;
  for (int32_t i = 0; i < size; ++i) {
    // The mask keeps the sum in 0 to 255, also for negative differences. Once next is 0 no more
    // differences are read and the last value fills the rest: differences 8, 2, -18 give 16, 18
    // and then 18 to the end.
    if (next != 0) next = (last + uint32_t(Se(r))) & 0xFF;
    if (i == 0 && next == 0) {
      std::memmove(list, default_list, size_t(size));
      return;
    }
    const uint32_t value = next != 0 ? next : last;
    list[scan[i]] = uint8_t(value);
    last = value;
  }
}

int32_t H264ReadScalingMatrices(BitReader& r, const H264SpsInfo& sps, const H264PpsInfo* pps,
                                int32_t is_sps, uint8_t (*lists4x4)[16],
                                uint8_t (*lists8x8)[64]) {
  // A PPS falls back on the lists of its SPS if that SPS sent a matrix, otherwise on the
  // standard's defaults. An SPS reading its own lists falls back on the defaults.
  const bool fromSps = is_sps == 0 && sps.seq_scaling_matrix_present_flag == 1;
  // The fallbacks of the first intra and inter lists are copied before any list
  // is read, since with is_sps 1 the SPS lists are the lists being written.
  uint8_t intra4[16], inter4[16], intra8[64], inter8[64];
  std::memcpy(intra4, fromSps ? sps.scaling_list_4x4[0] : kDefaults.intra4x4, 16);
  std::memcpy(inter4, fromSps ? sps.scaling_list_4x4[3] : kDefaults.inter4x4, 16);
  std::memcpy(intra8, fromSps ? sps.scaling_list_8x8[0] : kDefaults.intra8x8, 64);
  std::memcpy(inter8, fromSps ? sps.scaling_list_8x8[3] : kDefaults.inter8x8, 64);

  const int32_t present = int32_t(U(r, 1));
  // Without a matrix the caller's lists stay as they were filled beforehand: flat 16 for an SPS,
  // the SPS lists for a PPS.
  if (!present) return 0;
  // Lists 0 to 2 are intra and 3 to 5 inter. Within each group a list that is not sent repeats the
  // one before it, so the lists must be read in this order.
  H264ReadScalingList(r, lists4x4[0], 16, kDefaults.intra4x4, intra4);
  H264ReadScalingList(r, lists4x4[1], 16, kDefaults.intra4x4, lists4x4[0]);
  H264ReadScalingList(r, lists4x4[2], 16, kDefaults.intra4x4, lists4x4[1]);
  H264ReadScalingList(r, lists4x4[3], 16, kDefaults.inter4x4, inter4);
  H264ReadScalingList(r, lists4x4[4], 16, kDefaults.inter4x4, lists4x4[3]);
  H264ReadScalingList(r, lists4x4[5], 16, kDefaults.inter4x4, lists4x4[4]);
  // An SPS carries 8x8 lists whenever it has a matrix, but a PPS does so only with the 8x8
  // transform on. The PPS reader must therefore have set transform_8x8_mode_flag before this call.
  const bool read8x8 = is_sps == 1 || (pps != nullptr && pps->transform_8x8_mode_flag == 1);
  if (read8x8) {
    // The chroma 8x8 lists exist only in 4:4:4. In other formats just lists 0 and 3 are read and
    // the other four keep what the caller put there. chroma_format_idc must already be set.
    const bool all = sps.chroma_format_idc == 3;
    H264ReadScalingList(r, lists8x8[0], 64, kDefaults.intra8x8, intra8);
    if (all) {
      H264ReadScalingList(r, lists8x8[1], 64, kDefaults.intra8x8, lists8x8[0]);
      H264ReadScalingList(r, lists8x8[2], 64, kDefaults.intra8x8, lists8x8[1]);
    }
    H264ReadScalingList(r, lists8x8[3], 64, kDefaults.inter8x8, inter8);
    if (all) {
      H264ReadScalingList(r, lists8x8[4], 64, kDefaults.inter8x8, lists8x8[3]);
      H264ReadScalingList(r, lists8x8[5], 64, kDefaults.inter8x8, lists8x8[4]);
    }
  }
  return 1;
}

// Called for the NAL and then the VCL parameters on the same fields, so when both are present the
// VCL values remain.
int32_t H264ReadHrd(BitReader& r, H264SpsInfo& s) {
  const uint32_t cpbCntMinus1 = ShortUe(r);
  // Rejecting 32 and above also bounds the loop below at 32 passes.
  if (cpbCntMinus1 >= 32) return -1;
  BitReaderSkip(r, 8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i <= cpbCntMinus1; ++i) {
    LongUe(r);  // bit_rate_value_minus1
    LongUe(r);  // cpb_size_value_minus1
    U(r, 1);    // cbr_flag
  }
  // The three delay lengths are sent minus 1, whereas time_offset_length is sent as it is.
  s.initial_cpb_removal_delay_length = Plus(U(r, 5), 1);
  s.cpb_removal_delay_length = Plus(U(r, 5), 1);
  s.dpb_output_delay_length = Plus(U(r, 5), 1);
  s.time_offset_length = int32_t(U(r, 5));
  s.cpb_cnt = Plus(cpbCntMinus1, 1);
  return 0;
}

// Reads the fields in stream order and answers 0, or -1 on a refused value or a read past the end.
// Values nobody keeps are still read, because each later field is found only by its position.
int32_t H264ReadVui(BitReader& r, H264SpsInfo& s, H264VuiDetails* details) {
  if (U(r, 1)) {  // aspect_ratio_info_present_flag
    const uint32_t idc = U(r, 8);
    // 255 announces an explicit width and height, 0 to 16 index the table, and 17 to 254 are
    // refused.
    if (idc == 255) {
      s.sar_width = int32_t(U(r, 16));
      s.sar_height = int32_t(U(r, 16));
    } else if (idc <= 16) {
      s.sar_width = kSar[idc][0];
      s.sar_height = kSar[idc][1];
    } else {
      return -1;
    }
  } else {
    s.sar_width = 0;
    s.sar_height = 0;
  }
  if (U(r, 1)) U(r, 1);  // overscan_info_present_flag, overscan_appropriate_flag
  s.video_signal_type_present_flag = int32_t(U(r, 1));
  if (s.video_signal_type_present_flag) {
    U(r, 3);  // video_format
    s.video_full_range_flag = int32_t(U(r, 1));
    s.colour_description_present_flag = int32_t(U(r, 1));
    if (s.colour_description_present_flag) {
      s.colour_primaries = int32_t(U(r, 8));
      s.transfer_characteristics = int32_t(U(r, 8));
      s.matrix_coefficients = int32_t(U(r, 8));
      // Copied before the clamping below: primaries of 12 stay 12 in the details and become 2,
      // unspecified, in the record.
      if (details) {
        details->colour_primaries = s.colour_primaries;
        details->transfer_characteristics = s.transfer_characteristics;
        details->matrix_coefficients = s.matrix_coefficients;
      }
      if (s.colour_primaries > 9) s.colour_primaries = 2;
      if (s.transfer_characteristics > 15) s.transfer_characteristics = 2;
      if (s.matrix_coefficients > 10) s.matrix_coefficients = 2;
    }
  }
  if (U(r, 1)) {  // chroma_loc_info_present_flag
    const uint32_t top = Ue(r);
    Ue(r);
    // Types above 5, the all-ones answer of an overlong code included, become 6, which stays
    // distinct from the -1 of a stream that states nothing.
    if (details) details->chroma_sample_loc_type_top_field = top > 5 ? 6 : int32_t(top);
  }
  // Some writers end the VUI here: the next bit is the stop bit.
  if ((BitReaderPeek32(r) >> 31) == 1 && BitReaderBitsLeft(r) < 10) return 0;
  s.timing_info_present_flag = int32_t(U(r, 1));
  if (s.timing_info_present_flag) {
    s.num_units_in_tick = BitReaderRead32(r);
    s.time_scale = BitReaderRead32(r);
    // A zero in either value gives no usable frame rate, and the whole SPS is refused.
    if (s.num_units_in_tick == 0 || s.time_scale == 0) return -1;
    s.fixed_frame_rate_flag = int32_t(U(r, 1));
  }
  s.nal_hrd_parameters_present_flag = int32_t(U(r, 1));
  if (s.nal_hrd_parameters_present_flag && H264ReadHrd(r, s) < 0) return -1;
  s.vcl_hrd_parameters_present_flag = int32_t(U(r, 1));
  if (s.vcl_hrd_parameters_present_flag && H264ReadHrd(r, s) < 0) return -1;
  // low_delay_hrd_flag is sent once if either HRD is present. Leaving it unread would shift
  // pic_struct_present_flag by one bit.
  if (s.nal_hrd_parameters_present_flag || s.vcl_hrd_parameters_present_flag) U(r, 1);
  s.pic_struct_present_flag = int32_t(U(r, 1));
  // A unit that ends exactly here is accepted as having no bitstream restriction part.
  if (BitReaderBitsLeft(r) == 0) return 0;
  s.bitstream_restriction_flag = int32_t(U(r, 1));
  if (s.bitstream_restriction_flag) {
    U(r, 1);  // motion_vectors_over_pic_boundaries_flag
    Ue(r);    // max_bytes_per_pic_denom
    Ue(r);    // max_bits_per_mb_denom
    Ue(r);    // log2_max_mv_length_horizontal
    Ue(r);    // log2_max_mv_length_vertical
    s.max_num_reorder_frames = int32_t(Ue(r));
    Ue(r);  // max_dec_frame_buffering
    // Values read past the end are cleared, which matters even though the last line then answers
    // -1: the bytes of a refused record still feed the signature.
    if (BitReaderBitsLeft(r) < 0) {
      s.max_num_reorder_frames = 0;
      s.bitstream_restriction_flag = 0;
    }
    if (s.max_num_reorder_frames > 16) return -1;
  }
  return BitReaderBitsLeft(r) < 0 ? -1 : 0;
}

// Expects a cleared record, since the constraint flags are ORed in and fields the stream omits
// keep their zeros. A refused value ends the reading at once.
bool H264ReadSps(const uint8_t* data, int32_t size, H264SpsInfo& s, H264VuiDetails* details) {
  BitReader r;
  if (!SetOnUnit(r, data, size)) return false;
  BitReaderSkip(r, 8);  // NAL unit header
  s.profile_idc = int32_t(U(r, 8));
  // The first flag sent goes to bit 0, so a stream with only constraint_set1_flag gives 2.
  for (int i = 0; i < 6; ++i) s.constraint_flags |= int32_t(U(r, 1) << i);
  BitReaderSkip(r, 2);
  s.level_idc = int32_t(U(r, 8));
  s.seq_parameter_set_id = int32_t(ShortUe(r));

  // Values that hold when the stream does not send the fields: a time offset of 24 bits, flat
  // scaling lists of 16 and unspecified matrix coefficients. Colour primaries and transfer stay at
  // the cleared 0, and all of these bytes count in the signature.
  s.time_offset_length = 24;
  std::memset(s.scaling_list_4x4, 16, sizeof s.scaling_list_4x4);
  std::memset(s.scaling_list_8x8, 16, sizeof s.scaling_list_8x8);
  s.seq_scaling_matrix_present_flag = 0;
  s.matrix_coefficients = 2;

  if (IsHighProfile(s.profile_idc)) {
    s.chroma_format_idc = int32_t(ShortUe(r));
    if (s.chroma_format_idc >= 4) return false;
    if (s.chroma_format_idc == 3) {
      s.separate_colour_plane_flag = int32_t(U(r, 1));
      if (s.separate_colour_plane_flag == 1) return false;
    }
    s.bit_depth_luma = Plus(Ue(r), 8);
    s.bit_depth_chroma = Plus(Ue(r), 8);
    // Luma and chroma must share one depth of at most 14 bits; H264ReadPps later looks at the luma
    // depth alone.
    if (s.bit_depth_luma > 14 || s.bit_depth_chroma > 14 || s.bit_depth_luma != s.bit_depth_chroma)
      return false;
    s.qpprime_y_zero_transform_bypass_flag = int32_t(U(r, 1));
    // The record is both the source of the chroma format and the target of the lists, so
    // chroma_format_idc has to be read before this.
    s.seq_scaling_matrix_present_flag |=
        H264ReadScalingMatrices(r, s, nullptr, 1, s.scaling_list_4x4, s.scaling_list_8x8);
  } else if (IsBaselineFamily(s.profile_idc)) {
    // These profiles do not send the fields, which stand for 4:2:0 with 8 bits.
    s.chroma_format_idc = 1;
    s.bit_depth_luma = 8;
    s.bit_depth_chroma = 8;
  } else {
    return false;
  }

  const int32_t log2FrameNum = int32_t(Ue(r));
  // An overlong code reads as -1 here, hence the test below 0. Accepted values give frame numbers
  // of 4 to 16 bits.
  if (log2FrameNum < 0 || log2FrameNum > 12) return false;
  s.log2_max_frame_num = log2FrameNum + 4;

  s.pic_order_cnt_type = int32_t(ShortUe(r));
  if (s.pic_order_cnt_type == 0) {
    const uint32_t lsb = Ue(r);
    if (lsb > 12) return false;
    s.log2_max_pic_order_cnt_lsb = int32_t(lsb) + 4;
  } else if (s.pic_order_cnt_type == 1) {
    s.delta_pic_order_always_zero_flag = int32_t(U(r, 1));
    s.offset_for_non_ref_pic = Se(r);
    s.offset_for_top_to_bottom_field = Se(r);
    s.num_ref_frames_in_pic_order_cnt_cycle = int32_t(Ue(r));
    // The count is at most 65534 (longer codes read as -1), so the loop is bounded.
    for (int32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      const int32_t offset = Se(r);
      // The record has room for 256 offsets and keeps the low 16 bits of each. Further offsets are
      // still read so that the next field is found.
      if (i <= 255) s.offset_for_ref_frame[i] = int16_t(uint16_t(uint32_t(offset) & 0xFFFF));
    }
  } else if (s.pic_order_cnt_type != 2) {
    return false;
  }

  s.max_num_ref_frames = int32_t(ShortUe(r));
  s.gaps_in_frame_num_value_allowed_flag = int32_t(U(r, 1));
  s.pic_width_in_mbs = Plus(Ue(r), 1);
  s.pic_height_in_map_units = Plus(Ue(r), 1);
  s.frame_mbs_only_flag = int32_t(U(r, 1));
  // The flag is in the stream only when field coding is possible, so nothing may be read when
  // frame_mbs_only_flag is 1.
  s.mb_adaptive_frame_field_flag = s.frame_mbs_only_flag ? 0 : int32_t(U(r, 1));
  s.direct_8x8_inference_flag = int32_t(U(r, 1));

  s.frame_cropping_flag = int32_t(U(r, 1));
  if (s.frame_cropping_flag) {
    s.frame_crop_left_offset = Ue(r);
    s.frame_crop_right_offset = Ue(r);
    s.frame_crop_top_offset = Ue(r);
    s.frame_crop_bottom_offset = Ue(r);
    // Offsets count in chroma units, so for 4:2:0 frames a limit of 8 is 16 luma samples, one
    // macroblock. A bottom offset of 4, which cuts 1088 rows to 1080, passes. If the right or
    // bottom offset reaches its limit, all four are dropped and the SPS is still accepted.
    const uint32_t limitX = s.chroma_format_idc == 3 ? 16 : 8;
    const uint32_t limitY = (s.chroma_format_idc & 2) ? 16 : 8;
    if (s.frame_crop_right_offset >= limitX || s.frame_crop_bottom_offset >= limitY) {
      s.frame_crop_left_offset = s.frame_crop_right_offset = 0;
      s.frame_crop_top_offset = s.frame_crop_bottom_offset = 0;
    }
  }

  s.vui_parameters_present_flag = int32_t(U(r, 1));
  if (s.vui_parameters_present_flag && H264ReadVui(r, s, details) < 0) return false;
  // Avoids a zero denominator: an aspect ratio that was not stated ends up as 0:1.
  if (s.sar_height == 0) s.sar_height = 1;
  return true;
}

bool H264ParseSps(const uint8_t* unit, int32_t size, H264SpsInfo* record) {
  if (record == nullptr) return false;
  std::vector<uint8_t> scratch;
  int32_t n = 0;
  const uint8_t* p = RemoveEmulationBytes(scratch, unit, size, &n);
  // Cleared before the null test, so a unit that could not be unescaped leaves an all-zero record
  // and not the previous contents.
  std::memset(record, 0, sizeof *record);
  if (p == nullptr) return false;
  return H264ReadSps(p, n, *record);
}

bool H264ParseSpsDetails(const uint8_t* unit, int32_t size, H264SpsInfo* record, H264VuiDetails* details) {
  if (record == nullptr || details == nullptr) return false;
  std::vector<uint8_t> scratch;
  int32_t n = 0;
  const uint8_t* p = RemoveEmulationBytes(scratch, unit, size, &n);
  std::memset(record, 0, sizeof *record);
  *details = H264VuiDetails{};
  if (p == nullptr) return false;
  return H264ReadSps(p, n, *record, details);
}

bool H264PpsTailAllowed(const H264SpsInfo& sps) {
  // The mask takes constraint_set0_flag to constraint_set2_flag. A Main SPS with none of them set
  // may have the tail; with constraint_set1_flag set (2 & 7) it may not.
  return !(IsBaselineFamily(sps.profile_idc) && (sps.constraint_flags & 7) != 0);
}

bool H264ReadPps(const uint8_t* data, int32_t size, const H264SpsInfo& sps, H264PpsInfo& p) {
  BitReader r;
  if (!SetOnUnit(r, data, size)) return false;
  BitReaderSkip(r, 8);  // NAL unit header
  p.pic_parameter_set_id = int32_t(Ue(r));
  p.seq_parameter_set_id = int32_t(ShortUe(r));
  // The bit depth and scaling lists below come from the SPS, so a PPS that names another one is
  // refused.
  if (p.seq_parameter_set_id != sps.seq_parameter_set_id) return false;
  const int32_t depth = sps.bit_depth_luma;
  if (depth >= 15 || depth == 11 || depth == 13) return false;
  // Each bit of depth above 8 extends the quantizer range by 6, so 10 bits give 12.
  const uint32_t qpBdOffset = 6u * (uint32_t(depth) - 8u);

  p.entropy_coding_mode_flag = int32_t(U(r, 1));
  p.bottom_field_pic_order_in_frame_present_flag = int32_t(U(r, 1));
  p.num_slice_groups = Plus(Ue(r), 1);
  // The slice-group layout behind the map type is not read: the fields below
  // come from whatever bits follow, as stored signatures were made.
  if (p.num_slice_groups > 1) p.slice_group_map_type = int32_t(Ue(r));
  p.num_ref_idx_l0_default_active = Plus(Ue(r), 1);
  p.num_ref_idx_l1_default_active = Plus(Ue(r), 1);
  p.weighted_pred_flag = int32_t(U(r, 1));
  p.weighted_bipred_idc = int32_t(U(r, 2));
  // The stream sends the difference from 26, and the stored value is shifted to start at 0 for
  // every depth: a difference of 0 gives 26 at 8 bits and 38 at 10 bits.
  p.pic_init_qp = int32_t(uint32_t(Se(r)) + 26u + qpBdOffset);
  p.pic_init_qs = int32_t(uint32_t(Se(r)) + 26u + qpBdOffset);
  p.chroma_qp_index_offset = Se(r);
  p.deblocking_filter_control_present_flag = int32_t(U(r, 1));
  p.constrained_intra_pred_flag = int32_t(U(r, 1));
  p.redundant_pic_cnt_present_flag = int32_t(U(r, 1));

  p.transform_8x8_mode_flag = 0;
  // The SPS lists go in first, so lists that the PPS does not send, or a PPS without a tail, leave
  // those of the SPS in force.
  std::memcpy(p.scaling_list_4x4, sps.scaling_list_4x4, sizeof p.scaling_list_4x4);
  std::memcpy(p.scaling_list_8x8, sps.scaling_list_8x8, sizeof p.scaling_list_8x8);

  if (MoreRbspData(r, data, size) && H264PpsTailAllowed(sps)) {
    p.transform_8x8_mode_flag = int32_t(U(r, 1));
    // Passes the record itself because the transform flag read just above decides whether 8x8
    // lists follow.
    H264ReadScalingMatrices(r, sps, &p, 0, p.scaling_list_4x4, p.scaling_list_8x8);
    p.second_chroma_qp_index_offset = Se(r);
  } else {
    // Without a tail the second chroma offset equals the first.
    p.second_chroma_qp_index_offset = p.chroma_qp_index_offset;
  }
  return true;
}

bool H264ParsePps(const uint8_t* unit, int32_t size, const H264SpsInfo* sps, H264PpsInfo* record) {
  if (sps == nullptr || record == nullptr) return false;
  std::vector<uint8_t> scratch;
  int32_t n = 0;
  const uint8_t* p = RemoveEmulationBytes(scratch, unit, size, &n);
  std::memset(record, 0, sizeof *record);
  if (p == nullptr) return false;
  return H264ReadPps(p, n, *sps, *record);
}

int32_t H264ParamSetSignature(const void* sps, uint32_t sps_size, const void* pps,
                              uint32_t pps_size) {
  // Unsigned, so the total wraps in a defined way and equal records give equal signatures.
  uint32_t total = 0;
  if (sps != nullptr) {
    const auto* b = static_cast<const uint8_t*>(sps);
    for (uint32_t i = 0; i < sps_size; ++i) {
      // Skipped bytes keep their place in the count, so the bytes behind them have the same
      // weights. A chroma_format_idc of 1 at offset 12 adds 13.
      if ((i >= 8 && i <= 11) || (i >= 140 && i <= 143)) continue;  // level_idc, time_scale
      total += (i + 1) * b[i];
    }
  }
  if (pps != nullptr) {
    const auto* b = static_cast<const uint8_t*>(pps);
    // Weights start again at 1 for the PPS, whatever the size of the SPS.
    for (uint32_t j = 0; j < pps_size; ++j) total += (j + 1) * b[j];
  }
  return int32_t(total);
}

bool H264ReadActiveSets(const std::vector<std::vector<uint8_t>>& spsTable,
                        const std::vector<std::vector<uint8_t>>& ppsTable, uint32_t ppsId, H264SpsInfo* sps,
                        H264PpsInfo* pps) {
  if (ppsId >= ppsTable.size() || ppsTable[ppsId].empty()) return false;
  const std::vector<uint8_t>& p = ppsTable[ppsId];
  // Reads just far enough into the PPS to learn its SPS id, since H264ReadPps needs the parsed SPS
  // at hand. The first ue() passes over the PPS's own id.
  RbspBitReader r(p);
  r.bits(8);
  r.ue();
  const uint32_t spsId = r.ue();
  if (!r.ok() || spsId >= spsTable.size() || spsTable[spsId].empty()) return false;
  const std::vector<uint8_t>& q = spsTable[spsId];
  // The assignment clears the caller's record before the reader fills it. If a set is missing from
  // the tables the function has returned by now, with both outputs untouched.
  if (!H264ReadSps(q.data(), int32_t(q.size()), *sps = H264SpsInfo{})) return false;
  *pps = H264PpsInfo{};
  return H264ReadPps(p.data(), int32_t(p.size()), *sps, *pps);
}

}  // namespace orv
