/*
 * Turns blocking mixer calls into asynchronous libpulse requests. A threaded mainloop runs the
 * callbacks on its own thread. A caller takes the loop lock, sends a request and sleeps in Finish
 * until a callback signals, then copies out what the callback left in listing_, result_ or
 * serverName_. Since that wait releases the lock while those fields are shared, calls that query
 * or set sinks must come one at a time. The sink list is fetched anew for each question, and
 * without a ready connection calls answer with nothing or false. A mixer may be built ahead on
 * another thread and is then handed over once.
 */
#include "platform/pulse/PulseMixer.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace orv {

namespace {

// The entry points of libpulse used here. The program does not link
// libpulse: it is loaded (with its dozen libraries) when the first mixer is
// made, so a start does not load it before the window is built.
#define ORV_PULSE_ENTRIES(X) X(pa_context_connect) X(pa_context_disconnect) X(pa_context_get_server_info) \
  X(pa_context_get_sink_info_list) X(pa_context_get_state) X(pa_context_new) \
  X(pa_context_set_sink_mute_by_index) X(pa_context_set_sink_volume_by_index) \
  X(pa_context_set_state_callback) X(pa_context_set_subscribe_callback) X(pa_context_subscribe) \
  X(pa_context_unref) X(pa_operation_get_state) X(pa_operation_unref) X(pa_threaded_mainloop_free) \
  X(pa_threaded_mainloop_get_api) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_new) \
  X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_start) X(pa_threaded_mainloop_stop) \
  X(pa_threaded_mainloop_unlock) X(pa_threaded_mainloop_wait)

struct PulseApi {
// Each member takes its type from the libpulse header, so calls through it are checked like direct
// ones. decltype does not evaluate its operand, so no link-time reference to the function arises.
#define ORV_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
  ORV_PULSE_ENTRIES(ORV_PULSE_MEMBER)
#undef ORV_PULSE_MEMBER
  bool loaded = false;
};

// The table is filled once, on the first call from whichever thread comes first, as initialization
// of a local static is thread-safe. The library handle is not closed, so the pointers stay valid
// until the process ends.
const PulseApi& Pa() {
  static const PulseApi api = [] {
    PulseApi a;
    void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    bool all = true;
// The assignment stands left of && so that each entry is looked up even after one was missing. One
// missing entry leaves loaded false, so code that checked loaded needs no test of single pointers.
#define ORV_PULSE_FIND(name) all = (a.name = reinterpret_cast<decltype(a.name)>(dlsym(lib, #name))) && all;
    ORV_PULSE_ENTRIES(ORV_PULSE_FIND)
#undef ORV_PULSE_FIND
    a.loaded = all;
    return a;
  }();
  return api;
}

constexpr int kConnectTimeoutMs = 2000;
constexpr uint32_t kComponentSpeakers = 4;

struct Sink {
  uint32_t index = 0;
  QString description;
  pa_cvolume volume{};
  bool mute = false;
};

// Line ids: (destination + 1) << 8, the wave source adds 1; control ids:
// line id * 4 + 0 (volume) or + 1 (mute).
uint32_t DestinationLineId(uint32_t d) { return (d + 1) << 8; }

class PulseMixers : public MixerDevices {
 public:
  // Each early return leaves ready_ false and the members made so far set, which the destructor
  // relies on to know what to undo.
  PulseMixers() {
    // Without libpulse there is no server to reach: no mixer.
    if (!Pa().loaded) return;
    loop_ = Pa().pa_threaded_mainloop_new();
    if (!loop_) return;
    context_ = Pa().pa_context_new(Pa().pa_threaded_mainloop_get_api(loop_), "Orv Editor mixer");
    if (!context_) return;
    Pa().pa_context_set_state_callback(context_, &PulseMixers::StateChanged, this);
    // The loop thread does not run yet, so the context is used without the lock up to the start;
    // after that each context call needs it.
    if (Pa().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    if (Pa().pa_threaded_mainloop_start(loop_) < 0) return;
    started_ = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
      // The lock is held only to read the state. Keeping it through the sleep would stop the loop
      // thread from moving the connection forward.
      Pa().pa_threaded_mainloop_lock(loop_);
      const pa_context_state_t state = Pa().pa_context_get_state(context_);
      Pa().pa_threaded_mainloop_unlock(loop_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        break;
      }
      // A refused connection leaves the good states and ends the wait at once; the time limit
      // matters only for a server that does not answer.
      if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ready_) ReadServerName();
  }

