// Parses the movie box of an ISO base media file into the read model:
// tracks with their set-up, first sample entry and sample tables as runs.
// Every count is checked against the bytes of its box before anything is
// allocated for it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "platform/mp4/Mp4Internal.h"

namespace orv::mp4 {
namespace {

// Upper bound of 1 GiB, header included, on the one box that ParseMovie loads into memory whole.
// It also bounds the entry counts below: a chunk table inside such a box has at most 2^28 entries,
// so sums such as chunks + 1 in ReadChunks cannot wrap 32 bits.
constexpr uint64_t kMaxMovieBox = uint64_t(1) << 30;

// Stores the reason when the caller gave a place for it and answers false, so a parser can leave
// with one return statement.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Reads exactly size bytes or answers false. It loops because pread may deliver fewer bytes than
// asked; an end of file before the last byte counts as a failure. The descriptor's own position is
// neither used nor moved.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += uint64_t(n);
    size -= size_t(n);
  }
  return true;
}

// Version and flags of a full box.
uint8_t FullBoxVersion(ByteCursor& c) {
  // One 32-bit read takes both fields, the version in the top byte and the flags in the lower 24
  // bits. The cursor ends up on the first field after them.
  const uint32_t vf = c.U32();
  return uint8_t(vf >> 24);
}

// The boxes of the sample table that the sample lookups need.
struct TableBoxes {
  // ReadSampleTable gathers the boxes here before reading any, because they may be stored in any
  // order while the sample count has to be known first. The boxes point into the movie buffer of
  // ParseMovie and own nothing.
  Box stsz, stz2, stts, ctts, stss, stsc, stco, co64;
  bool hasStsz = false, hasStz2 = false, hasStts = false, hasCtts = false, hasStss = false, hasStsc = false,
       hasStco = false, hasCo64 = false;
};

// Sets sampleCount, which ReadTimes and ReadChunks use as their limit. stsz wins when both size
// boxes are there.
bool ReadSizes(const TableBoxes& b, SampleTables* t, std::string* error) {
  if (b.hasStsz) {
    ByteCursor c(b.stsz.payload, b.stsz.payloadSize);
    c.Skip(4);
    t->constantSize = c.U32();
    t->sampleCount = c.U32();
    // One check covers the reads above it, since a cursor that has failed answers 0 and stays
    // failed.
    if (!c.Ok()) return Fail(error, "stsz box cut short");
    // With one size for all samples, sizes and sizePrefix stay empty and SampleLocation multiplies
    // instead. 48000 samples of 4 bytes give totalBytes 192000 without a table.
    if (t->constantSize != 0) {
      t->maxSize = t->sampleCount ? t->constantSize : 0;
      t->totalBytes = uint64_t(t->constantSize) * t->sampleCount;
      return true;
    }
    if (uint64_t(t->sampleCount) * 4 > c.Remaining()) return Fail(error, "stsz claims more samples than its box holds");
    // Filled as read, not cleared first.
    t->sizes.reserve(t->sampleCount);
    for (uint32_t i = 0; i < t->sampleCount; ++i) t->sizes.push_back(c.U32());
  } else if (b.hasStz2) {
    ByteCursor c(b.stz2.payload, b.stz2.payloadSize);
    // Skips version and flags, then three reserved bytes before the field size.
    c.Skip(4 + 3);
    const uint8_t field = c.U8();
    t->sampleCount = c.U32();
    if (!c.Ok()) return Fail(error, "stz2 box cut short");
    if (field != 4 && field != 8 && field != 16) return Fail(error, "stz2 has an unknown field size");
    // The bits are rounded up to whole bytes: 5 samples of 4 bits are 20 bits, and (20 + 7) / 8
    // gives 3 bytes.
    const uint64_t need = (uint64_t(t->sampleCount) * field + 7) / 8;
    if (need > c.Remaining()) return Fail(error, "stz2 claims more samples than its box holds");
    t->sizes.resize(t->sampleCount);
    for (uint32_t i = 0; i < t->sampleCount; ++i) {
      if (field == 16) {
        t->sizes[i] = c.U16();
      } else if (field == 8) {
        t->sizes[i] = c.U8();
      } else {
        // Two 4-bit sizes share a byte, high half first: 0x35 gives 3 for sample 0 and 5 for
        // sample 1. The cursor moves on only after the odd sample. The direct read stays inside
        // the box because of the size check above.
        const uint8_t byte = c.Here()[0];
        t->sizes[i] = (i & 1) ? (byte & 0x0F) : (byte >> 4);
        if (i & 1) c.Skip(1);
      }
    }
  } else {
    return true;  // no sizes: a track without samples
  }
  // Sizes 10, 20, 30 become 0, 10, 30, 60. The bytes between two samples are then one subtraction,
  // and the extra last element holds the total.
  t->sizePrefix.reserve(size_t(t->sampleCount) + 1);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < t->sampleCount; ++i) {
    t->sizePrefix.push_back(sum);
    sum += t->sizes[i];
    t->maxSize = std::max(t->maxSize, t->sizes[i]);
  }
  t->sizePrefix.push_back(sum);
  t->totalBytes = sum;
  return true;
}

