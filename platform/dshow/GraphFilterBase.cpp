/*
 * Implements the connection handshake, reference counting and state changes shared by filters that
 * pass no samples. The output pin drives a connection: Connect picks a type, TryType has the input
 * accept it through ReceiveConnection, and each side then keeps a counted pointer to the other
 * until its own Disconnect. Pins forward their counting to the filter that owns them, so a
 * connection keeps both filters alive and has to be broken before either can go away.
 */
#include "platform/dshow/GraphFilterBase.h"

namespace orv {

char16_t* CoTaskString(const QString& text) {
  return CoTaskStrDup(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// --- MediaTypeList -------------------------------------------------------------

MediaTypeList::MediaTypeList(const MediaTypeList& other) { *this = other; }

MediaTypeList& MediaTypeList::operator=(const MediaTypeList& other) {
  // Without this test, Clear would free the very types about to be copied.
  if (this == &other) return *this;
  Clear();
  for (const AM_MEDIA_TYPE& mt : other.types_) Add(mt);
  return *this;
}

MediaTypeList::~MediaTypeList() { Clear(); }

void MediaTypeList::Add(const AM_MEDIA_TYPE& mt) {
  AM_MEDIA_TYPE copy{};
  // The bitwise push hands the copy's format block to the list, which frees it in Clear. A type
  // that cannot be copied is left out.
  if (SUCCEEDED(CopyMediaType(&copy, &mt))) types_.push_back(copy);
}

void MediaTypeList::Clear() {
  for (AM_MEDIA_TYPE& mt : types_) FreeMediaType(mt);
  types_.clear();
}

// --- GraphPinBase ----------------------------------------------------------------

GraphPinBase::GraphPinBase(GraphFilterBase* filter, PIN_DIRECTION dir, const QString& name)
    : PinCore(filter, nullptr, name.toStdU16String(), dir) {}

GraphPinBase::~GraphPinBase() = default;

HRESULT GraphPinBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Holding a pin holds its whole filter, so a pin pointer cannot outlive the filter that deletes
// it.
uint32_t GraphPinBase::AddRef() { return filter_->AddRef(); }
uint32_t GraphPinBase::Release() { return filter_->Release(); }

// An empty list takes every type. Otherwise the major types must be equal, while a null subtype on
// either side matches: an offer of stream/null accepts stream/X, but not video/X.
HRESULT GraphPinBase::CheckConnect(IPin* /*peer*/, const AM_MEDIA_TYPE& mt) {
  if (types_.size() == 0) return S_OK;
  for (size_t i = 0; i < types_.size(); ++i)
    if (types_[i].majortype == mt.majortype &&
        (types_[i].subtype == GUID_NULL || mt.subtype == GUID_NULL || types_[i].subtype == mt.subtype))
      return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT GraphPinBase::CompleteConnect(IPin* /*peer*/) { return S_OK; }

void GraphPinBase::KeepConnection(IPin* peer, const AM_MEDIA_TYPE& mt) {
  connected_ = peer;
  connected_->AddRef();
  mt_.Set(mt);
}

HRESULT GraphPinBase::TryType(IPin* receivePin, const AM_MEDIA_TYPE& mt) {
  if (CheckConnect(receivePin, mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // The receiver commits first; if it refuses, this pin has stored nothing and needs no undoing.
  HRESULT hr = receivePin->ReceiveConnection(this, &mt);
  if (FAILED(hr)) return hr;
  KeepConnection(receivePin, mt);
  hr = CompleteConnect(receivePin);
  if (FAILED(hr)) {
    // The peer already holds its half of the connection, so both ends must be told.
    receivePin->Disconnect();
    Disconnect();
    return hr;
  }
  return S_OK;
}

HRESULT GraphPinBase::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (!receivePin) return E_POINTER;
  if (dir_ != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  PIN_DIRECTION otherDir;
  if (FAILED(receivePin->QueryDirection(&otherDir)) || otherDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  // A caller's concrete type is the only one tried; there is no fallback to the lists below.
  if (mt && mt->majortype != GUID_NULL) return TryType(receivePin, *mt);
  // Our own types first, then the ones the receiving pin proposes.
  for (size_t i = 0; i < types_.size(); ++i)
    if (SUCCEEDED(TryType(receivePin, types_[i]))) return S_OK;
  IEnumMediaTypes* e = nullptr;
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  if (SUCCEEDED(receivePin->EnumMediaTypes(&e)) && e) {
    AM_MEDIA_TYPE* t = nullptr;
    uint32_t got = 0;
    while (e->Next(1, &t, &got) == S_OK && got == 1) {
      HRESULT hr = TryType(receivePin, *t);
      DeleteMediaType(t);
      if (SUCCEEDED(hr)) {
        result = S_OK;
        break;
      }
    }
    e->Release();
  }
  return result;
}

HRESULT GraphPinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
  if (!connector || !mt) return E_POINTER;
  if (dir_ != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = CheckConnect(connector, *mt);
  // CheckConnect may say no with S_FALSE, which a caller testing FAILED would take for success, so
  // it becomes an error code.
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  KeepConnection(connector, *mt);
  hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  return S_OK;
}

HRESULT GraphPinBase::Disconnect() {
  if (!connected_) return S_FALSE;
  // The pointer is cleared before the hook and the release, so code reached from either already
  // finds this pin unconnected. The release comes last because it may end the peer's filter.
  IPin* p = connected_;
  connected_ = nullptr;
  mt_.InitMediaType();
  BreakConnect();
  p->Release();
  return S_OK;
}

HRESULT GraphPinBase::GetMediaType(int position, CMediaType* mt) {
  if (position < 0 || static_cast<size_t>(position) >= types_.size()) return VFW_S_NO_MORE_ITEMS;
  *mt = types_[static_cast<size_t>(position)];
  return S_OK;
}

// --- GraphFilterBase ---------------------------------------------------------------

GraphFilterBase::GraphFilterBase(const CLSID& clsid) : FilterCore(nullptr, clsid) {}

GraphFilterBase::~GraphFilterBase() {
  for (GraphPinBase* p : pins_) delete p;
}

HRESULT GraphFilterBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist) {
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t GraphFilterBase::AddRef() { return refs_.AddRefImpl(); }

uint32_t GraphFilterBase::Release() {
  uint32_t n = refs_.ReleaseImpl();
  if (n == 0) delete this;
  // The count was copied to a local because the object may be gone by now.
  return n;
}

void GraphFilterBase::ChangeState(FILTER_STATE to) {
  FILTER_STATE old = state_;
  // Stored before the hook runs, so OnStateChange sees the new state. Pausing twice calls the hook
  // once.
  state_ = to;
  if (old != state_) OnStateChange(old, state_);
}

HRESULT GraphFilterBase::Stop() {
  ChangeState(State_Stopped);
  return S_OK;
}

HRESULT GraphFilterBase::Pause() {
  ChangeState(State_Paused);
  return S_OK;
}

HRESULT GraphFilterBase::Run(REFERENCE_TIME) {
  ChangeState(State_Running);
  return S_OK;
}

HRESULT GraphFilterBase::JoinFilterGraph(IFilterGraph* graph, const char16_t* name) {
  SetGraph(graph, name);
  // A null graph means the filter is leaving, and the hook is called then as well.
  OnJoinGraph(graph);
  return S_OK;
}

GraphPinBase* GraphFilterBase::AddPin(GraphPinBase* pin) {
  pins_.push_back(pin);
  return pin;
}

}  // namespace orv
