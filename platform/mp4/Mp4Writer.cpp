// The writing half of the MP4 layer: tracks set up by cloning or anew,
// samples streamed into one media data box, the movie header written on close.
//
// File layout: ftyp, then either a 'free' box of 8 bytes followed by an
// 8-byte 'mdat' header (the pair becomes one 16-byte 64-bit 'mdat' header
// when the media data passes 4 GiB), or with MP4_CREATE_64BIT_DATA a 64-bit
// 'mdat' header from the start; the samples; the 'moov' box last.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/FileSystems.h"
#include "platform/mp4/Mp4File.h"
#include "platform/mp4/Mp4Internal.h"

using orv::mp4::FourCC;
using orv::mp4::TrackSetup;
using orv::mp4::WriteTrack;

namespace {

// Big-endian box builder: Begin answers the box's start, End patches its size.
class BoxOut {
 public:
  // All positions handed out by Begin are offsets into this vector, not pointers, because growth
  // may move the storage while boxes are still open.
  std::vector<uint8_t> bytes;

  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    U8(uint8_t(v >> 8));
    U8(uint8_t(v));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v >> 16));
    U16(uint16_t(v));
  }
  void U64(uint64_t v) {
    U32(uint32_t(v >> 32));
    U32(uint32_t(v));
  }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
  // Writes a zero size as a placeholder and answers the offset that End needs. Boxes nest by
  // keeping several such offsets open at once.
  size_t Begin(uint32_t type) {
    const size_t at = bytes.size();
    U32(0);
    U32(type);
    return at;
  }
  size_t BeginFull(uint32_t type, uint8_t version, uint32_t flags) {
    const size_t at = Begin(type);
    U32((uint32_t(version) << 24) | (flags & 0xFFFFFF));
    return at;
  }
  // The size counts everything from the box's start to the current end of the buffer, its own
  // 8-byte header included. Inner boxes must therefore be ended before anything that belongs only
  // to the outer box is written.
  void End(size_t at) {
    const uint32_t size = uint32_t(bytes.size() - at);
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(size >> (24 - 8 * i));
  }
};