// Needs sampleCount from ReadSizes: runs are cut to it, and with a count of 0 neither stts nor
// ctts yields a run.
bool ReadTimes(const TableBoxes& b, SampleTables* t, std::string* error) {
  if (b.hasStts) {
    ByteCursor c(b.stts.payload, b.stts.payloadSize);
    c.Skip(4);
    const uint32_t n = c.U32();
    if (!c.Ok() || uint64_t(n) * 8 > c.Remaining()) return Fail(error, "stts claims more entries than its box holds");
    uint64_t sample = 0, time = 0;
    for (uint32_t i = 0; i < n && sample < t->sampleCount; ++i) {
      uint32_t count = c.U32();
      const uint32_t delta = c.U32();
      // An empty entry covers no sample. Leaving it out keeps each run's firstSample above the one
      // before, which the binary search in SampleTime relies on.
      if (count == 0) continue;
      // Cuts a run that goes past the last sample. With 100 samples and two entries of 60, the
      // second run keeps 40.
      count = uint32_t(std::min<uint64_t>(count, t->sampleCount - sample));
      t->timeRuns.push_back({uint32_t(sample), count, delta, time});
      const uint64_t span = uint64_t(count) * delta;
      // The product of two 32-bit values fits in 64 bits, but the running sum may not. A wrapped
      // sum comes out smaller than time, which is what this tests.
      if (time + span < time) return Fail(error, "stts decode times overflow");
      time += span;
      sample += count;
    }
    // May be less than sampleCount when the entries end early; SampleTime answers false for the
    // samples beyond it.
    t->timedSamples = sample;
  }
  if (b.hasCtts) {
    ByteCursor c(b.ctts.payload, b.ctts.payloadSize);
    c.Skip(4);
    const uint32_t n = c.U32();
    if (!c.Ok() || uint64_t(n) * 8 > c.Remaining()) return Fail(error, "ctts claims more entries than its box holds");
    uint64_t sample = 0;
    for (uint32_t i = 0; i < n && sample < t->sampleCount; ++i) {
      uint32_t count = c.U32();
      // The raw 32 bits are kept and the box version is not looked at, so a negative offset is
      // stored as its two's complement pattern.
      const uint32_t offset = c.U32();
      if (count == 0) continue;
      count = uint32_t(std::min<uint64_t>(count, t->sampleCount - sample));
      t->offsetRuns.push_back({uint32_t(sample), count, offset});
      sample += count;
    }
  }
  if (b.hasStss) {
    ByteCursor c(b.stss.payload, b.stss.payloadSize);
    c.Skip(4);
    const uint32_t n = c.U32();
    if (!c.Ok() || uint64_t(n) * 4 > c.Remaining()) return Fail(error, "stss claims more entries than its box holds");
    // Set even when the list is empty: a table with no entries means that no sample is a sync
    // sample, while a missing table means that all are.
    t->hasSyncTable = true;
    t->syncSamples.reserve(n);
    for (uint32_t i = 0; i < n; ++i) t->syncSamples.push_back(c.U32());
    // SampleIsSync does a binary search, so the ids must ascend. A list already in order, the
    // normal case, costs just one pass.
    if (!std::is_sorted(t->syncSamples.begin(), t->syncSamples.end()))
      std::sort(t->syncSamples.begin(), t->syncSamples.end());
  }
  return true;
}

