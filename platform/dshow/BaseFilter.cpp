/*
 * Moves a filter between stopped, paused and running, and takes its pins through connection, type
 * negotiation and the choice of a buffer allocator. The connecting pin tries candidate types and,
 * for each one it can use itself, asks the other pin through ReceiveConnection before it completes
 * its own side; an output pin completes by settling the allocator. Pausing a stopped filter
 * commits that allocator, and samples then go straight from the output pin's Deliver to the input
 * pin's Receive. Connecting and disconnecting are refused unless IsStopped holds.
 */
#include "platform/dshow/BaseFilter.h"

#include <new>

#include "platform/dshow/MemAllocator.h"
#include "platform/dshow/SnapshotEnumerator.h"

namespace orv {

// --- CBaseFilter --------------------------------------------------------------

CBaseFilter::CBaseFilter(IUnknown* outer, CCritSec* lock, REFCLSID clsid) : CUnknown(outer), FilterCore(lock, clsid) {}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // IBaseFilter derives from IMediaFilter and IPersist, so one pointer answers all three.
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// A pin that fails does not end the loop: the remaining connected pins are still made inactive,
// the state still becomes stopped, and the first failure is what the caller gets.
HRESULT CBaseFilter::Stop() {
  CAutoLock lock(*critSec_);
  HRESULT result = S_OK;
  if (state_ != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  state_ = State_Stopped;
  return result;
}

HRESULT CBaseFilter::Pause() {
  CAutoLock lock(*critSec_);
  // Pins are activated only when leaving the stopped state; from running, their allocators are
  // already committed and only the state changes.
  if (state_ == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  state_ = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(*critSec_);
  start_ = start;
  if (state_ == State_Stopped) {
    // Pause takes critSec_ again while it is held here, so the lock has to be recursive.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  state_ = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const char16_t* name) {
  // Leaving the graph forgets the name too.
  SetGraph(graph, graph ? name : nullptr);
  return S_OK;
}

// --- CBasePin -----------------------------------------------------------------

CBasePin::CBasePin(CBaseFilter* filter, CCritSec* lock, HRESULT*, const char16_t* name, PIN_DIRECTION dir)
    : CUnknown(nullptr), PinCore(filter, lock, name ? name : u"", dir) {}

CBasePin::~CBasePin() = default;

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// A pin has no lifetime of its own: a reference to it is a reference to its filter, so whoever
// holds the pin keeps the filter alive.
uint32_t CBasePin::NonDelegatingAddRef() { return filter_->AddRef(); }
uint32_t CBasePin::NonDelegatingRelease() { return filter_->Release(); }

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  if (!receivePin) return E_POINTER;
  CAutoLock lock(*critSec_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Without a type from the caller this stays as constructed and serves as the pattern that
  // proposals are matched against.
  CMediaType partial;
  if (pmt) partial = *pmt;
  return AgreeMediaType(receivePin, &partial);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* mt) {
  // A complete type leaves nothing to negotiate: it is tried once, and its result is final.
  if (!mt->IsPartiallySpecified()) return AttemptConnection(receivePin, mt);
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  // The receiving pin's proposals first, then our own.
  for (int round = 0; round < 2; ++round) {
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = round == 0 ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
    if (SUCCEEDED(hr) && types) {
      hr = TryMediaTypes(receivePin, mt, types);
      types->Release();
      if (SUCCEEDED(hr)) return S_OK;
      // A specific reason outlives a later generic one. If the first round ends with E_NOINTERFACE
      // and the second with VFW_E_NO_ACCEPTABLE_TYPES, the caller gets E_NOINTERFACE.
      if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
    }
  }
  return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* next = nullptr;
    uint32_t fetched = 0;
    if (types->Next(1, &next, &fetched) != S_OK || fetched != 1 || !next) break;
    CMediaType candidate(*next);
    // The enumerator hands over ownership of the type. Freeing it as soon as the candidate is
    // built covers each way out of the loop body below.
    DeleteMediaType(next);
    if (!candidate.MatchesPartial(partial)) continue;
    HRESULT hr = AttemptConnection(receivePin, &candidate);
    if (SUCCEEDED(hr)) return hr;
    // Keep a specific reason rather than the generic "no type fits".
    if (hr != E_FAIL && hr != VFW_E_TYPE_NOT_ACCEPTED) last = hr;
  }
  return last;
}

// Tries one type from start to finish and undoes everything on failure, so that TryMediaTypes can
// go on with the next candidate on a clean pin. BreakConnect also runs after the early failures,
// because CheckConnect may already have acquired something: an output pin fetches inputPin_ there.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* mt) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(mt);
  // S_FALSE also means refusal, though it is a success code; it is turned into a real error so
  // that the caller does not take the pin for connected.
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  hr = SetMediaType(mt);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // Set before the other pin is asked, so this pin already counts as connected during
  // ReceiveConnection and CompleteConnect. The reference taken here is dropped again below if
  // either fails.
  connected_ = receivePin;
  connected_->AddRef();
  hr = receivePin->ReceiveConnection(this, mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receivePin);
    if (SUCCEEDED(hr)) return hr;
    // The other pin has already accepted and holds its side of the connection, so it must be told
    // to let go.
    receivePin->Disconnect();
  }
  BreakConnect();
  SafeRelease(connected_);
  mt_.InitMediaType();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The accepting side of AttemptConnection: the same checks against this pin's own rules, but no
// call back to ReceiveConnection. A failure leaves the pin unconnected with its media type reset.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
  if (!connector || !pmt) return E_POINTER;
  CAutoLock lock(*critSec_);
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType mt(*pmt);
  hr = CheckMediaType(&mt);
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  connected_ = connector;
  connected_->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    SafeRelease(connected_);
    mt_.InitMediaType();
    BreakConnect();
    return hr;
  }
  return S_OK;
}