// Answers null for a file opened for reading and for one whose sample write has failed, so every
// setter built on it refuses those files too. The pointer refers into the track list and must not
// be kept across adding or deleting a track.
WriteTrack* FindWriteTrack(MP4FileHandle file, MP4TrackId id) {
  if (!file || !file->writing || file->write.failed) return nullptr;
  for (WriteTrack& t : file->write.tracks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Converts between time scales, rounding down: 1001 units at 30000 become 1001 * 600 / 30000 = 20
// at 600. The 128-bit product cannot overflow, and a result too large for 64 bits is held at the
// maximum. A source scale of zero gives 0 instead of a division by zero.
uint64_t Rescale(uint64_t value, uint32_t from, uint32_t to) {
  if (from == 0) return 0;
  const unsigned __int128 r = static_cast<unsigned __int128>(value) * to / from;
  return r > ~uint64_t{0} ? ~uint64_t{0} : uint64_t(r);
}

// The first sample entry split into its header, its child boxes and any
// bytes after the last box, so that single boxes can be replaced.
struct EntryParts {
  // Size of the entry as it was when split. JoinFirstEntry uses it to find where the second entry
  // begins, so the setup's entries must not change between the split and the join.
  size_t entrySize = 0;
  std::vector<uint8_t> header;
  std::vector<std::vector<uint8_t>> children;
  std::vector<uint8_t> tail;
};

bool SplitFirstEntry(const TrackSetup& s, EntryParts* parts) {
  if (s.stsdEntryCount == 0) return false;
  orv::mp4::ByteCursor c(s.stsdEntries.data(), s.stsdEntries.size());
  orv::mp4::Box entry;
  // Only an entry with the plain 8-byte header is accepted, because JoinFirstEntry patches just a
  // 32-bit size into the first four bytes.
  if (!orv::mp4::NextBox(c, &entry, nullptr) || entry.size > UINT32_MAX || entry.payload != entry.start + 8)
    return false;
  // The child boxes start after fixed fields whose length depends on the handler; an offset of 0
  // means the layout is not one that can be split.
  const size_t child = orv::mp4::SampleEntryChildOffset(s.handler, entry.start, entry.size);
  if (child == 0) return false;
  parts->entrySize = entry.size;
  parts->header.assign(entry.start, entry.start + child);
  orv::mp4::ByteCursor k(entry.start + child, entry.size - child);
  while (k.Remaining() >= 8) {
    const uint8_t* at = k.Here();
    orv::mp4::Box b;
    // A copy of the cursor is parsed so that a failed read leaves k at the start of the unreadable
    // bytes. Those bytes then go into the tail and survive the rewrite unchanged.
    orv::mp4::ByteCursor probe = k;
    if (!orv::mp4::NextBox(probe, &b, nullptr)) break;
    k = probe;
    parts->children.emplace_back(at, at + b.size);
  }
  parts->tail.assign(k.Here(), k.Here() + k.Remaining());
  return true;
}

// Rebuilds the entry as header, children and tail, patches its size, then appends the untouched
// entries that followed it. The entry count stays as it was, since one entry replaces one entry.
void JoinFirstEntry(TrackSetup* s, const EntryParts& parts) {
  std::vector<uint8_t> entry = parts.header;
  for (const auto& c : parts.children) entry.insert(entry.end(), c.begin(), c.end());
  entry.insert(entry.end(), parts.tail.begin(), parts.tail.end());
  const uint32_t size = uint32_t(entry.size());
  for (int i = 0; i < 4; ++i) entry[size_t(i)] = uint8_t(size >> (24 - 8 * i));
  std::vector<uint8_t> all = entry;
  // Reads the old entries past the original size, so this has to happen before the setup's vector
  // is overwritten below.
  all.insert(all.end(), s->stsdEntries.begin() + std::ptrdiff_t(parts.entrySize), s->stsdEntries.end());
  s->stsdEntries = std::move(all);
}

bool SameBox(const std::vector<uint8_t>& box, uint32_t type, const uint8_t* uuid) {
  if (box.size() < 8) return false;
  const uint32_t t = (uint32_t(box[4]) << 24) | (uint32_t(box[5]) << 16) | (uint32_t(box[6]) << 8) | box[7];
  if (t != type) return false;
  // For a 'uuid' box the type alone is not enough: the 16 bytes after the header tell one kind
  // from another. A box too short to hold them does not match.
  return !uuid || (box.size() >= 24 && std::memcmp(box.data() + 8, uuid, 16) == 0);
}

// Replaces the first child box of that type (and user type) of the first
// sample entry, or appends the box when the entry has none.
bool PutEntryChild(TrackSetup* s, const std::vector<uint8_t>& box, const uint8_t* uuid = nullptr) {
  EntryParts parts;
  if (!SplitFirstEntry(*s, &parts)) return false;
  // Reads the type from bytes 4 to 7, so the caller must pass a complete box with its 8-byte
  // header.
  const uint32_t type = (uint32_t(box[4]) << 24) | (uint32_t(box[5]) << 16) | (uint32_t(box[6]) << 8) | box[7];
  bool replaced = false;
  for (auto& c : parts.children) {
    if (SameBox(c, type, uuid)) {
      c = box;
      replaced = true;
      break;
    }
  }
  if (!replaced) parts.children.push_back(box);
  JoinFirstEntry(s, parts);
  return true;
}

// Encodes an MPEG-4 descriptor with its length spread over four bytes of 7 bits, the top bit
// marking that another byte follows. A body of 200 bytes gets the length 80 80 81 48. Four groups
// hold 28 bits, which is the limit for a body.
std::vector<uint8_t> Descriptor(uint8_t tag, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> d{tag};
  const size_t n = body.size();
  d.push_back(uint8_t(0x80 | ((n >> 21) & 0x7F)));
  d.push_back(uint8_t(0x80 | ((n >> 14) & 0x7F)));
  d.push_back(uint8_t(0x80 | ((n >> 7) & 0x7F)));
  d.push_back(uint8_t(n & 0x7F));
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

// Accepts lengths of one to four bytes, stopping at the first byte whose top bit is clear, so both
// the short and the padded form are read. A null body is reported as failure.
bool ReadDescriptor(orv::mp4::ByteCursor& c, uint8_t* tag, const uint8_t** body, size_t* length) {
  *tag = c.U8();
  uint32_t len = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = c.U8();
    len = (len << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  *length = len;
  *body = c.Bytes(len);
  return *body != nullptr;
}

// A new esds box from an old one with its decoder-specific info replaced.
bool RebuildEsds(const std::vector<uint8_t>& esds, const uint8_t* config, uint32_t configSize,
                 std::vector<uint8_t>* out) {
  // Skips the 8-byte box header and the 4 bytes of version and flags. The caller has to make sure
  // that the box is longer than 12 bytes, or the subtraction wraps.
  orv::mp4::ByteCursor c(esds.data() + 12, esds.size() - 12);
  uint8_t tag = 0;
  const uint8_t* es = nullptr;
  size_t esLen = 0;
  if (!ReadDescriptor(c, &tag, &es, &esLen) || tag != 0x03) return false;
  orv::mp4::ByteCursor e(es, esLen);
  // Steps over the stream's id, its flags byte and the optional fields the flags announce: a
  // 2-byte dependency id, a URL with a length byte in front, and a 2-byte clock reference id.
  e.Skip(2);
  const uint8_t flags = e.U8();
  if (flags & 0x80) e.Skip(2);
  if (flags & 0x40) e.Skip(e.U8());
  if (flags & 0x20) e.Skip(2);
  if (!e.Ok()) return false;
  // The fixed fields just passed are kept byte for byte; only the descriptors after them are
  // rebuilt.
  std::vector<uint8_t> esBody(es, e.Here());
  bool sawConfig = false;
  while (e.Remaining() > 0) {
    const uint8_t* body = nullptr;
    size_t len = 0;
    if (!ReadDescriptor(e, &tag, &body, &len)) return false;
    // Descriptors other than the decoder configuration are carried over in place, but with a
    // four-byte length, so the box can grow even when its content stays the same.
    if (tag != 0x04) {
      const auto d = Descriptor(tag, std::vector<uint8_t>(body, body + len));
      esBody.insert(esBody.end(), d.begin(), d.end());
      continue;
    }
    // The decoder configuration starts with 13 fixed bytes: object type, stream type, a 3-byte
    // buffer size and two 4-byte bit rates. They are kept as they are, so the new info must suit
    // the same codec and rates.
    if (len < 13) return false;
    sawConfig = true;
    std::vector<uint8_t> dcBody(body, body + 13);
    // The new info goes directly after the fixed bytes. With a configSize of 0 an empty descriptor
    // is written.
    const auto dsi = Descriptor(0x05, std::vector<uint8_t>(config, config + configSize));
    dcBody.insert(dcBody.end(), dsi.begin(), dsi.end());
    orv::mp4::ByteCursor rest(body + 13, len - 13);
    while (rest.Remaining() > 0) {
      uint8_t t2 = 0;
      const uint8_t* b2 = nullptr;
      size_t l2 = 0;
      if (!ReadDescriptor(rest, &t2, &b2, &l2)) return false;
      // The old decoder-specific info is dropped here, since its replacement has already been
      // written above.
      if (t2 == 0x05) continue;
      const auto d = Descriptor(t2, std::vector<uint8_t>(b2, b2 + l2));
      dcBody.insert(dcBody.end(), d.begin(), d.end());
    }
    const auto dc = Descriptor(0x04, dcBody);
    esBody.insert(esBody.end(), dc.begin(), dc.end());
  }
  // Without a decoder configuration there is no place for the new info; the output is left
  // untouched.
  if (!sawConfig) return false;
  BoxOut box;
  const size_t at = box.BeginFull(FourCC("esds"), 0, 0);
  const auto d = Descriptor(0x03, esBody);
  box.Raw(d.data(), d.size());
  box.End(at);
  *out = std::move(box.bytes);
  return true;
}

// A stored media header is written verbatim and wins over the handler. Otherwise video gets
// 'vmhd', whose flags must be 1 by the format, sound gets 'smhd', and every other handler the
// empty 'nmhd'.
void WriteMediaHeader(BoxOut& o, const TrackSetup& s) {
  if (!s.mediaHeader.empty()) {
    o.Raw(s.mediaHeader.data(), s.mediaHeader.size());
  } else if (s.handler == FourCC("vide")) {
    const size_t at = o.BeginFull(FourCC("vmhd"), 0, 1);
    o.Zeros(8);
    o.End(at);
  } else if (s.handler == FourCC("soun")) {
    const size_t at = o.BeginFull(FourCC("smhd"), 0, 0);
    o.Zeros(4);
    o.End(at);
  } else {
    o.End(o.BeginFull(FourCC("nmhd"), 0, 0));
  }
}

void WriteSampleTable(BoxOut& o, const WriteTrack& t, bool use64) {
  const size_t stbl = o.Begin(FourCC("stbl"));
  size_t at = o.BeginFull(FourCC("stsd"), 0, 0);
  o.U32(t.setup.stsdEntryCount);
  o.Raw(t.setup.stsdEntries.data(), t.setup.stsdEntries.size());
  o.End(at);

  // Each entry is a run: the number of consecutive samples, then the duration they share.
  at = o.BeginFull(FourCC("stts"), 0, 0);
  o.U32(uint32_t(t.timeRuns.size()));
  for (const auto& r : t.timeRuns) {
    o.U32(r.first);
    o.U32(r.second);
  }
  o.End(at);

  // With every composition offset at zero the box is left out, which readers take as presentation
  // time equal to decode time. Version 1 makes readers take the offsets as signed.
  if (t.anyOffset) {
    at = o.BeginFull(FourCC("ctts"), t.signedOffsets ? 1 : 0, 0);
    o.U32(uint32_t(t.offsetRuns.size()));
    for (const auto& r : t.offsetRuns) {
      o.U32(r.first);
      o.U32(r.second);
    }
    o.End(at);
  }

  // A missing 'stss' means that every sample is a sync sample, so it is skipped exactly when all
  // are. A track with samples but no sync sample gets a box with a count of 0, which says that
  // none is.
  if (t.syncSamples.size() != t.sizes.size()) {
    at = o.BeginFull(FourCC("stss"), 0, 0);
    o.U32(uint32_t(t.syncSamples.size()));
    for (uint32_t s : t.syncSamples) o.U32(s);
    o.End(at);
  }

  at = o.BeginFull(FourCC("stsc"), 0, 0);
  // The number of runs is known only after the loop, so a zero is written here and patched below.
  const size_t countAt = o.bytes.size();
  o.U32(0);
  uint32_t runs = 0;
  for (size_t i = 0; i < t.chunkCounts.size(); ++i) {
    // An entry is written only where the samples per chunk change, and it holds until the next
    // entry. Chunk counts 5, 5, 3 give (1, 5, 1) and (3, 3, 1): first chunk counted from 1,
    // samples per chunk, sample description 1.
    if (i == 0 || t.chunkCounts[i] != t.chunkCounts[i - 1]) {
      o.U32(uint32_t(i + 1));
      o.U32(t.chunkCounts[i]);
      o.U32(1);
      ++runs;
    }
  }
  for (int i = 0; i < 4; ++i) o.bytes[countAt + size_t(i)] = uint8_t(runs >> (24 - 8 * i));
  o.End(at);

  at = o.BeginFull(FourCC("stsz"), 0, 0);
  // One common size replaces the whole table. Zero cannot be used that way, because a zero in this
  // field tells readers that a table follows; samples that are all empty are therefore listed one
  // by one.
  const bool constant = !t.sizes.empty() && t.sizes.front() != 0 &&
                        std::all_of(t.sizes.begin(), t.sizes.end(), [&](uint32_t s) { return s == t.sizes.front(); });
  o.U32(constant ? t.sizes.front() : 0);
  o.U32(uint32_t(t.sizes.size()));
  if (!constant) {
    for (uint32_t s : t.sizes) o.U32(s);
  }
  o.End(at);

  // The offsets of a track share one width, so a single chunk beyond 4 GiB moves the whole table
  // to 'co64'.
  const bool wide = use64 || std::any_of(t.chunkOffsets.begin(), t.chunkOffsets.end(),
                                         [](uint64_t v) { return v > 0xFFFFFFFFu; });
  at = o.BeginFull(FourCC(wide ? "co64" : "stco"), 0, 0);
  o.U32(uint32_t(t.chunkOffsets.size()));
  for (uint64_t v : t.chunkOffsets) {
    if (wide) {
      o.U64(v);
    } else {
      o.U32(uint32_t(v));
    }
  }
  o.End(at);
  o.End(stbl);
}

// The track's span on the movie timeline: with an edit, the empty edit and
// the shown media after the edit's media time; else the media's duration.
uint64_t EditShownUnits(const WriteTrack& t) {
  // With reordered samples the last shown moment can lie after the sum of the durations, so the
  // later of the two counts as the end.
  int64_t end = std::max<int64_t>(t.presentationEnd, int64_t(t.mediaDuration));
  // An editMediaEnd of 0 means that no end was set. A set end can only shorten the span, never
  // stretch it past the media.
  if (t.editMediaEnd != 0 && t.editMediaEnd < uint64_t(end)) end = int64_t(t.editMediaEnd);
  // Guards the unsigned subtraction: an edit that starts at or after the end shows nothing. An end
  // of 48000 with a media time of 1024 shows 46976 units.
  return end > int64_t(t.editMediaTime) ? uint64_t(end) - t.editMediaTime : 0;
}

// editEmpty is already in movie units and is added as it stands, while the shown media is
// converted from the track's scale. An empty part of 600 plus 90000 units at 30000 gives 600 +
// 1800 = 2400 at a movie scale of 600.
uint64_t MovieDuration(const WriteTrack& t, uint32_t movieTimeScale) {
  if (!t.hasEdit) return Rescale(t.mediaDuration, t.setup.timeScale, movieTimeScale);
  return t.editEmpty + Rescale(EditShownUnits(t), t.setup.timeScale, movieTimeScale);
}

void WriteEdits(BoxOut& o, const WriteTrack& t, uint32_t movieTimeScale) {
  const uint64_t shown = Rescale(EditShownUnits(t), t.setup.timeScale, movieTimeScale);
  // Version 0 stores the media time as a signed 32-bit value, so the limit is 0x7FFFFFFF. The same
  // bound is applied to the durations, and one value above it widens both entries.
  const bool v1 = shown > 0x7FFFFFFFu || t.editEmpty > 0x7FFFFFFFu || t.editMediaTime > 0x7FFFFFFFu;
  const size_t edts = o.Begin(FourCC("edts"));
  const size_t at = o.BeginFull(FourCC("elst"), v1 ? 1 : 0, 0);
  o.U32(t.editEmpty ? 2 : 1);
  const auto entry = [&](uint64_t duration, int64_t mediaTime) {
    if (v1) {
      o.U64(duration);
      o.U64(uint64_t(mediaTime));
    } else {
      o.U32(uint32_t(duration));
      o.U32(uint32_t(int32_t(mediaTime)));
    }
    o.U32(0x00010000);  // rate 1.0
  };
  // A media time of -1 marks an empty edit: nothing is shown for that duration. It has to come
  // first, since it delays the start of the media.
  if (t.editEmpty) entry(t.editEmpty, -1);
  entry(shown, int64_t(t.editMediaTime));
  o.End(at);
  o.End(edts);
}

// Writes one track with everything gathered in its WriteTrack. Durations come out in two scales:
// 'tkhd' and the edits use the movie's, 'mdhd' uses the track's own.
void WriteTrak(BoxOut& o, const WriteTrack& t, uint32_t movieTimeScale, bool use64) {
  const TrackSetup& s = t.setup;
  const uint64_t movieDuration = MovieDuration(t, movieTimeScale);
  const size_t trak = o.Begin(FourCC("trak"));
  const bool tkhd64 = movieDuration > 0xFFFFFFFFu;
  size_t at = o.BeginFull(FourCC("tkhd"), tkhd64 ? 1 : 0, s.tkhdFlags);
  if (tkhd64) {
    // Creation and modification time, left at zero; they take 8 bytes each in version 1 and 4 each
    // in version 0.
    o.Zeros(16);
    o.U32(t.id);
    o.U32(0);
    o.U64(movieDuration);
  } else {
    o.Zeros(8);
    o.U32(t.id);
    o.U32(0);
    o.U32(uint32_t(movieDuration));
  }
  o.Zeros(8);
  o.U16(uint16_t(s.layer));
  o.U16(uint16_t(s.alternateGroup));
  o.U16(uint16_t(s.volume));
  o.U16(0);
  for (int32_t m : s.matrix) o.U32(uint32_t(m));
  o.U32(s.width);
  o.U32(s.height);
  o.End(at);
  if (t.hasEdit) WriteEdits(o, t, movieTimeScale);

  const size_t mdia = o.Begin(FourCC("mdia"));
  const bool mdhd64 = t.mediaDuration > 0xFFFFFFFFu;
  at = o.BeginFull(FourCC("mdhd"), mdhd64 ? 1 : 0, 0);
  if (mdhd64) {
    o.Zeros(16);
    o.U32(s.timeScale);
    o.U64(t.mediaDuration);
  } else {
    o.Zeros(8);
    o.U32(s.timeScale);
    o.U32(uint32_t(t.mediaDuration));
  }
  o.U16(s.language);
  o.U16(0);
  o.End(at);

  at = o.BeginFull(FourCC("hdlr"), 0, 0);
  o.U32(0);
  o.U32(s.handler);
  o.Zeros(12);
  // The stored name is written as it is, so it must bring its own terminating zero; an empty name
  // becomes just that zero.
  if (s.handlerName.empty()) {
    o.U8(0);
  } else {
    o.Raw(s.handlerName.data(), s.handlerName.size());
  }
  o.End(at);

  const size_t minf = o.Begin(FourCC("minf"));
  WriteMediaHeader(o, s);
  const size_t dinf = o.Begin(FourCC("dinf"));
  at = o.BeginFull(FourCC("dref"), 0, 0);
  o.U32(1);
  o.End(o.BeginFull(FourCC("url "), 0, 1));  // media data in this file
  o.End(at);
  o.End(dinf);
  WriteSampleTable(o, t, use64);
  o.End(minf);
  o.End(mdia);

  if (s.hasName) {
    const size_t udta = o.Begin(FourCC("udta"));
    at = o.Begin(FourCC("name"));
    o.Raw(s.name.data(), s.name.size());
    o.End(at);
    o.End(udta);
  }
  o.End(trak);
}

std::vector<uint8_t> BuildMoov(const orv::mp4::WriteMovie& w) {
  BoxOut o;
  uint64_t duration = 0;
  uint32_t nextId = 1;
  // The movie lasts as long as its longest track, and the next track id lies above every id in
  // use, or is 1 when there are no tracks.
  for (const WriteTrack& t : w.tracks) {
    duration = std::max(duration, MovieDuration(t, w.timeScale));
    nextId = std::max(nextId, t.id + 1);
  }
  const size_t moov = o.Begin(FourCC("moov"));
  const bool v1 = duration > 0xFFFFFFFFu;
  size_t at = o.BeginFull(FourCC("mvhd"), v1 ? 1 : 0, 0);
  if (v1) {
    o.Zeros(16);
    o.U32(w.timeScale);
    o.U64(duration);
  } else {
    o.Zeros(8);
    o.U32(w.timeScale);
    o.U32(uint32_t(duration));
  }
  o.U32(0x00010000);  // rate 1.0
  o.U16(0x0100);      // volume 1.0
  o.Zeros(10);
  for (int32_t m : TrackSetup().matrix) o.U32(uint32_t(m));
  o.Zeros(24);
  o.U32(nextId);
  o.End(at);

  // Initial object descriptor: id 1, no URL, no inline profiles, then the
  // OD, scene, audio, visual and graphics profile levels.
  at = o.BeginFull(FourCC("iods"), 0, 0);
  o.U8(0x10);
  // Seven bytes follow in the descriptor: two for the id and flags and five for the levels.
  o.U8(7);
  // The id sits in the upper ten bits, 1 << 6 = 0x40; the two flags below it are clear and the
  // four reserved bits are set, which adds 0x0F.
  o.U16(0x004F);
  o.Raw(w.levels, 5);
  o.End(at);

  for (const WriteTrack& t : w.tracks) WriteTrak(o, t, w.timeScale, w.use64);

  if (w.hasSdp) {
    const size_t udta = o.Begin(FourCC("udta"));
    const size_t hnti = o.Begin(FourCC("hnti"));
    at = o.Begin(FourCC("rtp "));
    o.U32(FourCC("sdp "));
    o.Raw(w.sdp.data(), w.sdp.size());
    o.End(at);
    o.End(hnti);
    o.End(udta);
  }
  o.End(moov);
  return std::move(o.bytes);
}

// 0, or the errno of the first write of the file that failed.
int FinishWriting(Mp4File* file) {
  auto& w = file->write;
  // Both header layouts take 16 bytes, so the samples begin at the same place whichever is chosen
  // here, and the chunk offsets already recorded stay valid.
  const uint64_t dataStart = w.mdatHeaderPos + 16;
  const uint64_t dataSize = w.position - dataStart;
  uint8_t header[16];
  BoxOut h;
  // The 32-bit box size includes its own 8-byte header. Media data of 0xFFFFFFF7 bytes still fits
  // with a size of 0xFFFFFFFF; one byte more needs the 64-bit form, which overwrites the 'free'
  // box as well.
  if (w.use64 || dataSize + 8 > 0xFFFFFFFFu) {
    h.U32(1);
    h.U32(FourCC("mdat"));
    h.U64(dataSize + 16);
  } else {
    h.U32(8);
    h.U32(FourCC("free"));
    h.U32(uint32_t(dataSize + 8));
    h.U32(FourCC("mdat"));
  }
  std::memcpy(header, h.bytes.data(), 16);
  const std::vector<uint8_t> moov = BuildMoov(w);
  w.out->Append(moov.data(), moov.size());
  // The queue is finished before the header is patched in place, so an error from it leaves the
  // placeholder header as it was.
  if (const int error = w.out->Finish()) return error;
  return orv::PwriteAll(file->fd, header, 16, w.mdatHeaderPos);
}

}  // namespace

// An existing file of that name is emptied. The handle answered belongs to the caller, who must
// pass it to MP4Close to get the movie header written and the memory released.
MP4FileHandle MP4Create(const char* fileName, uint32_t flags) {
  if (!fileName || !*fileName) return nullptr;
  const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  auto* file = new Mp4File;
  file->fd = fd;
  file->writing = true;
  auto& w = file->write;
  w.use64 = (flags & MP4_CREATE_64BIT_DATA) != 0;
  BoxOut o;
  const size_t ftyp = o.Begin(FourCC("ftyp"));
  o.U32(FourCC("isom"));
  o.U32(0x200);
  for (const uint32_t brand : {FourCC("isom"), FourCC("iso2"), FourCC("mp41")}) o.U32(brand);
  o.End(ftyp);
  // The 'ftyp' box above takes 8 + 4 + 4 + 12 = 28 bytes, so the header pair starts at 28 and the
  // samples at 44.
  w.mdatHeaderPos = o.bytes.size();
  // Placeholder header, completed by MP4Close.
  if (w.use64) {
    o.U32(1);
    o.U32(FourCC("mdat"));
    o.U64(0);
  } else {
    o.U32(8);
    o.U32(FourCC("free"));
    o.U32(0);
    o.U32(FourCC("mdat"));
  }
  w.out = std::make_unique<orv::QueuedFileWriter>(fd);
  w.out->Append(o.bytes.data(), o.bytes.size());
  // From here on this counts the file offset of the next sample. FinishWriting derives the media
  // size from it, so it has to start right after the 16 header bytes.
  w.position = w.out->Position();
  return file;
}

// Serves reading and writing handles alike. The handle is gone afterwards even when the answer is
// false, and errno then tells the first error found.
bool MP4Close(MP4FileHandle file, uint32_t) {
  if (!file) return false;
  int error = 0;
  if (file->writing) {
    // After a failed sample write no movie header is built, because the tables no longer match the
    // data in the file.
    error = file->write.failed ? file->write.out->Error() : FinishWriting(file);
    if (file->write.failed && error == 0) error = EIO;
  }
  file->write.out.reset();  // waits for the writing thread before the descriptor goes
  if (file->fd >= 0 && ::close(file->fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  delete file;
  // Set last, so that the cleanup before it cannot overwrite the value the caller will read.
  if (error != 0) errno = error;
  return error == 0;
}

// Takes effect when the file is closed, as durations are converted only then. Empty edit durations
// are stored in movie units and are not converted, so they must be given in the scale that is
// finally in force.
bool MP4SetTimeScale(MP4FileHandle file, uint32_t timeScale) {
  if (!file || !file->writing || timeScale == 0) return false;
  file->write.timeScale = timeScale;
  return true;
}

// The index is the byte's place in the 'iods' box: 0 OD, 1 scene, 2 audio, 3 visual, 4 graphics.
// Callers must stay within 0 to 4, as it is not checked.
static bool SetLevel(MP4FileHandle file, int index, uint8_t value) {
  if (!file || !file->writing) return false;
  file->write.levels[index] = value;
  return true;
}

bool MP4SetODProfileLevel(MP4FileHandle f, uint8_t v) { return SetLevel(f, 0, v); }
bool MP4SetSceneProfileLevel(MP4FileHandle f, uint8_t v) { return SetLevel(f, 1, v); }
bool MP4SetAudioProfileLevel(MP4FileHandle f, uint8_t v) { return SetLevel(f, 2, v); }
bool MP4SetVideoProfileLevel(MP4FileHandle f, uint8_t v) { return SetLevel(f, 3, v); }
bool MP4SetGraphicsProfileLevel(MP4FileHandle f, uint8_t v) { return SetLevel(f, 4, v); }

// A null pointer withdraws the description, so no box is written for it; an empty string still
// produces the box.
bool MP4SetSessionSdp(MP4FileHandle file, const char* sdp) {
  if (!file || !file->writing) return false;
  file->write.hasSdp = sdp != nullptr;
  file->write.sdp = sdp ? sdp : "";
  return true;
}

// Ids come from a counter that MP4DeleteTrack does not turn back, so a deleted track's id is not
// handed out again.
static MP4TrackId AddTrack(MP4FileHandle file, const TrackSetup& setup) {
  WriteTrack t;
  t.id = file->write.nextTrackId++;
  t.setup = setup;
  file->write.tracks.push_back(std::move(t));
  return file->write.tracks.back().id;
}

// Copies only the setup, such as the sample description and time scale; samples and edits have to
// be added by the caller. The source must be open for reading and the destination for writing. The
// last parameter is ignored.
MP4TrackId MP4CloneTrack(MP4FileHandle source, MP4TrackId sourceTrack, MP4FileHandle destination, MP4TrackId) {
  if (!source || source->writing || !destination || !destination->writing || destination->write.failed)
    return MP4_INVALID_TRACK_ID;
  for (const orv::mp4::ReadTrack& t : source->read.tracks) {
    if (t.id == sourceTrack) return AddTrack(destination, t.setup);
  }
  return MP4_INVALID_TRACK_ID;
}

MP4TrackId MP4AddAC3AudioTrack(MP4FileHandle file, uint32_t samplingRate, uint8_t fscod, uint8_t bsid, uint8_t bsmod,
                               uint8_t acmod, uint8_t lfeon, uint8_t bitRateCode) {
  if (!file || !file->writing || file->write.failed || samplingRate == 0) return MP4_INVALID_TRACK_ID;
  // Full-range channels for each acmod, the low-frequency channel not counted: acmod 7 with lfeon
  // 1 gives 5 + 1 = 6. Mode 0 is two independent mono channels, hence 2.
  static constexpr uint16_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  TrackSetup s;
  s.handler = FourCC("soun");
  // The zero is added by hand because WriteTrak writes the name's bytes without a terminator of
  // its own.
  s.handlerName = std::string("SoundHandler") + '\0';
  s.timeScale = samplingRate;
  s.volume = 0x0100;
  BoxOut e;
  const size_t entry = e.Begin(FourCC("ac-3"));
  e.Zeros(6);
  e.U16(1);  // data reference index
  e.Zeros(8);
  e.U16(uint16_t(kChannels[acmod & 7] + (lfeon & 1)));
  e.U16(16);
  e.U32(0);
  // The rate is a 16.16 fixed-point number, so 48000 becomes 0xBB800000. Rates above 65535 do not
  // fit and are written as 0; the track's time scale still holds them.
  e.U32(samplingRate <= 0xFFFF ? samplingRate << 16 : 0);
  const size_t dac3 = e.Begin(FourCC("dac3"));
  // Packs the fields into 24 bits from the top, with the lowest five left at zero. For fscod 0,
  // bsid 8, bsmod 0, acmod 7, lfeon 1 and bitRateCode 10 the bytes are 10 3D 40.
  const uint32_t v = (uint32_t(fscod & 3) << 22) | (uint32_t(bsid & 0x1F) << 17) | (uint32_t(bsmod & 7) << 14) |
                     (uint32_t(acmod & 7) << 11) | (uint32_t(lfeon & 1) << 10) | (uint32_t(bitRateCode & 0x1F) << 5);
  e.U8(uint8_t(v >> 16));
  e.U8(uint8_t(v >> 8));
  e.U8(uint8_t(v));
  e.End(dac3);
  e.End(entry);
  s.stsdEntryCount = 1;
  s.stsdEntries = std::move(e.bytes);
  return AddTrack(file, s);
}

// Drops the track and its tables only. Samples already written stay in the media data, where no
// table refers to them any more.
bool MP4DeleteTrack(MP4FileHandle file, MP4TrackId track) {
  if (!FindWriteTrack(file, track)) return false;
  auto& tracks = file->write.tracks;
  tracks.erase(std::remove_if(tracks.begin(), tracks.end(), [&](const WriteTrack& t) { return t.id == track; }),
               tracks.end());
  if (file->write.lastTrackId == track) file->write.lastTrackId = 0;
  return true;
}

// Durations and offsets already recorded are not converted, so the scale should be set before the
// first sample is written.
bool MP4SetTrackTimeScale(MP4FileHandle file, MP4TrackId track, uint32_t timeScale) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || timeScale == 0) return false;
  t->setup.timeScale = timeScale;
  return true;
}

// Replaces the decoder info inside the first usable 'esds' box of the first sample entry. The
// setup is changed only after the rebuild succeeded, so a false answer leaves the track as it was.
bool MP4SetTrackESConfiguration(MP4FileHandle file, MP4TrackId track, const uint8_t* config, uint32_t configSize) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || (!config && configSize)) return false;
  EntryParts parts;
  if (!SplitFirstEntry(t->setup, &parts)) return false;
  for (auto& c : parts.children) {
    if (SameBox(c, FourCC("esds"), nullptr) && c.size() > 12) {
      std::vector<uint8_t> rebuilt;
      if (!RebuildEsds(c, config, configSize, &rebuilt)) return false;
      c = std::move(rebuilt);
      JoinFirstEntry(&t->setup, parts);
      return true;
    }
  }
  return false;
}

bool MP4SetTrackLanguage(MP4FileHandle file, MP4TrackId track, const char* code) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || !code || std::strlen(code) != 3) return false;
  uint16_t packed = 0;
  for (int i = 0; i < 3; ++i) {
    if (code[i] < 'a' || code[i] > 'z') return false;
    // Each letter becomes five bits, 'a' being 1. "eng" gives 5, 14 and 7, packed as 0x15C7.
    packed = uint16_t((packed << 5) | uint16_t(code[i] - 0x60));
  }
  t->setup.language = packed;
  return true;
}

