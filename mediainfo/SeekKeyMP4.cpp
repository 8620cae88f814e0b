#include "mediainfo/SeekKeyMP4.h"

#include <algorithm>
#include <cstring>

#include "mediainfo/Mp4Handle.h"

namespace orv {
namespace {

constexpr uint32_t kUs = MP4_USECS_TIME_SCALE;
// Composition offsets above this (negative ones included) are not trusted.
constexpr uint64_t kMaxOffset = 0x10000000;
// Errors of the sync query tolerated by a forward key search.
constexpr int kMaxSyncErrors = 300;

int32_t ClampMs(int64_t ms) {
  return int32_t(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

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
  Reset();
  FileName = fileName;
  if (OpenVideoTrack()) {
    Opened = 1;
    return true;
  }
  Reset();
  return false;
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
  LastSampleMs = ClampMs(int64_t(MP4ConvertFromTrackTimestamp(file, TrackId, t, kUs) / 1000));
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

int64_t SMediaSeekKeyMP4Class::PresentationMs(MP4FileHandle file, uint32_t id) const {
  uint64_t d = MP4GetSampleTime(file, TrackId, id);
  if (d == MP4_INVALID_TIMESTAMP) d = 0;
  const uint64_t o = MP4GetSampleRenderingOffset(file, TrackId, id);
  if (o != MP4_INVALID_DURATION) d += o > kMaxOffset ? CompositionOffsetTrack : o;
  return int64_t(MP4ConvertFromTrackTimestamp(file, TrackId, d, kUs) / 1000) - CompositionOffsetMs;
}

uint32_t SMediaSeekKeyMP4Class::SampleAt(MP4FileHandle file, int32_t ms) const {
  const MP4Timestamp when = MP4ConvertToTrackTimestamp(file, TrackId, uint64_t(ms) * 1000, kUs);
  return MP4GetSampleIdFromTime(file, TrackId, when, false);
}

void SMediaSeekKeyMP4Class::CollectKeyTimes(int32_t, int32_t, int32_t, int32_t) {}

int32_t SMediaSeekKeyMP4Class::FindKeyTime(int32_t ms) { return NextKeyTime(ms); }

int32_t SMediaSeekKeyMP4Class::FrameTime(int32_t ms) {
  MP4FileHandle file = File();
  if (!file) return -1;
  ms = std::max(ms, 0);
  if (ms > LastSampleMs) return -1;
  uint32_t s = std::max<uint32_t>(SampleAt(file, ms), 1);
  if (s > SampleCount) return -1;
  return ClampMs(PresentationMs(file, s));
}

int32_t SMediaSeekKeyMP4Class::NextFrameTime(int32_t ms) {
  MP4FileHandle file = File();
  if (!file) return -1;
  ms = std::max(ms, 0);
  if (ms > LastSampleMs) return -1;
  const uint32_t s = SampleAt(file, ms);
  for (uint32_t i = s + 1; i <= SampleCount; ++i) {
    const int64_t p = PresentationMs(file, i);
    if (p > ms) return ClampMs(p);
  }
  return -1;
}

int32_t SMediaSeekKeyMP4Class::NextKeyTime(int32_t ms) {
  MP4FileHandle file = File();
  if (!file) return -1;
  ms = std::max(ms, 0);
  if (ms > LastSampleMs) return -1;
  const uint32_t s = SampleAt(file, ms);
  int errors = 0;
  for (uint32_t i = s + 1; i <= SampleCount; ++i) {
    const int8_t sync = MP4GetSampleSync(file, TrackId, i);
    if (sync < 0) {
      if (++errors > kMaxSyncErrors) return -1;
      continue;
    }
    if (sync == 0) continue;
    const int64_t p = PresentationMs(file, i);
    if (p > ms) return ClampMs(p);
  }
  return -1;
}

int32_t SMediaSeekKeyMP4Class::PrevKeyTime(int32_t ms) {
  MP4FileHandle file = File();
  if (!file || ms < 0) return -1;
  ms = std::min(ms, LastSampleMs);
  uint32_t s = SampleAt(file, ms);
  if (s == MP4_INVALID_SAMPLE_ID) s = SampleCount;
  // Two samples further on: a keyframe decoded after the frame at ms may be
  // shown before it. Never past the last sample, where the sync query fails.
  const uint32_t start = std::min<uint64_t>(uint64_t(s) + 2, SampleCount);
  for (uint32_t i = start; i >= 1; --i) {
    const int8_t sync = MP4GetSampleSync(file, TrackId, i);
    if (sync < 0) return -1;
    if (sync == 0) continue;
    const int64_t p = PresentationMs(file, i);
    if (p < ms) return p < 0 ? 0 : ClampMs(p);
  }
  return -1;
}

}  // namespace orv
