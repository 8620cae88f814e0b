#pragma once
// The common base of the producers that write Windows Media files (the
// rewrite of one file and the join of clips), and of their threads.
//
// The base holds what both share: the program's own two header attributes,
// the corrupt-data flag for the next-pass bitrates, the writer set-up steps
// (own attributes, copyright copy, interlace input settings), the finishing
// step that adds header scripts, captured script commands and markers to the
// finished output, and the sample copy pass from a synchronous reader into
// the writer with its key-frame search, damage skipping and statistics check.
//
// All times are 100-ns units unless a unit is named.

#include <QString>
#include <cstdint>
#include <map>
#include <vector>

#include "container/wm/WmvScript.h"
#include "platform/asf/WmObjects.h"
#include "produce/PdceRoot.h"
#include "produce/PdceThread.h"

namespace orv {

class SPdceWmvRoot : public SPdceLLess {
 public:
  // Bitrates at or above these switch the statistics check off.
  static constexpr int64_t kNoCheckVideoBitrate = 0x32000000;
  static constexpr int64_t kNoCheckAudioBitrate = 0x5000000;

  SPdceWmvRoot();
  ~SPdceWmvRoot() override;

  // Writes "Kest1547815" and "Kest3184295" (the own text and flags, else the
  // source's); results are not used.
  void WriteOwnAttributes(IWMHeaderInfo* writerHeader, IWMHeaderInfo* sourceHeader);
  // The source's file-level Copyright, trimmed, when it is not empty.
  static void CopyCopyrightAttribute(IWMHeaderInfo* writerHeader, IWMHeaderInfo* sourceHeader);
  // Marks every writer input whose stream carries the content-type data-unit
  // extension as interlaced ("InterlacedCoding" TRUE, "DeinterlaceMode" 1).
  // The result of the last call made; callers do not use it.
  static HRESULT SetWriterInterlaceSettings(IWMWriter* writer);

  // One source header whose scripts and markers in [Start, End] go to the
  // output, moved back by Start and forward by Offset.
  struct ScriptMarkerRange {
    IWMHeaderInfo* Source = nullptr;
    QWORD Start = 0;
    QWORD End = 0;
    QWORD Offset = 0;
  };
  // Finishing step after EndWriting: opens `path` with a metadata editor and
  // adds the header scripts of every range's source (when copyScripts), the
  // commands of `list` (when copyScripts) and the markers (when copyMarkers).
  // Ranges are copied in order; the copy of one kind stops at the first
  // failing range. Nothing to copy: S_OK without opening anything.
  HRESULT FinishScriptsAndMarkers(const QString& path, bool copyScripts, bool copyMarkers, CWmvScriptList* list,
                                  const std::vector<ScriptMarkerRange>& ranges);

  // One pass of the sample copy over the current range: key-frame mode
  // finds the last clean point of the video stream at or before RangeStart,
  // write mode writes every sample of the range onto the output's timeline.
  HRESULT CopyPass(bool keyMode);
  // Steps past damage in 100-ms steps after a failed read; on success the
  // out values hold the first good sample after it.
  HRESULT SkipBadDataBlock(bool keyMode, HRESULT hr, QWORD restart, INSSBuffer** sample, QWORD* time,
                           QWORD* duration, DWORD* flags, DWORD* output, WORD* stream);
  // A video output that holds no picture is no output: false, with the
  // failure line naming the cause, when the run wrote none.
  bool CheckPicturesWritten();
  // The end of a write pass whose reader ran out of samples at `reached`
  // (source time): short of the range but within what the header states,
  // a failure with the reason; short of the range only, DataStopTime.
  HRESULT CheckDataEnd(QWORD reached);
  // " : Data is missing. The source stops at <reached>, its header promises
  // <promised>." for a failure line.
  static QString DataMissingText(QWORD reached, QWORD promised);
  // The reason for a failure line after the writer refused a sample or could
  // not finish the file: `what` (" : Could not write to the output file.",
  // ...) and, for a full file system, " The disk is full.".
  static QString WriteFailureText(const QString& what, HRESULT hr);
  // "Ignored BAD DATA BLOCK, <length>  (<from> ~ <to>)".
  void LogBadDataBlock(QWORD from, QWORD to);
  static QString BadDataBlockText(QWORD from, QWORD to);
  // E_FAIL without a sample or a writer; else the writer's answer.
  HRESULT WriteSample(WORD stream, INSSBuffer* sample, QWORD time, QWORD duration, DWORD flags);
  // A length for SetRange: never 0 (which would mean "to the end") and
  // never beyond what a signed duration holds.
  static int64_t ReadLength(int64_t length);

