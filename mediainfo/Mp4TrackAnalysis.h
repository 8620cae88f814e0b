#pragma once
// The MP4 join producer's view of a source file: every track analysed into a
// track table, and the cache of open MP4 handles that lets a file used by
// several clips be opened once per run. The MP4 prober borrows the same
// analysis so that a file's media information says exactly what the producer
// will see.

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mediainfo/Mp4Handle.h"
#include "platform/mp4/Mp4File.h"

namespace orv {

// One track of an MP4 file. Zero-filled when created.
struct SMP4TrackInfo {
  uint32_t Index = 0;    // position in the file, also the stream index of its media information
  uint32_t TrackId = 0;  // the file's track id
  uint64_t DurationUs = 0;
  uint32_t TimeScale = 0;
  uint64_t FixedSampleDuration = MP4_INVALID_DURATION;  // track units; all bits set: none
  uint32_t SampleCount = 0;                             // last sample used (ids from 1)
  char TrackType[10] = {};                              // handler type, zero-padded
  char DataName[10] = {};                               // first sample entry's name, zero-padded
  char Language[4] = {};
  uint32_t IsVideo = 0, IsAudio = 0, IsSubtitle = 0;
  uint32_t IsMp4v = 0, IsAvc1 = 0, IsMp4a = 0, IsAc3 = 0;
  uint32_t BitRate = 0;
  uint16_t Width = 0, Height = 0;
  double FrameRate = 0.0;
  int32_t Rotation = 0;  // video: clockwise degrees of the track header's display matrix
  int32_t Channels = 0;
  uint32_t SampleRate = 0;  // AC-3 tracks only
  int32_t FrameMs = 0;
  uint64_t CompOffsetUnits = 0;
  int32_t CompOffsetMs = 0;
  std::vector<uint8_t> EsConfig;  // decoder configuration
  std::vector<uint8_t> Sps;       // every SPS of the avcC, back to back
  std::vector<uint8_t> Pps;       // every PPS of the avcC, back to back
  std::vector<uint8_t> Metadata;  // SVQ3 codec metadata
  uint8_t EsdsObjectType = 0;
  uint8_t Mpeg4AudioType = 0;
  uint8_t Fscod = 0, Bsid = 0, Bsmod = 0, Acmod = 0, Lfeon = 0, BitRateCode = 0;
  uint32_t Supported = 0;  // the join producer can copy this codec
  uint32_t Ignored = 0;    // neither video, audio nor subtitle

  // Copy state of the join producer.
  uint32_t OutTrackId = 0;
  uint32_t OutTimeScale = 0;
  uint64_t OutDts = 0;
  uint64_t OutFixedDuration = MP4_INVALID_DURATION;
  int32_t Done = 0;
  uint32_t CurrentSample = 0;
  uint32_t LastSample = 0;
  // Where the sample read last ends, on the player's timeline of its file
  // (decode span, µs; may be negative before the file's start).
  int64_t SourceEndUs = 0;
  // The output track's edit: the time (µs) its presentation starts after its
  // first decode time; negative for a track that starts later than the
  // output (an empty edit). Set with the track's first sample.
  int32_t EditSet = 0;
  int64_t OutEditUs = 0;
  // The latest shown end of the track's samples written (output timeline,
  // µs), and what it was when the current clip began.
  int64_t ShownEndUs = 0;
  int64_t ClipStartShownEndUs = 0;
  int64_t LastWrittenUs = 0;  // duration of the sample written last (µs)
  // Source time (player's timeline, µs) from which the pictures copied in the
  // current clip are not shown; INT64_MAX when all are.
  int64_t HideFromUs = INT64_MAX;
  // Source time (player's timeline, µs) where the current clip's range ends
  // for a track that loses its last pictures (decoded after a picture past
  // the end); INT64_MIN when the clip keeps every picture of its range.
  int64_t LostUpToUs = INT64_MIN;
  // The first readable sample after a damaged one, found when that one
  // failed; samples before it are known to be damaged, not missing.
  uint32_t ReadableFrom = 0;
  // H.264/H.265 decoder set-up: the configuration record (avcC or hvcC
  // payload) the output's header holds, from the first clip; empty for other
  // codecs.
  std::vector<uint8_t> HeaderConfig;
  int32_t HeaderIsH265 = 0;
  std::string HeaderEntry;  // name of the header's sample entry ("avc1", "hvc1", ...)
  // Some clip of the run has parameter sets other than the header's: every
  // clip carries its own in band.
  int32_t EveryClipParamSets = 0;
  // The current clip's parameter sets behind its NAL unit lengths, put in
  // front of each of its sync samples that lack them; empty when it needs
  // none.
  std::vector<uint8_t> ClipParamSets;
  int32_t ClipIsH265 = 0;
  int32_t ClipNalLengthSize = 0;  // NAL unit length bytes of the current clip's samples
  // Bytes of a NAL unit length in the output's samples (its header's); 0 for
  // other codecs. When the clips' sizes differ, the output takes 4-byte
  // lengths and every clip with another size is re-framed to them.
  int32_t OutNalLengthSize = 0;
  int32_t ConvertNalLengths = 0;
  std::vector<uint8_t> Relengthed;  // a sample re-framed to the output's lengths
  std::vector<uint8_t> SampleWithSets;  // a sync sample with the parameter sets in front
};

// The track table of one MP4 file; owns its records and their buffers.
class SMP4FileInfo {
 public:
  SMP4FileInfo() { Reset(); }
  virtual ~SMP4FileInfo() { Reset(); }

