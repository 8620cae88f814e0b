#pragma once
// The joinability check and the difference rows for records filled by the
// AVI prober.

namespace orv {

class KsMISameChk;
struct MediaDiffRows;

// True when New's video and audio streams pair with Base's and agree in what
// an AVI join needs; the pair compared last stays in the check record.
bool AviSameCheck(KsMISameChk* check);
// Appends the rows describing BaseStream and NewStream.
void AddAviDifferenceRows(KsMISameChk* check, MediaDiffRows* rows);

}  // namespace orv
