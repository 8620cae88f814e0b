#pragma once
// Producers: the objects that do the work of one production on its
// production thread. A producer reports through three sinks that its thread
// binds to itself (log line, progress in per mille, finished clip); the thread
// relays them to the window that asked for the run.
//
// Log lines are indented by four spaces per level of LogLevel. A run logs
// Base/"Initialization" first and ends with Base/"Completed" or
// Base/"Failure".

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Com.h"

namespace orv {

// One clip of a run. The producer replaces EndTime with the end actually
// produced and sets AdjustedStart before it reports the clip.
struct SPdceClipInfo {
  int32_t Index = 0;          // number of records before this one
  QString FileName;           // full path, never shortened
  int32_t StartTime = 0;      // ms, start asked for
  int32_t AdjustedStart = 0;  // ms, start actually produced
  int32_t EndTime = 0;        // ms, end asked for, then end produced
  int32_t TotalTime = 0;      // ms, duration of the clip's media file
  int32_t ReportAdjust = 0;   // 1: log a produced range that differs noticeably
};

using PdceClipList = std::vector<std::unique_ptr<SPdceClipInfo>>;

class SPdceRoot {
 public:
  SPdceRoot();
  virtual ~SPdceRoot();
  SPdceRoot(const SPdceRoot&) = delete;
  SPdceRoot& operator=(const SPdceRoot&) = delete;

  virtual void ReportProgress(int permille);
  virtual void ReportClipDone(SPdceClipInfo* clip);
  // Called from the user-interface thread while Run goes on. Producers that
  // drive an engine also abort it. Sets Stopped unless the output is being
  // committed already (see ClaimStop).
  virtual void Stop();
  // A stop and the commit of the output exclude each other, whichever comes
  // first wins, so that a run that says it was stopped has no output and a
  // run whose output is in place completes. ClaimStop (any thread) is false
  // once the commit began: the run can no longer be stopped. ClaimCommit
  // (the run's thread, right before it commits) is false once a stop came:
  // nothing may be committed.
  bool ClaimStop();
  bool ClaimCommit();
  // One line with `extraLevels` more indentation; LogLevel is unchanged after.
  virtual void LogIndented(const QString& text, int extraLevels);
  virtual void Log(const QString& text);
  virtual void WriteLogLine(const QString& text);
  // A UTF-8 text; an empty text writes an empty (indented) line.
  virtual void LogAnsi(const char* text);
  // The production; S_OK on success, E_FAIL on failure or stop.
  virtual HRESULT Run() = 0;

  // Logs Base/"Failure" + reason as one line.
  void LogFailure(const QString& reason);
  // "<length> (<start> - <end>)  ", the range part of a clip's log line.
  static QString ClipRangeText(int32_t start, int32_t end);

  // A producer that writes DestinationPath in place sets this so that a
  // failed or stopped run deletes it; producers that write a temporary file
  // (StagedOutput) delete that themselves and leave this 0.
  int32_t OutputCreated = 0;
  std::atomic<int32_t> Stopped{0};    // set by Stop, polled by the copy loops
  int32_t LastPermille = 0;
  int32_t ClipStartMs = 0;
  int32_t ClipEndMs = 0;
  int64_t TotalMs = 1;                // 1 + total clip length: never 0
  int64_t DoneMs = 0;
  int32_t LogLevel = 0;
  QString SourcePath;
  QString DestinationPath;
  PdceClipList* Clips = nullptr;      // the thread's records, borrowed
  int32_t Method = 0;
  int32_t Rotation = 0;
  int32_t Family = 0;
  int32_t SubType = 0;
  std::function<void(const QString&)> LogSink;
  std::function<void(int)> ProgressSink;
  std::function<void(SPdceClipInfo*)> ClipDoneSink;

 private:
  std::atomic<int32_t> stopOrCommit_{0};  // 0 neither yet, 1 stopped, 2 committing
};

// The producer of a lossless run.
class SPdceLLess : public SPdceRoot {
 public:
  int32_t FamilyMismatch = 0;
  int32_t ClipDifferences = 0;
  int32_t PrevVideoBitrate = 0;
  int32_t PrevAudioBitrate = 0;
  int32_t PassNumber = 0;
  int32_t NextVideoBitrate = 0;
  int32_t NextAudioBitrate = 0;
};

}  // namespace orv