  // The order matters: disconnecting needs the lock, but stopping must happen without it, because
  // stop waits for the loop thread, which needs the lock to finish. The context goes before the
  // loop whose API it uses.
  ~PulseMixers() override {
    if (started_) {
      Pa().pa_threaded_mainloop_lock(loop_);
      if (context_) Pa().pa_context_disconnect(context_);
      Pa().pa_threaded_mainloop_unlock(loop_);
      Pa().pa_threaded_mainloop_stop(loop_);
    }
    if (context_) Pa().pa_context_unref(context_);
    if (loop_) Pa().pa_threaded_mainloop_free(loop_);
  }

  int Count() override { return ready_ ? 1 : 0; }

  bool Caps(int mixer, MixerCaps* caps) override {
    if (!ready_ || mixer != 0) return false;
    caps->ProductName = serverName_;
    caps->Destinations = static_cast<uint32_t>(Sinks().size());
    return true;
  }

  bool Open(int mixer, Notify notify) override {
    if (!ready_ || mixer != 0) return false;
    {
      // The loop thread reads notify_ in Subscribed, so it is replaced only under notifyLock_, and
      // before the subscription can deliver its first event.
      std::lock_guard<std::mutex> guard(notifyLock_);
      notify_ = std::move(notify);
    }
    Pa().pa_threaded_mainloop_lock(loop_);
    Pa().pa_context_set_subscribe_callback(context_, &PulseMixers::Subscribed, this);
    pa_operation* op = Pa().pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr);
    if (op) Pa().pa_operation_unref(op);
    Pa().pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  // The subscription stays, but its events find no callback. Since Subscribed holds the same lock
  // while it notifies, no notification is still running once this returns.
  void Close() override {
    std::lock_guard<std::mutex> guard(notifyLock_);
    notify_ = nullptr;
  }

  // A destination number is a position in the list just fetched, so it names the same sink only
  // while the server's list stays unchanged.
  bool Destination(uint32_t d, MixerLineInfo* line) override {
    const std::vector<Sink> sinks = Sinks();
    if (d >= sinks.size()) return false;
    *line = {DestinationLineId(d), kComponentSpeakers, sinks[d].volume.channels, 1, 2, sinks[d].description};
    return true;
  }

  bool Source(uint32_t d, uint32_t s, MixerLineInfo* line) override {
    const std::vector<Sink> sinks = Sinks();
    if (d >= sinks.size() || s != 0) return false;
    *line = {DestinationLineId(d) + 1, kMixerSourceWaveOut, sinks[d].volume.channels, 0, 2, QStringLiteral("Wave")};
    return true;
  }

  bool LineControls(uint32_t lineId, std::vector<MixerControlInfo>* controls) override {
    if ((lineId >> 8) == 0 || (lineId >> 8) > Sinks().size()) return false;
    *controls = {{lineId * 4, kMixerVolume, 0, 0, QStringLiteral("Volume")},
                 {lineId * 4 + 1, kMixerMute, kMixerUniform, 0, QStringLiteral("Mute")}};
    return true;
  }

