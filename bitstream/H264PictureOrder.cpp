// H.264 picture order counts read from slice headers (see H264PictureOrder.h).

#include "bitstream/H264PictureOrder.h"

#include "bitstream/H264ParamSets.h"
#include "bitstream/NalWalk.h"
#include "bitstream/RbspBits.h"

#include <algorithm>

namespace orv {

namespace {

// Stores a unit unescaped but unparsed under the id read from it, so a later set with the same id
// replaces the earlier one. Units too short or too long, of another type, or with an id past the
// table (32 for type 7, 256 for type 8) are dropped without an error.
void KeepSet(H264PictureOrder& s, const uint8_t* unit, size_t size) {
  if (size < 2 || size > 65535) return;
  const int type = unit[0] & 0x1F;
  if (type != 7 && type != 8) return;
  std::vector<uint8_t> rbsp = nalwalk::Unescape(unit, size);
  RbspBitReader r(rbsp);
  r.bits(8);
  if (type == 7) r.bits(24);  // profile, constraint flags, level
  const uint32_t id = r.ue();
  if (!r.ok() || id >= (type == 7 ? 32u : 256u)) return;
  (type == 7 ? s.sps : s.pps)[id] = std::move(rbsp);
}

struct Sets {
  H264SpsInfo sps;
  H264PpsInfo pps;
};

bool SetsFor(const H264PictureOrder& s, uint32_t ppsId, Sets* sets) {
  if (!H264ReadActiveSets(s.sps, s.pps, ppsId, &sets->sps, &sets->pps)) return false;
  // A slice group map puts a field of its own into the header.
  return sets->pps.num_slice_groups == 1;
}

// What the slice header of a picture's first slice says about its order.
struct Head {
  bool idr = false;
  bool reference = false;
  uint32_t idrPicId = 0;
  uint32_t frameNum = 0;
  bool field = false;
  bool bottom = false;
  uint32_t pocLsb = 0;
  int32_t deltaBottom = 0;
  int32_t delta[2] = {0, 0};
  bool reset = false;  // memory_management_control_operation 5
};

// Walks the header field by field up to the marking commands. Even the fields whose values are
// dropped must be read, because Exp-Golomb codes have no fixed length and the reset command comes
// last. A header that breaks a limit or runs out gives false, with *h partly filled.
bool ReadHead(const std::vector<uint8_t>& in, const Sets& sets, Head* h) {
  const H264SpsInfo& sps = sets.sps;
  const H264PpsInfo& pps = sets.pps;
  RbspBitReader r(in);
  const uint32_t nalByte = r.bits(8);
  h->reference = ((nalByte >> 5) & 3) != 0;
  h->idr = (nalByte & 0x1F) == 5;
  r.ue();  // first_mb_in_slice
  const uint32_t slice = r.ue() % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  r.ue();                             // pic_parameter_set_id
  if (sps.separate_colour_plane_flag) r.bits(2);
  h->frameNum = r.bits(sps.log2_max_frame_num);
  if (!sps.frame_mbs_only_flag) {
    h->field = r.bit() == 1;
    if (h->field) h->bottom = r.bit() == 1;
  }
  if (h->idr) h->idrPicId = r.ue();
  if (sps.pic_order_cnt_type == 0) {
    h->pocLsb = r.bits(sps.log2_max_pic_order_cnt_lsb);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !h->field) h->deltaBottom = r.se();
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    h->delta[0] = r.se();
    if (pps.bottom_field_pic_order_in_frame_present_flag && !h->field) h->delta[1] = r.se();
  }
  if (pps.redundant_pic_cnt_present_flag) r.ue();
  if (slice == 1) r.bit();  // direct_spatial_mv_pred_flag
  // These counts matter here just for the length of the weight tables below; the slice may
  // override the defaults of the picture parameter set.
  uint32_t refs[2] = {uint32_t(pps.num_ref_idx_l0_default_active), uint32_t(pps.num_ref_idx_l1_default_active)};
  if (slice == 0 || slice == 1 || slice == 3) {
    if (r.bit()) {
      refs[0] = r.ue() + 1;
      if (slice == 1) refs[1] = r.ue() + 1;
    }
  }
  if (refs[0] > 32 || refs[1] > 32) return false;
  const int lists = slice == 1 ? 2 : (slice == 2 || slice == 4) ? 0 : 1;
  for (int list = 0; list < lists; ++list) {
    if (!r.bit()) continue;
    for (int n = 0;; ++n) {
      const uint32_t idc = r.ue();
      if (!r.ok() || idc > 3 || n > 66) return false;
      if (idc == 3) break;
      r.ue();  // abs_diff_pic_num_minus1 or long_term_pic_num
    }
  }
  if ((pps.weighted_pred_flag && (slice == 0 || slice == 3)) || (pps.weighted_bipred_idc == 1 && slice == 1)) {
    const bool chroma = !sps.separate_colour_plane_flag && sps.chroma_format_idc != 0;
    r.ue();  // luma_log2_weight_denom
    if (chroma) r.ue();
    for (int list = 0; list < lists; ++list) {
      for (uint32_t i = 0; i < refs[list] && r.ok(); ++i) {
        if (r.bit()) {
          r.se();
          r.se();
        }
        if (chroma && r.bit()) {
          for (int j = 0; j < 4; ++j) r.se();
        }
      }
    }
  }
  // For an IDR picture the marking part is two plain flags and cannot hold a reset, so reading
  // stops before it.
  if (h->reference && !h->idr && r.bit()) {
    for (int n = 0;; ++n) {
      const uint32_t op = r.ue();
      if (!r.ok() || n > 66 || op > 6) return false;
      if (op == 0) break;
      if (op == 5) h->reset = true;
      // Commands 1, 2, 4 and 6 carry one operand, 3 carries two and 5 none; a wrong count would
      // shift the commands after it.
      if (op == 1 || op == 2 || op == 4 || op == 6) r.ue();
      if (op == 3) {
        r.ue();
        r.ue();
      }
    }
  }
  return r.ok();
}

// The counts of the picture's fields as a decoder computes them before any
// reset; updates the count state for the next picture.
void Count(H264PictureOrder& s, const Sets& sets, const Head& h, int64_t* top, int64_t* bottom) {
  const H264SpsInfo& sps = sets.sps;
  const int64_t maxFrameNum = int64_t(1) << sps.log2_max_frame_num;
  if (sps.pic_order_cnt_type == 0) {
    int64_t prevMsb = s.prevPocMsb;
    int64_t prevLsb = s.prevPocLsb;
    if (h.idr) prevMsb = prevLsb = 0;
    const int64_t maxLsb = int64_t(1) << sps.log2_max_pic_order_cnt_lsb;
    const int64_t lsb = h.pocLsb;
    int64_t msb = prevMsb;
    // The low bits have wrapped when they fall by half their range or more. With maxLsb 16, a
    // previous msb of 0 and a previous lsb of 14, an lsb of 2 gives 14 - 2 = 12 >= 8, so msb
    // becomes 16 and the count 18.
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
      msb = prevMsb + maxLsb;
    else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
      msb = prevMsb - maxLsb;
    *top = msb + lsb;
    *bottom = h.field ? msb + lsb : *top + h.deltaBottom;
    // Pictures that are not references leave this state alone, since the next picture is measured
    // against the last reference picture.
    if (h.reference) {
      s.prevPocMsb = msb;
      s.prevPocLsb = lsb;
    }
    return;
  }
  int64_t offset = 0;
  // Types 1 and 2 count from frame_num: when it falls below the previous one it has wrapped, and
  // the offset grows by its full range.
  if (!h.idr) {
    const int64_t prevOffset = s.prevHadReset ? 0 : s.prevFrameNumOffset;
    offset = s.prevFrameNum > h.frameNum ? prevOffset + maxFrameNum : prevOffset;
  }
  s.prevFrameNumOffset = offset;
  s.prevFrameNum = h.frameNum;
  if (sps.pic_order_cnt_type == 2) {
    // Decode order equals output order here: with offset 0, a reference picture with frame_num 3
    // counts 6 and a non-reference one counts 5.
    const int64_t t = h.idr ? 0 : 2 * (offset + h.frameNum) - (h.reference ? 0 : 1);
    *top = *bottom = t;
    return;
  }
  const int cycle = std::clamp(sps.num_ref_frames_in_pic_order_cnt_cycle, 0, 255);
  int64_t abs = cycle != 0 ? offset + h.frameNum : 0;
  if (!h.reference && abs > 0) --abs;
  int64_t expected = 0;
  if (abs > 0) {
    int64_t perCycle = 0;
    for (int i = 0; i < cycle; ++i) perCycle += sps.offset_for_ref_frame[i];
    // Whole cycles come first, then the part of the current one: for abs 5 and offsets {2, 4},
    // cycles is 2 and inCycle 0, so expected is 2 * 6 + 2 = 14.
    const int64_t cycles = (abs - 1) / cycle;
    const int64_t inCycle = (abs - 1) % cycle;
    expected = cycles * perCycle;
    for (int64_t i = 0; i <= inCycle; ++i) expected += sps.offset_for_ref_frame[i];
  }
  if (!h.reference) expected += sps.offset_for_non_ref_pic;
  if (!h.field) {
    *top = expected + h.delta[0];
    *bottom = *top + sps.offset_for_top_to_bottom_field + h.delta[1];
  } else if (!h.bottom) {
    *top = *bottom = expected + h.delta[0];
  } else {
    *top = *bottom = expected + sps.offset_for_top_to_bottom_field + h.delta[0];
  }
}

}  // namespace

