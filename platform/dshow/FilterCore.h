#pragma once
// What every filter and every pin of this layer has, whatever carries its
// data. A filter: its class id, its state, the clock, the graph it joined
// and its name there, and the IBaseFilter queries over its pins. A pin: its
// filter, direction and name, the pin it is connected to with the media type
// of that connection, and the IPin queries that read them.
//
// Two families build on it. The streaming base classes (BaseFilter.h) add
// the connection protocol with media-type agreement, allocators and sample
// delivery; the graph-level filters (GraphFilterBase.h), whose data flows
// elsewhere, add owned pins with lists of offered types.
//
// A filter or pin given a lock runs its queries of shared state under it;
// one given none (the graph-level filters) runs them unlocked.

#include <cstddef>
#include <string>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/Unknown.h"

namespace orv {

class PinCore;

class FilterCore : public IBaseFilter {
 public:
  // IPersist
  HRESULT GetClassID(CLSID* out) override;
  // IMediaFilter (Stop, Pause and Run are the derived filter's)
  HRESULT GetState(uint32_t timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter (JoinFilterGraph is the derived filter's; it calls SetGraph)
  HRESULT EnumPins(IEnumPins** out) override;
  HRESULT FindPin(const char16_t* id, IPin** out) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT QueryVendorInfo(char16_t** info) override;

  // The pins in order; GetPin may answer null for a pin not made yet.
  virtual int GetPinCount() = 0;
  virtual PinCore* GetPin(int n) = 0;

  FILTER_STATE State() const { return state_; }
  bool IsStopped() const { return state_ == State_Stopped; }

 protected:
  // lock: held by the queries and by SetGraph; null for none.
  FilterCore(CCritSec* lock, const CLSID& clsid);
  ~FilterCore() override;
  FilterCore(const FilterCore&) = delete;
  FilterCore& operator=(const FilterCore&) = delete;

  // Keeps the graph (not referenced: the graph holds the filter) and the
  // filter's name in it; a null name leaves the name empty.
  void SetGraph(IFilterGraph* graph, const char16_t* name);

  CCritSec* critSec_;
  CLSID clsid_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
  IFilterGraph* graph_ = nullptr;
  std::u16string name_;
};

class PinCore : public IPin {
 public:
  // IPin
  HRESULT ConnectedTo(IPin** out) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(char16_t** id) override;
  // S_OK when CheckMediaType takes the type, else S_FALSE.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  // A snapshot of the types GetMediaType proposes.
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
  HRESULT QueryInternalConnections(IPin** pins, uint32_t* count) override;

  // Whether the pin takes a connection of this type: S_OK when it does.
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  // The types this pin proposes: S_OK, VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int position, CMediaType* mt);

  bool IsConnected() const { return connected_ != nullptr; }
  PIN_DIRECTION Direction() const { return dir_; }
  // The pin's name, which is also its id.
  const std::u16string& Id() const { return name_; }

 protected:
  // lock: held by the connection queries; null for none.
  PinCore(FilterCore* filter, CCritSec* lock, std::u16string name, PIN_DIRECTION dir);
  ~PinCore() override;
  PinCore(const PinCore&) = delete;
  PinCore& operator=(const PinCore&) = delete;

  FilterCore* filter_;
  CCritSec* critSec_;
  std::u16string name_;
  PIN_DIRECTION dir_;
  IPin* connected_ = nullptr;  // referenced while connected
  CMediaType mt_;              // the connection's type; empty when not connected
};

// Copies a UTF-16 text into a CoTaskMemAlloc block with a terminator (null
// when out of memory); the caller frees it with CoTaskMemFree.
char16_t* CoTaskStrDup(const char16_t* text, size_t length);
char16_t* CoTaskStrDup(const std::u16string& s);

}  // namespace orv
