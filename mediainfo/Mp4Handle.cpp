/*
 * Wraps an open MP4 file in a reference-counted object, estimates the composition offset of a
 * track, and converts between track time units and a common timeline in microseconds. Records
 * share the wrapper through SetMp4HandleRef, and the last Release deletes it, which closes the
 * file. Mp4Timeline::Load must run first: it collects each track's time scale and edit list and
 * then finds the file's start, which the conversions subtract. The timeline goes on reading
 * samples through the handle given to Load, so that handle has to stay open while it is used.
 */
#include "mediainfo/Mp4Handle.h"
#include "platform/NativePath.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace orv {

SMP4v2Handle* NewMP4v2Handle() { return new SMP4v2Handle(); }

void SetMp4HandleRef(SMP4v2Handle*& slot, SMP4v2Handle* handle) {
  // The new reference first, so that handing a slot its own handle never
  // drops the last reference before taking it again.
  if (handle) handle->AddRef();
  SMP4v2Handle* old = slot;
  slot = handle;
  if (!old) return;
  // The slot already holds its new value here, so an exception from the release can be dropped. It
  // must not escape, because KsMediaInfo's destructor comes through this function.
  try {
    old->Release();
  } catch (...) {
  }
}

SMP4v2Handle::~SMP4v2Handle() { Close(); }

HRESULT SMP4v2Handle::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<IUnknown*>(this);
    // COM requires a pointer handed out by QueryInterface to carry its own reference, which the
    // caller releases.
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t SMP4v2Handle::AddRef() { return AddRefImpl(); }

uint32_t SMP4v2Handle::Release() {
  // The count is kept in a local because no member may be read once the object has deleted itself.
  const uint32_t left = ReleaseImpl();
  if (left == 0) delete this;
  return left;
}

bool SMP4v2Handle::Open(const QString& path) {
  Close();
  FileName = path;
  // The byte array needs a name: MP4Read gets a pointer into it, which has to stay valid during
  // the call.
  const QByteArray utf8 = orv::NativePath(path);
  File = MP4Read(utf8.constData());
  if (File == MP4_INVALID_FILE_HANDLE) {
    // No file is open at this point, but Close also clears the name stored above.
    Close();
    return false;
  }
  return true;
}

// Can be called repeatedly: the handle is set to the invalid value, so the file is closed only
// once.
void SMP4v2Handle::Close() {
  if (File != MP4_INVALID_FILE_HANDLE) {
    MP4Close(File, 0);
    File = MP4_INVALID_FILE_HANDLE;
  }
  FileName.clear();
}

// Averages the nonzero rendering offsets of the second to tenth sync samples. Nine offsets of 3003
// units at 90000 per second total 300300 microseconds, which gives 33 ms and 3003 units. Each
// output pointer may be null.
void EstimateCompositionOffset(MP4FileHandle file, MP4TrackId track, int32_t* frameMs, int32_t* offsetMs,
                               uint64_t* offsetTrackUnits) {
  double fps = MP4GetTrackVideoFrameRate(file, track);
  // Also avoids a division by zero: an unknown rate counts as 60 frames per second, a frame time
  // of 16 ms.
  if (fps < 0.1) fps = 60.0;
  if (frameMs) *frameMs = int32_t(1000.0 / fps);

  const uint32_t samples = MP4GetTrackNumberOfSamples(file, track);
  uint64_t total = 0;
  uint64_t counted = 0;
  int syncSeen = 0;
  int errors = 0;
  for (MP4SampleId id = 1; id <= samples; ++id) {
    const int8_t sync = MP4GetSampleSync(file, track, id);
    if (sync < 0) {
      // Unreadable samples are skipped, but the 301st ends the scan, and what was collected so far
      // is used.
      if (++errors > 300) break;
      continue;
    }
    if (sync == 0) continue;
    ++syncSeen;
    MP4Duration offset = MP4GetSampleRenderingOffset(file, track, id);
    // Negative 32-bit offsets arrive as large unsigned numbers, so this limit drops them as well.
    if (offset == MP4_INVALID_DURATION || offset > 0x10000000) offset = 0;
    // The first sync sample's offset says nothing about reordering.
    if (syncSeen > 1 && offset != 0) {
      total += offset;
      ++counted;
    }
    if (syncSeen >= 10) break;
  }
  // Zeroed before the early return, so a track without usable offsets reports 0.
  if (offsetMs) *offsetMs = 0;
  if (offsetTrackUnits) *offsetTrackUnits = 0;
  if (counted == 0) return;
  if (offsetMs) {
    const uint64_t us = MP4ConvertFromTrackTimestamp(file, track, total, MP4_USECS_TIME_SCALE);
    *offsetMs = int32_t((us / 1000) / counted);
  }
  if (offsetTrackUnits) *offsetTrackUnits = total / counted;
}

