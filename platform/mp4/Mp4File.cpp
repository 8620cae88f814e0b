// The reading half of the MP4 layer's calls: open and close, movie, track
// and sample queries, time conversions and named properties.

#include "platform/mp4/Mp4File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "platform/FileSystems.h"
#include "platform/mp4/Mp4Internal.h"
#include "platform/NativePath.h"

#include <QFile>

using orv::mp4::FourCC;
using orv::mp4::ReadTrack;

namespace {

std::atomic<int> g_logLevel{1};

// Sample bytes read ahead. A track read sample after sample reads the file
// on from its sample in one call of up to a window's size, which serves the
// samples that follow, its own and those of tracks stored among them. The
// windows belong to the reading thread, not to the file: a thread holds at
// most kReadWindows of them over all the files it reads (the one used longest
// ago is refilled), so files kept open after their reading hold no memory
// for it, and threads reading one file share no state.
constexpr size_t kReadWindow = size_t(512) << 10;
constexpr size_t kReadWindows = 4;
constexpr size_t kTrackedReads = 16;

std::atomic<uint64_t> g_nextReadId{1};

struct ThreadReadAhead {
  struct Window {
    std::unique_ptr<uint8_t[]> bytes;  // not cleared: only read bytes are used
    uint64_t file = 0;                 // the readId of the file the bytes are from
    uint64_t start = 0;                // file offset of bytes[0]
    size_t size = 0;                   // valid bytes
    uint64_t used = 0;                 // when it last served a read
  };
  struct LastRead {
    uint64_t file = 0;
    size_t track = 0;
    uint32_t sample = 0;
    uint64_t used = 0;
  };
  Window windows[kReadWindows];
  LastRead last[kTrackedReads];  // the sample read last, per file and track
  uint64_t clock = 0;
};

thread_local ThreadReadAhead t_readAhead;

// Reads all of size bytes at offset; false on a read error or the file's end.
bool ReadFully(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Whether this sample follows the one this thread read last of the track,
// remembering it as the last.
bool FollowsLastRead(ThreadReadAhead& ra, uint64_t file, size_t track, uint32_t sample) {
  ThreadReadAhead::LastRead* slot = nullptr;
  for (ThreadReadAhead::LastRead& l : ra.last) {
    if (l.file == file && l.track == track) {
      slot = &l;
      break;
    }
    if (!slot || l.used < slot->used) slot = &l;
  }
  const bool follows = slot->file == file && slot->track == track && slot->sample != 0 && sample == slot->sample + 1;
  *slot = {file, track, sample, ++ra.clock};
  return follows;
}

// A window of this thread that holds the sample (size bytes at offset,
// inside the file's size), filled for it when need be; null when the sample
// is to be read alone. A sample found in a window is served from there. A
// sample that follows the one read before it in the same track, and is
// smaller than a window, refills the window used longest ago from the sample
// on, in one call; any other sample is read alone. Whatever a refill cannot
// read (a read error, a file cut since the open) is read again for the
// sample alone, so a damaged stretch fails only the samples in it.
const uint8_t* WindowBytes(MP4FileHandle file, size_t trackIndex, uint32_t sample, uint64_t offset, uint32_t size) {
  ThreadReadAhead& ra = t_readAhead;
  const bool follows = FollowsLastRead(ra, file->readId, trackIndex, sample);
  ThreadReadAhead::Window* oldest = nullptr;
  for (ThreadReadAhead::Window& w : ra.windows) {
    if (w.file == file->readId && offset >= w.start && offset - w.start <= w.size &&
        size <= w.size - (offset - w.start)) {
      w.used = ++ra.clock;
      return w.bytes.get() + (offset - w.start);
    }
    if (!oldest || w.used < oldest->used) oldest = &w;
  }
  const uint64_t end = std::min(file->read.fileSize, offset + kReadWindow);
  if (!follows || end <= offset + size) return nullptr;
  ThreadReadAhead::Window& w = *oldest;
  if (!w.bytes) {
    w.bytes.reset(new (std::nothrow) uint8_t[kReadWindow]);
    if (!w.bytes) return nullptr;
  }
  w.file = file->readId;
  w.start = offset;
  w.size = 0;
  w.used = ++ra.clock;
  const size_t want = size_t(end - offset);
  while (w.size < want) {
    const ssize_t n = ::pread(file->fd, w.bytes.get() + w.size, want - w.size, off_t(offset + w.size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    w.size += size_t(n);
  }
  if (w.size < size) {
    w.size = 0;
    return nullptr;
  }
  return w.bytes.get();
}

// The bytes of one sample into buffer, from a window or read alone.
bool ReadSampleBytes(MP4FileHandle file, size_t trackIndex, uint32_t sample, uint64_t offset, uint32_t size,
                     uint8_t* buffer) {
  if (const uint8_t* inWindow = WindowBytes(file, trackIndex, sample, offset, size)) {
    std::memcpy(buffer, inWindow, size);
    return true;
  }
  return ReadFully(file->fd, buffer, size, offset);
}

// Where a sample read alone for a view is kept: the thread's, grown to the
// largest such sample.
thread_local std::vector<uint8_t> t_viewBytes;

const ReadTrack* FindTrack(MP4FileHandle file, MP4TrackId id) {
  if (!file || file->writing || id == MP4_INVALID_TRACK_ID) return nullptr;
  for (const ReadTrack& t : file->read.tracks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

uint64_t Rescale(uint64_t value, uint32_t from, uint32_t to) {
  if (from == 0) return 0;
  if (from == to) return value;
  const unsigned __int128 r = static_cast<unsigned __int128>(value) * to / from;
  return r > ~uint64_t{0} ? ~uint64_t{0} : uint64_t(r);
}

uint8_t* CopyOut(const void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (p && size) std::memcpy(p, data, size);
  return p;
}

// The payload of `boxType` inside the first sample entry named `format`.
bool EntryChild(const ReadTrack& t, uint32_t format, uint32_t boxType, orv::mp4::Box* out) {
  orv::mp4::ByteCursor c(t.setup.stsdEntries.data(), t.setup.stsdEntries.size());
  while (c.Remaining() >= 8) {
    orv::mp4::Box entry;
    if (!orv::mp4::NextBox(c, &entry, nullptr)) return false;
    if (entry.type != format) continue;
    const size_t child = orv::mp4::SampleEntryChildOffset(t.setup.handler, entry.start, entry.size);
    if (child == 0) return false;
    if (boxType == 0) {  // every box after the entry's header
      out->start = entry.start + child;
      out->payload = out->start;
      out->payloadSize = out->size = entry.size - child;
      return true;
    }
    return orv::mp4::FindChild(entry.start + child, entry.size - child, boxType, out);
  }
  return false;
}

}  // namespace

void MP4LogSetLevel(int level) { g_logLevel.store(level, std::memory_order_relaxed); }
int MP4LogGetLevel() { return g_logLevel.load(std::memory_order_relaxed); }

MP4FileHandle MP4Read(const char* fileName, std::string* error) {
  std::string reason;
  if (!fileName || !*fileName) {
    reason = "empty file name";
  } else {
    // Only a regular file: a named pipe or a device could block the open or
    // the reads.
    const int fd = orv::OpenRegularFileForReading(orv::PathFromNative(fileName));
    if (fd == -EINVAL) {
      reason = "not a regular file";
    } else if (fd < 0) {
      reason = std::strerror(-fd);
    } else {
      auto* file = new Mp4File;
      file->fd = fd;
      if (orv::mp4::ParseMovie(fd, &file->read, &reason)) {
        file->readId = g_nextReadId.fetch_add(1);
        return file;
      }
      MP4Close(file);
    }
  }
  if (error) *error = reason;
  if (MP4LogGetLevel() >= 1) std::fprintf(stderr, "mp4: %s: %s\n", fileName ? fileName : "", reason.c_str());
  return nullptr;
}

void MP4Free(void* p) { std::free(p); }

uint32_t MP4GetTimeScale(MP4FileHandle file) {
  if (!file) return 0;
  return file->writing ? file->write.timeScale : file->read.timeScale;
}

MP4Duration MP4GetDuration(MP4FileHandle file) { return file && !file->writing ? file->read.duration : 0; }

uint32_t MP4GetNumberOfTracks(MP4FileHandle file, const char* type) {
  if (!file || file->writing) return 0;
  uint32_t n = 0;
  for (const ReadTrack& t : file->read.tracks) {
    if (!type || t.handlerText == type) ++n;
  }
  return n;
}

MP4TrackId MP4FindTrackId(MP4FileHandle file, uint16_t index, const char* type) {
  if (!file || file->writing) return MP4_INVALID_TRACK_ID;
  uint32_t n = 0;
  for (const ReadTrack& t : file->read.tracks) {
    if (type && t.handlerText != type) continue;
    if (n++ == index) return t.id;
  }
  return MP4_INVALID_TRACK_ID;
}

uint8_t MP4GetODProfileLevel(MP4FileHandle f) { return f && !f->writing ? f->read.levels[0] : 0; }
uint8_t MP4GetSceneProfileLevel(MP4FileHandle f) { return f && !f->writing ? f->read.levels[1] : 0; }
uint8_t MP4GetAudioProfileLevel(MP4FileHandle f) { return f && !f->writing ? f->read.levels[2] : 0; }
uint8_t MP4GetGraphicsProfileLevel(MP4FileHandle f) { return f && !f->writing ? f->read.levels[4] : 0; }
uint8_t MP4GetVideoProfileLevel(MP4FileHandle f, MP4TrackId) { return f && !f->writing ? f->read.levels[3] : 0; }

bool MP4HasMovieFragments(MP4FileHandle file) { return file && !file->writing && file->read.fragmented; }

const char* MP4GetSessionSdp(MP4FileHandle file) {
  return file && !file->writing && file->read.hasSdp ? file->read.sdp.c_str() : nullptr;
}

const char* MP4GetTrackType(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  return t ? t->handlerText.c_str() : nullptr;
}

const char* MP4GetTrackMediaDataName(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  return t && t->setup.stsdEntryCount > 0 ? t->entry.formatText.c_str() : nullptr;
}

uint32_t MP4GetTrackTimeScale(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  return t ? t->setup.timeScale : 0;
}

MP4Duration MP4GetTrackDuration(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  return t ? t->duration : MP4_INVALID_DURATION;
}

bool MP4GetTrackEditStart(MP4FileHandle file, MP4TrackId track, uint64_t* emptyDuration, int64_t* mediaTime,
                          uint64_t* shownDuration) {
  const ReadTrack* t = FindTrack(file, track);
  const bool has = t && t->hasEdits;
  if (emptyDuration) *emptyDuration = has ? t->editEmpty : 0;
  if (mediaTime) *mediaTime = has ? t->editMediaTime : 0;
  if (shownDuration) *shownDuration = has ? t->editDuration : 0;
  return has;
}

MP4Duration MP4GetTrackFixedSampleDuration(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || t->tables.timeRuns.empty()) return MP4_INVALID_DURATION;
  const uint32_t d = t->tables.timeRuns.front().delta;
  for (const auto& r : t->tables.timeRuns) {
    if (r.delta != d) return MP4_INVALID_DURATION;
  }
  return d;
}

uint32_t MP4GetTrackNumberOfSamples(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  return t ? t->tables.sampleCount : 0;
}

uint32_t MP4GetTrackMaxSampleSize(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t) return 0;
  // No sample larger than the file can be read, so a damaged table that
  // claims one does not make callers allocate gigabytes for their buffer.
  return uint32_t(std::min<uint64_t>(t->tables.maxSize, file->read.fileSize));
}

uint32_t MP4GetTrackBitRate(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t) return 0;
  if (t->entry.avgBitrate != 0) return t->entry.avgBitrate;
  if (t->duration == 0 || t->setup.timeScale == 0) return 0;
  const unsigned __int128 bits = static_cast<unsigned __int128>(t->tables.totalBytes) * 8 * t->setup.timeScale;
  const unsigned __int128 rate = bits / t->duration;
  return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rate);
}

namespace {

// The Macintosh language codes by number, named as the FFmpeg prober names
// them ("" for a number that names none). Two-letter names end in a blank.
constexpr const char* kMacLanguages[] = {
    "eng", "fra", "ger", "ita", "dut", "sve", "spa", "dan", "por", "nor", "heb", "jpn", "ara", "fin", "gre",
    "ice", "mlt", "tur", "hr ", "chi", "urd", "hin", "tha", "kor", "lit", "pol", "hun", "est", "lav", "smi",
    "fo ", "per", "rus", "chi", "",    "iri", "alb", "ron", "ces", "slk", "slv", "yid", "sr ", "mac", "bul",
    "ukr", "bel", "uzb", "kaz", "aze", "aze", "arm", "geo", "mol", "kir", "tgk", "tuk", "mon", "",    "pus",
    "kur", "kas", "snd", "tib", "nep", "san", "mar", "ben", "asm", "guj", "pa ", "ori", "mal", "kan", "tam",
    "tel", "sin", "bur", "khm", "lao", "vie", "ind", "tgl", "may", "may", "amh", "tir", "orm", "som", "swa",
    "kin", "run", "nya", "mlg", "epo", "",    "",    "",    "",    "",    "",    "",    "",    "",    "",
    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",    "",
    "",    "",    "",    "",    "",    "",    "",    "",    "wel", "baq", "cat", "lat", "que", "grn", "aym",
    "tat", "uig", "dzo", "jav"};
static_assert(std::size(kMacLanguages) == 139);

}  // namespace

bool MP4GetTrackLanguage(MP4FileHandle file, MP4TrackId track, char* code) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !code) return false;
  const uint16_t packed = t->setup.language;
  if (packed < 0x400 || packed == 0x7FFF) {
    // A QuickTime Macintosh language code (ffmpeg writes 0, English, for a
    // chapter text track), not a packed ISO code; 0x7FFF states none.
    const char* name = packed < std::size(kMacLanguages) ? kMacLanguages[packed] : "";
    std::memcpy(code, name, std::strlen(name) + 1);
    return true;
  }
  code[0] = char(((packed >> 10) & 0x1F) + 0x60);
  code[1] = char(((packed >> 5) & 0x1F) + 0x60);
  code[2] = char((packed & 0x1F) + 0x60);
  code[3] = 0;
  return true;
}