bool MP4SetTrackName(MP4FileHandle file, MP4TrackId track, const char* name) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || !name) return false;
  t->setup.hasName = true;
  t->setup.name = name;
  return true;
}

// Knows a single property and edits the sample entry in place, so no sizes change. The offsets
// count from the entry's start, its 8-byte box header included.
bool MP4SetTrackIntegerProperty(MP4FileHandle file, MP4TrackId track, const char* name, int64_t value) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || !name || std::strcmp(name, "mdia.minf.stbl.stsd.*[0].channels") != 0) return false;
  auto& e = t->setup.stsdEntries;
  if (t->setup.handler != FourCC("soun") || e.size() < 28 || value < 0 || value > 0xFFFF) return false;
  const uint16_t version = uint16_t((e[16] << 8) | e[17]);
  // A version 2 sound entry keeps its real channel count in a 32-bit field further back, at offset
  // 48; the other versions use the 16-bit field at 24.
  if (version == 2) {
    if (e.size() < 52) return false;
    for (int i = 0; i < 4; ++i) e[48 + size_t(i)] = uint8_t(uint32_t(value) >> (24 - 8 * i));
  } else {
    e[24] = uint8_t(value >> 8);
    e[25] = uint8_t(value);
  }
  return true;
}

bool MP4SetTrackFloatProperty(MP4FileHandle file, MP4TrackId track, const char* name, float value) {
  WriteTrack* t = FindWriteTrack(file, track);
  // Written as a negated comparison so that NaN is refused as well. The upper bound keeps the
  // whole part within 16 bits.
  if (!t || !name || !(value >= 0.0f) || value >= 65536.0f) return false;
  // Converts to 16.16 fixed point, so 1280.5 is stored as 0x05008000.
  const uint32_t fixed = uint32_t(std::lround(double(value) * 65536.0));
  if (std::strcmp(name, "tkhd.width") == 0) {
    t->setup.width = fixed;
  } else if (std::strcmp(name, "tkhd.height") == 0) {
    t->setup.height = fixed;
  } else {
    return false;
  }
  return true;
}

