/*
 * Decodes H.265 video, sequence and picture parameter sets into fixed records and sums the bytes
 * of such records into a signature. The parse entry points go through ParseFrame, which removes
 * the emulation bytes, clears the record and runs the matching reader. The readers store fields in
 * stream order and treat a negative bit count at the end as a failed parse. A picture parameter
 * set needs its sequence parameter set parsed first, because tile limits, scaling lists and the
 * range extension depend on it. The signature covers raw bytes, so what a reader stores or leaves
 * at zero decides the result.
 */
#include "bitstream/H265ParamSets.h"

#include <cstring>
#include <new>
#include <vector>

namespace orv {
namespace {

uint32_t Peek32(const BitReader& r) { return BitReaderPeek32(r); }

void Skip(BitReader& r, int32_t n) { BitReaderSkip(r, n); }

// u(n), 1 <= n <= 32.
uint32_t U(BitReader& r, int32_t n) { return BitReaderRead(r, n); }

uint32_t U32(BitReader& r) { return BitReaderRead32(r); }

uint8_t Flag(BitReader& r) { return static_cast<uint8_t>(U(r, 1)); }

int32_t BitsLeft(const BitReader& r) { return BitReaderBitsLeft(r); }

// Exp-Golomb code: z leading zeros within the next 32 bits (31 when all are
// zero), then z + 1 bits as c, the code number plus one.
uint32_t CodePlusOne(BitReader& r) {
  // The bits 00101 have two leading zeros, so three bits are read, 101, which makes c 5 and the
  // code number 4.
  const uint32_t window = Peek32(r);
  int32_t z = 31;
  if (window != 0) z = __builtin_clz(window);
  Skip(r, z);
  return U(r, z + 1);
}

// A c of 0, as a long run of zeros gives, wraps to 0xFFFFFFFF here; callers that add 1 then get 0,
// which is why several of them test for 0.
uint32_t Ue(BitReader& r) { return CodePlusOne(r) - 1u; }

int32_t Se(BitReader& r) { return BitReaderReadSe(r); }

// Record fields that hold a ue(v) plus an offset: 32-bit wrapping arithmetic.
int32_t AsInt(uint32_t v) { return static_cast<int32_t>(v); }

// Sets the reader on an unescaped unit. The bit count is computed in 32 bits, so
// a unit of 256 MiB or more sets the reader on nothing and fails the parse.
bool StartReader(BitReader& r, const uint8_t* data, int32_t size) {
  const int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(size) * 8u);
  return BitReaderSet(r, data, bits);
}

// Up-right diagonal scan of a 4x4 block as (x, y) pairs; entry 1 is (0, 1), raster position 4 * 1
// + 0 = 4.
constexpr uint8_t kDiag4x4[16][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 1}, {2, 0}, {0, 3}, {1, 2},
                                     {2, 1}, {3, 0}, {1, 3}, {2, 2}, {3, 1}, {2, 3}, {3, 2}, {3, 3}};

// Up-right diagonal scan of an 8x8 block as (x, y) pairs.
struct Diag8x8 {
  uint8_t xy[64][2];
  constexpr Diag8x8() : xy() {
    int i = 0;
    int x = 0;
    int y = 0;
    while (i < 64) {
      // Follows one diagonal from the left edge up to the right. Positions outside the block are
      // stepped over without being stored, so the diagonals past the middle need no bounds of
      // their own.
      while (y >= 0) {
        if (x < 8 && y < 8) {
          xy[i][0] = static_cast<uint8_t>(x);
          xy[i][1] = static_cast<uint8_t>(y);
          ++i;
        }
        --y;
        ++x;
      }
      // x now equals the number of the next diagonal: after (0, 0) it is 1, and the next one
      // starts at (0, 1).
      y = x;
      x = 0;
    }
  }
};
constexpr Diag8x8 kDiag8x8;

// Default 8x8 lists (intra, inter) of the standard, as rasters (8 y + x).
constexpr uint8_t kDefaultIntra[64] = {16, 16, 16, 16, 17, 18, 21, 24, 16, 16, 16, 16, 17, 19, 22, 25,
                                       16, 16, 17, 18, 20, 22, 25, 29, 16, 16, 18, 21, 24, 27, 31, 36,
                                       17, 17, 20, 24, 30, 35, 41, 47, 18, 19, 22, 27, 35, 44, 54, 65,
                                       21, 22, 25, 31, 41, 54, 70, 88, 24, 25, 29, 36, 47, 65, 88, 115};
constexpr uint8_t kDefaultInter[64] = {16, 16, 16, 16, 17, 18, 20, 24, 16, 16, 16, 17, 18, 20, 24, 25,
                                       16, 16, 17, 18, 20, 24, 25, 28, 16, 17, 18, 20, 24, 25, 28, 33,
                                       17, 18, 20, 24, 25, 28, 33, 41, 18, 20, 24, 25, 28, 33, 41, 54,
                                       20, 24, 25, 28, 33, 41, 54, 71, 24, 25, 28, 33, 41, 54, 71, 91};

