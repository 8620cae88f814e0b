// H.264 access units rewritten so that a copy starts afresh on an open GOP's
// key (see H264FreshStart.h).

#include "bitstream/H264FreshStart.h"

#include "bitstream/H264ParamSets.h"
#include "bitstream/NalWalk.h"
#include "bitstream/RbspBits.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {

using Unit = nalwalk::UnitSpan;

bool SplitUnits(const uint8_t* data, size_t size, bool lengthPrefixed, int nalLengthSize, std::vector<Unit>* units) {
  return nalwalk::SplitAccessUnit(data, size, lengthPrefixed, nalLengthSize, units);
}

using nalwalk::AppendEscaped;
using nalwalk::Unescape;

// The position just behind the last bit before the stop bit; 0 when there
// is no stop bit behind the header byte.
size_t StopBit(const std::vector<uint8_t>& rbsp) {
  for (size_t i = rbsp.size(); i-- > 1;) {
    const uint8_t b = rbsp[i];
    if (b == 0) continue;
    int low = 0;
    while (((b >> low) & 1) == 0) ++low;
    return i * 8 + size_t(7 - low);
  }
  return 0;
}

int UnitType(const Unit& u) { return u.data[0] & 0x1F; }

// The sets of a unit are kept by id, replacing older ones.
void KeepParamSet(H264FreshStart& s, const uint8_t* unit, size_t size) {
  if (size < 2 || size > 65535) return;
  const int type = unit[0] & 0x1F;
  if (type == 7) {
    H264SpsInfo info;
    if (!H264ParseSps(unit, int32_t(size), &info)) return;
    if (info.seq_parameter_set_id < 0 || info.seq_parameter_set_id >= 32) return;
    s.sps[size_t(info.seq_parameter_set_id)] = Unescape(unit, size);
  } else if (type == 8) {
    std::vector<uint8_t> rbsp = Unescape(unit, size);
    RbspBitReader r(rbsp);
    r.bits(8);
    const uint32_t id = r.ue();
    if (!r.ok() || id >= 256) return;
    s.pps[id] = std::move(rbsp);
  }
}

struct Sets {
  H264SpsInfo sps;
  H264PpsInfo pps;
};

bool SetsOf(const H264FreshStart& s, uint32_t ppsId, Sets* sets) {
  if (!H264ReadActiveSets(s.sps, s.pps, ppsId, &sets->sps, &sets->pps)) return false;
  // Slice groups put a map-dependent field into the slice header; picture
  // order count type 1 counts reference pictures, which the rewriting moves.
  return sets->pps.num_slice_groups == 1 && sets->sps.pic_order_cnt_type != 1 &&
         !sets->sps.separate_colour_plane_flag;
}

// The head of a slice up to its frame_num, enough to tell where a picture
// stands.
struct SliceHead {
  int nalRefIdc = 0;
  int type = 0;
  uint32_t sliceType = 0;
  uint32_t ppsId = 0;
  uint32_t frameNum = 0;
};

bool ReadSliceHead(const H264FreshStart& s, const std::vector<uint8_t>& rbsp, SliceHead* head, Sets* sets) {
  RbspBitReader r(rbsp);
  const uint32_t b = r.bits(8);
  head->nalRefIdc = int(b >> 5) & 3;
  head->type = int(b & 0x1F);
  r.ue();
  head->sliceType = r.ue();
  head->ppsId = r.ue();
  if (!r.ok() || head->sliceType > 9 || !SetsOf(s, head->ppsId, sets)) return false;
  head->frameNum = r.bits(sets->sps.log2_max_frame_num);
  return r.ok();
}

// What one picture's slices get.
struct Edit {
  bool toIdr = false;
  uint32_t idrPicId = 0;
  uint32_t frameNum = 0;  // the new frame_num
  int64_t distance = 0;   // the picture's own distance from the key (source)
  bool endsRenumbering = false;  // a memory_management_control_operation 5 was met
};

