#include "mediainfo/SeekKeyWMV.h"

#include "container/wm/WmFunctions.h"
#include "platform/asf/WmObjects.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace orv {

namespace {

// Fills a new window: at most half of maxCount times up to the centre (the
// latest ones), then the times past it until the window is full.
struct Window {
  int32_t* times;
  int32_t& count;
  int32_t maxCount;
  int32_t half;
  int32_t center;
  bool beforeCentre = true;
  bool passedCentre = false;

  // Answers true when the window is full.
  bool Insert(int32_t t) {
    if (beforeCentre) {
      if (count < half) {
        times[count++] = t;
      } else if (count > 0) {
        std::memmove(times, times + 1, sizeof(int32_t) * size_t(count - 1));
        times[count - 1] = t;
      }
      if (t > center) {
        beforeCentre = false;
        passedCentre = true;
      }
      return false;
    }
    times[count++] = t;
    return count >= maxCount;
  }
};

int32_t ToMs(QWORD units) { return int32_t(std::min<QWORD>(units / 10000, INT32_MAX)); }

}  // namespace

SMediaSeekKeyWMVClass::SMediaSeekKeyWMVClass() {
  Kind = kSeekKeyWmv;
  Close();
}

SMediaSeekKeyWMVClass::~SMediaSeekKeyWMVClass() { ResetWMV(); }

void SMediaSeekKeyWMVClass::ResetWMV() {
  if (SyncReader) {
    SyncReader->Close();
    SyncReader->Release();
    SyncReader = nullptr;
  }
  StreamNumber = 0;
  KeyTimes = KeyTimeBuffers[0];
  KeyTimeCount = 0;
}

void SMediaSeekKeyWMVClass::Reset() {
  ResetWMV();
  SMediaSeekKeyRootClass::Reset();
}

void SMediaSeekKeyWMVClass::Close() {
  Reset();
  SMediaSeekKeyRootClass::Close();
}

bool SMediaSeekKeyWMVClass::Open(const QString& fileName) {
  Reset();
  FileName = fileName;
  if (OpenReader()) {
    Opened = 1;
    return true;
  }
  Reset();
  return false;
}

bool SMediaSeekKeyWMVClass::OpenReader() {
  HRESULT hr = KestWmCreateSyncReader(nullptr, 0, &SyncReader);
  if (FAILED(hr) || !SyncReader) return false;
  hr = SyncReader->Open(reinterpret_cast<const char16_t*>(FileName.utf16()));
  IWMProfile* profile = nullptr;
  if (SUCCEEDED(hr)) hr = SyncReader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile));
  if (FAILED(hr) || !profile) return false;
  // Only the video stream of highest bitrate stays, read as compressed
  // samples.
  WmProfileKeepBestStreams(profile, true);
  WmProfileRemoveStreams(profile, 1);
  WmSetProfileStreamsSelected(profile, nullptr, SyncReader, 1, true);
  StreamNumber = 0;
  DWORD best = 0, count = 0;
  hr = profile->GetStreamCount(&count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    IWMStreamConfig* config = nullptr;
    hr = profile->GetStream(i, &config);
    if (FAILED(hr) || !config) break;
    GUID type{};
    DWORD bitrate = 0;
    WORD number = 0;
    hr = config->GetStreamType(&type);
    if (SUCCEEDED(hr) && type == WMMEDIATYPE_Video) {
      hr = config->GetBitrate(&bitrate);
      if (SUCCEEDED(hr) && bitrate >= best) {
        hr = config->GetStreamNumber(&number);
        if (SUCCEEDED(hr)) {
          std::vector<uint64_t> storage;
          const WM_MEDIA_TYPE* mt = WmReadMediaType(config, &storage, nullptr);
          if (mt && mt->formattype == WMFORMAT_VideoInfo && mt->cbFormat >= 88 && mt->pbFormat) {
            int64_t avg = 0;
            for (int b = 7; b >= 0; --b) avg = int64_t(uint64_t(avg) << 8 | mt->pbFormat[40 + b]);
            if (avg > 0) {
              FrameRate = float(10000000.0 / double(avg));
              FrameMs = int32_t(1000.0f / FrameRate);
            }
          }
          StreamNumber = number;
          best = bitrate;
        }
      }
    }
    config->Release();
  }
  profile->Release();
  return SUCCEEDED(hr) && StreamNumber != 0;
}

bool SMediaSeekKeyWMVClass::NextSample(int32_t* ms, bool* clean) {
  INSSBuffer* sample = nullptr;
  QWORD time = 0, duration = 0;
  DWORD flags = 0, output = 0;
  WORD number = 0;
  const HRESULT hr = SyncReader->GetNextSample(StreamNumber, &sample, &time, &duration, &flags, &output, &number);
  if (sample) sample->Release();
  if (FAILED(hr)) return false;
  *ms = ToMs(time);
  *clean = (flags & WM_SF_CLEANPOINT) != 0;
  return true;
}