namespace {

// value × to ÷ from for signed values, rounded towards minus infinity.
int64_t RescaleSigned(int64_t value, int64_t to, int64_t from) {
  if (from <= 0) return 0;
  // The product of two 64-bit values needs 128 bits. Division truncates towards zero, hence the
  // correction for negative remainders: -1 unit at 90000 per second is -11.1 microseconds and
  // becomes -12. The result is clamped to the int64 range.
  const __int128 p = static_cast<__int128>(value) * to;
  __int128 q = p / from;
  if (p % from != 0 && p < 0) --q;
  return q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : int64_t(q);
}

// Samples at the start of a track among which the earliest shown one lies
// (reordered video shows a later-decoded picture first).
constexpr uint32_t kStartScan = 32;
// Samples at the end of a track among which the latest shown end lies.
constexpr uint32_t kEndScan = 8;

// Track kinds libavformat makes streams of, whose start counts for the file.
bool CountsForStart(const char* type) {
  if (!type) return false;
  for (const char* kind : {"vide", "soun", "sbtl", "subp", "clcp", "text"})
    if (std::strcmp(type, kind) == 0) return true;
  return false;
}

}  // namespace

// Null for a track Load did not see. The pointer leads into tracks_ and is invalid after the next
// Load.
const Mp4Timeline::Track* Mp4Timeline::Find(MP4TrackId id) const {
  for (const Track& t : tracks_)
    if (t.id == id) return &t;
  return nullptr;
}

void Mp4Timeline::Load(MP4FileHandle file) {
  file_ = file;
  tracks_.clear();
  // Has to be 0 during the scan below, because SampleShownUs subtracts it and the start is still
  // being looked for.
  startUs_ = 0;
  if (!file) return;
  const uint32_t movieScale = MP4GetTimeScale(file);
  for (uint32_t i = 0, n = MP4GetNumberOfTracks(file); i < n; ++i) {
    Track t;
    t.id = MP4FindTrackId(file, uint16_t(i));
    t.timeScale = MP4GetTrackTimeScale(file, t.id);
    uint64_t empty = 0, shown = 0;
    MP4GetTrackEditStart(file, t.id, &empty, &t.mediaTime, &shown);
    // The empty edit is counted in the movie's time scale, not the track's: 500 at a scale of 1000
    // is 500000 microseconds.
    t.emptyUs = movieScale ? RescaleSigned(int64_t(std::min<uint64_t>(empty, INT64_MAX / 2)), 1000000, movieScale) : 0;
    if (shown > 0 && movieScale)
      t.editEndUs = t.emptyUs + RescaleSigned(int64_t(std::min<uint64_t>(shown, INT64_MAX / 2)), 1000000, movieScale);
    tracks_.push_back(t);
  }
  // The file starts where its earliest track starts: at the first shown
  // sample, but an edit list shows nothing before its own start.
  bool any = false;
  int64_t start = 0;
  for (const Track& t : tracks_) {
    if (t.timeScale == 0 || !CountsForStart(MP4GetTrackType(file, t.id))) continue;
    const uint32_t samples = MP4GetTrackNumberOfSamples(file, t.id);
    bool seen = false;
    int64_t first = 0;
    for (uint32_t s = 1; s <= std::min(samples, kStartScan); ++s) {
      if (MP4GetSampleTime(file, t.id, s) == MP4_INVALID_TIMESTAMP) break;
      const int64_t shown = SampleShownUs(t.id, s);
      if (!seen || shown < first) first = shown;
      seen = true;
    }
    if (!seen) continue;
    uint64_t empty = 0;
    int64_t mediaTime = 0;
    if (MP4GetTrackEditStart(file, t.id, &empty, &mediaTime)) first = std::max(first, t.emptyUs);
    if (!any || first < start) start = first;
    any = true;
  }
  startUs_ = any ? start : 0;
}

