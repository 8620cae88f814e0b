/*
 * Builds a filter graph and passes its running, seeking, volume and picture requests to a back end
 * made by the installed factory. Connect and Render start a recursive search: ConnectVia and
 * RenderVia offer filters to TryThrough, which connects one and calls back for its outputs, and
 * TryRegistry adds new filters when those present do not fit. Events go through QueueEvent into a
 * queue that GetEvent empties. The event lock covers that queue, the completion flag, the
 * cancelled codes and the notify window, but not the filter list or the state.
 */
#include "platform/dshow/GraphManager.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <optional>
#include <chrono>
#include <thread>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphFilterBase.h"
#include "platform/dshow/SnapshotEnumerator.h"

namespace orv {

namespace {

// A static inside a function is built on first use, so setting a factory during start-up does not
// depend on the order in which globals are initialised.
std::mutex& FactoryLock() {
  static std::mutex m;
  return m;
}
GraphBackEndFactory& Factory() {
  static GraphBackEndFactory f;
  return f;
}

// How many filters an intelligent connect or render may chain below a pin.
constexpr int kMaxChain = 5;


bool HasOutputPins(IBaseFilter* filter) {
  PinList pins = FilterPins(filter);
  bool any = false;
  for (IPin* p : pins) {
    PIN_DIRECTION d;
    if (PinDirectionOf(p, &d) && d == PINDIR_OUTPUT) any = true;
  }
  // The loop runs to the end without an early return so that every pin reference is given back
  // here.
  ReleaseAll(pins);
  return any;
}

// Each end keeps its own record of the connection, so both are told. The reference from
// ConnectedTo keeps the peer valid while it lets go of this pin.
void DisconnectBoth(IPin* pin) {
  IPin* peer = nullptr;
  if (pin->ConnectedTo(&peer) == S_OK && peer) {
    peer->Disconnect();
    peer->Release();
  }
  pin->Disconnect();
}

}  // namespace

// --- Helpers -------------------------------------------------------------------

bool PinDirectionOf(IPin* pin, PIN_DIRECTION* dir) { return pin && SUCCEEDED(pin->QueryDirection(dir)); }

IPin* ConnectedPeer(IPin* pin) {
  if (!pin) return nullptr;
  IPin* peer = nullptr;
  HRESULT hr = pin->ConnectedTo(&peer);
  // A "not connected" answer is asked for once more after yielding, so a connection another thread
  // finishes in between is still seen. The caller releases the returned peer.
  if (hr == VFW_E_NOT_CONNECTED) {
    std::this_thread::yield();
    hr = pin->ConnectedTo(&peer);
  }
  if (FAILED(hr)) return nullptr;
  return peer;
}

IBaseFilter* OwnerFilter(IPin* pin) {
  if (!pin) return nullptr;
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  // The reference QueryPinInfo took on the filter passes to the caller, who must release it.
  return info.pFilter;
}

// Returns the pins present at this moment, each with a reference that the caller gives back
// through ReleaseAll. Pins that a filter adds later need a new call.
PinList FilterPins(IBaseFilter* filter) {
  PinList pins;
  if (!filter) return pins;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e)) || !e) return pins;
  IPin* p = nullptr;
  uint32_t got = 0;
  while (e->Next(1, &p, &got) == S_OK && got == 1) pins.push_back(p);
  e->Release();
  return pins;
}

// On success the caller owns the copy and frees it with FreeMediaType; on failure mt is left blank
// and there is nothing to free.
bool FirstMediaType(IPin* pin, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  if (!pin) return false;
  IEnumMediaTypes* e = nullptr;
  if (FAILED(pin->EnumMediaTypes(&e)) || !e) return false;
  AM_MEDIA_TYPE* t = nullptr;
  uint32_t got = 0;
  bool ok = e->Next(1, &t, &got) == S_OK && got == 1 && t;
  e->Release();
  if (!ok) return false;
  ok = SUCCEEDED(CopyMediaType(mt, t));
  DeleteMediaType(t);
  return ok;
}

QString FilterName(IBaseFilter* filter) {
  if (!filter) return {};
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return {};
  // QueryFilterInfo also hands out a reference to the graph; keeping it would stop the graph from
  // ever being destroyed.
  SafeRelease(info.pGraph);
  return QString::fromUtf16(info.achName);
}

