/*
 * Simulates filters and a graph back end from plain specifications, with a clock that moves only
 * by hand. RegisterScriptedFilter puts a factory in the filter registry, and
 * InstallScriptedBackEnd makes new graphs use ScriptedBackEnd. Filters and back ends write their
 * main actions to the shared ScriptedLog, so the order of events can be read back as text.
 * AdvanceScriptedClock moves the time and ticks each live back end, which queues EC_COMPLETE when
 * a running graph reaches its duration.
 */
#include "platform/dshow/ScriptedGraph.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphFileSource.h"

namespace orv {

namespace {

// Raised in the constructors and lowered in the destructors, so a count that stays above zero
// shows objects still held.
std::atomic<int> gLiveGraphs{0};
std::atomic<int> gLiveFilters{0};
// Simulated time in milliseconds, shared by all back ends; only AdvanceScriptedClock changes it.
int64_t gClockMs = 0;

// Gives "filter.pin" for the log, or "?" for a null pin or a failed query. QueryPinInfo hands out
// a reference on the filter, which is released once the name is read.
QString NameOf(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return QStringLiteral("?");
  QString filter = FilterName(info.pFilter);
  SafeRelease(info.pFilter);
  return filter + QLatin1Char('.') + QString::fromUtf16(info.achName);
}

class ScriptedFilter;

// An input pin can be scripted to throw on connection or to refuse a number of attempts before it
// behaves normally.
class ScriptedPin : public GraphPinBase {
 public:
  ScriptedPin(GraphFilterBase* filter, const ScriptedPinSpec& spec)
      : GraphPinBase(filter, spec.dir, spec.name), refuse_(spec.refuseConnects), throw_(spec.throwOnConnect) {
    SetMediaTypes(spec.types);
  }

 protected:
  HRESULT CheckConnect(IPin* peer, const AM_MEDIA_TYPE& mt) override {
    // Output pins and calls without a peer skip the script and the log, so a connection is logged
    // once, from its input side.
    if (Direction() != PINDIR_INPUT || !peer) return GraphPinBase::CheckConnect(peer, mt);
    QString line = QStringLiteral("connect %1 -> %2").arg(NameOf(peer), NameOf(this));
    // Tested before the refusals, so a throwing pin never uses up its refusal count.
    if (throw_) {
      ScriptedLog().append(line + QStringLiteral(" fault"));
      throw ScriptedFilterFault();
    }
    // With refuseConnects at 2, the first two attempts fail and the third goes on to the base
    // class check.
    if (refuse_ > 0) {
      --refuse_;
      ScriptedLog().append(line + QStringLiteral(" refused"));
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT hr = GraphPinBase::CheckConnect(peer, mt);
    // A rejection by the base class is passed on without a log line, unlike a scripted refusal.
    if (hr != S_OK) return hr;
    ScriptedLog().append(line);
    return S_OK;
  }
  HRESULT CompleteConnect(IPin* peer) override;

 private:
  int refuse_;
  bool throw_;
};

// Works on its own copy of the specification, so enabling a stream in one filter does not alter
// the registered script or other instances.
class ScriptedFilter : public GraphFilterBase, public IFileSourceFilter, public IAMStreamSelect {
 public:
  explicit ScriptedFilter(const ScriptedFilterSpec& spec) : GraphFilterBase(spec.clsid), spec_(spec) {
    ++gLiveFilters;
    for (const ScriptedPinSpec& p : spec.pins) AddPin(new ScriptedPin(this, p));
  }
  ~ScriptedFilter() override { --gLiveFilters; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The two optional interfaces are offered only when the script asks for them; otherwise the
    // base class answers.
    if (iid == IID_IFileSourceFilter && spec_.fileSource) {
      *out = static_cast<IFileSourceFilter*>(this);
      AddRef();
      return S_OK;
    }
    if (iid == IID_IAMStreamSelect && !spec_.streams.empty()) {
      *out = static_cast<IAMStreamSelect*>(this);
      AddRef();
      return S_OK;
    }
    return GraphFilterBase::QueryInterface(iid, out);
  }
  // Several bases declare AddRef and Release; forwarding both keeps one count, whichever interface
  // the caller holds.
  uint32_t AddRef() override { return GraphFilterBase::AddRef(); }
  uint32_t Release() override { return GraphFilterBase::Release(); }

