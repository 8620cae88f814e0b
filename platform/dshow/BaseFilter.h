#pragma once
// The streaming filter and pins of the DirectShow base classes, built on
// what every filter and pin has (FilterCore.h).
//
// CBaseFilter adds aggregation, the state changes that start and stop its
// pins' streaming, and a lock over its work. CBasePin runs the connection
// protocol: Connect agrees a media type with the receiving pin (the
// receiver's proposals first, then our own, a complete type directly),
// ReceiveConnection accepts or refuses the other side's offer, and
// Disconnect breaks a connection. Pins count their references on their
// filter. Every connection step runs under the filter's lock.
//
// CBaseInputPin adds IMemInputPin with an allocator of its own;
// CBaseOutputPin agrees an allocator with the downstream input pin
// (DecideAllocator -> DecideBufferSize) and delivers samples.

#include <string>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/FilterCore.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/Unknown.h"

namespace orv {

class CBaseFilter;

class CBasePin : public CUnknown, public PinCore {
 public:
  CBasePin(CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name, PIN_DIRECTION dir);
  ~CBasePin() override;
  ORV_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // References count on the filter: a pin lives as long as its filter.
  uint32_t NonDelegatingAddRef() override;
  uint32_t NonDelegatingRelease() override;

  // IPin: the connection protocol.
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Overridables of the connection protocol, with CheckMediaType and
  // GetMediaType.
  virtual HRESULT SetMediaType(const CMediaType* mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // Streaming starts (pause from stopped) and stops.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }

  IPin* GetConnected() const { return connected_; }
  const CMediaType& CurrentMediaType() const { return mt_; }
  const std::u16string& Name() const { return name_; }
  bool IsStopped() const { return filter_->IsStopped(); }
  CBaseFilter* Filter() const;

 protected:
  HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* mt);
  HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
  HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mt);
  HRESULT DisconnectInternal();

  REFERENCE_TIME segStart_ = 0, segStop_ = INT64_MAX;
  double segRate_ = 1.0;
};

class CBaseFilter : public CUnknown, public FilterCore {
 public:
  CBaseFilter(IUnknown* outer, CCritSec* lock, REFCLSID clsid);
  ~CBaseFilter() override;
  ORV_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IMediaFilter: pausing from stopped activates the connected pins,
  // stopping deactivates them.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // IBaseFilter
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;

  CBasePin* GetPin(int n) override = 0;

  IFilterGraph* GetFilterGraph() const { return graph_; }
  CCritSec* FilterLock() const { return critSec_; }

 protected:
  REFERENCE_TIME start_ = 0;
};

inline CBaseFilter* CBasePin::Filter() const { return static_cast<CBaseFilter*>(filter_); }

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name);
  ~CBaseInputPin() override;
  ORV_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** out) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // Checks that streaming may go on; derived classes then process the sample.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, int32_t count, int32_t* processed) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }

  // IPin
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  // S_OK while connected, running or paused and not flushing.
  HRESULT CheckStreaming();
  IMemAllocator* Allocator() const { return allocator_; }

 protected:
  IMemAllocator* allocator_ = nullptr;
  bool readOnly_ = false;
  bool flushing_ = false;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name);
  ~CBaseOutputPin() override;

  // IPin: an output pin receives no data.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Agrees the allocator: the input pin's first, else one of our own; each
  // sized by DecideBufferSize and announced with NotifyAllocator.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** out);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** out);

  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, uint32_t flags);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  IMemAllocator* Allocator() const { return allocator_; }
  IMemInputPin* InputPin() const { return inputPin_; }

 protected:
  IMemAllocator* allocator_ = nullptr;
  IMemInputPin* inputPin_ = nullptr;
};

}  // namespace orv