// --- Creation --------------------------------------------------------------------

void SetGraphBackEndFactory(GraphBackEndFactory factory) {
  // An empty factory may be set; CreateFilterGraph then answers E_FAIL.
  std::lock_guard<std::mutex> lock(FactoryLock());
  Factory() = std::move(factory);
}

HRESULT CreateFilterGraph(IGraphBuilder** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::unique_ptr<GraphBackEnd> backEnd;
  {
    // Held while the factory runs, so it cannot be replaced in the middle of the call. The mutex
    // is not recursive: a factory must not set a factory or create a graph itself.
    std::lock_guard<std::mutex> lock(FactoryLock());
    if (!Factory()) return E_FAIL;
    backEnd = Factory()();
  }
  if (!backEnd) return E_FAIL;
  *out = new FilterGraphManager(std::move(backEnd));
  return S_OK;
}

FilterGraphManager::FilterGraphManager(std::unique_ptr<GraphBackEnd> backEnd) : backEnd_(std::move(backEnd)) {
  backEnd_->Attach(this);
}

FilterGraphManager::~FilterGraphManager() {
  // Filters hand out references to their graph while it is torn down; keep the
  // count above zero so that those do not end it a second time.
  refs_.AddRefImpl();
  // The back end is stopped and shut down while all filters are still in place. It is destroyed
  // last, because the second loop still reports each removed filter to it.
  backEnd_->SetState(State_Stopped, filters_);
  backEnd_->Shutdown();
  // Break every connection first: connected pins reference each other's filters.
  for (IBaseFilter* f : filters_) {
    PinList pins = FilterPins(f);
    for (IPin* p : pins) DisconnectBoth(p);
    ReleaseAll(pins);
  }
  for (IBaseFilter* f : filters_) {
    backEnd_->FilterRemoved(f);
    f->JoinFilterGraph(nullptr, nullptr);
    // Gives back the reference AddFilter took. This comes after FilterRemoved and JoinFilterGraph,
    // which need the filter alive.
    f->Release();
  }
  filters_.clear();
  backEnd_.reset();
}

HRESULT FilterGraphManager::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  void* p = nullptr;
  // Each interface is a separate base with its own address, hence a cast for each. IUnknown is
  // answered through the same base every time, so comparing IUnknown pointers tells whether two
  // interfaces belong to one graph.
  if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder || iid == IID_IFilterGraph2)
    p = static_cast<IFilterGraph2*>(this);
  else if (iid == IID_IMediaControl)
    p = static_cast<IMediaControl*>(this);
  else if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx)
    p = static_cast<IMediaEventEx*>(this);
  else if (iid == IID_IMediaSeeking)
    p = static_cast<IMediaSeeking*>(this);
  else if (iid == IID_IMediaPosition)
    p = static_cast<IMediaPosition*>(this);
  else if (iid == IID_IBasicAudio)
    p = static_cast<IBasicAudio*>(this);
  else if (iid == IID_IBasicVideo)
    p = static_cast<IBasicVideo*>(this);
  else if (iid == IID_IBasicVideo2)
    p = static_cast<IBasicVideo2*>(this);
  else if (iid == IID_IGraphStreamFaults)
    p = static_cast<IGraphStreamFaults*>(this);
  *out = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

uint32_t FilterGraphManager::AddRef() { return refs_.AddRefImpl(); }

uint32_t FilterGraphManager::Release() {
  uint32_t n = refs_.ReleaseImpl();
  if (n == 0) delete this;
  return n;
}

// --- Filters -----------------------------------------------------------------------

QString FilterGraphManager::UniqueName(const QString& wanted) const {
  auto taken = [this](const QString& n) {
    for (IBaseFilter* f : filters_)
      if (FilterName(f) == n) return true;
    return false;
  };
  // A free name is kept as it is. If "Video" is taken the next tries are "Video 0001", "Video
  // 0002" and so on up to 9999, after which the wanted name is returned although it is taken.
  if (!taken(wanted)) return wanted;
  for (int i = 1; i < 10000; ++i) {
    QString n = wanted + QStringLiteral(" %1").arg(i, 4, 10, QLatin1Char('0'));
    if (!taken(n)) return n;
  }
  return wanted;
}

