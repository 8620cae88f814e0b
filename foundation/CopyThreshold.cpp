/*
 * Learns how many bytes count as a long copy. GetCopyInfo adds up the files of a job and notes
 * whether they stay on local drives; that flag then picks which of two stored thresholds is read,
 * updated and written. Each threshold is stored as two 32-bit halves under the current user's
 * settings key.
 */
#include "foundation/CopyThreshold.h"

#include <algorithm>
#include <limits>

#include "platform/FileSystems.h"
#include "platform/SettingsStore.h"

namespace orv {
namespace {

const QString kKeyPath = QStringLiteral("Software\\Kestrune\\Common");

QString LowName(bool bothFixed) { return bothFixed ? QStringLiteral("CopyThFixedLo") : QStringLiteral("CopyThOtherLo"); }
QString HighName(bool bothFixed) { return bothFixed ? QStringLiteral("CopyThFixedHi") : QStringLiteral("CopyThOtherHi"); }

int64_t Clamp64(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

int64_t GetFileSize64(int fd) { return FileSizeOfDescriptor(fd); }

int64_t GetFileSizeByName(const QString& path) { return FileSizeOfPath(path); }

void GetCopyInfo(const QString& source, const QString& target, bool move, bool* bothFixed, int64_t* total) {
  if (move) {
    // A move within one file system is a rename: nothing is copied. When a
    // device cannot be found, count the file, as a copy.
    uint64_t sourceDev = 0;
    uint64_t targetDev = 0;
    // Both lookups must succeed before the numbers are compared; otherwise two failed lookups
    // would look equal at 0.
    if (DeviceOfPath(source, &sourceDev) && DeviceOfPath(target, &targetDev) && sourceDev == targetDev) return;
  }
  const int64_t size = GetFileSizeByName(source);
  if (size < 0) return;  // unreadable: it cannot be copied either
  *total += size;
  // The flag only ever goes from true to false, so the caller sets it to true before the first
  // file and *total to its starting sum.
  if (*bothFixed && (!IsLocalDrive(source) || !IsLocalDrive(target))) *bothFixed = false;
}

int64_t ReadCopyThreshold(bool bothFixed) {
  uint32_t low = static_cast<uint32_t>(bothFixed ? kCopyThresholdFixedDefault : kCopyThresholdOtherDefault);
  uint32_t high = 0;
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, kKeyPath, true)) {
    key.ReadDword(LowName(bothFixed), &low);
    key.ReadDword(HighName(bothFixed), &high);
  }
  // The high half carries the sign and the low half is added unsigned. Multiplying avoids shifting
  // a negative number. A negative result is lifted to the floor below.
  const int64_t threshold = static_cast<int64_t>(static_cast<int32_t>(high)) * (int64_t{1} << 32) + low;
  return std::max(threshold, kCopyThresholdFloor);
}

void WriteCopyThreshold(bool bothFixed, int64_t threshold) {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, kKeyPath, true)) return;
  const auto bits = static_cast<uint64_t>(threshold);
  key.WriteDword(LowName(bothFixed), static_cast<uint32_t>(bits & 0xFFFFFFFFu));
  key.WriteDword(HighName(bothFixed), static_cast<uint32_t>(bits >> 32));
}

void UpdateCopyThreshold(bool bothFixed, uint32_t elapsedMs, int64_t total, int64_t oldThreshold) {
  if (total <= kCopyThresholdFloor) return;
  float seconds = static_cast<float>(elapsedMs * 0.001);
  // Keeps a copy timed at 0 ms from dividing by zero.
  if (seconds < 0.1f) seconds = 0.1f;
  // Bytes per second; kept far below the 64-bit limit so that ten times it fits.
  const double rate = static_cast<double>(total) / static_cast<double>(seconds);
  const int64_t rateBytes = rate >= 1e17 ? int64_t{100000000000000000} : static_cast<int64_t>(rate);
  // 128 bits, because adding the maximum rise to a very large old threshold could overflow 64;
  // Clamp64 brings the result back into range.
  const __int128 target = static_cast<__int128>(rateBytes) * 10 - kCopyThresholdFloor;
  const __int128 old = oldThreshold;
  __int128 next;
  // Example: 100 MiB in one second gives a target of 1000 - 50 = 950 MiB, and an old value of 800
  // rises straight to it. The same copy in ten seconds gives 50 MiB, but 800 falls only to 700.
  if (old < target) {
    next = std::min(old + kCopyThresholdMaxRise, target);
  } else {
    next = std::max(std::max(old - kCopyThresholdMaxFall, target), static_cast<__int128>(kCopyThresholdFloor));
  }
  WriteCopyThreshold(bothFixed, Clamp64(next));
}

}  // namespace orv