void SMediaSeekKeyWMVClass::CollectKeyTimes(int32_t from, int32_t center, int32_t to, int32_t maxCount) {
  if (!SyncReader || StreamNumber == 0) return;
  if (Panel && maxCount > kSeekKeyMaxTimesWithPanel) maxCount = kSeekKeyMaxTimesWithPanel;
  maxCount = std::clamp(maxCount, 0, kSeekKeyMaxTimes);
  int32_t lo = from;
  int32_t hi = to;
  bool skipBelowLo = false;
  bool appendOld = false;

  const int32_t* old = KeyTimes;
  const int32_t oldCount = KeyTimeCount;
  KeyTimes = KeyTimes == KeyTimeBuffers[0] ? KeyTimeBuffers[1] : KeyTimeBuffers[0];
  KeyTimeCount = 0;
  Window window{KeyTimes, KeyTimeCount, maxCount, maxCount / 2, center};
  if (maxCount == 0) return;

  if (oldCount > 0) {
    const int32_t first = old[0];
    const int32_t last = old[oldCount - 1];
    if (to < first || from > last) {
      if (int64_t(center) - from >= 14000) lo = int32_t(from + (int64_t(center) - from) / 4);
      if (int64_t(to) - center >= 14000) hi = int32_t(to - (int64_t(to) - center) / 4);
    } else if (first < int64_t(center) - 500 && to > last) {
      for (int32_t i = 0; i < oldCount; ++i) {
        if (window.Insert(old[i])) break;
      }
      lo = last == INT32_MAX ? last : last + 1;
      skipBelowLo = true;
    } else {
      hi = first == INT32_MIN ? first : first - 1;
      appendOld = true;
    }
  }
  if (lo < 0) lo = 0;

  if (KeyTimeCount < maxCount && SUCCEEDED(SyncReader->SetRange(QWORD(lo) * 10000, 0))) {
    const int64_t limit = int64_t(center) + 30000;
    for (;;) {
      int32_t t = 0;
      bool clean = false;
      if (!NextSample(&t, &clean)) break;
      if (skipBelowLo && t < lo) continue;
      if (clean && window.Insert(t)) break;
      if (t < hi) continue;
      if (window.passedCentre || t > limit) break;
    }
  }

  if (appendOld && KeyTimeCount < maxCount) {
    const int64_t next = KeyTimeCount == 0 ? 0 : int64_t(KeyTimes[KeyTimeCount - 1]) + 1;
    for (int32_t i = 0; i < oldCount; ++i) {
      if (old[i] < next) continue;
      if (window.Insert(old[i])) break;
    }
  }
}

int32_t SMediaSeekKeyWMVClass::FindKeyTime(int32_t ms) {
  int32_t k = NextKeyTime(ms);
  // The window does not reach back to ms: its first time may not be the next key.
  if (k > 0 && KeyTimeCount > 0 && k == KeyTimes[0]) k = -1;
  return k < 0 ? SearchKeyTime(ms) : k;
}

int32_t SMediaSeekKeyWMVClass::FrameTime(int32_t ms) { return ms; }

int32_t SMediaSeekKeyWMVClass::NextFrameTime(int32_t ms) { return KeyTimeCount > 0 ? ms + 1 : -1; }

int32_t SMediaSeekKeyWMVClass::PrevKeyTime(int32_t ms) {
  if (KeyTimeCount <= 0) return -1;
  if (ms == 0 && KeyTimes[0] == 0) return 0;
  int32_t answer = -1;
  for (int32_t i = 0; i < KeyTimeCount && KeyTimes[i] < ms; ++i) answer = KeyTimes[i];
  return answer;
}

int32_t SMediaSeekKeyWMVClass::NextKeyTime(int32_t ms) {
  for (int32_t i = 0; i < KeyTimeCount; ++i) {
    if (KeyTimes[i] > ms) return KeyTimes[i];
  }
  return -1;
}

int32_t SMediaSeekKeyWMVClass::SearchKeyTime(int32_t ms) {
  if (!SyncReader || StreamNumber == 0) return -1;
  if (ms < 0) ms = 0;
  if (FAILED(SyncReader->SetRange(QWORD(ms) * 10000, 0))) return -1;
  const int64_t limit = int64_t(ms) + 30000;
  for (;;) {
    int32_t t = 0;
    bool clean = false;
    if (!NextSample(&t, &clean)) return -1;
    if (t < ms) continue;
    if (clean) return t;
    if (t > limit) return -1;
  }
}

}  // namespace orv
