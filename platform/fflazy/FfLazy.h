#pragma once
// The program's FFmpeg calls go through forwarders (FfLazy.cpp) that load the
// FFmpeg libraries on the first call of any of them, so the program starts
// without them. A program links this library instead of FFmpeg itself.

namespace orv {

// Loads the FFmpeg libraries now, once; later calls return at once. A library
// or function that cannot be loaded ends the program with a message on stderr.
void LoadFFmpeg();

// Starts LoadFFmpeg on a background thread and returns at once; a forwarder
// called meanwhile waits for that load to finish.
void PreloadFFmpegInBackground();

}  // namespace orv
