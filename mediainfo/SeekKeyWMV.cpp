/*
 * Finds the key times of a Windows Media file by reading the compressed samples of one video
 * stream in order and keeping those flagged as clean points. OpenReader picks the stream and sets
 * the frame rate. CollectKeyTimes and SearchKeyTime share SyncReader and its position, so each
 * seeks with SetRange before it pulls samples through NextSample. The reader counts in 100 ns
 * units and the index in milliseconds, hence the factor 10000 in both directions.
 */
#include "mediainfo/SeekKeyWMV.h"

#include "container/wm/WmFunctions.h"
#include "platform/asf/WmObjects.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace orv {

namespace {

// Rounds down. Times past about 24.8 days stay at INT32_MAX instead of wrapping to negative
// values.
int32_t ToMs(QWORD units) { return int32_t(std::min<QWORD>(units / 10000, INT32_MAX)); }

}  // namespace

SMediaSeekKeyWMVClass::SMediaSeekKeyWMVClass() {
  Kind = kSeekKeyWmv;
  Close();
}

SMediaSeekKeyWMVClass::~SMediaSeekKeyWMVClass() { ResetWMV(); }

void SMediaSeekKeyWMVClass::ResetWMV() {
  // Runs before each opening, after a failed one and in the destructor; the null pointer keeps a
  // second run from releasing the reader twice.
  if (SyncReader) {
    SyncReader->Close();
    SyncReader->Release();
    SyncReader = nullptr;
  }
  StreamNumber = 0;
  ClearWindow();
}

void SMediaSeekKeyWMVClass::Reset() {
  ResetWMV();
  SMediaSeekKeyRootClass::Reset();
}

bool SMediaSeekKeyWMVClass::Open(const QString& fileName) {
  return OpenWith(fileName, [this] { return OpenReader(); });
}

bool SMediaSeekKeyWMVClass::OpenReader() {
  HRESULT hr = KestWmCreateSyncReader(nullptr, 0, &SyncReader);
  // A false answer may leave SyncReader set: OpenWith then calls Reset, which closes and releases
  // it.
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
      // With best starting at 0, >= also accepts a stream that states a bitrate of 0; of two equal
      // bitrates the later stream wins.
      if (SUCCEEDED(hr) && bitrate >= best) {
        hr = config->GetStreamNumber(&number);
        if (SUCCEEDED(hr)) {
          std::vector<uint64_t> storage;
          const WM_MEDIA_TYPE* mt = WmReadMediaType(config, &storage, nullptr);
          if (mt && mt->formattype == WMFORMAT_VideoInfo && mt->cbFormat >= 88 && mt->pbFormat) {
            int64_t avg = 0;
            // Eight little-endian bytes at offset 40 hold the time per frame in 100 ns units:
            // 400000 gives 25 fps and a FrameMs of 40. Without a positive value both fields keep
            // what they had.
            for (int b = 7; b >= 0; --b) avg = int64_t(uint64_t(avg) << 8 | mt->pbFormat[40 + b]);
            if (avg > 0) {
              FrameRate = float(10000000.0 / double(avg));
              // A crafted frame time far beyond any real one gives a frame
              // length beyond an int: clamped, never converted out of range.
              FrameMs = int32_t(std::min(1000.0 / double(FrameRate), double(INT32_MAX)));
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
  // Only the time and the flags are wanted, so the sample's buffer is given back at once, before
  // the result is checked.
  if (sample) sample->Release();
  if (FAILED(hr)) return false;
  *ms = ToMs(time);
  *clean = (flags & WM_SF_CLEANPOINT) != 0;
  return true;
}

void SMediaSeekKeyWMVClass::CollectKeyTimes(int32_t from, int32_t center, int32_t to, int32_t maxCount) {
  if (!SyncReader || StreamNumber == 0) return;
  // A reused window is continued from just after its last time, and a
  // stretch in front of it ends just before its first time.
  RefillWindow(from, center, to, maxCount, {1, -1}, [&](const ReadStretch& r) {
    if (FAILED(SyncReader->SetRange(QWORD(r.lo) * 10000, 0))) return;
    const int64_t limit = int64_t(center) + 30000;
    for (;;) {
      int32_t t = 0;
      bool clean = false;
      if (!NextSample(&t, &clean)) break;
      // The seek may deliver samples from before lo. If the old window ended at 9000, lo is 9001,
      // and a sample at 9000 must not be inserted a second time.
      if (r.skipBelowLo && t < r.lo) continue;
      if (clean && r.fill.Insert(t)) break;
      if (t < r.hi) continue;
      // Past hi the reading goes on until a key time beyond the centre was found. With centre
      // 20000 and hi 25000, a file without such a key is given up at the first sample after 50000.
      if (r.fill.passedCentre || t > limit) break;
    }
  });
}

int32_t SMediaSeekKeyWMVClass::SearchKeyTime(int32_t ms) {
  if (!SyncReader || StreamNumber == 0) return -1;
  // A negative time would turn into a huge unsigned one in the cast below.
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
