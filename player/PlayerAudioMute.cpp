// Mute and the audio renderer: muting silences through the volume, and when
// the audio reaches the renderer still compressed (a pass-through format)
// the renderer leaves the graph (or an audio-only file pauses). The same two
// graph operations serve the rate code, which takes the renderer out at rates
// that play no audio.

#include <cstring>

#include "platform/dshow/GraphManager.h"
#include "player/PlayerControlMath.h"
#include "filters/MediaTypeNames.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

const char16_t* Utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// The first input pin of `filter` that is connected (referenced), or null.
IPin* ConnectedInput(IBaseFilter* filter) {
  if (!filter) return nullptr;
  PinList pins = FilterPins(filter);
  for (IPin* p : pins) {
    PIN_DIRECTION d;
    if (!PinDirectionOf(p, &d) || d != PINDIR_INPUT) continue;
    if (IPin* peer = ConnectedPeer(p)) {
      peer->Release();
      p->AddRef();
      return p;
    }
  }
  return nullptr;
}

bool AnyPinConnected(IBaseFilter* filter) {
  PinList pins = FilterPins(filter);
  for (IPin* p : pins)
    if (IPin* peer = ConnectedPeer(p)) {
      peer->Release();
      return true;
    }
  return false;
}

}  // namespace

void SDXMediaPlayClass::ProbeAudioConnection() {
  IPin* pin = ConnectedInput(AudioRenderer);
  if (!pin) pin = ConnectedInput(RateAudioFilter);
  if (!pin) return;
  AM_MEDIA_TYPE mt{};
  const bool read = SUCCEEDED(pin->ConnectionMediaType(&mt));
  pin->Release();
  if (!read) return;
  AudioPassThrough = IsPassThroughWaveTag(static_cast<uint16_t>(GetWaveFormatTag(mt))) ? 1 : 0;
  // WAVEFORMATEX: nSamplesPerSec at byte 4.
  if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= 8) {
    uint32_t rate = 0;
    std::memcpy(&rate, mt.pbFormat + 4, sizeof(rate));
    if (rate != 0) MaxRate = MaxRateForSampleRate(rate, true);
  }
  FreeMediaType(mt);
}

void SDXMediaPlayClass::ApplyMute(bool restart) {
  if (Muted) {
    if (StateCode != 0) ProbeAudioConnection();
    const bool hasVideo = VideoRenderer || VideoDecoder;
    if (hasVideo && AudioPassThrough == 1) RemoveAudioRenderer(restart);
    else if (!hasVideo && AudioPassThrough == 1) Pause(false);
  } else {
    RestoreAudioRenderer(restart);
  }
  ApplyVolume();
}

void SDXMediaPlayClass::RemoveAudioRenderer(bool restart) {
  if (!Graph || !AudioRenderer || !(VideoRenderer || VideoDecoder) || KeepAudioRenderer) return;
  QString name;
  const bool present = IsFilterInGraph(AudioRenderer, &name) || AnyPinConnected(AudioRenderer);
  if (!present) return;
  AudioRendererName = name;
  bool wasPlaying = false;
  if (restart) {
    wasPlaying = IsPlaying();
    if (StateCode == 3) {
      Play();
      Pause(true);
    }
    Stop(1, false, true);
  }
  try {
    Graph->RemoveFilter(AudioRenderer);  // the player keeps its reference
  } catch (...) {
  }
  if (restart) {
    Play();
    if (!wasPlaying) Pause(false);
  }
}

void SDXMediaPlayClass::RestoreAudioRenderer(bool restart) {
  if (!Graph || !AudioRenderer) return;
  if (!RateLetsAudioPlay(Rate, MaxRate)) return;
  const bool inGraph = IsFilterInGraph(AudioRenderer, nullptr);
  if (inGraph && AnyPinConnected(AudioRenderer)) return;
  bool wasPlaying = false;
  if (restart) {
    wasPlaying = IsPlaying();
    if (StateCode == 3) {
      Play();
      Pause(true);
    }
    Stop(1, false, true);
  }
  try {
    if (!inGraph) {
      const QString name = AudioRendererName.isEmpty() ? QStringLiteral("Audio Renderer") : AudioRendererName;
      Graph->AddFilter(AudioRenderer, Utf16(name));
      Graph->SetDefaultSyncSource();
    }
    // Only the selected audio stream goes back to the renderer: the path
    // below the audio decoder, or the splitter's selected audio pin.
    if (AudioDecoder) {
      RenderFreeOutputs(AudioDecoder, false);
    } else if (Splitter) {
      if (IPin* pin = GetSelectedStreamPin(Splitter, false, nullptr)) {
        if (IPin* peer = ConnectedPeer(pin)) {
          IBaseFilter* next = OwnerFilter(peer);
          peer->Release();
          if (next) RenderFreeOutputs(next, true);
          SafeRelease(next);
        } else {
          Graph->Render(pin);
        }
        pin->Release();
      }
    }
    if (RateAudioFilter) {
      RenderFreeOutputs(RateAudioFilter, false);
      // The tempo filter goes back between the audio path and the renderer;
      // one still in place only takes the current rate again.
      if (BothPinsConnected(RateAudioFilter)) RefreshAudioFilter();
      else LinkRateAudioFilter(false);
    }
  } catch (...) {
  }
  if (restart) {
    Play();
    if (!wasPlaying) Pause(false);
  }
}

}  // namespace orv
