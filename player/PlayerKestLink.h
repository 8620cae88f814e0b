#pragma once
// The player's own auxiliary filters, the parts that do not need a graph:
// the colour-format mask handed to the video transform filter, the outside
// subtitle filter's stored colour-format block and the guard that restores
// it, and the arithmetic of the fast-rate control.

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/SettingsStore.h"

namespace orv {

// The display vendor id that keeps the YV12 bit ("10DE" packed into 32 bits,
// first character in the lowest byte).
inline constexpr uint32_t kYv12CapableDisplayVendor = 0x45443031;

// The colour formats the video transform filter may take on this display:
// the mask unchanged for the vendor above, else without YV12 (bit 4).
uint32_t MaskRotateFormatsFor(uint32_t mask, uint32_t displayVendorId);

// --- Outside subtitle filter settings --------------------------------------------------

// Its general settings key under the current user's root.
inline constexpr char kSubtitleFilterSettingsKey[] = "Software\\VSFilter\\VSFilter\\General";
inline constexpr char kSubtitleColorFormatValue[] = "Output Color Format";

// The 34-byte block written while the filter is created: 17 pairs of format
// index and "enabled" flag, index 7 moved to the fifth place, all enabled.
QByteArray SubtitleColorFormatBlock();
// Whether a stored block looks like the filter's own: 34 or 35 bytes whose
// first six pairs hold the indices 0 to 5 in order, each with a non-zero flag.
bool IsKnownColorFormatBlock(const QByteArray& stored);

// Puts the block in place for the lifetime of the guard and undoes exactly
// what it did when it goes: a stored block it replaced is written back, a
// value it created (there was none) is deleted again. Nothing is touched when
// the key lacks the filter's marks ("EnableZPIcon" or "VMRZoomEnabled") or
// the stored value does not look like the filter's block. Store errors leave
// everything as it was.
class SubtitleSettingsGuard {
 public:
  SubtitleSettingsGuard() = default;
  explicit SubtitleSettingsGuard(const QString& keyPath) { Prepare(keyPath); }
  ~SubtitleSettingsGuard() { Restore(); }
  SubtitleSettingsGuard(const SubtitleSettingsGuard&) = delete;
  SubtitleSettingsGuard& operator=(const SubtitleSettingsGuard&) = delete;

  void Prepare(const QString& keyPath);
  void Restore();
  // What Prepare did: nothing, replaced a stored block, or created the value.
  enum class Change { None, Replaced, Created };
  Change Done() const { return change_; }

 private:
  QString path_;
  Change change_ = Change::None;
  QByteArray saved_;
};

// --- Fast-rate control -----------------------------------------------------------------

// The next rate when the renderer keeps up: +0.1 up to 150 %, +0.3 up to
// 200 %, +0.5 up to 300 %, else +1.0; never above the target.
float FastRateStepUp(int32_t ratePercent, float current, float target);
// The next rate when the renderer falls behind while key-only delivery is on
// (skipping): the current rate stepped down by its size; false when that
// would go below 0.5 (keep the rate).
bool FastRateSkipStepDown(float current, float* next);
// The next rate when the renderer falls behind without skipping, from the
// achieved rate and the renderer's lateness s3; false when the rate stays.
bool FastRateFollowAchieved(float current, float achieved, int32_t s3, float* next);

}  // namespace orv
