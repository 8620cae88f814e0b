#include "platform/dshow/GraphFilterBase.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dshow/SnapshotEnumerator.h"

namespace orv {

void CopyName(char16_t* dst, int capacity, const QString& src) {
  int n = std::min<int>(static_cast<int>(src.size()), capacity - 1);
  std::memcpy(dst, src.utf16(), sizeof(char16_t) * static_cast<size_t>(n));
  dst[n] = 0;
}

char16_t* CoTaskString(const QString& text) {
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc(sizeof(char16_t) * (static_cast<size_t>(text.size()) + 1)));
  if (!p) return nullptr;
  std::memcpy(p, text.utf16(), sizeof(char16_t) * static_cast<size_t>(text.size()));
  p[text.size()] = 0;
  return p;
}

// --- MediaTypeList -------------------------------------------------------------

MediaTypeList::MediaTypeList(const MediaTypeList& other) { *this = other; }

MediaTypeList& MediaTypeList::operator=(const MediaTypeList& other) {
  if (this == &other) return *this;
  Clear();
  for (const AM_MEDIA_TYPE& mt : other.types_) Add(mt);
  return *this;
}

MediaTypeList::~MediaTypeList() { Clear(); }

void MediaTypeList::Add(const AM_MEDIA_TYPE& mt) {
  AM_MEDIA_TYPE copy{};
  if (SUCCEEDED(CopyMediaType(&copy, &mt))) types_.push_back(copy);
}

void MediaTypeList::Clear() {
  for (AM_MEDIA_TYPE& mt : types_) FreeMediaType(mt);
  types_.clear();
}

// --- GraphPinBase ----------------------------------------------------------------

GraphPinBase::GraphPinBase(GraphFilterBase* filter, PIN_DIRECTION dir, const QString& name)
    : filter_(filter), dir_(dir), name_(name) {}

GraphPinBase::~GraphPinBase() {
  if (peer_) {
    peer_->Release();
    peer_ = nullptr;
  }
  FreeMediaType(mt_);
}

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

uint32_t GraphPinBase::AddRef() { return filter_->AddRef(); }
uint32_t GraphPinBase::Release() { return filter_->Release(); }

