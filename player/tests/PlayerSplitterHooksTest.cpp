// The player's side of key-only delivery: which rates and options switch it
// on, the count rule of repeated switch-on calls, the state kept across a
// pause, and the decoders that keep up with keyframes only.

#include <gtest/gtest.h>

#include "platform/dshow/SplitterSkip.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {
namespace {

// A player as our splitter opened it (no graph is needed for these rules).
struct OpenPlayer {
  SDXMediaPlayClass p{1};
  OpenPlayer() {
    p.StateCode = 1;
    p.SplitterClsidInUse = PlayerClsid::LavSplitter;
    p.VideoDecoderClsidInUse = PlayerClsid::LavVideoDecoder;
    p.ContainerKind = 7;
    p.VideoSubtypeKind = 1;
    p.SourceWidth = 1280;
    p.SourceHeight = 720;
  }
  ~OpenPlayer() { p.StateCode = 0; }
};

class SplitterHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLavSkipOptions(1, 0, 1, 0, 1);
    SplitterSkipSwitches& s = SplitterSkip();
    s.SkipActive = s.SkipArmed = s.SkipCount = 0;
    s.ContextCheckPending = 1;
    s.ContextOk = 0;
    s.PsTsMode = s.Mpeg1Mode = 0;
  }
  void TearDown() override { ResetLavHookState(); }
};

TEST_F(SplitterHooks, SwitchOnCountsAndResets) {
  OpenPlayer o;
  bool started = false, was = true;
  EXPECT_TRUE(UpdateLavHooks(&o.p, false, &started, &was, 4.0f));
  EXPECT_TRUE(started);
  EXPECT_FALSE(was);
  EXPECT_EQ(SplitterSkip().SkipActive.load(), 1);
  EXPECT_EQ(SplitterSkip().ReadHookActive.load(), 1);
  EXPECT_TRUE(UpdateLavHooks(&o.p, false, &started, &was, 4.0f));  // count 2
  EXPECT_TRUE(was);
  EXPECT_FALSE(UpdateLavHooks(&o.p, false, nullptr, nullptr, 4.0f));  // count 3: no more
  EXPECT_FALSE(UpdateLavHooks(&o.p, false, nullptr, nullptr, 4.0f));
  EXPECT_TRUE(UpdateLavHooks(&o.p, true, nullptr, nullptr, 4.0f));
  EXPECT_EQ(SplitterSkip().SkipCount.load(), 0);
  EXPECT_TRUE(UpdateLavHooks(&o.p, false, nullptr, nullptr, 4.0f));
  // A file found unusable by the read loop's check stays unfiltered.
  ResetLavHookState();
  SplitterSkip().ContextCheckPending = 0;
  SplitterSkip().ContextOk = 0;
  EXPECT_FALSE(UpdateLavHooks(&o.p, false, nullptr, nullptr, 4.0f));
}

