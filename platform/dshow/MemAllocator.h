#pragma once
// Media samples and the memory allocator of the base classes.
//
// CMemAllocator hands out samples from a fixed pool. SetProperties may only
// change the pool while it is decommitted with every sample back; Commit
// allocates the buffers; GetBuffer waits for a free sample (or fails at once
// with AM_GBF_NOWAIT); Decommit makes waiting and later GetBuffer calls fail
// and frees the memory once the last sample is back. A sample keeps its
// allocator alive while it is out.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/Unknown.h"

namespace orv {

inline constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022Eu);

class CMemAllocator;

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(CMemAllocator* allocator, uint8_t* buffer, int32_t size);
  virtual ~CMediaSample();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  // At zero the sample goes back to its allocator.
  uint32_t Release() override;

  HRESULT GetPointer(uint8_t** buffer) override;
  int32_t GetSize() override { return size_; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override;
  int32_t GetActualDataLength() override { return actual_; }
  HRESULT SetActualDataLength(int32_t length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(int64_t* start, int64_t* end) override;
  HRESULT SetMediaTime(int64_t* start, int64_t* end) override;

  // Clears times, flags and the type before the sample is handed out again.
  void ResetProperties();

 private:
  friend class CMemAllocator;
  CMemAllocator* allocator_;
  std::atomic<uint32_t> ref_{0};
  uint8_t* buffer_;
  int32_t size_;
  int32_t actual_ = 0;
  bool timeValid_ = false, stopValid_ = false, mediaTimeValid_ = false;
  REFERENCE_TIME start_ = 0, end_ = 0;
  int64_t mediaStart_ = 0, mediaEnd_ = 0;
  bool sync_ = false, preroll_ = false, discontinuity_ = false;
  AM_MEDIA_TYPE* type_ = nullptr;
};

class CMemAllocator : public CUnknown, public IMemAllocator {
 public:
  explicit CMemAllocator(IUnknown* outer = nullptr);
  ~CMemAllocator() override;
  ORV_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, uint32_t flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  // Made with one reference for the caller.
  static CMemAllocator* Create();

 private:
  void FreeMemoryLocked();

  std::mutex mutex_;
  std::condition_variable freed_;
  ALLOCATOR_PROPERTIES props_{0, 0, 1, 0};
  bool committed_ = false;
  bool decommitPending_ = false;
  std::vector<std::unique_ptr<CMediaSample>> samples_;
  std::vector<CMediaSample*> free_;
  std::unique_ptr<uint8_t[]> memory_;
};

}  // namespace orv