bool MP4GetTrackName(MP4FileHandle file, MP4TrackId track, char** name) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !name || !t->setup.hasName) return false;
  *name = reinterpret_cast<char*>(CopyOut(t->setup.name.c_str(), t->setup.name.size() + 1));
  return *name != nullptr;
}

uint16_t MP4GetTrackVideoWidth(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t) return 0;
  return t->entry.width ? t->entry.width : uint16_t(t->setup.width >> 16);
}

uint16_t MP4GetTrackVideoHeight(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t) return 0;
  return t->entry.height ? t->entry.height : uint16_t(t->setup.height >> 16);
}

double MP4GetTrackVideoFrameRate(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || t->duration == 0) return 0.0;
  return double(t->tables.sampleCount) * double(t->setup.timeScale) / double(t->duration);
}

int MP4GetTrackAudioChannels(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  return t && t->setup.handler == FourCC("soun") ? t->entry.channels : -1;
}

uint8_t MP4GetTrackEsdsObjectTypeId(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  return t && t->entry.hasEsds ? t->entry.objectType : 0;
}

uint8_t MP4GetTrackAudioMpeg4Type(MP4FileHandle file, MP4TrackId track) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !t->entry.hasEsds || t->entry.objectType != 0x40 || t->entry.decoderConfig.empty()) return 0;
  const auto& cfg = t->entry.decoderConfig;
  const uint8_t type = cfg[0] >> 3;
  if (type != 31) return type;
  if (cfg.size() < 2) return 0;
  return uint8_t(32 + (((cfg[0] & 7) << 3) | (cfg[1] >> 5)));
}

