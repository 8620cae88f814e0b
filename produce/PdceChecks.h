#pragma once
// Checks that every producer runs around its work: the clip files exist, the
// output is none of the sources, why a destination folder may not be
// writable, and whether the destination's file system still has room.

#include <QString>

#include "produce/PdceRoot.h"

namespace orv {

// True when every clip file exists; otherwise logs one failure line per
// missing file (numbered from 1) and answers false after looking at all.
bool CheckClipFilesExist(SPdceRoot* producer, const PdceClipList* clips);

// Whether destination is the source or one of the clip files: the file the
// production would write (ResolveOutputPath, the name its output is renamed
// to) is the same file by device and inode, or the same path with every link
// resolved. A destination through a folder that does not exist is compared
// as its text reads.
bool IsOutputOneOfSources(const QString& destination, const QString& source, const PdceClipList* clips);

// False, with a failure line, when the producer's destination is its source
// or one of the clip files (IsOutputOneOfSources). Every production thread
// runs it before its producer starts, so no producer ever writes over a
// source. Nothing has been written when this answers.
bool CheckDestinationNotSource(SPdceRoot* producer, const PdceClipList* clips);

// True when every clip can be joined to the first one by the same test the
// main window runs before it adds a file (CompareMediaInfo). Otherwise logs a
// failure per clip that differs, with the rows in which it differs, and
// answers false. Files that cannot be read are left to the engine, which
// reports them when it opens them. Nothing has been written when this answers.
bool CheckClipsJoinable(SPdceRoot* producer, const PdceClipList* clips);

// After a failed run: when the destination's folder cannot be written, logs the
// folder, the destination and the system's reason.
void LogDestinationDiagnosis(SPdceRoot* producer);

// After a failed run whose output stopped at the process's file size limit
// (TakeFileSizeLimitReached): logs that limit as the reason its writes failed.
void LogFileSizeLimit(SPdceRoot* producer);

// False, with the disk-space message, when the file system of the
// destination's folder has fewer than 10 bytes free (for the caller or in
// total). True when there is no destination or the system cannot tell.
bool CheckFreeDiskSpace(SPdceRoot* producer);

// Free bytes of the file system holding `folder`: for an unprivileged caller
// and in total. False when the system cannot tell.
bool FreeDiskBytes(const QString& folder, int64_t* freeForCaller, int64_t* freeTotal);

}  // namespace orv