HRESULT FilterGraphManager::AddFilter(IBaseFilter* filter, const char16_t* name) {
  if (!filter) return E_POINTER;
  for (IBaseFilter* f : filters_)
    if (f == filter) return VFW_E_ALREADY_CONNECTED;
  QString wanted = name ? QString::fromUtf16(name) : QString();
  if (wanted.isEmpty()) {
    CLSID clsid{};
    if (SUCCEEDED(filter->GetClassID(&clsid))) wanted = FilterDisplayName(clsid);
  }
  // Shortened by one below the limit to leave room for the terminating zero.
  QString unique = UniqueName(wanted.left(kMaxFilterName - 1));
  // The filter joins before it is counted and listed, so a refusal leaves the graph as it was.
  HRESULT hr = filter->JoinFilterGraph(this, reinterpret_cast<const char16_t*>(unique.utf16()));
  if (FAILED(hr)) return hr;
  filter->AddRef();
  filters_.push_back(filter);
  backEnd_->FilterAdded(filter);
  if (state_ != State_Stopped) {
    // A filter joining a running graph takes the graph's state.
    if (state_ == State_Paused) filter->Pause();
    else filter->Run(0);
  }
  // The comparison is with the full wanted name, so a shortened name also gives
  // VFW_S_DUPLICATE_NAME. That is a success code; test the result with FAILED, not against S_OK.
  return unique == wanted ? S_OK : VFW_S_DUPLICATE_NAME;
}

HRESULT FilterGraphManager::RemoveFilter(IBaseFilter* filter) {
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (filters_[i] != filter) continue;
    // The filter is stopped before its pins are cut. The graph's own reference is dropped last,
    // since every step before it still uses the filter.
    filter->Stop();
    PinList pins = FilterPins(filter);
    for (IPin* p : pins) DisconnectBoth(p);
    ReleaseAll(pins);
    filters_.erase(filters_.begin() + static_cast<long>(i));
    backEnd_->FilterRemoved(filter);
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
    return S_OK;
  }
  return E_FAIL;
}

HRESULT FilterGraphManager::EnumFilters(IEnumFilters** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CEnumFilters(IID_IEnumFilters, filters_);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraphManager::FindFilterByName(const char16_t* name, IBaseFilter** out) {
  if (!name || !out) return E_POINTER;
  *out = nullptr;
  QString wanted = QString::fromUtf16(name);
  for (IBaseFilter* f : filters_)
    if (FilterName(f) == wanted) {
      // This reference is for the caller, apart from the one the graph holds.
      f->AddRef();
      *out = f;
      return S_OK;
    }
  return VFW_E_NOT_FOUND;
}

HRESULT FilterGraphManager::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  // No filter is put in between; a null type leaves the choice to the two pins.
  return out->Connect(in, mt);
}

HRESULT FilterGraphManager::Reconnect(IPin* pin) { return ReconnectEx(pin, nullptr); }

HRESULT FilterGraphManager::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) {
  if (!pin) return E_POINTER;
  IPin* peer = nullptr;
  if (pin->ConnectedTo(&peer) != S_OK || !peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION d;
  pin->QueryDirection(&d);
  // The given pin may be either end, but only an output can start a connection, so the roles are
  // sorted out first.
  IPin* out = d == PINDIR_OUTPUT ? pin : peer;
  IPin* in = d == PINDIR_OUTPUT ? peer : pin;
  out->Disconnect();
  in->Disconnect();
  HRESULT hr = out->Connect(in, mt);
  // The reference from ConnectedTo kept the peer alive between the disconnect and the new
  // connection. If Connect failed, both ends stay unconnected.
  peer->Release();
  return hr;
}

HRESULT FilterGraphManager::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  // Only the given pin is told. GraphPinBase does not inform its peer, so a full break takes one
  // call for each end.
  return pin->Disconnect();
}

// --- Intelligent connect and render --------------------------------------------------

