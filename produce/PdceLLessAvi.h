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
  bool H264 = false;
  bool FirstFramePending = true;
  bool LeadPending = true;  // the clip's first frames still to be checked for cut-off B-frames
  FOURCC Handler = 0;           // the stream header's handler code, for the frame parsers
  BitstreamHeaderInfo Header{};  // codec set-up read from the format block
  int64_t RangeStartSample = 0;
  int64_t CurrentSample = 0;
  int64_t EndSample = -1;  // inclusive
  int32_t SamplesPerRead = 1;
};

class SPdceAviRoot : public SPdceLLess {
 public:
  SPdceAviRoot();
  ~SPdceAviRoot() override;
  void Stop() override;

  int32_t IndexMode = kAviIndexUseFile;  // handed to the native reader
  int32_t MaxStreams = 5;

 protected:
  // Opens path and chooses its video and audio streams (at most five, in file
  // order). False after logging the failure.
  // A source already open under the same path is used again.
  bool OpenSource(const QString& path, std::vector<AviCopyStream>* streams);
  bool ChooseStreams(std::vector<AviCopyStream>* streams);
  // Moves ClipStartMs back to the keyframe at or before it (first video stream).
  void SnapStartToKeyFrame(std::vector<AviCopyStream>& streams);
  // Sets each stream's sample range for [startMs, endMs) (endMs <= 0: to the end).
  void SetRanges(std::vector<AviCopyStream>& streams, int32_t startMs, int32_t endMs);
  // Moves ClipEndMs past the B-frames that follow the clip's last frame in
  // stored order: they are shown before it and belong to the clip. Sets
  // EndAdjusted and RequestedEndMs when it moved; an end past the video's end
  // becomes the video's end.
  void AdjustClipEnd(std::vector<AviCopyStream>& streams);
  // The picture type of one stored frame, kPictureNone when it cannot be told;
  // *empty is set for a frame of 0 bytes, *readOk cleared on a read error.
  // The frame is left in Buffer, FrameBytes long.
  int32_t FrameTypeAt(AviCopyStream& c, int64_t sample, bool* empty, bool* readOk);
  // The first frames of a clip that does not start on a keyframe: B-frames
  // whose references were cut away become empty frames. False after a
  // failure was logged.
  bool CopyLeadingFrames(AviCopyStream& c);
  // Creates the writer with one output stream per chosen stream and opens
  // path; false after logging the failure.
  bool CreateOutput(std::vector<AviCopyStream>& streams, const QString& path);
  // Copies the ranges interleaved by time; false after logging a failure.
  bool CopyInterleaved(std::vector<AviCopyStream>& streams, int64_t clipMs);
  bool CopyOne(AviCopyStream& s);
  // Finalizes the writer; false (logged) when the file is not complete.
  bool FinishOutput();
  void ReleaseSource();

  bool EndAdjusted = false;
  int32_t RequestedEndMs = 0;
  IAVIReadHandler* Reader = nullptr;
  QString ReaderPath;  // the file Reader has open
  std::unique_ptr<TAVIOutFile> Writer;
  std::vector<uint8_t> Buffer;
  int32_t FrameBytes = 0;
  std::vector<uint8_t> ParamSets;  // H.264 SPS/PPS (Annex B) of the first clip's first keyframe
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
};

class SPdceReindexAvi : public SPdceAviRoot {
 public:
  SPdceReindexAvi() { IndexMode = kAviIndexRebuild; }
  HRESULT Run() override;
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
