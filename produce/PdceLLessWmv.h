#pragma once
// The Windows Media join producer: cuts and joins WMV, WMA and ASF clips
// into one Windows Media file without re-encoding. The first clip's profile
// (audio and video streams only) becomes the output profile and every later
// clip must match it stream by stream. Each clip starts at the last clean
// point at or before its start and the clips follow each other on the
// output's timeline. Header attributes of the first clip, and the header
// scripts and markers of every clip inside its kept range, go into the
// output.
//
// The output is written under a temporary name beside the destination and
// takes the destination's place only when the run succeeded: a failed or
// stopped run deletes its own temporary file and leaves whatever lay at the
// destination before byte for byte; the output of a run that succeeded
// stays however small it is.
//
// When the writer reports dropped data, the run stops after the clip in
// which that happened and proposes higher bitrates for a further pass
// (NextVideoBitrate, NextAudioBitrate); the window then runs the same
// production again with them.
//
// Times are 100-nanosecond units unless a name says ms.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "container/wm/WmvScript.h"
#include "platform/asf/WmObjects.h"
#include "produce/PdceWMSyncRdrWmv.h"
#include "produce/PdceWmvRoot.h"
#include "produce/StagedOutput.h"

namespace orv {

// The streams of one profile, kept to compare clips: a copy of each
// stream's media type with its format block, its number, buffer window (ms)
// and VBR flag.
class CWmvProfileStreams {
 public:
  explicit CWmvProfileStreams(int count);

  // E_INVALIDARG without a profile; the first failing read is answered. A
  // VBR flag that cannot be read counts as 0.
  HRESULT Capture(IWMProfile* profile);
  // Sets each stream's buffer window (the largest seen over the clips) on
  // the profile; the first failure is answered.
  HRESULT ApplyBufferWindows(IWMProfile* profile);
  bool CopyStreamNumbers(WORD* row) const;
  // Pairs every stream of this (the first clip's) snapshot with a stream of
  // `other`, each of `other`'s streams used once, filling row 0 and row
  // `clipIndex` of the map (rows of Count entries). False when a stream
  // finds no partner.
  bool MatchClip(CWmvProfileStreams* other, WORD* streamMap, int clipIndex);
  // The number of the first stream of `other` that matches entry e and is
  // not yet used in row `clipIndex`; -1 when none.
  int FindMatchingStream(int e, CWmvProfileStreams* other, const WORD* streamMap, int clipIndex, DWORD* window);
  // Equal media types, with bitrates left out (average byte rate only for
  // VBR audio) and video frame times up to 3 units apart taken as equal.
  // Changes the blocks of both copies.
  static bool CompareMediaTypes(WM_MEDIA_TYPE* a, WM_MEDIA_TYPE* b, bool vbr);

  const int Count;
  std::vector<WM_MEDIA_TYPE*> MediaTypes;  // point into storage_
  std::vector<WORD> StreamNumbers;
  std::vector<DWORD> BufferWindows;
  std::vector<int32_t> VbrFlags;

 private:
  std::vector<std::vector<uint64_t>> storage_;
};

class SPdceLLessWmv : public SPdceWmvRoot {
 public:
  SPdceLLessWmv();
  ~SPdceLLessWmv() override;

  HRESULT Run() override;
  HRESULT Run(bool copyScripts, bool copyAttributes, bool copyMarkers, bool keepAllStreams);

  HRESULT OpenClips();
  HRESULT CreateOutput();
  HRESULT CopySourceAttributes();
  HRESULT CopyScriptsAndMarkers();
  HRESULT CheckNotProtected(const QString& file);
  // Opens `file` as a new source: its file stream, sync reader, header and
  // profile (with the streams the join reads selected) go to the end of the
  // per-source lists, and its stated duration to SourceDurations.
  HRESULT OpenSource(const QString& file);
  HRESULT AddSourceReader();
  HRESULT AddSourceProfile();
  HRESULT GetClipStreamInfo(IWMProfile* profile);
  void SetJoinBitrates();
  // Moves the current clip's start to a clean point found at `position`.
  void SetKeyStart(QWORD position);
  // The output stream fed by stream `stream` of clip `clip`; 0 when none.
  WORD MapStreamNumber(WORD stream, int clip) const;

