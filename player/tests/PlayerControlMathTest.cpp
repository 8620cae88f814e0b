// Playback control arithmetic: reference time without wrapping, step and
// selection targets, the owner's tick, the rate decision, volume texts and
// wheel steps.

#include <gtest/gtest.h>

#include <limits>

#include "player/PlayerControlMath.h"

namespace orv {
namespace {

TEST(PlayerControlMath, ReferenceTimeIsSixtyFourBitAndSaturates) {
  EXPECT_EQ(SecondsToRefTime(1.5), 15000000);
  EXPECT_EQ(SecondsToRefTime(250000.0), 2500000000000LL);  // past 32 bits
  EXPECT_EQ(MsToRefTime(300000), 3000000000LL);
  EXPECT_GT(SecondsToRefTime(1e300), 0);  // no wrap to a negative time
  EXPECT_LT(SecondsToRefTime(-1e300), 0);
  EXPECT_EQ(SecondsToRefTime(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_GT(MsToRefTime(std::numeric_limits<int64_t>::max()), 0);
}

TEST(PlayerControlMath, WmvKeyAllowanceIsCapped) {
  EXPECT_EQ(WmvKeyAllowanceMs(1920, 1080, 29.97), 10000);
  EXPECT_EQ(WmvKeyAllowanceMs(640, 480, 25), 80919);
  EXPECT_EQ(WmvKeyAllowanceMs(1, 1, 1), kWmvKeyAllowanceCapMs);  // about 6e11 uncapped
  EXPECT_EQ(WmvKeyAllowanceMs(0, 480, 25), kWmvKeyAllowanceCapMs);
}

TEST(PlayerControlMath, StepTargets) {
  struct Row {
    double pos;
    int32_t unit;
    double back, forward;
  } rows[] = {
      {0.3, kStepSecond, 0.0, 1.3},
      {5.0, kStepFrame, 4.96, 5.04},
      {30.0, MakeStepSeconds(10), 20.0, 40.0},
      {59.5, kStepSecond, 58.5, 60.0},  // forward clamps to the duration
      {12.0, 7, 12.0, 12.0},            // any other unit re-seeks in place
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(StepBackTarget(r.pos, r.unit, 0.04), r.back) << r.pos << " " << r.unit;
    EXPECT_DOUBLE_EQ(StepForwardTarget(r.pos, r.unit, 0.04, 60.0), r.forward) << r.pos << " " << r.unit;
  }
  EXPECT_EQ(MakeStepSeconds(10), 0xA0003);
}

TEST(PlayerControlMath, SelStartWindowAndTickInterval) {
  EXPECT_TRUE(AtSelStart(10.001, 10.0));
  EXPECT_TRUE(AtSelStart(9.999, 10.0));
  EXPECT_FALSE(AtSelStart(10.0025, 10.0));
  struct Row {
    double left;
    int32_t ms;
  } rows[] = {{1.5, 100}, {1.0, 50}, {0.8, 50}, {0.5, 10}, {0.001, 10}, {0.0, 0}, {-3, 0}};
  for (const Row& r : rows) EXPECT_EQ(TickIntervalForLeft(r.left), r.ms) << r.left;
}

// A pause stays on the picture the screen shows: its start when the clock
// is in it or the picture is drawn late; the clock where the picture is an
// old one (after a seek) or ahead of the clock.
TEST(PlayerControlMath, PausedPositionIsTheShownPicturesStart) {
  struct Case {
    const char* what;
    double clock, shownStart, shownLength, frame, expect;
  } cases[] = {
      {"clock inside the picture", 1.0114, 1.0, 0.04, 0.04, 1.0},
      {"clock at the picture's start", 1.0, 1.0, 0.04, 0.04, 1.0},
      {"clock a rounding short of the start", 0.9995, 1.0, 0.04, 0.04, 1.0},
      {"picture drawn a frame late", 1.05, 1.0, 0.04, 0.04, 1.0},
      {"picture drawn far late on a busy machine", 1.4, 1.0, 0.04, 0.04, 1.0},
      {"an old picture after a forward seek", 3.1, 1.0, 0.04, 0.04, 3.1},
      {"a picture ahead of the clock (a seek back)", 0.5, 1.0, 0.04, 0.04, 0.5},
      {"length unknown: the frame length stands in", 1.02, 1.0, -1, 0.04, 1.0},
      {"length and frame unknown", 1.02, 1.0, -1, 0, 1.02},
      {"no picture time", 1.02, -1, 0.04, 0.04, 1.02},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(PausedPosition(c.clock, c.shownStart, c.shownLength, c.frame), c.expect) << c.what;
}

TEST(PlayerControlMath, RateDecision) {
  struct Row {
    double rate, maxRate;
    bool keep, passThrough, video;
    double wantRate;
    bool silence, mute;
  } rows[] = {
      {1.0, 4.0, false, false, true, 1.0, false, false},
      {2.0, 4.0, false, false, true, 2.0, false, false},
      {8.0, 4.0, false, false, true, 8.0, true, true},   // past the audio limit: audio out
      {8.0, 4.0, true, false, true, 4.0, false, true},   // renderer kept: rate lowered to the limit
      {0.5, 4.0, false, false, true, 0.5, true, false},  // slow motion is silent
      {1.5, 4.0, false, true, true, 1.5, true, false},   // pass-through audio cannot change rate
      {1.5, 4.0, true, true, true, 1.0, false, false},   // ...and with the renderer kept stays at 1
      {0.3, 4.0, false, false, false, 0.5, false, false},  // audio only: 0.5 at least
      {8.0, 2.0, false, false, false, 2.0, false, true},   // audio only: the limit at most
  };
  for (const Row& r : rows) {
    RateRequest q;
    q.rate = r.rate;
    q.maxRate = r.maxRate;
    q.keepAudioRenderer = r.keep;
    q.audioPassThrough = r.passThrough;
    q.hasVideo = r.video;
    const RateDecision d = DecideRate(q);
    EXPECT_DOUBLE_EQ(d.rate, r.wantRate) << r.rate << " keep " << r.keep << " pt " << r.passThrough;
    EXPECT_EQ(d.percent, RatePercentOf(r.wantRate));
    EXPECT_EQ(d.silence, r.silence) << r.rate << " keep " << r.keep << " pt " << r.passThrough;
    EXPECT_EQ(d.muteVolume, r.mute) << r.rate;
  }
  EXPECT_EQ(RatePercentOf(1.1), 110);  // 110.00000000000001 and 109.99999 both give 110
  EXPECT_EQ(RatePercentOf(0.29), 29);
}

TEST(PlayerControlMath, MaxRateBySampleRate) {
  struct Row {
    uint32_t hz;
    float modern, older;
  } rows[] = {{192000, 1.0f, 1.0f}, {96001, 1.0f, 1.0f}, {96000, 2.0f, 1.0f}, {48001, 2.0f, 1.0f},
              {48000, 4.0f, 2.0f},  {44100, 4.0f, 2.0f}, {32000, 4.0f, 3.0f}, {24001, 4.0f, 3.0f},
              {24000, 4.0f, 4.0f},  {8000, 4.0f, 4.0f}};
  for (const Row& r : rows) {
    EXPECT_EQ(MaxRateForSampleRate(r.hz, true), r.modern) << r.hz;
    EXPECT_EQ(MaxRateForSampleRate(r.hz, false), r.older) << r.hz;
  }
  for (uint16_t tag : {146, 356, 576, 577}) EXPECT_TRUE(IsPassThroughWaveTag(tag)) << tag;
  for (uint16_t tag : {1, 3, 85, 255, 8192, 578}) EXPECT_FALSE(IsPassThroughWaveTag(tag)) << tag;
  EXPECT_TRUE(RateLetsAudioPlay(1.0, 2.0));
  EXPECT_TRUE(RateLetsAudioPlay(2.005, 2.0));
  EXPECT_FALSE(RateLetsAudioPlay(4.0, 2.0));  // unmuting at 4.00 with a 2.0 limit keeps the renderer out
  EXPECT_FALSE(RateLetsAudioPlay(0.5, 4.0));
}

TEST(PlayerControlMath, VolumeTexts) {
  EXPECT_EQ(PlayerVolumePercent(0, false), 100);
  EXPECT_EQ(PlayerVolumePercent(-1000, false), 50);
  EXPECT_EQ(PlayerVolumePercent(-2000, false), 25);
  EXPECT_EQ(PlayerVolumePercent(-6000, false), 12);
  EXPECT_EQ(PlayerVolumePercent(-10000, false), 0);
  EXPECT_EQ(PlayerVolumePercent(-1000, true), 0);
  EXPECT_EQ(PlayerVolumeText(-1000, false), QStringLiteral("Player Volume : 50"));
  EXPECT_EQ(WaveVolumeText(70), QStringLiteral("Wave Volume : 70"));
}

TEST(PlayerControlMath, WheelSteps) {
  struct Row {
    double duration;
    int32_t delta, steps;
  } rows[] = {
      {3600, 120, 30},    // 120 / 4.0
      {130, 120, 392},    // the 5.1 s minimum: 10000 / (130 / 5.1)
      {30, 120, 1000},    // short files: a tenth of the bar
      {3600, -120, -24},  // backwards the divisor grows by 0.8; 4.8 in single precision is just above
      {130, -120, -384},  // the 5 s minimum backwards: 10000 / (130 * -0.2)
      {30, -120, -925},
      {1800, 120, 60},    // 120 / 2.0
  };
  for (const Row& r : rows) EXPECT_EQ(WheelStepsMainBar(r.duration, r.delta), r.steps) << r.duration << " " << r.delta;
  EXPECT_EQ(WheelStepsFineBar(120), 60);
  EXPECT_EQ(WheelStepsFineBar(-120), -42);
}

// A selection bound on the 10-second bar (max 10000) whose key window is
// 50 s .. 70 s around 60 s: each half of the bar spans 10 s.
TEST(PlayerControlMath, FineBarSelection) {
  struct Row {
    int32_t ms, pos;
  } rows[] = {
      {49000, 0},       // before the window
      {50000, 0},       // at its start
      {55000, 2500},    // a quarter
      {59999, 4999},    // truncated
      {60000, 5000},    // the centre tick
      {65000, 7500},
      {69999, 9999},
      {70000, 10000},   // at its end
      {900000, 10000},  // far after
  };
  for (const Row& r : rows) EXPECT_EQ(FineBarSelectionPos(r.ms, 50000, 60000, 70000, 10000), r.pos) << r.ms;
  // An odd maximum: the half is rounded toward zero.
  EXPECT_EQ(FineBarSelectionPos(60000, 50000, 60000, 70000, 9999), 4999);
  // A window far out (positions near the 32-bit limit) does not wrap.
  EXPECT_EQ(FineBarSelectionPos(2000000000, -2000000000, 0, 2100000000, 10000, 2000000000), 10000);
}

TEST(PlayerControlMath, OldMpeg4Handlers) {
  auto fcc = [](const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
  };
  for (const char* yes : {"MP42", "mp42", "MP43", "mp43", "MPG4", "mpg4"}) EXPECT_TRUE(IsOldMpeg4Handler(fcc(yes))) << yes;
  for (const char* no : {"Mp43", "DIV3", "XVID", "FMP4", "MP4V"}) EXPECT_FALSE(IsOldMpeg4Handler(fcc(no))) << no;
  EXPECT_FALSE(IsOldMpeg4Handler(0));
}

}  // namespace
}  // namespace orv