bool MP4GetTrackESConfiguration(MP4FileHandle file, MP4TrackId track, uint8_t** config, uint32_t* configSize) {
  if (config) *config = nullptr;
  if (configSize) *configSize = 0;
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !config || !configSize || !t->entry.hasEsds) return false;
  const auto& cfg = t->entry.decoderConfig;
  if (!cfg.empty()) {
    *config = CopyOut(cfg.data(), cfg.size());
    if (!*config) return false;
  }
  *configSize = uint32_t(cfg.size());
  return true;
}

bool MP4GetTrackH264SeqPictHeaders(MP4FileHandle file, MP4TrackId track, uint8_t*** seqHeaders,
                                   uint32_t** seqHeaderSizes, uint8_t*** pictHeaders, uint32_t** pictHeaderSizes) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !t->entry.hasAvcC || !seqHeaders || !seqHeaderSizes || !pictHeaders || !pictHeaderSizes) return false;
  auto fill = [](const std::vector<std::vector<uint8_t>>& units, uint8_t*** list, uint32_t** sizes) {
    *list = static_cast<uint8_t**>(std::calloc(units.size() + 1, sizeof(uint8_t*)));
    *sizes = static_cast<uint32_t*>(std::calloc(units.size() + 1, sizeof(uint32_t)));
    if (!*list || !*sizes) return false;
    for (size_t i = 0; i < units.size(); ++i) {
      (*list)[i] = CopyOut(units[i].data(), units[i].size());
      if (!(*list)[i]) return false;
      (*sizes)[i] = uint32_t(units[i].size());
    }
    return true;
  };
  *seqHeaders = *pictHeaders = nullptr;
  *seqHeaderSizes = *pictHeaderSizes = nullptr;
  if (fill(t->entry.sps, seqHeaders, seqHeaderSizes) && fill(t->entry.pps, pictHeaders, pictHeaderSizes)) return true;
  MP4FreeH264SeqPictHeaders(*seqHeaders, *seqHeaderSizes, *pictHeaders, *pictHeaderSizes);
  *seqHeaders = *pictHeaders = nullptr;
  *seqHeaderSizes = *pictHeaderSizes = nullptr;
  return false;
}

