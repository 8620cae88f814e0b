// The native AVI/OpenDML reader: the RIFF header walk, the stream lists, the
// legacy and OpenDML index loads, and the finishing of each stream.

#include "container/avi/AviNativeReader.h"

#include "container/avi/AviBytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace orv::avi {

namespace {

// Opens an AVI file by walking its RIFF chunks from the front, building one node for each usable
// stream, and filling each node's chunk index. Open drives the order: the header walk collects the
// nodes and loads an OpenDML or legacy index, a scan of the movie data replaces an index that is
// absent or too damaged, and only then are the streams finished. Entries from both kinds of stored
// index pass one plausibility check against the file size and the stream's format. GetStream then
// hands out streams over the finished nodes, which the handler keeps owning.
constexpr uint32_t kRiff = AviFourCC("RIFF");
constexpr uint32_t kList = AviFourCC("LIST");
constexpr uint32_t kAviForm = AviFourCC("AVI ");
constexpr uint32_t kHdrl = AviFourCC("hdrl");
constexpr uint32_t kStrl = AviFourCC("strl");
constexpr uint32_t kMovi = AviFourCC("movi");
constexpr uint32_t kRec = AviFourCC("rec ");
constexpr uint32_t kInfo = AviFourCC("INFO");
constexpr uint32_t kAvih = AviFourCC("avih");
constexpr uint32_t kStrh = AviFourCC("strh");
constexpr uint32_t kStrf = AviFourCC("strf");
constexpr uint32_t kIndx = AviFourCC("indx");
constexpr uint32_t kIdx1 = AviFourCC("idx1");

// RIFF pads chunk bodies to an even length, so a body of 5 bytes takes 6 in the file and one of 6
// takes 6.
constexpr uint64_t RoundEven(uint64_t n) { return n + (n & 1); }

}  // namespace

// Accepts a header of any length: missing fields read as 0 and bytes past 56 are ignored. A
// 48-byte header, for example, fills everything up to dwSampleSize and leaves rcFrame zero.
AviStreamHeader ParseStreamHeader(const uint8_t* data, size_t size) {
  uint8_t b[56] = {};
  std::memcpy(b, data, std::min<size_t>(size, 56));
  AviStreamHeader h;
  LeCursor c(b, sizeof b);
  // The cursor advances with each read, so these lines must stay in the order of the fields in the
  // file.
  h.fccType = c.U32();
  h.fccHandler = c.U32();
  h.dwFlags = c.U32();
  h.wPriority = c.U16();
  h.wLanguage = c.U16();
  h.dwInitialFrames = c.U32();
  h.dwScale = c.U32();
  h.dwRate = c.U32();
  h.dwStart = c.U32();
  h.dwLength = c.U32();
  h.dwSuggestedBufferSize = c.U32();
  h.dwQuality = c.U32();
  h.dwSampleSize = c.U32();
  for (int16_t& v : h.rcFrame) v = int16_t(c.U16());
  return h;
}

// A missing or zero block align becomes 1, so an audio stream's index never gets a sample size of
// 0.
uint32_t AVIStreamNode::AudioBlockAlign() const {
  const uint16_t align = FieldLe16(format.data(), format.size(), fmtofs::kWfBlockAlign);
  return align ? align : 1;
}

