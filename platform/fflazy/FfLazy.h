#pragma once
// The program's FFmpeg calls go through forwarders (FfLazy.cpp) that load the
// FFmpeg libraries on the first call of any of them, so the program starts
// without them. A program links this library instead of FFmpeg itself.

namespace orv {

// Loads the FFmpeg libraries now, once; later calls return at once. A library
// or function that cannot be loaded is said on stderr and handed to the
// failure handler; without one, or when it returns, the program ends.
void LoadFFmpeg();

// What the program does when FFmpeg cannot be loaded: called on every thread
// that needs FFmpeg after the load failed (the background load's thread, and
// any thread that calls an FFmpeg function), with a text that names the
// library or function and the loader's reason. The handler is not expected
// to return: it tells the user and ends the program, or parks its thread
// until the program ends.
using FFmpegLoadFailureHandler = void (*)(const char* what);
void SetFFmpegLoadFailureHandler(FFmpegLoadFailureHandler handler);

// Starts LoadFFmpeg on a background thread and returns at once; a forwarder
// called meanwhile waits for that load to finish.
void PreloadFFmpegInBackground();

}  // namespace orv
