#pragma once
// The Windows Media prober: fills a KsMediaInfo (prober kind 2) for an ASF
// file (WMV, WMA, ASF) from the header reader, and the Windows Media pieces
// of the joinability check: stream matcher, same-check and difference rows.

#include <QString>
#include <cstdint>

class QObject;

namespace orv {

class KsMediaInfo;
struct KsMediaStreamInfo;
class KsMISameChk;
struct MediaDiffRows;

// Resets the record (its twin survives) and fills it. False without a
// record, or when the file cannot be read; then MediaT and MediaE are 0. A
// protected file, or a missing runtime, is told to the user (owner's box)
// and marked in bit 0 of Notices.
bool ProbeWmFile(const QString& path, KsMediaInfo* info, QObject* owner);
// Index of the stream of `other` matching `stream` (criteria relaxing over
// ten rounds), marked as taken; -1 when none.
int32_t FindMatchingWmStream(const KsMediaStreamInfo* stream, KsMediaInfo* other);
bool WmSameCheck(KsMISameChk* check);
void AddWmDifferenceRows(KsMISameChk* check, MediaDiffRows* rows);

}  // namespace orv
