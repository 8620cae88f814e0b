// The shared parts of the AVI reader interfaces, the creators, and the
// AVIFile-style handler: a thin facade that opens the file with the native
// reader on the file's own index and answers the keyframe questions the way
// the system's AVI library did.

#include "container/avi/AviReader.h"

#include "container/avi/AviNativeReader.h"

#include <QString>
#include <cstdlib>
#include <memory>
#include <new>

namespace orv {

IAVIReadHandler::IAVIReadHandler(AviLogCallback log, AviProgressCallback progress)
    : log_(std::move(log)), progress_(std::move(progress)) {}

IAVIReadHandler::~IAVIReadHandler() = default;

void IAVIReadHandler::AddRef() { ++refCount_; }

void IAVIReadHandler::Release() {
  if (--refCount_ < 1) delete this;
}

void IAVIReadHandler::EnableReadAhead(bool enable) { readAheadDisabled_ = !enable; }
bool IAVIReadHandler::IsRealtimeStreaming() { return realtimeStreams_ > 0; }
bool IAVIReadHandler::IsReadAheadActive() { return cachedStreams_ > 0 && !damageFound_; }
bool IAVIReadHandler::IsIndexRebuilt() { return indexRebuilt_; }
bool IAVIReadHandler::IsOpen() { return open_; }
HRESULT IAVIReadHandler::GetFileInfo(AVIFILEINFOW*, int32_t) { return E_FAIL; }

void IAVIReadHandler::Log(const char16_t* text) {
  if (log_ && text) log_(text);
}

void IAVIReadHandler::LogAnsi(const char* text) {
  if (!log_ || !text) return;
  const QString wide = QString::fromUtf8(text);
  Log(reinterpret_cast<const char16_t*>(wide.utf16()));
}

void IAVIReadHandler::ReportProgress(int permille) {
  if (progress_) progress_(permille);
}

void IAVIReadHandler::Abort() { abort_.store(true, std::memory_order_relaxed); }

void IAVIReadStream::Log(const char16_t* text) {
  if (log_ && text) log_(text);
}

void IAVIReadStream::LogAnsi(const char* text) {
  if (!log_ || !text) return;
  const QString wide = QString::fromUtf8(text);
  Log(reinterpret_cast<const char16_t*>(wide.utf16()));
}

HRESULT IAVIReadStream::ReadInfoAndFormat(AVISTREAMINFOW* info, int32_t infoSize, int32_t formatPos, void** format,
                                          int32_t* formatSize) {
  if (!info || !format || !formatSize) return AVIERR_MEMORY;
  const HRESULT hr = Info(info, infoSize);
  if (hr < 0) return hr;
  *formatSize = 0;
  FormatSize(formatPos, formatSize);
  if (*formatSize <= 0) return AVIERR_BADFORMAT;
  *format = std::calloc(size_t(*formatSize), 1);
  if (!*format) return AVIERR_MEMORY;
  return ReadFormat(formatPos, *format, formatSize);
}

void IAVIReadStream::FreeFormat(void* format) { std::free(format); }

void IAVIReadStream::FreeFormatAndClear(void** format) {
  if (!format) return;
  std::free(*format);
  *format = nullptr;
}

void FreeAVIStreamFormat(void** format) {
  if (!format) return;
  std::free(*format);
  *format = nullptr;
}

void ReleaseAVIReadHandler(IAVIReadHandler** handler) {
  if (!handler || !*handler) return;
  IAVIReadHandler* h = *handler;
  *handler = nullptr;
  h->Release();
}

bool IsIntraOnlyFourCC(FOURCC c) {
  static constexpr FOURCC kIntra[] = {
      0,                  AviFourCC("DIB "), AviFourCC("RAW "), AviFourCC("I420"), AviFourCC("bt20"),
      AviFourCC("dmb1"), AviFourCC("YV12"), AviFourCC("YUY2"), AviFourCC("MJPG"), AviFourCC("Y41P"),
      AviFourCC("HFYU"), AviFourCC("YVYU"), AviFourCC("IYUV"), AviFourCC("VYUY"), AviFourCC("UYVY"),
      AviFourCC("mjpg"), AviFourCC("cyuv")};
  for (FOURCC k : kIntra) {
    if (k == c) return true;
  }
  return false;
}

namespace {

// A stream of the AVIFile-style handler: the native stream underneath,
// keyframe questions answered as the system library's sample search does.
class AVIReadTunnelStream : public IAVIReadStream {
 public:
  AVIReadTunnelStream(IAVIReadHandler* handler, IAVIReadStream* inner, AviLogCallback log)
      : IAVIReadStream(std::move(log)), handler_(handler), inner_(inner) {
    handler_->AddRef();
  }
  ~AVIReadTunnelStream() override {
    delete inner_;
    handler_->Release();
  }