  int32_t CorruptDataSeen = 0;
  QString OwnAttrText;
  QWORD OwnAttrFlags = 0;

  // State of the copy pass; the producer sets it before each pass.
  IWMSyncReader* PassReader = nullptr;      // borrowed
  IWMWriterAdvanced* PassWriter = nullptr;  // borrowed
  CWmvScriptList* PassScripts = nullptr;    // borrowed; captured script commands
  QWORD RangeStart = 0;
  QWORD RangeLength = 0;
  QWORD KeySearchStart = 0;
  WORD VideoStream = 0;
  WORD AudioStream = 0;
  DWORD FrameDuration = 166666;
  std::vector<GUID> StreamTypes;    // of the output profile, parallel to
  std::vector<WORD> StreamNumbers;  // these numbers
  uint8_t SkipBadData = 1;
  uint8_t CopyScriptsOn = 1;
  // Source time at which the data of the last pass stopped when damage ran
  // to the end of its range (the rest was cut off); 0 when it did not.
  QWORD DataStopTime = 0;
  // Source time at which the last picture the last write pass wrote ends;
  // 0 when it wrote none.
  QWORD WrittenVideoEnd = 0;
  // The duration the source's header states (100 ns); 0 when unknown.
  QWORD StatedDuration = 0;
  // Pictures the run wrote, over all its passes and clips.
  uint64_t PicturesWritten = 0;
  int32_t FirstBadBlock = 0;

 protected:
  // Differences between the producers' passes.
  virtual void PassStarted(bool /*keyMode*/) {}
  virtual void PassRangeSet(bool /*keyMode*/) {}
  virtual void SearchProgress(QWORD /*time*/) {}
  virtual void KeyTimeFound(QWORD time) = 0;
  virtual void WritingStarted() {}
  virtual void WriteProgress(QWORD /*rel*/) {}
  virtual void SkipProgress(bool /*keyMode*/, QWORD /*cur*/) {}
  virtual QWORD OutputOffset() const { return 0; }
  virtual WORD MapStreamNumber(WORD stream) { return stream; }
  virtual void RangeSkipped(QWORD /*skipped*/) {}
  virtual void StatisticsStreams(WORD* video, WORD* audio) {
    *video = VideoStream;
    *audio = AudioStream;
  }
  virtual void PassEnded(bool /*keyMode*/, HRESULT /*result*/) {}
  virtual void PassKeyModeDone() {}

  bool IsScriptStream(WORD stream) const;

 private:
  // The damage runs to the end of the range: it is logged and cut off.
  HRESULT DamageRunsToRangeEnd(bool keyMode, QWORD from, QWORD origin);
  // What the current write pass wrote of one source stream: its latest
  // sample's time and where that sample ends (where the reader states no
  // length, one step of the stream: the time since the sample before).
  struct WrittenStream {
    QWORD last = 0;
    QWORD end = 0;
  };
  void NoteWritten(WORD stream, QWORD time, QWORD duration);
  bool AlreadyWritten(WORD stream, QWORD time) const;
  // Source time where everything the pass wrote ends, and the time of its
  // latest sample; 0 when it wrote none.
  QWORD PassWrittenEnd() const;
  QWORD PassWrittenLast() const;
  std::map<WORD, WrittenStream> passWritten_;
};

class SPdceWmvRootThread : public SPdceLLessThread {
 public:
  // The lossless binding, then PassOwnAttributes for a Windows Media producer.
  void BindProducer(SPdceRoot* producer) override;
  // Hands the trimmed own text and the flags to the producer.
  void PassOwnAttributes(SPdceWmvRoot* producer) const;

  QString OwnAttrText;
  QWORD OwnAttrFlags = 0;
};

}  // namespace orv
