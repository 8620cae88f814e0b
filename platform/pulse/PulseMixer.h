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
// Hands over the mixers PrepareSoundServerMixers made, once they are made.
std::unique_ptr<MixerDevices> CreateSoundServerMixers();

// Starts making the mixers (loading libpulse, connecting to the server) on a
// thread of its own, for the next CreateSoundServerMixers: the window's build
// goes on meanwhile.
void PrepareSoundServerMixers();

}  // namespace orv