bool IsChunkIdChar(uint8_t c) {
  return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

bool IsValidChunkId(uint32_t id) {
  for (int i = 0; i < 4; ++i) {
    if (!IsChunkIdChar(uint8_t(id >> (8 * i)))) return false;
  }
  return true;
}

// Takes the first two characters as digits of base 16: "01wb" gives 1 and "0Awb" gives 10.
// Characters below '0' make the sum negative, which the cast turns into a large number (two spaces
// give 65264), so callers must check the result against the stream count.
uint32_t ChunkStreamNumber(uint32_t id) {
  auto digit = [](uint8_t c) { return c < 'A' ? int(c) - '0' : int(c) - 55; };
  return uint16_t(digit(uint8_t(id)) * 16 + digit(uint8_t(id >> 8)));
}

// Looks at the last two characters only, so "00pc" and "01pc" both match.
bool IsPaletteChange(uint32_t id) { return uint8_t(id >> 16) == 'p' && uint8_t(id >> 24) == 'c'; }

AVIReadHandlerAVI2::AVIReadHandlerAVI2(AviLogCallback log, AviProgressCallback progress, int indexMode,
                                       int keyframeTestSwitch)
    : IAVIReadHandler(std::move(log), std::move(progress)) {
  indexMode_ = indexMode;
  keyframeTestSwitch_ = keyframeTestSwitch;
}

AVIReadHandlerAVI2::~AVIReadHandlerAVI2() { Close(); }

// Frees the nodes, so a node pointer passed to a stream by GetStream is invalid from here on.
void AVIReadHandlerAVI2::Close() {
  nodes_.clear();
  readAheadStreams_.clear();
  file_.Close();
}

bool AVIReadHandlerAVI2::Open(const QString& path) {
  open_ = false;
  if (!file_.Open(path)) {
    Close();
    return false;
  }
  if (!WalkHeaders()) return false;
  if (streamLists_ == 0) {
    LogAnsi("   - Error : This file doesn't have a stream header");
    return false;
  }
  if (!haveMovie_) {
    LogAnsi("   - Error : This file doesn't have a movie data block");
    return false;
  }
  // A scan is due when neither index was loaded, or when an OpenDML index failed beyond what
  // ParseStreamList tolerates. The caller's mode can then force the scan or forbid it.
  bool rebuild = (!odmlRead_ && !idx1Loaded_) || odmlFailed_;
  if (indexMode_ == kAviIndexRebuild) {
    rebuild = true;
  } else if (indexMode_ == kAviIndexNever && rebuild) {
    // Without permission to scan, the file still opens with whatever entries were loaded, and the
    // flag tells the caller.
    IndexMissing = true;
    rebuild = false;
  }
  if (rebuild) {
    IndexMissing = false;
    IndexFaulty = false;
    Rebuild(movieStart_, movieSize_, odmlRead_);
  }
  // Must follow the last index change, since it closes each index and copies its counts into the
  // node.
  FinishStreams();
  if (!indexRebuilt_) {
    for (const auto& node : nodes_) IndexFaulty = IndexFaulty || node->damagedChunks > 0;
  }
  // One window for each stream read along with the others (a file's streams
  // lie interleaved, so a window mostly serves them all).
  file_.SetReadAheadWindows(std::clamp<size_t>(nodes_.size(), 1, 4));
  open_ = true;
  return true;
}

// Answers false only when the file does not start as a RIFF AVI form. Any later break still
// answers true, and Open judges by what was collected up to that point, so a file cut short can
// still open.
bool AVIReadHandlerAVI2::WalkHeaders() {
  uint32_t id = 0, size = 0, form = 0;
  uint8_t t[4];
  if (!file_.ReadChunkHeader(&id, &size) || id != kRiff || !file_.ReadExact(t, 4)) return false;
  form = Le32(t);
  if (form != kAviForm) return false;
  // Needed before the first chunk is handled: the format allocation and the check of index entries
  // both measure against it.
  fileSize_ = file_.Size();
  for (;;) {
    if (!file_.ReadChunkHeader(&id, &size) || !IsValidChunkId(id)) break;
    // The part of the body still to be passed over. Each branch lowers it by what it has read; 0
    // after a list header means the loop goes on inside that list.
    uint64_t skip = size;
    if (id == kList) {
      if (!file_.ReadExact(t, 4)) break;
      const uint32_t type = Le32(t);
      // A movie list of size 0 gives no end, so nothing behind it can be located and the walk
      // stops here.
      if (type == kMovi && size == 0) {
        movieStart_ = file_.Position();
        movieSize_ = kOpenEndedMovieSize;
        haveMovie_ = true;
        break;
      }
      if (type != kHdrl && size < 4) break;
      // The list's size includes the four type bytes just read.
      skip = size >= 4 ? size - 4 : 0;
      if (type == kMovi) {
        movieStart_ = file_.Position();
        haveMovie_ = true;
        // Fewer than 8 bytes cannot hold even one chunk header, so the stated size is taken as
        // unknown.
        if (skip < 8) {
          movieSize_ = kOpenEndedMovieSize;
          skip = 0;
        } else {
          movieSize_ = uint32_t(skip);
        }
        // Without streams nothing can be indexed; with an OpenDML index the
        // legacy one behind the movie data is not wanted.
        if (streamLists_ == 0 || odmlRead_) break;
      } else if (type == kHdrl || type == kRec || type == kInfo) {
        // The children of these lists are read as the next chunks of this same loop, without
        // recursion.
        skip = 0;
      } else if (type == kStrl) {
        ParseStreamList(uint32_t(skip));
        skip = 0;
      }
    } else {
      // A chunk that claims to run past the end of the file ends the walk, so a cut-off legacy
      // index is not loaded at all.
      if (file_.Position() + size > fileSize_) break;
      if (id == kIdx1 && !odmlRead_) {
        // Entries are 16 bytes each: a size of 100 gives 6 entries and leaves 4 bytes to skip.
        idx1Loaded_ = LoadIdx1(size / 16);
        skip = size % 16;
      } else if (id == kAvih && !haveMainHeader_) {
        uint8_t avih[56] = {};
        const uint32_t n = std::min<uint32_t>(size, 56);
        if (!file_.ReadExact(avih, n)) break;
        haveMainHeader_ = true;
        // Kept for FinishStreams, which derives a video rate from it when the stream header has
        // none.
        usPerFrame_ = Le32(avih);
        skip = size - n;
      }
    }
    if (skip != 0 && !file_.SeekBy(int64_t(RoundEven(skip)))) break;
  }
  return true;
}

// Audio is counted in blocks of its format, whatever the stream header says. ParseStreamList calls
// this before it loads an index, because the format must be known first.
void AVIReadHandlerAVI2::SetIndexSampleSize(AVIStreamNode& node) {
  node.index.SetSampleSize(node.IsAudio() ? node.AudioBlockAlign() : node.hdr.dwSampleSize);
  node.totalBytes = 0;
}

// Reads one stream list and leaves the file at its end. A node is kept only with both a header and
// a format, while streamLists_ counts every list, so it can exceed the number of nodes.
void AVIReadHandlerAVI2::ParseStreamList(uint32_t listSize) {
  ++streamLists_;
  const uint64_t listEnd = file_.Position() + listSize;
  std::unique_ptr<AVIStreamNode> node;
  try {
    node = std::make_unique<AVIStreamNode>();
  } catch (const std::bad_alloc&) {
    file_.SeekTo(listEnd);
    return;
  }
  bool haveStrh = false, haveStrf = false, haveIndx = false, indexFailed = false;
  uint64_t n = listSize;
  uint32_t id = 0, size = 0;
  while (n >= 8 && file_.ReadChunkHeader(&id, &size)) {
    n -= 8;
    // A child larger than the rest of the list ends the parse, but what was read before it still
    // counts.
    if (size > n) break;
    // The last chunk's pad byte may lie outside the list: with 5 bytes left and a size of 5, the
    // padded 6 would wrap the unsigned count, so it is capped to reach 0.
    n -= std::min<uint64_t>(n, RoundEven(size));
    const uint64_t dataStart = file_.Position();
    const uint64_t next = dataStart + RoundEven(size);
    if (id == kStrh) {
      uint8_t b[56] = {};
      const uint32_t want = std::min<uint32_t>(size, 56);
      if (!file_.ReadExact(b, want)) break;
      node->hdr = ParseStreamHeader(b, want);
      node->intraOnly = false;
      haveStrh = true;
    } else if (id == kStrf && dataStart + size <= fileSize_) {
      // The size was checked against what the file holds before it is allocated.
      try {
        node->format.assign(size, 0);
      } catch (const std::bad_alloc&) {
        node->format.clear();
      }
      // Fails only after a failed allocation, in which case the format counts as absent and the
      // stream is dropped.
      if (node->format.size() == size) {
        if (!file_.ReadExact(node->format.data(), size)) {
          node->format.clear();
          break;
        }
        haveStrf = true;
        if (node->IsVideo()) {
          const uint32_t compression = FieldLe32(node->format.data(), size, fmtofs::kBiCompression);
          node->intraOnly = IsIntraOnlyFourCC(compression);
          // A header that names no handler takes the compression code of the format instead.
          if (node->hdr.fccHandler == 0) node->hdr.fccHandler = compression;
        }
      }
    } else if (id == kIndx && haveStrh && haveStrf) {
      // The index chunk is accepted only after header and format, because the sample size comes
      // from them.
      SetIndexSampleSize(*node);
      if (!LoadOdmlIndex(*node, nullptr, true)) indexFailed = true;
      haveIndx = true;
      odmlRead_ = true;
    }
    if (!file_.SeekTo(next)) break;
  }
  if (indexFailed) {
    // A partly failed index is kept, and marked faulty, if it covers more than 97 % of the stated
    // length. For 1000 samples, 971 are enough, while 970 ask for a rebuild.
    const uint64_t needed = uint64_t(0.97 * double(node->hdr.dwLength));
    if (node->index.SampleCount() > needed) {
      IndexFaulty = true;
    } else {
      odmlFailed_ = true;
    }
  }
  file_.SeekTo(listEnd);
  if (!haveStrh || !haveStrf) return;
  // A stream without an index of its own still needs its sample size before the legacy index or a
  // scan adds entries.
  if (!haveIndx) SetIndexSampleSize(*node);
  try {
    nodes_.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
  }
}

// The largest chunk size believed for this stream, never below 8 MiB. Video allows 8 bytes a
// pixel, so 1920 x 1080 gives 16588800; audio allows 60 seconds, so 176400 bytes a second give
// 10584000.
uint64_t AVIStreamNode::MaxPlausibleChunk() const {
  constexpr uint64_t kFloor = 8u << 20;
  uint64_t most = kFloor;
  if (IsVideo()) {
    const uint64_t w = uint64_t(std::abs(int64_t(int32_t(FieldLe32(format.data(), format.size(), 4)))));
    // The height may be negative for top-down pictures. Widening before abs keeps the lowest
    // 32-bit value valid, and the caps of 65536 keep the product within 64 bits.
    const uint64_t h = uint64_t(std::abs(int64_t(int32_t(FieldLe32(format.data(), format.size(), 8)))));
    most = std::max(most, std::min<uint64_t>(w, 65536) * std::min<uint64_t>(h, 65536) * 8);
  } else if (IsAudio()) {
    most = std::max<uint64_t>(most, uint64_t(FieldLe32(format.data(), format.size(), fmtofs::kWfAvgBytesPerSec)) * 60);
  }
  return most;
}

bool AVIReadHandlerAVI2::IsPlausibleChunk(const AVIStreamNode& node, uint64_t position, uint32_t size) const {
  const uint64_t bytes = size & ~AVIReadIndex::kKeyBit;
  // The position is tested first, so that the subtraction after it cannot wrap.
  return position <= fileSize_ && bytes <= fileSize_ - position && bytes <= node.MaxPlausibleChunk();
}

void AVIReadHandlerAVI2::NoteDamagedChunk(AVIStreamNode& node, uint64_t position, uint32_t size) {
  ++node.damagedChunks;
  damageFound_ = true;
  // A crafted index may hold millions of such entries: the log names the
  // first hundred, the count per stream follows when the index is complete.
  if (damagedLogged_ >= 100) return;
  ++damagedLogged_;
  // While ParseStreamList is still loading an index, its node is not in the list yet. The search
  // then ends at the list's size, which is the number the node gets if it is kept.
  size_t sn = 0;
  while (sn < nodes_.size() && nodes_[sn].get() != &node) ++sn;
  const std::string line = "   - Damaged chunk : stream " + std::to_string(sn) + ", chunk " +
                           std::to_string(node.index.ChunkCount()) + " at " + std::to_string(position) + ", size " +
                           std::to_string(size & ~AVIReadIndex::kKeyBit);
  LogAnsi(line.c_str());
}

bool AVIReadHandlerAVI2::AddIndexEntry(AVIStreamNode& node, uint64_t position, uint32_t size) {
  // Every chunk has an 8-byte header in the file, so no honest index lists
  // more chunks than that; a crafted one that does is refused.
  if (indexedChunks_ >= fileSize_ / 8 + 1) return false;
  if (!IsPlausibleChunk(node, position, size)) {
    NoteDamagedChunk(node, position, size);
    // The damaged chunk keeps its place in the index under a marker size, so the chunks after it
    // keep their numbers.
    if (!node.index.Add(position, AVIReadIndex::kDamagedSize)) return false;
    ++indexedChunks_;
    return true;
  }
  if (!node.index.Add(position, size)) return false;
  ++indexedChunks_;
  node.totalBytes += size & ~AVIReadIndex::kKeyBit;
  return true;
}

bool AVIReadHandlerAVI2::LoadIdx1(uint32_t count) {
  const uint64_t movie = movieStart_;
  bool relative = false;
  uint8_t batch[32 * 16];
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min<uint32_t>(32, count - done);
    if (!file_.ReadExact(batch, size_t(n) * 16)) {
      // Half an index is worse than none: all streams are emptied, and the false answer lets Open
      // ask for a scan.
      for (auto& node : nodes_) {
        node->index.Clear();
        node->totalBytes = 0;
      }
      return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = batch + i * 16;
      const uint32_t ckid = Le32(e), flags = Le32(e + 4), offset = Le32(e + 8);
      const uint32_t length = Le32(e + 12) & ~AVIReadIndex::kKeyBit;
      // Offsets count either from the start of the file or from the movie list's type bytes. One
      // that lies before the movie data, or any when that data starts at 4 GiB or later, must be
      // relative; once seen, this holds for all later entries.
      if (!relative && (movie >= (1ull << 32) || offset < movie)) relative = true;
      if (IsPaletteChange(ckid)) continue;
      const uint32_t sn = ChunkStreamNumber(ckid);
      if (sn >= nodes_.size()) continue;
      // The result points past the 8-byte chunk header. With movie data at 2048, a relative offset
      // of 4 and an absolute one of 2048 both give 2056.
      const uint64_t pos = relative ? movie - 4 + uint64_t(offset) + 8 : uint64_t(offset) + 8;
      // Flag 0x10 marks a keyframe; an empty chunk is never entered as one.
      const uint32_t size = length | (((flags & 0x10) && length) ? AVIReadIndex::kKeyBit : 0);
      AddIndexEntry(*nodes_[sn], pos, size);
    }
    done += n;
  }
  return true;
}

