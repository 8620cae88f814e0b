#pragma once
// A plain filter and pin for graph-level filters: filters whose data does not
// travel through media samples of this layer (the file source, the scripted
// test filters, the GStreamer back end's filters, whose data flows in the
// pipeline). On what every filter and pin has (FilterCore.h) they add owned
// pins with lists of offered types, a simple connection that takes the first
// type both sides accept, and hooks for state changes; streaming is left to
// whatever stands behind them. They take no lock. Filters that transform
// samples derive from the streaming base classes instead.

#include <QString>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/FilterCore.h"

namespace orv {

class GraphFilterBase;

// Owns copies of media types; frees them on destruction.
class MediaTypeList {
 public:
  MediaTypeList() = default;
  MediaTypeList(const MediaTypeList& other);
  MediaTypeList& operator=(const MediaTypeList& other);
  ~MediaTypeList();
  void Add(const AM_MEDIA_TYPE& mt);
  void Clear();
  size_t size() const { return types_.size(); }
  const AM_MEDIA_TYPE& operator[](size_t i) const { return types_[i]; }

 private:
  std::vector<AM_MEDIA_TYPE> types_;
};

class GraphPinBase : public PinCore {
 public:
  GraphPinBase(GraphFilterBase* filter, PIN_DIRECTION dir, const QString& name);
  virtual ~GraphPinBase();

  // IPin: an output pin connects with its own types first, then those the
  // receiving pin proposes; data notices are taken and ignored.
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IUnknown: the pin shares its filter's reference count.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // A type is taken when CheckConnect takes it from no particular peer.
  HRESULT CheckMediaType(const CMediaType* mt) override { return CheckConnect(nullptr, *mt); }
  // The pin's own types, in order.
  HRESULT GetMediaType(int position, CMediaType* mt) override;

  // The types the pin offers, first one first.
  void SetMediaTypes(const MediaTypeList& types) { types_ = types; }
  const MediaTypeList& MediaTypes() const { return types_; }
  GraphFilterBase* Filter() const;
  IPin* Peer() const { return connected_; }
  QString Name() const { return QString::fromStdU16String(name_); }
  const AM_MEDIA_TYPE* ConnectedType() const { return connected_ ? &mt_ : nullptr; }

 protected:
  // Whether this pin takes a connection of this type (S_OK) from or to `peer`.
  virtual HRESULT CheckConnect(IPin* peer, const AM_MEDIA_TYPE& mt);
  // Called after a connection was made or broken.
  virtual HRESULT CompleteConnect(IPin* peer);
  virtual void BreakConnect() {}

 private:
  HRESULT TryType(IPin* receivePin, const AM_MEDIA_TYPE& mt);
  // Keeps the connection to `peer` with a copy of its type.
  void KeepConnection(IPin* peer, const AM_MEDIA_TYPE& mt);

  MediaTypeList types_;
};

class GraphFilterBase : public FilterCore {
 public:
  explicit GraphFilterBase(const CLSID& clsid);
  virtual ~GraphFilterBase();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IMediaFilter: a state change calls OnStateChange.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // IBaseFilter: joining (or leaving) a graph calls OnJoinGraph.
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;

  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  GraphPinBase* GetPin(int n) override { return n >= 0 ? PinAt(static_cast<size_t>(n)) : nullptr; }

  // Pins are owned by the filter (deleted with it).
  GraphPinBase* AddPin(GraphPinBase* pin);
  GraphPinBase* PinAt(size_t i) const { return i < pins_.size() ? pins_[i] : nullptr; }
  IFilterGraph* Graph() const { return graph_; }

 protected:
  // Hooks for derived filters; the default does nothing.
  virtual void OnStateChange(FILTER_STATE /*from*/, FILTER_STATE /*to*/) {}
  virtual void OnJoinGraph(IFilterGraph* /*graph*/) {}

 private:
  // Moves to `to`, calling OnStateChange when that is a change.
  void ChangeState(FILTER_STATE to);

  RefCounted refs_;
  std::vector<GraphPinBase*> pins_;
};

inline GraphFilterBase* GraphPinBase::Filter() const { return static_cast<GraphFilterBase*>(filter_); }

// A CoTaskMemAlloc copy of a text (caller frees with CoTaskMemFree).
char16_t* CoTaskString(const QString& text);

}  // namespace orv