// The new distance from the key of a picture `distance` frame numbers after
// it: the reference pictures left out before it no longer count.
int64_t NewDistance(const H264FreshStart& s, int64_t distance) {
  return distance - int64_t(std::lower_bound(s.leftOut.begin(), s.leftOut.end(), distance) - s.leftOut.begin());
}

bool IsLeftOut(const H264FreshStart& s, int64_t distance) {
  return std::binary_search(s.leftOut.begin(), s.leftOut.end(), distance);
}

// Maps a picture number difference of the source (from the current picture
// back to a short-term reference picture, field parity folded in for field
// pictures) to the rewritten stream's; false when the picture it names is
// not in the copy (before the key, or left out).
bool MapPicDistance(const H264FreshStart& s, const Edit& e, bool field, int64_t picDistance, int64_t* mapped) {
  if (picDistance < 0) return false;
  const int64_t frames = field ? picDistance / 2 : picDistance;
  const int64_t parity = field ? picDistance % 2 : 0;
  const int64_t target = e.distance - frames;
  if (target < 0 || IsLeftOut(s, target)) return false;
  const int64_t newFrames = NewDistance(s, e.distance) - NewDistance(s, target);
  *mapped = field ? 2 * newFrames + parity : newFrames;
  return true;
}

// Rewrites one slice (payload without emulation prevention) into *out.
bool RewriteSlice(H264FreshStart& s, const std::vector<uint8_t>& in, Edit* e, std::vector<uint8_t>* out) {
  Sets sets;
  SliceHead head;
  if (!ReadSliceHead(s, in, &head, &sets)) return false;
  const H264SpsInfo& sps = sets.sps;
  const H264PpsInfo& pps = sets.pps;
  const uint32_t slice = head.sliceType % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  const bool idr = head.type == 5;
  if (e->toIdr && (idr || head.nalRefIdc == 0 || (slice != 2 && slice != 4))) return false;

  RbspBitReader r(in);
  RbspBitWriter w;
  const uint32_t nalByte = r.bits(8);
  w.bits(e->toIdr ? ((nalByte & 0xE0) | 5) : nalByte, 8);
  w.ue(r.ue());  // first_mb_in_slice
  w.ue(r.ue());  // slice_type
  w.ue(r.ue());  // pic_parameter_set_id
  const int frameBits = sps.log2_max_frame_num;
  r.bits(frameBits);
  w.bits(e->frameNum, frameBits);
  bool field = false;
  if (!sps.frame_mbs_only_flag) {
    field = r.bit() == 1;
    w.bit(field);
    if (field) w.bit(r.bit());  // bottom_field_flag
  }
  if (idr) w.ue(r.ue());  // idr_pic_id
  if (e->toIdr) w.ue(e->idrPicId);
  if (sps.pic_order_cnt_type == 0) {
    const int lsbBits = sps.log2_max_pic_order_cnt_lsb;
    const uint32_t lsb = r.bits(lsbBits);
    const uint32_t mask = lsbBits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << lsbBits) - 1;
    w.bits((lsb - s.keyPocLsb) & mask, lsbBits);
    const size_t from = r.position();
    if (pps.bottom_field_pic_order_in_frame_present_flag && !field) r.se();
    w.copy(in, from, r.position());
  }
  {
    const size_t from = r.position();
    if (pps.redundant_pic_cnt_present_flag) r.ue();
    if (slice == 1) r.bit();  // direct_spatial_mv_pred_flag
    w.copy(in, from, r.position());
  }
  uint32_t refs0 = uint32_t(pps.num_ref_idx_l0_default_active);
  uint32_t refs1 = uint32_t(pps.num_ref_idx_l1_default_active);
  if (slice == 0 || slice == 1 || slice == 3) {
    const size_t from = r.position();
    if (r.bit()) {
      refs0 = r.ue() + 1;
      if (slice == 1) refs1 = r.ue() + 1;
    }
    w.copy(in, from, r.position());
  }
  if (refs0 > 32 || refs1 > 32) return false;

  // Reference list changes name short-term pictures by differences of
  // picture numbers, chained from the current picture's.
  const int64_t maxFrameNum = int64_t(1) << frameBits;
  const int64_t maxPicNum = field ? 2 * maxFrameNum : maxFrameNum;
  const int64_t currPicNum = field ? 2 * int64_t(head.frameNum) + 1 : int64_t(head.frameNum);
  const int64_t newCurrPicNum = field ? 2 * int64_t(e->frameNum) + 1 : int64_t(e->frameNum);
  for (int list = 0; list < (slice == 1 ? 2 : 1); ++list) {
    if (slice == 2 || slice == 4) break;
    const uint32_t flag = r.bit();
    w.bit(flag);
    if (!flag) continue;
    int64_t pred = currPicNum;
    int64_t newPred = newCurrPicNum;
    for (int n = 0; n <= 66; ++n) {
      const uint32_t idc = r.ue();
      if (!r.ok() || idc > 3 || n == 66) return false;
      w.ue(idc);
      if (idc == 3) break;
      if (idc == 2) {
        w.ue(r.ue());  // long_term_pic_num
        continue;
      }
      const int64_t step = int64_t(r.ue()) + 1;
      int64_t noWrap = idc == 0 ? pred - step : pred + step;
      if (noWrap < 0) noWrap += maxPicNum;
      if (noWrap >= maxPicNum) noWrap -= maxPicNum;
      pred = noWrap;
      const int64_t picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
      int64_t newDistance = 0;
      if (!MapPicDistance(s, *e, field, currPicNum - picNum, &newDistance)) return false;
      int64_t target = newCurrPicNum - newDistance;
      if (target < 0) target += maxPicNum;
      int64_t newStep = idc == 0 ? newPred - target : target - newPred;
      newStep = ((newStep % maxPicNum) + maxPicNum) % maxPicNum;
      // A step of a whole cycle names the same picture again (a duplicate
      // entry, as weighted prediction uses).
      if (newStep == 0) newStep = maxPicNum;
      w.ue(uint32_t(newStep - 1));
      newPred = target;
    }
  }

  if ((pps.weighted_pred_flag && (slice == 0 || slice == 3)) || (pps.weighted_bipred_idc == 1 && slice == 1)) {
    const size_t from = r.position();
    const bool chroma = sps.chroma_format_idc != 0;
    r.ue();  // luma_log2_weight_denom
    if (chroma) r.ue();
    for (int list = 0; list < (slice == 1 ? 2 : 1); ++list) {
      const uint32_t count = list == 0 ? refs0 : refs1;
      for (uint32_t i = 0; i < count && r.ok(); ++i) {
        if (r.bit()) {
          r.se();
          r.se();
        }
        if (chroma && r.bit()) {
          for (int j = 0; j < 4; ++j) r.se();
        }
      }
    }
    w.copy(in, from, r.position());
  }

  if (head.nalRefIdc != 0) {
    if (idr) {
      const size_t from = r.position();
      r.bits(2);
      w.copy(in, from, r.position());
    } else if (e->toIdr) {
      // The key's own commands released pictures before it, which an IDR
      // picture releases anyway; a long-term marking would need them kept.
      if (r.bit()) {
        for (int n = 0;; ++n) {
          const uint32_t op = r.ue();
          if (!r.ok() || n > 66 || op > 6) return false;
          if (op == 0) break;
          if (op != 1 && op != 5) return false;
          r.ue();
        }
      }
      w.bit(0);  // no_output_of_prior_pics_flag: what the decoder holds is shown
      w.bit(0);  // long_term_reference_flag
    } else {
      const uint32_t adaptive = r.bit();
      w.bit(adaptive);
      if (adaptive) {
        for (int n = 0;; ++n) {
          const uint32_t op = r.ue();
          if (!r.ok() || n > 66 || op > 6) return false;
          if (op == 0) break;
          if (op == 1 || op == 3) {
            const int64_t picDistance = int64_t(r.ue()) + 1;
            const uint32_t longTermIdx = op == 3 ? r.ue() : 0;
            int64_t newDistance = 0;
            // A command on a picture the copy does not hold would fail;
            // the decoder would skip it, so it goes.
            if (!MapPicDistance(s, *e, field, picDistance, &newDistance)) continue;
            w.ue(op);
            w.ue(uint32_t(newDistance - 1));
            if (op == 3) w.ue(longTermIdx);
            continue;
          }
          w.ue(op);
          if (op == 2 || op == 6) w.ue(r.ue());
          if (op == 4) w.ue(r.ue());
          if (op == 5) e->endsRenumbering = true;
        }
        w.ue(0);
      }
    }
  }

  // The rest of the header is carried over. CABAC slice data begins on a
  // byte boundary (alignment bits of 1 in front of it) and is copied in
  // whole bytes; CAVLC data follows the header bit by bit.
  const size_t restFrom = r.position();
  if (pps.entropy_coding_mode_flag && slice != 2 && slice != 4) r.ue();  // cabac_init_idc
  r.se();  // slice_qp_delta
  if (slice == 3 || slice == 4) {
    if (slice == 3) r.bit();  // sp_for_switch_flag
    r.se();                   // slice_qs_delta
  }
  if (pps.deblocking_filter_control_present_flag && r.ue() != 1) {
    r.se();
    r.se();
  }
  if (!r.ok()) return false;
  w.copy(in, restFrom, r.position());
  if (pps.entropy_coding_mode_flag) {
    size_t at = r.position();
    while (at % 8 != 0) {
      if (at >= in.size() * 8 || !((in[at / 8] >> (7 - at % 8)) & 1)) return false;
      ++at;
    }
    while (w.used() % 8 != 0) w.bit(1);
    w.copy(in, at, in.size() * 8);
  } else {
    const size_t stop = StopBit(in);
    if (stop < r.position()) return false;
    w.copy(in, r.position(), stop);
    w.bit(1);
    while (w.used() % 8 != 0) w.bit(0);
  }
  *out = std::move(w.bytes());
  return true;
}

