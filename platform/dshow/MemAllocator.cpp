/*
 * Runs a pool of equal-sized samples cut from one memory block. GetBuffer takes a sample off the
 * free list, and the last Release of that sample passes it back through ReleaseBuffer, so samples
 * are recycled instead of deleted one by one. samples_ owns the objects while free_ only points at
 * those not handed out, so equal sizes mean that nothing is out. SetProperties has to come before
 * the first Commit, and Commit before GetBuffer. mutex_ guards the pool's state, and freed_ wakes
 * threads waiting for a sample.
 */
#include "platform/dshow/MemAllocator.h"

#include <new>

namespace orv {

CMediaSample::CMediaSample(CMemAllocator* allocator, uint8_t* buffer, int32_t size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

CMediaSample::~CMediaSample() { DeleteMediaType(type_); }

HRESULT CMediaSample::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IMediaSample) return E_NOINTERFACE;
  *out = static_cast<IMediaSample*>(this);
  AddRef();
  return S_OK;
}

uint32_t CMediaSample::AddRef() { return ++ref_; }

uint32_t CMediaSample::Release() {
  // The count is kept in a local because ReleaseBuffer may destroy this sample when a decommit is
  // pending.
  const uint32_t n = --ref_;
  if (n == 0) allocator_->ReleaseBuffer(this);
  return n;
}

HRESULT CMediaSample::GetPointer(uint8_t** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

// A start set without an end reads back with an end one unit later: 500 alone gives 500 and 501.
HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  if (!timeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  *end = stopValid_ ? end_ : start_ + 1;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start) {
    timeValid_ = stopValid_ = false;
    return S_OK;
  }
  timeValid_ = true;
  start_ = *start;
  stopValid_ = end != nullptr;
  if (end) end_ = *end;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  sync_ = sync != 0;
  return S_OK;
}
HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != 0;
  return S_OK;
}
HRESULT CMediaSample::SetDiscontinuity(BOOL d) {
  discontinuity_ = d != 0;
  return S_OK;
}

// Accepts 0 up to and including the buffer size; a refused length leaves the old one in place.
HRESULT CMediaSample::SetActualDataLength(int32_t length) {
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

// The caller receives its own copy to free. S_FALSE with a null pointer means that no type is
// attached.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  *mt = nullptr;
  if (!type_) return S_FALSE;
  *mt = CreateMediaType(type_);
  return *mt ? S_OK : E_OUTOFMEMORY;
}

