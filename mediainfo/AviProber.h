#pragma once
// The AVI prober: fills a KsMediaInfo from the program's own AVI reader, and
// the AVI stream matcher that pairs the streams of two AVI records.

#include "platform/Com.h"

#include <QString>
#include <cstdint>

namespace orv {

class KsMediaInfo;
struct KsMediaStreamInfo;
class IAVIReadStream;
struct AVISTREAMINFOW;

// Resets the record (its twin survives) and fills it (prober kind 1). False
// when the file cannot be read, or a stream has no usable rate and scale;
// then MediaT, MediaE and Duration are 0.
bool ProbeAviFile(const QString& path, KsMediaInfo* info);
// Fills the record from `count` streams already open on the file at path.
bool FillAviInfoFromStreams(IAVIReadStream** streams, const QString& path, uint32_t count, KsMediaInfo* info);
HRESULT FillAviStream(KsMediaInfo* info, uint32_t index, IAVIReadStream* stream, const AVISTREAMINFOW& streamInfo,
                      const uint8_t* format, int32_t formatSize);
// Stores the format block and, for H.264 and H.265 video, the parameter sets
// of a keyframe near the start of the stream with their signature. A frame
// larger than fileSize (the size of the file it comes from) is not read.
void SetAviStreamFormat(KsMediaStreamInfo* rec, IAVIReadStream* stream, const uint8_t* format, int32_t formatSize,
                        uint64_t fileSize = UINT64_MAX);
// Index of the stream of `other` that matches `stream` (criteria relaxing
// over six rounds), marked as taken; -1 when none.
int32_t FindMatchingAviStream(const KsMediaStreamInfo* stream, KsMediaInfo* other);
int32_t MatchAviStream(const KsMediaInfo* info, KsMediaInfo* other, int32_t index);

}  // namespace orv
