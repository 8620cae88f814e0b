#pragma once
// ASF layer, object side: stream configurations. What a stream of a file
// answers as IWMStreamConfig (with IWMStreamConfig2, IWMMediaProps and
// IWMPropertyVault), and the stream a writer stores for a configuration
// it is given.

#include "platform/asf/WmInternal.h"

namespace orv::wm {

// A stream's average bitrate: the stated one, else its extended
// properties' data rate, else the wave format's byte rate.
uint32_t StreamBitrate(const StreamInfo& s);

// A stream's VBR settings as its extended stream properties hold them: a
// stream whose alternate (peak) rate or buffer differs from its average
// ones is VBR; a nonzero alternate rate and buffer are its peak rate and
// peak buffer. A stream without extended properties is CBR.
struct VbrSettings {
  bool vbr = false;
  uint32_t peakRate = 0, peakBuffer = 0;
};

VbrSettings StreamVbr(const StreamInfo& s);

// A configuration of a file's stream; null when out of memory.
IWMStreamConfig* NewStreamConfig(const StreamInfo& s);
// The same, as the media properties of a writer's input.
IWMMediaProps* NewInputProps(const StreamInfo& s);
// Makes an independent copy of a configuration the layer handed out; null
// for a configuration of another kind.
IWMStreamConfig* CloneConfig(IWMStreamConfig* config);
// The stream of a profile as the writer stores it; false for a
// configuration it cannot store.
bool StreamFromConfig(IWMStreamConfig* config, StreamInfo* s);

}  // namespace orv::wm