// The old type is dropped first, so a failed copy leaves the sample without one.
HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* mt) {
  DeleteMediaType(type_);
  type_ = nullptr;
  if (!mt) return S_OK;
  type_ = CreateMediaType(mt);
  return type_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::GetMediaTime(int64_t* start, int64_t* end) {
  if (!start || !end) return E_POINTER;
  if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *end = mediaEnd_;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(int64_t* start, int64_t* end) {
  if (!start) {
    mediaTimeValid_ = false;
    return S_OK;
  }
  // Unlike SetTime, a start needs an end here. The check precedes the stores, so a refused call
  // keeps the earlier media time.
  if (!end) return E_POINTER;
  mediaTimeValid_ = true;
  mediaStart_ = *start;
  mediaEnd_ = *end;
  return S_OK;
}

// GetBuffer calls this, not ReleaseBuffer, so an attached type stays allocated until the sample is
// next handed out or destroyed.
void CMediaSample::ResetProperties() {
  actual_ = 0;
  timeValid_ = stopValid_ = mediaTimeValid_ = false;
  sync_ = preroll_ = discontinuity_ = false;
  DeleteMediaType(type_);
  type_ = nullptr;
}

// ---------------------------------------------------------------------------

CMemAllocator::CMemAllocator(IUnknown* outer) : CUnknown(outer) {}

CMemAllocator::~CMemAllocator() = default;

CMemAllocator* CMemAllocator::Create() {
  auto* a = new (std::nothrow) CMemAllocator();
  if (a) a->NonDelegatingAddRef();
  return a;
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  // After a Decommit with samples still out, committed_ is already false but the old buffers are
  // in use, so the properties must not change yet.
  if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
  const int32_t align = request->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
  // is refused.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  // Each buffer plus its prefix is a whole number of alignment units.
  int64_t size = static_cast<int64_t>(request->cbBuffer) + request->cbPrefix;
  // With cbBuffer 100, cbPrefix 8 and cbAlign 16, the sum 108 rounds up to 112, and cbBuffer is
  // reported as 104.
  size = (size + align - 1) / align * align;
  if (size > INT32_MAX) return E_OUTOFMEMORY;
  props_.cBuffers = request->cBuffers;
  props_.cbBuffer = static_cast<int32_t>(size - request->cbPrefix);
  props_.cbAlign = align;
  props_.cbPrefix = request->cbPrefix;
  *actual = props_;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *props = props_;
  return S_OK;
}

HRESULT CMemAllocator::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (committed_) return S_OK;
  if (props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  decommitPending_ = false;
  // The block still exists when a Decommit is waiting for samples. Clearing decommitPending_ above
  // cancels the freeing, and the same pool serves on.
  if (!memory_) {
    if (!free_.empty() || !samples_.empty()) return VFW_E_BUFFERS_OUTSTANDING;
    const size_t stride = static_cast<size_t>(props_.cbBuffer) + static_cast<size_t>(props_.cbPrefix);
    // The extra cbAlign bytes leave room for rounding the base address up below.
    const size_t total = stride * static_cast<size_t>(props_.cBuffers) + static_cast<size_t>(props_.cbAlign);
    memory_.reset(new (std::nothrow) uint8_t[total]);
    if (!memory_) return E_OUTOFMEMORY;
    uintptr_t base = reinterpret_cast<uintptr_t>(memory_.get());
    base = (base + props_.cbAlign - 1) / props_.cbAlign * props_.cbAlign;
    for (int32_t i = 0; i < props_.cBuffers; ++i) {
      // The aligned address is where the prefix starts; the sample's pointer lies cbPrefix bytes
      // after it.
      uint8_t* p = reinterpret_cast<uint8_t*>(base) + stride * i + props_.cbPrefix;
      samples_.push_back(std::make_unique<CMediaSample>(this, p, props_.cbBuffer));
      free_.push_back(samples_.back().get());
    }
  }
  committed_ = true;
  return S_OK;
}

// The caller holds mutex_ and has checked that every sample is back.
void CMemAllocator::FreeMemoryLocked() {
  free_.clear();
  samples_.clear();
  memory_.reset();
  decommitPending_ = false;
}

HRESULT CMemAllocator::Decommit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!committed_) return S_OK;
  committed_ = false;
  if (free_.size() == samples_.size())
    FreeMemoryLocked();
  else
    decommitPending_ = true;
  // Every waiter has to wake, see committed_ false and leave GetBuffer with an error.
  freed_.notify_all();
  return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                 uint32_t flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Both conditions are tested again after each wake-up, since a Decommit or another thread may
    // have got there first.
    if (!committed_) return VFW_E_NOT_COMMITTED;
    if (!free_.empty()) break;
    if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
    freed_.wait(lock);
  }
  CMediaSample* s = free_.back();
  free_.pop_back();
  s->ResetProperties();
  // Set directly, because a pooled sample rests at a count of zero.
  s->ref_ = 1;
  // The sample keeps its allocator alive while it is out.
  NonDelegatingAddRef();
  lock.unlock();
  // The sample is off the free list by now, so its times can be set without the lock.
  if (start && end) s->SetTime(start, end);
  *sample = s;
  return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(static_cast<CMediaSample*>(sample));
    // The last sample to come home carries out the postponed Decommit.
    if (decommitPending_ && free_.size() == samples_.size()) FreeMemoryLocked();
    freed_.notify_one();
  }
  // This may delete the allocator along with mutex_, so it has to follow the end of the lock's
  // scope.
  NonDelegatingRelease();
  return S_OK;
}

}  // namespace orv
