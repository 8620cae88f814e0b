// The Windows Media header reader.

#include "mediainfo/WmHeaderReader.h"

#include "container/wm/WmFunctions.h"
#include "mediainfo/AudioFormatNames.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orv {

// The flag stays set after the wake-up, so a Wait that begins later than Set returns at once.
void ManualResetEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  cv_.notify_all();
}

void ManualResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers both a Set that came first and a wake-up without cause.
  cv_.wait(lock, [this] { return set_; });
}

namespace {

template <typename T>
void ReleaseQuietly(T*& p) {
  // Nulling the pointer makes a repeated release harmless, which Reset relies on as it runs at
  // construction, at each Open and at destruction.
  if (p) p->Release();
  p = nullptr;
}

// Copies a text into a fixed zero-terminated buffer, keeping at most
// N - 1 characters.
template <size_t N>
void CopyFixed(const QString& text, char16_t (&buffer)[N]) {
  const size_t n = std::min<size_t>(size_t(text.size()), N - 1);
  // Clearing the whole buffer first supplies the terminator, since at most N - 1 characters are
  // copied over it.
  std::fill(std::begin(buffer), std::end(buffer), char16_t(0));
  std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), n, buffer);
}

// Each byte is widened to unsigned before its shift, so a high top byte does not overflow a signed
// int. The bytes 80 02 00 00 (hex) give 640.
int32_t ReadLe32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

int64_t ReadLe64(const uint8_t* p) {
  uint64_t v = 0;
  // Runs from the highest byte down, so the first byte ends up lowest.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return int64_t(v);
}

// Takes a text from the layer and frees it.
QString TakeText(char16_t* text) {
  if (!text) return {};
  QString out = QString::fromUtf16(text);
  KestWmFreeText(text);
  return out;
}

}  // namespace

SGetAsfInfoClass::SGetAsfInfoClass(HRESULT* result) {
  Reset();
  // The events are plain objects here; creating them cannot fail.
  if (result) *result = S_OK;
}

SGetAsfInfoClass::~SGetAsfInfoClass() { Reset(); }

void SGetAsfInfoClass::Reset() {
  DrmProtected = HeaderSeekable = HeaderStridable = 0;
  HeaderTitle.clear();
  HeaderAuthor.clear();
  HeaderRights.clear();
  ProfileStreamCount = 0;
  HeaderDuration = 0;
  KestFlags = 0;
  KestText.clear();
  AudioCodecName.clear();
  VideoCodecDescription.clear();
  VideoCodecName.clear();
  AudioCodecDescription.clear();
  LogText.clear();
  ReleaseQuietly(Reader);
  ReleaseQuietly(Editor);
  ReleaseQuietly(Profile);
  ReleaseQuietly(HeaderInfo);
  for (auto& s : StreamInfos) s.reset();
}

HRESULT SGetAsfInfoClass::QueryInterface(REFIID, void** out) {
  // COM callers expect a null pointer along with a refusal.
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}

// Called by the reader to report progress. Status must be written before the event is set, because
// the waiting thread reads it as soon as Wait returns. Opening and closing share the one Status
// field; other notices are accepted and ignored.
HRESULT SGetAsfInfoClass::OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE, BYTE*, void*) {
  if (status == WMT_OPENED) {
    Status = hr;
    OpenedEvent.Set();
  } else if (status == WMT_CLOSED) {
    Status = hr;
    ClosedEvent.Set();
  }
  return S_OK;
}

void SGetAsfInfoClass::AddLog(const QString& text) {
  if (!LogText.isEmpty()) LogText += QStringLiteral("\r\n");
  LogText += text.trimmed();
}

HRESULT SGetAsfInfoClass::Open(const QString& path) {
  Reset();
  CopyFixed(path.left(259), FileName);
  // The editor's result is ignored on purpose: it only supplies the attributes, and ReadWithReader
  // fetches them itself when this pass got no HeaderInfo. Success of Open therefore depends on the
  // reader alone.
  ReadWithEditor();
  return ReadWithReader();
}

HRESULT SGetAsfInfoClass::ReadWithEditor() {
  HRESULT hr = KestWmCreateEditor(&Editor);
  if (SUCCEEDED(hr)) hr = Editor->Open(FileName);
  if (SUCCEEDED(hr)) hr = Editor->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&HeaderInfo));
  if (FAILED(hr)) {
    if (Editor) Editor->Close();
    return hr;
  }
  // Read while the editor still has the file open. HeaderInfo stays set afterwards, which tells
  // ReadWithReader that the attributes are done.
  ReadAttributes();
  Editor->Close();
  return S_OK;
}