bool MP4AddIPodUUID(MP4FileHandle file, MP4TrackId track) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || t->setup.handler != FourCC("vide")) return false;
  static constexpr uint8_t kUuid[16] = {0x6B, 0x68, 0x40, 0xF2, 0x5F, 0x24, 0x4F, 0xC5,
                                        0xBA, 0x39, 0xA5, 0x1B, 0xCF, 0x03, 0x23, 0xF3};
  BoxOut b;
  const size_t at = b.Begin(FourCC("uuid"));
  b.Raw(kUuid, 16);
  b.U32(1);
  b.End(at);
  // Matching on the 16 identifying bytes makes a second call replace this box, while 'uuid' boxes
  // of other kinds stay in the entry.
  return PutEntryChild(&t->setup, b.bytes, kUuid);
}

bool MP4AddColr(MP4FileHandle file, MP4TrackId track, uint16_t primaries, uint16_t transfer, uint16_t matrix) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || t->setup.handler != FourCC("vide")) return false;
  BoxOut b;
  const size_t at = b.Begin(FourCC("colr"));
  b.U32(FourCC("nclx"));
  b.U16(primaries);
  b.U16(transfer);
  b.U16(matrix);
  b.U8(0);  // limited range
  b.End(at);
  // The match is on the box type alone, so the first 'colr' box is replaced whatever colour type
  // it held.
  return PutEntryChild(&t->setup, b.bytes);
}