HRESULT FilterGraphManager::TryThrough(IBaseFilter* filter, IPin* out, IPin* in, int depth) {
  // Offers one filter as the next link after `out`. A null `in` means the path is to be rendered
  // to its end; otherwise it must reach that pin.
  PinList pins = FilterPins(filter);
  HRESULT result = VFW_E_CANNOT_CONNECT;
  for (IPin* fin : pins) {
    PIN_DIRECTION d;
    if (!PinDirectionOf(fin, &d) || d != PINDIR_INPUT) continue;
    // The peer is wanted only as a sign that the input is taken, so its reference goes straight
    // back.
    IPin* busy = ConnectedPeer(fin);
    if (busy) {
      busy->Release();
      continue;
    }
    if (FAILED(out->Connect(fin, nullptr))) continue;
    bool done = false;
    if (!in && !HasOutputPins(filter)) {
      done = true;  // a renderer ends the path
    } else {
      // A splitter shows its output pins once its input is connected: list them now.
      PinList outs = FilterPins(filter);
      for (IPin* fout : outs) {
        PIN_DIRECTION od;
        if (!PinDirectionOf(fout, &od) || od != PINDIR_OUTPUT) continue;
        IPin* taken = ConnectedPeer(fout);
        if (taken) {
          taken->Release();
          continue;
        }
        // One more filter is now in the chain, so the depth grows by one.
        HRESULT hr = in ? ConnectVia(fout, in, depth + 1) : RenderVia(fout, depth + 1);
        // When rendering, one output that succeeds is enough: a splitter whose video renders but
        // whose subtitles do not still counts as done.
        if (SUCCEEDED(hr)) {
          done = true;
          if (in) break;  // connecting needs one path; rendering renders every output
        }
      }
    }
    if (done) {
      result = S_OK;
      break;
    }
    // Undoing this one link is enough, as failed attempts further down have already undone theirs.
    // The next free input is then tried from a clean start.
    DisconnectBoth(out);
  }
  ReleaseAll(pins);
  return result;
}

