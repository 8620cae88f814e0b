// The keyframe holder and the seek functions on a hand-made index: key marks
// on the seek bar, the margins of the seek targets, the repeat cache, and the
// snapping rules (the decode load and its longest gap).

#include <gtest/gtest.h>

#include <vector>

#include "controls/KsTrackBar.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "player/tests/PlayerTestRig.h"

namespace orv {
namespace {

// Frames every 40 ms, keyframes at the listed times.
class ListIndex : public SMediaSeekKeyRootClass {
 public:
  ListIndex(std::vector<int32_t> keys, int32_t durationMs) : keys_(std::move(keys)), end_(durationMs) {
    Opened = 1;
    FrameMs = 40;
    FrameRate = 25.0f;
  }
  void CollectKeyTimes(int32_t, int32_t, int32_t, int32_t) override { ++collects; }
  int32_t FindKeyTime(int32_t ms) override { return PrevKeyTime(ms + 1); }
  int32_t FrameTime(int32_t ms) override { return ms < 0 || ms > end_ ? -1 : ms / 40 * 40; }
  int32_t NextFrameTime(int32_t ms) override { return ms < 0 || ms + 40 > end_ ? -1 : ms / 40 * 40 + 40; }
  int32_t PrevKeyTime(int32_t ms) override {
    int32_t r = -1;
    for (int32_t k : keys_)
      if (k < ms) r = k;
    return r;
  }
  int32_t NextKeyTime(int32_t ms) override {
    for (int32_t k : keys_)
      if (k > ms) return k;
    return -1;
  }
  int collects = 0;

 private:
  std::vector<int32_t> keys_;
  int32_t end_;
};

std::vector<int32_t> KeysEvery(int32_t step, int32_t end) {
  std::vector<int32_t> v;
  for (int32_t t = 0; t <= end; t += step) v.push_back(t);
  return v;
}

std::vector<int> Marks(const TKsTrackBar& bar) {
  std::vector<int> v;
  for (int i = 0; i < bar.KeyTimeCount; ++i) v.push_back(bar.KeyTime(i));
  return v;
}

class SeekKeyHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    holder.TrackBar = &bar;
    player.Duration = 60.0;
    player.FrameDuration = 0.04;
    SeekKeyCache() = SeekKeyRepeatCache{};
  }
  ListIndex* Adopt(std::vector<int32_t> keys, int32_t durationMs = 60000) {
    auto idx = std::make_unique<ListIndex>(std::move(keys), durationMs);
    ListIndex* raw = idx.get();
    holder.AdoptIndex(std::move(idx), "x.mkv", durationMs);
    return raw;
  }
  // The application must exist before the bar is built (each case may run alone).
  bool app_ = (test::EnsureUiApp(), true);
  TKsTrackBar bar;
  SDXMediaSeekKeyClass holder;
  SDXMediaPlayClass player{1};
};

TEST_F(SeekKeyHolderTest, FillTrackBarMarksTheWindowAndSkipsWhenCovered) {
  bar.SetTickCount(19);
  ListIndex* idx = Adopt(KeysEvery(2000, 60000));
  EXPECT_EQ(holder.HalfWindowMs, 10000);
  holder.FillTrackBar(30000);
  // Back from 30000 to the first key at or before 10000, forward to the first at or after 50000.
  std::vector<int> want;
  for (int t = 10000; t <= 50000; t += 2000) want.push_back(t);
  EXPECT_EQ(Marks(bar), want);
  EXPECT_EQ(holder.WindowFrom, 10000);
  EXPECT_EQ(holder.WindowTo, 50000);
  EXPECT_EQ(idx->collects, 1);

  holder.FillTrackBar(30000);  // same centre: nothing
  holder.FillTrackBar(35000);  // 24900..45100 still inside the marks
  EXPECT_EQ(idx->collects, 1);
  EXPECT_EQ(Marks(bar), want);
  holder.FillTrackBar(45000);  // 34900..55100 is not: refilled around 45000
  EXPECT_EQ(idx->collects, 2);
  EXPECT_EQ(holder.WindowFrom, 24000);
  EXPECT_EQ(holder.WindowTo, 60000);

  holder.KeyMarkMode = 2;  // no marks wanted
  bar.KeyTimeClear();
  holder.FillTrackBar(1000);
  EXPECT_EQ(bar.KeyTimeCount, 0);
}

