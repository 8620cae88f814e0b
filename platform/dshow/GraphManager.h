#pragma once
// The filter graph manager: keeps the filters of one graph under unique names,
// connects pins directly or through further filters (filters already in the
// graph first, then the registry's filters by merit), renders output pins,
// and offers run, pause, stop, seeking, rate, volume and an event queue that
// posts a window message when it holds events.
//
// Building the graph is the same for every back end; what "running" means is
// the back end's: the scripted back end keeps a fake clock for tests, the
// GStreamer back end runs one pipeline per graph.

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/GraphControl.h"

namespace orv {

class FilterGraphManager;

// What runs a graph. Calls come from the graph manager on the thread that
// drives the graph; a back end reports from any thread through the manager's
// QueueEvent.
class GraphBackEnd {
 public:
  virtual ~GraphBackEnd() = default;
  virtual void Attach(FilterGraphManager* graph) { graph_ = graph; }
  // A private interface of the back end for its own filters (for example the
  // pipeline of the GStreamer back end); null when it has none.
  virtual void* BackEndInterface(REFIID /*iid*/) { return nullptr; }
  virtual void FilterAdded(IBaseFilter* /*filter*/) {}
  virtual void FilterRemoved(IBaseFilter* /*filter*/) {}
  // Moves the graph to `state`; the filters are the graph's, in graph order.
  virtual HRESULT SetState(FILTER_STATE state, const std::vector<IBaseFilter*>& filters) = 0;
  virtual HRESULT GetState(int32_t timeoutMs, FILTER_STATE* state) = 0;
  virtual uint32_t SeekingCapabilities() = 0;
  virtual HRESULT GetDuration(int64_t* duration) = 0;
  virtual HRESULT GetPosition(int64_t* position) = 0;
  virtual HRESULT SetPosition(int64_t position) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT SetVolume(int32_t volume) = 0;
  virtual HRESULT GetVolume(int32_t* volume) = 0;
  virtual HRESULT GetVideoSize(int32_t* /*width*/, int32_t* /*height*/) { return E_NOTIMPL; }
  // The picture aspect the video asks for (x:y), and the time of one frame in seconds.
  virtual HRESULT GetPreferredAspectRatio(int32_t* /*x*/, int32_t* /*y*/) { return E_NOTIMPL; }
  virtual HRESULT GetAvgTimePerFrame(double* /*seconds*/) { return E_NOTIMPL; }
  // The graph is going away: release streaming resources before its filters leave.
  virtual void Shutdown() {}
  // The oldest failure of a single stream's path not handed out yet (see
  // IGraphStreamFaults); false when there is none. Called on the thread that
  // drives the graph.
  virtual bool TakeStreamFault(IPin** /*pin*/, QString* /*reason*/) { return false; }

 protected:
  FilterGraphManager* graph_ = nullptr;
};

// Makes the back end of each new graph. The program installs the GStreamer
// back end at start-up; tests install the scripted one.
using GraphBackEndFactory = std::function<std::unique_ptr<GraphBackEnd>()>;
void SetGraphBackEndFactory(GraphBackEndFactory factory);

// A new graph manager (IGraphBuilder) with the installed back end; E_FAIL
// when none is installed.
HRESULT CreateFilterGraph(IGraphBuilder** out);

class FilterGraphManager : public IFilterGraph2,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaSeeking,
                           public IMediaPosition,
                           public IBasicAudio,
                           public IBasicVideo2,
                           public IGraphStreamFaults {
 public:
  explicit FilterGraphManager(std::unique_ptr<GraphBackEnd> backEnd);

  // IUnknown (one identity for every interface)
  HRESULT QueryInterface(REFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IFilterGraph
  HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** out) override;
  HRESULT FindFilterByName(const char16_t* name, IBaseFilter** out) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  // IGraphBuilder
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT Render(IPin* out) override;
  HRESULT RenderFile(const char16_t* file, const char16_t* playList) override;
  HRESULT AddSourceFilter(const char16_t* file, const char16_t* filterName, IBaseFilter** out) override;
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }
  // IFilterGraph2
  HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) override;
  HRESULT RenderEx(IPin* out, uint32_t flags, uint32_t* context) override;

  // IMediaControl
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(int32_t timeoutMs, FILTER_STATE* state) override;

  // IMediaEvent(Ex)
  HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeoutMs) override;
  HRESULT WaitForCompletion(int32_t timeoutMs, int32_t* code) override;
  HRESULT CancelDefaultHandling(int32_t code) override;
  HRESULT RestoreDefaultHandling(int32_t code) override;
  HRESULT FreeEventParams(int32_t, intptr_t, intptr_t) override { return S_OK; }
  HRESULT SetNotifyWindow(HWND window, uint32_t message, intptr_t instance) override;

  // IMediaSeeking
  HRESULT GetCapabilities(uint32_t* caps) override;
  HRESULT GetDuration(int64_t* duration) override;
  HRESULT GetCurrentPosition(int64_t* position) override;
  HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop, uint32_t stopFlags) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;

  // IMediaPosition
  HRESULT get_Duration(double* seconds) override;
  HRESULT put_CurrentPosition(double seconds) override;
  HRESULT get_CurrentPosition(double* seconds) override;
  HRESULT put_Rate(double rate) override { return SetRate(rate); }
  HRESULT get_Rate(double* rate) override { return GetRate(rate); }

  // IBasicAudio
  HRESULT put_Volume(int32_t volume) override;
  HRESULT get_Volume(int32_t* volume) override;

  // IBasicVideo
  HRESULT GetVideoSize(int32_t* width, int32_t* height) override;
  HRESULT get_AvgTimePerFrame(double* seconds) override;
  HRESULT GetPreferredAspectRatio(int32_t* x, int32_t* y) override;

  // IGraphStreamFaults
  HRESULT TakeStreamFault(IPin** pin, char16_t** reason) override;

  // Queues an event (any thread). EC_STATE_CHANGE is passed on only when the
  // application cancelled its default handling; EC_COMPLETE always is.
  void QueueEvent(int32_t code, intptr_t param1, intptr_t param2);
  GraphBackEnd* BackEnd() const { return backEnd_.get(); }

 private:
  ~FilterGraphManager();
  QString UniqueName(const QString& wanted) const;
  HRESULT ConnectVia(IPin* out, IPin* in, int depth);
  HRESULT RenderVia(IPin* out, int depth);
  // Tries `filter` (already in the graph) between out and in (in null: render).
  HRESULT TryThrough(IBaseFilter* filter, IPin* out, IPin* in, int depth);
  HRESULT TryRegistry(IPin* out, IPin* in, int depth);
  HRESULT ChangeState(FILTER_STATE target);

  RefCounted refs_;
  std::unique_ptr<GraphBackEnd> backEnd_;
  std::vector<IBaseFilter*> filters_;
  FILTER_STATE state_ = State_Stopped;

  struct Event {
    int32_t code;
    intptr_t p1, p2;
  };
  mutable std::mutex eventLock_;
  std::condition_variable eventCv_;
  std::deque<Event> events_;
  std::set<int32_t> cancelled_;
  HWND notifyWindow_ = 0;
  uint32_t notifyMessage_ = 0;
  intptr_t notifyInstance_ = 0;
  bool completed_ = false;
};