// Turns the chunk offsets and the stsc entries into runs that know their first sample. ReadSizes
// must have run, as sampleCount decides when enough chunks are mapped.
bool ReadChunks(const TableBoxes& b, SampleTables* t, std::string* error) {
  if (b.hasStco || b.hasCo64) {
    // The 64-bit table is preferred when a track carries both.
    const Box& box = b.hasCo64 ? b.co64 : b.stco;
    const size_t width = b.hasCo64 ? 8 : 4;
    ByteCursor c(box.payload, box.payloadSize);
    c.Skip(4);
    const uint32_t n = c.U32();
    if (!c.Ok() || uint64_t(n) * width > c.Remaining())
      return Fail(error, FourCCText(box.type) + " claims more entries than its box holds");
    t->chunkOffsets.reserve(n);
    for (uint32_t i = 0; i < n; ++i) t->chunkOffsets.push_back(width == 8 ? c.U64() : c.U32());
  }
  if (!b.hasStsc) return true;
  ByteCursor c(b.stsc.payload, b.stsc.payloadSize);
  c.Skip(4);
  const uint32_t n = c.U32();
  if (!c.Ok() || uint64_t(n) * 12 > c.Remaining()) return Fail(error, "stsc claims more entries than its box holds");
  const uint32_t chunks = uint32_t(t->chunkOffsets.size());
  uint64_t sample = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The cursor c stays on the first entry and small cursors are laid over entry i and the one
    // after it. The count check above keeps both inside the box.
    ByteCursor e(c.Here() + size_t(i) * 12, 12);
    const uint32_t first = e.U32();
    const uint32_t perChunk = e.U32();
    // An entry holds until the first chunk of the next one, and the last entry holds to the end of
    // the chunk list. With 5 chunks and the entries (1, 10 samples) and (4, 6 samples), chunks 1
    // to 3 take samples 0 to 29 and chunks 4 and 5 start at sample 30.
    uint32_t next = chunks + 1;
    if (i + 1 < n) {
      ByteCursor f(c.Here() + size_t(i + 1) * 12, 4);
      next = f.U32();
    }
    if (first == 0 || next <= first) return Fail(error, "stsc entries are out of order");
    if (first > chunks) break;
    // The next entry may begin beyond the chunk list. Cutting it here keeps every chunk index of a
    // run valid for chunkOffsets.
    next = std::min(next, chunks + 1);
    const uint32_t count = next - first;
    t->chunkRuns.push_back({first - 1, count, perChunk, sample});
    // Cannot overflow: sample is still below the 32-bit sampleCount here, and the product of two
    // 32-bit values leaves room for it.
    sample += uint64_t(count) * perChunk;
    if (sample >= t->sampleCount) break;
  }
  return true;
}

// Needs setup.handler to be filled in already, because the layout of a sample entry depends on the
// handler type. ReadTrak therefore reads hdlr before it comes here.
bool ReadSampleTable(const uint8_t* data, size_t size, ReadTrack* track, std::string* error) {
  TableBoxes b;
  ByteCursor c(data, size);
  // Fewer than 8 bytes cannot hold a box header, so such a tail is ignored rather than reported.
  while (c.Remaining() >= 8) {
    Box box;
    if (!NextBox(c, &box, error)) return false;
    struct {
      uint32_t type;
      Box* slot;
      bool* flag;
    } const slots[] = {{FourCC("stsz"), &b.stsz, &b.hasStsz}, {FourCC("stz2"), &b.stz2, &b.hasStz2},
                       {FourCC("stts"), &b.stts, &b.hasStts}, {FourCC("ctts"), &b.ctts, &b.hasCtts},
                       {FourCC("stss"), &b.stss, &b.hasStss}, {FourCC("stsc"), &b.stsc, &b.hasStsc},
                       {FourCC("stco"), &b.stco, &b.hasStco}, {FourCC("co64"), &b.co64, &b.hasCo64}};
    for (const auto& s : slots) {
      // The first box of a type counts; a repeated one is skipped.
      if (box.type == s.type && !*s.flag) {
        *s.slot = box;
        *s.flag = true;
      }
    }
    if (box.type == FourCC("stsd")) {
      ByteCursor d(box.payload, box.payloadSize);
      d.Skip(4);
      const uint32_t n = d.U32();
      // Each entry has a header of at least 8 bytes, which bounds the count before the loop trusts
      // it.
      if (!d.Ok() || uint64_t(n) * 8 > d.Remaining()) return Fail(error, "stsd claims more entries than its box holds");
      const uint8_t* first = d.Here();
      for (uint32_t i = 0; i < n; ++i) {
        Box entry;
        if (!NextBox(d, &entry, error)) return false;
        // Only the first entry is parsed, but all are walked, so that the cursor ends right behind
        // the last one. The copy below then takes exactly the counted entries and no trailing
        // bytes.
        if (i == 0 && !ParseSampleEntry(track->setup.handler, entry.start, entry.size, &track->entry, error))
          return false;
      }
      track->setup.stsdEntryCount = n;
      track->setup.stsdEntries.assign(first, d.Here());
    }
  }
  SampleTables* t = &track->tables;
  // The order matters: the sizes give the sample count that the other two depend on. The first
  // failure stops the chain with its reason in error.
  return ReadSizes(b, t, error) && ReadTimes(b, t, error) && ReadChunks(b, t, error);
}

