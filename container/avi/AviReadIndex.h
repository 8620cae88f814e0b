#pragma once
// The sample index of one AVI stream: one compact entry per chunk, grouped in
// sectors (a base file position and a first sample each) so that entries stay
// 32-bit, with the distance back to the last keyframe so that keyframe
// searches jump instead of walking every chunk.

#include <cstdint>
#include <memory>
#include <vector>

namespace orv::avi {

class AVIReadIndex {
 public:
  static constexpr uint32_t kKeyBit = 0x80000000u;
  static constexpr uint32_t kBlockEntries = 1024;
  // The size stored for a chunk whose own size cannot be true (it runs past
  // the file or is larger than any sample of its stream): the sample exists,
  // but reading it answers an error.
  static constexpr uint32_t kDamagedSize = 0x7FFFFFFFu;

  struct SectorEntry {
    uint64_t base = 0;
    uint64_t firstSample = 0;
    uint32_t firstChunk = 0;
    bool singleSample = true;
  };
  struct IndexEntry {
    uint32_t posOffset = 0;
    uint32_t sampleOffset = 0;
    uint32_t size = 0;  // bit 31: keyframe
    uint16_t keyDistance = 0;
  };
  struct Cursor {
    uint32_t sector = 0;
    uint32_t nextSectorChunk = 0;
    uint32_t chunk = 0;
    uint32_t byteOffset = 0;
  };

  AVIReadIndex();
  virtual ~AVIReadIndex();

  void SetSampleSize(uint32_t n);
  uint32_t SampleSize() const { return sampleSize_; }
  void Clear();
  // Appends a chunk; false when memory runs out or the index is finished.
  bool Add(uint64_t position, uint32_t sizeWithKeyBit);
  void Finish();

  bool IsVbr() const { return vbr_; }
  uint64_t SampleCount() const { return sampleCount_; }
  uint32_t ChunkCount() const { return chunkCount_; }
  uint64_t TotalBytes() const { return totalBytes_; }

  bool IsKey(int64_t sample) const;
  int64_t PrevKey(int64_t sample) const;
  int64_t NextKey(int64_t sample) const;
  int64_t NearestKey(int64_t sample) const;

  bool Seek(Cursor& cursor, int64_t sample) const;
  void Begin(Cursor& cursor) const;
  bool NextPiece(Cursor& cursor, uint64_t* position, uint32_t* offset, uint32_t* length) const;

  static bool IsDamaged(const IndexEntry& e) { return (e.size & ~kKeyBit) == kDamagedSize; }
  // The chunk's entry and file position (chunk below ChunkCount).
  const IndexEntry& Entry(uint32_t chunk) const {
    return blocks_[chunk / kBlockEntries][chunk % kBlockEntries];
  }

 private:
  uint32_t SectorOfSample(uint64_t sample) const;
  uint32_t SectorOfChunk(uint32_t chunk) const;
  // Chunk holding the sample and the sample's offset inside it (sample below SampleCount).
  void Find(uint64_t sample, uint32_t* chunk, uint32_t* offsetInChunk) const;
  uint64_t FirstSampleOfChunk(uint32_t chunk) const;
  int64_t WalkBackToKey(uint32_t chunk) const;

  uint32_t sampleSize_ = 0;
  uint64_t totalBytes_ = 0;
  uint64_t sampleCount_ = 0;
  uint32_t chunkCount_ = 0;
  uint32_t lastKeyChunk_ = 0;
  uint32_t lastChunkSamples_ = 0;  // samples of the last undamaged chunk
  bool finished_ = false;
  bool vbr_ = false;
  std::vector<SectorEntry> sectors_;
  uint32_t sectorCount_ = 0;
  std::vector<std::unique_ptr<IndexEntry[]>> blocks_;
};

}  // namespace orv::avi
