/*
 * Answers the COM queries common to filters and pins from the fields held in FilterCore and
 * PinCore. A filter reaches its pins through GetPinCount and GetPin, and a pin reaches its types
 * through GetMediaType and CheckMediaType, so the derived classes decide what the queries report.
 * Clock, graph, filter and pin pointers handed out carry a reference the caller must release. The
 * clock and the connected pin are references owned here and released by the destructors, while the
 * graph and a pin's filter are kept without one.
 */
#include "platform/dshow/FilterCore.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/dshow/SnapshotEnumerator.h"

namespace orv {
namespace {

// Holds `lock` until the end of the scope; nothing when it is null.
std::unique_lock<CCritSec> LockIfAny(CCritSec* lock) {
  return lock ? std::unique_lock<CCritSec>(*lock) : std::unique_lock<CCritSec>();
}

// Copies a name into a fixed array with a terminator, cut to fit.
void CopyName(char16_t* dst, size_t capacity, const std::u16string& src) {
  // One unit is kept back for the terminator: with a capacity of 128, a name of 200 units is cut
  // to 127 and the zero goes to index 127. The capacity must be at least 1, as 0 would wrap round
  // to a huge count.
  const size_t n = std::min(src.size(), capacity - 1);
  std::memcpy(dst, src.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

}  // namespace

char16_t* CoTaskStrDup(const char16_t* text, size_t length) {
  // The length leaves out the terminator, hence the extra unit. An empty text still gets a block
  // of one unit, so null means only that memory ran out.
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((length + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  if (length) std::memcpy(p, text, length * sizeof(char16_t));
  p[length] = 0;
  return p;
}

char16_t* CoTaskStrDup(const std::u16string& s) { return CoTaskStrDup(s.data(), s.size()); }

// --- FilterCore ----------------------------------------------------------------

FilterCore::FilterCore(CCritSec* lock, const CLSID& clsid) : critSec_(lock), clsid_(clsid) {}

FilterCore::~FilterCore() { SafeRelease(clock_); }

HRESULT FilterCore::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = clsid_;
  return S_OK;
}

HRESULT FilterCore::GetState(uint32_t, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT FilterCore::SetSyncSource(IReferenceClock* clock) {
  auto lock = LockIfAny(critSec_);
  // Referenced before the old clock is released, so that setting the clock already held cannot
  // drop its last reference in between. Null clears the clock.
  if (clock) clock->AddRef();
  SafeRelease(clock_);
  clock_ = clock;
  return S_OK;
}

HRESULT FilterCore::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  auto lock = LockIfAny(critSec_);
  *clock = clock_;
  // Having no clock is not an error: the caller gets null with S_OK.
  if (clock_) clock_->AddRef();
  return S_OK;
}

HRESULT FilterCore::EnumPins(IEnumPins** out) {
  if (!out) return E_POINTER;
  std::vector<IPin*> pins;
  // Positions whose pin is not made yet are left out, so the enumerator may hold fewer pins than
  // GetPinCount says.
  for (int i = 0; i < GetPinCount(); ++i)
    if (PinCore* p = GetPin(i)) pins.push_back(p);
  *out = new (std::nothrow) CEnumPins(IID_IEnumPins, std::move(pins));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterCore::FindPin(const char16_t* id, IPin** out) {
  if (!id || !out) return E_POINTER;
  *out = nullptr;
  for (int i = 0; i < GetPinCount(); ++i) {
    PinCore* p = GetPin(i);
    // Compares the text itself, case included; of pins with equal names the first is found.
    if (p && p->Id() == id) {
      *out = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterCore::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyName(info->achName, kMaxFilterName, name_);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

HRESULT FilterCore::QueryVendorInfo(char16_t** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

void FilterCore::SetGraph(IFilterGraph* graph, const char16_t* name) {
  auto lock = LockIfAny(critSec_);
  graph_ = graph;
  name_ = name ? std::u16string(name) : std::u16string();
}

// --- PinCore -------------------------------------------------------------------

PinCore::PinCore(FilterCore* filter, CCritSec* lock, std::u16string name, PIN_DIRECTION dir)
    : filter_(filter), critSec_(lock), name_(std::move(name)), dir_(dir) {}

PinCore::~PinCore() { SafeRelease(connected_); }

HRESULT PinCore::ConnectedTo(IPin** out) {
  if (!out) return E_POINTER;
  auto lock = LockIfAny(critSec_);
  *out = connected_;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT PinCore::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  auto lock = LockIfAny(critSec_);
  // Cleared before the connection test, so that a caller who frees the type after a failure finds
  // no stale pointers in it.
  std::memset(mt, 0, sizeof *mt);
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(mt, &mt_);
}

HRESULT PinCore::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = dir_;
  CopyName(info->achName, kMaxPinName, name_);
  return S_OK;
}

HRESULT PinCore::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = dir_;
  return S_OK;
}

HRESULT PinCore::QueryId(char16_t** id) {
  if (!id) return E_POINTER;
  *id = CoTaskStrDup(name_);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT PinCore::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CMediaType mt(*pmt);
  // Other success codes and errors from CheckMediaType alike become S_FALSE: a refused type is an
  // answer, not a failure.
  return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT PinCore::EnumMediaTypes(IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  // A snapshot: the pin may change its types later.
  std::vector<CMediaType> types;
  {
    auto lock = LockIfAny(critSec_);
    // Whatever is not S_OK ends the list, an error as much as VFW_S_NO_MORE_ITEMS. An override of
    // GetMediaType must stop at some position, or this loop never ends.
    for (int i = 0;; ++i) {
      CMediaType mt;
      if (GetMediaType(i, &mt) != S_OK) break;
      types.push_back(mt);
    }
  }
  *out = new (std::nothrow) CEnumMediaTypes(IID_IEnumMediaTypes, std::move(types));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT PinCore::QueryInternalConnections(IPin**, uint32_t*) { return E_NOTIMPL; }

// A pin that does not override this proposes no types, and EnumMediaTypes then gives an empty
// enumerator.
HRESULT PinCore::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

}  // namespace orv