TEST_F(SeekKeyHolderTest, AllKeyframeFilesUseOneFrameSteps) {
  ListIndex* idx = Adopt({});
  idx->AllKeyFrames = 1;
  holder.FillTrackBar(55000);
  EXPECT_EQ(Marks(bar), (std::vector<int>{35000, 60000}));  // window start and min(end, duration)
  EXPECT_EQ(holder.PrevKeyTime(1000), 960);
  EXPECT_EQ(holder.PrevKeyTime(10), 0);
  EXPECT_EQ(holder.NextKeyTime(1000), 1040);
  double out = -1;
  ASSERT_EQ(SeekNextKeyframe(&player, &holder, true, 1, 1.0, &out), 1);
  EXPECT_DOUBLE_EQ(out, 1.04);  // the key itself, no target margin
}

TEST_F(SeekKeyHolderTest, NothingWithoutTrackBarOrIndex) {
  EXPECT_EQ(holder.PrevKeyTime(1000), -1);
  EXPECT_EQ(holder.KeyToTime(1000), -1);
  EXPECT_FLOAT_EQ(holder.GetFrameRate(), 1.0f);
  Adopt(KeysEvery(2000, 60000));
  holder.TrackBar = nullptr;
  EXPECT_EQ(holder.NextKeyTime(1000), -1);
  double out = 7;
  EXPECT_EQ(SeekPrevKeyframe(&player, &holder, false, 1, 5.0, &out), 0);
  EXPECT_EQ(out, 7);
}

TEST_F(SeekKeyHolderTest, KeySeekTargetMargins) {
  struct Row {
    int kind;
    double frame;
    bool playing;
    int want;
  } rows[] = {
      {6, 0.04, true, 1000 + 30 + 240},  // Matroska: six frames later
      {6, 0.1, true, 1000 + 75 + 300},   // six frames pass the cap
      {6, 0.04, false, 1000},            // paused: the key itself
      {8, 0.1, false, 1000},
      {7, 0.04, true, 1000 + 30 + 80},   // ISO: two frames
      {8, 0.04, true, 1000 + 30 + 40},   // others: one frame
      {8, 0.001, true, 1000 + 7 + 1},    // the margin is at least 7
  };
  for (const Row& r : rows) {
    player.ContainerKind = r.kind;
    player.FrameDuration = r.frame;
    EXPECT_EQ(KeySeekTarget(&player, r.playing, 1000, KeySeekMargin(&player)), r.want) << r.kind << " " << r.frame;
  }
  EXPECT_EQ(KeySeekTarget(nullptr, true, 1000, 30), 1030);
  EXPECT_EQ(KeySeekTarget(&player, true, INT32_MAX - 1, 30), INT32_MAX);  // no wrap
  EXPECT_EQ(KeySeekTarget(&player, false, INT32_MAX - 1, 30), INT32_MAX - 1);
}

TEST_F(SeekKeyHolderTest, RepeatedPrevPressesKeepStepping) {
  player.ContainerKind = 6;
  Adopt(KeysEvery(2000, 60000));
  holder.FillTrackBar(10000);
  double out = 0;
  // Paused, a step lands half a millisecond into the key's millisecond: the
  // key's picture shows and a mark there rounds to the key's time.
  ASSERT_EQ(SeekPrevKeyframe(&player, &holder, false, 1, 10.5, &out), 1);
  EXPECT_DOUBLE_EQ(out, 10.0005);
  EXPECT_EQ(static_cast<int32_t>(out * 1000 + 0.4), 10000);  // a mark's milliseconds
  ASSERT_EQ(SeekPrevKeyframe(&player, &holder, false, 1, out, &out), 1);
  EXPECT_DOUBLE_EQ(out, 8.0005);  // not the same key again
  ASSERT_EQ(SeekPrevKeyframe(&player, &holder, false, 2, out, &out), 1);
  EXPECT_DOUBLE_EQ(out, 4.0005);  // two keys back
  ASSERT_EQ(SeekNextKeyframe(&player, &holder, false, 1, out, &out), 1);
  EXPECT_DOUBLE_EQ(out, 6.0005);
  ASSERT_EQ(SeekNextKeyframe(&player, &holder, false, 1, out, &out), 1);
  EXPECT_DOUBLE_EQ(out, 8.0005);  // on to the following key, not the same again
  // Playing, the target keeps its margin past the key.
  ASSERT_EQ(SeekNextKeyframe(&player, &holder, true, 1, 8.0, &out), 1);
  EXPECT_DOUBLE_EQ(out, 10.27);  // 30 ms margin and six frames

  // Another file (another duration): the first press ignores the cache.
  player.Duration = 61.0;
  SeekKeyCache().LastKeyMs = 6000;
  SeekKeyCache().LastAdjustMs = 30;
  ASSERT_EQ(SeekPrevKeyframe(&player, &holder, false, 1, 6.03, &out), 1);
  EXPECT_DOUBLE_EQ(out, 6.0005);

  ASSERT_EQ(SeekNearestKeyframe(&player, &holder, false, 7.5, &out), 1);
  EXPECT_DOUBLE_EQ(out, 6.0005);
}

