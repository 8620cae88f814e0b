#include "platform/pulse/PulseMixer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace orv {

namespace {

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
  PulseMixers() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orv Editor mixer");
    if (!context_) return;
    pa_context_set_state_callback(context_, &PulseMixers::StateChanged, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    started_ = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      const pa_context_state_t state = pa_context_get_state(context_);
      pa_threaded_mainloop_unlock(loop_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ready_) ReadServerName();
  }

  ~PulseMixers() override {
    if (started_) {
      pa_threaded_mainloop_lock(loop_);
      if (context_) pa_context_disconnect(context_);
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    if (context_) pa_context_unref(context_);
    if (loop_) pa_threaded_mainloop_free(loop_);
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
      std::lock_guard<std::mutex> guard(notifyLock_);
      notify_ = std::move(notify);
    }
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_subscribe_callback(context_, &PulseMixers::Subscribed, this);
    pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    pa_threaded_mainloop_unlock(loop_);
    return true;
  }

  void Close() override {
    std::lock_guard<std::mutex> guard(notifyLock_);
    notify_ = nullptr;
  }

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
    const uint32_t n = std::max<uint32_t>(1, channels);
    for (uint32_t k = 0; k < n; ++k) {
      const pa_volume_t v = sink.volume.values[std::min<uint32_t>(k, sink.volume.channels - 1)];
      values->push_back(static_cast<int32_t>(std::min<uint64_t>(65535, uint64_t{v} * 65535 / PA_VOLUME_NORM)));
    }
    return true;
  }

  bool GetItemTexts(uint32_t, uint32_t, uint32_t, std::vector<MixerItemText>*) override { return false; }

  bool SetValues(uint32_t controlId, uint32_t, uint32_t, const std::vector<int32_t>& values) override {
    Sink sink;
    if (values.empty() || !SinkOfControl(controlId, &sink)) return false;
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op;
    result_ = false;
    if (controlId % 4 == 1) {
      op = pa_context_set_sink_mute_by_index(context_, sink.index, values[0] != 0, &PulseMixers::Done, this);
    } else {
      pa_cvolume volume = sink.volume;
      for (uint8_t k = 0; k < volume.channels; ++k) {
        const int32_t v = std::clamp<int32_t>(values[std::min<size_t>(k, values.size() - 1)], 0, 65535);
        volume.values[k] = static_cast<pa_volume_t>(uint64_t(v) * PA_VOLUME_NORM / 65535);
      }
      op = pa_context_set_sink_volume_by_index(context_, sink.index, &volume, &PulseMixers::Done, this);
    }
    const bool ok = Finish(op) && result_;
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  QString PreferredWaveOutName() override { return ready_ && !Sinks().empty() ? serverName_ : QString(); }
  QString PreferredWaveInName() override { return QString(); }
  // Every output sink is a wave-output device of the server's one mixer; the
  // server offers no input lines here.
  int WaveOutCount() override { return ready_ ? static_cast<int>(Sinks().size()) : 0; }
  QString WaveOutName(int device) override {
    return device >= 0 && device < WaveOutCount() ? serverName_ : QString();
  }

 private:
  static void StateChanged(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseMixers*>(self)->loop_, 0);
  }
  static void Done(pa_context*, int success, void* self) {
    auto* me = static_cast<PulseMixers*>(self);
    me->result_ = success != 0;
    pa_threaded_mainloop_signal(me->loop_, 0);
  }
  static void Subscribed(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* self) {
    auto* me = static_cast<PulseMixers*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK) return;
    std::lock_guard<std::mutex> guard(me->notifyLock_);
    if (!me->notify_) return;
    // Sinks come and go as lines; a changed sink is a changed volume control.
    const bool line = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE;
    me->notify_(line ? kLineChange : kControlChange, 0, index);
  }
  static void SinkListed(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* me = static_cast<PulseMixers*>(self);
    if (eol != 0 || !info) {
      pa_threaded_mainloop_signal(me->loop_, 0);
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
    pa_threaded_mainloop_signal(me->loop_, 0);
  }

  // Waits (with the loop locked) until the operation has ended.
  bool Finish(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

  void ReadServerName() {
    pa_threaded_mainloop_lock(loop_);
    Finish(pa_context_get_server_info(context_, &PulseMixers::ServerInfo, this));
    pa_threaded_mainloop_unlock(loop_);
    if (serverName_.isEmpty()) serverName_ = QStringLiteral("Sound server");
  }

  std::vector<Sink> Sinks() {
    if (!ready_) return {};
    pa_threaded_mainloop_lock(loop_);
    listing_.clear();
    const bool ok = Finish(pa_context_get_sink_info_list(context_, &PulseMixers::SinkListed, this));
    std::vector<Sink> sinks = ok ? listing_ : std::vector<Sink>();
    pa_threaded_mainloop_unlock(loop_);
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

std::unique_ptr<MixerDevices> CreateSoundServerMixers() { return std::make_unique<PulseMixers>(); }

}  // namespace orv