// Walks a container's children so that a child reaching past its parent
// is reported as such rather than as a missing box.
bool CheckChildren(const uint8_t* data, size_t size, std::string* error) {
  ByteCursor c(data, size);
  while (c.Remaining() >= 8) {
    Box box;
    if (!NextBox(c, &box, error)) return false;
  }
  return true;
}

// Reads the edit list of a track: leading empty edits add up, the first
// edit that shows media gives the media time; later edits are not used.
void ReadEdits(const uint8_t* data, size_t size, ReadTrack* track) {
  // A missing, short or unusable list leaves the track's edit fields at their defaults and does
  // not fail the track.
  Box edts, elst;
  if (!FindChild(data, size, FourCC("edts"), &edts) || !FindChild(edts.payload, edts.payloadSize, FourCC("elst"), &elst))
    return;
  ByteCursor c(elst.payload, elst.payloadSize);
  const uint8_t version = FullBoxVersion(c);
  const uint32_t n = c.U32();
  // Version 1 has 8-byte duration and media time, version 0 has 4-byte ones; both end in a 4-byte
  // rate.
  const size_t entrySize = version == 1 ? 20 : 12;
  if (!c.Ok() || uint64_t(n) * entrySize > c.Remaining()) return;
  uint64_t empty = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t duration = version == 1 ? c.U64() : c.U32();
    // The 32-bit value goes through int32_t so that its sign is extended: 0xFFFFFFFF becomes -1,
    // the mark of an empty edit.
    const int64_t mediaTime = version == 1 ? int64_t(c.U64()) : int64_t(int32_t(c.U32()));
    c.Skip(4);  // rate
    if (mediaTime == -1) {
      // A duration that would wrap the sum is left out. With the edits (500, -1) and (2000, 1024),
      // editEmpty becomes 500, editMediaTime 1024 and editDuration 2000.
      if (empty + duration >= empty) empty += duration;
      continue;
    }
    if (mediaTime < 0) return;  // not a time: the list is not used
    track->hasEdits = true;
    track->editEmpty = empty;
    track->editMediaTime = mediaTime;
    track->editDuration = duration;
    return;
  }
}