void MP4FreeH264SeqPictHeaders(uint8_t** seqHeaders, uint32_t* seqHeaderSizes, uint8_t** pictHeaders,
                               uint32_t* pictHeaderSizes) {
  for (uint8_t** list : {seqHeaders, pictHeaders}) {
    if (!list) continue;
    for (size_t i = 0; list[i]; ++i) std::free(list[i]);
    std::free(list);
  }
  std::free(seqHeaderSizes);
  std::free(pictHeaderSizes);
}

bool MP4GetTrackIntegerProperty(MP4FileHandle file, MP4TrackId track, const char* name, uint64_t* value) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !name || !value) return false;
  const std::string n = name;
  const std::string dac3 = "mdia.minf.stbl.stsd.ac-3.dac3.";
  if (n.rfind(dac3, 0) == 0) {
    if (!t->entry.hasDac3 || t->entry.format != FourCC("ac-3")) return false;
    const std::string field = n.substr(dac3.size());
    const auto& e = t->entry;
    if (field == "fscod") *value = e.fscod;
    else if (field == "bsid") *value = e.bsid;
    else if (field == "bsmod") *value = e.bsmod;
    else if (field == "acmod") *value = e.acmod;
    else if (field == "lfeon") *value = e.lfeon;
    else if (field == "bit_rate_code") *value = e.bitRateCode;
    else return false;
    return true;
  }
  if (n == "mdia.minf.stbl.stsd.*[0].channels") {
    if (t->entry.channels < 0) return false;
    *value = uint64_t(t->entry.channels);
    return true;
  }
  if (n == "tkhd.width" || n == "tkhd.height") {
    *value = (n == "tkhd.width" ? t->setup.width : t->setup.height) >> 16;
    return true;
  }
  if (n == "mdia.mdhd.timeScale") {
    *value = t->setup.timeScale;
    return true;
  }
  return false;
}

