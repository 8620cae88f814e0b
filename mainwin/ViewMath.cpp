/*
 * Converts control positions, zoom modes and playback rates into the values, captions and waiting
 * times that the handlers use. Zoom and rate steps come from fixed tables, and a value that
 * matches no row is returned unchanged. The guard functions supply the waiting time for
 * AcceptRepeat, whose caller owns the time stamp, so no state is kept here between calls.
 */
#include "mainwin/ViewMath.h"

#include <algorithm>
#include <cmath>

#include "foundation/TimeFuncs.h"

namespace orv {

// Three straight pieces that meet at 8000 and 9000, moved down by 10000 at the end: position 1250
// gives 4000 and so -6000, position 7500 gives 9500 and so -500.
int32_t PlayerVolumeForBar(int32_t p) {
  p = std::clamp(p, 0, 10000);
  double v;
  if (p <= 2500)
    v = p * 0.0004 * 8000;
  else if (p <= 5000)
    v = (p - 2500) * 0.0004 * 1000 + 8000;
  else
    v = (p - 5000) * 0.0002 * 1000 + 9000;
  return static_cast<int32_t>(std::trunc(v)) - 10000;
}

// The division drops the remainder, so a trip to the bar and back can lower a mixer value by up to
// 4: 65534 becomes 13106 and returns as 65530.
int32_t WaveBarForMixerValue(int32_t value) { return std::clamp(value / 5, 0, kWaveBarMax); }

int32_t MixerValueForWaveBar(int32_t position) { return std::clamp(position * 5, 0, 65535); }

int32_t WaveVolumePercent(int32_t value, bool muted) {
  if (muted) return 0;
  // Rounds down, so 100 is shown only at full volume; 65534 still gives 99.
  return static_cast<int32_t>(int64_t(std::clamp(value, 0, 65535)) * 100 / 65535);
}

bool IsFitZoom(int32_t mode) { return mode == kZoomFitMode || mode == kZoomFitOr100Mode; }

namespace {
struct ZoomRow {
  int32_t mode, in, out;
};
// Each row is a mode with its neighbours inwards and outwards. The end rows name themselves, which
// stops the stepping there.
constexpr ZoomRow kZoomRows[] = {
    {kZoomFitOr100Mode, kZoomFitMode, kZoomFitOr100Mode},
    {kZoomFitMode, 100, kZoomFitOr100Mode},
    {100, 150, kZoomFitMode},
    {150, 200, 100},
    {200, 400, 150},
    {400, 600, 200},
    {600, 800, 400},
    {800, 1000, 600},
    {1000, 2000, 800},
    {2000, 2000, 1000},
};
// Matches exactly, so a mode between two rows, such as 120, finds nothing and both step functions
// leave it as it is.
const ZoomRow* FindZoom(int32_t mode) {
  for (const ZoomRow& r : kZoomRows)
    if (r.mode == mode) return &r;
  return nullptr;
}
}  // namespace

int32_t ZoomInStep(int32_t mode) {
  const ZoomRow* r = FindZoom(mode);
  return r ? r->in : mode;
}

int32_t ZoomOutStep(int32_t mode) {
  const ZoomRow* r = FindZoom(mode);
  return r ? r->out : mode;
}

// The fit modes are numbers above 400 as well and have to be ruled out before the comparison.
uint32_t ZoomInGuardMs(int32_t mode) { return (!IsFitZoom(mode) && mode >= 400) ? 300 : 200; }

QString ZoomCaption(int32_t mode) {
  if (mode == kZoomFitOr100Mode) return QStringLiteral("Fit,1");
  if (mode == kZoomFitMode) return QStringLiteral("Fit");
  return QString::number(mode) + QLatin1Char('%');
}

// The small addition makes up for float rounding: 0.7f times 100 is slightly below 70 and would
// otherwise be cut to 69.
int32_t RatePercent(double rate) { return static_cast<int32_t>(std::trunc(rate * 100 + 0.0001)); }

float RateUpStep(float rate) {
  const int32_t p = RatePercent(rate);
  // {lowest percent, next rate}, from the top of the ladder down.
  static constexpr struct {
    int32_t from;
    float rate;
  } kUp[] = {{6000, 90},  {4000, 60}, {3000, 40}, {2500, 30}, {2000, 25}, {1500, 20}, {1000, 15}, {800, 10},
             {700, 8},    {600, 7},   {500, 6},   {400, 5},   {300, 4},   {250, 3},   {200, 2.5f}, {150, 2},
             {100, 1.5f}, {50, 1},    {30, 0.5f}, {20, 0.3f}, {10, 0.2f}, {0, 0.1f}};
  // The first match wins, so the rows must stay in descending order. A rate off the ladder moves
  // to the next rung: 1.2 is 120 percent, matches 100 and gives 1.5.
  for (const auto& step : kUp)
    if (p >= step.from) return step.rate;
  return rate;
}

float RateDownStep(float rate) {
  const int32_t p = RatePercent(rate);
  // {percent exceeded, next rate}.
  static constexpr struct {
    int32_t above;
    float rate;
  } kDown[] = {{9000, 90}, {6000, 60}, {4000, 40}, {3000, 30}, {2500, 25}, {2000, 20}, {1500, 15},
               {1000, 10}, {800, 8},   {700, 7},   {600, 6},   {500, 5},   {400, 4},   {300, 3},
               {250, 2.5f}, {200, 2},  {150, 1.5f}, {100, 1},  {50, 0.5f}, {30, 0.3f}, {20, 0.2f},
               {10, 0.1f}};
  // The comparison is strict so that a rate on a rung leaves it: 100 percent does not exceed 100,
  // matches 50 and gives 0.5.
  for (const auto& step : kDown)
    if (p > step.above) return step.rate;
  return rate;
}

uint32_t RateUpGuardMs(int32_t p) {
  if (p == 100) return 1000;
  if (p >= 1000) return 500;
  if (p >= 400) return 300;
  return 200;
}

uint32_t RateDownGuardMs(int32_t p) { return p == 100 ? 1000 : 120; }

// The addition pushes a rate halfway between two tenths upwards, so 0.25 reads "x0.3".
QString RateCaption(float rate) { return QLatin1Char('x') + QString::number(double(rate) + 0.0001, 'f', 1); }

bool AcceptRepeat(uint32_t* lastAccepted, uint32_t now, uint32_t guardMs) {
  // Zero means that nothing was accepted yet, which is why a `now` of 0 is stored as 1. A refused
  // call leaves the stamp alone, so steady repeats still get through once per guard time.
  if (*lastAccepted != 0 && TimeDiff(*lastAccepted, now) < guardMs) return false;
  *lastAccepted = now == 0 ? 1 : now;
  return true;
}

QString ColourBarLabel(bool hue, int32_t position) {
  // Position 100 gives 179.5 and shows 179; 200 gives 359.
  if (hue) return QString::number(static_cast<int32_t>(std::trunc(position * 0.005 * 359)));
  return QString::number(position / 2);
}

int RotateCounterpart(int index) {
  switch (index) {
    case 0: return 3;  // R -> L
    case 3: return 0;  // L -> R
    case 1: return 2;  // MR -> ML
    case 2: return 1;  // ML -> MR
    default: return 7;  // F, M, FM and N -> N
  }
}

// The mode numbers differ from the button indexes, so neither can stand in for the other. Flip and
// mirror choices leave rotate false.
RotationChoice RotationForButton(int index) {
  RotationChoice c;
  switch (index) {
    case 0: c.rotate = true; c.mode = 1; break;  // R
    case 1: c.rotate = true; c.mode = 0; break;  // MR
    case 2: c.rotate = true; c.mode = 3; break;  // ML
    case 3: c.rotate = true; c.mode = 2; break;  // L
    case 4: c.flip = true; break;                // F
    case 5: c.mirror = true; break;              // M
    case 6: c.flip = c.mirror = true; break;     // FM
    default: break;                              // N
  }
  return c;
}

int32_t PanScrollPosition(int32_t position, int32_t anchor, int32_t pointer, int32_t range, int32_t client) {
  // A picture smaller than the client area would make the limit negative, and std::clamp needs its
  // lower bound not above its upper one. With range 1000 and client 600, position 200 dragged from
  // 300 to 250 becomes 250.
  const int32_t limit = std::max(0, range - client);
  return std::clamp(position + (anchor - pointer), 0, limit);
}

}  // namespace orv