// Takes off the edit's media start, adds its empty lead-in and subtracts the file's start. At
// 90000 units per second, with media time 3000 and both lead-in and start at 500000, unit 93000 is
// shown at 1000000.
int64_t Mp4Timeline::ShownUs(MP4TrackId track, int64_t units) const {
  const Track* t = Find(track);
  if (!t || t->timeScale == 0) return 0;
  return RescaleSigned(units - t->mediaTime, 1000000, t->timeScale) + t->emptyUs - startUs_;
}

// The reverse of ShownUs: 1000000 in that example leads back to unit 93000. Both round down, so a
// round trip can end lower: unit 1 is 11 microseconds, which returns as unit 0.
int64_t Mp4Timeline::TrackUnits(MP4TrackId track, int64_t shownUs) const {
  const Track* t = Find(track);
  if (!t || t->timeScale == 0) return 0;
  return RescaleSigned(shownUs + startUs_ - t->emptyUs, t->timeScale, 1000000) + t->mediaTime;
}

// Uses the decode time alone, without the rendering offset that SampleShownUs adds.
int64_t Mp4Timeline::SampleDecodeShownUs(MP4TrackId track, MP4SampleId sample) const {
  const MP4Timestamp d = MP4GetSampleTime(file_, track, sample);
  return ShownUs(track, d == MP4_INVALID_TIMESTAMP ? 0 : int64_t(std::min<uint64_t>(d, INT64_MAX / 2)));
}

int64_t Mp4Timeline::TrackShownEndUs(MP4TrackId track, MP4SampleId lastSample) const {
  int64_t end = INT64_MIN;
  // For a last sample of 100 this visits 100 down to 93. The test for 1 stops the unsigned id
  // before it reaches 0, and a track without samples yields INT64_MIN.
  for (MP4SampleId i = lastSample; i >= 1 && i + kEndScan > lastSample; --i) {
    const MP4Timestamp d = MP4GetSampleTime(file_, track, i);
    const MP4Duration dur = MP4GetSampleDuration(file_, track, i);
    if (d == MP4_INVALID_TIMESTAMP || dur == MP4_INVALID_DURATION) continue;
    const MP4Duration o = MP4GetSampleRenderingOffset(file_, track, i);
    // Clamping each part to a quarter of the range keeps the sum from overflowing.
    const int64_t units = int64_t(std::min<uint64_t>(d, INT64_MAX / 4)) + int64_t(std::min<uint64_t>(dur, INT64_MAX / 4)) +
                          (o == MP4_INVALID_DURATION ? 0 : int32_t(uint32_t(o)));
    end = std::max(end, ShownUs(track, units));
  }
  // An edit that stops before the media does ends the track there.
  const Track* t = Find(track);
  // The edit's end does not yet account for the file's start, so that is subtracted before
  // comparing with end.
  if (t && end != INT64_MIN && t->editEndUs != INT64_MAX) end = std::min(end, t->editEndUs - startUs_);
  return end;
}

int64_t Mp4Timeline::FileShownEndUs() const {
  // Starting from 0 also absorbs the INT64_MIN of a track with no readable samples.
  int64_t end = 0;
  for (const Track& t : tracks_) {
    if (t.timeScale == 0 || !CountsForStart(MP4GetTrackType(file_, t.id))) continue;
    end = std::max(end, TrackShownEndUs(t.id, MP4GetTrackNumberOfSamples(file_, t.id)));
  }
  return end;
}

int64_t Mp4Timeline::SampleShownUs(MP4TrackId track, MP4SampleId sample) const {
  const MP4Timestamp d = MP4GetSampleTime(file_, track, sample);
  int64_t units = d == MP4_INVALID_TIMESTAMP ? 0 : int64_t(std::min<uint64_t>(d, INT64_MAX / 2));
  const MP4Duration o = MP4GetSampleRenderingOffset(file_, track, sample);
  // The offset is a signed 32-bit value in an unsigned type: 0xFFFFFC18 means -1000 units, a
  // sample shown before its decode time.
  if (o != MP4_INVALID_DURATION) units += int32_t(uint32_t(o));
  return ShownUs(track, units);
}

}  // namespace orv
