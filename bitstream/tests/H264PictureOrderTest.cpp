// The presentation order of H.264 pictures from their slice headers: x264
// streams in decode order come out in the order a decoder shows them, and
// hand-made headers cover the counting rules x264 does not use (count
// resets by a marking command, picture order count types 1 and 2).

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "bitstream/H264PictureOrder.h"
#include "bitstream/tests/StreamReaders.h"
#include "bitstream/tests/TestBitWriter.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"

namespace orv {
namespace {

using namespace orv::test;

// Access units in decode order, sorted by (count, order) as the copy sorts
// them: the decode index of each picture in presentation order.
std::vector<size_t> PresentationOrder(const std::vector<H264PictureInfo>& pictures) {
  // The order value starts again whenever a new count begins, so it cannot be compared across
  // counts. Numbering the counts first fixes that: orders 0, 6, 2, 4, 0, 4, 2 with a new count at
  // pictures 0 and 4 give the presentation order 0, 2, 3, 1, 4, 6, 5.
  std::vector<int64_t> count(pictures.size());
  int64_t c = 0;
  for (size_t i = 0; i < pictures.size(); ++i) count[i] = c += pictures[i].newCount ? 1 : 0;
  std::vector<size_t> order(pictures.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // Pictures with the same count and order stay in decode order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return count[a] != count[b] ? count[a] < count[b] : pictures[a].order < pictures[b].order;
  });
  return order;
}

class H264PictureOrderStream : public ::testing::TestWithParam<const char*> {};

// Checks the computed order against an independent one, that in which ffprobe lists the decoded
// frames. The test parameter is appended to the x264 options, so a non-empty one has to begin with
// a colon.
TEST_P(H264PictureOrderStream, PutsX264PicturesInTheOrderTheDecoderShowsThem) {
  const std::string src = MakeFixture({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=4", "-pix_fmt",
                                       "yuv420p", "-c:v", "libx264", "-x264-params",
                                       std::string("repeat-headers=1:aud=1:keyint=30:min-keyint=30:scenecut=0:"
                                                   "bframes=3:b-pyramid=normal") +
                                           GetParam()},
                                      "h264");
  ASSERT_FALSE(src.empty());
  const Bytes bytes = ReadFileBytes(src);
  const auto units = SplitAccessUnits(bytes);
  ASSERT_EQ(units.size(), 100u);
  H264PictureOrder state;
  std::vector<H264PictureInfo> pictures;
  for (const auto& [at, size] : units) {
    H264PictureInfo info;
    // One state serves the whole stream, since each count is derived from the pictures read before
    // it; the units must therefore be handed over in decode order.
    ASSERT_TRUE(H264ReadPictureOrder(state, bytes.data() + at, size, false, 4, &info)) << pictures.size();
    pictures.push_back(info);
  }
  // The decoder's output order, by the byte position of each picture's unit.
  std::vector<size_t> shown;
  // The frames come in output order, each with the byte position of its packet, which is matched
  // with the start of an access unit. A position that matches no unit adds nothing, and the size
  // check below then fails.
  for (auto& row : ParseCompact(Ffprobe({"-show_entries", "frame=pkt_pos", "-of", "compact=p=0"}, src))) {
    const int64_t pos = std::stoll(row["pkt_pos"]);
    for (size_t i = 0; i < units.size(); ++i)
      if (int64_t(units[i].first) == pos) shown.push_back(i);
  }
  ASSERT_EQ(shown.size(), 100u);
  EXPECT_EQ(PresentationOrder(pictures), shown);
  // An IDR picture every 30 pictures starts a new count.
  for (size_t i = 0; i < pictures.size(); ++i) {
    // True of these streams, where no count is reset by a marking command; the hand-made cases
    // below have new counts without an IDR picture.
    EXPECT_EQ(pictures[i].idr, pictures[i].newCount) << i;
    EXPECT_EQ(pictures[i].idr ? pictures[i].idrPicId >= 0 : pictures[i].idrPicId == -1, true) << i;
  }
  // Keys at 0, 30, 60 and 90 of 100 pictures.
  EXPECT_EQ(std::count_if(pictures.begin(), pictures.end(), [](const H264PictureInfo& p) { return p.idr; }), 4);
}

INSTANTIATE_TEST_SUITE_P(Codings, H264PictureOrderStream, ::testing::Values("", ":interlaced=1", ":weightb=1:weightp=2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may not hold colons or equals signs, so the options cannot
                           // serve as names themselves.
                           const std::string p = info.param;
                           return p.empty() ? std::string("Progressive") : p == ":interlaced=1" ? "Interlaced"
                                                                                               : "Weighted";
                         });

// Hand-made parameter sets and slice headers: a frame-coded stream of
// 16 frame numbers (4 bits) and 64 order count values (6 bits).
struct Sps {
  int pocType = 0;
  // Type 1: the expected count steps.
  int offsetForNonRef = 0;
  // One step for each reference frame of the cycle. With {4} and offsetForNonRef -2, a reference
  // picture with frame number 2 has the order 2 * 4 = 8, and a B picture with frame number 3 has
  // two references before it: 2 * 4 - 2 = 6.
  std::vector<int> offsetsForRefFrames;
};

// Makes a whole NAL unit from a payload. The writer is taken by value, so the trailing bits do not
// reach the caller's copy.
std::vector<uint8_t> Unit(int nalByte, TestBitWriter w) {
  w.Trailing();
  std::vector<uint8_t> raw = w.Data();
  raw.insert(raw.begin(), uint8_t(nalByte));
  std::vector<uint8_t> out = {0, 0, 0, 1};
  // Escaping covers the NAL byte and the payload but not the start code, whose zeros would
  // otherwise be escaped as well.
  const std::vector<uint8_t> escaped = EscapeNal(raw);
  out.insert(out.end(), escaped.begin(), escaped.end());
  return out;
}

std::vector<uint8_t> MakeSps(const Sps& s) {
  TestBitWriter w;
  w.Put(8, 77).Put(8, 0).Put(8, 30).Ue(0);  // Main profile, level 3, id 0
  w.Ue(0);                                  // log2_max_frame_num_minus4
  w.Ue(uint64_t(s.pocType));
  if (s.pocType == 0) w.Ue(2);  // log2_max_pic_order_cnt_lsb_minus4
  if (s.pocType == 1) {
    // The leading flag says that slices carry no count deltas, which is why MakeSlice writes none
    // for type 1.
    w.Flag(true).Se(s.offsetForNonRef).Se(0).Ue(s.offsetsForRefFrames.size());
    for (int o : s.offsetsForRefFrames) w.Se(o);
  }
  w.Ue(3).Flag(false);           // max_num_ref_frames, gaps
  w.Ue(5).Ue(3);                 // 96x64
  // Frames only, so slice headers have no field flag either.
  w.Flag(true).Flag(true).Flag(false).Flag(false);  // frame_mbs_only, direct_8x8, cropping, vui
  return Unit(0x67, w);
}

// These choices keep the slice header short, and MakeSlice depends on them: no CABAC, no bottom
// field delta, no weighted prediction and so no weight table. The deblocking control flag is set,
// so every slice must end with a deblocking field.
std::vector<uint8_t> MakePps() {
  TestBitWriter w;
  w.Ue(0).Ue(0).Flag(false).Flag(false).Ue(0).Ue(0).Ue(0).Flag(false).Put(2, 0).Se(0).Se(0).Se(0);
  w.Flag(true).Flag(false).Flag(false);
  return Unit(0x68, w);
}

struct Slice {
  char kind;          // 'I' (IDR), 'P', 'B'
  bool reference;
  int frameNum;
  int pocLsb;         // type 0
  bool reset = false;  // memory_management_control_operation 5
};

// Writes the header fields in stream order, in the widths the parameter sets announce: 4 bits of
// frame number and 6 bits of count. A change in MakeSps or MakePps has to be followed here, or the
// reader loses its place.
std::vector<uint8_t> MakeSlice(const Sps& sps, const Slice& s, int idrPicId) {
  const bool idr = s.kind == 'I';
  TestBitWriter w;
  w.Ue(0).Ue(s.kind == 'I' ? 7 : s.kind == 'P' ? 5 : 6).Ue(0);
  w.Put(4, uint64_t(s.frameNum));
  if (idr) w.Ue(uint64_t(idrPicId));
  if (sps.pocType == 0) w.Put(6, uint64_t(s.pocLsb));
  if (s.kind == 'B') w.Flag(true);                 // direct_spatial_mv_pred_flag
  if (s.kind != 'I') w.Flag(false);                // num_ref_idx_active_override_flag
  if (s.kind != 'I') w.Flag(false);                // ref_pic_list_modification_flag_l0
  if (s.kind == 'B') w.Flag(false);                // ..._l1
  if (s.reference) {
    if (idr) {
      w.Flag(false).Flag(false);
    } else {
      w.Flag(s.reset);
      // Operation 5 resets the counts, and 0 ends the list of operations.
      if (s.reset) w.Ue(5).Ue(0);
    }
  }
  w.Se(0).Ue(1);  // slice_qp_delta, deblocking off
  // Reference pictures have 3 in the two bits above the type, others 0; type 5 is an IDR slice, 1
  // any other. The NAL bytes are thus 0x65, 0x61 and 0x01.
  return Unit((s.reference ? 0x60 : 0) | (idr ? 5 : 1), w);
}

struct CountCase {
  const char* name;
  Sps sps;
  std::vector<Slice> slices;
  // One entry for each slice, like newCounts. With type 2 a reference picture has twice its
  // running frame number and another one less: frame number 2 gives 4 or 3. After 15 the number
  // wraps to 0, which counts as 16 and gives 32.
  std::vector<int64_t> orders;
  std::vector<bool> newCounts;
};

// In Type0LsbWraps the 6-bit value falls from 60 to 6, more than half of 64, so it has wrapped: 64
// + 6 = 70. The B picture behind it has 2, close to 6, and stays in the same round: 64 + 2 = 66. A
// picture that resets by marking gets the order 0 itself and opens a new count, so in
// Type0ResetByMarking the value 12 comes out as 0.
const CountCase kCountCases[] = {
    {"Type0ResetByMarking",
     {0},
     {{'I', true, 0, 0}, {'P', true, 1, 6}, {'B', false, 2, 2}, {'B', false, 2, 4}, {'P', true, 2, 12, true},
      {'P', true, 1, 4}, {'B', false, 2, 2}},
     {0, 6, 2, 4, 0, 4, 2},
     {true, false, false, false, true, false, false}},
    {"Type0LsbWraps",
     {0},
     {{'I', true, 0, 0}, {'P', true, 1, 30}, {'P', true, 2, 60}, {'P', true, 3, 6}, {'B', false, 4, 2}},
     {0, 30, 60, 70, 66},
     {true, false, false, false, false}},
    {"Type1",
     {1, -2, {4}},
     {{'I', true, 0, 0}, {'P', true, 1, 0}, {'B', false, 2, 0}, {'P', true, 2, 0}, {'B', false, 3, 0}},
     {0, 4, 2, 8, 6},
     {true, false, false, false, false}},
    {"Type2FrameNumWraps",
     {2},
     {{'I', true, 0, 0}, {'P', true, 1, 0}, {'P', false, 2, 0}, {'P', true, 2, 0}, {'P', true, 15, 0},
      {'P', true, 0, 0}, {'P', true, 1, 0, true}, {'P', true, 2, 0}},
     {0, 2, 3, 4, 30, 32, 0, 4},
     {true, false, false, false, false, false, true, false}},
};

class H264PictureOrderCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(H264PictureOrderCounts, CountAsADecoderDoes) {
  const CountCase& c = GetParam();
  H264PictureOrder state;
  const std::vector<uint8_t> sps = MakeSps(c.sps);
  const std::vector<uint8_t> pps = MakePps();
  ASSERT_EQ(c.slices.size(), c.orders.size());
  for (size_t i = 0; i < c.slices.size(); ++i) {
    // The parameter sets go in front of the first slice alone, so the state has to keep them for
    // the later ones.
    std::vector<uint8_t> au = i == 0 ? sps : std::vector<uint8_t>{};
    if (i == 0) au.insert(au.end(), pps.begin(), pps.end());
    // An id that follows the index and is never 0, so it cannot be mistaken for a default.
    const std::vector<uint8_t> slice = MakeSlice(c.sps, c.slices[i], int(i) + 3);
    au.insert(au.end(), slice.begin(), slice.end());
    H264PictureInfo info;
    ASSERT_TRUE(H264ReadPictureOrder(state, au.data(), au.size(), false, 4, &info)) << i;
    EXPECT_EQ(info.order, c.orders[i]) << i;
    EXPECT_EQ(info.newCount, c.newCounts[i]) << i;
    EXPECT_EQ(info.idrPicId, c.slices[i].kind == 'I' ? int(i) + 3 : -1) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, H264PictureOrderCounts, ::testing::ValuesIn(kCountCases),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(H264PictureOrder, UnitsWithoutTheirSetsOrCutShortAreNotRead) {
  const Sps type0{0};
  const std::vector<uint8_t> slice = MakeSlice(type0, {'I', true, 0, 0}, 0);
  H264PictureOrder state;
  H264PictureInfo info;
  // No parameter sets met yet.
  EXPECT_FALSE(H264ReadPictureOrder(state, slice.data(), slice.size(), false, 4, &info));
  // As codec private data gives them: without start codes.
  const std::vector<uint8_t> sps = MakeSps(type0);
  const std::vector<uint8_t> pps = MakePps();
  // Skips the four bytes of start code that Unit puts in front.
  H264PictureOrderKeepSets(state, {std::vector<uint8_t>(sps.begin() + 4, sps.end()),
                                   std::vector<uint8_t>(pps.begin() + 4, pps.end())});
  EXPECT_TRUE(H264ReadPictureOrder(state, slice.data(), slice.size(), false, 4, &info));
  // Every shorter piece, in its own buffer: never a read past its end.
  for (size_t n = 0; n < slice.size(); ++n) {
    std::vector<uint8_t> cut(slice.begin(), slice.begin() + std::ptrdiff_t(n));
    H264ReadPictureOrder(state, cut.data(), cut.size(), false, 4, &info);
    // The same piece again with the flag the other tests leave false, so that both ways of reading
    // the unit meet every cut length, zero included.
    H264ReadPictureOrder(state, cut.data(), cut.size(), true, 4, &info);
  }
}

}  // namespace
}  // namespace orv
