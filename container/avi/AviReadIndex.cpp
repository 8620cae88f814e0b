/*
 * Builds one stream's chunk index and answers sample, keyframe and byte-range lookups from it.
 * Chunks go in through Add, stored as 32-bit offsets from the sector that is last at that moment.
 * Finish then closes the sector list, and the lookups refuse to answer before that. A lookup
 * searches the sectors, then the entries inside one sector; a Cursor carries the place to
 * NextPiece, which hands out file ranges in order. The sample size decides how bytes turn into
 * samples, so it has to be set before the first Add.
 */
#include "container/avi/AviReadIndex.h"

#include <algorithm>
#include <new>

namespace orv::avi {

namespace {
constexpr uint64_t kEndBase = 0x3FFFFFFFFFFFFFFFull;
constexpr uint64_t kSectorSpan = 1ull << 32;
constexpr uint64_t kSectorSamples = 65536;
}  // namespace

AVIReadIndex::AVIReadIndex() { Clear(); }
AVIReadIndex::~AVIReadIndex() = default;

void AVIReadIndex::SetSampleSize(uint32_t n) {
  sampleSize_ = n;
  Clear();
}

void AVIReadIndex::Clear() {
  totalBytes_ = 0;
  sampleCount_ = 0;
  chunkCount_ = 0;
  lastKeyChunk_ = 0;
  lastChunkSamples_ = 0;
  finished_ = false;
  vbr_ = false;
  blocks_.clear();
  // Sector 0 starts at file position 0, so Add has a last sector to compare with from the start. A
  // first chunk at 5 GiB opens sector 1 and leaves sector 0 without chunks.
  sectors_.assign(1, SectorEntry{});
  sectorCount_ = 1;
}

bool AVIReadIndex::Add(uint64_t position, uint32_t size) {
  if (finished_ || chunkCount_ == UINT32_MAX) return false;
  try {
    const SectorEntry& last = sectors_[sectorCount_ - 1];
    // posOffset has 32 bits, so a sector spans less than 4 GiB. A position behind the base would
    // wrap the unsigned offset, so a chunk lying out of file order can also open a new sector.
    if (position < last.base || position - last.base >= kSectorSpan || sampleCount_ - last.firstSample >= kSectorSamples) {
      sectors_.push_back(SectorEntry{position, sampleCount_, chunkCount_, true});
      ++sectorCount_;
    }
    if (chunkCount_ % kBlockEntries == 0) blocks_.emplace_back(new IndexEntry[kBlockEntries]());
  } catch (const std::bad_alloc&) {
    return false;
  }
  SectorEntry& sector = sectors_[sectorCount_ - 1];
  if (size & kKeyBit) lastKeyChunk_ = chunkCount_;
  IndexEntry& e = blocks_[chunkCount_ / kBlockEntries][chunkCount_ % kBlockEntries];
  e.posOffset = uint32_t(position - sector.base);
  e.sampleOffset = uint32_t(sampleCount_ - sector.firstSample);
  e.size = size;
  const uint32_t distance = chunkCount_ - lastKeyChunk_;
  // The distance saturates: with the last key at chunk 0, chunk 70000 stores 65535, and
  // WalkBackToKey reaches the key in two jumps, by way of chunk 4465.
  e.keyDistance = uint16_t(distance >= 65535 ? 65535 : distance);
  const bool damaged = (size & ~kKeyBit) == kDamagedSize;
  const uint32_t bytes = damaged ? 0 : size & ~kKeyBit;
  if (sampleSize_ == 0) {
    sampleCount_ += 1;
  } else if (damaged) {
    // A damaged chunk's length is unknown. Where samples are bytes or sound
    // frames, it is taken as long as the chunk before it (writers keep
    // chunks of one length), so that the samples after it keep their
    // times; the first chunk stands for one sample.
    const uint64_t samples = lastChunkSamples_ ? lastChunkSamples_ : 1;
    if (samples != 1) sector.singleSample = false;
    sampleCount_ += samples;
  } else {
    // A partial sample counts as one: 10 bytes at sample size 4 make 3 samples and set vbr_, which
    // makes NextPiece return at most one sample at a time.
    const uint64_t samples = (uint64_t(bytes) + sampleSize_ - 1) / sampleSize_;
    if (bytes % sampleSize_ != 0) vbr_ = true;
    if (samples != 1) sector.singleSample = false;
    sampleCount_ += samples;
    if (samples > 0) lastChunkSamples_ = uint32_t(std::min<uint64_t>(samples, UINT32_MAX));
  }
  ++chunkCount_;
  totalBytes_ += bytes;
  return true;
}

void AVIReadIndex::Finish() {
  if (finished_) return;
  try {
    // Two end sectors are needed: a lookup in the last real sector reads the one after it, and
    // NextPiece, stepping past the last chunk, reads one further still. sectorCount_ leaves them
    // out, so the searches do not land on them.
    for (int i = 0; i < 2; ++i) sectors_.push_back(SectorEntry{kEndBase, sampleCount_, chunkCount_, true});
  } catch (const std::bad_alloc&) {
    // Without the end sectors the index answers nothing; keep it empty.
    Clear();
    sectors_.push_back(SectorEntry{kEndBase, 0, 0, true});
    sectors_.push_back(SectorEntry{kEndBase, 0, 0, true});
  }
  finished_ = true;
}

uint32_t AVIReadIndex::SectorOfSample(uint64_t sample) const {
  uint32_t lo = 0, hi = sectorCount_;  // the answer lies in [lo, hi)
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (sectors_[mid].firstSample <= sample) lo = mid; else hi = mid;
  }
  return lo;
}

