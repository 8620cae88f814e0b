/*
 * A test sets the source pin's type and buffer size, connects source, filter and sink, and pushes
 * bytes in with FakeSource::Deliver. They travel through the filter under test to
 * FakeSinkPin::Receive, which copies them out for comparison. The sink pin offers its own
 * allocator, whose buffers arrive pre-filled, so bytes the filter skipped can be told apart. Type,
 * size, predicate and allocator switches are read during connection and must be set before it. The
 * graph class carries out only connecting, disconnecting and reconnecting; adding filters and
 * rendering are refused.
 */
#pragma once
// A tiny graph around a transform filter for tests, built on the base
// classes: an upstream source with one output pin that offers one type and
// delivers hand-made frames, a downstream sink whose input pin accepts what a
// predicate accepts and keeps what it receives, an allocator for the sink
// that can re-check the type and fills every buffer with a sentinel, and a
// graph that reconnects pins.

#include <cstring>
#include <functional>
#include <vector>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/MemAllocator.h"

namespace orv::test {

inline constexpr CLSID kFakeSourceClsid{0xF00D0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr CLSID kFakeSinkClsid{0xF00D0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
// A byte the filter leaves alone in the sink's buffer still reads as this value in
// ReceivedSample::bytes.
inline constexpr uint8_t kSentinel = 0xEE;

class FakeSourcePin : public CBaseOutputPin {
 public:
  FakeSourcePin(CBaseFilter* f, CCritSec* lock, HRESULT* hr) : CBaseOutputPin(f, lock, hr, u"Out") {}
  CMediaType offered;
  // Has to be set before connecting, since DecideBufferSize passes it on as the requested size.
  int32_t bufferSize = 0;
  // S_FALSE is a refusal here: a pin takes a type only on S_OK.
  HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == offered ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *mt = offered;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* req) override {
    // One buffer is enough because FakeSource::Deliver releases its sample before it returns.
    req->cBuffers = 1;
    req->cbBuffer = bufferSize;
    ALLOCATOR_PROPERTIES actual{};
    return a->SetProperties(req, &actual);
  }
};

class FakeSource : public CBaseFilter {
 public:
  FakeSource() : CBaseFilter(nullptr, &lock_, kFakeSourceClsid) {
    HRESULT hr = S_OK;
    pin_ = new FakeSourcePin(this, &lock_, &hr);
  }
  // The pin was given the address of lock_, so it is deleted here in the destructor body, while
  // the member lock still exists.
  ~FakeSource() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  FakeSourcePin* Pin() { return pin_; }

  // Sends one frame downstream; answers the downstream's Receive.
  HRESULT Deliver(const std::vector<uint8_t>& bytes, int32_t length = -1) {
    IMediaSample* s = nullptr;
    HRESULT hr = pin_->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    // A frame larger than the buffer is cut to the buffer's size.
    const size_t n = std::min<size_t>(bytes.size(), static_cast<size_t>(s->GetSize()));
    std::memcpy(p, bytes.data(), n);
    // A length of 0 or more changes only the announced size, not what is copied: 12 bytes with
    // length 5 copies 12 and announces 5. A negative length announces what was copied.
    s->SetActualDataLength(length < 0 ? static_cast<int32_t>(n) : length);
    // Reference time counts in units of 100 ns, so each frame claims to run from 40 ms to 80 ms.
    REFERENCE_TIME start = 400000, end = 800000;
    s->SetTime(&start, &end);
    s->SetSyncPoint(1);
    hr = pin_->Deliver(s);
    s->Release();
    return hr;
  }

 private:
  CCritSec lock_;
  FakeSourcePin* pin_;
};

class FakeSinkPin;

// Wraps the sink's allocator: sentinel-filled buffers, an optional re-check
// of the connected type while the properties are set (as a video renderer's
// allocator does), and an optional cap on the granted size.
class FakeAllocator : public IMemAllocator {
 public:
  explicit FakeAllocator(FakeSinkPin* pin) : pin_(pin), inner_(CMemAllocator::Create()) {}
  ~FakeAllocator() { inner_->Release(); }
  // When set, SetProperties fails unless the connected output pin still accepts the current type.
  bool recheck = false;
  // Largest buffer size passed on to the inner allocator; a negative value means no cap, while 0
  // is a cap.
  int32_t capBytes = -1;
  int setPropertiesCalls = 0;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMemAllocator) {
      *out = static_cast<IMemAllocator*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++ref_; }
  uint32_t Release() override {
    const uint32_t n = --ref_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* p) override { return inner_->GetProperties(p); }
  HRESULT Commit() override { return inner_->Commit(); }
  HRESULT Decommit() override { return inner_->Decommit(); }
  HRESULT GetBuffer(IMediaSample** s, REFERENCE_TIME* a, REFERENCE_TIME* b, uint32_t f) override {
    HRESULT hr = inner_->GetBuffer(s, a, b, f);
    if (SUCCEEDED(hr)) {
      uint8_t* p = nullptr;
      (*s)->GetPointer(&p);
      // Fills the full capacity on each GetBuffer, so a reused buffer shows nothing of the frame
      // before it.
      std::memset(p, kSentinel, static_cast<size_t>((*s)->GetSize()));
    }
    return hr;
  }
  HRESULT ReleaseBuffer(IMediaSample* s) override { return inner_->ReleaseBuffer(s); }

 private:
  // A plain back pointer: the pin holds a reference to this allocator, and one in return would
  // form a cycle.
  FakeSinkPin* pin_;
  IMemAllocator* inner_;
  // Starts at 1 for the creator; FakeSinkPin gives that reference up in its destructor.
  std::atomic<uint32_t> ref_{1};
};

struct ReceivedSample {
  std::vector<uint8_t> bytes;  // the first actual-data-length bytes
  REFERENCE_TIME start = 0, end = 0;
  bool timed = false, sync = false;
};

class FakeSink;

class FakeSinkPin : public CBaseInputPin {
 public:
  FakeSinkPin(CBaseFilter* f, CCritSec* lock, HRESULT* hr) : CBaseInputPin(f, lock, hr, u"In") {
    allocator = new FakeAllocator(this);
  }
  ~FakeSinkPin() override { allocator->Release(); }
  std::function<bool(const CMediaType&)> accept = [](const CMediaType&) { return true; };
  // Types this pin offers of its own accord, in order; none unless a test adds some.
  std::vector<CMediaType> proposals;
  std::vector<ReceivedSample> received;
  FakeAllocator* allocator;
  // Counts each run of CheckMediaType, whoever caused it, and refusals too.
  int queryAcceptCalls = 0;

