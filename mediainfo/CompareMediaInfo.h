#pragma once
// The joinability check: whether a new file can be joined to the clips
// already collected, and the rows that show how the two differ.

namespace orv {

class KsMediaInfo;
class KsMISameChk;
struct MediaDiffRows;

// True when newInfo can be joined to base. Fills Base, New, BaseStream and
// NewStream of check. Records read by different probers are compared through
// their FFmpeg twins, which are made and probed on demand and stay attached.
// A file that could not be read is never joinable.
bool CompareMediaInfo(KsMediaInfo* base, KsMediaInfo* newInfo, KsMISameChk* check);

// The rows of the differences dialog for a filled check record: heading,
// file names, formats, stream counts, then the prober's stream rows. Nothing
// when check, Base or New is missing.
void BuildMediaDifferenceRows(KsMISameChk* check, MediaDiffRows* rows);

}  // namespace orv