bool MP4AddPixelAspectRatio(MP4FileHandle file, MP4TrackId track, uint32_t hSpacing, uint32_t vSpacing) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || t->setup.handler != FourCC("vide") || hSpacing == 0 || vSpacing == 0) return false;
  BoxOut b;
  const size_t at = b.Begin(FourCC("pasp"));
  b.U32(hSpacing);
  b.U32(vSpacing);
  b.End(at);
  return PutEntryChild(&t->setup, b.bytes);
}

bool MP4SetTrackBytesProperty(MP4FileHandle file, MP4TrackId track, const char* name, const uint8_t* value,
                              uint32_t valueSize) {
  WriteTrack* t = FindWriteTrack(file, track);
  // The bound leaves room for the 8-byte header, so the new box's size still fits in 32 bits.
  if (!t || !name || (!value && valueSize) || valueSize > UINT32_MAX - 8) return false;
  if (std::strcmp(name, "tkhd.matrix") == 0) {
    // Nine big-endian 32-bit values.
    if (valueSize != 36) return false;
    for (int i = 0; i < 9; ++i)
      t->setup.matrix[i] = int32_t((uint32_t(value[i * 4]) << 24) | (uint32_t(value[i * 4 + 1]) << 16) |
                                   (uint32_t(value[i * 4 + 2]) << 8) | uint32_t(value[i * 4 + 3]));
    return true;
  }
  // "mdia.minf.stbl.stsd.<entry>.<box>": four-letter entry and box names.
  static constexpr char kPrefix[] = "mdia.minf.stbl.stsd.";
  const std::string text(name);
  // After the prefix exactly nine characters must follow: four for the entry, a dot, four for the
  // box. The -1 takes off the terminating zero that sizeof counts.
  if (text.size() != sizeof kPrefix - 1 + 9 || text.compare(0, sizeof kPrefix - 1, kPrefix) != 0 ||
      text[sizeof kPrefix - 1 + 4] != '.')
    return false;
  const auto code = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | uint8_t(text[at + i]);
    return v;
  };
  const uint32_t entryType = code(sizeof kPrefix - 1);
  const uint32_t boxType = code(sizeof kPrefix - 1 + 5);
  EntryParts parts;
  if (!SplitFirstEntry(t->setup, &parts) || parts.header.size() < 8) return false;
  const uint32_t format = (uint32_t(parts.header[4]) << 24) | (uint32_t(parts.header[5]) << 16) |
                          (uint32_t(parts.header[6]) << 8) | parts.header[7];
  // Only the first sample entry is looked at, and its format must be the one named; an "avc1" path
  // does not touch an 'hvc1' entry.
  if (format != entryType) return false;
  // Only a box the entry already has is replaced: a configuration that was
  // never there is no property of this track.
  const bool present = std::any_of(parts.children.begin(), parts.children.end(),
                                   [&](const std::vector<uint8_t>& c) { return SameBox(c, boxType, nullptr); });
  if (!present) return false;
  BoxOut b;
  const size_t at = b.Begin(boxType);
  b.bytes.insert(b.bytes.end(), value, value + valueSize);
  b.End(at);
  return PutEntryChild(&t->setup, b.bytes);
}