HRESULT SGetAsfInfoClass::ReadWithReader() {
  HRESULT hr = KestWmCreateReader(nullptr, 0, &Reader);
  if (IsWmRuntimeMissing(hr)) AddLog(GetWmRuntimeMissingText(false));
  bool opened = false;
  if (SUCCEEDED(hr)) hr = Reader->Open(FileName, this, nullptr);
  if (SUCCEEDED(hr)) {
    // Marks that the call was accepted, not that the file is usable: the reader opens
    // asynchronously and delivers the real result through OnStatus. Even when that result is a
    // failure, Close is still due below.
    opened = true;
    OpenedEvent.Wait();
    // Copied now, because the closing notice overwrites Status.
    hr = Status;
  }
  if (SUCCEEDED(hr)) hr = Reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(&Profile));
  if (SUCCEEDED(hr)) hr = ReadStreams();
  if (SUCCEEDED(hr) && !HeaderInfo) {
    hr = Reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(&HeaderInfo));
    if (SUCCEEDED(hr)) ReadAttributes();
  }
  // The reader is closed on every path that opened it.
  if (opened) {
    const HRESULT closed = Reader->Close();
    if (SUCCEEDED(closed)) {
      // Waits only after an accepted Close, since a refused one may never send its notice. Waiting
      // also keeps the reader from calling back into this object after the method has returned.
      ClosedEvent.Wait();
      // An earlier failure is kept; the closing result counts only if all else succeeded.
      if (SUCCEEDED(hr) && FAILED(Status)) hr = Status;
    }
  }
  if (FAILED(hr)) AddLog(QStringLiteral("Failed : Could not open file."));
  return hr;
}

// Attributes are optional: a missing one leaves its field at the value from Reset, some also add a
// log line, and the answer is still S_OK. Only a missing HeaderInfo is a failure.
HRESULT SGetAsfInfoClass::ReadAttributes() {
  if (!HeaderInfo) return E_FAIL;
  WmGetCodecInfoTexts(HeaderInfo, nullptr, &VideoCodecName, &VideoCodecDescription, &AudioCodecName,
                      &AudioCodecDescription);
  WmGetAttrQword(HeaderInfo, u"Kest3184295", 0, &KestFlags);
  WmGetAttrString(HeaderInfo, u"Kest1547815", 0, &KestText);
  WmGetAttrString(HeaderInfo, u"Title", 0, &HeaderTitle);
  WmGetAttrString(HeaderInfo, u"Author", 0, &HeaderAuthor);
  WmGetAttrString(HeaderInfo, u"Copyright", 0, &HeaderRights);
  // A duration of 0 is reported like a missing one.
  if (FAILED(WmGetAttrQword(HeaderInfo, u"Duration", 0, &HeaderDuration)) || HeaderDuration == 0) {
    AddLog(QStringLiteral("Failed : Could not check Duration"));
  }
  DWORD v = 0;
  if (SUCCEEDED(WmGetAttrDword(HeaderInfo, u"Is_Protected", 0, &v))) {
    DrmProtected = int32_t(v);
  } else {
    AddLog(QStringLiteral("Failed : Could not check DRM"));
  }
  v = 0;
  if (SUCCEEDED(WmGetAttrDword(HeaderInfo, u"Seekable", 0, &v))) {
    HeaderSeekable = int32_t(v);
  } else {
    AddLog(QStringLiteral("Failed : Could not check Seekable"));
  }
  v = 0;
  if (SUCCEEDED(WmGetAttrDword(HeaderInfo, u"Stridable", 0, &v))) {
    HeaderStridable = int32_t(v);
  } else {
    AddLog(QStringLiteral("Failed : Could not check Stridable"));
  }
  // Stridable counts only for a seekable file. This also clears it when the Seekable attribute
  // could not be read, as the field is then still 0.
  if (HeaderSeekable == 0) HeaderStridable = 0;
  return S_OK;
}

HRESULT SGetAsfInfoClass::ReadStreams() {
  if (!Profile) return E_FAIL;
  ProfileStreamCount = 0;
  DWORD count = 0;
  HRESULT hr = Profile->GetStreamCount(&count);
  if (FAILED(hr)) {
    AddLog(QStringLiteral("Failed : Could not get stream information"));
    return hr;
  }
  // Holds the full count of the profile, while at most kMaxStreams records are filled. Records
  // beyond that limit, or after a stream that failed, stay null, so test the pointer before using
  // an entry.
  ProfileStreamCount = count;
  for (uint32_t i = 0; i < ProfileStreamCount && i < uint32_t(kMaxStreams) && SUCCEEDED(hr); ++i) hr = ReadStream(i);
  if (FAILED(hr)) AddLog(QStringLiteral("Failed : Could not get stream information"));
  return hr;
}