  void Reset();
  void Clear();
  void SetTrackCount(uint32_t n);

  uint32_t TrackCount = 0;
  std::vector<std::unique_ptr<SMP4TrackInfo>> Tracks;  // an entry stays null when it could not be made
  uint64_t DurationUs = 0;
  uint32_t MovieTimeScale = 0;
  // The file keeps samples in movie fragments, outside the tables read here:
  // it is read through the FFmpeg branch, never cut or joined from them.
  uint32_t Fragmented = 0;
};

// The analysis side of the MP4 join producer: its handle cache, the file it
// reads and that file's track table. The producer derives from it; the MP4
// prober uses it on its own.
class SMp4TrackAnalyser {
 public:
  SMp4TrackAnalyser();
  virtual ~SMp4TrackAnalyser();
  SMp4TrackAnalyser(const SMp4TrackAnalyser&) = delete;
  SMp4TrackAnalyser& operator=(const SMp4TrackAnalyser&) = delete;

  // A handle with an open file joins the cache with a reference of its own.
  void AddMp4Handle(SMP4v2Handle* handle);
  // The first cached handle with an open file of exactly this name, with a
  // reference added for the caller; null when none.
  SMP4v2Handle* FindCachedHandle(const QString& fileName);
  void ReleaseCachedHandles();
  void ReleaseCurrentHandle();
  // Makes the file current (from the cache or newly opened) and analyses it
  // into ClipTable; false when the file cannot be opened.
  bool OpenClip(const QString& fileName);
  // Analyses the current file into `table` (ClipTable when null).
  void AnalyseTracks(SMP4FileInfo* table = nullptr);
  static bool IsTrackSupported(const SMP4TrackInfo& track);
  // Whether the first "avc1" track carries an SPS and a PPS inside one of
  // its first three sync samples.
  bool HasInBandParamSets();

  std::vector<SMP4v2Handle*> HandleCache;  // each a held reference
  std::unique_ptr<SMP4FileInfo> ClipTable;
  SMP4v2Handle* Current = nullptr;  // a held reference, or null
};

// Analyses a file for the producer or the prober. The handle slot (when
// given) receives the open handle with a reference of its own; probe (when
// given) tells whether parameter sets travel inside the H.264 samples.
// Answers the analyser's ClipTable, valid until it opens another file or is
// destroyed; null when the name is blank or the file cannot be opened.
SMP4FileInfo* AnalyseMp4ForProduce(SMp4TrackAnalyser* producer, const QString& fileName, SMP4v2Handle** handleSlot,
                                   bool* paramSetsInBand);

}  // namespace orv
