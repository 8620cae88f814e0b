// The AVIFile-style handler: a thin facade that opens the file with the
// native reader on the file's own index and answers the keyframe questions the
// way the system's AVI library did.

#include "container/avi/AviNativeReader.h"

#include <QString>
#include <new>

namespace orv::avi {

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
  bool TimingInvented() override { return inner_->TimingInvented(); }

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

}  // namespace

IAVIReadHandler* NewAviFileFacade(AviLogCallback log, AviProgressCallback progress) {
  return new AVIReadHandlerSTD(std::move(log), std::move(progress));
}

}  // namespace orv::avi