  HRESULT Load(const char16_t* fileName, const AM_MEDIA_TYPE*) override {
    if (!fileName) return E_POINTER;
    path_ = QString::fromUtf16(fileName);
    return S_OK;
  }
  HRESULT GetCurFile(char16_t** fileName, AM_MEDIA_TYPE* mt) override {
    if (!fileName) return E_POINTER;
    *fileName = CoTaskString(path_);
    if (mt) *mt = AM_MEDIA_TYPE{};
    return S_OK;
  }

  HRESULT Count(uint32_t* streams) override {
    if (!streams) return E_POINTER;
    *streams = static_cast<uint32_t>(spec_.streams.size());
    return S_OK;
  }
  HRESULT Info(int32_t index, AM_MEDIA_TYPE** mt, uint32_t* flags, uint32_t* lcid, uint32_t* group, char16_t** name,
               IUnknown** object, IUnknown** unk) override {
    // S_FALSE marks the end of the list, so a caller can raise the index until it appears.
    if (index < 0 || index >= static_cast<int32_t>(spec_.streams.size())) return S_FALSE;
    const ScriptedStream& s = spec_.streams[static_cast<size_t>(index)];
    // Only the first of the stream's types is reported, as a copy the caller frees.
    if (mt) *mt = s.type.size() ? CreateMediaType(&s.type[0]) : nullptr;
    if (flags) *flags = s.enabled ? AMSTREAMSELECTINFO_ENABLED : 0;
    if (lcid) *lcid = 0;
    if (group) *group = s.group;
    if (name) *name = s.name.isEmpty() ? nullptr : CoTaskString(s.name);
    if (object) *object = nullptr;
    if (unk) *unk = nullptr;
    return S_OK;
  }
  HRESULT Enable(int32_t index, uint32_t flags) override {
    if (index < 0 || index >= static_cast<int32_t>(spec_.streams.size())) return E_INVALIDARG;
    ScriptedStream& s = spec_.streams[static_cast<size_t>(index)];
    // With streams 0 and 1 in one group and 2 in another, enabling 1 turns 0 off and leaves 2
    // alone. Disabling touches just the stream named.
    if (flags & AMSTREAMSELECTENABLE_ENABLE) {
      // Streams of one group exclude each other.
      for (ScriptedStream& o : spec_.streams)
        if (o.group == s.group) o.enabled = false;
    }
    s.enabled = (flags & AMSTREAMSELECTENABLE_ENABLE) != 0;
    ScriptedLog().append(QStringLiteral("enable %1 %2").arg(index).arg(s.enabled ? 1 : 0));
    return S_OK;
  }

  // Adds the scripted late outputs, as a splitter does once it knows its input. The flag keeps a
  // reconnection from adding them twice.
  void InputConnected() {
    if (streamsMade_) return;
    streamsMade_ = true;
    for (const ScriptedPinSpec& p : spec_.outputsOnConnect) AddPin(new ScriptedPin(this, p));
  }

 private:
  ScriptedFilterSpec spec_;
  QString path_;
  bool streamsMade_ = false;
};

// Defined down here because it needs the full ScriptedFilter type.
HRESULT ScriptedPin::CompleteConnect(IPin*) {
  if (Direction() == PINDIR_INPUT) static_cast<ScriptedFilter*>(Filter())->InputConnected();
  return S_OK;
}

// --- Back end -----------------------------------------------------------------------

class ScriptedBackEnd;
std::mutex gBackEndLock;
// Every access is made under gBackEndLock. The set lets AdvanceScriptedClock find the back ends.
std::set<ScriptedBackEnd*>& LiveBackEnds() {
  static std::set<ScriptedBackEnd*> s;
  return s;
}

// Position is not counted tick by tick: it is a stored base plus the clock time since runStartMs_,
// times the rate. Whatever changes state, rate or position must therefore reset both base and
// start.
class ScriptedBackEnd : public GraphBackEnd {
 public:
  explicit ScriptedBackEnd(const ScriptedGraphSettings& s) : settings_(s) {
    ++gLiveGraphs;
    std::lock_guard<std::mutex> lock(gBackEndLock);
    LiveBackEnds().insert(this);
  }
  ~ScriptedBackEnd() override {
    --gLiveGraphs;
    std::lock_guard<std::mutex> lock(gBackEndLock);
    LiveBackEnds().erase(this);
  }