void H264PictureOrderKeepSets(H264PictureOrder& state, const std::vector<std::vector<uint8_t>>& units) {
  for (const std::vector<uint8_t>& unit : units) KeepSet(state, unit.data(), unit.size());
}

bool H264ReadPictureOrder(H264PictureOrder& state, const uint8_t* data, size_t size, bool lengthPrefixed,
                          int nalLengthSize, H264PictureInfo* info) {
  std::vector<nalwalk::UnitSpan> units;
  if (!info || !nalwalk::SplitAccessUnit(data, size, lengthPrefixed, nalLengthSize, &units)) return false;
  const nalwalk::UnitSpan* slice = nullptr;
  for (const nalwalk::UnitSpan& u : units) {
    const int type = u.data[0] & 0x1F;
    if (type == 7 || type == 8) KeepSet(state, u.data, u.size);
    if (type >= 2 && type <= 4) return false;  // data partitions
    // Other slices of the picture repeat the order fields, so the first suffices. It is parsed
    // after the loop, once sets carried by the same access unit are stored.
    if ((type == 1 || type == 5) && !slice) slice = &u;
  }
  if (!slice) return false;
  // The header up to the marking commands fits in far fewer bytes than a
  // whole slice; weighted prediction tables of many references need the most.
  const std::vector<uint8_t> rbsp = nalwalk::Unescape(slice->data, std::min<size_t>(slice->size, 1024));
  RbspBitReader r(rbsp);
  r.bits(8);
  r.ue();
  r.ue();
  const uint32_t ppsId = r.ue();
  Sets sets;
  Head h;
  // Count runs after the whole header has been read, so a failure here leaves the count state as
  // it was.
  if (!r.ok() || !SetsFor(state, ppsId, &sets) || !ReadHead(rbsp, sets, &h)) return false;
  int64_t top = 0;
  int64_t bottom = 0;
  Count(state, sets, h, &top, &bottom);
  const int64_t own = !h.field ? std::min(top, bottom) : h.bottom ? bottom : top;
  info->idr = h.idr;
  info->idrPicId = h.idr ? int32_t(h.idrPicId & 0xFFFF) : -1;
  info->reference = h.reference;
  info->newCount = h.idr || h.reset;
  // After a reset the picture counts from 0, and so do the pictures after it.
  info->order = h.reset ? own - std::min(top, bottom) : own;
  state.prevHadReset = h.reset;
  if (h.reset) {
    state.prevPocMsb = 0;
    // The next picture is measured against what the top field keeps after the reset: a frame with
    // top 11 and bottom 10 leaves 1, one with top 10 and bottom 11 leaves 0.
    state.prevPocLsb = h.field && h.bottom ? 0 : top - std::min(top, bottom);
    state.prevFrameNum = 0;
  }
  return true;
}

}  // namespace orv