// Reads an index at the given position, or at the current one when it is null, and puts the file
// back where it was on success and failure alike. A super index calls this once more for each
// standard index it lists.
bool AVIReadHandlerAVI2::LoadOdmlIndex(AVIStreamNode& node, const uint64_t* position, bool allowSuper) {
  const uint64_t remembered = file_.Position();
  auto fail = [&] {
    file_.SeekTo(remembered);
    return false;
  };
  if (position && !file_.SeekTo(*position)) return fail();
  uint8_t h[24];
  if (!file_.ReadExact(h, sizeof h)) return fail();
  const uint16_t longsPerEntry = Le16(h);
  const uint8_t type = h[3];
  const uint32_t entries = Le32(h + 4);
  const uint64_t base = Le64(h + 12);
  bool ok = true;
  if (type == 0 && longsPerEntry == 4) {
    // One level only: a standard index that claims to be a super index again
    // (or a super index pointing at itself) is a failed index, not a recursion.
    if (!allowSuper) return fail();
    uint8_t batch[64 * 16];
    for (uint32_t done = 0; done < entries;) {
      const uint32_t n = std::min<uint32_t>(64, entries - done);
      if (!file_.ReadExact(batch, size_t(n) * 16)) {
        ok = false;
        break;
      }
      const uint64_t resume = file_.Position();
      for (uint32_t i = 0; i < n; ++i) {
        // The entry points at the chunk header of the standard index; the 8 bytes added lead to
        // its body.
        const uint64_t sub = Le64(batch + i * 16) + 8;
        // One failed part does not stop the others, so ParseStreamList can judge how much of the
        // stream was covered.
        if (!LoadOdmlIndex(node, &sub, false)) ok = false;
      }
      file_.SeekTo(resume);
      done += n;
    }
  } else if (type == 1 && (longsPerEntry == 2 || longsPerEntry == 3 || longsPerEntry == 6)) {
    // Whole entries that fit the 1024-byte batch: 128 of 8 bytes, 85 of 12 or 42 of 24.
    const uint32_t perBatch = 256 / longsPerEntry;
    const uint32_t entryBytes = longsPerEntry * 4u;
    uint8_t batch[1024];
    for (uint32_t done = 0; done < entries && ok;) {
      const uint32_t n = std::min<uint32_t>(perBatch, entries - done);
      if (!file_.ReadExact(batch, size_t(n) * entryBytes)) {
        ok = false;
        break;
      }
      for (uint32_t i = 0; i < n && ok; ++i) {
        const uint8_t* e = batch + i * entryBytes;
        const uint64_t pos = uint64_t(Le32(e)) + base;
        // A standard index sets the bit for chunks that are not keyframes, the reverse of
        // AVIReadIndex, so it is flipped. Entries of six values have their size in the third and
        // all count as keyframes.
        const uint32_t size = longsPerEntry == 6 ? (Le32(e + 8) | AVIReadIndex::kKeyBit)
                                                 : (Le32(e + 4) ^ AVIReadIndex::kKeyBit);
        if (!AddIndexEntry(node, pos, size)) ok = false;
      }
      done += n;
    }
  } else {
    ok = false;
  }
  file_.SeekTo(remembered);
  return ok;
}

