#pragma once
// The copy-size threshold: roughly the bytes this machine copies in ten
// seconds, less 50 MiB, learned from timed copies and kept per user in the
// settings store, one for copies between local drives and one for all others.
// A copy larger than the threshold will take a while (the file list then
// minimizes the program while it runs).

#include <QString>
#include <cstdint>

namespace orv {

inline constexpr int64_t kCopyThresholdFixedDefault = 0x32000000;  // 800 MiB
inline constexpr int64_t kCopyThresholdOtherDefault = 0x12C00000;  // 300 MiB
inline constexpr int64_t kCopyThresholdFloor = 0x3200000;          // 50 MiB
inline constexpr int64_t kCopyThresholdMaxRise = 0x12C00000;       // 300 MiB per update
inline constexpr int64_t kCopyThresholdMaxFall = 0x6400000;        // 100 MiB per update

// Size of the regular file open on a descriptor; -1 for an invalid one or on error.
int64_t GetFileSize64(int fd);
// Size of the file at a path; -1 when it cannot be opened (folders included).
int64_t GetFileSizeByName(const QString& path);

// Adds what copying (or moving) source into target will move to *total. A move
// onto the same device is a rename and adds nothing; a file whose size cannot
// be read is skipped. *bothFixed turns false when a counted copy touches a
// path that is not on a local drive.
void GetCopyInfo(const QString& source, const QString& target, bool move, bool* bothFixed, int64_t* total);

// The threshold in bytes, never below the floor; a value that cannot be read
// keeps its default.
int64_t ReadCopyThreshold(bool bothFixed);
// Stores a threshold; a value that cannot be written is skipped.
void WriteCopyThreshold(bool bothFixed, int64_t threshold);
// Learns from a copy of total bytes that took elapsedMs: moves the old
// threshold toward ten seconds' worth less 50 MiB, by at most 300 MiB up or
// 100 MiB down, never below the floor. Copies up to 50 MiB teach nothing.
void UpdateCopyThreshold(bool bothFixed, uint32_t elapsedMs, int64_t total, int64_t oldThreshold);

}  // namespace orv
