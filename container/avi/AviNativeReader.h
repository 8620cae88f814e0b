#pragma once
// The program's own AVI/OpenDML reader behind IAVIReadHandler: the header
// walk, the stream nodes with their sample indexes, the index loads
// (idx1, OpenDML super and standard indexes) and the index rebuild by
// scanning. Only the files of container/avi include this header.

#include "bitstream/Bitstream.h"
#include "container/avi/AviReader.h"
#include "container/avi/AviReadIndex.h"
#include "container/avi/File64.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace orv::avi {

inline constexpr uint32_t kOpenEndedMovieSize = 0xFFFFFFF0u;

// The AVIFile-style handler (AviFileFacade.cpp), not yet opened.
IAVIReadHandler* NewAviFileFacade(AviLogCallback log, AviProgressCallback progress);

// The first 56 bytes of a "strh" chunk.
struct AviStreamHeader {
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint16_t wPriority = 0;
  uint16_t wLanguage = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwScale = 0;
  uint32_t dwRate = 0;
  uint32_t dwStart = 0;
  uint32_t dwLength = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwQuality = 0;
  uint32_t dwSampleSize = 0;
  int16_t rcFrame[4] = {0, 0, 0, 0};
};
// Reads the header from up to 56 bytes (missing bytes read as zero).
AviStreamHeader ParseStreamHeader(const uint8_t* data, size_t size);

// What the index rebuild keeps per stream.
struct AviRebuildState {
  bool bitstreamTest = false;
  BitstreamHeaderInfo header{};
  int bitstreamKeys = 0;
  int sizeKeys = 0;
  int maxKeyGap = 0;
  int sinceKey = 0;
  uint32_t averageSize = 0;
  std::array<uint8_t, 530> peek{};
};

class AVIReadStream;

struct AVIStreamNode {
  AviStreamHeader hdr;
  std::vector<uint8_t> format;
  AVIReadIndex index;
  uint64_t totalBytes = 0;
  bool intraOnly = false;
  bool vbr = false;
  uint64_t sampleCount = 0;
  uint32_t chunkCount = 0;
  int streamingCount = 0;
  std::vector<AVIReadStream*> openStreams;
  AviRebuildState rebuild;
  uint32_t damagedChunks = 0;  // index entries whose size cannot be true
  bool timingInvented = false;  // the file gives no rate or scale: 15/1 stands in

  // The largest chunk this stream can plausibly hold: a frame no larger than
  // eight bytes a pixel, a minute of audio, and never under 8 MiB.
  uint64_t MaxPlausibleChunk() const;

  bool IsVideo() const { return hdr.fccType == streamtypeVIDEO; }
  bool IsAudio() const { return hdr.fccType == streamtypeAUDIO; }
  // nBlockAlign of an audio format, 1 when 0 or missing.
  uint32_t AudioBlockAlign() const;
};

bool IsChunkIdChar(uint8_t c);
bool IsValidChunkId(uint32_t id);
// Stream number from the first two characters of a data chunk id.
uint32_t ChunkStreamNumber(uint32_t id);
bool IsPaletteChange(uint32_t id);
inline bool StartsWithTwoDigits(uint32_t id) {
  const uint8_t a = uint8_t(id), b = uint8_t(id >> 8);
  return a >= '0' && a <= '9' && b >= '0' && b <= '9';
}

class AVIReadHandlerAVI2 : public IAVIReadHandler {
 public:
  AVIReadHandlerAVI2(AviLogCallback log, AviProgressCallback progress, int indexMode, int keyframeTestSwitch);
  ~AVIReadHandlerAVI2() override;

  bool Open(const QString& path) override;
  IAVIReadStream* GetStream(FOURCC type, int index) override;
  HRESULT GetFileInfo(AVIFILEINFOW* info, int32_t size) override;
  bool IsReadAheadActive() override;

  // Read service for the streams: bytes read, or -1.
  int64_t ReadData(uint32_t stream, void* buffer, uint64_t position, uint32_t length);
  // Like ReadData, leaving bytes that a read-ahead window holds there:
  // *data points at them (File64::ReadAheadView), or at `scratch`.
  int64_t ReadDataView(uint32_t stream, void* scratch, uint64_t position, uint32_t length, const uint8_t** data);
  bool ReadAheadDisabled() const { return readAheadDisabled_; }
  void AdjustRealtime(int delta) { realtimeStreams_ += delta; }
  // Read-ahead bookkeeping per stream number (any number, no fixed width).
  bool EnableStreamReadAhead(uint32_t stream);
  void DisableStreamReadAhead(uint32_t stream);

