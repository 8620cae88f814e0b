#pragma once
// The AVI producers: join (and cut) AVI clips, and re-index one damaged AVI
// file, by copying every chunk unchanged through the OpenDML writer. Sources
// are read with the native AVI reader; nothing is decoded.
//
// The output is written under a temporary name next to the destination and
// renamed over it only when the run succeeded (StagedOutput); a failed or
// stopped run leaves the destination as it was.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "container/avi/AviReader.h"
#include "bitstream/Bitstream.h"
#include "container/avi/AviWriter.h"
#include "produce/PdceRoot.h"
#include "produce/PdceThread.h"

namespace orv {

class KsMediaInfo;

// One copied stream of the current clip.
struct AviCopyStream {
  int32_t Index = 0;  // place among the chosen streams = output stream number
  std::unique_ptr<IAVIReadStream> ReadStream;
  TAVIOutStmBase* OutStream = nullptr;
  AVISTREAMINFOW Info{};
  bool Video = false;
  bool H264 = false;             // an H.264 handler code: the clip's first frame needs its parameter sets
  bool FirstFramePending = true;  // the clip's first frames still to be checked for cut-off B-frames
  bool FirstFrameWritten = false;  // the clip's first frame went out with parameter sets put in front
  int64_t BlankSample = -1;        // a frame written as an empty frame (the clip's last, shown past its end)
  FOURCC Handler = 0;             // the stream header's handler code, for the frame parsers
  BitstreamHeaderInfo Header{};   // codec set-up read from the format block
  BitstreamHeaderInfo Framing{};  // H.264: the NAL framing the format block states (avcC) or none
  int32_t StartMs = 0;
  int32_t EndMs = 0;
  int64_t RangeStartSample = 0;
  int64_t CurrentSample = 0;
  int64_t EndSample = -1;  // inclusive
  int64_t RangeSampleCount = 0;
  int32_t SamplesPerRead = 1;
  // Sample size of sound stored as a frame stream with a sample size (MP3 as
  // bytes): copied in whole chunks. 0 for every other stream.
  uint32_t FramedBlock = 0;
};

// Upper-cased handler codes whose frames are H.264.
bool IsAviH264Code(FOURCC code);

class SPdceAviRoot : public SPdceLLess {
 public:
  SPdceAviRoot();
  ~SPdceAviRoot() override;
  void Stop() override;

  int32_t IndexMode = kAviIndexUseFile;  // handed to the native reader
  int32_t MaxStreams = 5;
  // How long the damaged-file warning stays alone in the log before the run
  // goes on (the second pause is twice as long); a Stop cuts it short.
  int32_t WarningPauseMs = 1000;