HRESULT CBasePin::Disconnect() {
  CAutoLock lock(*critSec_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Ends this side only; the other pin needs a Disconnect of its own. S_FALSE means there was
// nothing to end, and if BreakConnect fails the connection stays.
HRESULT CBasePin::DisconnectInternal() {
  if (!connected_) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  SafeRelease(connected_);
  return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  segStart_ = start;
  segStop_ = stop;
  segRate_ = rate;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* mt) { return mt_.Set(*mt); }

// Two pins fit only if their directions differ; an input pin offered another input pin is refused.
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  HRESULT hr = pin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  return other == dir_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Defaults for pins with nothing to set up or release. BreakConnect can run on a pin that never
// got connected, so an override must cope with that.
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// --- CBaseInputPin --------------------------------------------------------------

CBaseInputPin::CBaseInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name)
    : CBasePin(filter, lock, result, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() { SafeRelease(allocator_); }

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), out);
  return CBasePin::NonDelegatingQueryInterface(iid, out);
}

// The allocator is created at the first request and kept, so later calls give the same one until
// it is replaced or released. The caller receives a reference of its own.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** out) {
  if (!out) return E_POINTER;
  CAutoLock lock(*critSec_);
  if (!allocator_) {
    allocator_ = CMemAllocator::Create();
    if (!allocator_) return E_OUTOFMEMORY;
  }
  *out = allocator_;
  allocator_->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(*critSec_);
  // Referenced before the old one is released, since both can be the same object: DecideAllocator
  // first announces the allocator it got from this very pin.
  allocator->AddRef();
  SafeRelease(allocator_);
  allocator_ = allocator;
  readOnly_ = readOnly != 0;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// S_FALSE while flushing is a success code, so callers must compare with S_OK rather than test for
// failure.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (flushing_) return S_FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return CheckStreaming();
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  // Counts only samples that returned S_OK. With five samples and S_FALSE on the third, *processed
  // is 2 and S_FALSE is returned; a count of zero gives S_OK.
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

HRESULT CBaseInputPin::EndOfStream() { return CheckStreaming(); }

HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock lock(*critSec_);
  flushing_ = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  CAutoLock lock(*critSec_);
  flushing_ = false;
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (allocator_) {
    // The output pin holds its own reference to a shared allocator, so releasing ours would not by
    // itself decommit it.
    allocator_->Decommit();
    SafeRelease(allocator_);
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // A flush still open when the filter stops must not make the next run refuse samples.
  flushing_ = false;
  if (allocator_) return allocator_->Decommit();
  return S_OK;
}

// --- CBaseOutputPin -------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name)
    : CBasePin(filter, lock, result, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  SafeRelease(allocator_);
  SafeRelease(inputPin_);
}

// Besides checking the direction, this fetches the interface that CompleteConnect and Deliver
// depend on. A pin without IMemInputPin cannot be connected to.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  SafeRelease(inputPin_);
  inputPin_ = QueryAs<IMemInputPin>(pin, IID_IMemInputPin);
  return inputPin_ ? S_OK : E_NOINTERFACE;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (allocator_) {
    allocator_->Decommit();
    SafeRelease(allocator_);
  }
  SafeRelease(inputPin_);
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  if (!inputPin_) return E_UNEXPECTED;
  // DecideAllocator overwrites the pointer, so a reference still held has to go first.
  SafeRelease(allocator_);
  return DecideAllocator(inputPin_, &allocator_);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** out) {
  *out = nullptr;
  ALLOCATOR_PROPERTIES props{};
  // The result is ignored on purpose: an input pin may answer E_NOTIMPL, as CBaseInputPin does,
  // and the zeroed properties then stand, with the alignment raised from 0 to 1.
  pin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;
  // Sizes the allocator that `made` produced and announces it; on a failure
  // the allocator is let go.
  const auto agree = [&](HRESULT made) {
    HRESULT hr = made;
    if (SUCCEEDED(hr)) hr = DecideBufferSize(*out, &props);
    // Announced only after sizing has succeeded, so the input pin is not given an allocator this
    // pin could not configure.
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*out, 0);
    if (FAILED(hr)) SafeRelease(*out);
    return hr;
  };
  // The input pin's own allocator is preferred; one made by InitAllocator is tried only if any
  // step with the first fails. Both attempts share props, so changes DecideBufferSize makes in the
  // first carry over to the second.
  if (SUCCEEDED(agree(pin->GetAllocator(out)))) return S_OK;
  const HRESULT hr = agree(InitAllocator(out));
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** out) {
  *out = CMemAllocator::Create();
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A connected output pin without an allocator makes the filter's Pause fail here.
HRESULT CBaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive() { return allocator_ ? allocator_->Decommit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          uint32_t flags) {
  if (!allocator_) return VFW_E_NO_ALLOCATOR;
  return allocator_->GetBuffer(sample, start, end, flags);
}

// Runs the other pin's Receive on the calling thread and passes its result back unchanged, so
// S_FALSE from a flushing input pin reaches the sender.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!inputPin_) return VFW_E_NOT_CONNECTED;
  return inputPin_->Receive(sample);
}

// Stream events go through connected_, the IPin side of the other pin, whereas samples go through
// inputPin_.
HRESULT CBaseOutputPin::DeliverEndOfStream() { return connected_ ? connected_->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverBeginFlush() { return connected_ ? connected_->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverEndFlush() { return connected_ ? connected_->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return connected_ ? connected_->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

}  // namespace orv
