// A walk over a Matroska file's blocks that reads only element headers and
// the length prefixes of one track's units, never the units' bytes: the
// in-band parameter-set answer needs no pass over every packet of a file
// whose picture track holds no parameter-set unit at all.

#include "container/ffmpeg/FfmMatroskaProbe.h"

#include "container/ffmpeg/FfmMatroskaEbml.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orv {

namespace {

using namespace mkvid;

// Elements the walk visits in all: a file with more is left to the full pass.
constexpr int kMaxElements = 1 << 20;

// Reads through a small window refilled by pread, so that skipping a
// picture's bytes costs nothing and the descriptor's own position (the
// demuxer's) is never moved.
class WindowReader {
 public:
  WindowReader(int fd, int64_t size) : fd_(fd), size_(size) {}

  int64_t Size() const { return size_; }

  bool Read(int64_t pos, uint8_t* out, int n) {
    if (pos < 0 || n <= 0 || n > kWindow || pos > size_ - n) return false;
    if (pos < start_ || pos + n > start_ + length_) {
      int64_t got = 0;
      const int64_t want = std::min<int64_t>(kWindow, size_ - pos);
      while (got < want) {
        const ssize_t r = ::pread(fd_, buf_ + got, size_t(want - got), off_t(pos + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
      }
      if (got < n) return false;
      start_ = pos;
      length_ = got;
    }
    std::memcpy(out, buf_ + (pos - start_), size_t(n));
    return true;
  }

 private:
  static constexpr int kWindow = 4096;
  int fd_;
  int64_t size_;
  int64_t start_ = 0, length_ = 0;
  uint8_t buf_[kWindow];
};

struct Element {
  uint32_t id = 0;
  int64_t data = 0;  // where its data starts
  int64_t end = 0;   // where it ends
};

// The element at `pos` inside [pos, parentEnd): its id (1 to 4 bytes) and a
// known size (1 to 8 bytes) that keeps it inside its parent.
bool ReadElement(WindowReader& r, int64_t pos, int64_t parentEnd, bool unknownSizeToEnd, Element* e) {
  uint8_t b[12];
  const int avail = int(std::min<int64_t>(sizeof b, r.Size() - pos));
  ElementHeader h;
  if (!r.Read(pos, b, avail) || !ParseElementHeader(b, size_t(avail), &h)) return false;
  e->id = h.Id;
  e->data = pos + h.HeaderSize;
  if (h.UnknownSize) {
    if (!unknownSizeToEnd) return false;
    e->end = parentEnd;
  } else {
    if (h.Size > uint64_t(parentEnd - e->data)) return false;
    e->end = e->data + int64_t(h.Size);
  }
  return e->data <= parentEnd;
}

// A block's frame of the track, framed as the packets' parameter-set search
// reads it (units behind big-endian lengths, only the last four bytes of a
// longer length counting, the walk ending at the first length that does not
// fit). True for a block of another track; false when one of its units is a
// sequence or picture parameter set, or the block is not one frame the walk
// can read.
bool FrameHoldsNoParamSets(WindowReader& r, int64_t start, int64_t end, uint64_t track, int nalLengthSize) {
  uint8_t b[8];
  if (!r.Read(start, b, 1) || b[0] == 0) return false;
  int numberLength = 1;
  while (!(b[0] & (0x80 >> (numberLength - 1)))) ++numberLength;
  if (!r.Read(start, b, numberLength)) return false;
  uint64_t number = b[0] & (0xFF >> numberLength);
  for (int i = 1; i < numberLength; ++i) number = number << 8 | b[i];
  if (number != track) return true;
  // Track number, 16-bit time, flags; a laced block holds several frames.
  const int64_t frame = start + numberLength + 3;
  if (frame > end || !r.Read(frame - 1, b, 1) || (b[0] & 0x06)) return false;
  const int64_t size = end - frame;
  int64_t p = 0;
  while (p + nalLengthSize < size) {
    uint8_t len[8];
    if (!r.Read(frame + p, len, nalLengthSize)) return false;
    uint32_t value = 0;
    for (int i = 0; i < nalLengthSize; ++i) value = value << 8 | len[i];
    const int32_t unit = int32_t(value);
    if (unit <= 0) break;
    p += nalLengthSize;
    if (int64_t(unit) > size - p || p + 1 > size) break;
    uint8_t header = 0;
    if (!r.Read(frame + p, &header, 1)) return false;
    const int type = header & 0x1F;
    if (type == 7 || type == 8) return false;
    p += unit;
  }
  return true;
}

// The tracks element from `e`: the number of its one track of H.264 behind
// lengths (0 when it holds none or several), false when a track is encoded
// (compressed or with its headers stripped: the demuxer is given other bytes
// than the file's) or the element cannot be read.
bool ReadTracks(WindowReader& r, const Element& e, int* elements, uint64_t* h264Track) {
  static const char kAvc[] = "V_MPEG4/ISO/AVC";
  constexpr int kAvcLength = sizeof kAvc - 1;
  int found = 0;
  for (int64_t t = e.data; t < e.end;) {
    Element entry;
    if (++*elements > kMaxElements || !ReadElement(r, t, e.end, false, &entry)) return false;
    if (entry.id == kTrackEntry) {
      uint64_t number = 0;
      bool avc = false;
      for (int64_t c = entry.data; c < entry.end;) {
        Element child;
        if (++*elements > kMaxElements || !ReadElement(r, c, entry.end, false, &child)) return false;
        const int64_t size = child.end - child.data;
        if (child.id == kContentEncodings) return false;
        if (child.id == kTrackNumber) {
          uint8_t b[8];
          if (size < 1 || size > 8 || !r.Read(child.data, b, int(size))) return false;
          number = 0;
          for (int i = 0; i < size; ++i) number = number << 8 | b[i];
        }
        if (child.id == kCodecId) {
          char b[kAvcLength];
          avc = size == kAvcLength && r.Read(child.data, reinterpret_cast<uint8_t*>(b), kAvcLength) &&
                std::memcmp(b, kAvc, kAvcLength) == 0;
        }
        c = child.end;
      }
      if (avc) {
        ++found;
        *h264Track = number;
      }
    }
    t = entry.end;
  }
  if (found != 1) *h264Track = 0;
  return true;
}

}  // namespace

bool MatroskaTrackHoldsNoH264ParamSets(int fd, int nalLengthSize) {
  struct stat st {};
  if (fd < 0 || nalLengthSize < 1 || nalLengthSize > 8 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  const int64_t fileEnd = st.st_size;
  WindowReader r(fd, fileEnd);
  Element head, segment;
  if (!ReadElement(r, 0, fileEnd, false, &head) || head.id != kEbmlHeader) return false;
  // One segment, reaching the file's end: the demuxer reads no other.
  if (!ReadElement(r, head.end, fileEnd, true, &segment) || segment.id != kSegment || segment.end != fileEnd)
    return false;
  int elements = 0;
  uint64_t track = 0;
  bool tracksRead = false;
  for (int64_t pos = segment.data; pos < segment.end;) {
    Element e;
    if (++elements > kMaxElements || !ReadElement(r, pos, segment.end, false, &e)) return false;
    if (e.id == kTracks) {
      // One list of tracks, ahead of the clusters.
      if (tracksRead || !ReadTracks(r, e, &elements, &track) || track == 0) return false;
      tracksRead = true;
    } else if (e.id == kCluster) {
      if (!tracksRead) return false;
      for (int64_t c = e.data; c < e.end;) {
        Element child;
        if (++elements > kMaxElements || !ReadElement(r, c, e.end, false, &child)) return false;
        if (child.id == kSimpleBlock) {
          if (!FrameHoldsNoParamSets(r, child.data, child.end, track, nalLengthSize)) return false;
        } else if (child.id == kBlockGroup) {
          for (int64_t g = child.data; g < child.end;) {
            Element part;
            if (++elements > kMaxElements || !ReadElement(r, g, child.end, false, &part)) return false;
            if (part.id == kBlock && !FrameHoldsNoParamSets(r, part.data, part.end, track, nalLengthSize))
              return false;
            g = part.end;
          }
        }
        c = child.end;
      }
    }
    pos = e.end;
  }
  return tracksRead;
}

}  // namespace orv
