// Finds the content encodings of a Matroska file that ask nothing of the
// reader (see FfmMatroskaEncodings.h). Only the EBML header, the segment's
// top-level element headers up to the first cluster and the Tracks element
// are read.

#include "container/ffmpeg/FfmMatroskaEncodings.h"

#include "container/ffmpeg/FfmMatroskaEbml.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace orv {

namespace {

using namespace mkvid;

constexpr uint8_t kVoid = 0xEC;
constexpr uint64_t kHeaderRemoval = 3;

// The track descriptions are read whole only up to this size, and only this
// many top-level elements are passed over to find them.
constexpr uint64_t kMaxTracksBytes = 4u << 20;
constexpr int kMaxTopLevelElements = 4096;

using Element = ElementHeader;

bool ReadAt(int fd, int64_t at, uint8_t* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(at + int64_t(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// The element header at file position at; false past the end or when it
// does not parse.
bool ElementAt(int fd, int64_t at, int64_t fileSize, Element* e) {
  uint8_t head[12];
  const size_t avail = size_t(std::min<int64_t>(sizeof head, fileSize - at));
  if (at < 0 || at >= fileSize || !ReadAt(fd, at, head, avail)) return false;
  return ParseElementHeader(head, avail, e);
}

uint64_t UnsignedValue(const uint8_t* p, uint64_t size) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < std::min<uint64_t>(size, 8); ++i) v = (v << 8) | p[i];
  return v;
}

// Calls visit(element, content) for each child of the content [p, p + n);
// stops at the first child that does not fit.
template <typename Visit>
void ForEachChild(const uint8_t* p, uint64_t n, Visit&& visit) {
  uint64_t at = 0;
  while (at < n) {
    Element e;
    if (!ParseElementHeader(p + at, size_t(n - at), &e) || e.UnknownSize || e.Size > n - at - e.HeaderSize) return;
    visit(e, p + at + e.HeaderSize, at);
    at += e.HeaderSize + e.Size;
  }
}

// Whether one ContentEncoding asks nothing of the reader.
bool EncodingAsksNothing(const uint8_t* p, uint64_t n) {
  uint64_t type = 0;
  bool compression = false, encryption = false;
  uint64_t algo = 0;  // zlib unless stated
  uint64_t settings = 0;
  ForEachChild(p, n, [&](const Element& e, const uint8_t* content, uint64_t) {
    if (e.Id == kContentEncodingType) {
      type = UnsignedValue(content, e.Size);
    } else if (e.Id == kContentEncryption) {
      encryption = true;
    } else if (e.Id == kContentCompression) {
      compression = true;
      ForEachChild(content, e.Size, [&](const Element& c, const uint8_t* value, uint64_t) {
        if (c.Id == kContentCompAlgo) algo = UnsignedValue(value, c.Size);
        if (c.Id == kContentCompSettings) settings = c.Size;
      });
    }
  });
  return type == 0 && !encryption && (!compression || (algo == kHeaderRemoval && settings == 0));
}

// A Void element header for an element of `length` bytes in all.
bool VoidPatch(int64_t at, uint64_t length, FfmBytePatch* patch) {
  patch->At = at;
  patch->Bytes[0] = kVoid;
  if (length < 2) return false;
  if (length - 2 <= 126) {
    patch->Bytes[1] = uint8_t(0x80 | (length - 2));
    patch->Size = 2;
  } else if (length - 3 <= 16382) {
    patch->Bytes[1] = uint8_t(0x40 | ((length - 3) >> 8));
    patch->Bytes[2] = uint8_t(length - 3);
    patch->Size = 3;
  } else if (length >= 9 && length - 9 < (uint64_t(1) << 56) - 1) {
    patch->Bytes[1] = 0x01;
    for (int i = 0; i < 7; ++i) patch->Bytes[2 + i] = uint8_t((length - 9) >> (8 * (6 - i)));
    patch->Size = 9;
  } else {
    return false;
  }
  return true;
}

void FindInTracks(const uint8_t* tracks, uint64_t n, int64_t base, std::vector<FfmBytePatch>* patches) {
  ForEachChild(tracks, n, [&](const Element& entry, const uint8_t* entryContent, uint64_t entryAt) {
    if (entry.Id != kTrackEntry) return;
    ForEachChild(entryContent, entry.Size, [&](const Element& e, const uint8_t* content, uint64_t at) {
      if (e.Id != kContentEncodings) return;
      bool any = false, allNothing = true;
      ForEachChild(content, e.Size, [&](const Element& c, const uint8_t* encoding, uint64_t) {
        if (c.Id != kContentEncoding) return;
        any = true;
        allNothing = allNothing && EncodingAsksNothing(encoding, c.Size);
      });
      FfmBytePatch patch;
      if (any && allNothing &&
          VoidPatch(base + int64_t(entryAt + entry.HeaderSize + at), e.HeaderSize + e.Size, &patch))
        patches->push_back(patch);
    });
  });
}

}  // namespace

std::vector<FfmBytePatch> FfmFindNoOpEncodings(int fd) {
  std::vector<FfmBytePatch> patches;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return patches;
  const int64_t fileSize = st.st_size;
  Element e;
  if (!ElementAt(fd, 0, fileSize, &e) || e.Id != kEbmlHeader || e.UnknownSize) return patches;
  int64_t at = int64_t(e.HeaderSize + e.Size);
  if (e.Size > uint64_t(fileSize) || !ElementAt(fd, at, fileSize, &e) || e.Id != kSegment) return patches;
  at += e.HeaderSize;
  const int64_t end = e.UnknownSize || e.Size > uint64_t(fileSize - at) ? fileSize : at + int64_t(e.Size);
  try {
    for (int n = 0; n < kMaxTopLevelElements && at < end && ElementAt(fd, at, fileSize, &e); ++n) {
      if (e.Id == kCluster || e.UnknownSize || e.Size > uint64_t(end - at)) break;
      if (e.Id == kTracks && e.Size <= kMaxTracksBytes) {
        std::vector<uint8_t> tracks(e.Size);
        if (!ReadAt(fd, at + e.HeaderSize, tracks.data(), tracks.size())) break;
        FindInTracks(tracks.data(), tracks.size(), at + e.HeaderSize, &patches);
      }
      at += int64_t(e.HeaderSize + e.Size);
    }
  } catch (const std::bad_alloc&) {
    patches.clear();
  }
  return patches;
}

void FfmApplyBytePatches(const std::vector<FfmBytePatch>& patches, int64_t pos, uint8_t* buf, int n) {
  for (const FfmBytePatch& p : patches) {
    const int64_t from = std::max(p.At, pos);
    const int64_t to = std::min(p.At + p.Size, pos + n);
    for (int64_t i = from; i < to; ++i) buf[i - pos] = p.Bytes[i - p.At];
  }
}

}  // namespace orv
