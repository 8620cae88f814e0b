#include "mediainfo/SeekKeyMP4.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "mediainfo/Mp4Handle.h"

namespace orv {
namespace {

constexpr uint32_t kUs = MP4_USECS_TIME_SCALE;
// Errors of the sync query tolerated by a forward key search.
constexpr int kMaxSyncErrors = 300;

// Samples between a picture's place in decode order and in display order,
// at most (B-pyramids of x264 reorder up to 4 pictures).
constexpr uint32_t kReorderWindow = 8;

int32_t ClampMs(int64_t ms) {
  return int32_t(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

// Whole milliseconds, rounded down (also before the start).
int64_t FloorMs(int64_t us) { return us >= 0 ? us / 1000 : -((-us + 999) / 1000); }

}  // namespace

SMediaSeekKeyMP4Class::SMediaSeekKeyMP4Class() {
  Kind = kSeekKeyMp4;
  Close();
}

SMediaSeekKeyMP4Class::~SMediaSeekKeyMP4Class() { Close(); }

void SMediaSeekKeyMP4Class::SetMp4Handle(SMP4v2Handle* handle) { SetMp4HandleRef(mp4Handle_, handle); }

void SMediaSeekKeyMP4Class::Reset() {
  TrackId = 0;
  SampleCount = 0;
  LastSampleMs = 0;
  CompositionFrameMs = 0;
  CompositionOffsetMs = 0;
  SMediaSeekKeyRootClass::Reset();
}

void SMediaSeekKeyMP4Class::Close() {
  Reset();
  SetMp4HandleRef(mp4Handle_, nullptr);
  SMediaSeekKeyRootClass::Close();
}

bool SMediaSeekKeyMP4Class::Open(const QString& fileName) {
  return OpenWith(fileName, [this] { return OpenVideoTrack(); });
}

MP4FileHandle SMediaSeekKeyMP4Class::File() const {
  return mp4Handle_ ? mp4Handle_->File : MP4_INVALID_FILE_HANDLE;
}

bool SMediaSeekKeyMP4Class::OpenVideoTrack() {
  MP4LogSetLevel(0);
  if (mp4Handle_ && (mp4Handle_->File == MP4_INVALID_FILE_HANDLE || mp4Handle_->FileName != FileName))
    SetMp4HandleRef(mp4Handle_, nullptr);
  if (!mp4Handle_) {
    mp4Handle_ = NewMP4v2Handle();
    if (!mp4Handle_->Open(FileName) || mp4Handle_->File == MP4_INVALID_FILE_HANDLE) return false;
  }
  MP4FileHandle file = mp4Handle_->File;
  // Keys that lie in movie fragments are not in the tables read here: the
  // holder indexes such a file through the FFmpeg branch.
  if (MP4HasMovieFragments(file)) return false;

  TrackId = 0;
  for (uint32_t i = 0, n = MP4GetNumberOfTracks(file); i < n; ++i) {
    const MP4TrackId id = MP4FindTrackId(file, uint16_t(i));
    const char* type = MP4GetTrackType(file, id);
    if (!type || std::strcmp(type, MP4_VIDEO_TRACK_TYPE) != 0) continue;
    if (TrackId == 0) TrackId = id;
    const char* name = MP4GetTrackMediaDataName(file, id);
    if (name && (std::strcmp(name, "avc1") == 0 || std::strcmp(name, "mp4v") == 0)) {
      TrackId = id;
      break;
    }
  }
  if (TrackId == 0) return false;
  // Every answer is a conversion out of track units: a track without a time
  // scale cannot be indexed.
  if (MP4GetTrackTimeScale(file, TrackId) == 0) return false;

  SampleCount = MP4GetTrackNumberOfSamples(file, TrackId);
  if (SampleCount < 1) return false;
  MP4Timestamp t = MP4GetSampleTime(file, TrackId, SampleCount);
  for (int dropped = 0; dropped < 5 && t == MP4_INVALID_TIMESTAMP && SampleCount >= 2; ++dropped) {
    --SampleCount;
    t = MP4GetSampleTime(file, TrackId, SampleCount);
  }
  if (t == MP4_INVALID_TIMESTAMP) return false;
  timeline_.Load(file);
  // The last frame shown: among the last samples in decode order.
  int64_t lastUs = INT64_MIN;
  for (uint32_t i = SampleCount; i >= 1 && i + kReorderWindow > SampleCount; --i)
    lastUs = std::max(lastUs, timeline_.SampleShownUs(TrackId, i));
  LastSampleMs = ClampMs(FloorMs(lastUs));
  if (LastSampleMs < 1000) return false;

  EstimateCompositionOffset(file, TrackId, &CompositionFrameMs, &CompositionOffsetMs, &CompositionOffsetTrack);
  if (CompositionOffsetMs != 0 && CompositionOffsetMs < CompositionFrameMs) {
    CompositionOffsetMs = CompositionFrameMs;
    CompositionOffsetTrack = MP4ConvertToTrackTimestamp(file, TrackId, uint64_t(CompositionFrameMs) * 1000, kUs);
  }
  FrameRate = float(MP4GetTrackVideoFrameRate(file, TrackId));
  FrameMs = CompositionFrameMs;
  return true;
}

int64_t SMediaSeekKeyMP4Class::PresentationMs(uint32_t id) const {
  return FloorMs(timeline_.SampleShownUs(TrackId, id));
}

uint32_t SMediaSeekKeyMP4Class::SampleBefore(MP4FileHandle file, int32_t ms) const {
  // A picture shown at a time is decoded at most the reorder delay before
  // it; the search starts a few samples earlier still.
  const int64_t units = timeline_.TrackUnits(TrackId, int64_t(ms) * 1000) - int64_t(CompositionOffsetTrack);
  uint32_t s = units <= 0 ? 1 : MP4GetSampleIdFromTime(file, TrackId, MP4Timestamp(units), false);
  if (s == MP4_INVALID_SAMPLE_ID) s = SampleCount;
  return s > kReorderWindow ? s - kReorderWindow : 1;
}

int32_t SMediaSeekKeyMP4Class::FrameTime(int32_t ms) {
  MP4FileHandle file = File();
  if (!file) return -1;
  ms = std::max(ms, 0);
  if (ms > LastSampleMs) return -1;
  // The picture on screen at ms: the latest shown at or before it (the
  // first picture for a time before every picture).
  int64_t best = INT64_MIN, first = INT64_MAX;
  const uint32_t from = SampleBefore(file, ms);
  for (uint32_t i = from; i <= SampleCount && i < from + 3 * kReorderWindow; ++i) {
    const int64_t p = PresentationMs(i);
    first = std::min(first, p);
    if (p <= ms) best = std::max(best, p);
  }
  if (best == INT64_MIN) best = first;
  return best == INT64_MAX ? -1 : ClampMs(best);
}

int32_t SMediaSeekKeyMP4Class::NextFrameTime(int32_t ms) {
  MP4FileHandle file = File();
  if (!file) return -1;
  ms = std::max(ms, 0);
  if (ms > LastSampleMs) return -1;
  // The earliest picture shown after ms; in decode order it lies within
  // the reorder window of the first sample found shown after ms.
  int64_t best = INT64_MAX;
  uint32_t found = 0;
  for (uint32_t i = SampleBefore(file, ms); i <= SampleCount; ++i) {
    if (found && i > found + kReorderWindow) break;
    const int64_t p = PresentationMs(i);
    if (p > ms) {
      best = std::min(best, p);
      if (!found) found = i;
    }
  }
  return best == INT64_MAX ? -1 : ClampMs(best);
}

int32_t SMediaSeekKeyMP4Class::NextKeyTime(int32_t ms) {
  MP4FileHandle file = File();
  if (!file) return -1;
  ms = std::max(ms, 0);
  if (ms > LastSampleMs) return -1;
  int errors = 0;
  for (uint32_t i = SampleBefore(file, ms); i <= SampleCount; ++i) {
    const int8_t sync = MP4GetSampleSync(file, TrackId, i);
    if (sync < 0) {
      if (++errors > kMaxSyncErrors) return -1;
      continue;
    }
    if (sync == 0) continue;
    const int64_t p = PresentationMs(i);
    if (p > ms) return ClampMs(p);
  }
  return -1;
}

int32_t SMediaSeekKeyMP4Class::PrevKeyTime(int32_t ms) {
  MP4FileHandle file = File();
  if (!file || ms < 0) return -1;
  ms = std::min(ms, LastSampleMs);
  // Keys are shown in the order they are decoded: walking down from past
  // the reorder window, the first key shown before ms is the latest.
  const uint32_t start = uint32_t(std::min<uint64_t>(uint64_t(SampleBefore(file, ms)) + 3 * kReorderWindow, SampleCount));
  for (uint32_t i = start; i >= 1; --i) {
    const int8_t sync = MP4GetSampleSync(file, TrackId, i);
    if (sync < 0) return -1;
    if (sync == 0) continue;
    const int64_t p = PresentationMs(i);
    if (p < ms) return p < 0 ? 0 : ClampMs(p);
  }
  return -1;
}

}  // namespace orv
