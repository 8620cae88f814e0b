/*
 * Turns positions, rates, volumes and wheel movements into the numbers and texts the player acts
 * on. Nothing is kept between calls: a result depends on the arguments alone. Broken input is
 * mostly caught by negated comparisons such as !(x > 0), which are also true for NaN, so rewriting
 * them as x <= 0 would let NaN through.
 */
#include "player/PlayerControlMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv {

namespace {
constexpr int64_t kRefPerMs = 10000;
constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max() / kRefPerMs;
}  // namespace

int64_t MsToRefTime(int64_t ms) { return std::clamp(ms, -kMaxMs, kMaxMs) * kRefPerMs; }

int64_t SecondsToRefTime(double seconds) {
  if (std::isnan(seconds)) return 0;
  // The value is cut to whole milliseconds, so 1.2345 s becomes 1234 ms and 12340000 units. The
  // limits are tested while it is still a double, because converting an out-of-range double to an
  // integer is undefined.
  const double ms = std::trunc(seconds * 1000);
  if (ms >= static_cast<double>(kMaxMs)) return kMaxMs * kRefPerMs;
  if (ms <= -static_cast<double>(kMaxMs)) return -kMaxMs * kRefPerMs;
  return MsToRefTime(static_cast<int64_t>(ms));
}

int64_t WmvKeyAllowanceMs(int32_t width, int32_t height, double fps) {
  const double load = static_cast<double>(width) * static_cast<double>(height) * fps;
  if (!(load > 0)) return kWmvKeyAllowanceCapMs;
  const double ms = std::trunc(6.2145792e11 / load);
  return ms >= static_cast<double>(kWmvKeyAllowanceCapMs) ? kWmvKeyAllowanceCapMs : static_cast<int64_t>(ms);
}

// A unit of 0x50003 has low word 3 and high word 5, so it steps 5 seconds. The high word is read
// unsigned, giving 0 to 65535.
bool StepAmount(int32_t unit, double frameDuration, double* seconds) {
  if (unit == kStepSecond) {
    *seconds = 1.0;
  } else if (unit == kStepFrame) {
    *seconds = frameDuration;
  } else if ((unit & 0xFFFF) == 3) {
    *seconds = static_cast<double>(static_cast<uint32_t>(unit) >> 16);
  } else {
    return false;
  }
  return true;
}

double StepBackTarget(double position, int32_t unit, double frameDuration) {
  double step = 0;
  double t = StepAmount(unit, frameDuration, &step) ? position - step : position;
  return t >= 0 ? t : 0.0;  // NaN falls to 0 too
}

double StepForwardTarget(double position, int32_t unit, double frameDuration, double duration) {
  double step = 0;
  const double t = StepAmount(unit, frameDuration, &step) ? position + step : position;
  return std::min(t, duration);
}

// With a picture at 10.0 s lasting 0.04 s, the window runs to 10.0 + 0.04 + 0.5 = 10.54: a clock
// of 10.3 goes back to 10.0, one of 10.6 stays. A picture longer than kPausedPictureLag allows its
// own length as the lag instead.
double PausedPosition(double clock, double shownStart, double shownLength, double frameDuration) {
  const double length = shownLength > 0 ? shownLength : frameDuration;
  if (!(length > 0) || !(shownStart >= 0)) return clock;
  // A millisecond of slack before the start: the clock and the picture
  // times are rounded on their ways. A busy machine draws late: the picture
  // may trail the clock by up to half a second.
  if (shownStart - 0.001 <= clock && clock < shownStart + length + std::max(length, kPausedPictureLag))
    return shownStart;
  return clock;
}

double PictureHoldingClock(double clock, double shownStart, double shownLength) {
  if (!(shownLength > 0) || !(shownStart >= 0)) return clock;
  return shownStart - 0.001 <= clock && clock < shownStart + shownLength ? shownStart : clock;
}

bool AtSelStart(double position, double selStart) {
  return selStart - 0.002 <= position && position <= selStart + 0.002;
}

int32_t TickIntervalForLeft(double left) {
  if (left > 1.0) return 100;
  if (left > 0.5) return 50;
  if (left > 0) return 10;
  return 0;
}

// The small addend makes up for binary rounding: 0.29 * 100 comes out just below 29 and would
// otherwise be cut to 28.
int32_t RatePercentOf(double rate) { return static_cast<int32_t>(std::trunc(rate * 100 + 0.0001)); }

RateDecision DecideRate(const RateRequest& r) {
  RateDecision d;
  d.rate = r.rate;
  int32_t p = RatePercentOf(r.rate);
  const int32_t m = RatePercentOf(r.maxRate);
  // Taken before the rate is lowered, so it stays true afterwards. Asking for 3.0 with a limit of
  // 2.0 and a kept renderer gives rate 2.0, percent 200, no silence, but muteVolume set.
  d.muteVolume = p > m;
  bool silence = false;
  if (r.keepAudioRenderer && p > m) {
    d.rate = m / 100.0;
    p = m;
  }
  if (r.audioPassThrough) {
    if (r.keepAudioRenderer) {
      d.rate = 1.0;
      p = 100;
    } else if (p != 100) {
      silence = true;
    }
  }
  if (p < 100 || p > m) silence = true;
  // Without video there is nothing left to play in silence, so the rate is held between 0.5 and
  // the limit instead: 3.0 against a limit of 2.0 becomes 2.0.
  if (!r.hasVideo) {
    silence = false;
    if (p < 50) {
      d.rate = 0.5;
    } else if (p > m) {
      d.rate = m / 100.0;
    }
  }
  d.silence = silence;
  d.percent = RatePercentOf(d.rate);
  return d;
}

