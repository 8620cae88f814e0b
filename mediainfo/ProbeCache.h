#pragma once
// What the probes of this process found, by file: a production compares the
// files of its clips without reading them again when they are unchanged since
// they were probed (same device, inode, size and modification and change
// times). Every successful ProbeMediaFile leaves its record here; a file
// that changed, moved or vanished is probed again.

#include <QString>
#include <cstdint>

namespace orv {

class KsMediaInfo;

// Fills info for path from the remembered record when the file is unchanged
// since that probe, else through ProbeMediaFile (which remembers the new
// record). No messages are shown for a remembered record. False when info is
// null or the file could not be read.
bool ProbeMediaFileCached(const QString& path, KsMediaInfo* info);

// What tells one state of a file from another.
struct MediaFileStamp {
  uint64_t Device = 0, Inode = 0;
  int64_t Size = -1;
  int64_t ModifiedNs = 0, ChangedNs = 0;
  bool operator==(const MediaFileStamp&) const = default;
};
// False when the file cannot be looked at or is not a regular file (it is
// then never remembered).
bool TakeMediaFileStamp(const QString& path, MediaFileStamp* stamp);
// The same for a file already open.
bool TakeMediaFileStampOfFd(int fd, MediaFileStamp* stamp);
// Remembers a copy of a record that describes path as the file was when the
// probe began (stampBefore); nothing is kept when the file changed during the
// probe or in the two seconds before it (see IsSettledFileTime).
// aheadBatch, when not 0, is the batch of probes ahead that made the record
// for the file's own probe to take over (see TakeProbeAhead).
void RememberProbe(const QString& path, const MediaFileStamp& stampBefore, const KsMediaInfo& info,
                   uint64_t aheadBatch = 0);
// Fills info from the record a probe ahead of batch aheadBatch left for
// path's own probe, when the file is unchanged since; each such record is
// taken over once (a later probe of the file reads it again). False, info
// untouched or cleared, when there is none to take.
bool TakeProbeAhead(const QString& path, uint64_t aheadBatch, KsMediaInfo* info);

// How many probes that read a file ProbeMediaFile has run in this process
// (remembered records that were reused are not counted).
uint64_t MediaProbeCount();
void CountMediaProbe();

}  // namespace orv
