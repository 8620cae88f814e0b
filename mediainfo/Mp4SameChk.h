#pragma once
// Stream matching, the joinability check and the difference rows for records
// filled by the MP4 prober, on the values the MP4 layer gives. The matcher
// pairs a stream with the stream of another record that fits it best,
// dropping one criterion per stage.

#include <cstdint>

namespace orv {

class KsMediaInfo;
struct KsMediaStreamInfo;
class KsMISameChk;
struct MediaDiffRows;

// Index of the stream of `other` that matches `stream`, or -1; marks the
// found stream in other's MatchMarks so that it is not paired twice.
int32_t MatchMp4StreamIn(const KsMediaStreamInfo* stream, KsMediaInfo* other);
// The same for stream `index` of `self`; -1 when either record is missing.
int32_t MatchMp4Stream(const KsMediaInfo* self, KsMediaInfo* other, int32_t index);
// True when New's video and audio streams pair with Base's and agree in
// every value the MP4 join needs; the pair compared last stays in the record.
bool Mp4SameCheck(KsMISameChk* check);
// Appends the rows describing BaseStream and NewStream.
void Mp4DifferenceRows(KsMISameChk* check, MediaDiffRows* rows);

}  // namespace orv