 private:
  void Close();
  bool WalkHeaders();
  void ParseStreamList(uint32_t listSize);
  bool LoadIdx1(uint32_t entries);
  // Loads a stream's OpenDML index at `position` (or where the file stands);
  // a super index may list standard indexes, which may not list more.
  bool LoadOdmlIndex(AVIStreamNode& node, const uint64_t* position, bool allowSuper);
  void SetIndexSampleSize(AVIStreamNode& node);
  void FinishStreams();
  void Rebuild(uint64_t movieStart, uint32_t movieSize, bool odml);
  bool DecideRebuildKey(AVIStreamNode& node, uint32_t size, bool* key);
  // Adds a chunk to the node's index. A chunk whose size runs past the file
  // or past what the stream can hold is a damaged entry: kept as a sample
  // that answers a read error where a stream counts one sample a chunk, left
  // out where it counts bytes. False when the index is full.
  bool AddIndexEntry(AVIStreamNode& node, uint64_t position, uint32_t size);
  bool IsPlausibleChunk(const AVIStreamNode& node, uint64_t position, uint32_t size) const;
  void NoteDamagedChunk(AVIStreamNode& node, uint64_t position, uint32_t size);

  File64 file_;
  uint64_t fileSize_ = 0;
  std::vector<std::unique_ptr<AVIStreamNode>> nodes_;  // null slots: lists without strh/strf
  uint32_t streamLists_ = 0;
  bool haveMainHeader_ = false;
  uint32_t usPerFrame_ = 0;
  bool haveMovie_ = false;
  uint64_t movieStart_ = 0;
  uint32_t movieSize_ = 0;
  bool odmlRead_ = false;
  bool odmlFailed_ = false;
  bool idx1Loaded_ = false;
  uint64_t indexedChunks_ = 0;  // over every stream, bounded by what the file can hold
  uint32_t damagedLogged_ = 0;   // damaged chunks named in the log so far
  std::set<uint32_t> readAheadStreams_;
};

class AVIReadStream : public IAVIReadStream {
 public:
  AVIReadStream(AVIReadHandlerAVI2* handler, AVIStreamNode* node, uint32_t streamNumber, AviLogCallback log);
  ~AVIReadStream() override;

  HRESULT BeginStreaming(int32_t start, int32_t end, int32_t rate) override;
  HRESULT EndStreaming() override;
  bool IsStreaming() override;
  bool IsKeyframeOnly() override;
  bool GetVbrInfo(double* meanBitrate, double* bitrateStdDev, double* maxDeviation) override;
  int64_t GetSamplePosition(int64_t sample) override;
  HRESULT Info(AVISTREAMINFOW* info, int32_t size) override;
  HRESULT FormatSize(int32_t pos, int32_t* size) override;
  HRESULT ReadFormat(int32_t pos, void* buffer, int32_t* size) override;
  int64_t TimeToSample(int64_t ms) override;
  int64_t SampleToTime(int64_t sample) override;
  int64_t Start() override { return 0; }
  int64_t End() override { return int64_t(sampleCount_); }
  int32_t PrevKeyFrame(int32_t sample) override;
  int32_t NextKeyFrame(int32_t sample) override;
  int32_t NearestKeyFrame(int32_t sample) override;
  bool IsKeyFrame(int32_t sample) override;
  bool UsesAviFileApi() override { return false; }
  bool ReplaceSource(IAVIReadStream*) override { return false; }
  HRESULT Read(int64_t start, int32_t count, void* buffer, int32_t size, int32_t* bytesRead,
               int32_t* samplesRead) override;
  HRESULT ReadView(int64_t start, int32_t count, void* buffer, int32_t size, const uint8_t** data, int32_t* bytesRead,
                   int32_t* samplesRead) override;
  bool TimingInvented() override { return node_->timingInvented; }

 private:
  void NoteRead(int64_t start, int32_t step);
  // Read and ReadView: with `view` the bytes of a request one chunk holds may
  // be left where the file's read-ahead has them, *view pointing there.
  HRESULT ReadSamples(int64_t start, int32_t count, void* buffer, int32_t size, const uint8_t** view,
                      int32_t* bytesRead, int32_t* samplesRead);

  AVIReadHandlerAVI2* handler_;
  AVIStreamNode* node_;
  AVIReadIndex& index_;
  uint32_t streamNumber_;
  uint32_t sampleSize_ = 0;
  uint64_t& sampleCount_;
  bool streaming_ = false;
  bool realtime_ = false;
  bool readAhead_ = false;
  int sequentialReads_ = 0;
  int64_t lastReadEnd_ = -1;
  int32_t lastStep_ = 0;
};

}  // namespace orv::avi