// Rewrites every slice of an access unit with the edit; other units are
// copied (parameter sets are kept in the state on the way).
bool RewriteAccessUnit(H264FreshStart& s, const std::vector<Unit>& units, Edit* e, bool lengthPrefixed,
                       int nalLengthSize, std::vector<uint8_t>* out) {
  out->clear();
  bool anySlice = false;
  std::vector<uint8_t> rewritten;
  for (const Unit& u : units) {
    const int type = UnitType(u);
    if (type == 7 || type == 8) KeepParamSet(s, u.data, u.size);
    if (type >= 2 && type <= 4) return false;  // data partitions
    const uint8_t* bytes = u.data;
    size_t length = u.size;
    std::vector<uint8_t> escaped;
    if (type == 1 || type == 5) {
      if (!RewriteSlice(s, Unescape(u.data, u.size), e, &rewritten)) return false;
      AppendEscaped(rewritten, &escaped);
      bytes = escaped.data();
      length = escaped.size();
      anySlice = true;
    }
    if (lengthPrefixed) {
      if (nalLengthSize < 4 && length >= (size_t(1) << (8 * nalLengthSize))) return false;
      for (int i = nalLengthSize - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(length >> (8 * i)));
    } else {
      for (const uint8_t b : {0, 0, 0, 1}) out->push_back(b);
    }
    out->insert(out->end(), bytes, bytes + length);
  }
  return anySlice;
}