TEST_F(SplitterHooks, BandsOptionsContainersAndDecoders) {
  struct Row {
    float rate;
    int32_t always20, always4, allow4, allow2;
    int32_t container;
    bool expect;
  } rows[] = {
      {1.0f, 1, 1, 1, 1, 7, false},  // no skipping at normal speed
      {2.0f, 1, 0, 1, 0, 7, false},  // band A needs "Allow Frame Skipping (x1.5 ~ x3)"
      {2.0f, 1, 0, 1, 1, 7, true},
      {8.0f, 1, 0, 0, 0, 7, false},  // band B needs one of its two options
      {8.0f, 1, 1, 0, 0, 7, true},
      {8.0f, 1, 0, 1, 0, 7, true},
      {30.0f, 0, 1, 1, 1, 7, false},  // band C needs "Always Skip Frames (x20 ~ )"
      {30.0f, 1, 0, 0, 0, 7, true},
      {8.0f, 1, 1, 1, 1, 4, false},  // Ogg
      {8.0f, 1, 1, 1, 1, 5, false},  // RealMedia
  };
  for (const Row& r : rows) {
    OpenPlayer o;
    o.p.ContainerKind = r.container;
    SetLavSkipOptions(r.always20, r.always4, r.allow4, r.allow2, 1);
    ResetLavHookState();
    SplitterSkip().SkipCount = 0;
    EXPECT_EQ(UpdateLavHooks(&o.p, false, nullptr, nullptr, r.rate), r.expect) << r.rate << " in " << r.container;
  }
  // Only the rates the options force need skipping without asking.
  SetLavSkipOptions(1, 0, 1, 0, 1);
  ResetLavHookState();
  OpenPlayer o;
  EXPECT_FALSE(LavSkipNeeded(&o.p, 8.0f));
  EXPECT_TRUE(LavSkipNeeded(&o.p, 30.0f));
  ResetLavHookState();
  SetLavSkipOptions(1, 1, 1, 0, 1);
  EXPECT_TRUE(LavSkipNeeded(&o.p, 8.0f));
  EXPECT_FALSE(LavSkipNeeded(&o.p, 3.0f));

  struct Dec {
    int32_t kind;
    const char* clsid;
    bool ok;
  } decs[] = {
      {1, PlayerClsid::LavVideoDecoder, true},
      {1, "{04FE9017-F873-410E-871E-AB91661A4EF7}", false},
      {10, "{658C5E1C-58E1-43CA-9D10-13735D465576}", true},
      {2, PlayerClsid::Mpeg4sDmo, true},
      {5, PlayerClsid::WmVideoDmo, true},
      {7, "{9BC1B781-85E3-11D2-98D0-0080C84E9C39}", true},
      {6, "{9BC1B781-85E3-11D2-98D0-0080C84E9C39}", false},
      {8, "{00000000-0000-0000-0000-000000000000}", true},  // MJPEG: any decoder
      {11, "{00000000-0000-0000-0000-000000000000}", false},
  };
  for (const Dec& d : decs) {
    o.p.VideoSubtypeKind = d.kind;
    o.p.VideoDecoderClsidInUse = d.clsid;
    EXPECT_EQ(LavSkipDecoderSupported(&o.p), d.ok) << d.kind << " " << d.clsid;
  }
}

TEST_F(SplitterHooks, StateSurvivesAPauseAndTheSpacingFollowsTheRate) {
  OpenPlayer o;
  ASSERT_TRUE(UpdateLavHooks(&o.p, false, nullptr, nullptr, 8.0f));
  SetLavSkipRate(&o.p, 0, 8.0f);  // a rate change: off until switched on again
  EXPECT_EQ(SplitterSkip().SkipActive.load(), 0);
  EXPECT_EQ(SplitterSkip().SkipArmed.load(), 0);
  EXPECT_EQ(SplitterSkip().KeySpacingUs.load(), 888000);  // 6 fps x 1.5 on 1280x720
  ASSERT_TRUE(UpdateLavHooks(&o.p, false, nullptr, nullptr, 8.0f));
  SetLavSkipRate(&o.p, 1, 1.0f);  // pausing: the rate goes to 1.0, the state is kept
  EXPECT_EQ(SplitterSkip().SkipActive.load(), 0);
  EXPECT_EQ(SplitterSkip().SkipArmed.load(), 1);
  SetLavSkipRate(&o.p, 1, 8.0f);  // playing on
  EXPECT_EQ(SplitterSkip().SkipActive.load(), 1);
  SetLavSkipInterval(&o.p, 0);  // 2 fps: 8000 / 3
  EXPECT_EQ(SplitterSkip().KeySpacingUs.load(), 2666000);

  // The preview window saves and restores the main player's state.
  int32_t saved[7] = {};
  GetLavHookState(saved, 7);
  const int32_t other[7] = {0, 0, 0, 100, 166000, 1, 0};
  SetLavHookState(other, 7);
  EXPECT_EQ(SplitterSkip().PsTsMode.load(), 1);
  SetLavHookState(saved, 7);
  int32_t back[7] = {};
  GetLavHookState(back, 7);
  EXPECT_EQ(std::vector<int32_t>(back, back + 7), std::vector<int32_t>(saved, saved + 7));
}

}  // namespace
}  // namespace orv
