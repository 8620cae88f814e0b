#include "mediainfo/Mp4Handle.h"

namespace orv {

SMP4v2Handle* NewMP4v2Handle() { return new SMP4v2Handle(); }

void SetMp4HandleRef(SMP4v2Handle*& slot, SMP4v2Handle* handle) {
  // The new reference first, so that handing a slot its own handle never
  // drops the last reference before taking it again.
  if (handle) handle->AddRef();
  SMP4v2Handle* old = slot;
  slot = handle;
  if (!old) return;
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
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t SMP4v2Handle::AddRef() { return AddRefImpl(); }

uint32_t SMP4v2Handle::Release() {
  const uint32_t left = ReleaseImpl();
  if (left == 0) delete this;
  return left;
}

bool SMP4v2Handle::Open(const QString& path) {
  Close();
  FileName = path;
  const QByteArray utf8 = path.toUtf8();
  File = MP4Read(utf8.constData());
  if (File == MP4_INVALID_FILE_HANDLE) {
    Close();
    return false;
  }
  return true;
}

void SMP4v2Handle::Close() {
  if (File != MP4_INVALID_FILE_HANDLE) {
    MP4Close(File, 0);
    File = MP4_INVALID_FILE_HANDLE;
  }
  FileName.clear();
}

void EstimateCompositionOffset(MP4FileHandle file, MP4TrackId track, int32_t* frameMs, int32_t* offsetMs,
                               uint64_t* offsetTrackUnits) {
  double fps = MP4GetTrackVideoFrameRate(file, track);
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
      if (++errors > 300) break;
      continue;
    }
    if (sync == 0) continue;
    ++syncSeen;
    MP4Duration offset = MP4GetSampleRenderingOffset(file, track, id);
    if (offset == MP4_INVALID_DURATION || offset > 0x10000000) offset = 0;
    // The first sync sample's offset says nothing about reordering.
    if (syncSeen > 1 && offset != 0) {
      total += offset;
      ++counted;
    }
    if (syncSeen >= 10) break;
  }
  if (offsetMs) *offsetMs = 0;
  if (offsetTrackUnits) *offsetTrackUnits = 0;
  if (counted == 0) return;
  if (offsetMs) {
    const uint64_t us = MP4ConvertFromTrackTimestamp(file, track, total, MP4_USECS_TIME_SCALE);
    *offsetMs = int32_t((us / 1000) / counted);
  }
  if (offsetTrackUnits) *offsetTrackUnits = total / counted;
}

}  // namespace orv
