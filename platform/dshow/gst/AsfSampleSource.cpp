#include "platform/dshow/gst/AsfSampleSource.h"

#include <algorithm>
#include <cstring>

#include "platform/asf/WmObjects.h"

namespace orv {

namespace {

// How far before a seek target the key frame search looks first; a file
// whose key frames lie further apart is searched from its start.
constexpr uint64_t kKeySearchWindow = 10 * 10000000ull;

// The frame time of a video format block (a VIDEOINFOHEADER: its
// AvgTimePerFrame, 100 ns, little-endian at byte 40).
constexpr size_t kFrameTimeOffset = 40;
constexpr size_t kVideoInfoSize = 88;

// How many pictures from the start tell the frame time of a stream whose
// header states none.
constexpr int kPicturesTimed = 50;

// The time and flags of the stream's next sample from where the reader
// stands; false at the end or on an error.
bool NextSampleTime(IWMSyncReader* reader, uint16_t stream, QWORD* at, DWORD* flags) {
  INSSBuffer* buffer = nullptr;
  QWORD duration = 0;
  DWORD output = 0;
  WORD number = 0;
  *flags = 0;
  if (FAILED(reader->GetNextSample(stream, &buffer, at, &duration, flags, &output, &number))) return false;
  buffer->Release();
  return true;
}

}  // namespace

AsfSampleSource::~AsfSampleSource() {
  if (reader_) {
    reader_->Close();
    reader_->Release();
  }
}

bool AsfSampleSource::Open(const char16_t* path) {
  if (reader_ || !path) return false;
  if (FAILED(KestWmCreateSyncReader(nullptr, 0, &reader_)) || !reader_) return false;
  if (FAILED(reader_->Open(path))) return false;
  IWMProfile* profile = nullptr;
  if (FAILED(reader_->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&profile))) || !profile) return false;
  DWORD count = 0;
  profile->GetStreamCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    IWMStreamConfig* config = nullptr;
    if (FAILED(profile->GetStream(i, &config)) || !config) continue;
    IWMMediaProps* props = nullptr;
    WORD number = 0;
    config->GetStreamNumber(&number);
    if (SUCCEEDED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props))) && props) {
      DWORD size = 0;
      if (SUCCEEDED(props->GetMediaType(nullptr, &size)) && size >= sizeof(WM_MEDIA_TYPE)) {
        std::vector<uint8_t> block(size);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
        if (SUCCEEDED(props->GetMediaType(type, &size)) &&
            (type->majortype == WMMEDIATYPE_Video || type->majortype == WMMEDIATYPE_Audio)) {
          AsfStreamType s;
          s.number = number;
          s.video = type->majortype == WMMEDIATYPE_Video;
          s.subtype = type->subtype;
          s.formattype = type->formattype;
          s.fixedSize = type->bFixedSizeSamples != 0;
          s.temporal = type->bTemporalCompression != 0;
          s.sampleSize = type->lSampleSize;
          const uint8_t* end = block.data() + block.size();
          if (type->pbFormat && type->pbFormat >= block.data() + sizeof(WM_MEDIA_TYPE) &&
              type->cbFormat <= size_t(end - type->pbFormat))
            s.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
          if (s.video && !videoStream_) videoStream_ = number;
          streams_.push_back(std::move(s));
        }
      }
      props->Release();
    }
    config->Release();
  }
  profile->Release();
  if (streams_.empty()) return false;

  IWMHeaderInfo* info = nullptr;
  if (SUCCEEDED(reader_->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&info))) && info) {
    WORD stream = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_QWORD;
    QWORD value = 0;
    WORD length = sizeof(value);
    if (SUCCEEDED(info->GetAttributeByName(&stream, u"Duration", &type, reinterpret_cast<BYTE*>(&value), &length)) &&
        type == WMT_TYPE_QWORD && length == sizeof(value))
      duration_ = value;
    info->Release();
  }
  StateFrameTime();
  return SUCCEEDED(reader_->SetRange(0, 0));
}

void AsfSampleSource::StateFrameTime() {
  for (AsfStreamType& s : streams_) {
    if (!s.video || s.number != videoStream_ || s.formattype != WMFORMAT_VideoInfo || s.format.size() < kVideoInfoSize)
      continue;
    uint64_t stated = 0;
    for (size_t i = 0; i < 8; ++i) stated |= static_cast<uint64_t>(s.format[kFrameTimeOffset + i]) << (8 * i);
    if (stated != 0) return;
    const uint64_t frame = SpacingOfPictures();
    for (size_t i = 0; i < 8; ++i) s.format[kFrameTimeOffset + i] = static_cast<uint8_t>(frame >> (8 * i));
    return;
  }
}

uint64_t AsfSampleSource::SpacingOfPictures() {
  if (FAILED(reader_->SetRange(0, 0))) return 0;
  std::vector<uint64_t> times;
  QWORD at = 0;
  DWORD flags = 0;
  while (times.size() < kPicturesTimed && NextSampleTime(reader_, videoStream_, &at, &flags)) times.push_back(at);
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  if (times.size() < 2) return 0;
  // The mean spacing, rounded up to whole milliseconds: the file times its
  // pictures in whole milliseconds, so at 29.97 pictures a second they lie
  // 33 or 34 ms apart, and only a step of 34 ms reaches the next picture
  // from the start of every picture (and none passes it).
  const uint64_t mean = (times.back() - times.front()) / (times.size() - 1);
  constexpr uint64_t kMs = 10000;
  return (mean + kMs - 1) / kMs * kMs;
}

uint64_t AsfSampleSource::KeyAtOrBefore(uint64_t time) {
  for (uint64_t from : {time > kKeySearchWindow ? time - kKeySearchWindow : 0, uint64_t(0)}) {
    if (FAILED(reader_->SetRange(from, 0))) return time;
    uint64_t key = UINT64_MAX;
    QWORD at = 0;
    DWORD flags = 0;
    while (NextSampleTime(reader_, videoStream_, &at, &flags)) {
      if (at > time) break;
      if (flags & WM_SF_CLEANPOINT) key = at;
    }
    if (key != UINT64_MAX) return key;
    if (from == 0) break;
  }
  return time;
}

bool AsfSampleSource::Seek(uint64_t time) {
  if (!reader_) return false;
  const uint64_t from = videoStream_ && time > 0 ? KeyAtOrBefore(time) : time;
  return SUCCEEDED(reader_->SetRange(from, 0));
}

AsfSampleSource::Result AsfSampleSource::Read(AsfSample* out) {
  while (reader_) {
    INSSBuffer* buffer = nullptr;
    QWORD time = 0, duration = 0;
    DWORD flags = 0, output = 0;
    WORD number = 0;
    const HRESULT hr = reader_->GetNextSample(0, &buffer, &time, &duration, &flags, &output, &number);
    // A damaged packet reported on its own is passed over; any other failure ends the data.
    if (hr == NS_E_DATA_UNIT_CORRUPTED) continue;
    if (FAILED(hr) || !buffer) return Result::End;
    BYTE* data = nullptr;
    DWORD length = 0;
    const bool ok = SUCCEEDED(buffer->GetBufferAndLength(&data, &length));
    out->stream = number;
    out->time = time;
    out->duration = duration;
    out->key = (flags & WM_SF_CLEANPOINT) != 0;
    out->bytes.assign(data, ok && data ? data + length : data);
    buffer->Release();
    if (ok) return Result::Sample;
  }
  return Result::End;
}

}  // namespace orv
