#pragma once
// Stream matching, the joinability check and the difference rows for records
// filled by the FFmpeg prober. One matcher pairs a stream with the stream of
// another record that fits it best, relaxing its criteria stage by stage.

#include <cstdint>

namespace orv {

class KsMediaInfo;
struct KsMediaStreamInfo;
class KsMISameChk;
struct MediaDiffRows;

// Index of the stream of `other` that matches `stream`, or -1; marks the
// found stream in other's MatchMarks so that it is not paired twice.
int32_t MatchFFmpegStreamIn(const KsMediaStreamInfo* stream, KsMediaInfo* other, bool matchLanguage,
                            bool matchTitle);
// The same for stream `index` of `self`; -1 when either record is missing.
int32_t MatchFFmpegStream(const KsMediaInfo* self, KsMediaInfo* other, int32_t index, bool matchLanguage,
                          bool matchTitle);
// True when New's video and audio streams pair with Base's and agree in every
// value a stream-copy join needs; the pair compared last stays in the record.
bool FFmpegSameCheck(KsMISameChk* check);
// Appends the rows describing BaseStream and NewStream.
void FFmpegDifferenceRows(KsMISameChk* check, MediaDiffRows* rows);

}  // namespace orv