// Fills one track from its trak payload. tkhd, mdia and mdhd are required; hdlr, name, edits, minf
// and stbl may be missing, and without the last two the track has no samples.
bool ReadTrak(const uint8_t* data, size_t size, ReadTrack* track, std::string* error) {
  Box tkhd, mdia;
  if (!CheckChildren(data, size, error)) return false;
  if (!FindChild(data, size, FourCC("tkhd"), &tkhd)) return Fail(error, "track without a tkhd box");
  if (!FindChild(data, size, FourCC("mdia"), &mdia)) return Fail(error, "track without a mdia box");
  TrackSetup& s = track->setup;
  {
    ByteCursor c(tkhd.payload, tkhd.payloadSize);
    const uint32_t vf = c.U32();
    s.tkhdFlags = vf & 0xFFFFFF;
    // Version 1 stores the two leading times and the duration in 8 bytes, version 0 in 4. The
    // skipped amounts differ for that reason, and both branches end at the same field.
    if (vf >> 24 == 1) {
      c.Skip(16);
      track->id = c.U32();
      c.Skip(4 + 8);
    } else {
      c.Skip(8);
      track->id = c.U32();
      c.Skip(4 + 4);
    }
    c.Skip(8);
    s.layer = int16_t(c.U16());
    s.alternateGroup = int16_t(c.U16());
    s.volume = int16_t(c.U16());
    c.Skip(2);
    for (int32_t& m : s.matrix) m = int32_t(c.U32());
    s.width = c.U32();
    s.height = c.U32();
    if (!c.Ok()) return Fail(error, "tkhd box cut short");
  }
  Box mdhd, hdlr, minf;
  if (!CheckChildren(mdia.payload, mdia.payloadSize, error)) return false;
  if (!FindChild(mdia.payload, mdia.payloadSize, FourCC("mdhd"), &mdhd)) return Fail(error, "track without a mdhd box");
  {
    ByteCursor c(mdhd.payload, mdhd.payloadSize);
    if (FullBoxVersion(c) == 1) {
      c.Skip(16);
      s.timeScale = c.U32();
      track->duration = c.U64();
    } else {
      c.Skip(8);
      s.timeScale = c.U32();
      track->duration = c.U32();
    }
    s.language = c.U16();
    if (!c.Ok()) return Fail(error, "mdhd box cut short");
  }
  if (FindChild(mdia.payload, mdia.payloadSize, FourCC("hdlr"), &hdlr)) {
    ByteCursor c(hdlr.payload, hdlr.payloadSize);
    c.Skip(8);
    s.handler = c.U32();
    c.Skip(12);
    if (!c.Ok()) return Fail(error, "hdlr box cut short");
    // Kept byte for byte up to the end of the box, including a terminator if there is one. The
    // track name below is cut at its first zero byte instead.
    s.handlerName.assign(reinterpret_cast<const char*>(c.Here()), c.Remaining());
  }
  track->handlerText = FourCCText(s.handler);
  ReadEdits(data, size, track);
  Box udta, name;
  if (FindChild(data, size, FourCC("udta"), &udta) && FindChild(udta.payload, udta.payloadSize, FourCC("name"), &name)) {
    s.hasName = true;
    s.name.assign(reinterpret_cast<const char*>(name.payload), name.payloadSize);
    s.name = s.name.substr(0, s.name.find('\0'));
  }
  if (!FindChild(mdia.payload, mdia.payloadSize, FourCC("minf"), &minf)) return true;  // no samples
  if (!CheckChildren(minf.payload, minf.payloadSize, error)) return false;
  // The order of this list decides, not the order in the file, and the first type found is kept.
  // The whole box is copied because its bytes belong to a buffer that is freed when ParseMovie
  // returns.
  for (const uint32_t type :
       {FourCC("vmhd"), FourCC("smhd"), FourCC("nmhd"), FourCC("sthd"), FourCC("gmhd"), FourCC("hmhd")}) {
    Box header;
    if (FindChild(minf.payload, minf.payloadSize, type, &header)) {
      s.mediaHeader.assign(header.start, header.start + header.size);
      break;
    }
  }
  Box stbl;
  if (!FindChild(minf.payload, minf.payloadSize, FourCC("stbl"), &stbl)) return true;
  return ReadSampleTable(stbl.payload, stbl.payloadSize, track, error);
}

// Takes the five profile levels from the descriptor. Nothing here fails the movie: on an
// unexpected tag or short data hasIods stays false.
void ReadIods(const Box& iods, ReadMovie* movie) {
  ByteCursor c(iods.payload, iods.payloadSize);
  c.Skip(4);
  const uint8_t tag = c.U8();
  if (tag != 0x10 && tag != 0x02) return;
  // The descriptor's length takes up to four bytes, and a set high bit says that another follows.
  // 0x80 0x80 0x80 0x2A uses all four passes, 0x2A alone uses one. The length itself is not
  // needed.
  for (int i = 0; i < 4; ++i) {
    if (!(c.U8() & 0x80)) break;
  }
  const uint16_t idFlags = c.U16();
  if (idFlags & 0x20) return;  // a URL instead of profile levels
  for (uint8_t& level : movie->levels) level = c.U8();
  movie->hasIods = c.Ok();
  // A descriptor cut short may have filled some levels already; they are cleared so that the
  // levels are either complete or all 0.
  if (!c.Ok()) std::fill(std::begin(movie->levels), std::end(movie->levels), 0);
}