// The two times use different scales: emptyDuration is in movie units, mediaTime in the track's
// own. Both are limited to the signed 64-bit range that the edit list can store.
bool MP4SetTrackEdit(MP4FileHandle file, MP4TrackId track, uint64_t emptyDuration, uint64_t mediaTime) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || emptyDuration > uint64_t(INT64_MAX) || mediaTime > uint64_t(INT64_MAX)) return false;
  t->hasEdit = true;
  t->editEmpty = emptyDuration;
  t->editMediaTime = mediaTime;
  return true;
}

// Needs an edit set first, because the end is checked against that edit's media time. It is given
// in the track's time scale, counted from the start of the media and not from the edit.
bool MP4SetTrackEditEnd(MP4FileHandle file, MP4TrackId track, uint64_t mediaEnd) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || !t->hasEdit || mediaEnd <= t->editMediaTime || mediaEnd > uint64_t(INT64_MAX)) return false;
  t->editMediaEnd = mediaEnd;
  return true;
}

// Appends the sample to the shared media data and extends the track's tables. Samples must arrive
// in decode order, because decode times are simply the running sum of the durations.
bool MP4WriteSample(MP4FileHandle file, MP4TrackId track, const uint8_t* bytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample) {
  WriteTrack* t = FindWriteTrack(file, track);
  if (!t || (!bytes && numBytes) || duration > 0xFFFFFFFFu || t->sizes.size() >= 0xFFFFFFFFu) return false;
  auto& w = file->write;
  // Consecutive samples of one track share a chunk; a switch of track starts a new one, since the
  // bytes are no longer adjacent. Writing tracks 1, 1, 2, 1 gives track 1 two chunks of 2 and 1
  // samples, and track 2 one chunk.
  if (w.lastTrackId != track || t->chunkOffsets.empty()) {
    t->chunkOffsets.push_back(w.position);
    t->chunkCounts.push_back(1);
  } else {
    ++t->chunkCounts.back();
  }
  w.lastTrackId = track;
  if (!w.out->Append(bytes, numBytes)) {
    // The chunk tables already count this sample, but the flag makes that harmless: FindWriteTrack
    // refuses further calls and MP4Close builds no movie header.
    w.failed = true;
    errno = w.out->Error() != 0 ? w.out->Error() : EIO;
    return false;
  }
  w.position += numBytes;

  t->sizes.push_back(numBytes);
  const uint32_t delta = uint32_t(duration);
  if (!t->timeRuns.empty() && t->timeRuns.back().second == delta) {
    ++t->timeRuns.back().first;
  } else {
    t->timeRuns.emplace_back(1, delta);
  }
  // Only the low 32 bits are kept, so a negative offset passed in the unsigned type stays as its
  // two's complement: -512 becomes 0xFFFFFE00.
  const uint32_t offset = uint32_t(renderingOffset);
  t->anyOffset |= offset != 0;
  // One offset with the top bit set switches the whole 'ctts' table to signed values.
  t->signedOffsets |= (offset & 0x80000000u) != 0;
  if (!t->offsetRuns.empty() && t->offsetRuns.back().second == offset) {
    ++t->offsetRuns.back().first;
  } else {
    t->offsetRuns.emplace_back(1, offset);
  }
  // Sync samples are numbered from 1. The size has been added already, so the length of the list
  // is this sample's number.
  if (isSyncSample) t->syncSamples.push_back(uint32_t(t->sizes.size()));
  const int64_t shownOffset = t->signedOffsets ? int64_t(int32_t(offset)) : int64_t(offset);
  // mediaDuration is still this sample's decode time here, so it may be advanced only afterwards.
  // A sample at 3000 with offset 2000 and duration 1000 ends at 6000. The maximum is needed
  // because later samples can be shown earlier.
  t->presentationEnd = std::max(t->presentationEnd, int64_t(t->mediaDuration) + shownOffset + int64_t(delta));
  t->mediaDuration += delta;
  return true;
}