HRESULT SGetAsfInfoClass::ReadStream(uint32_t index) {
  IWMStreamConfig* config = nullptr;
  HRESULT hr = Profile->GetStream(index, &config);
  if (FAILED(hr)) return hr;
  if (!config) return E_FAIL;
  auto* rec = new (std::nothrow) AsfStreamInfo;
  if (!rec) {
    config->Release();
    return E_OUTOFMEMORY;
  }
  // From here StreamInfos owns the record, so the error paths below release only config. A stream
  // that fails later leaves its partly filled record in place until the next Reset.
  StreamInfos[index].reset(rec);
  WORD number = 0;
  hr = config->GetStreamType(&rec->MajorType);
  if (SUCCEEDED(hr)) hr = config->GetStreamNumber(&number);
  if (SUCCEEDED(hr)) hr = config->GetBitrate(&rec->Bitrate);
  rec->StreamNumber = number;
  std::vector<uint64_t> storage;
  const WM_MEDIA_TYPE* type = nullptr;
  if (SUCCEEDED(hr)) {
    type = WmReadMediaType(config, &storage, &hr);
    // A null type without an error code becomes a failure, so type can be used unchecked from here
    // on.
    if (!type && SUCCEEDED(hr)) hr = E_FAIL;
  }
  if (FAILED(hr)) {
    config->Release();
    return hr;
  }
  rec->MajorType = type->majortype;
  rec->SubType = type->subtype;
  rec->FormatType = type->formattype;
  rec->FixedSizeSamples = type->bFixedSizeSamples;
  rec->TemporalCompression = type->bTemporalCompression;
  rec->SampleSize = type->lSampleSize;
  const uint8_t* fmt = type->pbFormat;
  // A null format block counts as size 0, so each fmtSize test below also protects fmt.
  const uint32_t fmtSize = fmt ? type->cbFormat : 0;
  if (fmtSize) rec->Format.assign(fmt, fmt + fmtSize);
  // The byte rate sits at offset 8 of a wave format: read it only when the
  // block holds it.
  if (type->formattype == WMFORMAT_WaveFormatEx && fmtSize >= 12) rec->Bitrate = uint32_t(ReadLe32(fmt + 8)) * 8;

  bool vbr = false;
  int mode = 0, passes = 1;
  DWORD quality = 0, peak = 0;
  WmGetStreamVbrSettings(config, nullptr, &vbr, &mode, &passes, &quality, &peak);
  rec->VbrPeak = int32_t(peak);
  rec->VbrQuality = int32_t(quality);
  rec->VbrMode = mode;

  QString name, description;
  const bool audio = type->majortype == WMMEDIATYPE_Audio;
  const bool video = type->majortype == WMMEDIATYPE_Video;
  if (audio || video) {
    GetWmCodecName(nullptr, type, &name);
    char16_t* text = nullptr;
    int32_t codecIndex = -1;
    KestWmGetCodecName(type, 0, &text, &codecIndex, vbr ? 1 : 0, DWORD(passes));
    // Taken before the index is looked at, so the layer's text is freed on both paths.
    const QString layerName = TakeText(text);
    // An index still at -1 means the layer matched no codec. The name from GetWmCodecName is then
    // the only source, and no format text is asked for, because that call needs the index.
    if (codecIndex < 0) {
      if (name.isEmpty()) name = QStringLiteral("Unknown Codec");
    } else {
      if (name.isEmpty()) name = layerName;
      if (audio) {
        char16_t* desc = nullptr;
        int32_t formatIndex = -1;
        KestWmGetCodecFormatDesc(type, 0, &desc, codecIndex, vbr ? 1 : 0, DWORD(passes), &formatIndex);
        if (desc) description = TakeText(desc);
      }
    }
    // Fallback for audio the layer did not describe: the text is built from the wave format block
    // itself.
    if (audio && description.isEmpty() && type->formattype == WMFORMAT_WaveFormatEx && fmtSize >= 20) {
      description = AudioFormatDescription(fmt, fmtSize, false);
    }
    // The bitmap header starts at offset 48 and is 40 bytes long, hence the minimum of 88. Width
    // lies at offset 52 and height at 56.
    if (video && type->formattype == WMFORMAT_VideoInfo && fmtSize >= 88) {
      rec->Width = ReadLe32(fmt + 48 + 4);
      rec->Height = ReadLe32(fmt + 48 + 8);
      description = QString::number(rec->Width) + QStringLiteral(" x ") + QString::number(rec->Height);
      const int64_t avgTimePerFrame = ReadLe64(fmt + 40);
      if (avgTimePerFrame > 0) {
        // The 0.00049 added below rounds to the nearest thousandth before the cast cuts off: a
        // frame time of 333337 gives 29.99967 fps and is stored as 30000, not 29999.
        rec->FrameRate = 10000000.0 / double(avgTimePerFrame);
        // A crafted frame time of a few units gives a rate far beyond any
        // real one: the value is clamped, never converted out of range.
        rec->FrameRate1000 = int32_t(std::min((rec->FrameRate + 0.00049) * 1000, double(INT32_MAX)));
        description += QStringLiteral(", ") + QString::number(rec->FrameRate, 'f', 3) + QStringLiteral(" fps");
      }
    }
  } else if (type->majortype == WMMEDIATYPE_Image && type->formattype == WMFORMAT_VideoInfo && fmtSize >= 88) {
    // An image stream gets its size as text only: Width, Height and the frame rate are not set,
    // and its codec name stays empty.
    description = QString::number(ReadLe32(fmt + 48 + 4)) + QStringLiteral(" x ") + QString::number(ReadLe32(fmt + 48 + 8));
  }
  // Texts longer than the record's fixed buffers are cut.
  CopyFixed(name, rec->CodecName);
  CopyFixed(description, rec->FormatDescription);
  config->Release();
  return S_OK;
}

}  // namespace orv