  void FilterAdded(IBaseFilter* f) override { ScriptedLog().append(QStringLiteral("add ") + FilterName(f)); }
  void FilterRemoved(IBaseFilter* f) override { ScriptedLog().append(QStringLiteral("remove ") + FilterName(f)); }

  HRESULT SetState(FILTER_STATE state, const std::vector<IBaseFilter*>& filters) override {
    // A scripted failure leaves state, position and log untouched.
    if (state == State_Running && settings_.failRun) return E_FAIL;
    if (state == state_) return S_OK;
    // Must run before state_ and runStartMs_ change, as CurrentMs reads both. A graph run from
    // 1000 ms for 500 ms at rate 1 is fixed at 1500. Stopping does not rewind.
    positionMs_ = CurrentMs();
    for (IBaseFilter* f : filters) {
      if (state == State_Stopped) f->Stop();
      else if (state == State_Paused) f->Pause();
      else f->Run(0);
    }
    ScriptedLog().append(state == State_Running ? QStringLiteral("run")
                                                  : state == State_Paused ? QStringLiteral("pause")
                                                                          : QStringLiteral("stop"));
    state_ = state;
    runStartMs_ = gClockMs;
    if (state == State_Running) ended_ = false;
    return S_OK;
  }
  HRESULT GetState(int32_t, FILTER_STATE* state) override {
    *state = state_;
    return S_OK;
  }
  uint32_t SeekingCapabilities() override { return settings_.seekingCaps; }
  HRESULT GetDuration(int64_t* d) override {
    if (settings_.duration <= 0) return E_NOTIMPL;
    *d = settings_.duration;
    return S_OK;
  }
  HRESULT GetPosition(int64_t* p) override {
    // Positions pass in 100-ns units, 10000 to the millisecond, so 1500 ms is returned as
    // 15000000.
    if (!(settings_.seekingCaps & AM_SEEKING_CanGetCurrentPos)) return E_NOTIMPL;
    *p = static_cast<int64_t>(CurrentMs() * 10000.0);
    return S_OK;
  }
  HRESULT SetPosition(int64_t p) override {
    positionMs_ = static_cast<double>(p) / 10000.0;
    runStartMs_ = gClockMs;
    // A seek after the end lets a running graph complete again.
    ended_ = false;
    ScriptedLog().append(QStringLiteral("seek %1").arg(static_cast<long long>(p / 10000)));
    return S_OK;
  }
  HRESULT SetRate(double rate) override {
    // Time already played is banked at the old rate: 1000 ms at rate 1 and then 1000 ms at rate 2
    // give 3000, not 4000.
    positionMs_ = CurrentMs();
    runStartMs_ = gClockMs;
    rate_ = rate;
    return S_OK;
  }
  HRESULT GetRate(double* rate) override {
    *rate = rate_;
    return S_OK;
  }
  HRESULT SetVolume(int32_t v) override {
    volume_ = v;
    return S_OK;
  }
  HRESULT GetVolume(int32_t* v) override {
    *v = volume_;
    return S_OK;
  }
  HRESULT GetVideoSize(int32_t* w, int32_t* h) override {
    if (settings_.videoWidth <= 0) return E_NOTIMPL;
    *w = settings_.videoWidth;
    *h = settings_.videoHeight;
    return S_OK;
  }
  HRESULT GetPreferredAspectRatio(int32_t* x, int32_t* y) override {
    if (settings_.aspectX <= 0 || settings_.aspectY <= 0) return E_NOTIMPL;
    *x = settings_.aspectX;
    *y = settings_.aspectY;
    return S_OK;
  }
  HRESULT GetAvgTimePerFrame(double* seconds) override {
    if (settings_.avgTimePerFrame <= 0) return E_NOTIMPL;
    *seconds = settings_.avgTimePerFrame;
    return S_OK;
  }