TEST_F(SeekKeyHolderTest, SnapLoadAndLongestGap) {
  EXPECT_EQ(SnapDecodeLoad(640, 480, 30), 92160);
  EXPECT_EQ(SnapDecodeLoad(1920, 1080, 30), 622080);
  EXPECT_NEAR(SnapMaxGapSeconds(622080), 2.997, 0.0005);
  EXPECT_EQ(SnapDecodeLoad(1, 1, 30), 1);  // unknown size: at least 1
  EXPECT_EQ(SnapDecodeLoad(100000, 100000, 240), 24000000000LL);  // no 32-bit wrap
}

TEST_F(SeekKeyHolderTest, SnapSeekToKeyframeRules) {
  player.ContainerKind = 7;
  Adopt(KeysEvery(2000, 60000));
  double t = 0;
  // Paused within 9 s: keep the caller's target.
  t = 13.3;
  EXPECT_EQ(SnapSeekToKeyframe(&player, &holder, false, false, 10.0, &t), 0);
  EXPECT_DOUBLE_EQ(t, 13.3);
  // Paused beyond 9 s forwards: the next keyframe; backwards: the previous.
  t = 30.5;
  ASSERT_EQ(SnapSeekToKeyframe(&player, &holder, false, false, 10.0, &t), 1);
  EXPECT_DOUBLE_EQ(t, 32.0005);
  SeekKeyCache() = SeekKeyRepeatCache{};
  t = 30.5;
  ASSERT_EQ(SnapSeekToKeyframe(&player, &holder, false, false, 50.0, &t), 1);
  EXPECT_DOUBLE_EQ(t, 30.0005);
  // Playing a light file within 9 s: decoding from the key is short enough.
  player.SourceWidth = 640;
  player.SourceHeight = 480;
  player.FrameRate = 30;
  t = 13.3;
  EXPECT_EQ(SnapSeekToKeyframe(&player, &holder, true, false, 10.0, &t), 0);
  // A heavy file with a gap under maxGap (3 s) keeps the target too...
  player.SourceWidth = 1920;
  player.SourceHeight = 1080;
  SeekKeyCache() = SeekKeyRepeatCache{};
  t = 13.3;
  EXPECT_EQ(SnapSeekToKeyframe(&player, &holder, true, false, 10.0, &t), 0);
  // ...but a transport stream's gap limit is 2.3 s, or 1.8 s with the other splitter.
  player.ContainerKind = 8;
  player.SplitterClsidInUse = PlayerClsid::HaaliSplitter;
  player.FrameDuration = 0.001;
  SeekKeyCache() = SeekKeyRepeatCache{};
  t = 13.9;  // prev target 12.008, gap 1.892 > 1.8
  ASSERT_EQ(SnapSeekToKeyframe(&player, &holder, true, false, 10.0, &t), 1);
  EXPECT_GT(t, 10.0);
  EXPECT_LT(t, 14.1);
  // Forced: always the next keyframe forwards.
  SeekKeyCache() = SeekKeyRepeatCache{};
  t = 10.5;
  ASSERT_EQ(SnapSeekToKeyframe(&player, &holder, false, true, 10.0, &t), 1);
  EXPECT_DOUBLE_EQ(t, 12.0005);
  EXPECT_EQ(SnapSeekToKeyframe(nullptr, &holder, false, true, 10.0, &t), 0);
}

}  // namespace
}  // namespace orv