// The first slice of an access unit, read up to its frame_num.
bool FirstSlice(H264FreshStart& s, const std::vector<Unit>& units, SliceHead* head, Sets* sets) {
  for (const Unit& u : units) {
    const int type = UnitType(u);
    if (type == 7 || type == 8) KeepParamSet(s, u.data, u.size);
    if (type == 1 || type == 5) return ReadSliceHead(s, Unescape(u.data, std::min<size_t>(u.size, 64)), head, sets);
  }
  return false;
}

// Where a picture with this source frame_num stands, counted from the key;
// frame numbers grow by at most one per picture, so the step from the last
// picture met tells it across wraps.
int64_t DistanceOf(H264FreshStart& s, uint32_t frameNum, int frameBits) {
  const uint32_t mask = (uint32_t(1) << frameBits) - 1;
  const int64_t step = int64_t((frameNum - s.lastFrameNum) & mask);
  s.lastFrameNum = frameNum;
  s.lastDistance += step;
  return s.lastDistance;
}

}  // namespace

bool H264StartAfresh(H264FreshStart& state, const uint8_t* data, size_t size, bool lengthPrefixed,
                     int nalLengthSize, const std::vector<std::vector<uint8_t>>& headerSets, uint32_t idrPicId,
                     std::vector<uint8_t>* out) {
  state = H264FreshStart{};
  if (!out) return false;
  for (const std::vector<uint8_t>& unit : headerSets) KeepParamSet(state, unit.data(), unit.size());
  std::vector<Unit> units;
  if (!SplitUnits(data, size, lengthPrefixed, nalLengthSize, &units)) return false;
  SliceHead head;
  Sets sets;
  if (!FirstSlice(state, units, &head, &sets) || head.type != 1) return false;
  // The key's own numbers are the origin of every later picture's.
  state.keyFrameNum = head.frameNum;
  state.lastFrameNum = head.frameNum;
  if (sets.sps.pic_order_cnt_type == 0) {
    std::vector<uint8_t> rbsp;
    for (const Unit& u : units) {
      if (UnitType(u) == 1) {
        rbsp = Unescape(u.data, std::min<size_t>(u.size, 64));
        break;
      }
    }
    RbspBitReader r(rbsp);
    r.bits(8);
    r.ue();
    r.ue();
    r.ue();
    r.bits(sets.sps.log2_max_frame_num);
    if (!sets.sps.frame_mbs_only_flag && r.bit()) r.bit();
    state.keyPocLsb = r.bits(sets.sps.log2_max_pic_order_cnt_lsb);
    if (!r.ok()) return false;
  }
  Edit e;
  e.toIdr = true;
  e.idrPicId = idrPicId & 0xFFFF;
  e.frameNum = 0;
  e.distance = 0;
  if (!RewriteAccessUnit(state, units, &e, lengthPrefixed, nalLengthSize, out) || e.endsRenumbering) {
    state.active = false;
    return false;
  }
  state.active = true;
  return true;
}