uint32_t AVIReadIndex::SectorOfChunk(uint32_t chunk) const {
  uint32_t lo = 0, hi = sectorCount_;
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (sectors_[mid].firstChunk <= chunk) lo = mid; else hi = mid;
  }
  return lo;
}

void AVIReadIndex::Find(uint64_t sample, uint32_t* chunk, uint32_t* offsetInChunk) const {
  const uint32_t s = SectorOfSample(sample);
  const SectorEntry& sector = sectors_[s];
  const uint32_t first = sector.firstChunk;
  const uint32_t end = sectors_[s + 1].firstChunk;  // the end sectors make this defined
  const uint64_t rel = sample - sector.firstSample;
  if (sector.singleSample) {
    *chunk = first + uint32_t(rel);
    *offsetInChunk = 0;
    return;
  }
  uint32_t lo = first, hi = end;  // last entry with sampleOffset <= rel
  // A chunk without samples shares its sampleOffset with the chunk after it; taking the last match
  // skips the empty one.
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (Entry(mid).sampleOffset <= rel) lo = mid; else hi = mid;
  }
  *chunk = lo;
  *offsetInChunk = uint32_t(rel - Entry(lo).sampleOffset);
}

uint64_t AVIReadIndex::FirstSampleOfChunk(uint32_t chunk) const {
  return sectors_[SectorOfChunk(chunk)].firstSample + Entry(chunk).sampleOffset;
}

bool AVIReadIndex::IsKey(int64_t sample) const {
  if (sample < 0 || uint64_t(sample) >= sampleCount_ || !finished_) return false;
  uint32_t chunk = 0, offset = 0;
  Find(uint64_t(sample), &chunk, &offset);
  return (Entry(chunk).size & kKeyBit) != 0;
}

// Follows keyDistance back and returns the first sample of the key chunk, or -1. Chunks before the
// first key count their distance from chunk 0, so the walk ends there, where the distance is 0.
int64_t AVIReadIndex::WalkBackToKey(uint32_t chunk) const {
  for (;;) {
    const IndexEntry& e = Entry(chunk);
    if (e.size & kKeyBit) return int64_t(FirstSampleOfChunk(chunk));
    if (chunk == 0 || e.keyDistance == 0) return -1;
    chunk -= e.keyDistance <= chunk ? e.keyDistance : chunk;
  }
}

