#pragma once
// The Windows Media header reader: the file attributes the program needs
// (duration, protection, seekability, titles, the program's own attributes)
// and one record per stream (media type, bitrate, encoding mode, picture
// size, frame rate, codec texts), read through the ASF layer's metadata
// editor and asynchronous reader.

#include <QString>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/asf/WmObjects.h"

namespace orv {

struct AsfStreamInfo {
  GUID MajorType{};
  GUID SubType{};
  GUID FormatType{};
  int32_t FixedSizeSamples = 0;
  int32_t TemporalCompression = 0;
  uint32_t SampleSize = 0;
  int32_t StreamNumber = 0;
  uint32_t Bitrate = 0;  // bits per second
  int32_t VbrMode = 0;   // 0 CBR, 1 quality-based, 2 unconstrained, 3 peak-constrained
  int32_t VbrQuality = 0;
  int32_t VbrPeak = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FrameRate1000 = 0;
  double FrameRate = 0;
  char16_t CodecName[100] = {};
  char16_t FormatDescription[200] = {};
  std::vector<uint8_t> Format;
};

// A manual-reset event: once set it stays set.
class ManualResetEvent {
 public:
  void Set();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

class SGetAsfInfoClass final : public IWMReaderCallback {
 public:
  static constexpr int kMaxStreams = 127;

  explicit SGetAsfInfoClass(HRESULT* result = nullptr);
  ~SGetAsfInfoClass();
  SGetAsfInfoClass(const SGetAsfInfoClass&) = delete;
  SGetAsfInfoClass& operator=(const SGetAsfInfoClass&) = delete;

  void Reset();
  HRESULT Open(const QString& path);
  void AddLog(const QString& text);

  // Not reference counted: the owner's scope decides the object's life.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value, void* context) override;
  HRESULT OnSample(DWORD, QWORD, QWORD, DWORD, INSSBuffer*, void*) override { return S_OK; }

  IWMReader* Reader = nullptr;
  IWMHeaderInfo* HeaderInfo = nullptr;
  IWMMetadataEditor* Editor = nullptr;
  char16_t FileName[260] = {};
  ManualResetEvent OpenedEvent;
  ManualResetEvent ClosedEvent;
  HRESULT Status = S_OK;
  IWMProfile* Profile = nullptr;
  QString LogText;
  int32_t DrmProtected = 0;
  int32_t HeaderSeekable = 0;
  int32_t HeaderStridable = 0;
  QString HeaderTitle, HeaderAuthor, HeaderRights;
  uint32_t ProfileStreamCount = 0;
  uint64_t HeaderDuration = 0;  // 100 ns
  QString AudioCodecName, VideoCodecDescription, VideoCodecName, AudioCodecDescription;
  uint64_t KestFlags = 0;
  QString KestText;
  std::array<std::unique_ptr<AsfStreamInfo>, kMaxStreams> StreamInfos;

 private:
  HRESULT ReadWithEditor();
  HRESULT ReadWithReader();
  HRESULT ReadAttributes();
  HRESULT ReadStreams();
  HRESULT ReadStream(uint32_t index);
};

}  // namespace orv
