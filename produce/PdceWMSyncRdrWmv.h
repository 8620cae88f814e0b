#pragma once
// Rewrite of one Windows Media file (WMV, ASF, WMA) into a new WMV file
// without re-encoding: the source's profile, attributes, codec list, scripts
// and markers go to a new writer, and the compressed samples are copied
// either through the synchronous reader (method 0, with key-frame search and
// damage skipping) or through the stream-copy engine's scan (any other
// method). Damaged samples and blocks are left out of the output's timeline.
//
// The output is written under a temporary name next to the destination and
// takes the destination's place only when the run succeeded, so a failed or
// stopped run leaves whatever was there before and deletes only its own file.

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "container/wm/WmvScript.h"
#include "platform/asf/WmFileStream.h"
#include "platform/asf/WmObjects.h"
#include "produce/AbortableEngine.h"
#include "produce/PdceWmvRoot.h"
#include "produce/StagedOutput.h"

extern "C" {
struct AVFormatContext;
struct AVPacket;
}

namespace orv {

class SFFMpegFmtClass;

class SPdceWMSyncRdrWmv : public SPdceWmvRoot {
 public:
  SPdceWMSyncRdrWmv();
  ~SPdceWMSyncRdrWmv() override;

  void SetCopyOptions(bool scripts, bool attributes, bool markers, bool keepAllStreams);
  // Opens the source for the range [startMs, endMs) (endMs 0: to the end).
  HRESULT Open(const QString& source, const QString& destination, uint32_t startMs, uint32_t endMs);
  HRESULT Run() override;
  // User-interface thread: the stop flag, and an abort of a running engine.
  void Stop() override;

  // Releases everything of a run.
  void Reset();

  // Output stream numbers per input stream of the engine's opened source.
  void MapEngineStreams(AVFormatContext* input);
  // Writes one packet of the engine's scan into the writer.
  void WriteEnginePacket(AVPacket* packet, int timeMs, int durationMs);

  HRESULT CopySamples(bool keyMode) { return CopyPass(keyMode); }
  // The destination with its file name's extension replaced by ".wmv".
  static QString WmvDestination(const QString& destination);

  IWMWriter* Writer = nullptr;
  IWMWriterAdvanced* WriterAdvanced = nullptr;
  IWMHeaderInfo* WriterHeader = nullptr;
  IWMSyncReader* Reader = nullptr;
  IWMProfile* SourceProfile = nullptr;
  IWMHeaderInfo* SourceHeader = nullptr;
  CWmvFileStream* FileStream = nullptr;
  std::unique_ptr<CWmvScriptList> ScriptList;
  std::vector<WORD> EngineStreamMap;
  QWORD EngineNextCheck = 0;
  HRESULT EngineResult = S_OK;
  QWORD EngineReached = 0;          // end of the latest packet written by the engine path
  bool EngineStoppedEarly = false;  // the statistics check ended the engine path
  QWORD RangeEnd = 0;
  uint8_t CopyAttributesOn = 1;
  uint8_t CopyMarkersOn = 1;
  uint8_t KeepAllStreams = 1;
  QString DestinationWmv;
  QWORD LastProgress = 0;
  QWORD SourceDuration = 0;
  QWORD KeyTime = 0;

 protected:
  void PassStarted(bool keyMode) override;
  void SearchProgress(QWORD time) override;
  void KeyTimeFound(QWORD time) override { KeyTime = time; }
  void WritingStarted() override;
  void WriteProgress(QWORD rel) override;
  void SkipProgress(bool keyMode, QWORD cur) override;
  void PassEnded(bool keyMode, HRESULT result) override;
  void PassKeyModeDone() override;

 private:
  HRESULT OpenSource(const QString& source);
  HRESULT GetStreamInfo();
  HRESULT CreateOutput();
  bool SetUpWriter();
  HRESULT CopySamplesFromReader();
  HRESULT CopySamplesByEngine();
  bool FinishWriter();
  HRESULT CopyScriptsAndMarkers(const QString& path);
  void Progress(QWORD permille);

  bool WriterEnded = false;  // EndWriting succeeded: the output is complete
  HRESULT EndWritingResult = E_FAIL;  // what EndWriting answered, for the failure line
  std::unique_ptr<StagedOutput> Staged;
  AbortableEngine engine_;
};

class SPdceWMSyncRdrWmvThread : public SPdceWmvRootThread {
 public:
  uint32_t StartMs = 0;
  uint32_t EndMs = 0;
  bool CopyScripts = true;
  bool CopyAttributes = true;
  bool CopyMarkers = true;
  bool KeepAllStreams = false;
  bool SkipBadData = true;

 protected:
  std::unique_ptr<SPdceRoot> CreateProducer() override;
  HRESULT RunProducer(SPdceRoot* producer) override;
};

}  // namespace orv
