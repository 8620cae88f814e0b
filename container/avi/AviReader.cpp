// The shared parts of the AVI reader interfaces and the creators.

#include "container/avi/AviReader.h"

#include "container/avi/AviNativeReader.h"

#include <QString>
#include <cstdlib>
#include <new>

namespace orv {

// Implements the common base of AVI file handlers and streams: reference counting, status flags,
// logging, progress and the default reads that concrete readers may override. Both creators pass a
// small factory to CreateInto, which empties the caller's pointer, builds the handler and opens
// the path. A handler starts with one reference, owned by the caller. Format blocks come from
// calloc in ReadInfoAndFormat, so they must go back through one of the free functions here.
IAVIReadHandler::IAVIReadHandler(AviLogCallback log, AviProgressCallback progress)
    : log_(std::move(log)), progress_(std::move(progress)) {}

IAVIReadHandler::~IAVIReadHandler() = default;

void IAVIReadHandler::AddRef() { ++refCount_; }

void IAVIReadHandler::Release() {
  // The count starts at 1, so a Release without an earlier AddRef deletes the object; the caller
  // must not touch it afterwards.
  if (--refCount_ < 1) delete this;
}

void IAVIReadHandler::EnableReadAhead(bool enable) { readAheadDisabled_ = !enable; }
bool IAVIReadHandler::IsRealtimeStreaming() { return realtimeStreams_ > 0; }
// Damage found while rebuilding the index turns this false even when streams are cached.
bool IAVIReadHandler::IsReadAheadActive() { return cachedStreams_ > 0 && !damageFound_; }
bool IAVIReadHandler::IsIndexRebuilt() { return indexRebuilt_; }
bool IAVIReadHandler::IsOpen() { return open_; }
HRESULT IAVIReadHandler::GetFileInfo(AVIFILEINFOW*, int32_t) { return E_FAIL; }

void IAVIReadHandler::Log(const char16_t* text) {
  if (log_ && text) log_(text);
}

void IAVIReadHandler::LogAnsi(const char* text) {
  if (!log_ || !text) return;
  // The QString must stay alive during the Log call, because utf16() points into its own buffer.
  const QString wide = QString::fromUtf8(text);
  Log(reinterpret_cast<const char16_t*>(wide.utf16()));
}

void IAVIReadHandler::ReportProgress(int permille) {
  if (progress_) progress_(permille);
}

// Relaxed order is enough: the flag publishes no other data, and the rebuild loop polls it once
// per chunk.
void IAVIReadHandler::Abort() { abort_.store(true, std::memory_order_relaxed); }

void IAVIReadStream::Log(const char16_t* text) {
  if (log_ && text) log_(text);
}

void IAVIReadStream::LogAnsi(const char* text) {
  if (!log_ || !text) return;
  const QString wide = QString::fromUtf8(text);
  Log(reinterpret_cast<const char16_t*>(wide.utf16()));
}

// Failures before the allocation leave *format untouched, so callers should pass it in as null. If
// ReadFormat fails, the block is still handed out and the caller must free it.
HRESULT IAVIReadStream::ReadInfoAndFormat(AVISTREAMINFOW* info, int32_t infoSize, int32_t formatPos, void** format,
                                          int32_t* formatSize) {
  if (!info || !format || !formatSize) return AVIERR_MEMORY;
  const HRESULT hr = Info(info, infoSize);
  if (hr < 0) return hr;
  *formatSize = 0;
  // The result is ignored; a size still at 0 is caught by the next check.
  FormatSize(formatPos, formatSize);
  if (*formatSize <= 0) return AVIERR_BADFORMAT;
  *format = std::calloc(size_t(*formatSize), 1);
  if (!*format) return AVIERR_MEMORY;
  return ReadFormat(formatPos, *format, formatSize);
}

HRESULT IAVIReadStream::ReadView(int64_t start, int32_t count, void* buffer, int32_t size, const uint8_t** data,
                                 int32_t* bytesRead, int32_t* samplesRead) {
  if (data) *data = static_cast<const uint8_t*>(buffer);
  return Read(start, count, buffer, size, bytesRead, samplesRead);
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
  // The comparison is case-sensitive, hence both MJPG and mjpg; "Mjpg" would give false.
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

template <typename Make>
HRESULT CreateInto(IAVIReadHandler** out, const QString& path, Make make) {
  if (!out) return E_FAIL;
  // *out must be null or a valid handler on entry, since an old one is released here.
  ReleaseAVIReadHandler(out);
  IAVIReadHandler* h = nullptr;
  try {
    h = make();
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  *out = h;
  // The handler is already in *out, so the caller must release it even when Open fails.
  return h->Open(path) ? S_OK : E_FAIL;
}

}  // namespace

HRESULT CreateAVIReadHandlerSTD(IAVIReadHandler** out, const QString& path, AviLogCallback log,
                                AviProgressCallback progress) {
  return CreateInto(out, path, [&] { return avi::NewAviFileFacade(log, progress); });
}

HRESULT CreateAVIReadHandlerAVI2(IAVIReadHandler** out, const QString& path, AviLogCallback log,
                                 AviProgressCallback progress, int indexMode, int keyframeTestSwitch) {
  return CreateInto(out, path, [&] {
    return new avi::AVIReadHandlerAVI2(log, progress, indexMode, keyframeTestSwitch);
  });
}

}  // namespace orv