// Looks for the session text at udta/hnti/rtp, behind a 4-byte format code. Any missing step
// leaves hasSdp false.
void ReadSdp(const Box& udta, ReadMovie* movie) {
  Box hnti, rtp;
  if (!FindChild(udta.payload, udta.payloadSize, FourCC("hnti"), &hnti)) return;
  if (!FindChild(hnti.payload, hnti.payloadSize, FourCC("rtp "), &rtp)) return;
  ByteCursor c(rtp.payload, rtp.payloadSize);
  if (c.U32() != FourCC("sdp ")) return;
  movie->hasSdp = true;
  movie->sdp.assign(reinterpret_cast<const char*>(c.Here()), c.Remaining());
  movie->sdp = movie->sdp.substr(0, movie->sdp.find('\0'));
}

bool ParseMoov(const uint8_t* data, size_t size, ReadMovie* movie, std::string* error) {
  Box mvhd;
  // The header is looked up before the walk, so the time scale is known wherever the box stands.
  // In the next line the same variable only serves to test for cmov.
  if (!FindChild(data, size, FourCC("mvhd"), &mvhd)) {
    if (FindChild(data, size, FourCC("cmov"), &mvhd)) return Fail(error, "compressed movie header is not supported");
    return Fail(error, "movie without a mvhd box");
  }
  ByteCursor h(mvhd.payload, mvhd.payloadSize);
  if (FullBoxVersion(h) == 1) {
    h.Skip(16);
    movie->timeScale = h.U32();
    movie->duration = h.U64();
  } else {
    h.Skip(8);
    movie->timeScale = h.U32();
    movie->duration = h.U32();
  }
  if (!h.Ok()) return Fail(error, "mvhd box cut short");
  ByteCursor c(data, size);
  while (c.Remaining() >= 8) {
    Box box;
    if (!NextBox(c, &box, error)) return false;
    if (box.type == FourCC("trak")) {
      ReadTrack track;
      if (!ReadTrak(box.payload, box.payloadSize, &track, error)) return false;
      if (track.id == 0) return Fail(error, "track with id 0");
      // Every sample takes at least one byte of the file (a table of zero
      // sizes is bounded by its own box): a count beyond the file's size is
      // made up, and walking it would take hours.
      if (track.tables.sampleCount > movie->fileSize)
        return Fail(error, "sample table claims more samples than the file has bytes");
      // Ids must be unique within a movie, so a repeated one fails the parse instead of leaving
      // two tracks under the same id.
      for (const ReadTrack& other : movie->tracks) {
        if (other.id == track.id) return Fail(error, "two tracks share one id");
      }
      movie->tracks.push_back(std::move(track));
    } else if (box.type == FourCC("iods")) {
      ReadIods(box, movie);
    } else if (box.type == FourCC("udta")) {
      ReadSdp(box, movie);
    } else if (box.type == FourCC("mvex")) {
      movie->fragmented = true;
    }
  }
  return true;
}

}  // namespace

