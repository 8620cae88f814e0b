#pragma once
// The mixer devices of the sound server (PulseAudio or PipeWire through
// libpulse): one mixer whose destinations are the server's output sinks;
// each has a volume and a mute control and one wave-output source line that
// stands for the same sink. Volumes are scaled to 0..65535 (65535 = the
// sink's normal volume). Without a reachable server there is no mixer.

#include <memory>

#include "platform/MixerDevice.h"

namespace orv {

// Connects to the server (waiting at most two seconds); never starts one.
std::unique_ptr<MixerDevices> CreateSoundServerMixers();

}  // namespace orv