// Looks strictly before the chunk that holds the sample; a sample past the end gives the stream's
// last key instead.
int64_t AVIReadIndex::PrevKey(int64_t sample) const {
  if (sample <= 0 || !finished_) return -1;
  if (uint64_t(sample) >= sampleCount_) return NearestKey(sample);
  uint32_t chunk = 0, offset = 0;
  Find(uint64_t(sample), &chunk, &offset);
  if (chunk == 0) return -1;
  return WalkBackToKey(chunk - 1);
}

// Finds the key at or before the sample, not the closer of two neighbours.
int64_t AVIReadIndex::NearestKey(int64_t sample) const {
  if (sample < 0 || sampleCount_ == 0 || !finished_) return -1;
  if (uint64_t(sample) >= sampleCount_) sample = int64_t(sampleCount_ - 1);
  uint32_t chunk = 0, offset = 0;
  Find(uint64_t(sample), &chunk, &offset);
  return WalkBackToKey(chunk);
}

int64_t AVIReadIndex::NextKey(int64_t sample) const {
  if (!finished_ || sample < 0 || uint64_t(sample) >= sampleCount_) return -1;
  uint32_t chunk = 0, offset = 0;
  Find(uint64_t(sample), &chunk, &offset);
  for (uint32_t c = chunk + 1; c < chunkCount_; ++c) {
    if (Entry(c).size & kKeyBit) return int64_t(FirstSampleOfChunk(c));
  }
  return -1;
}

bool AVIReadIndex::Seek(Cursor& cursor, int64_t sample) const {
  if (!finished_ || sample < 0 || uint64_t(sample) >= sampleCount_) return false;
  uint32_t chunk = 0, offset = 0;
  Find(uint64_t(sample), &chunk, &offset);
  cursor.sector = SectorOfChunk(chunk);
  cursor.nextSectorChunk = sectors_[cursor.sector + 1].firstChunk;
  cursor.chunk = chunk;
  cursor.byteOffset = offset * sampleSize_;
  return true;
}

void AVIReadIndex::Begin(Cursor& cursor) const {
  cursor.chunk = 0;
  cursor.byteOffset = 0;
  cursor.sector = SectorOfChunk(0);
  cursor.nextSectorChunk = cursor.sector + 1 < sectors_.size() ? sectors_[cursor.sector + 1].firstChunk : 0;
}

bool AVIReadIndex::NextPiece(Cursor& cursor, uint64_t* position, uint32_t* offset, uint32_t* length) const {
  if (!finished_ || cursor.sector >= sectorCount_ || cursor.chunk >= chunkCount_) return false;
  const IndexEntry& e = Entry(cursor.chunk);
  const uint32_t bytes = e.size & ~kKeyBit;
  *position = sectors_[cursor.sector].base + e.posOffset;
  *offset = cursor.byteOffset < bytes ? cursor.byteOffset : bytes;
  *length = bytes - *offset;
  if (IsDamaged(e)) {
    *offset = 0;
    *length = kDamagedSize;
  } else if (vbr_ && sampleSize_ != 0 && *length > sampleSize_) {
    *length = sampleSize_;
    // The cursor stays in the chunk: 10 bytes at sample size 4 come out as 4, 4 and 2, and the
    // last piece moves on to the next chunk.
    cursor.byteOffset += sampleSize_;
    return true;
  }
  cursor.byteOffset = 0;
  ++cursor.chunk;
  // A loop, because sectors can be without chunks; cursor.sector must end up as the one whose base
  // the chunk's posOffset is counted from.
  while (cursor.sector < sectorCount_ && cursor.chunk >= cursor.nextSectorChunk) {
    ++cursor.sector;
    cursor.nextSectorChunk = sectors_[cursor.sector + 1].firstChunk;
  }
  return true;
}

}  // namespace orv::avi