namespace {

// Boxes after the movie box are walked only to learn where the file claims
// to end; a file of countless tiny boxes there claims no end.
constexpr int kMaxBoxesAfterMovie = 1024;

// Walks the top-level box headers from `pos` on and answers the end the last
// of them claims: the file's size when the boxes fill it exactly, beyond it
// when the last box reaches past it (the file was cut), and kNoClaimedEnd
// when a box runs "to the end of the file" or a header cannot be read.
uint64_t ClaimedEndFrom(int fd, uint64_t fileSize, uint64_t pos) {
  for (int n = 0; n < kMaxBoxesAfterMovie; ++n) {
    // pos never exceeds fileSize: it starts there or below, and it only advances by sizes that fit
    // in the rest of the file. The subtraction further down relies on this.
    if (pos == fileSize) return fileSize;
    if (pos + 8 > fileSize) return kNoClaimedEnd;  // a header cut short
    uint8_t header[16];
    if (!ReadAt(fd, pos, header, 8)) return kNoClaimedEnd;
    ByteCursor c(header, 8);
    uint64_t size = c.U32();
    uint64_t headerSize = 8;
    // A size of 1 means that the real size follows the type as a 64-bit number, which makes the
    // header 16 bytes long.
    if (size == 1) {
      if (pos + 16 > fileSize || !ReadAt(fd, pos + 8, header + 8, 8)) return kNoClaimedEnd;
      ByteCursor l(header + 8, 8);
      size = l.U64();
      headerSize = 16;
    }
    if (size == 0 || size < headerSize) return kNoClaimedEnd;
    // Keeps pos + size from wrapping and from matching kNoClaimedEnd itself, so a real end cannot
    // be mistaken for the marker.
    if (size > kNoClaimedEnd - 1 - pos) return kNoClaimedEnd;
    // In a file of 1000 bytes, a box at 900 that claims 300 gives the answer 1200.
    if (size > fileSize - pos) return pos + size;  // a cut box at the end
    pos += size;
  }
  return kNoClaimedEnd;
}

}  // namespace

// Steps from one top-level box to the next by reading headers only, so media data is never loaded.
// The movie box is the exception: it is read whole, parsed, and ends the search. Tracks are
// appended to movie, which should therefore come in empty.
bool ParseMovie(int fd, ReadMovie* movie, std::string* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, "not a regular file");
  movie->fileSize = uint64_t(st.st_size);
  movie->claimedEnd = kNoClaimedEnd;
  uint64_t pos = 0;
  bool sawFtypOrMdat = false;
  while (pos + 8 <= movie->fileSize) {
    uint8_t header[16];
    if (!ReadAt(fd, pos, header, 8)) return Fail(error, "read error");
    ByteCursor c(header, 8);
    uint64_t size = c.U32();
    const uint32_t type = c.U32();
    uint64_t headerSize = 8;
    if (size == 1) {
      if (pos + 16 > movie->fileSize || !ReadAt(fd, pos + 8, header + 8, 8)) return Fail(error, "box header cut short");
      ByteCursor l(header + 8, 8);
      size = l.U64();
      headerSize = 16;
    } else if (size == 0) {
      // Size 0 stands for a box that runs to the end of the file.
      size = movie->fileSize - pos;
    }
    // Besides refusing bad headers, this guarantees progress: pos grows by at least 8 bytes per
    // box, so the loop ends.
    if (size < headerSize) return Fail(error, "top-level box '" + FourCCText(type) + "' has an impossible size");
    if (type == FourCC("ftyp") || type == FourCC("mdat") || type == FourCC("wide") || type == FourCC("free") ||
        type == FourCC("skip") || type == FourCC("pnot"))
      sawFtypOrMdat = true;
    if (type == FourCC("moov")) {
      if (size > movie->fileSize - pos) return Fail(error, "movie box reaches past the end of the file");
      if (size > kMaxMovieBox) return Fail(error, "movie box too large");
      // Not cleared first: every byte is read over.
      const size_t moovSize = size_t(size - headerSize);
      // The nothrow form turns a failed allocation of up to 1 GiB into an error text instead of an
      // exception. The buffer lives only until this function returns, so the model must hold
      // copies and no pointers into it.
      std::unique_ptr<uint8_t[]> moov(new (std::nothrow) uint8_t[moovSize ? moovSize : 1]);
      if (!moov) return Fail(error, "out of memory for the movie box");
      if (!ReadAt(fd, pos + headerSize, moov.get(), moovSize)) return Fail(error, "read error");
      if (!ParseMoov(moov.get(), moovSize, movie, error)) return false;
      movie->claimedEnd = ClaimedEndFrom(fd, movie->fileSize, pos + size);
      return true;
    }
    if (!sawFtypOrMdat && pos == 0 && type != FourCC("moov")) {
      // The first box of an ISO file is ftyp (or moov/mdat/free in old files);
      // anything else is not our format.
      return Fail(error, "not an ISO base media file");
    }
    // Nothing can follow a box that passes the end of the file, so the search ends without a
    // movie.
    if (size > movie->fileSize - pos) break;  // a cut mdat at the end
    pos += size;
  }
  return Fail(error, "no movie box");
}