HRESULT GraphPinBase::CheckConnect(IPin* /*peer*/, const AM_MEDIA_TYPE& mt) {
  if (types_.size() == 0) return S_OK;
  for (size_t i = 0; i < types_.size(); ++i)
    if (types_[i].majortype == mt.majortype &&
        (types_[i].subtype == GUID_NULL || mt.subtype == GUID_NULL || types_[i].subtype == mt.subtype))
      return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT GraphPinBase::CompleteConnect(IPin* /*peer*/) { return S_OK; }

HRESULT GraphPinBase::TryType(IPin* receivePin, const AM_MEDIA_TYPE& mt) {
  if (CheckConnect(receivePin, mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  HRESULT hr = receivePin->ReceiveConnection(this, &mt);
  if (FAILED(hr)) return hr;
  peer_ = receivePin;
  peer_->AddRef();
  FreeMediaType(mt_);
  CopyMediaType(&mt_, &mt);
  hr = CompleteConnect(receivePin);
  if (FAILED(hr)) {
    receivePin->Disconnect();
    Disconnect();
    return hr;
  }
  return S_OK;
}

HRESULT GraphPinBase::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
  if (!receivePin) return E_POINTER;
  if (dir_ != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  PIN_DIRECTION otherDir;
  if (FAILED(receivePin->QueryDirection(&otherDir)) || otherDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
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
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = CheckConnect(connector, *mt);
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  peer_ = connector;
  peer_->AddRef();
  FreeMediaType(mt_);
  CopyMediaType(&mt_, mt);
  hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  return S_OK;
}

HRESULT GraphPinBase::Disconnect() {
  if (!peer_) return S_FALSE;
  IPin* p = peer_;
  peer_ = nullptr;
  FreeMediaType(mt_);
  mt_ = AM_MEDIA_TYPE{};
  BreakConnect();
  p->Release();
  return S_OK;
}

HRESULT GraphPinBase::ConnectedTo(IPin** out) {
  if (!out) return E_POINTER;
  *out = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

HRESULT GraphPinBase::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  *mt = AM_MEDIA_TYPE{};
  if (!peer_) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(mt, &mt_);
}

HRESULT GraphPinBase::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = dir_;
  CopyName(info->achName, kMaxPinName, name_);
  return S_OK;
}

HRESULT GraphPinBase::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = dir_;
  return S_OK;
}

HRESULT GraphPinBase::QueryId(char16_t** id) {
  if (!id) return E_POINTER;
  *id = CoTaskString(name_);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT GraphPinBase::QueryAccept(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  return CheckConnect(nullptr, *mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT GraphPinBase::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  // A snapshot: the pin may change its types later.
  std::vector<CMediaType> types;
  for (size_t i = 0; i < types_.size(); ++i) types.emplace_back(types_[i]);
  *out = new (std::nothrow) CEnumMediaTypes(IID_IEnumMediaTypes, std::move(types));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT GraphPinBase::QueryInternalConnections(IPin** /*pins*/, uint32_t* /*count*/) { return E_NOTIMPL; }

// --- GraphFilterBase ---------------------------------------------------------------

GraphFilterBase::GraphFilterBase(const CLSID& clsid) : clsid_(clsid) {}

GraphFilterBase::~GraphFilterBase() {
  for (GraphPinBase* p : pins_) delete p;
  SafeRelease(clock_);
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
  return n;
}

HRESULT GraphFilterBase::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = clsid_;
  return S_OK;
}

HRESULT GraphFilterBase::Stop() {
  FILTER_STATE old = state_;
  state_ = State_Stopped;
  if (old != state_) OnStateChange(old, state_);
  return S_OK;
}

HRESULT GraphFilterBase::Pause() {
  FILTER_STATE old = state_;
  state_ = State_Paused;
  if (old != state_) OnStateChange(old, state_);
  return S_OK;
}

HRESULT GraphFilterBase::Run(REFERENCE_TIME) {
  FILTER_STATE old = state_;
  state_ = State_Running;
  if (old != state_) OnStateChange(old, state_);
  return S_OK;
}

HRESULT GraphFilterBase::GetState(uint32_t, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT GraphFilterBase::SetSyncSource(IReferenceClock* clock) {
  if (clock) clock->AddRef();
  SafeRelease(clock_);
  clock_ = clock;
  return S_OK;
}

HRESULT GraphFilterBase::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

HRESULT GraphFilterBase::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  std::vector<IPin*> pins;
  for (size_t i = 0; i < PinCount(); ++i) pins.push_back(PinAt(i));
  *out = new (std::nothrow) CEnumPins(IID_IEnumPins, std::move(pins));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT GraphFilterBase::FindPin(const char16_t* id, IPin** out) {
  if (!id || !out) return E_POINTER;
  QString name = QString::fromUtf16(id);
  for (GraphPinBase* p : pins_)
    if (p->Name() == name) {
      p->AddRef();
      *out = p;
      return S_OK;
    }
  *out = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT GraphFilterBase::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyName(info->achName, kMaxFilterName, name_);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT GraphFilterBase::JoinFilterGraph(IFilterGraph* graph, const char16_t* name) {
  graph_ = graph;
  name_ = name ? QString::fromUtf16(name) : QString();
  OnJoinGraph(graph);
  return S_OK;
}

HRESULT GraphFilterBase::QueryVendorInfo(char16_t**) { return E_NOTIMPL; }

GraphPinBase* GraphFilterBase::AddPin(GraphPinBase* pin) {
  pins_.push_back(pin);
  return pin;
}

void GraphFilterBase::RemovePins(size_t from) {
  while (pins_.size() > from) {
    GraphPinBase* p = pins_.back();
    pins_.pop_back();
    IPin* peer = p->Peer();
    if (peer) {
      peer->AddRef();
      peer->Disconnect();
      p->Disconnect();
      peer->Release();
    }
    delete p;
  }
}

}  // namespace orv