HRESULT FilterGraphManager::TryRegistry(IPin* out, IPin* in, int depth) {
  AM_MEDIA_TYPE mt{};
  FilterQuery query;
  // One above the "do not use" merit, so filters registered with that merit are not picked
  // automatically.
  query.minMerit = MERIT_DO_NOT_USE + 1;
  // Only the pin's first type narrows the search. A pin that offers none leaves the input open,
  // and every filter above the merit limit becomes a candidate.
  if (FirstMediaType(out, &mt)) {
    query.input = RegFilterMediaType{mt.majortype, mt.subtype};
    FreeMediaType(mt);
  }
  // Candidates come with the highest merit first, and the first that completes the path wins.
  for (const FilterRecord& rec : EnumMatchingFilters(query)) {
    IBaseFilter* raw = nullptr;
    if (FAILED(CreateFilterInstance(rec.reg.clsid, &raw)) || !raw) continue;
    ComRef<IBaseFilter> f(raw);
    if (FAILED(AddFilter(f.get(), reinterpret_cast<const char16_t*>(rec.reg.name.utf16())))) continue;
    if (SUCCEEDED(TryThrough(f.get(), out, in, depth))) return S_OK;
    // A candidate that led nowhere is taken out again, so failed tries do not pile up in the
    // graph.
    RemoveFilter(f.get());
  }
  return in ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraphManager::ConnectVia(IPin* out, IPin* in, int depth) {
  // The direct connection is tried before the depth is tested, so after five chained filters the
  // last output may still connect to `in`.
  if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
  if (depth >= kMaxChain) return VFW_E_CANNOT_CONNECT;
  ComRef<IBaseFilter> outOwner(OwnerFilter(out));
  ComRef<IBaseFilter> inOwner(OwnerFilter(in));
  // Works on a copy, because deeper calls add filters to filters_ and remove them, which would
  // upset a loop over it.
  FilterList snapshot(filters_);
  for (IBaseFilter* f : snapshot) {
    // The two end filters are skipped so that the path does not run back through one of them.
    if (f == outOwner.get() || f == inOwner.get()) continue;
    if (SUCCEEDED(TryThrough(f, out, in, depth))) return S_OK;
  }
  return TryRegistry(out, in, depth);
}

HRESULT FilterGraphManager::RenderVia(IPin* out, int depth) {
  // Render starts at depth 0 and each filter adds one, so levels 0 to 4 may search: at most five
  // filters in a row, the fifth of which must be a renderer.
  if (depth >= kMaxChain) return VFW_E_CANNOT_RENDER;
  ComRef<IBaseFilter> outOwner(OwnerFilter(out));
  // Filters registered as preferred in a graph are tried first; the others keep their order.
  std::vector<IBaseFilter*> order(filters_);
  // With A, B and C in the graph and only B preferred, the order becomes B, A, C. The registry is
  // asked by class id, and a filter whose id cannot be read counts as not preferred.
  std::stable_partition(order.begin(), order.end(), [](IBaseFilter* f) {
    CLSID clsid{};
    if (FAILED(f->GetClassID(&clsid))) return false;
    const std::optional<FilterRecord> rec = FindFilter(clsid);
    return rec && rec->builtIn && rec->reg.preferredInGraph;
  });
  FilterList snapshot(order);
  for (IBaseFilter* f : snapshot) {
    if (f == outOwner.get()) continue;
    if (SUCCEEDED(TryThrough(f, out, nullptr, depth))) return S_OK;
  }
  // New filters are made only when none already in the graph can finish the path.
  return TryRegistry(out, nullptr, depth);
}

HRESULT FilterGraphManager::Connect(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  return ConnectVia(out, in, 0);
}

HRESULT FilterGraphManager::Render(IPin* out) {
  if (!out) return E_POINTER;
  // Tested here once for the starting pin; TryThrough makes the same test for the pins further
  // down.
  IPin* peer = ConnectedPeer(out);
  if (peer) {
    peer->Release();
    return VFW_E_ALREADY_CONNECTED;
  }
  return RenderVia(out, 0);
}

HRESULT FilterGraphManager::RenderEx(IPin* out, uint32_t, uint32_t*) { return Render(out); }

HRESULT FilterGraphManager::AddSourceFilter(const char16_t* file, const char16_t* filterName, IBaseFilter** out) {
  if (!file || !out) return E_POINTER;
  *out = nullptr;
  IBaseFilter* f = nullptr;
  HRESULT hr = CreateFilterInstance(CLSID_AsyncReader, &f);
  if (FAILED(hr)) return hr;
  IFileSourceFilter* fs = QueryAs<IFileSourceFilter>(f, IID_IFileSourceFilter);
  // The file is loaded before the filter joins, so a missing or unreadable file leaves the graph
  // untouched.
  hr = fs ? fs->Load(file, nullptr) : E_NOINTERFACE;
  SafeRelease(fs);
  if (SUCCEEDED(hr)) {
    QString name = filterName ? QString::fromUtf16(filterName) : QString::fromUtf16(file);
    hr = AddFilter(f, reinterpret_cast<const char16_t*>(name.utf16()));
  }
  if (FAILED(hr)) {
    // Drops the reference from creation. On success that reference goes to the caller instead,
    // while the graph holds its own.
    f->Release();
    return hr;
  }
  *out = f;
  return S_OK;
}

HRESULT FilterGraphManager::RenderFile(const char16_t* file, const char16_t*) {
  IBaseFilter* source = nullptr;
  HRESULT hr = AddSourceFilter(file, nullptr, &source);
  if (FAILED(hr)) return hr;
  PinList pins = FilterPins(source);
  hr = VFW_E_CANNOT_RENDER;
  // One rendered pin makes the call succeed. The source stays in the graph whatever the result.
  for (IPin* p : pins)
    if (SUCCEEDED(Render(p))) hr = S_OK;
  ReleaseAll(pins);
  source->Release();
  return hr;
}

// --- Media control -------------------------------------------------------------------

HRESULT FilterGraphManager::ChangeState(FILTER_STATE target) {
  // Starting from stopped passes through paused. If the second step fails, state_ stays at paused,
  // which is the state the back end last accepted.
  if (target == State_Running && state_ == State_Stopped) {
    HRESULT hr = backEnd_->SetState(State_Paused, filters_);
    if (FAILED(hr)) return hr;
    state_ = State_Paused;
  }
  HRESULT hr = backEnd_->SetState(target, filters_);
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::mutex> lock(eventLock_);
    // Leaving the running state forgets an earlier end of stream, so a later WaitForCompletion
    // waits for a new one.
    if (target != State_Running) completed_ = false;
  }
  state_ = target;
  QueueEvent(EC_STATE_CHANGE, static_cast<intptr_t>(target), 0);
  return hr;
}

HRESULT FilterGraphManager::Run() { return ChangeState(State_Running); }
HRESULT FilterGraphManager::Pause() { return ChangeState(State_Paused); }
HRESULT FilterGraphManager::Stop() { return ChangeState(State_Stopped); }