 protected:
  // Opens path and chooses its video and audio streams (at most five, in file
  // order), then moves ClipStartMs to the keyframe at or before it (first
  // video stream). False after logging the failure. A source already open
  // under the same path is used again.
  bool OpenSource(const QString& path, std::vector<AviCopyStream>* streams);
  bool ChooseStreams(std::vector<AviCopyStream>* streams);
  void LogDamagedFile(const QString& path);
  void LogFaultyIndex(const QString& path);
  // Moves ClipStartMs back to the keyframe shown at or before it.
  void SnapStartToKeyFrame(AviCopyStream& c);
  // Makes ClipStartMs name keyframe k itself, or a keyframe within two
  // frames of it where the millisecond times miss k.
  void SettleStartTime(IAVIReadStream* s, int64_t k);
  // A start on an empty keyframe moves on to the next keyframe when only
  // empty frames lie between.
  void SkipEmptyStartFrames(IAVIReadStream* s);
  // Sets each stream's sample range for [startMs, endMs) (endMs <= 0: to the
  // end), its samples per read, and InterleaveStepMs and RangeMs.
  void SetUpCopyStreams(std::vector<AviCopyStream>& streams, int32_t startMs, int32_t endMs);
  // Moves ClipEndMs past the B-frames that follow the clip's last frame in
  // stored order: they are shown before it and belong to the clip. Sets
  // EndAdjusted and RequestedEndMs when it moved; an end past the video's end
  // becomes the video's end, or the file's end for a range that starts
  // (askedStartMs) past the last picture.
  void AdjustClipEnd(std::vector<AviCopyStream>& streams, int32_t askedStartMs = 0);
  // The picture type of one stored frame, kPictureNone when it cannot be told;
  // *empty is set for a frame of 0 bytes, *readOk cleared on a read error.
  // The frame is left in Buffer, FrameBytes long.
  int32_t FrameTypeAt(AviCopyStream& c, int64_t sample, bool* empty, bool* readOk);
  // The first frames of a clip that does not start on a keyframe: B-frames
  // whose references were cut away become empty frames. False after a
  // failure was logged.
  bool CopyVideoBitstream(AviCopyStream& c);
  // Before a clip: an H.264 clip whose first frame lacks SPS and PPS gets
  // those of the nearest earlier keyframe that has them, in one keyframe chunk.
  bool CopyVideoH264(std::vector<AviCopyStream>& streams);
  // Creates the writer with one output stream per chosen stream and opens
  // path; false after logging the failure.
  bool CreateOutput(std::vector<AviCopyStream>& streams, const QString& path);
  // The next chunk of a stream. An audio read that fails is tried again
  // further on (the chunks between get stand-ins that keep the sound's
  // timing where one fits, else they are left out; logged); a video frame
  // that cannot be read is filled with a copy of the next readable one
  // (logged), so the output keeps the source's frame count.
  bool ReadAudioChunk(AviCopyStream& c);
  // Writes a stand-in for each unreadable audio chunk from c.CurrentSample up
  // to the readable sample `readable` (the next readable chunk of the same
  // duration, or PCM silence) and moves c.CurrentSample there; *filled stays
  // false when no stand-in fits. False only on a write or memory failure.
  bool FillUnreadableAudio(AviCopyStream& c, int64_t readable, bool* filled);
  bool ReadVideoFrame(AviCopyStream& c);
  // Frame 0 of 0 bytes is replaced by the first non-empty keyframe.
  bool ReadFirstVideoFrame(AviCopyStream& c);
  bool WriteChunk(AviCopyStream& c, uint32_t flags, const uint8_t* data, int32_t bytes, int32_t samples);
  // Copies the ranges interleaved by time, InterleaveStepMs at a time; false
  // after logging a failure.
  bool CopyInterleaved(std::vector<AviCopyStream>& streams);
  virtual bool CopyChunk(AviCopyStream& c);
  virtual void UpdateProgress();
  // Finalizes the writer; false (logged) when the file is not complete.
  bool FinishOutput();
  void ReleaseSource();
  // Makes Buffer at least bytes long; false (logged) when memory runs out.
  bool GrowBuffer(int64_t bytes);
  // For framed sound (FramedBlock), the chunk boundary nearest to sample n;
  // n itself for every other stream.
  int64_t NearestChunkStart(AviCopyStream& c, int64_t n);
  // Samples to read at sample at: SamplesPerRead, or the chunk there for
  // framed sound; never past EndSample.
  int32_t AudioReadLength(AviCopyStream& c, int64_t at);

  bool EndAdjusted = false;
  int32_t RequestedEndMs = 0;
  int32_t RangeMs = 1;
  int32_t InterleaveMs = 0;
  int32_t InterleaveStepMs = 500;
  bool MoveStartPastEmptyFrames = true;
  IAVIReadHandler* Reader = nullptr;
  QString ReaderPath;  // the file Reader has open
  std::unique_ptr<TAVIOutFile> Writer;
  std::vector<uint8_t> Buffer;
  int32_t FrameBytes = 0;
  // Guards Reader between the production thread and Stop on the window's thread.
  std::mutex ReaderMutex;
};

class SPdceLLessAvi : public SPdceAviRoot {
 public:
  SPdceLLessAvi();
  ~SPdceLLessAvi() override;
  HRESULT Run() override;

 private:
  HRESULT Produce();
  // Matches the clip's streams to the output's by kind and order; false when
  // they cannot be joined.
  bool MatchStreams(std::vector<AviCopyStream>& streams, const QString& path);
  // Fills info from the clip's chosen streams; false after logging.
  bool DescribeStreams(std::vector<AviCopyStream>& streams, const QString& path, KsMediaInfo* info);
  // Before a later clip: moves or pads each audio stream's start so that the
  // output's audio stays in step with its video (differences over 30 ms).
  bool AlignAudioStreams(std::vector<AviCopyStream>& streams);
  // Each output stream's written duration after the previous clip.
  std::vector<int64_t> WrittenMs;
  std::unique_ptr<KsMediaInfo> Reference;  // the first clip's streams
  std::vector<TAVIOutStmBase*> OutStreams;

 protected:
  void UpdateProgress() override;
};

class SPdceReindexAvi : public SPdceAviRoot {
 public:
  SPdceReindexAvi() {
    IndexMode = kAviIndexRebuild;
    MoveStartPastEmptyFrames = false;
  }
  HRESULT Run() override;

 protected:
  bool CopyChunk(AviCopyStream& c) override;
  void UpdateProgress() override;

 private:
  // Logs how much of the source's stated length the new file holds.
  void LogRecovered(const std::vector<AviCopyStream>& streams);
};

class SPdceLLessAviThread : public SPdceLLessThread {
 protected:
  std::unique_ptr<SPdceRoot> CreateProducer() override;
};

class SPdceReindexAviThread : public SPdceLLessThread {
 protected:
  std::unique_ptr<SPdceRoot> CreateProducer() override;
};

}  // namespace orv