// Finds the last run that starts at or before the sample and counts on from there. With runs of 10
// samples of 100 and then 5 of 200, sample 13 has index 12, lies 2 into the second run and starts
// at 1000 + 2 * 200 = 1400. Both outputs may be null.
bool SampleTime(const SampleTables& t, uint32_t sample, uint64_t* time, uint32_t* duration) {
  if (sample == 0 || sample > t.timedSamples) return false;
  const uint32_t idx = sample - 1;
  auto it = std::upper_bound(t.timeRuns.begin(), t.timeRuns.end(), idx,
                             [](uint32_t s, const SampleTables::TimeRun& r) { return s < r.firstSample; });
  if (it == t.timeRuns.begin()) return false;
  --it;
  if (time) *time = it->firstTime + uint64_t(idx - it->firstSample) * it->delta;
  if (duration) *duration = it->delta;
  return true;
}

// Answers 0 for a sample that no run covers, which is also the answer for a track without a ctts
// box.
uint32_t SampleOffsetValue(const SampleTables& t, uint32_t sample) {
  if (sample == 0 || t.offsetRuns.empty()) return 0;
  const uint32_t idx = sample - 1;
  auto it = std::upper_bound(t.offsetRuns.begin(), t.offsetRuns.end(), idx,
                             [](uint32_t s, const SampleTables::OffsetRun& r) { return s < r.firstSample; });
  if (it == t.offsetRuns.begin()) return 0;
  --it;
  // The runs may end before the last sample, so the run found still has to be checked for reaching
  // this one.
  return idx - it->firstSample < it->count ? it->offset : 0;
}

// Goes from the sample to its run, then to the chunk, then to the bytes before it in that chunk.
// In a run of 10 samples per chunk starting at sample 0, sample 25 has index 24: k is 2, the chunk
// starts at index 20, and the sizes of 4 samples are added to the chunk's offset. Unlike in
// SampleTime, both outputs must be given.
bool SampleLocation(const SampleTables& t, uint32_t sample, uint64_t* offset, uint32_t* size) {
  if (sample == 0 || sample > t.sampleCount) return false;
  const uint64_t idx = sample - 1;
  auto it = std::upper_bound(t.chunkRuns.begin(), t.chunkRuns.end(), idx,
                             [](uint64_t s, const SampleTables::ChunkRun& r) { return s < r.firstSample; });
  if (it == t.chunkRuns.begin()) return false;
  --it;
  // Guards the division below. A run of empty chunks shares its firstSample with the run after it,
  // and the search picks the later one, so this is met only when no later run follows.
  if (it->samplesPerChunk == 0) return false;
  const uint64_t k = (idx - it->firstSample) / it->samplesPerChunk;
  // The chunks may hold fewer samples than the size table counts; a sample past the last mapped
  // chunk has no location.
  if (k >= it->chunkCount) return false;
  const uint64_t chunk = it->firstChunk + k;
  const uint64_t firstInChunk = it->firstSample + k * it->samplesPerChunk;
  uint64_t before = 0;
  if (t.constantSize != 0) {
    before = (idx - firstInChunk) * t.constantSize;
    *size = t.constantSize;
  } else {
    before = t.sizePrefix[idx] - t.sizePrefix[firstInChunk];
    *size = t.sizes[idx];
  }
  *offset = t.chunkOffsets[chunk] + before;
  // A sum that wrapped 64 bits is smaller than the chunk's offset and counts as a failure; the
  // outputs have been written by then.
  return *offset >= t.chunkOffsets[chunk];
}

bool SampleIsSync(const SampleTables& t, uint32_t sample) {
  // Without an stss box every sample is a sync sample. The stored ids are 1-based like the
  // argument, so no conversion is needed.
  if (!t.hasSyncTable) return true;
  return std::binary_search(t.syncSamples.begin(), t.syncSamples.end(), sample);
}

}  // namespace orv::mp4