  HRESULT CheckMediaType(const CMediaType* mt) override {
    ++queryAcceptCalls;
    return accept(*mt) ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0 || static_cast<size_t>(position) >= proposals.size()) return VFW_S_NO_MORE_ITEMS;
    *mt = proposals[static_cast<size_t>(position)];
    return S_OK;
  }
  HRESULT GetAllocator(IMemAllocator** out) override {
    *out = allocator;
    // The caller gets its own reference, apart from the one the pin keeps.
    allocator->AddRef();
    return S_OK;
  }
  HRESULT Receive(IMediaSample* s) override {
    HRESULT hr = CBaseInputPin::Receive(s);
    // The base class checks the sample first; any answer but S_OK goes back to the sender and
    // nothing is recorded.
    if (hr != S_OK) return hr;
    ReceivedSample r;
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    // Copies the bytes, since the buffer goes back to the allocator once the sample is released.
    r.bytes.assign(p, p + s->GetActualDataLength());
    // Only S_OK counts as timed; a sample with a start but no stop time answers with a different
    // success code and stays untimed.
    r.timed = s->GetTime(&r.start, &r.end) == S_OK;
    r.sync = s->IsSyncPoint() == S_OK;
    received.push_back(std::move(r));
    return S_OK;
  }
};

// Defined down here because it calls into FakeSinkPin, which is only declared where FakeAllocator
// is defined.
inline HRESULT FakeAllocator::SetProperties(ALLOCATOR_PROPERTIES* req, ALLOCATOR_PROPERTIES* actual) {
  // Counted before the re-check, so refused calls are included.
  ++setPropertiesCalls;
  if (recheck && pin_->GetConnected()) {
    // The renderer's allocator asks the output pin once more about the type.
    if (pin_->GetConnected()->QueryAccept(&pin_->CurrentMediaType()) != S_OK) return E_FAIL;
  }
  // Works on a copy so the caller's request stays as it was. With capBytes 100 a request for 150
  // reaches the inner allocator as 100, and the caller learns of it only through actual.
  ALLOCATOR_PROPERTIES r = *req;
  if (capBytes >= 0 && r.cbBuffer > capBytes) r.cbBuffer = capBytes;
  return inner_->SetProperties(&r, actual);
}

class FakeSink : public CBaseFilter {
 public:
  FakeSink() : CBaseFilter(nullptr, &lock_, kFakeSinkClsid) {
    HRESULT hr = S_OK;
    pin_ = new FakeSinkPin(this, &lock_, &hr);
  }
  ~FakeSink() override { delete pin_; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  FakeSinkPin* Pin() { return pin_; }

 private:
  CCritSec lock_;
  FakeSinkPin* pin_;
};

// The part of a graph a filter calls back into: ReconnectEx breaks both
// sides of a connection and connects the output side again with the type.
class FakeGraph : public IFilterGraph2 {
 public:
  // Counts each ReconnectEx call, including those coming through Reconnect and those that fail.
  int reconnects = 0;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder || iid == IID_IFilterGraph2) {
      *out = static_cast<IFilterGraph2*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed and nothing is ever deleted, so the graph must outlive every filter that
  // points to it.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }  // lives on the test's stack
  HRESULT AddFilter(IBaseFilter*, const char16_t*) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(const char16_t*, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override { return out->Connect(in, mt); }
  // With no type given, the two pins negotiate one afresh.
  HRESULT Reconnect(IPin* pin) override { return ReconnectEx(pin, nullptr); }
  HRESULT Disconnect(IPin* pin) override { return pin->Disconnect(); }
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  HRESULT Connect(IPin* out, IPin* in) override { return out->Connect(in, nullptr); }
  HRESULT Render(IPin*) override { return E_NOTIMPL; }
  HRESULT RenderFile(const char16_t*, const char16_t*) override { return E_NOTIMPL; }
  HRESULT AddSourceFilter(const char16_t*, const char16_t*, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }
  HRESULT RenderEx(IPin*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
  HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) override {
    ++reconnects;
    IPin* peer = nullptr;
    // ConnectedTo hands out a reference to the peer, which keeps it alive through both disconnects
    // until the Release at the end.
    if (pin->ConnectedTo(&peer) != S_OK) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    // Disconnect clears only the pin it is called on, so both sides must be broken before they can
    // connect again.
    pin->Disconnect();
    peer->Disconnect();
    // Connect has to be called on the output pin; when the caller passed the input pin, the peer
    // is the output.
    HRESULT hr = dir == PINDIR_OUTPUT ? pin->Connect(peer, mt) : peer->Connect(pin, mt);
    peer->Release();
    return hr;
  }
};

}  // namespace orv::test
