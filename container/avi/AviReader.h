#pragma once
// Reading AVI files: one open file (IAVIReadHandler) and its streams
// (IAVIReadStream), created through CreateAVIReadHandlerAVI2 (the program's
// own RIFF/OpenDML reader, which can rebuild a missing or damaged index) or
// CreateAVIReadHandlerSTD (the same reader behind the interface the system's
// AVI library offered: the file's own index, streams that answer the
// library's keyframe questions).
//
// Handlers are reference counted; every stream holds a reference to its
// handler, so the handler may be released before its streams are deleted.
// Sample numbers are 64-bit where the interface says so; -1 means none.

#include "container/avi/AviTypes.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

namespace orv {

// Receives one log line as a terminated UTF-16 text.
using AviLogCallback = std::function<void(const char16_t* text)>;
// Receives progress in per mille (0 to 1000).
using AviProgressCallback = std::function<void(int permille)>;

class IAVIReadStream;

// Index modes of CreateAVIReadHandlerAVI2.
enum AviIndexMode : int {
  kAviIndexUseFile = 0,  // the file's own index; rebuild only when it is missing or unreadable
  kAviIndexRebuild = 1,  // always rebuild by scanning the movie data
  kAviIndexNever = 2,    // never rebuild: a missing index sets IndexMissing
};

class IAVIReadHandler {
 public:
  IAVIReadHandler(AviLogCallback log, AviProgressCallback progress);
  virtual ~IAVIReadHandler();
  IAVIReadHandler(const IAVIReadHandler&) = delete;
  IAVIReadHandler& operator=(const IAVIReadHandler&) = delete;

  virtual void AddRef();
  virtual void Release();
  virtual bool Open(const QString& path) = 0;
  // The index-th stream whose type equals `type` (0: any type); a new object
  // the caller deletes, or null.
  virtual IAVIReadStream* GetStream(FOURCC type, int index) = 0;
  virtual void EnableReadAhead(bool enable);
  virtual bool IsRealtimeStreaming();
  virtual bool IsReadAheadActive();
  virtual bool IsIndexRebuilt();
  virtual bool IsOpen();
  virtual HRESULT GetFileInfo(AVIFILEINFOW* info, int32_t size);
  virtual void Log(const char16_t* text);
  // text in the 8-bit code page (UTF-8).
  virtual void LogAnsi(const char* text);
  virtual void ReportProgress(int permille);
  // May be called from another thread: the index rebuild stops at its next chunk.
  virtual void Abort();

  bool IndexMissing = false;
  bool IndexFaulty = false;

  bool AbortRequested() const { return abort_.load(std::memory_order_relaxed); }

 protected:
  int refCount_ = 1;
  AviLogCallback log_;
  AviProgressCallback progress_;
  int indexMode_ = 0;
  int keyframeTestSwitch_ = 0;
  bool indexRebuilt_ = false;
  bool open_ = false;
  std::atomic<bool> abort_{false};
  bool damageFound_ = false;
  bool readAheadDisabled_ = false;
  int realtimeStreams_ = 0;
  int cachedStreams_ = 0;
};

class IAVIReadStream {
 public:
  explicit IAVIReadStream(AviLogCallback log) : log_(std::move(log)) {}
  virtual ~IAVIReadStream() = default;
  IAVIReadStream(const IAVIReadStream&) = delete;
  IAVIReadStream& operator=(const IAVIReadStream&) = delete;

  virtual void Log(const char16_t* text);
  virtual void LogAnsi(const char* text);
  virtual HRESULT BeginStreaming(int32_t start, int32_t end, int32_t rate) = 0;
  virtual HRESULT EndStreaming() = 0;
  virtual bool IsStreaming() = 0;
  virtual bool IsKeyframeOnly() = 0;
  virtual bool GetVbrInfo(double* meanBitrate, double* bitrateStdDev, double* maxDeviation) = 0;
  virtual int64_t GetSamplePosition(int64_t sample) = 0;
  virtual HRESULT Info(AVISTREAMINFOW* info, int32_t size) = 0;
  virtual HRESULT FormatSize(int32_t pos, int32_t* size) = 0;
  virtual HRESULT ReadFormat(int32_t pos, void* buffer, int32_t* size) = 0;
  virtual int64_t TimeToSample(int64_t ms) = 0;
  virtual int64_t SampleToTime(int64_t sample) = 0;
  virtual int64_t Start() = 0;
  virtual int64_t End() = 0;
  virtual int32_t PrevKeyFrame(int32_t sample) = 0;
  virtual int32_t NextKeyFrame(int32_t sample) = 0;
  virtual int32_t NearestKeyFrame(int32_t sample) = 0;
  virtual bool IsKeyFrame(int32_t sample) = 0;
  virtual bool UsesAviFileApi() = 0;
  // Only the stream of the AVIFile-style handler takes a new source (and owns it).
  virtual bool ReplaceSource(IAVIReadStream* stream) = 0;
  virtual HRESULT Read(int64_t start, int32_t count, void* buffer, int32_t size, int32_t* bytesRead, int32_t* samplesRead) = 0;
  // Reads like Read with a buffer, but may leave the bytes where the reader
  // holds them already instead of copying them into `buffer`: *data points at
  // them, in `buffer` or in the reader's memory, and stays valid until the
  // next read of any stream of the same file. `buffer` must have room as for
  // Read. This default reads into `buffer`.
  virtual HRESULT ReadView(int64_t start, int32_t count, void* buffer, int32_t size, const uint8_t** data,
                           int32_t* bytesRead, int32_t* samplesRead);
  // True when the file states no rate or scale for the stream and the rate
  // and scale Info gives (15/1) were made up by the reader.
  virtual bool TimingInvented() { return false; }
  HRESULT ReadInfoAndFormat(AVISTREAMINFOW* info, int32_t infoSize, int32_t formatPos, void** format, int32_t* formatSize);
  void FreeFormat(void* format);
  void FreeFormatAndClear(void** format);

 protected:
  AviLogCallback log_;
};

HRESULT CreateAVIReadHandlerSTD(IAVIReadHandler** out, const QString& path, AviLogCallback log,
                                AviProgressCallback progress);
HRESULT CreateAVIReadHandlerAVI2(IAVIReadHandler** out, const QString& path, AviLogCallback log,
                                 AviProgressCallback progress, int indexMode, int keyframeTestSwitch);
// True for the compressions whose every frame is a keyframe (exact codes).
bool IsIntraOnlyFourCC(FOURCC compression);
// Frees a block from ReadInfoAndFormat and clears the pointer.
void FreeAVIStreamFormat(void** format);
// Releases a handler, clears the pointer; nothing when it is null.
void ReleaseAVIReadHandler(IAVIReadHandler** handler);

}  // namespace orv
