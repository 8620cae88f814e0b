#pragma once
// The arithmetic of playback control: reference-time conversion, step and
// selection targets, the owner's tick interval, the rate decision, volume
// texts and wheel steps. Pure functions, so that the player's operations stay
// thin and every rule can be checked on its own.

#include <QString>
#include <cstdint>

namespace orv {

// Milliseconds and seconds to 100-ns reference time, in 64 bits and
// saturated, so that huge or broken positions never wrap.
int64_t MsToRefTime(int64_t ms);
int64_t SecondsToRefTime(double seconds);

// How far past a Windows Media key sample a target may lie before the seek is
// moved back to the key: 6.2145792e11 / (width x height x fps) ms (10 s for
// 1080p at 29.97 fps; smaller pictures decode faster and get longer). Computed
// in floating point and capped at a day, so an unknown 1x1 size (about 6e11)
// never overflows the addition to a key time.
inline constexpr int64_t kWmvKeyAllowanceCapMs = 86400000;
int64_t WmvKeyAllowanceMs(int32_t width, int32_t height, double fps);

// Step units: 1 one second, 2 one frame, low word 3 = high word in seconds.
inline constexpr int32_t kStepSecond = 1;
inline constexpr int32_t kStepFrame = 2;
inline constexpr int32_t MakeStepSeconds(int32_t s) { return (s << 16) | 3; }
// The amount of one step in seconds; false for a unit that only re-seeks.
bool StepAmount(int32_t unit, double frameDuration, double* seconds);
// Back: never below 0; forward: never past the duration. A unit that only
// re-seeks keeps the position.
double StepBackTarget(double position, int32_t unit, double frameDuration);
double StepForwardTarget(double position, int32_t unit, double frameDuration, double duration);

// Where a pause leaves the position: at the start of the picture on the
// screen (shownStart, shownLength in seconds; a length not above 0 is
// unknown and counts as frameDuration) when that picture is the one the
// clock is in or one drawn late, trailing the clock by up to
// kPausedPictureLag. A picture further off (an old one still shown after a
// seek, or a key shown alone at a fast rate) leaves the clock's position.
inline constexpr double kPausedPictureLag = 0.5;
double PausedPosition(double clock, double shownStart, double shownLength, double frameDuration);
// The start of a picture shown from shownStart for shownLength seconds when
// `clock` lies in it, from a millisecond before its start (a target that
// close before a picture shows that picture); `clock` otherwise.
double PictureHoldingClock(double clock, double shownStart, double shownLength);

// True when the position already shows the selection start (within 2 ms).
bool AtSelStart(double position, double selStart);

// The owner's position tick while playing, by the time left to the selection
// end (left = selEnd - position - frameDuration / 2): 100, 50 or 10 ms; 0
// when the end is reached.
int32_t TickIntervalForLeft(double left);
inline constexpr int32_t kIdleTickMs = 1000;

// trunc(rate x 100 + 0.0001).
int32_t RatePercentOf(double rate);

// What the rate setting settles on once the filter checks have passed.
struct RateRequest {
  double rate = 1.0;
  double maxRate = 4.0;
  bool keepAudioRenderer = false;
  bool audioPassThrough = false;
  bool hasVideo = true;
};
struct RateDecision {
  double rate = 1.0;
  int32_t percent = 100;
  bool silence = false;  // the audio renderer goes out (or is muted when kept)
  bool muteVolume = false;  // the asked rate was above the audio limit
};
RateDecision DecideRate(const RateRequest& r);

// Volume in hundredths of a decibel (-10000..0) as the percentage the
// on-screen text shows; 0 when muted.
int32_t PlayerVolumePercent(int32_t volume, bool muted);
QString PlayerVolumeText(int32_t volume, bool muted);
QString WaveVolumeText(int32_t value);

// The highest rate at which audio of this sample rate is still played;
// modernSystem picks the limits of current audio stacks (always true here).
float MaxRateForSampleRate(uint32_t sampleRate, bool modernSystem);
// Wave format tags of compressed audio passed through to the output.
bool IsPassThroughWaveTag(uint16_t tag);
// The audio renderer may go back into the graph only at a rate that plays audio.
bool RateLetsAudioPlay(double rate, double maxRate);

// "h:mm:ss.hh" of an unsigned millisecond count (hours unbounded): the
// position label's text.
QString FormatPlayerTime(uint32_t ms);

// The AVI video handlers of the old MPEG-4 variants (MP42, MP43, MPG4 in
// either case), whose files want the graph paused around a re-layout.
bool IsOldMpeg4Handler(uint32_t fourcc);

// Where a selection bound (ms) sits on the 10-second bar of `max` steps whose
// key window runs from rangeStart over rangeCenter (the middle of the bar) to
// rangeEnd: 0 before the window, max after it, linear in each half (a half
// spans `halfMs`, 10 s) and clamped to 0..max. Integer arithmetic that
// truncates, as the bar counts in whole steps.
int32_t FineBarSelectionPos(int32_t ms, int32_t rangeStart, int32_t rangeCenter, int32_t rangeEnd, int32_t max,
                            int32_t halfMs = 10000);

// Steps of the main seek bar (0..10000 over the duration) for a wheel delta
// (already turned for the wheel direction setting).
int32_t WheelStepsMainBar(double duration, int32_t delta);
// Steps of the 10-second bar.
int32_t WheelStepsFineBar(int32_t delta);

}  // namespace orv
