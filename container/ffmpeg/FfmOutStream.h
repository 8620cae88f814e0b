#pragma once
// The stream-copy engine's record per output stream. The remux loop and the
// output set-up give it its working fields; the engine owns one per output
// stream and frees it with CloseAll.

#include <cstdint>

struct AVStream;

namespace orv {

struct FfmInStream;

struct FfmOutStream {
  AVStream* Stream = nullptr;        // the output stream (owned by the output context)
  FfmInStream* Source = nullptr;     // the input stream feeding it in the current clip
  int32_t Index = 0;                 // index of the output stream
};

}  // namespace orv