bool MP4GetTrackBytesProperty(MP4FileHandle file, MP4TrackId track, const char* name, uint8_t** value,
                              uint32_t* valueSize) {
  if (value) *value = nullptr;
  if (valueSize) *valueSize = 0;
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !name || !value || !valueSize) return false;
  const std::string n = name;
  const std::string prefix = "mdia.minf.stbl.stsd.";
  orv::mp4::Box box;
  bool found = false;
  if (n == "tkhd.matrix") {
    // The nine 32-bit values as the track header stores them (big-endian).
    uint8_t bytes[36];
    for (int i = 0; i < 9; ++i)
      for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = uint8_t(uint32_t(t->setup.matrix[i]) >> (24 - 8 * k));
    *value = CopyOut(bytes, sizeof bytes);
    if (!*value) return false;
    *valueSize = uint32_t(sizeof bytes);
    return true;
  }
  if (n == "mdia.minf.stbl.stsd.SVQ3.meta.metadata") {
    found = EntryChild(*t, FourCC("SVQ3"), 0, &box);
  } else if (n.size() == prefix.size() + 9 && n.rfind(prefix, 0) == 0 && n[prefix.size() + 4] == '.') {
    auto code = [](const std::string& s) {
      return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
             uint32_t(uint8_t(s[3]));
    };
    found = EntryChild(*t, code(n.substr(prefix.size(), 4)), code(n.substr(prefix.size() + 5, 4)), &box);
  }
  if (!found) return false;
  *value = CopyOut(box.payload, box.payloadSize);
  if (!*value) return false;
  *valueSize = uint32_t(box.payloadSize);
  return true;
}