  // Queues EC_COMPLETE once per playthrough; ended_ blocks repeats until a new run or a seek. The
  // state stays running, and a graph without a duration never completes.
  void Tick() {
    if (state_ != State_Running || ended_ || settings_.duration <= 0) return;
    if (CurrentMs() * 10000.0 >= static_cast<double>(settings_.duration)) {
      ended_ = true;
      graph_->QueueEvent(EC_COMPLETE, 0, 0);
    }
  }

 private:
  double CurrentMs() const {
    double pos = positionMs_;
    if (state_ == State_Running) pos += static_cast<double>(gClockMs - runStartMs_) * rate_;
    // The position holds at the end however far the clock jumps; an unknown duration sets no
    // limit.
    if (settings_.duration > 0) pos = std::min(pos, static_cast<double>(settings_.duration) / 10000.0);
    return pos;
  }

  ScriptedGraphSettings settings_;
  FILTER_STATE state_ = State_Stopped;
  double positionMs_ = 0;
  int64_t runStartMs_ = 0;
  double rate_ = 1.0;
  int32_t volume_ = 0;
  bool ended_ = false;
};


}  // namespace

QStringList& ScriptedLog() {
  static QStringList log;
  return log;
}

void RegisterScriptedFilter(const ScriptedFilterSpec& spec) {
  FilterRegistration reg;
  reg.clsid = spec.clsid;
  reg.name = spec.name;
  reg.merit = spec.merit;
  reg.preferredInGraph = spec.preferredInGraph;
  RegFilterPin in;
  in.direction = PINDIR_INPUT;
  in.name = QStringLiteral("In");
  in.types = spec.inputTypes;
  // A filter without input types, such as a source, is registered with no pins at all.
  if (!spec.inputTypes.empty()) reg.pins.push_back(in);
  // The specification is captured by value, so the factory outlives the caller's object and builds
  // each filter from the same script.
  RegisterBuiltInFilter(reg, QString(), [spec](IBaseFilter** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Logged before the scripted failure, so failed creations show up too.
    ScriptedLog().append(QStringLiteral("create ") + spec.name);
    if (spec.failCreate) return E_FAIL;
    *out = new ScriptedFilter(spec);
    return S_OK;
  });
}

void UnregisterScriptedFilter(const CLSID& clsid) { UnregisterBuiltInFilter(clsid); }

ScriptedGraphSettings& ScriptedSettings() {
  static ScriptedGraphSettings s;
  return s;
}

void InstallScriptedBackEnd(const ScriptedGraphSettings& settings) {
  ScriptedSettings() = settings;
  RegisterGraphFileSource();
  // The settings are read when a graph is made: later edits through ScriptedSettings reach new
  // graphs, while existing back ends keep their copies.
  SetGraphBackEndFactory([] { return std::unique_ptr<GraphBackEnd>(new ScriptedBackEnd(ScriptedSettings())); });
}


// However large the step, each back end is ticked once, after the clock has moved. Going 10 s
// forward in a 2 s file still queues one completion.
void AdvanceScriptedClock(int64_t ms) {
  gClockMs += ms;
  std::vector<ScriptedBackEnd*> live;
  {
    std::lock_guard<std::mutex> lock(gBackEndLock);
    live.assign(LiveBackEnds().begin(), LiveBackEnds().end());
  }
  for (ScriptedBackEnd* b : live) b->Tick();
}

int LiveScriptedGraphs() { return gLiveGraphs.load(); }
int LiveScriptedFilters() { return gLiveFilters.load(); }

}  // namespace orv
