#pragma once
// A plain filter and pin for graph-level filters: filters whose data does not
// travel through media samples of this layer (the file source, the scripted
// test filters, the GStreamer back end's filters, whose data flows in the
// pipeline). They keep names, pins, media types and connections and leave
// streaming to whatever stands behind them. Filters that transform samples
// derive from the streaming base classes instead.

#include <QString>
#include <mutex>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"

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

class GraphPinBase : public IPin {
 public:
  GraphPinBase(GraphFilterBase* filter, PIN_DIRECTION dir, const QString& name);
  virtual ~GraphPinBase();

  // IUnknown: the pin shares its filter's reference count.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IPin
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** out) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(char16_t** id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
  HRESULT QueryInternalConnections(IPin** pins, uint32_t* count) override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // The types the pin offers, first one first.
  void SetMediaTypes(const MediaTypeList& types) { types_ = types; }
  const MediaTypeList& MediaTypes() const { return types_; }
  GraphFilterBase* Filter() const { return filter_; }
  IPin* Peer() const { return peer_; }
  const QString& Name() const { return name_; }
  PIN_DIRECTION Direction() const { return dir_; }
  bool IsConnected() const { return peer_ != nullptr; }
  const AM_MEDIA_TYPE* ConnectedType() const { return peer_ ? &mt_ : nullptr; }

 protected:
  // Whether this pin takes a connection of this type (S_OK) from or to `peer`.
  virtual HRESULT CheckConnect(IPin* peer, const AM_MEDIA_TYPE& mt);
  // Called after a connection was made or broken.
  virtual HRESULT CompleteConnect(IPin* peer);
  virtual void BreakConnect() {}

 private:
  HRESULT TryType(IPin* receivePin, const AM_MEDIA_TYPE& mt);

  GraphFilterBase* filter_;
  PIN_DIRECTION dir_;
  QString name_;
  MediaTypeList types_;
  IPin* peer_ = nullptr;  // referenced while connected
  AM_MEDIA_TYPE mt_{};
};

class GraphFilterBase : public IBaseFilter {
 public:
  explicit GraphFilterBase(const CLSID& clsid);
  virtual ~GraphFilterBase();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  HRESULT GetClassID(CLSID* out) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(uint32_t timeoutMs, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** out) override;
  HRESULT FindPin(const char16_t* id, IPin** out) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;
  HRESULT QueryVendorInfo(char16_t** info) override;

  // Pins are owned by the filter (deleted with it or with RemovePins).
  GraphPinBase* AddPin(GraphPinBase* pin);
  // Disconnects and deletes the pins from index `from` on.
  void RemovePins(size_t from);
  size_t PinCount() const { return pins_.size(); }
  GraphPinBase* PinAt(size_t i) const { return i < pins_.size() ? pins_[i] : nullptr; }
  IFilterGraph* Graph() const { return graph_; }
  const QString& GraphName() const { return name_; }
  FILTER_STATE State() const { return state_; }

 protected:
  // Hooks for derived filters; the default does nothing.
  virtual void OnStateChange(FILTER_STATE /*from*/, FILTER_STATE /*to*/) {}
  virtual void OnJoinGraph(IFilterGraph* /*graph*/) {}

 private:
  RefCounted refs_;
  CLSID clsid_;
  std::vector<GraphPinBase*> pins_;
  IFilterGraph* graph_ = nullptr;  // not referenced: the graph holds the filter
  QString name_;
  FILTER_STATE state_ = State_Stopped;
  IReferenceClock* clock_ = nullptr;
};

// Copies a QString into a fixed char16_t array with a terminator.
void CopyName(char16_t* dst, int capacity, const QString& src);
// A CoTaskMemAlloc copy of a text (caller frees with CoTaskMemFree).
char16_t* CoTaskString(const QString& text);

}  // namespace orv
