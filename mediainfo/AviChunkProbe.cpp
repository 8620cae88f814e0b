// The AVI chunk probe and the AVI frame rate.

#include "mediainfo/AviChunkProbe.h"

#include "container/avi/AviBytes.h"
#include "container/avi/AviReader.h"
#include "container/avi/File64.h"

namespace orv {

namespace {

// Riff and List compare the type behind a RIFF or LIST header, Plain compares the chunk id itself.
enum class ChunkKind { Riff, List, Plain };

// Reads chunk headers from the current position until the wanted chunk (or
// form or list type) is met; the file then stands just behind it.
bool FindAviChunk(avi::File64& file, uint32_t wanted, ChunkKind kind) {
  static constexpr uint32_t kRiff = AviFourCC("RIFF");
  static constexpr uint32_t kList = AviFourCC("LIST");
  for (;;) {
    uint32_t id = 0, size = 0;
    if (!file.ReadChunkHeader(&id, &size)) return false;
    // Read as signed, a size of 2 GB or more turns negative and ends the search below, unless this
    // chunk is the wanted one.
    int64_t remaining = int32_t(size);
    const uint32_t container = kind == ChunkKind::Riff ? kRiff : kList;
    if (kind != ChunkKind::Plain && id == container) {
      uint8_t t[4];
      if (!file.ReadExact(t, 4)) return false;
      if (avi::Le32(t) == wanted) return true;
      // The type just read counts as part of the chunk's size; without this the skip would land 4
      // bytes too far.
      remaining -= 4;
    } else if (kind == ChunkKind::Plain && id == wanted) {
      return true;
    }
    if (remaining < 0) return false;
    if (remaining == 0) {
      // An empty chunk with id 0 is taken as zero fill and ends the walk; other empty chunks are
      // stepped over.
      if (id == 0) return false;
      continue;
    }
    // Chunks are padded to even length, so a size of 5 skips 6 bytes. Unwanted containers are
    // skipped whole, never entered.
    if (!file.SeekBy(remaining + (remaining & 1))) return false;
  }
}

struct Step {
  uint32_t fourcc;
  ChunkKind kind;
};

// Rewinds first, so chains do not depend on their order. A matched container leaves the file just
// behind its type, where the next step starts with the children.
bool RunChain(avi::File64& file, std::initializer_list<Step> chain) {
  if (!file.SeekTo(0)) return false;
  for (const Step& s : chain) {
    if (!FindAviChunk(file, s.fourcc, s.kind)) return false;
  }
  return true;
}

float RateOf(const AVISTREAMINFOW& si) {
  const uint32_t scale = si.dwScale ? si.dwScale : 1;
  return float(si.dwRate) / float(scale);
}

}  // namespace

void ProbeAviChunks(const QString& path, uint8_t* isAvi, uint8_t* hasIdx1, uint8_t* hasAvix, uint8_t* hasIndx,
                    uint8_t* hasOdml) {
  for (uint8_t* f : {isAvi, hasIdx1, hasAvix, hasIndx, hasOdml}) {
    if (f) *f = 0;
  }
  avi::File64 file;
  if (!file.Open(path)) return;
  const Step avi{AviFourCC("AVI "), ChunkKind::Riff};
  const Step hdrl{AviFourCC("hdrl"), ChunkKind::List};
  if (isAvi) *isAvi = RunChain(file, {avi});
  if (hasIdx1) *hasIdx1 = RunChain(file, {avi, {AviFourCC("idx1"), ChunkKind::Plain}});
  if (hasOdml) *hasOdml = RunChain(file, {avi, hdrl, {AviFourCC("odml"), ChunkKind::List}});
  if (hasIndx) {
    *hasIndx = RunChain(file, {avi, hdrl, {AviFourCC("strl"), ChunkKind::List}, {AviFourCC("indx"), ChunkKind::Plain}});
  }
  // Starting at the file's head, the walk jumps over the whole first RIFF form to reach a later
  // one.
  if (hasAvix) *hasAvix = RunChain(file, {{AviFourCC("AVIX"), ChunkKind::Riff}});
}

// Asks the standard handler for its first video stream, and if that gives no information, opens
// the file with the AVI2 reader and looks for a video stream by type.
void GetAviVideoFrameRate(const QString& path, float* frameRate) {
  if (!frameRate) return;
  *frameRate = 0;
  AVISTREAMINFOW si{};
  IAVIReadHandler* lib = nullptr;
  if (CreateAVIReadHandlerSTD(&lib, path, {}, {}) == S_OK) {
    IAVIReadStream* s = lib->GetStream(streamtypeVIDEO, 0);
    const bool ok = s && s->Info(&si, sizeof si) >= 0;
    // The stream belongs to the caller and goes before its handler is released.
    delete s;
    if (ok) {
      *frameRate = RateOf(si);
      ReleaseAVIReadHandler(&lib);
      return;
    }
  }
  ReleaseAVIReadHandler(&lib);
  IAVIReadHandler* own = nullptr;
  AVIFILEINFOW fi{};
  if (CreateAVIReadHandlerAVI2(&own, path, {}, {}, kAviIndexNever, 0) == S_OK && own->GetFileInfo(&fi, sizeof fi) >= 0) {
    for (uint32_t i = 0; i < fi.dwStreams; ++i) {
      IAVIReadStream* s = own->GetStream(0, int(i));
      if (!s) break;
      const bool video = s->Info(&si, sizeof si) >= 0 && si.fccType == streamtypeVIDEO;
      delete s;
      if (video) {
        *frameRate = RateOf(si);
        break;
      }
    }
  }
  ReleaseAVIReadHandler(&own);
}

}  // namespace orv