void H264FreshStartLeaveOut(H264FreshStart& state, const uint8_t* data, size_t size, bool lengthPrefixed,
                            int nalLengthSize) {
  if (!state.active) return;
  std::vector<Unit> units;
  SliceHead head;
  Sets sets;
  if (!SplitUnits(data, size, lengthPrefixed, nalLengthSize, &units) || !FirstSlice(state, units, &head, &sets)) return;
  if (head.type == 5) return;
  const int64_t distance = DistanceOf(state, head.frameNum, sets.sps.log2_max_frame_num);
  if (head.nalRefIdc != 0 && distance > 0 && !IsLeftOut(state, distance)) {
    state.leftOut.insert(std::upper_bound(state.leftOut.begin(), state.leftOut.end(), distance), distance);
  }
}

bool H264FreshStartRewrite(H264FreshStart& state, const uint8_t* data, size_t size, bool lengthPrefixed,
                           int nalLengthSize, std::vector<uint8_t>* out) {
  if (!state.active || !out) return false;
  std::vector<Unit> units;
  SliceHead head;
  Sets sets;
  if (!SplitUnits(data, size, lengthPrefixed, nalLengthSize, &units) || !FirstSlice(state, units, &head, &sets))
    return false;
  if (head.type == 5) {
    // The source starts afresh by itself from here on.
    state.active = false;
    return false;
  }
  Edit e;
  e.distance = DistanceOf(state, head.frameNum, sets.sps.log2_max_frame_num);
  const int64_t maxFrameNum = int64_t(1) << sets.sps.log2_max_frame_num;
  e.frameNum = uint32_t(NewDistance(state, e.distance) % maxFrameNum);
  if (!RewriteAccessUnit(state, units, &e, lengthPrefixed, nalLengthSize, out)) return false;
  // After a picture that reset the numbers, the source's own numbers hold.
  if (e.endsRenumbering) state.active = false;
  return true;
}

}  // namespace orv