  bool GetValues(uint32_t controlId, uint32_t channels, uint32_t, std::vector<int32_t>* values) override {
    Sink sink;
    if (!SinkOfControl(controlId, &sink)) return false;
    values->clear();
    if (controlId % 4 == 1) {
      values->push_back(sink.mute ? 1 : 0);
      return true;
    }
    // Zero channels still gives one value, and channels beyond the sink's own repeat its last one.
    // The subtraction below cannot wrap, as SinkOfControl refuses sinks without channels.
    const uint32_t n = std::max<uint32_t>(1, channels);
    for (uint32_t k = 0; k < n; ++k) {
      // PA_VOLUME_NORM is 65536, so 65536 reads as 65535 and 32768 as 32767. An amplified sink at
      // 98304 is capped at 65535; its product needs the 64 bits.
      const pa_volume_t v = sink.volume.values[std::min<uint32_t>(k, sink.volume.channels - 1)];
      values->push_back(static_cast<int32_t>(std::min<uint64_t>(65535, uint64_t{v} * 65535 / PA_VOLUME_NORM)));
    }
    return true;
  }

  bool GetItemTexts(uint32_t, uint32_t, uint32_t, std::vector<MixerItemText>*) override { return false; }

  bool SetValues(uint32_t controlId, uint32_t, uint32_t, const std::vector<int32_t>& values) override {
    Sink sink;
    if (values.empty() || !SinkOfControl(controlId, &sink)) return false;
    Pa().pa_threaded_mainloop_lock(loop_);
    pa_operation* op;
    // Cleared under the lock before the request goes out, so an earlier success cannot be taken
    // for this one's. Done cannot run until Finish waits and thereby releases the lock.
    result_ = false;
    if (controlId % 4 == 1) {
      op = Pa().pa_context_set_sink_mute_by_index(context_, sink.index, values[0] != 0, &PulseMixers::Done, this);
    } else {
      pa_cvolume volume = sink.volume;
      for (uint8_t k = 0; k < volume.channels; ++k) {
        // Missing values repeat the last one given: {40000} sets both channels of a stereo sink.
        // Clamping first keeps a negative value from becoming a huge unsigned volume.
        const int32_t v = std::clamp<int32_t>(values[std::min<size_t>(k, values.size() - 1)], 0, 65535);
        volume.values[k] = static_cast<pa_volume_t>(uint64_t(v) * PA_VOLUME_NORM / 65535);
      }
      op = Pa().pa_context_set_sink_volume_by_index(context_, sink.index, &volume, &PulseMixers::Done, this);
    }
    // Finish must stand first: result_ holds the server's answer only after the wait. Both are
    // needed, as an operation can complete with the server having refused the change.
    const bool ok = Finish(op) && result_;
    Pa().pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  QString PreferredWaveOutName() override { return ready_ && !Sinks().empty() ? serverName_ : QString(); }
  QString PreferredWaveInName() override { return QString(); }
  // Every output sink is a wave-output device of the server's one mixer; the
  // server offers no input lines here.
  int WaveOutCount() override { return ready_ ? static_cast<int>(Sinks().size()) : 0; }
  // Each valid device gives the mixer's own name, the one Caps reports, and not the description of
  // its sink.
  QString WaveOutName(int device) override {
    return device >= 0 && device < WaveOutCount() ? serverName_ : QString();
  }

 private:
  // When the connection fails, running operations are cancelled without their callbacks being
  // called. This signal then wakes a waiting Finish so that it looks at the operation's state
  // again.
  static void StateChanged(pa_context*, void* self) {
    Pa().pa_threaded_mainloop_signal(static_cast<PulseMixers*>(self)->loop_, 0);
  }
  static void Done(pa_context*, int success, void* self) {
    auto* me = static_cast<PulseMixers*>(self);
    me->result_ = success != 0;
    Pa().pa_threaded_mainloop_signal(me->loop_, 0);
  }
  // Runs on the loop thread and calls notify_ with notifyLock_ held. The callback must therefore
  // not call Open or Close, which take the same lock, nor wait for a sink query, which needs this
  // thread to answer.
  static void Subscribed(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
    auto* me = static_cast<PulseMixers*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK) return;
    std::lock_guard<std::mutex> guard(me->notifyLock_);
    if (!me->notify_) return;
    // Sinks come and go as lines; a changed sink is a changed volume control.
    const bool line = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE;
    me->notify_(line ? kLineChange : kControlChange, 0, index);
  }
  // Called once for each sink and a last time with eol nonzero, for the end of the list or an
  // error. Only that last call signals. The fields are copied because info is valid only during
  // the call.
  static void SinkListed(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* me = static_cast<PulseMixers*>(self);
    if (eol != 0 || !info) {
      Pa().pa_threaded_mainloop_signal(me->loop_, 0);
      return;
    }
    Sink sink;
    sink.index = info->index;
    sink.description = QString::fromUtf8(info->description ? info->description : info->name);
    sink.volume = info->volume;
    sink.mute = info->mute != 0;
    me->listing_.push_back(sink);
  }
  static void ServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* me = static_cast<PulseMixers*>(self);
    if (info) me->serverName_ = QString::fromUtf8(info->server_name ? info->server_name : "Sound server");
    Pa().pa_threaded_mainloop_signal(me->loop_, 0);
  }

  // Waits (with the loop locked) until the operation has ended.
  bool Finish(pa_operation* op) {
    // A null operation means the request could not be sent, so no callback would ever end a wait.
    if (!op) return false;
    while (Pa().pa_operation_get_state(op) == PA_OPERATION_RUNNING) Pa().pa_threaded_mainloop_wait(loop_);
    // A cancelled operation also leaves the loop above, and counts as failed. The reference is
    // dropped here, so callers must not use op afterwards.
    const bool done = Pa().pa_operation_get_state(op) == PA_OPERATION_DONE;
    Pa().pa_operation_unref(op);
    return done;
  }

  void ReadServerName() {
    Pa().pa_threaded_mainloop_lock(loop_);
    Finish(Pa().pa_context_get_server_info(context_, &PulseMixers::ServerInfo, this));
    Pa().pa_threaded_mainloop_unlock(loop_);
    if (serverName_.isEmpty()) serverName_ = QStringLiteral("Sound server");
  }

  std::vector<Sink> Sinks() {
    if (!ready_) return {};
    Pa().pa_threaded_mainloop_lock(loop_);
    listing_.clear();
    const bool ok = Finish(Pa().pa_context_get_sink_info_list(context_, &PulseMixers::SinkListed, this));
    // A failed listing gives no sinks at all instead of the part that had arrived. The copy is
    // made before unlocking, while callbacks cannot touch listing_.
    std::vector<Sink> sinks = ok ? listing_ : std::vector<Sink>();
    Pa().pa_threaded_mainloop_unlock(loop_);
    return sinks;
  }

  bool SinkOfControl(uint32_t controlId, Sink* sink) {
    const uint32_t line = controlId / 4;
    const uint32_t d = (line >> 8);
    const std::vector<Sink> sinks = Sinks();
    if (d == 0 || d > sinks.size()) return false;
    *sink = sinks[d - 1];
    return sink->volume.channels > 0;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  bool ready_ = false;
  bool result_ = false;
  QString serverName_;
  std::vector<Sink> listing_;
  std::mutex notifyLock_;
  Notify notify_;
};

}  // namespace

namespace {
std::mutex g_preparedLock;
std::future<std::unique_ptr<MixerDevices>> g_prepared;
}  // namespace

void PrepareSoundServerMixers() {
  std::lock_guard<std::mutex> guard(g_preparedLock);
  // A second call before the handover changes nothing. After it the future is no longer valid, so
  // a new call starts another mixer.
  if (g_prepared.valid()) return;
  g_prepared = std::async(std::launch::async, []() -> std::unique_ptr<MixerDevices> { return std::make_unique<PulseMixers>(); });
}

std::unique_ptr<MixerDevices> CreateSoundServerMixers() {
  {
    std::lock_guard<std::mutex> guard(g_preparedLock);
    // get() waits for the thread and empties the future, so the next caller makes its own mixer
    // below. The lock is held during the wait, so a concurrent call to either function waits as
    // well.
    if (g_prepared.valid()) return g_prepared.get();
  }
  return std::make_unique<PulseMixers>();
}

}  // namespace orv