// --- Helpers over pins and filters, shared by the graph and its users ----------

// The pin's direction; false when it cannot be read.
bool PinDirectionOf(IPin* pin, PIN_DIRECTION* dir);
// The connected peer (referenced) or null; asks once more after yielding when
// the first answer is "not connected", as a pin that is still connecting may.
IPin* ConnectedPeer(IPin* pin);
// The filter that owns the pin (referenced) or null.
IBaseFilter* OwnerFilter(IPin* pin);
// Referenced pins that are released when the list goes (also when a filter
// raises a fault while the list is in use).
class PinList {
 public:
  PinList() = default;
  PinList(PinList&& o) noexcept : pins_(std::move(o.pins_)) { o.pins_.clear(); }
  PinList& operator=(PinList&& o) noexcept {
    if (this != &o) {
      clear();
      pins_ = std::move(o.pins_);
      o.pins_.clear();
    }
    return *this;
  }
  PinList(const PinList&) = delete;
  PinList& operator=(const PinList&) = delete;
  ~PinList() { clear(); }
  void push_back(IPin* p) { pins_.push_back(p); }
  void clear() {
    for (IPin* p : pins_)
      if (p) p->Release();
    pins_.clear();
  }
  size_t size() const { return pins_.size(); }
  IPin* operator[](size_t i) const { return pins_[i]; }
  std::vector<IPin*>::const_iterator begin() const { return pins_.begin(); }
  std::vector<IPin*>::const_iterator end() const { return pins_.end(); }

 private:
  std::vector<IPin*> pins_;
};

// Referenced filters, released when the list goes.
class FilterList {
 public:
  explicit FilterList(const std::vector<IBaseFilter*>& filters) : filters_(filters) {
    for (IBaseFilter* f : filters_) f->AddRef();
  }
  FilterList(const FilterList&) = delete;
  FilterList& operator=(const FilterList&) = delete;
  ~FilterList() {
    for (IBaseFilter* f : filters_) f->Release();
  }
  std::vector<IBaseFilter*>::const_iterator begin() const { return filters_.begin(); }
  std::vector<IBaseFilter*>::const_iterator end() const { return filters_.end(); }

 private:
  std::vector<IBaseFilter*> filters_;
};

// Holds one reference and releases it when it goes.
template <typename T>
class ComRef {
 public:
  explicit ComRef(T* p = nullptr) : p_(p) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { SafeRelease(p_); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_;
};

// The pins of a filter in enumeration order.
PinList FilterPins(IBaseFilter* filter);
inline void ReleaseAll(PinList& pins) { pins.clear(); }
// A copy of the pin's first media type (free with FreeMediaType); false without one.
bool FirstMediaType(IPin* pin, AM_MEDIA_TYPE* mt);
// The filter's name in its graph.
QString FilterName(IBaseFilter* filter);

}  // namespace orv