void AVIReadHandlerAVI2::FinishStreams() {
  for (size_t sn = 0; sn < nodes_.size(); ++sn) {
    AVIStreamNode& node = *nodes_[sn];
    node.index.Finish();
    if (node.damagedChunks > 0) {
      const std::string line = "   - Damaged chunks : stream " + std::to_string(sn) + " : " +
                               std::to_string(node.damagedChunks);
      LogAnsi(line.c_str());
    }
    node.vbr = node.index.IsVbr();
    node.sampleCount = node.index.SampleCount();
    node.chunkCount = node.index.ChunkCount();
    // The index received its sample size earlier, so clearing the header's field does not change
    // the counts just taken.
    if (node.IsVideo()) node.hdr.dwSampleSize = 0;
    if (node.hdr.dwRate == 0 || node.hdr.dwScale == 0) {
      if (node.IsVideo() && haveMainHeader_ && usPerFrame_ != 0) {
        // Microseconds per frame become a fraction: 40000 gives 1000000 / 40000, or 25 frames a
        // second.
        node.hdr.dwRate = 1000000;
        node.hdr.dwScale = usPerFrame_;
      } else if (node.IsAudio()) {
        // Bytes a second over bytes a block gives blocks a second: 176400 / 4 is 44100.
        node.hdr.dwRate = FieldLe32(node.format.data(), node.format.size(), fmtofs::kWfAvgBytesPerSec);
        node.hdr.dwScale = FieldLe16(node.format.data(), node.format.size(), fmtofs::kWfBlockAlign);
      }
      // A stream still without a rate or a scale runs at 15 frames a second,
      // so that every reader of its header and every sample time works; the
      // node remembers that the file states no timing (the prober shows that).
      if (node.hdr.dwRate == 0 || node.hdr.dwScale == 0) {
        node.hdr.dwRate = 15;
        node.hdr.dwScale = 1;
        node.timingInvented = true;
      }
    }
  }
}