  // One pass over the current clip's range with that clip's reader and
  // stream numbers: key-frame mode finds the clean point to start at, write
  // mode writes the range onto the output after the clips before it.
  HRESULT CopyClipSamples(bool keyMode);

  IWMWriter* Writer = nullptr;
  IWMWriterAdvanced* WriterAdvanced = nullptr;
  IWMHeaderInfo* WriterHeader = nullptr;
  std::vector<WORD> StreamMap;  // clips x StreamCount; row 0: the output's numbers
  int32_t StreamCount = 0;
  QWORD ClipOutputStart = 0;    // output time at which the current clip begins
  int16_t CurrentClip = -1;
  QWORD TotalLength = 0;        // all clips together (progress base)
  QWORD RangeEnd = 0;
  uint8_t CopyAttributesOn = 1;
  uint8_t CopyMarkersOn = 1;
  uint8_t KeepAllStreams = 1;
  // One entry per source file: clips of one file share its protection
  // check, its reader (each pass sets the reader's range to its clip) and
  // the header and profile read from it. The first clip's file is entry 0.
  std::vector<QString> SourceNames;
  std::vector<CWmvFileStream*> FileStreams;
  std::vector<IWMSyncReader*> Readers;
  std::vector<IWMHeaderInfo*> Headers;
  std::vector<IWMProfile*> Profiles;
  std::vector<QWORD> SourceDurations;  // each file's stated duration
  std::vector<int> ClipSources;        // per clip: its entry in the lists above
  std::vector<int32_t> ClipLengths;  // ms
  std::vector<QWORD> ClipDurations;  // each clip file's stated duration
  std::vector<WORD> VideoStreams;
  std::vector<WORD> AudioStreams;
  std::vector<DWORD> FrameDurations;
  CWmvScriptList ScriptList;  // stays empty: only audio and video are read

 protected:
  // The objects of the run; tests put fakes around them.
  virtual HRESULT CreateSyncReader(IWMSyncReader** reader);
  virtual HRESULT CreateWriter(IWMWriter** writer);

  // The copy pass's view of the join.
  void PassRangeSet(bool keyMode) override;
  void KeyTimeFound(QWORD time) override;
  // Called only while a pass reads the whole file (its range was refused).
  void SearchProgress(QWORD time) override;
  void WriteProgress(QWORD rel) override;
  void SkipProgress(bool keyMode, QWORD cur) override;
  QWORD OutputOffset() const override { return ClipOutputStart; }
  WORD MapStreamNumber(WORD stream) override;
  void RangeSkipped(QWORD skipped) override;
  void StatisticsStreams(WORD* video, WORD* audio) override;

 private:
  SPdceClipInfo* Clip(int i) const { return (*Clips)[size_t(i)].get(); }
  void SelectClip(int i);
  void ReportJoinProgress(QWORD done);
  HRESULT KeyFramePass();
  // The current clip's clean point from its reader's index, without the
  // search passes; false when the reader cannot tell for sure, and the
  // passes look.
  bool QuickKeyStart(SPdceClipInfo* clip);
  HRESULT WritePass();

  QWORD passStart_ = 0;   // RangeStart as the pass began
  bool passReadWholeFile_ = false;  // the latest pass read from the file's start
  int clipsWritten_ = 0;  // clips the write pass finished
  std::unique_ptr<StagedOutput> Staged;  // the temporary file the run writes
};

class SPdceLLessWmvThread : public SPdceWmvRootThread {
 public:
  uint8_t CopyScriptsOn = 1;
  uint8_t CopyAttributesOn = 1;
  uint8_t CopyMarkersOn = 1;
  uint8_t KeepAllStreams = 0;
  uint8_t SkipBadData = 1;

 protected:
  std::unique_ptr<SPdceRoot> CreateProducer() override;
  HRESULT RunProducer(SPdceRoot* producer) override;
};

}  // namespace orv
