#pragma once
// Writing AVI files with the OpenDML extension from compressed chunks: the
// producer adds its streams (TAVIOutStmBase), opens the file and hands over
// every chunk through its stream's Write; Finalize (or the destructor) patches
// the headers and writes the indexes. The file stays a plain AVI (one RIFF
// with "idx1") while it fits in the first segment's budget and continues in
// "AVIX" segments with "indx"/"ix##" indexes beyond it.
//
// A write error, the FAT size cap and a stream that would need more than 256
// standard indexes stop the file: later chunks are refused (their Write
// answers failure and they are not counted) and Failed() tells the producer,
// which must not report the run as completed.

#include "container/avi/AviTypes.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace orv {

class TFileAsyncBase;
class TAVIOutFile;

struct AviRect16 {
  int16_t left, top, right, bottom;
};

struct AVISTREAMHEADER {
  FOURCC fccType;
  FOURCC fccHandler;
  uint32_t dwFlags;
  uint16_t wPriority;
  uint16_t wLanguage;
  uint32_t dwInitialFrames;
  uint32_t dwScale;
  uint32_t dwRate;
  uint32_t dwStart;
  uint32_t dwLength;
  uint32_t dwSuggestedBufferSize;
  uint32_t dwQuality;
  uint32_t dwSampleSize;
  AviRect16 rcFrame;
};
static_assert(sizeof(AVISTREAMHEADER) == 56);

class TAVIOutStmBase {
 public:
  virtual ~TAVIOutStmBase() = default;
  virtual void SetFormat(const void* data, int size);
  virtual const uint8_t* GetFormat() const { return format_.data(); }
  virtual int GetFormatSize() const { return int(format_.size()); }
  virtual AVISTREAMHEADER* GetStreamHeader() { return &header_; }
  // Copies the header; length and suggested buffer size start at 0.
  virtual void SetStreamHeader(const AVISTREAMHEADER* header);
  // 0 when the chunk was written; non-zero when the writer refused it (then
  // it is not counted).
  virtual int Write(int flags, const void* data, unsigned bytes, unsigned samples) = 0;
  virtual void Flush() {}
  // Rounded half up; 0 when the header's rate or scale is 0.
  virtual int64_t TimeToSample(int64_t ms) const;
  virtual int64_t SampleToTime(int64_t sample) const;
  virtual int64_t GetStart() const { return 0; }
  virtual int64_t GetSampleCount() const { return int64_t(header_.dwLength); }

 protected:
  void CountSamples(unsigned bytes, unsigned samples);
  std::vector<uint8_t> format_;
  AVISTREAMHEADER header_{};
};

class TAVIOutStream final : public TAVIOutStmBase {
 public:
  TAVIOutStream(TAVIOutFile* file, int number) : file_(file), number_(number) {}
  int Write(int flags, const void* data, unsigned bytes, unsigned samples) override;

 private:
  TAVIOutFile* file_;
  int number_;
};

class TAVIOutFile {
 public:
  TAVIOutFile();
  virtual ~TAVIOutFile();
  TAVIOutFile(const TAVIOutFile&) = delete;
  TAVIOutFile& operator=(const TAVIOutFile&) = delete;

  // Before Open. May change info and format in place (see the .cpp); null for
  // a refused stream.
  TAVIOutStmBase* AddStream(AVISTREAMINFOW* info, void* format, int formatSize);
  // 0, -1001 without streams, or the asynchronous file's error.
  int Open(const QString& path);
  // true when the chunk was written; false when the writer is not open (never
  // opened, finalized, or stopped by a failure).
  bool WriteChunk(int stream, int flags, const void* data, unsigned size);
  // Completes and closes the file; a second call answers the first's result.
  // false when anything failed or the file was cut short.
  bool Finalize();

  // A write failed, the FAT cap or the index limit stopped the file.
  bool Failed() const { return failed_; }
  // A readable text for the failure ("" while none).
  const QString& FailureText() const { return failureText_; }
  int StreamCount() const { return int(streams_.size()); }

 private:
  struct StreamRecord {
    std::unique_ptr<TAVIOutStream> stream;
    int64_t largestGap = 0;
    int64_t lastChunkPosition = 0;
    uint32_t entries = 0;
    FOURCC chunkId = 0;
    int32_t strhPos = 0, strfPos = 0, junkPos = 0;
    bool video = false;
  };
  struct Segment {
    uint64_t riffPosition = 0, moviPosition = 0;
    uint32_t riffSize = 0, moviSize = 0;
  };
  struct IndexEntry {
    uint64_t position;
    FOURCC id;
    uint32_t size;  // bit 31: not a keyframe
  };

  void Fail(const QString& text);
  bool Append(const void* data, size_t size);
  void BeginSegment();
  void EndSegment();
  void WriteIdx1();
  void WriteStandardIndexes(StreamRecord& s, std::vector<uint8_t>& indx);
  uint32_t SegmentLimit() const;
  bool FinalizeLocked();

  std::recursive_mutex lock_;
  std::unique_ptr<TFileAsyncBase> file_;
  uint64_t position_ = 0;
  uint32_t segmentBytes_ = 0;
  std::vector<Segment> segments_;
  int closedSegments_ = 0;
  std::deque<IndexEntry> entries_;
  std::vector<uint8_t> headerImage_;
  int32_t avihPos_ = 0, dmlhPos_ = 0;
  std::vector<StreamRecord> streams_;
  uint8_t mainHeader_[56]{};
  uint32_t firstLimit_;
  uint32_t laterLimit_;
  bool open_ = false;
  bool finalized_ = false;
  bool finalResult_ = false;
  bool failed_ = false;
  QString failureText_;
  uint64_t largestWritten_ = 0;
  StreamRecord* firstVideo_ = nullptr;
  int firstVideoIndex_ = -1;
  bool fat_ = false;
};

TAVIOutFile* CreateAVIOutFile();

namespace avitest {
// Test-only: the segment budgets (0 restores 0x3F000000 / 0x7F000000) and the
// FAT cap (0 restores 0xFDFFFFFF; a non-zero value also treats every volume as FAT).
void SetAviSegmentBudgets(uint32_t first, uint32_t later);
void SetAviFatCap(uint64_t cap);
}  // namespace avitest

}  // namespace orv
