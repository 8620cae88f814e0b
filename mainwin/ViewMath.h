#pragma once
// The arithmetic behind the main window's volume, view, zoom and speed
// controls: the player volume curve, the zoom and rate ladders with their
// repeat guards, the captions of the zoom and rate panels, the colour-bar
// labels, the rotation buttons, the video drag-pan steps and the Filter tab's
// bottom panel. Pure functions, so each rule can be checked on its own and
// the handlers stay thin.
#include <QString>

#include <cstdint>

namespace orv {

// ---- volume ----------------------------------------------------------------

// The player volume (hundredths of a decibel, -10000 silent to 0 full) for a
// position of the player volume bar (0..10000): steep over the first quarter,
// then flatter, so that most of the bar covers the audible range.
int32_t PlayerVolumeForBar(int32_t position);

inline constexpr int32_t kWaveBarMax = 65535 / 5;  // 13107
// The wave volume bar's position for a mixer value (0..65535) and back.
int32_t WaveBarForMixerValue(int32_t value);
int32_t MixerValueForWaveBar(int32_t position);
// What the on-screen display shows for the wave volume: 0 when muted.
int32_t WaveVolumePercent(int32_t value, bool muted);

// ---- zoom ------------------------------------------------------------------

inline constexpr int32_t kZoomFitMode = 9998;       // "Fit"
inline constexpr int32_t kZoomFitOr100Mode = 9999;  // "Fit or 100%"
bool IsFitZoom(int32_t mode);
// One step in or out from a zoom mode; the mode itself when there is no step.
int32_t ZoomInStep(int32_t mode);
int32_t ZoomOutStep(int32_t mode);
// The shortest time between two accepted zoom commands of one direction.
uint32_t ZoomInGuardMs(int32_t mode);
inline constexpr uint32_t kZoomOutGuardMs = 120;
// The zoom panel's caption: "Fit,1", "Fit" or the percentage with "%".
QString ZoomCaption(int32_t mode);

// ---- rate ------------------------------------------------------------------

// trunc(rate x 100 + 0.0001).
int32_t RatePercent(double rate);
// The next rate of the ladder 0.1 .. 90 above or below the rate; the rate
// itself at either end (and for a negative rate going up).
float RateUpStep(float rate);
float RateDownStep(float rate);
uint32_t RateUpGuardMs(int32_t percent);
uint32_t RateDownGuardMs(int32_t percent);
// The rate panel's caption, "x1.0" style.
QString RateCaption(float rate);

// A repeat guard for commands the user may fire quickly: accepts a call when
// none was accepted yet or at least guardMs passed since the last accepted
// one, and then remembers `now`.
bool AcceptRepeat(uint32_t* lastAccepted, uint32_t now, uint32_t guardMs);

// ---- colour controls ---------------------------------------------------------

// The label beside a colour bar (0..200): half the position, or for the hue
// bar the angle 0..359.
QString ColourBarLabel(bool hue, int32_t position);

// ---- rotation ----------------------------------------------------------------

// The eight rotation buttons by index: R, MR, ML, L, F, M, FM, N.
inline constexpr int kRotateButtonCount = 8;
// The button pressed instead when a pressed button is clicked again: R and L
// swap, MR and ML swap, F, M and FM go to N (N stays N).
int RotateCounterpart(int index);
struct RotationChoice {
  bool rotate = false;
  int32_t mode = 0;  // 0..3 while rotate
  bool flip = false;
  bool mirror = false;
};
// The choice the pressed button stands for; -1 (no button) is N.
RotationChoice RotationForButton(int index);

// Colour-format bits of the View tab.
enum : uint32_t { kFormatRgb = 1, kFormatNv12 = 2, kFormatYv12 = 4, kFormatYuy2 = 8 };

// ---- video drag-pan ----------------------------------------------------------

// One axis of a drag-pan move: the scroll position after the pointer moved
// from the anchor, clamped to 0..(range - client). Answers the new position.
int32_t PanScrollPosition(int32_t position, int32_t anchor, int32_t pointer, int32_t range, int32_t client);
// While the button is held the picture follows only in steps of this size.
inline constexpr int32_t kPanStep = 100;
inline constexpr int32_t kPanStart = 30;

}  // namespace orv
