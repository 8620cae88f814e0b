#pragma once
// H.265 video, sequence and picture parameter sets read into fixed records, and
// the parameter-set signature computed over their byte images.
//
// Each record is a flat little-endian byte image without gaps: the signature is
// a weighted byte total that is stored in project files and compared across
// files, so field order, widths and defaults are part of a stored format.
// Fields keep the syntax element names; a name whose element ends in _minusN or
// _plus1 holds the value with that offset applied.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "bitstream/Bitstream.h"

namespace orv {

// The records are stored as the host's byte image, which is the little-endian
// layout of the format only on a little-endian host.
static_assert(std::endian::native == std::endian::little);

#pragma pack(push, 1)

// Profile, tier and level of one layer (the general layer or a sub-layer).
struct H265LayerPtl {
  uint8_t profile_space;
  uint8_t tier_flag;
  uint8_t profile_idc;
  uint8_t profile_compatibility_flag[32];
  uint8_t level_idc;
  uint8_t progressive_source_flag;
  uint8_t interlaced_source_flag;
  uint8_t non_packed_constraint_flag;
  uint8_t frame_only_constraint_flag;
};

struct H265ProfileTierLevel {
  H265LayerPtl general;
  H265LayerPtl sub_layer[7];
  uint8_t sub_layer_profile_present_flag[7];
  uint8_t sub_layer_level_present_flag[7];
};

struct H265VpsInfo {
  uint8_t vps_temporal_id_nesting_flag;
  int32_t vps_max_layers;
  int32_t vps_max_sub_layers;
  H265ProfileTierLevel ptl;
  int32_t vps_sub_layer_ordering_info_present_flag;
  int32_t vps_max_dec_pic_buffering[7];
  int32_t vps_max_num_reorder_pics[7];
  int32_t vps_max_latency_increase[7];
  int32_t vps_max_layer_id;
  int32_t vps_num_layer_sets;
  uint8_t vps_timing_info_present_flag;
  uint32_t vps_num_units_in_tick;
  uint32_t vps_time_scale;
  uint8_t vps_poc_proportional_to_timing_flag;
  int32_t vps_num_ticks_poc_diff_one;
  int32_t vps_num_hrd_parameters;
  int32_t vps_video_parameter_set_id;
};

// Scaling factors as decoded. factors[s][m][p]: size s (4x4, 8x8, 16x16, 32x32),
// matrix m, position p (4 y + x for 4x4, 8 y + x for the 8x8 raster of the
// larger sizes). dc_factors[s - 2][m] for the 16x16 and 32x32 sizes.
struct H265ScalingLists {
  uint8_t factors[4][6][64];
  uint8_t dc_factors[2][6];
};

// One short-term reference picture set: the negative POC differences from the
// nearest on, then the non-negative ones in increasing order.
struct H265ShortTermRps {
  uint32_t num_negative_pics;
  int32_t num_delta_pocs;
  int32_t delta_poc[32];
  uint8_t used[32];
};

struct H265VuiInfo {
  int32_t sar_width;
  int32_t sar_height;
  int32_t overscan_info_present_flag;
  int32_t overscan_appropriate_flag;
  int32_t video_signal_type_present_flag;
  int32_t video_format;
  int32_t video_full_range_flag;
  int32_t colour_description_present_flag;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coeffs;
  int32_t chroma_loc_info_present_flag;
  int32_t chroma_sample_loc_type_top_field;
  int32_t chroma_sample_loc_type_bottom_field;
  int32_t neutral_chroma_indication_flag;
  int32_t field_seq_flag;
  int32_t frame_field_info_present_flag;
  int32_t default_display_window_flag;
  int32_t def_disp_win_left_offset;
  int32_t def_disp_win_right_offset;
  int32_t def_disp_win_top_offset;
  int32_t def_disp_win_bottom_offset;
  int32_t vui_timing_info_present_flag;
  uint32_t vui_num_units_in_tick;
  uint32_t vui_time_scale;
  int32_t vui_poc_proportional_to_timing_flag;
  int32_t vui_num_ticks_poc_diff_one_minus1;
  int32_t vui_hrd_parameters_present_flag;
  int32_t bitstream_restriction_flag;
  int32_t tiles_fixed_structure_flag;
  int32_t motion_vectors_over_pic_boundaries_flag;
  int32_t restricted_ref_pic_lists_flag;
  int32_t min_spatial_segmentation_idc;
  int32_t max_bytes_per_pic_denom;
  int32_t max_bits_per_min_cu_denom;
  int32_t log2_max_mv_length_horizontal;
  int32_t log2_max_mv_length_vertical;
};

struct H265TemporalLayer {
  int32_t sps_max_dec_pic_buffering;
  int32_t sps_max_num_reorder_pics;
  int32_t sps_max_latency_increase;
};

struct H265SpsInfo {
  uint32_t sps_video_parameter_set_id;
  int32_t chroma_format_idc;
  uint8_t separate_colour_plane_flag;
  int32_t conf_win_left_offset;
  int32_t conf_win_right_offset;
  int32_t conf_win_top_offset;
  int32_t conf_win_bottom_offset;
  int32_t bit_depth_luma;
  uint32_t log2_max_pic_order_cnt_lsb;
  int32_t pcm_enabled_flag;
  int32_t sps_max_sub_layers;
  H265TemporalLayer temporal_layer[7];
  H265VuiInfo vui;
  H265ProfileTierLevel ptl;
  uint8_t scaling_list_enabled_flag;
  H265ScalingLists scaling_lists;
  uint32_t num_short_term_ref_pic_sets;
  H265ShortTermRps st_rps[64];
  uint8_t amp_enabled_flag;
  uint8_t sample_adaptive_offset_enabled_flag;
  uint8_t long_term_ref_pics_present_flag;
  uint16_t lt_ref_pic_poc_lsb_sps[32];
  uint8_t used_by_curr_pic_lt_sps_flag[32];
  uint8_t num_long_term_ref_pics_sps;
  uint8_t pcm_sample_bit_depth_luma;
  uint8_t pcm_sample_bit_depth_chroma;
  uint32_t log2_min_pcm_luma_coding_block_size;
  uint32_t log2_max_pcm_luma_coding_block_size;
  uint8_t pcm_loop_filter_disabled_flag;
  uint8_t sps_temporal_mvp_enabled_flag;
  uint8_t strong_intra_smoothing_enabled_flag;
  uint32_t log2_min_luma_coding_block_size;
  uint32_t log2_diff_max_min_luma_coding_block_size;
  uint32_t log2_min_luma_transform_block_size;
  uint32_t log2_max_luma_transform_block_size;
  int32_t max_transform_hierarchy_depth_inter;
  int32_t max_transform_hierarchy_depth_intra;
  int32_t transform_skip_rotation_enabled_flag;
  int32_t transform_skip_context_enabled_flag;
  int32_t implicit_rdpcm_enabled_flag;
  int32_t explicit_rdpcm_enabled_flag;
  int32_t intra_smoothing_disabled_flag;
  int32_t persistent_rice_adaptation_enabled_flag;
  int32_t pic_width_in_luma_samples;
  int32_t pic_height_in_luma_samples;
  int32_t vui_parameters_present_flag;
  uint32_t sps_seq_parameter_set_id;
};

// Fields of elements ending in _div2 hold the element times two.
struct H265PpsInfo {
  uint32_t pps_seq_parameter_set_id;
  uint8_t sign_data_hiding_enabled_flag;
  uint8_t cabac_init_present_flag;
  int32_t num_ref_idx_l0_default_active;
  int32_t num_ref_idx_l1_default_active;
  int32_t init_qp_minus26;
  uint8_t constrained_intra_pred_flag;
  uint8_t transform_skip_enabled_flag;
  uint8_t cu_qp_delta_enabled_flag;
  int32_t diff_cu_qp_delta_depth;
  int32_t pps_cb_qp_offset;
  int32_t pps_cr_qp_offset;
  uint8_t pps_slice_chroma_qp_offsets_present_flag;
  uint8_t weighted_pred_flag;
  uint8_t weighted_bipred_flag;
  uint8_t output_flag_present_flag;
  uint8_t transquant_bypass_enabled_flag;
  uint8_t dependent_slice_segments_enabled_flag;
  uint8_t tiles_enabled_flag;
  uint8_t entropy_coding_sync_enabled_flag;
  int32_t num_tile_columns;
  int32_t num_tile_rows;
  uint8_t uniform_spacing_flag;
  uint8_t loop_filter_across_tiles_enabled_flag;
  uint8_t pps_loop_filter_across_slices_enabled_flag;
  uint8_t deblocking_filter_control_present_flag;
  uint8_t deblocking_filter_override_enabled_flag;
  uint8_t pps_deblocking_filter_disabled_flag;
  int32_t pps_beta_offset;
  int32_t pps_tc_offset;
  uint8_t pps_scaling_list_data_present_flag;
  H265ScalingLists scaling_lists;
  uint8_t lists_modification_present_flag;
  int32_t log2_parallel_merge_level;
  int32_t num_extra_slice_header_bits;
  uint8_t slice_segment_header_extension_present_flag;
  uint8_t log2_max_transform_skip_block_size;
  uint8_t cross_component_prediction_enabled_flag;
  uint8_t chroma_qp_offset_list_enabled_flag;
  uint8_t diff_cu_chroma_qp_offset_depth;
  uint8_t chroma_qp_offset_list_len_minus1;
  int8_t cb_qp_offset_list[5];
  int8_t cr_qp_offset_list[5];
  uint8_t log2_sao_offset_scale_luma;
  uint8_t log2_sao_offset_scale_chroma;
  int32_t column_width[20];
  int32_t row_height[20];
  int32_t pps_extension_present_flag;
  int32_t pps_range_extension_flag;
  uint32_t pps_pic_parameter_set_id;
};

#pragma pack(pop)

static_assert(sizeof(H265LayerPtl) == 40);
static_assert(sizeof(H265ProfileTierLevel) == 334);
static_assert(sizeof(H265VpsInfo) == 461);
static_assert(sizeof(H265ScalingLists) == 1548);
static_assert(sizeof(H265ShortTermRps) == 168);
static_assert(sizeof(H265VuiInfo) == 139);
static_assert(sizeof(H265SpsInfo) == 13080);
static_assert(sizeof(H265PpsInfo) == 1811);
static_assert(offsetof(H265VpsInfo, ptl) == 9 && offsetof(H265VpsInfo, vps_time_scale) == 444);
static_assert(offsetof(H265SpsInfo, vui) == 125 && offsetof(H265SpsInfo, ptl) == 264);
static_assert(offsetof(H265SpsInfo, st_rps) == 2151 && offsetof(H265SpsInfo, amp_enabled_flag) == 12903);
static_assert(offsetof(H265SpsInfo, vui) + offsetof(H265VuiInfo, vui_time_scale) == 212);
static_assert(offsetof(H265PpsInfo, scaling_lists) == 64 && offsetof(H265PpsInfo, column_width) == 1639);

// Entry points. `unit` is one NAL unit from its two-byte header on, without a
// start code or length prefix, emulation-prevention bytes still in. Each clears
// its record and answers true when the whole parameter set was read without a
// rejection; after a rejection the record keeps what was read before it, and
// callers use it as it stands (it enters the signature either way).
bool H265ParseVps(const uint8_t* unit, int32_t size, H265VpsInfo* record);
bool H265ParseSps(const uint8_t* unit, int32_t size, H265SpsInfo* record);
bool H265ParsePps(const uint8_t* unit, int32_t size, const H265SpsInfo* sps, H265PpsInfo* record);

// What an SPS states beyond its record, as written: the conformance window
// (in chroma sample units, as coded) and the colour description before the
// record's clamping.
struct H265SpsDetails {
  int32_t conf_win_left_offset = 0;
  int32_t conf_win_right_offset = 0;
  int32_t conf_win_top_offset = 0;
  int32_t conf_win_bottom_offset = 0;
  int32_t colour_primaries = 2;
  int32_t transfer_characteristics = 2;
  int32_t matrix_coeffs = 2;
};
// H265ParseSps that also answers what the SPS states beyond the record.
bool H265ParseSpsDetails(const uint8_t* unit, int32_t size, H265SpsInfo* record, H265SpsDetails* details);

// Position-weighted byte total over the three record images, weights restarting
// at 1 per record, wrapping modulo 2^32; the VPS and VUI time scales count as 0
// so that streams differing only in their time base still match. A null record
// or a size of 0 leaves that record out.
int32_t H265ParamSetSignature(const H265VpsInfo* vps, uint32_t vpsSize, const H265SpsInfo* sps, uint32_t spsSize,
                              const H265PpsInfo* pps, uint32_t ppsSize);

// Readers behind the entry points, over unescaped bytes and an already cleared
// record; exposed for tests of single syntax structures.
bool H265ReadVps(const uint8_t* data, int32_t size, H265VpsInfo* record);
bool H265ReadSps(const uint8_t* data, int32_t size, H265SpsInfo* record, H265SpsDetails* details = nullptr);
bool H265ReadPps(const uint8_t* data, int32_t size, const H265SpsInfo* sps, H265PpsInfo* record);

// Syntax structures. The int32 readers answer 0, or -1 on a rejection:
// profile/tier/level too short for its layers, a bad CPB count (HRD), a
// scaling-list prediction below matrix 0, a rejected reference picture set
// (set idx of sps->st_rps, predicted from set idx - 1), a chroma QP offset
// list longer than the record's five entries.
int32_t H265ReadProfileTierLevel(BitReader& reader, H265ProfileTierLevel* ptl, int32_t maxSubLayers);
int32_t H265ReadLayerPtl(BitReader& reader, H265LayerPtl* layer);
int32_t H265SkipHrd(BitReader& reader, int32_t commonInfPresent, int32_t maxSubLayers);
void H265SkipSubLayerHrd(BitReader& reader, int32_t cpbCount, int32_t subPicHrdParamsPresent);
void H265SetDefaultScalingLists(H265ScalingLists* lists);
int32_t H265ReadScalingLists(BitReader& reader, H265ScalingLists* lists, const H265SpsInfo* sps);
int32_t H265ReadShortTermRps(BitReader& reader, int32_t idx, H265SpsInfo* sps);
void H265ReadVui(BitReader& reader, H265SpsInfo* sps, H265SpsDetails* details = nullptr);
int32_t H265ReadPpsRangeExtension(BitReader& reader, H265PpsInfo* pps, const H265SpsInfo* sps);

}  // namespace orv