HRESULT FilterGraphManager::GetState(int32_t timeoutMs, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  // The back end is asked rather than state_, because it may still be on its way to the state last
  // requested.
  return backEnd_->GetState(timeoutMs, state);
}

// --- Events ------------------------------------------------------------------------------

void FilterGraphManager::QueueEvent(int32_t code, intptr_t param1, intptr_t param2) {
  HWND window = 0;
  uint32_t message = 0;
  intptr_t instance = 0;
  {
    std::lock_guard<std::mutex> lock(eventLock_);
    if (code == EC_COMPLETE) completed_ = true;
    // State changes are dropped by default and reach the queue only after CancelDefaultHandling
    // was called for this code. Other codes are queued either way.
    if (code == EC_STATE_CHANGE && !cancelled_.count(code)) return;
    events_.push_back(Event{code, param1, param2});
    window = notifyWindow_;
    message = notifyMessage_;
    instance = notifyInstance_;
  }
  // Wakes all waiters, since GetEvent and WaitForCompletion share this condition variable but wait
  // for different things; waking just one might pick the wrong one. The lock is already released
  // here, and the window data was copied under it.
  eventCv_.notify_all();
  if (window) PostWindowMessage(window, message, 0, instance);
}

HRESULT FilterGraphManager::GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, int32_t timeoutMs) {
  if (!code || !param1 || !param2) return E_POINTER;
  std::unique_lock<std::mutex> lock(eventLock_);
  // A timeout of 0 only looks at the queue, a negative one waits without limit.
  if (events_.empty() && timeoutMs != 0) {
    if (timeoutMs < 0)
      eventCv_.wait(lock, [this] { return !events_.empty(); });
    else
      eventCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !events_.empty(); });
  }
  if (events_.empty()) return E_ABORT;
  Event e = events_.front();
  events_.pop_front();
  *code = e.code;
  *param1 = e.p1;
  *param2 = e.p2;
  return S_OK;
}

HRESULT FilterGraphManager::WaitForCompletion(int32_t timeoutMs, int32_t* code) {
  if (code) *code = 0;
  // Checked before waiting, because a graph that is not running may never report an end.
  if (state_ != State_Running) return VFW_E_WRONG_STATE;
  std::unique_lock<std::mutex> lock(eventLock_);
  // The unlimited wait returns nothing, so the comma expression supplies true for it. The event
  // itself stays in the queue for GetEvent.
  bool done = timeoutMs < 0 ? (eventCv_.wait(lock, [this] { return completed_; }), true)
                            : eventCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return completed_; });
  if (!done) return E_ABORT;
  if (code) *code = EC_COMPLETE;
  return S_OK;
}

HRESULT FilterGraphManager::CancelDefaultHandling(int32_t code) {
  std::lock_guard<std::mutex> lock(eventLock_);
  // In this class the set matters for EC_STATE_CHANGE alone, the one code QueueEvent looks up.
  cancelled_.insert(code);
  return S_OK;
}

HRESULT FilterGraphManager::RestoreDefaultHandling(int32_t code) {
  std::lock_guard<std::mutex> lock(eventLock_);
  cancelled_.erase(code);
  return S_OK;
}

HRESULT FilterGraphManager::SetNotifyWindow(HWND window, uint32_t message, intptr_t instance) {
  std::lock_guard<std::mutex> lock(eventLock_);
  // All three change under one lock, so QueueEvent cannot pair a new window with an old message.
  notifyWindow_ = window;
  notifyMessage_ = message;
  notifyInstance_ = instance;
  return S_OK;
}

// --- Seeking ---------------------------------------------------------------------------

HRESULT FilterGraphManager::GetCapabilities(uint32_t* caps) {
  if (!caps) return E_POINTER;
  *caps = backEnd_->SeekingCapabilities();
  return S_OK;
}

HRESULT FilterGraphManager::GetDuration(int64_t* duration) {
  if (!duration) return E_POINTER;
  return backEnd_->GetDuration(duration);
}

HRESULT FilterGraphManager::GetCurrentPosition(int64_t* position) {
  if (!position) return E_POINTER;
  return backEnd_->GetPosition(position);
}