// The index counts only streams of the wanted type, and type 0 matches all. In a file with one
// video and two audio streams, audio index 1 is node 2, and that node number is what the stream
// gets for its reads. The caller owns the result.
IAVIReadStream* AVIReadHandlerAVI2::GetStream(FOURCC type, int index) {
  if (index < 0) return nullptr;
  int matches = 0;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    AVIStreamNode* node = nodes_[i].get();
    if (type != 0 && node->hdr.fccType != type) continue;
    if (matches++ != index) continue;
    try {
      return new AVIReadStream(this, node, uint32_t(i), log_);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return nullptr;
}

HRESULT AVIReadHandlerAVI2::GetFileInfo(AVIFILEINFOW* info, int32_t size) {
  if (!info) return E_FAIL;
  // The file's figures are those of its first video stream, or of its first audio stream when
  // there is no video.
  IAVIReadStream* stream = GetStream(streamtypeVIDEO, 0);
  if (!stream) stream = GetStream(streamtypeAUDIO, 0);
  if (!stream) return E_FAIL;
  AVISTREAMINFOW si{};
  const HRESULT hr = stream->Info(&si, sizeof si);
  delete stream;
  if (hr < 0) return E_FAIL;
  AVIFILEINFOW fi{};
  fi.dwMaxBytesPerSec = 0;
  fi.dwFlags = si.dwFlags;
  fi.dwCaps = si.dwCaps;
  fi.dwStreams = streamLists_;
  fi.dwSuggestedBufferSize = si.dwSuggestedBufferSize;
  fi.dwWidth = uint32_t(si.rcFrame.right - si.rcFrame.left);
  fi.dwHeight = uint32_t(si.rcFrame.bottom - si.rcFrame.top);
  fi.dwScale = si.dwScale;
  fi.dwRate = si.dwRate;
  fi.dwLength = si.dwLength;
  fi.dwEditCount = 0;
  if (size > 0) {
    // A smaller buffer gets the leading part of the structure, and a larger one has its tail
    // zeroed.
    const size_t n = std::min<size_t>(size_t(size), sizeof fi);
    std::memcpy(info, &fi, n);
    if (size_t(size) > n) std::memset(reinterpret_cast<uint8_t*>(info) + n, 0, size_t(size) - n);
  }
  return S_OK;
}

// A single damaged chunk in any stream turns this off for the whole file.
bool AVIReadHandlerAVI2::IsReadAheadActive() { return !readAheadStreams_.empty() && !damageFound_; }

int64_t AVIReadHandlerAVI2::ReadData(uint32_t stream, void* buffer, uint64_t position, uint32_t length) {
  return file_.ReadAhead(buffer, length, position, stream);
}

int64_t AVIReadHandlerAVI2::ReadDataView(uint32_t stream, void* scratch, uint64_t position, uint32_t length,
                                         const uint8_t** data) {
  return file_.ReadAheadView(length, position, stream, static_cast<uint8_t*>(scratch), data);
}

bool AVIReadHandlerAVI2::EnableStreamReadAhead(uint32_t stream) {
  try {
    // Only a stream not yet in the set raises the count, so enabling twice needs just one
    // disabling.
    if (readAheadStreams_.insert(stream).second) ++cachedStreams_;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void AVIReadHandlerAVI2::DisableStreamReadAhead(uint32_t stream) {
  if (readAheadStreams_.erase(stream)) --cachedStreams_;
}

}  // namespace orv::avi
