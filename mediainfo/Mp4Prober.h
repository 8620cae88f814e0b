#pragma once
// The MP4 prober: describes an ISO base media file exactly as the MP4 join
// producer sees it, from the producer's own track table, and keeps the open
// file in the record as a shared handle for the keyframe index and the
// producer. A file holding anything the producer cannot copy is marked with
// sub-type 14, and the probe dispatcher then uses the FFmpeg twin instead.

#include <QString>
#include <cstdint>

#include "platform/Com.h"

namespace orv {

class KsMediaInfo;
struct KsMediaStreamInfo;
class SMp4TrackAnalyser;
class SMP4FileInfo;
struct SMP4TrackInfo;

// Fills `info` (prober kind 3) for the file at `path`; false when the file
// cannot be read by the MP4 layer, is not of the MP4 family or is a
// QuickTime file. The record keeps a reference to the open file.
bool ProbeMp4File(const QString& path, KsMediaInfo* info);
// How many times ProbeMp4File ran in this process (for the tests).
uint64_t Mp4ProbeCount();

// Fills `info` from a track table the analyser made of `path`: stream i of
// the record is track i of the table. S_OK, or E_FAIL (MediaT and MediaE 0)
// without analyser or table, for another family, a QuickTime file, or a
// video or sound track without a time scale.
HRESULT FillMp4Info(KsMediaInfo* info, SMp4TrackAnalyser* producer, SMP4FileInfo* table, const QString& path);

// Copies the track's SVQ3 metadata and H.264 parameter sets into the stream
// record, parses the first SPS and PPS and answers their signature.
uint32_t ReadMp4ParamSets(const SMP4TrackInfo* track, KsMediaStreamInfo* stream);

}  // namespace orv