MP4Timestamp MP4GetSampleTime(MP4FileHandle file, MP4TrackId track, MP4SampleId sample) {
  const ReadTrack* t = FindTrack(file, track);
  uint64_t time = 0;
  if (!t || !orv::mp4::SampleTime(t->tables, sample, &time, nullptr)) return MP4_INVALID_TIMESTAMP;
  return time;
}

MP4Duration MP4GetSampleDuration(MP4FileHandle file, MP4TrackId track, MP4SampleId sample) {
  const ReadTrack* t = FindTrack(file, track);
  uint32_t duration = 0;
  if (!t || !orv::mp4::SampleTime(t->tables, sample, nullptr, &duration)) return MP4_INVALID_DURATION;
  return duration;
}

MP4Duration MP4GetSampleRenderingOffset(MP4FileHandle file, MP4TrackId track, MP4SampleId sample) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || sample == 0 || sample > t->tables.sampleCount) return MP4_INVALID_DURATION;
  return orv::mp4::SampleOffsetValue(t->tables, sample);
}

int8_t MP4GetSampleSync(MP4FileHandle file, MP4TrackId track, MP4SampleId sample) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || sample == 0 || sample > t->tables.sampleCount) return -1;
  return orv::mp4::SampleIsSync(t->tables, sample) ? 1 : 0;
}

MP4SampleId MP4GetSampleIdFromTime(MP4FileHandle file, MP4TrackId track, MP4Timestamp when, bool wantSyncSample) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || t->tables.timeRuns.empty()) return MP4_INVALID_SAMPLE_ID;
  const auto& runs = t->tables.timeRuns;
  auto it = std::upper_bound(runs.begin(), runs.end(), when,
                             [](uint64_t w, const orv::mp4::SampleTables::TimeRun& r) { return w < r.firstTime; });
  if (it == runs.begin()) return MP4_INVALID_SAMPLE_ID;
  --it;
  uint64_t k = it->delta == 0 ? it->count - 1 : (when - it->firstTime) / it->delta;
  if (k >= it->count) return MP4_INVALID_SAMPLE_ID;  // past the last sample
  const MP4SampleId id = MP4SampleId(it->firstSample + k + 1);
  if (!wantSyncSample || !t->tables.hasSyncTable) return id;
  const auto& sync = t->tables.syncSamples;
  auto s = std::upper_bound(sync.begin(), sync.end(), id);
  return s == sync.begin() ? MP4_INVALID_SAMPLE_ID : *(s - 1);
}

bool MP4GetSampleFileRange(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, uint64_t* offset,
                           uint32_t* size) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !offset || !size) return false;
  return orv::mp4::SampleLocation(t->tables, sample, offset, size);
}

bool MP4GetFileExtent(MP4FileHandle file, uint64_t* sizeNow, uint64_t* claimedEnd) {
  if (!file || file->writing || file->fd < 0 || !sizeNow || !claimedEnd) return false;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return false;
  // The reader answers no byte past the size the file had when it was
  // opened: data that arrived since is as missing to it as data never written.
  *sizeNow = std::min<uint64_t>(uint64_t(st.st_size), file->read.fileSize);
  *claimedEnd = file->read.claimedEnd;
  return true;
}