int32_t PlayerVolumePercent(int32_t volume, bool muted) {
  if (muted) return 0;
  // Three straight pieces that meet at 9000 (5000) and 8000 (2500). A volume of -500 gives v =
  // 9500, a = 7500 and 75 percent; -6000 gives v = 4000, a = 1250 and 12 percent.
  const int32_t v = std::clamp(volume, -10000, 0) + 10000;
  int32_t a;
  if (v >= 9000) {
    a = static_cast<int32_t>(std::trunc((v - 9000) * 0.001 * 5000 + 5000));
  } else if (v >= 8000) {
    a = static_cast<int32_t>(std::trunc((v - 8000) * 0.001 * 2500 + 2500));
  } else {
    a = static_cast<int32_t>(std::trunc(v * 0.000125 * 2500));
  }
  return a * 100 / 10000;
}

QString PlayerVolumeText(int32_t volume, bool muted) {
  return QStringLiteral("Player Volume : ") + QString::number(PlayerVolumePercent(volume, muted));
}

QString WaveVolumeText(int32_t value) { return QStringLiteral("Wave Volume : ") + QString::number(value); }

float MaxRateForSampleRate(uint32_t sampleRate, bool modernSystem) {
  if (sampleRate > 96000) return 1.0f;
  if (sampleRate > 48000) return modernSystem ? 2.0f : 1.0f;
  if (sampleRate > 32000) return modernSystem ? 4.0f : 2.0f;
  if (sampleRate > 24000) return modernSystem ? 4.0f : 3.0f;
  return 4.0f;
}

bool IsPassThroughWaveTag(uint16_t tag) { return tag == 146 || tag == 356 || tag == 576 || tag == 577; }

bool RateLetsAudioPlay(double rate, double maxRate) { return rate >= 0.99 && rate <= maxRate + 0.01; }

QString FormatPlayerTime(uint32_t ms) {
  return QString::asprintf("%u:%02u:%02u.%02u", ms / 3600000u, ms / 60000u % 60u, ms / 1000u % 60u, ms % 1000u / 10u);
}

int32_t WheelStepsMainBar(double duration, int32_t delta) {
  float divisor = 1.0f;
  if (duration > 900) divisor = std::min(static_cast<float>(duration / 900), 4.0f);
  if (delta < 0) divisor += 0.8f;
  int32_t steps = static_cast<int32_t>(std::trunc(delta / static_cast<double>(divisor)));
  if (steps >= 1) {
    // A notch that would move 5.1 s or less is raised to about 5.1 s. For a 100 s file a delta of
    // 120 is only 1.2 s, so it becomes about 510 steps; files under 50 s take a fixed step
    // instead.
    if (duration * steps / 10000 <= 5.1)
      steps = duration >= 50 ? static_cast<int32_t>(std::trunc(10000 / (duration / 5.1))) : 1000;
  } else if (steps < 0) {
    if (duration * steps / 10000 > -5.0)
      steps = duration >= 50 ? static_cast<int32_t>(std::trunc(10000 / (duration * -0.2))) : -925;
  }
  return steps;
}

int32_t WheelStepsFineBar(int32_t delta) {
  const float divisor = delta < 0 ? 2.8f : 2.0f;
  return static_cast<int32_t>(std::trunc(delta / static_cast<double>(divisor)));
}

bool IsOldMpeg4Handler(uint32_t fourcc) {
  char c[4];
  for (int i = 0; i < 4; ++i) c[i] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
  const QString code = QString::fromLatin1(c, 4);
  for (const char* known : {"MP42", "mp42", "MP43", "mp43", "MPG4", "mpg4"})
    if (code == QLatin1String(known)) return true;
  return false;
}

int32_t FineBarSelectionPos(int32_t ms, int32_t rangeStart, int32_t rangeCenter, int32_t rangeEnd, int32_t max,
                            int32_t halfMs) {
  if (ms <= rangeStart) return 0;
  if (ms >= rangeEnd) return max;
  // Also keeps the divisions below from dividing by zero. With a window of 0, 10000, 20000 and max
  // 1000, 15000 ms lands on 500 + 500 * 5000 / 10000 = 750.
  if (halfMs <= 0) halfMs = 10000;
  const int64_t half = max / 2;
  // 64-bit intermediates: a window far from its centre must not wrap.
  int64_t v = ms < rangeCenter ? half * (int64_t{ms} - rangeStart) / halfMs
                               : half + half * (int64_t{ms} - rangeCenter) / halfMs;
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, max));
}

}  // namespace orv