  HRESULT BeginStreaming(int32_t, int32_t, int32_t) override { return S_OK; }
  HRESULT EndStreaming() override { return S_OK; }
  bool IsStreaming() override { return false; }
  bool IsKeyframeOnly() override { return false; }
  bool GetVbrInfo(double*, double*, double*) override { return false; }
  int64_t GetSamplePosition(int64_t) override { return -1; }
  HRESULT Info(AVISTREAMINFOW* info, int32_t size) override { return inner_->Info(info, size); }
  HRESULT FormatSize(int32_t pos, int32_t* size) override { return inner_->FormatSize(pos, size); }
  HRESULT ReadFormat(int32_t pos, void* buffer, int32_t* size) override { return inner_->ReadFormat(pos, buffer, size); }
  int64_t TimeToSample(int64_t ms) override { return inner_->TimeToSample(int32_t(ms)); }
  int64_t SampleToTime(int64_t sample) override { return inner_->SampleToTime(int32_t(sample)); }
  int64_t Start() override { return inner_->Start(); }
  int64_t End() override { return inner_->End(); }
  // Key at or before s - 1.
  int32_t PrevKeyFrame(int32_t s) override { return s <= 0 ? -1 : inner_->NearestKeyFrame(s - 1); }
  // Key at or after s + 1.
  int32_t NextKeyFrame(int32_t s) override {
    if (s == INT32_MAX) return -1;
    if (inner_->IsKeyFrame(s + 1)) return s + 1;
    return inner_->NextKeyFrame(s + 1);
  }
  int32_t NearestKeyFrame(int32_t s) override { return inner_->NearestKeyFrame(s); }
  bool IsKeyFrame(int32_t s) override { return s >= 0 && inner_->NearestKeyFrame(s) == s; }
  bool UsesAviFileApi() override { return true; }
  bool ReplaceSource(IAVIReadStream* stream) override {
    if (!stream) return false;
    delete inner_;
    inner_ = stream;
    return true;
  }
  HRESULT Read(int64_t start, int32_t count, void* buffer, int32_t size, int32_t* bytes, int32_t* samples) override {
    return inner_->Read(int32_t(start), count, buffer, size, bytes, samples);
  }

 private:
  IAVIReadHandler* handler_;
  IAVIReadStream* inner_;
};

class AVIReadHandlerSTD : public IAVIReadHandler {
 public:
  AVIReadHandlerSTD(AviLogCallback log, AviProgressCallback progress)
      : IAVIReadHandler(std::move(log), std::move(progress)) {}
  ~AVIReadHandlerSTD() override { ReleaseAVIReadHandler(&file_); }

  bool Open(const QString& path) override {
    ReleaseAVIReadHandler(&file_);
    // The system library read the file's own index and reported nothing.
    open_ = CreateAVIReadHandlerAVI2(&file_, path, {}, {}, kAviIndexUseFile, 0) == S_OK;
    if (!open_) ReleaseAVIReadHandler(&file_);
    return open_;
  }
  IAVIReadStream* GetStream(FOURCC type, int index) override {
    if (!file_) return nullptr;
    IAVIReadStream* inner = file_->GetStream(type, index);
    if (!inner) return nullptr;
    try {
      return new AVIReadTunnelStream(this, inner, log_);
    } catch (const std::bad_alloc&) {
      delete inner;
      return nullptr;
    }
  }
  HRESULT GetFileInfo(AVIFILEINFOW* info, int32_t size) override {
    return file_ ? file_->GetFileInfo(info, size) : E_FAIL;
  }

 private:
  IAVIReadHandler* file_ = nullptr;
};

template <typename Make>
HRESULT CreateInto(IAVIReadHandler** out, const QString& path, Make make) {
  if (!out) return E_FAIL;
  ReleaseAVIReadHandler(out);
  IAVIReadHandler* h = nullptr;
  try {
    h = make();
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  *out = h;
  return h->Open(path) ? S_OK : E_FAIL;
}

}  // namespace

HRESULT CreateAVIReadHandlerSTD(IAVIReadHandler** out, const QString& path, AviLogCallback log,
                                AviProgressCallback progress) {
  return CreateInto(out, path, [&] { return new AVIReadHandlerSTD(log, progress); });
}

HRESULT CreateAVIReadHandlerAVI2(IAVIReadHandler** out, const QString& path, AviLogCallback log,
                                 AviProgressCallback progress, int indexMode, int keyframeTestSwitch) {
  return CreateInto(out, path, [&] {
    return new avi::AVIReadHandlerAVI2(log, progress, indexMode, keyframeTestSwitch);
  });
}

}  // namespace orv