// The entry-point frame shared by the three parameter sets: unescape, clear the
// record, read. A failure to obtain the scratch buffer leaves the record zero.
template <typename Record, typename Reader>
bool ParseFrame(const uint8_t* unit, int32_t size, Record* record, Reader read) {
  if (!record) return false;
  if (!unit) {
    std::memset(static_cast<void*>(record), 0, sizeof(Record));
    return false;
  }
  try {
    std::vector<uint8_t> scratch;
    // A negative size has nothing to unescape; the reader then refuses it.
    int32_t unescapedSize = size;
    const uint8_t* unescaped = size > 0 ? RemoveEmulationBytes(scratch, unit, size, &unescapedSize) : unit;
    // The readers store just the fields the stream carries and rely on zero for the others, so the
    // record is cleared before they run.
    std::memset(static_cast<void*>(record), 0, sizeof(Record));
    if (!unescaped) return false;
    // A read that fails midway leaves the fields stored so far, so the record counts only when the
    // result is true.
    return read(unescaped, unescapedSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared structures: profile/tier/level and HRD

int32_t H265ReadLayerPtl(BitReader& r, H265LayerPtl* layer) {
  // The fields below take 2 + 1 + 5 + 32 + 4 + 44 = 88 bits, checked once up front. The level is
  // not among them: the caller reads it, since for sub-layers it has a presence flag of its own.
  if (BitsLeft(r) < 88) return -1;
  layer->profile_space = static_cast<uint8_t>(U(r, 2));
  layer->tier_flag = Flag(r);
  layer->profile_idc = static_cast<uint8_t>(U(r, 5));
  for (int j = 0; j < 32; ++j) layer->profile_compatibility_flag[j] = Flag(r);
  layer->progressive_source_flag = Flag(r);
  layer->interlaced_source_flag = Flag(r);
  layer->non_packed_constraint_flag = Flag(r);
  layer->frame_only_constraint_flag = Flag(r);
  Skip(r, 44);
  return 0;
}

// Reads the general part, then the presence flags of the lower sub-layers, then their data; the
// flags come as one block, so they are kept in the record until the last loop. The readers here
// refuse more than 7 sub-layers before calling, which keeps the index at 5 or below.
int32_t H265ReadProfileTierLevel(BitReader& r, H265ProfileTierLevel* ptl, int32_t maxSubLayers) {
  if (H265ReadLayerPtl(r, &ptl->general) < 0) return -1;
  if (BitsLeft(r) < 24) return -1;
  ptl->general.level_idc = static_cast<uint8_t>(U(r, 8));
  for (int32_t i = 0; i < maxSubLayers - 1; ++i) {
    ptl->sub_layer_profile_present_flag[i] = Flag(r);
    ptl->sub_layer_level_present_flag[i] = Flag(r);
  }
  if (maxSubLayers > 1) {
    // The flags fill 8 pairs: with 3 sub-layers two pairs are read, and the six for i = 2 to 7 are
    // padding.
    for (int32_t i = maxSubLayers - 1; i < 8; ++i) Skip(r, 2);
  }
  for (int32_t i = 0; i < maxSubLayers - 1; ++i) {
    if (ptl->sub_layer_profile_present_flag[i] && H265ReadLayerPtl(r, &ptl->sub_layer[i]) < 0) return -1;
    if (ptl->sub_layer_level_present_flag[i]) {
      if (BitsLeft(r) < 8) return -1;
      ptl->sub_layer[i].level_idc = static_cast<uint8_t>(U(r, 8));
    }
  }
  return 0;
}

// Steps over the entries of one sub-layer's buffer model: a rate and a size per entry, two more
// values with sub-picture parameters, and a one-bit flag.
void H265SkipSubLayerHrd(BitReader& r, int32_t cpbCount, int32_t subPicHrdParamsPresent) {
  for (int32_t i = 0; i < cpbCount; ++i) {
    Ue(r);
    Ue(r);
    if (subPicHrdParamsPresent == 1) {
      Ue(r);
      Ue(r);
    }
    Skip(r, 1);
  }
}

// Stores nothing; the walk just brings the reader to the field after the HRD structure, so each
// conditional bit must be accounted for. -1 means that a buffer count lies outside 1 to 32.
int32_t H265SkipHrd(BitReader& r, int32_t commonInfPresent, int32_t maxSubLayers) {
  int32_t nalFlag = 0;
  int32_t vclFlag = 0;
  int32_t subPicFlag = 0;
  if (commonInfPresent == 1) {
    nalFlag = Flag(r);
    vclFlag = Flag(r);
    if (nalFlag || vclFlag) {
      subPicFlag = Flag(r);
      if (subPicFlag) Skip(r, 8 + 5 + 1 + 5);
      Skip(r, 4 + 4);
      if (subPicFlag) Skip(r, 4);
      Skip(r, 5 + 5 + 5);
    }
  }
  for (int32_t i = 0; i < maxSubLayers; ++i) {
    int32_t fixedGeneral = Flag(r);
    int32_t fixedWithinCvs = 0;
    // The second flag is in the stream only when the first is 0, and a set first flag implies it;
    // the low-delay flag follows just when both are 0.
    if (!fixedGeneral) fixedWithinCvs = Flag(r);
    int32_t lowDelay = 0;
    if (fixedGeneral || fixedWithinCvs) {
      Ue(r);
    } else {
      lowDelay = Flag(r);
    }
    uint32_t cpbCount = 1;
    if (!lowDelay) {
      cpbCount = Ue(r) + 1u;
      if (cpbCount == 0 || cpbCount > 32) return -1;
    }
    if (nalFlag) H265SkipSubLayerHrd(r, static_cast<int32_t>(cpbCount), subPicFlag);
    if (vclFlag) H265SkipSubLayerHrd(r, static_cast<int32_t>(cpbCount), subPicFlag);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Video parameter set

bool H265ReadVps(const uint8_t* data, int32_t size, H265VpsInfo* v) {
  BitReader r;
  if (!StartReader(r, data, size)) return false;
  Skip(r, 16);
  v->vps_video_parameter_set_id = AsInt(U(r, 4));
  // These two bits and the 16 further down are reserved and fixed to ones; another value ends the
  // parse.
  if (U(r, 2) != 3) return false;
  v->vps_max_layers = AsInt(U(r, 6) + 1);
  v->vps_max_sub_layers = AsInt(U(r, 3) + 1);
  v->vps_temporal_id_nesting_flag = Flag(r);
  if (U(r, 16) != 0xFFFF) return false;
  if (v->vps_max_sub_layers > 7) return false;
  if (H265ReadProfileTierLevel(r, &v->ptl, v->vps_max_sub_layers) < 0) return false;
  v->vps_sub_layer_ordering_info_present_flag = Flag(r);
  const int32_t last = v->vps_max_sub_layers - 1;
  // Without the flag the stream carries values for the highest sub-layer alone; the lower entries
  // stay zero here, whereas H265ReadSps copies the values down to them.
  for (int32_t i = v->vps_sub_layer_ordering_info_present_flag ? 0 : last; i <= last; ++i) {
    v->vps_max_dec_pic_buffering[i] = AsInt(Ue(r) + 1);
    v->vps_max_num_reorder_pics[i] = AsInt(Ue(r));
    // The stream holds the value plus 1, so a coded 0 becomes -1, which stands for no limit.
    v->vps_max_latency_increase[i] = AsInt(Ue(r) - 1);
    const uint32_t buffering = static_cast<uint32_t>(v->vps_max_dec_pic_buffering[i]);
    if (buffering > 16 || buffering == 0) return false;
  }
  v->vps_max_layer_id = AsInt(U(r, 6));
  v->vps_num_layer_sets = AsInt(Ue(r) + 1);
  // There is one flag for each layer id in each set after the first: 3 sets and a highest id of 1
  // give (3 - 1) * (1 + 1) = 4 bits. 64-bit arithmetic keeps the product of two stream values from
  // overflowing.
  const int64_t layerIdBits =
      (static_cast<int64_t>(v->vps_num_layer_sets) - 1) * (static_cast<int64_t>(v->vps_max_layer_id) + 1);
  if (layerIdBits > BitsLeft(r)) return false;
  // A negative product (from a wrapped layer-set count) skips nothing.
  if (layerIdBits > 0) Skip(r, static_cast<int32_t>(layerIdBits));
  v->vps_timing_info_present_flag = Flag(r);
  if (v->vps_timing_info_present_flag) {
    v->vps_num_units_in_tick = U32(r);
    v->vps_time_scale = U32(r);
    v->vps_poc_proportional_to_timing_flag = Flag(r);
    if (v->vps_poc_proportional_to_timing_flag) v->vps_num_ticks_poc_diff_one = AsInt(Ue(r) + 1);
    v->vps_num_hrd_parameters = AsInt(Ue(r));
    // The count comes from the stream; once the data is exhausted every further
    // entry would read zero bits and change nothing, so stop there.
    for (int32_t i = 0; i < v->vps_num_hrd_parameters && BitsLeft(r) >= 0; ++i) {
      Ue(r);
      const int32_t cprmsPresent = i > 0 ? Flag(r) : 1;
      H265SkipHrd(r, cprmsPresent, v->vps_max_sub_layers);
    }
  }
  Skip(r, 1);
  // Reads past the end are not stopped where they happen, so a negative count here is what reveals
  // a truncated set.
  return BitsLeft(r) >= 0;
}

bool H265ParseVps(const uint8_t* unit, int32_t size, H265VpsInfo* record) {
  return ParseFrame(unit, size, record,
                    [record](const uint8_t* d, int32_t n) { return H265ReadVps(d, n, record); });
}

// ---------------------------------------------------------------------------
// Scaling lists and short-term reference picture sets

void H265SetDefaultScalingLists(H265ScalingLists* lists) {
  // 4x4 lists are flat 16; larger ones take the intra table for matrices 0 to 2 and the inter
  // table for 3 to 5. DC factors exist for the 16x16 and 32x32 sizes, at index size - 2.
  for (int m = 0; m < 6; ++m) {
    std::memset(lists->factors[0][m], 16, 16);
    lists->dc_factors[0][m] = 16;
    lists->dc_factors[1][m] = 16;
  }
  for (int s = 1; s < 4; ++s) {
    for (int m = 0; m < 6; ++m) {
      std::memcpy(lists->factors[s][m], m < 3 ? kDefaultIntra : kDefaultInter, 64);
    }
  }
}

// Expects the default lists already in place: a list coded with a delta of 0 is left as it stands.
// Lists are read in order, because one may be copied from a list before it. A return of -1 can
// leave some lists already overwritten.
int32_t H265ReadScalingLists(BitReader& r, H265ScalingLists* lists, const H265SpsInfo* sps) {
  for (int s = 0; s < 4; ++s) {
    // The 32x32 size has just matrices 0 and 3 in the stream.
    for (int m = 0; m < 6; m += (s == 3) ? 3 : 1) {
      if (!Flag(r)) {
        const uint32_t delta = Ue(r);
        if (delta == 0) continue;
        if (static_cast<uint32_t>(m) < delta) return -1;
        const int ref = m - static_cast<int>(delta);
        std::memcpy(lists->factors[s][m], lists->factors[s][ref], s == 0 ? 16 : 64);
        if (s >= 2) lists->dc_factors[s - 2][m] = lists->dc_factors[s - 2][ref];
      } else {
        int32_t next = 8;
        const int count = s == 0 ? 16 : 64;
        if (s >= 2) {
          // The DC factor also seeds the running value, from which the first coefficient is coded
          // as a difference.
          next = AsInt(static_cast<uint32_t>(Se(r)) + 8u);
          lists->dc_factors[s - 2][m] = static_cast<uint8_t>(next);
        }
        for (int i = 0; i < count; ++i) {
          // Wrapping sums as a 32-bit signed remainder, sign of the dividend.
          const int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(next) + static_cast<uint32_t>(Se(r)) + 256u);
          // A running value of 8 with a coded difference of 8 gives 8 + 8 + 256 = 272, and the
          // remainder 16 is the coefficient.
          next = sum % 256;
          const int p = s == 0 ? 4 * kDiag4x4[i][1] + kDiag4x4[i][0] : 8 * kDiag8x8.xy[i][1] + kDiag8x8.xy[i][0];
          lists->factors[s][m][p] = static_cast<uint8_t>(next);
        }
      }
    }
  }
  // With 4:4:4 chroma, the 32x32 chroma lists are not coded but taken from the 16x16 ones. This
  // must come after the loop, when those are final.
  if (sps->chroma_format_idc == 3) {
    for (int m : {1, 2, 4, 5}) {
      std::memcpy(lists->factors[3][m], lists->factors[2][m], 64);
      lists->dc_factors[1][m] = lists->dc_factors[0][m];
    }
  }
  return 0;
}

namespace {

// Insertion sort of (delta_poc, used) pairs by ascending delta_poc; stable.
void SortPairs(H265ShortTermRps* rps, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    const int32_t poc = rps->delta_poc[i];
    const uint8_t used = rps->used[i];
    int32_t j = i - 1;
    while (j >= 0 && rps->delta_poc[j] > poc) {
      rps->delta_poc[j + 1] = rps->delta_poc[j];
      rps->used[j + 1] = rps->used[j];
      --j;
    }
    rps->delta_poc[j + 1] = poc;
    rps->used[j + 1] = used;
  }
}

}  // namespace

// Fills set idx of the record, coded outright or predicted from set idx - 1, so the sets must be
// read in ascending order. Both ways leave the negative deltas in front, nearest first, and the
// others after them in ascending order.
int32_t H265ReadShortTermRps(BitReader& r, int32_t idx, H265SpsInfo* sps) {
  if (idx < 0 || idx >= 64) return -1;
  H265ShortTermRps* rps = &sps->st_rps[idx];
  const int32_t predicted = idx > 0 ? Flag(r) : 0;
  if (predicted) {
    const H265ShortTermRps* ref = &sps->st_rps[idx - 1];
    // Sets read here hold at most 32 entries; a record filled elsewhere must
    // not lead the prediction outside the reference's arrays.
    const int32_t refCount = ref->num_delta_pocs < 0 ? 0 : (ref->num_delta_pocs > 32 ? 32 : ref->num_delta_pocs);
    const int32_t sign = Flag(r);
    const uint32_t abs = Ue(r) + 1u;
    if (abs == 0 || abs > 32768) return -1;
    const int32_t deltaRps = (1 - 2 * sign) * static_cast<int32_t>(abs);
    int32_t k = 0;
    uint32_t negatives = 0;
    // The extra round at i == refCount stands for the picture the reference set belongs to, whose
    // delta is 0 before the shift.
    for (int32_t i = 0; i <= refCount; ++i) {
      const uint8_t used = Flag(r);
      // A chain of predictions can grow a set by one entry per step; an entry
      // beyond the 32 the record holds rejects the parameter set.
      if (k < 32) rps->used[k] = used;
      // A used entry is kept without a further flag; an unused one is kept only if this second
      // flag is 1.
      const uint8_t useDelta = used ? 1 : Flag(r);
      if (used || useDelta) {
        if (k >= 32) return -1;
        const int32_t refPoc = i < refCount ? ref->delta_poc[i] : 0;
        const int32_t dp = AsInt(static_cast<uint32_t>(deltaRps) + static_cast<uint32_t>(refPoc));
        rps->delta_poc[k] = dp;
        if (dp < 0) ++negatives;
        ++k;
      }
    }
    rps->num_delta_pocs = k;
    rps->num_negative_pics = negatives;
    // With all entries kept, a reference {-2, 4} shifted by -1 gives -3, 3 and, from the extra
    // round, -1. Sorting makes it -3, -1, 3, and swapping the negatives end for end below gives
    // -1, -3, 3.
    if (k > 0) SortPairs(rps, k);
    if (rps->num_negative_pics >= 2) {
      const int32_t n = static_cast<int32_t>(rps->num_negative_pics);
      for (int32_t a = 0, b = n - 1; a < b; ++a, --b) {
        const int32_t poc = rps->delta_poc[a];
        rps->delta_poc[a] = rps->delta_poc[b];
        rps->delta_poc[b] = poc;
        const uint8_t used = rps->used[a];
        rps->used[a] = rps->used[b];
        rps->used[b] = used;
      }
    }
    return 0;
  }
  rps->num_negative_pics = Ue(r);
  const uint32_t positives = Ue(r);
  // At most 15 of each makes 30 entries, within the 32 the record holds.
  if (rps->num_negative_pics >= 16 || positives >= 16) return -1;
  const int32_t negatives = static_cast<int32_t>(rps->num_negative_pics);
  rps->num_delta_pocs = negatives + static_cast<int32_t>(positives);
  uint32_t prev = 0;
  for (int32_t i = 0; i < negatives; ++i) {
    // Each code is the gap to the previous entry minus 1: codes 0 and 1 give -1 and -3. The
    // unsigned subtraction wraps, so damaged input causes no signed overflow.
    prev -= Ue(r) + 1u;
    rps->delta_poc[i] = AsInt(prev);
    rps->used[i] = Flag(r);
  }
  prev = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(positives); ++i) {
    prev += Ue(r) + 1u;
    rps->delta_poc[negatives + i] = AsInt(prev);
    rps->used[negatives + i] = Flag(r);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Sequence parameter set

namespace {

constexpr int32_t kSar[17][2] = {{0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                 {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                 {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

}  // namespace

// Results go into sps->vui; details may be null and receives the colour codes alone. No failure is
// reported here: H265ReadSps detects an overrun by its final bit count.
void H265ReadVui(BitReader& r, H265SpsInfo* sps, H265SpsDetails* details) {
  H265VuiInfo& vui = sps->vui;
  if (Flag(r)) {
    const uint32_t idc = U(r, 8);
    if (idc <= 16) {
      vui.sar_width = kSar[idc][0];
      vui.sar_height = kSar[idc][1];
    } else if (idc == 255) {
      vui.sar_width = AsInt(U(r, 16));
      vui.sar_height = AsInt(U(r, 16));
    }
  }
  vui.overscan_info_present_flag = Flag(r);
  if (vui.overscan_info_present_flag) vui.overscan_appropriate_flag = Flag(r);
  vui.video_signal_type_present_flag = Flag(r);
  if (vui.video_signal_type_present_flag) {
    vui.video_format = AsInt(U(r, 3));
    vui.video_full_range_flag = Flag(r);
    vui.colour_description_present_flag = Flag(r);
    if (vui.colour_description_present_flag) {
      vui.colour_primaries = static_cast<uint8_t>(U(r, 8));
      vui.transfer_characteristics = static_cast<uint8_t>(U(r, 8));
      vui.matrix_coeffs = static_cast<uint8_t>(U(r, 8));
      if (details) {
        // Copied before the lines below replace codes beyond the accepted range with 2,
        // unspecified, so details keeps what the stream said.
        details->colour_primaries = vui.colour_primaries;
        details->transfer_characteristics = vui.transfer_characteristics;
        details->matrix_coeffs = vui.matrix_coeffs;
      }
      if (vui.colour_primaries >= 10) vui.colour_primaries = 2;
      if (vui.transfer_characteristics >= 16) vui.transfer_characteristics = 2;
      if (vui.matrix_coeffs >= 11) vui.matrix_coeffs = 2;
    }
  }
  vui.chroma_loc_info_present_flag = Flag(r);
  if (vui.chroma_loc_info_present_flag) {
    vui.chroma_sample_loc_type_top_field = AsInt(Ue(r));
    vui.chroma_sample_loc_type_bottom_field = AsInt(Ue(r));
  }
  vui.neutral_chroma_indication_flag = Flag(r);
  vui.field_seq_flag = Flag(r);
  vui.frame_field_info_present_flag = Flag(r);
  // Some encoders wrote a broken default display window; a window flag followed
  // by the start of the timing values is taken as "no window".
  if (BitsLeft(r) >= 68 && (Peek32(r) >> 11) == 0x100000u) {
    // The pattern is a one followed by twenty zeros. No bit is consumed in this case, so the one
    // is read next as the timing flag, and the zeros open the 32-bit tick count, which is then
    // below 4096.
    vui.default_display_window_flag = 0;
  } else {
    vui.default_display_window_flag = Flag(r);
  }
  const BitReader remembered = r;
  if (vui.default_display_window_flag) {
    for (int k = 0; k < 4; ++k) Ue(r);
  }
  vui.vui_timing_info_present_flag = Flag(r);
  if (vui.vui_timing_info_present_flag) {
    // The two 32-bit values and two flags need 66 bits. With fewer left, the window is taken as
    // misread: its flag is cleared and reading resumes just after that flag, where the timing
    // values are then expected to start.
    if (BitsLeft(r) < 66) {
      vui.default_display_window_flag = 0;
      r = remembered;
    }
    vui.vui_num_units_in_tick = U32(r);
    vui.vui_time_scale = U32(r);
    vui.vui_poc_proportional_to_timing_flag = Flag(r);
    if (vui.vui_poc_proportional_to_timing_flag) vui.vui_num_ticks_poc_diff_one_minus1 = AsInt(Ue(r));
    vui.vui_hrd_parameters_present_flag = Flag(r);
    if (vui.vui_hrd_parameters_present_flag) H265SkipHrd(r, 1, sps->sps_max_sub_layers);
  }
  vui.bitstream_restriction_flag = Flag(r);
  if (vui.bitstream_restriction_flag) {
    vui.tiles_fixed_structure_flag = Flag(r);
    vui.motion_vectors_over_pic_boundaries_flag = Flag(r);
    vui.restricted_ref_pic_lists_flag = Flag(r);
    vui.min_spatial_segmentation_idc = AsInt(Ue(r));
    vui.max_bytes_per_pic_denom = AsInt(Ue(r));
    vui.max_bits_per_min_cu_denom = AsInt(Ue(r));
    vui.log2_max_mv_length_horizontal = AsInt(Ue(r));
    vui.log2_max_mv_length_vertical = AsInt(Ue(r));
  }
}

bool H265ReadSps(const uint8_t* data, int32_t size, H265SpsInfo* s, H265SpsDetails* details) {
  BitReader r;
  if (!StartReader(r, data, size)) return false;
  Skip(r, 16);
  s->sps_video_parameter_set_id = U(r, 4);
  s->sps_max_sub_layers = AsInt(U(r, 3) + 1);
  if (s->sps_max_sub_layers > 7) return false;
  Skip(r, 1);
  if (H265ReadProfileTierLevel(r, &s->ptl, s->sps_max_sub_layers) < 0) return false;
  s->sps_seq_parameter_set_id = Ue(r);
  s->chroma_format_idc = AsInt(Ue(r));
  // Monochrome, coded 0, is refused. Separately coded planes are recorded as 0 below, which later
  // keeps H265ReadScalingLists from deriving 32x32 chroma lists.
  if (s->chroma_format_idc < 1 || s->chroma_format_idc > 3) return false;
  if (s->chroma_format_idc == 3) {
    s->separate_colour_plane_flag = Flag(r);
    if (s->separate_colour_plane_flag) s->chroma_format_idc = 0;
  }
  s->pic_width_in_luma_samples = AsInt(Ue(r));
  s->pic_height_in_luma_samples = AsInt(Ue(r));
  // The conformance window is read past and never stored in the record, so
  // cropping does not enter the signature.
  if (Flag(r)) {
    int32_t window[4];
    for (int32_t& offset : window) offset = AsInt(Ue(r));
    if (details) {
      details->conf_win_left_offset = window[0];
      details->conf_win_right_offset = window[1];
      details->conf_win_top_offset = window[2];
      details->conf_win_bottom_offset = window[3];
    }
  }
  s->bit_depth_luma = AsInt(Ue(r) + 8);
  const int32_t bitDepthChroma = AsInt(Ue(r) + 8);
  if (bitDepthChroma != s->bit_depth_luma) return false;
  if (s->bit_depth_luma != 8 && s->bit_depth_luma != 9 && s->bit_depth_luma != 10 && s->bit_depth_luma != 12) {
    return false;
  }
  s->log2_max_pic_order_cnt_lsb = Ue(r) + 4;
  if (s->log2_max_pic_order_cnt_lsb > 16) return false;
  const int32_t orderingInfo = Flag(r);
  const int32_t start = orderingInfo ? 0 : s->sps_max_sub_layers - 1;
  for (int32_t i = start; i < s->sps_max_sub_layers; ++i) {
    H265TemporalLayer& t = s->temporal_layer[i];
    t.sps_max_dec_pic_buffering = AsInt(Ue(r) + 1);
    t.sps_max_num_reorder_pics = AsInt(Ue(r));
    t.sps_max_latency_increase = AsInt(Ue(r) - 1);
    if (t.sps_max_dec_pic_buffering > 16) return false;
    // Reordering n pictures takes n + 1 buffers. A stream that declares fewer is corrected, not
    // refused, up to 15 reordered pictures: 2 buffers with 3 reordered pictures become 4.
    if (static_cast<int64_t>(t.sps_max_num_reorder_pics) > static_cast<int64_t>(t.sps_max_dec_pic_buffering) - 1) {
      if (t.sps_max_num_reorder_pics > 15) return false;
      t.sps_max_dec_pic_buffering = t.sps_max_num_reorder_pics + 1;
    }
  }
  if (!orderingInfo) {
    for (int32_t i = 0; i < start; ++i) s->temporal_layer[i] = s->temporal_layer[start];
  }
  s->log2_min_luma_coding_block_size = Ue(r) + 3;
  s->log2_diff_max_min_luma_coding_block_size = Ue(r);
  s->log2_min_luma_transform_block_size = Ue(r) + 2;
  s->log2_max_luma_transform_block_size = Ue(r) + s->log2_min_luma_transform_block_size;
  if (s->log2_min_luma_transform_block_size >= s->log2_min_luma_coding_block_size) return false;
  s->max_transform_hierarchy_depth_inter = AsInt(Ue(r));
  s->max_transform_hierarchy_depth_intra = AsInt(Ue(r));
  s->scaling_list_enabled_flag = Flag(r);
  if (s->scaling_list_enabled_flag) {
    // The defaults go in first, since the stream may carry no lists or refer back to the defaults.
    H265SetDefaultScalingLists(&s->scaling_lists);
    if (Flag(r) && H265ReadScalingLists(r, &s->scaling_lists, s) < 0) return false;
  }
  s->amp_enabled_flag = Flag(r);
  s->sample_adaptive_offset_enabled_flag = Flag(r);
  s->pcm_enabled_flag = Flag(r);
  if (s->pcm_enabled_flag) {
    s->pcm_sample_bit_depth_luma = static_cast<uint8_t>(U(r, 4) + 1);
    s->pcm_sample_bit_depth_chroma = static_cast<uint8_t>(U(r, 4) + 1);
    s->log2_min_pcm_luma_coding_block_size = Ue(r) + 3;
    s->log2_max_pcm_luma_coding_block_size = Ue(r) + s->log2_min_pcm_luma_coding_block_size;
    if (s->pcm_sample_bit_depth_luma > s->bit_depth_luma) return false;
    s->pcm_loop_filter_disabled_flag = Flag(r);
  }
  s->num_short_term_ref_pic_sets = Ue(r);
  if (s->num_short_term_ref_pic_sets > 64) return false;
  for (int32_t i = 0; i < static_cast<int32_t>(s->num_short_term_ref_pic_sets); ++i) {
    if (H265ReadShortTermRps(r, i, s) < 0) return false;
  }
  s->long_term_ref_pics_present_flag = Flag(r);
  if (s->long_term_ref_pics_present_flag) {
    s->num_long_term_ref_pics_sps = static_cast<uint8_t>(Ue(r));
    // The record holds 32 long-term pictures, the most a valid stream has.
    if (s->num_long_term_ref_pics_sps > 32) return false;
    for (int i = 0; i < s->num_long_term_ref_pics_sps; ++i) {
      s->lt_ref_pic_poc_lsb_sps[i] = static_cast<uint16_t>(U(r, static_cast<int32_t>(s->log2_max_pic_order_cnt_lsb)));
      s->used_by_curr_pic_lt_sps_flag[i] = Flag(r);
    }
  }
  s->sps_temporal_mvp_enabled_flag = Flag(r);
  s->strong_intra_smoothing_enabled_flag = Flag(r);
  // Must precede H265ReadVui, which overwrites the ratio only for a table index or an explicit
  // pair; other indices leave 0:1 in place.
  s->vui.sar_width = 0;
  s->vui.sar_height = 1;
  s->vui_parameters_present_flag = Flag(r);
  if (s->vui_parameters_present_flag) H265ReadVui(r, s, details);
  if (Flag(r)) {
    const int32_t rangeExtension = Flag(r);
    // The other seven extension flags are skipped and the data they announce is not read; the
    // range extension comes first, so its fields follow directly.
    Skip(r, 7);
    if (rangeExtension) {
      s->transform_skip_rotation_enabled_flag = Flag(r);
      s->transform_skip_context_enabled_flag = Flag(r);
      s->implicit_rdpcm_enabled_flag = Flag(r);
      s->explicit_rdpcm_enabled_flag = Flag(r);
      Skip(r, 1);  // extended_precision_processing_flag
      s->intra_smoothing_disabled_flag = Flag(r);
      Skip(r, 1);  // high_precision_offsets_enabled_flag
      s->persistent_rice_adaptation_enabled_flag = Flag(r);
      Skip(r, 1);  // cabac_bypass_alignment_enabled_flag
    }
  }
  return BitsLeft(r) >= 0;
}

bool H265ParseSps(const uint8_t* unit, int32_t size, H265SpsInfo* record) {
  return ParseFrame(unit, size, record,
                    [record](const uint8_t* d, int32_t n) { return H265ReadSps(d, n, record); });
}

// Resets details before the parse starts, so on false it holds defaults or values read up to the
// failure, not those of an earlier call.
bool H265ParseSpsDetails(const uint8_t* unit, int32_t size, H265SpsInfo* record, H265SpsDetails* details) {
  if (!details) return false;
  *details = H265SpsDetails{};
  return ParseFrame(unit, size, record,
                    [record, details](const uint8_t* d, int32_t n) { return H265ReadSps(d, n, record, details); });
}

// ---------------------------------------------------------------------------
// Picture parameter set

int32_t H265ReadPpsRangeExtension(BitReader& r, H265PpsInfo* p, const H265SpsInfo* /*sps*/) {
  // Without transform skip the field is absent and the 2 set by H265ReadPps stays.
  if (p->transform_skip_enabled_flag) p->log2_max_transform_skip_block_size = static_cast<uint8_t>(Ue(r) + 2);
  p->cross_component_prediction_enabled_flag = Flag(r);
  p->chroma_qp_offset_list_enabled_flag = Flag(r);
  if (p->chroma_qp_offset_list_enabled_flag) {
    p->diff_cu_chroma_qp_offset_depth = static_cast<uint8_t>(Ue(r));
    p->chroma_qp_offset_list_len_minus1 = static_cast<uint8_t>(Ue(r));
    if (p->chroma_qp_offset_list_len_minus1 >= 5) return -1;
    for (int i = 0; i <= p->chroma_qp_offset_list_len_minus1; ++i) {
      p->cb_qp_offset_list[i] = static_cast<int8_t>(Se(r));
      p->cr_qp_offset_list[i] = static_cast<int8_t>(Se(r));
    }
  }
  p->log2_sao_offset_scale_luma = static_cast<uint8_t>(Ue(r));
  p->log2_sao_offset_scale_chroma = static_cast<uint8_t>(Ue(r));
  return 0;
}

namespace {

// Reads `count` - 1 sizes of tile columns or rows into the record's array of
// 20 (unaligned inside the packed record, hence the byte copies).
void ReadTileSizes(BitReader& r, int32_t count, uint8_t* sizes) {
  // The count is bounded only by the unchecked picture size: stop once the data
  // is exhausted, where every further entry would read as zero and store nothing.
  for (int32_t i = 0; i < count - 1 && BitsLeft(r) >= 0; ++i) {
    const int32_t value = AsInt(Ue(r) + 1);
    // Sizes beyond the twentieth are still read, to keep the reader in step, but dropped.
    if (i < 20) std::memcpy(sizes + 4 * i, &value, 4);
  }
}

}  // namespace

bool H265ReadPps(const uint8_t* data, int32_t size, const H265SpsInfo* sps, H265PpsInfo* p) {
  // Presets for fields the stream may omit. A picture without tiles counts as one column and one
  // row, which the zeros of the cleared record would not express.
  p->loop_filter_across_tiles_enabled_flag = 1;
  p->num_tile_columns = 1;
  p->num_tile_rows = 1;
  p->uniform_spacing_flag = 1;
  p->pps_deblocking_filter_disabled_flag = 0;
  p->pps_beta_offset = 0;
  p->pps_tc_offset = 0;
  p->log2_max_transform_skip_block_size = 2;
  BitReader r;
  if (!StartReader(r, data, size)) return false;
  Skip(r, 16);
  p->pps_pic_parameter_set_id = Ue(r);
  p->pps_seq_parameter_set_id = Ue(r);
  // The caller picks the sequence parameter set before this id is known, so a mismatch is caught
  // here, ahead of the tile and scaling list code that relies on it.
  if (p->pps_seq_parameter_set_id != sps->sps_seq_parameter_set_id) return false;
  p->dependent_slice_segments_enabled_flag = Flag(r);
  p->output_flag_present_flag = Flag(r);
  p->num_extra_slice_header_bits = AsInt(U(r, 3));
  p->sign_data_hiding_enabled_flag = Flag(r);
  p->cabac_init_present_flag = Flag(r);
  p->num_ref_idx_l0_default_active = AsInt(Ue(r) + 1);
  p->num_ref_idx_l1_default_active = AsInt(Ue(r) + 1);
  p->init_qp_minus26 = Se(r);
  p->constrained_intra_pred_flag = Flag(r);
  p->transform_skip_enabled_flag = Flag(r);
  p->cu_qp_delta_enabled_flag = Flag(r);
  p->diff_cu_qp_delta_depth = 0;
  if (p->cu_qp_delta_enabled_flag) p->diff_cu_qp_delta_depth = AsInt(Ue(r));
  p->pps_cb_qp_offset = Se(r);
  if (p->pps_cb_qp_offset < -12 || p->pps_cb_qp_offset > 12) return false;
  p->pps_cr_qp_offset = Se(r);
  if (p->pps_cr_qp_offset < -12 || p->pps_cr_qp_offset > 12) return false;
  p->pps_slice_chroma_qp_offsets_present_flag = Flag(r);
  p->weighted_pred_flag = Flag(r);
  p->weighted_bipred_flag = Flag(r);
  p->transquant_bypass_enabled_flag = Flag(r);
  p->tiles_enabled_flag = Flag(r);
  p->entropy_coding_sync_enabled_flag = Flag(r);
  if (p->tiles_enabled_flag) {
    p->num_tile_columns = AsInt(Ue(r) + 1);
    p->num_tile_rows = AsInt(Ue(r) + 1);
    if (p->num_tile_columns == 0 || p->num_tile_columns >= sps->pic_width_in_luma_samples) return false;
    if (p->num_tile_rows == 0 || p->num_tile_rows >= sps->pic_height_in_luma_samples) return false;
    p->uniform_spacing_flag = Flag(r);
    if (!p->uniform_spacing_flag) {
      ReadTileSizes(r, p->num_tile_columns, reinterpret_cast<uint8_t*>(p) + offsetof(H265PpsInfo, column_width));
      ReadTileSizes(r, p->num_tile_rows, reinterpret_cast<uint8_t*>(p) + offsetof(H265PpsInfo, row_height));
    }
    p->loop_filter_across_tiles_enabled_flag = Flag(r);
  }
  p->pps_loop_filter_across_slices_enabled_flag = Flag(r);
  p->deblocking_filter_control_present_flag = Flag(r);
  if (p->deblocking_filter_control_present_flag) {
    p->deblocking_filter_override_enabled_flag = Flag(r);
    p->pps_deblocking_filter_disabled_flag = Flag(r);
    if (!p->pps_deblocking_filter_disabled_flag) {
      // The stream holds half the offset: a code of 3 is stored as 6. Halving it again for the
      // check bounds the stored offset to -12 to 12.
      p->pps_beta_offset = AsInt(static_cast<uint32_t>(Se(r)) * 2u);
      p->pps_tc_offset = AsInt(static_cast<uint32_t>(Se(r)) * 2u);
      const int32_t beta = p->pps_beta_offset / 2;
      const int32_t tc = p->pps_tc_offset / 2;
      if (beta < -6 || beta > 6) return false;
      if (tc < -6 || tc > 6) return false;
    }
  }
  p->pps_scaling_list_data_present_flag = Flag(r);
  if (p->pps_scaling_list_data_present_flag) {
    H265SetDefaultScalingLists(&p->scaling_lists);
    if (H265ReadScalingLists(r, &p->scaling_lists, sps) < 0) return false;
  }
  p->lists_modification_present_flag = Flag(r);
  p->log2_parallel_merge_level = AsInt(Ue(r) + 2);
  p->slice_segment_header_extension_present_flag = Flag(r);
  p->pps_extension_present_flag = Flag(r);
  if (p->pps_extension_present_flag) {
    p->pps_range_extension_flag = Flag(r);
    Skip(r, 7);
    // Profile 4 is the range extensions profile; for others the flag is stored but its data is
    // left unread.
    if (sps->ptl.general.profile_idc == 4 && p->pps_range_extension_flag) H265ReadPpsRangeExtension(r, p, sps);
  }
  return BitsLeft(r) >= 0;
}

// A null sps returns before the record is cleared, so the record keeps its former content.
bool H265ParsePps(const uint8_t* unit, int32_t size, const H265SpsInfo* sps, H265PpsInfo* record) {
  if (!sps) return false;
  return ParseFrame(unit, size, record,
                    [sps, record](const uint8_t* d, int32_t n) { return H265ReadPps(d, n, sps, record); });
}

// ---------------------------------------------------------------------------
// Signature

namespace {

// Weights each byte by its position plus 1, so order matters: bytes {3, 5} give 1 * 3 + 2 * 5 =
// 13, and {5, 3} give 11. The sum wraps at 32 bits. A skipCount of 0 leaves nothing out.
uint32_t WeightedTotal(const void* record, uint32_t size, uint32_t skipFrom, uint32_t skipCount) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  uint32_t total = 0;
  for (uint32_t i = 0; i < size; ++i) {
    // Skipped bytes still use up their positions, so the weights after them do not shift.
    if (i >= skipFrom && i < skipFrom + skipCount) continue;
    total += (i + 1u) * bytes[i];
  }
  return total;
}

}  // namespace

// Records that differ in the time scale alone give the same total, because those four bytes are
// skipped in the video and sequence records; the picture record counts in full. A null record or a
// size of 0 adds nothing. Since raw bytes are summed, moving or resizing a field in a record can
// change the signature, and the sizes passed must not exceed the records.
int32_t H265ParamSetSignature(const H265VpsInfo* vps, uint32_t vpsSize, const H265SpsInfo* sps, uint32_t spsSize,
                              const H265PpsInfo* pps, uint32_t ppsSize) {
  uint32_t total = 0;
  if (vps && vpsSize) total += WeightedTotal(vps, vpsSize, offsetof(H265VpsInfo, vps_time_scale), 4);
  if (sps && spsSize) {
    total += WeightedTotal(sps, spsSize, offsetof(H265SpsInfo, vui) + offsetof(H265VuiInfo, vui_time_scale), 4);
  }
  if (pps && ppsSize) total += WeightedTotal(pps, ppsSize, 0, 0);
  return static_cast<int32_t>(total);
}

}  // namespace orv