HRESULT FilterGraphManager::SetPositions(int64_t* current, uint32_t currentFlags, int64_t*, uint32_t) {
  // Returns before `current` is looked at, so it may be null when no move is asked for. The stop
  // position is not used.
  if ((currentFlags & 0x3) == AM_SEEKING_NoPositioning) return S_OK;
  if (!current) return E_POINTER;
  if (!(backEnd_->SeekingCapabilities() & AM_SEEKING_CanSeekAbsolute)) return E_NOTIMPL;
  HRESULT hr = backEnd_->SetPosition(*current < 0 ? 0 : *current);
  // After a failed seek the streams were not moved, so the queue and the completion flag are kept.
  if (SUCCEEDED(hr)) {
    // The streams start anew from the position: an end they reported
    // before, not yet read, is the end of where they were (the owner may
    // already have handled it and sought back to loop), not an end of this.
    std::lock_guard<std::mutex> lock(eventLock_);
    completed_ = false;
    events_.erase(std::remove_if(events_.begin(), events_.end(), [](const Event& e) { return e.code == EC_COMPLETE; }),
                  events_.end());
  }
  return hr;
}

HRESULT FilterGraphManager::SetRate(double rate) {
  // Written as a negated test so that NaN is refused along with zero and negative rates.
  if (!(rate > 0)) return E_INVALIDARG;
  return backEnd_->SetRate(rate);
}

HRESULT FilterGraphManager::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  return backEnd_->GetRate(rate);
}

HRESULT FilterGraphManager::get_Duration(double* seconds) {
  if (!seconds) return E_POINTER;
  int64_t d = 0;
  HRESULT hr = backEnd_->GetDuration(&d);
  // Ten million units of 100 ns make a second: 25000000 becomes 2.5. On failure the caller's value
  // is left alone.
  if (SUCCEEDED(hr)) *seconds = static_cast<double>(d) / 1e7;
  return hr;
}

HRESULT FilterGraphManager::put_CurrentPosition(double seconds) {
  // To the nearest 100 ns: a step that adds a frame's length in seconds
  // (0.96 + 0.04 = 0.99999999999999989) must land on the frame, not 100 ns
  // inside the one before it.
  if (!(seconds == seconds)) return E_INVALIDARG;
  // The clamp keeps the product inside 64 bits: 9.0e11 seconds times 1e7 is 9e18, below the limit
  // of about 9.22e18. NaN was refused above because llround has no defined result for it. A
  // negative time passes through here and becomes 0 in SetPositions.
  int64_t pos = static_cast<int64_t>(std::llround(std::clamp(seconds, -9.0e11, 9.0e11) * 1e7));
  return SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT FilterGraphManager::get_CurrentPosition(double* seconds) {
  if (!seconds) return E_POINTER;
  int64_t p = 0;
  HRESULT hr = backEnd_->GetPosition(&p);
  if (SUCCEEDED(hr)) *seconds = static_cast<double>(p) / 1e7;
  return hr;
}

HRESULT FilterGraphManager::put_Volume(int32_t volume) {
  // Refused rather than clamped, so a value out of range leaves the volume as it was.
  if (volume < -10000 || volume > 0) return E_INVALIDARG;
  return backEnd_->SetVolume(volume);
}

HRESULT FilterGraphManager::get_Volume(int32_t* volume) {
  if (!volume) return E_POINTER;
  return backEnd_->GetVolume(volume);
}

HRESULT FilterGraphManager::GetVideoSize(int32_t* width, int32_t* height) {
  if (!width || !height) return E_POINTER;
  return backEnd_->GetVideoSize(width, height);
}

HRESULT FilterGraphManager::get_AvgTimePerFrame(double* seconds) {
  if (!seconds) return E_POINTER;
  return backEnd_->GetAvgTimePerFrame(seconds);
}

HRESULT FilterGraphManager::GetPreferredAspectRatio(int32_t* x, int32_t* y) {
  if (!x || !y) return E_POINTER;
  return backEnd_->GetPreferredAspectRatio(x, y);
}

HRESULT FilterGraphManager::TakeStreamFault(IPin** pin, char16_t** reason) {
  if (!pin || !reason) return E_POINTER;
  *pin = nullptr;
  *reason = nullptr;
  QString text;
  // Both results were cleared first, so S_FALSE comes with two nulls. Otherwise the back end has
  // filled in the pin, and the text becomes a copy that the caller frees.
  if (!backEnd_->TakeStreamFault(pin, &text)) return S_FALSE;
  *reason = CoTaskString(text);
  return S_OK;
}

}  // namespace orv
