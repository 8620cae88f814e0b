#pragma once
// H.264 sequence and picture parameter sets read into fixed records, and the
// parameter-set signature computed over their bytes.
//
// The records are flat little-endian byte images: every field sits at a fixed
// offset and the signature weights each byte by its position. Signatures are
// stored in project files and compared with freshly computed ones, so a change
// of any field's offset, width, default or clamping breaks stored projects.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/Bitstream.h"

namespace orv {

static_assert(std::endian::native == std::endian::little,
              "parameter-set records are little-endian byte images");

struct H264SpsInfo {
  int32_t profile_idc;
  int32_t constraint_flags;  // constraint_set0_flag in bit 0 .. constraint_set5_flag in bit 5
  int32_t level_idc;
  int32_t chroma_format_idc;
  int32_t qpprime_y_zero_transform_bypass_flag;
  int32_t log2_max_frame_num;
  int32_t pic_order_cnt_type;
  int32_t log2_max_pic_order_cnt_lsb;
  int32_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  int32_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t max_num_ref_frames;
  int32_t gaps_in_frame_num_value_allowed_flag;
  int32_t pic_width_in_mbs;
  int32_t pic_height_in_map_units;
  int32_t frame_mbs_only_flag;
  int32_t mb_adaptive_frame_field_flag;
  int32_t direct_8x8_inference_flag;
  int32_t frame_cropping_flag;
  uint32_t frame_crop_left_offset;
  uint32_t frame_crop_right_offset;
  uint32_t frame_crop_top_offset;
  uint32_t frame_crop_bottom_offset;
  int32_t vui_parameters_present_flag;
  int32_t sar_width;
  int32_t sar_height;
  int32_t video_signal_type_present_flag;
  int32_t video_full_range_flag;
  int32_t colour_description_present_flag;
  int32_t colour_primaries;
  int32_t transfer_characteristics;
  int32_t matrix_coefficients;
  int32_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  int32_t fixed_frame_rate_flag;
  int16_t offset_for_ref_frame[256];
  int32_t bitstream_restriction_flag;
  int32_t max_num_reorder_frames;
  int32_t seq_scaling_matrix_present_flag;
  uint8_t scaling_list_4x4[6][16];
  uint8_t scaling_list_8x8[6][64];
  int32_t nal_hrd_parameters_present_flag;
  int32_t vcl_hrd_parameters_present_flag;
  int32_t pic_struct_present_flag;
  int32_t time_offset_length;
  int32_t cpb_cnt;
  int32_t initial_cpb_removal_delay_length;
  int32_t cpb_removal_delay_length;
  int32_t dpb_output_delay_length;
  int32_t bit_depth_luma;
  int32_t bit_depth_chroma;
  int32_t separate_colour_plane_flag;
  int32_t seq_parameter_set_id;
};
static_assert(sizeof(H264SpsInfo) == 1200);
static_assert(offsetof(H264SpsInfo, frame_crop_left_offset) == 80);
static_assert(offsetof(H264SpsInfo, time_scale) == 140);
static_assert(offsetof(H264SpsInfo, offset_for_ref_frame) == 148);
static_assert(offsetof(H264SpsInfo, bitstream_restriction_flag) == 660);
static_assert(offsetof(H264SpsInfo, scaling_list_4x4) == 672);
static_assert(offsetof(H264SpsInfo, scaling_list_8x8) == 768);
static_assert(offsetof(H264SpsInfo, nal_hrd_parameters_present_flag) == 1152);
static_assert(offsetof(H264SpsInfo, seq_parameter_set_id) == 1196);

struct H264PpsInfo {
  int32_t seq_parameter_set_id;
  int32_t entropy_coding_mode_flag;
  int32_t bottom_field_pic_order_in_frame_present_flag;
  int32_t num_slice_groups;
  int32_t slice_group_map_type;
  int32_t num_ref_idx_l0_default_active;
  int32_t num_ref_idx_l1_default_active;
  int32_t weighted_pred_flag;
  int32_t weighted_bipred_idc;
  int32_t pic_init_qp;
  int32_t pic_init_qs;
  int32_t chroma_qp_index_offset;
  int32_t second_chroma_qp_index_offset;
  int32_t deblocking_filter_control_present_flag;
  int32_t constrained_intra_pred_flag;
  int32_t redundant_pic_cnt_present_flag;
  int32_t transform_8x8_mode_flag;
  uint8_t scaling_list_4x4[6][16];
  uint8_t scaling_list_8x8[6][64];
  int32_t pic_parameter_set_id;
};
static_assert(sizeof(H264PpsInfo) == 552);
static_assert(offsetof(H264PpsInfo, scaling_list_4x4) == 68);
static_assert(offsetof(H264PpsInfo, scaling_list_8x8) == 164);
static_assert(offsetof(H264PpsInfo, pic_parameter_set_id) == 548);

// Parses one SPS NAL unit (header byte included, no start code or prefix) into
// `record`, which is cleared first. False on a rejected value; the record then
// keeps what was read up to that point (its bytes still feed the signature).
bool H264ParseSps(const uint8_t* unit, int32_t size, H264SpsInfo* record);
// The reader behind H264ParseSps, on unescaped bytes and a cleared record.
// What the video usability information states beyond the record, as
// written: the colour description before the record's clamping, and the
// chroma sample siting (-1 when not stated).
struct H264VuiDetails {
  int32_t colour_primaries = 2;
  int32_t transfer_characteristics = 2;
  int32_t matrix_coefficients = 2;
  int32_t chroma_sample_loc_type_top_field = -1;
};
// `details`, when given, receives what the VUI states beyond the record.
bool H264ReadSps(const uint8_t* data, int32_t size, H264SpsInfo& record, H264VuiDetails* details = nullptr);
int32_t H264ReadVui(BitReader& r, H264SpsInfo& record, H264VuiDetails* details = nullptr);
// H264ParseSps that also answers what the VUI states beyond the record.
bool H264ParseSpsDetails(const uint8_t* unit, int32_t size, H264SpsInfo* record, H264VuiDetails* details);
int32_t H264ReadHrd(BitReader& r, H264SpsInfo& record);
// Reads the scaling-matrix present flag and the lists it announces into
// lists4x4/lists8x8 (is_sps 1 for an SPS's own lists, 0 for a PPS, whose
// record is then given). Answers the present flag; the SPS reader ORs it into
// its seq_scaling_matrix_present_flag.
int32_t H264ReadScalingMatrices(BitReader& r, const H264SpsInfo& sps, const H264PpsInfo* pps,
                                int32_t is_sps, uint8_t (*lists4x4)[16], uint8_t (*lists8x8)[64]);
// Reads one scaling_list() of 16 or 64 entries into `list` (raster order).
void H264ReadScalingList(BitReader& r, uint8_t* list, int32_t size, const uint8_t* default_list,
                         const uint8_t* fallback_list);

// Parses one PPS NAL unit with the SPS it refers to; both records required.
bool H264ParsePps(const uint8_t* unit, int32_t size, const H264SpsInfo* sps, H264PpsInfo* record);
bool H264ReadPps(const uint8_t* data, int32_t size, const H264SpsInfo& sps, H264PpsInfo& record);
// The SPS and PPS that a slice's PPS id names, from tables of stored payloads
// (header byte included, emulation prevention bytes removed) indexed by id:
// 32 SPS, 256 PPS. False when either is missing or does not parse.
bool H264ReadActiveSets(const std::vector<std::vector<uint8_t>>& spsTable,
                        const std::vector<std::vector<uint8_t>>& ppsTable, uint32_t ppsId, H264SpsInfo* sps,
                        H264PpsInfo* pps);

// Whether a PPS of this SPS may carry the optional tail (8x8 transform, lists,
// second chroma offset): not for constrained Baseline/Main/Extended streams.
bool H264PpsTailAllowed(const H264SpsInfo& sps);

// Position-weighted byte total over the SPS and PPS records; the level and the
// time scale count as zero. Null records (or size 0) add nothing. The records
// are passed as the byte images the media information keeps (1200 and 552).
int32_t H264ParamSetSignature(const void* sps, uint32_t sps_size, const void* pps,
                              uint32_t pps_size);

}  // namespace orv