namespace {

// The sample's place in the file, checked against the file's size at the
// open (a file cut since then holds no bytes past it).
bool LocateSample(MP4FileHandle file, const ReadTrack* t, MP4SampleId sample, uint64_t* offset, uint32_t* size) {
  if (!orv::mp4::SampleLocation(t->tables, sample, offset, size)) return false;
  return *offset <= file->read.fileSize && *size <= file->read.fileSize - *offset;
}

void SampleFacts(const ReadTrack* t, MP4SampleId sample, MP4Timestamp* startTime, MP4Duration* duration,
                 MP4Duration* renderingOffset, bool* isSyncSample) {
  uint64_t time = MP4_INVALID_TIMESTAMP;
  uint32_t delta = 0;
  orv::mp4::SampleTime(t->tables, sample, &time, &delta);
  if (startTime) *startTime = time;
  if (duration) *duration = delta;
  if (renderingOffset) *renderingOffset = orv::mp4::SampleOffsetValue(t->tables, sample);
  if (isSyncSample) *isSyncSample = orv::mp4::SampleIsSync(t->tables, sample);
}

}  // namespace

bool MP4ReadSample(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, uint8_t** bytes, uint32_t* numBytes,
                   MP4Timestamp* startTime, MP4Duration* duration, MP4Duration* renderingOffset,
                   bool* isSyncSample) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !bytes || !numBytes) return false;
  uint64_t offset = 0;
  uint32_t size = 0;
  if (!LocateSample(file, t, sample, &offset, &size)) return false;
  uint8_t* buffer = *bytes;
  const bool allocated = buffer == nullptr;
  if (allocated) {
    buffer = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!buffer) return false;
  } else if (*numBytes < size) {
    return false;
  }
  const size_t trackIndex = size_t(t - file->read.tracks.data());
  if (!ReadSampleBytes(file, trackIndex, sample, offset, size, buffer)) {
    if (allocated) std::free(buffer);
    return false;
  }
  *bytes = buffer;
  *numBytes = size;
  SampleFacts(t, sample, startTime, duration, renderingOffset, isSyncSample);
  return true;
}

bool MP4ReadSampleView(MP4FileHandle file, MP4TrackId track, MP4SampleId sample, const uint8_t** bytes,
                       uint32_t* numBytes, MP4Timestamp* startTime, MP4Duration* duration,
                       MP4Duration* renderingOffset, bool* isSyncSample) {
  const ReadTrack* t = FindTrack(file, track);
  if (!t || !bytes || !numBytes) return false;
  uint64_t offset = 0;
  uint32_t size = 0;
  if (!LocateSample(file, t, sample, &offset, &size)) return false;
  const size_t trackIndex = size_t(t - file->read.tracks.data());
  const uint8_t* view = WindowBytes(file, trackIndex, sample, offset, size);
  if (!view) {
    try {
      if (t_viewBytes.size() < size) t_viewBytes.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!ReadFully(file->fd, t_viewBytes.data(), size, offset)) return false;
    view = t_viewBytes.data();
  }
  *bytes = view;
  *numBytes = size;
  SampleFacts(t, sample, startTime, duration, renderingOffset, isSyncSample);
  return true;
}

uint64_t MP4ConvertFromMovieDuration(MP4FileHandle file, MP4Duration duration, uint32_t timeScale) {
  return Rescale(duration, MP4GetTimeScale(file), timeScale);
}

uint64_t MP4ConvertFromTrackDuration(MP4FileHandle file, MP4TrackId track, MP4Duration duration, uint32_t timeScale) {
  return Rescale(duration, MP4GetTrackTimeScale(file, track), timeScale);
}

uint64_t MP4ConvertFromTrackTimestamp(MP4FileHandle file, MP4TrackId track, MP4Timestamp timestamp,
                                      uint32_t timeScale) {
  return Rescale(timestamp, MP4GetTrackTimeScale(file, track), timeScale);
}

MP4Timestamp MP4ConvertToTrackTimestamp(MP4FileHandle file, MP4TrackId track, uint64_t timestamp, uint32_t timeScale) {
  return Rescale(timestamp, timeScale, MP4GetTrackTimeScale(file, track));
}
