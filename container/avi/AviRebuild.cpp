// Index rebuild by scanning the movie data of a damaged or unindexed AVI
// file: chunk headers are checked, garbage is skipped byte-wise until a
// plausible header turns up, and keyframes are decided from the video
// bitstream where the codec allows, else by chunk size.

#include "container/avi/AviNativeReader.h"

#include "container/avi/AviBytes.h"

#include <algorithm>
#include <string>

namespace orv::avi {

namespace {

constexpr uint32_t kRiff = AviFourCC("RIFF");
constexpr uint32_t kList = AviFourCC("LIST");
constexpr uint32_t kAvix = AviFourCC("AVIX");
constexpr uint32_t kMovi = AviFourCC("movi");
constexpr uint32_t kRec = AviFourCC("rec ");

constexpr uint64_t RoundEven(uint64_t n) { return n + (n & 1); }

bool IsStartOfImage(const uint8_t* b) {
  return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && (b[3] == 0xDB || b[3] == 0xE0);
}

// The id's last two characters are those of its stream's kind: "dc" or
// "db" for video, "wb" for audio.
bool IsDataChunkOfKind(uint32_t id, const AVIStreamNode& node) {
  const uint32_t kind = id >> 16;
  if (node.IsVideo()) return kind == (AviFourCC("00dc") >> 16) || kind == (AviFourCC("00db") >> 16);
  if (node.IsAudio()) return kind == (AviFourCC("00wb") >> 16);
  return false;
}

}  // namespace

bool AVIReadHandlerAVI2::DecideRebuildKey(AVIStreamNode& node, uint32_t size, bool* key) {
  AviRebuildState& st = node.rebuild;
  bool k = node.totalBytes == 0 || node.intraOnly;
  if (size == 0) k = false;
  if (node.IsVideo() && size > 0) {
    if (st.bitstreamTest) {
      const uint32_t n = std::min<uint32_t>(size, uint32_t(st.peek.size()));
      if (file_.ReadAt(st.peek.data(), n, file_.Position()) != int64_t(n)) return false;
      k = k || BitstreamIsKeyFrameLoose(node.hdr.fccHandler, st.peek.data(), int32_t(n), int32_t(std::min<uint32_t>(size, INT32_MAX)),
                                        &st.header);
      if (k) {
        ++st.bitstreamKeys;
        st.sinceKey = 0;
      }
    }
    if (!k) {
      st.averageSize = uint32_t((uint64_t(st.averageSize) + size) / 2);
      ++st.sinceKey;
      if (st.sinceKey > st.maxKeyGap && size >= st.averageSize) {
        k = true;
        ++st.sizeKeys;
        st.sinceKey = 0;
      }
    }
  }
  *key = k;
  return true;
}

void AVIReadHandlerAVI2::Rebuild(uint64_t movieStart, uint32_t movieSize, bool odml) {
  LogAnsi("AVI Reconstructing ...");
  indexRebuilt_ = true;
  file_.SeekTo(movieStart);
  bool movieMode = !odml;
  int64_t remaining = movieSize;
  const uint64_t fileSize = file_.Size();

  uint32_t maxChunk = 100000;
  for (auto& n : nodes_) maxChunk = std::max(maxChunk, n->hdr.dwSuggestedBufferSize);

  indexedChunks_ = 0;
  for (auto& np : nodes_) {
    AVIStreamNode& node = *np;
    node.index.Clear();
    node.totalBytes = 0;
    AviRebuildState& st = node.rebuild;
    st.bitstreamTest = false;
    st.header = BitstreamHeaderInfo{};
    st.bitstreamKeys = st.sizeKeys = st.sinceKey = 0;
    st.averageSize = 0;
    if (!node.IsVideo()) continue;
    if (keyframeTestSwitch_ == 0 && BitstreamIsSupported(node.hdr.fccHandler)) {
      st.bitstreamTest = true;
      BitstreamParseHeader(node.hdr.fccHandler, node.format.data(),
                           int32_t(std::min<size_t>(node.format.size(), INT32_MAX)), &st.header, false);
    }
    const float fps = node.hdr.dwRate && node.hdr.dwScale ? float(node.hdr.dwRate) / float(node.hdr.dwScale) : 30.0f;
    const float gap = fps * (st.bitstreamTest ? 20.0f : 10.0f);
    st.maxKeyGap = gap >= 2147483647.0f ? INT32_MAX : int(gap);
    std::string line = "   - Video : ";
    for (int i = 0; i < 4; ++i) line += char(uint8_t(node.hdr.fccHandler >> (8 * i)));
    LogAnsi(line.c_str());
  }

  ReportProgress(0);
  int lastProgress = 0;
  bool resync = false;
  bool expectChunk = true;  // the previous chunk was whole, so a header is due here
  uint64_t corrupted = 0;
  for (;;) {
    const uint64_t headerStart = file_.Position();
    if (AbortRequested() || headerStart >= fileSize) break;
    int progress = 0;
    if (movieMode) {
      if (remaining < 8) break;
      const int64_t done = std::clamp<int64_t>(int64_t(movieSize) - remaining, 0, movieSize);
      progress = movieSize ? int(done * 1000 / movieSize) : 0;
    } else if (fileSize > movieStart) {
      progress = int(std::min<uint64_t>(headerStart - std::min(headerStart, movieStart), fileSize - movieStart) * 1000 /
                     (fileSize - movieStart));
    }
    if (progress > lastProgress) {
      ReportProgress(progress);
      lastProgress = progress;
    }
    uint32_t id = 0, size = 0;
    if (!file_.ReadChunkHeader(&id, &size)) break;
    const uint64_t dataStart = file_.Position();
    bool accepted = IsValidChunkId(id) && dataStart + size <= fileSize;
    if (resync && accepted) {
      accepted = size <= maxChunk;
      const uint64_t chunkEnd = dataStart + RoundEven(size);
      if (accepted && fileSize >= 8 && chunkEnd <= fileSize - 8) {
        uint8_t next[8];
        if (file_.ReadAt(next, 8, chunkEnd) != 8) break;
        // A next header of a data chunk whose own size was hit still marks
        // where a chunk is due.
        const uint32_t nextId = Le32(next);
        const bool nextPlausible =
            IsValidChunkId(nextId) && (chunkEnd + 8 + Le32(next + 4) <= fileSize ||
                                       (StartsWithTwoDigits(nextId) && ChunkStreamNumber(nextId) < nodes_.size()));
        if (!nextPlausible) {
          accepted = false;
          const uint32_t sn = ChunkStreamNumber(id);
          if (sn < nodes_.size() && nodes_[sn]->intraOnly) {
            uint8_t soi[4];
            const int64_t got = file_.ReadAt(soi, 4, dataStart);
            if (got < 0) break;
            accepted = got == 4 && IsStartOfImage(soi);
          }
        }
      }
    }
    if (!accepted && IsValidChunkId(id) && StartsWithTwoDigits(id) && !IsPaletteChange(id) &&
        ChunkStreamNumber(id) < nodes_.size() && (expectChunk || IsDataChunkOfKind(id, *nodes_[ChunkStreamNumber(id)])) &&
        !IsPlausibleChunk(*nodes_[ChunkStreamNumber(id)], dataStart, size)) {
      // A data chunk whose size cannot be true, where a chunk was due or
      // with the exact id of its stream's kind: its header was hit. It stays
      // in the index as a damaged sample (the copy fills it), and the scan
      // looks for the next chunk inside its data.
      if (!AddIndexEntry(*nodes_[ChunkStreamNumber(id)], dataStart, size)) break;
      resync = true;
      movieMode = false;
      expectChunk = false;
      continue;
    }
    expectChunk = accepted;
    if (!accepted) {
      // Garbage: move on to the first byte that may start a chunk id.
      resync = true;
      movieMode = false;
      uint8_t h[8];
      PutLe32(h, id);
      PutLe32(h + 4, size);
      uint64_t step = 8;
      if (id == 0 && size != 0) {
        for (uint64_t n = 0; n < 4; ++n) {
          if (IsChunkIdChar(h[4 + n])) {
            step = 4 + n;
            break;
          }
        }
      } else if (id != 0) {
        for (uint64_t n = 1; n < 8; ++n) {
          if (IsChunkIdChar(h[n])) {
            step = n;
            break;
          }
        }
      }
      corrupted += step;
      if (!file_.SeekTo(headerStart + step)) break;
      continue;
    }
    if (StartsWithTwoDigits(id) && !IsPaletteChange(id)) {
      const uint32_t sn = ChunkStreamNumber(id);
      if (sn < nodes_.size()) {
        bool key = false;
        if (!DecideRebuildKey(*nodes_[sn], size, &key)) break;
        AddIndexEntry(*nodes_[sn], dataStart, (size & ~AVIReadIndex::kKeyBit) | (key ? AVIReadIndex::kKeyBit : 0));
      }
    }
    if (size == 0) {
      remaining -= 8;
      continue;
    }
    uint64_t skip = RoundEven(size);
    if (id == kRiff || id == kList) {
      uint8_t t[4];
      if (!file_.ReadExact(t, 4)) break;
      const uint32_t type = Le32(t);
      if ((id == kRiff && type == kAvix) || (id == kList && (type == kMovi || type == kRec))) {
        remaining -= 12;
        continue;
      }
      skip = skip >= 4 ? skip - 4 : 0;
    }
    remaining -= int64_t(RoundEven(size)) + 8;
    if (!file_.SeekTo(file_.Position() + skip)) break;
  }

  ReportProgress(1000);
  if (resync) damageFound_ = true;
  for (auto& np : nodes_) {
    if (!np->IsVideo() || np->rebuild.bitstreamKeys == 0) continue;
    LogAnsi(("   - Keyframes : " + std::to_string(np->rebuild.bitstreamKeys)).c_str());
  }
  if (corrupted > 0 && fileSize > 0) {
    const std::string line = "   - Corrupted size : " + std::to_string(corrupted / 1024) + " / " +
                             std::to_string(fileSize / 1024) + " KB (" + std::to_string(corrupted * 100 / fileSize) +
                             "%)";
    LogAnsi(line.c_str());
  }
}

}  // namespace orv::avi
