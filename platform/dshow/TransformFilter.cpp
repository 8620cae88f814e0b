#include "platform/dshow/TransformFilter.h"

#include <new>

namespace orv {

// --- Input pin --------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(CTransformFilter* filter, HRESULT* result, const char16_t* name)
    : CBaseInputPin(filter, filter->FilterLock(), result, name), transform_(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = transform_->CheckConnect(PINDIR_INPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  transform_->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = transform_->CompleteConnect(PINDIR_INPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
  HRESULT hr = transform_->CheckInputType(mt);
  if (hr != S_OK) return hr;
  CTransformOutputPin* out = transform_->OutputPin();
  if (out && out->IsConnected()) return transform_->CheckTransform(mt, &out->CurrentMediaType());
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return transform_->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(transform_->ReceiveLock());
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return transform_->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
  CAutoLock lock(transform_->ReceiveLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return transform_->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
  CAutoLock lock(*critSec_);
  if (!IsConnected() || !transform_->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return transform_->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  CAutoLock lock(*critSec_);
  if (!IsConnected() || !transform_->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = transform_->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return transform_->NewSegment(start, stop, rate);
}

// --- Output pin -------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(CTransformFilter* filter, HRESULT* result, const char16_t* name)
    : CBaseOutputPin(filter, filter->FilterLock(), result, name), transform_(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  // The output's types derive from the input's: connect the input first.
  if (!transform_->InputPin() || !transform_->InputPin()->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = transform_->CheckConnect(PINDIR_OUTPUT, pin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  transform_->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  HRESULT hr = transform_->CompleteConnect(PINDIR_OUTPUT, receivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
  CTransformInputPin* in = transform_->InputPin();
  if (!in || !in->IsConnected()) return E_INVALIDARG;
  return transform_->CheckTransform(&in->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return transform_->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
  CTransformInputPin* in = transform_->InputPin();
  if (!in || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return transform_->GetMediaType(position, mt);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return transform_->DecideBufferSize(allocator, request);
}

// --- Filter -----------------------------------------------------------------------

CTransformFilter::CTransformFilter(IUnknown* outer, REFCLSID clsid) : CBaseFilter(outer, &filterLock_, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete input_;
  delete output_;
}

CBasePin* CTransformFilter::GetPin(int n) {
  if (!input_) {
    HRESULT hr = S_OK;
    input_ = new (std::nothrow) CTransformInputPin(this, &hr, u"XForm In");
    if (input_ && FAILED(hr)) {
      delete input_;
      input_ = nullptr;
    }
    if (!input_) return nullptr;
    output_ = new (std::nothrow) CTransformOutputPin(this, &hr, u"XForm Out");
    if (output_ && FAILED(hr)) {
      delete output_;
      output_ = nullptr;
    }
    if (!output_) {
      delete input_;
      input_ = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return input_;
  if (n == 1) return output_;
  return nullptr;
}

HRESULT CTransformFilter::Stop() {
  CAutoLock lock(filterLock_);
  if (state_ == State_Stopped) return S_OK;
  if (!input_ || !output_ || !input_->IsConnected() || !output_->IsConnected()) {
    state_ = State_Stopped;
    return S_OK;
  }
  // Let a Receive in progress end before the buffers go away.
  input_->Inactive();
  CAutoLock receive(receiveLock_);
  output_->Inactive();
  HRESULT hr = StopStreaming();
  state_ = State_Stopped;
  return hr;
}

HRESULT CTransformFilter::Pause() {
  CAutoLock lock(filterLock_);
  if (state_ == State_Paused) return S_OK;
  if (!input_ || !input_->IsConnected()) {
    // Nothing will arrive: tell the downstream right away.
    if (output_ && output_->IsConnected()) output_->DeliverEndOfStream();
  } else if (!output_ || !output_->IsConnected()) {
    // Samples arriving would have nowhere to go; the input refuses them then.
  } else if (state_ == State_Stopped) {
    CAutoLock receive(receiveLock_);
    HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out) {
  *out = nullptr;
  uint32_t flags = 0;
  if (sampleSkipped_) flags |= AM_GBF_PREVFRAMESKIPPED;
  if (sample->IsSyncPoint() != S_OK) flags |= AM_GBF_NOTASYNCPOINT;
  REFERENCE_TIME start = 0, end = 0;
  const bool timed = sample->GetTime(&start, &end) == S_OK;
  HRESULT hr = output_->GetDeliveryBuffer(out, timed ? &start : nullptr, timed ? &end : nullptr, flags);
  if (FAILED(hr)) return hr;
  IMediaSample* o = *out;
  if (timed) o->SetTime(&start, &end);
  o->SetSyncPoint(sample->IsSyncPoint() == S_OK);
  o->SetDiscontinuity(sample->IsDiscontinuity() == S_OK || sampleSkipped_);
  o->SetPreroll(sample->IsPreroll() == S_OK);
  int64_t ms = 0, me = 0;
  if (sample->GetMediaTime(&ms, &me) == S_OK) o->SetMediaTime(&ms, &me);
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  if (!output_ || !output_->IsConnected()) return VFW_E_NOT_CONNECTED;
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(sample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK) {
    hr = output_->Deliver(out);
    sampleSkipped_ = false;
  } else if (hr == S_FALSE) {
    sampleSkipped_ = true;
    hr = S_OK;
  }
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  return output_ && output_->IsConnected() ? output_->DeliverEndOfStream() : S_OK;
}
HRESULT CTransformFilter::BeginFlush() { return output_->DeliverBeginFlush(); }
HRESULT CTransformFilter::EndFlush() { return output_->DeliverEndFlush(); }
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return output_ && output_->IsConnected() ? output_->DeliverNewSegment(start, stop, rate) : S_OK;
}

}  // namespace orv
