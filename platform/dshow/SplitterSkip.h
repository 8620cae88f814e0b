#pragma once
// Key-only delivery of our splitter at high playback rates: the process-wide
// switches that the player sets on the user-interface thread and the
// splitter's read loop reads on its own thread (single 32-bit values, no
// lock), and the spacing rule between the keyframes let through.

#include <atomic>
#include <cstdint>

namespace orv {

struct SplitterSkipSwitches {
  // Options.
  std::atomic<int32_t> AlwaysSkipFrame20{1};
  std::atomic<int32_t> AlwaysSkipFrame4{0};
  std::atomic<int32_t> AllowFrameSkip4{1};
  std::atomic<int32_t> AllowFrameSkip2{0};
  std::atomic<int32_t> SkipFrameKeyItvType{1};
  // Skip state.
  std::atomic<int32_t> SkipActive{0};
  std::atomic<int32_t> SkipArmed{0};
  std::atomic<int32_t> SkipCount{0};
  std::atomic<int32_t> HookRatePercent{100};
  std::atomic<int32_t> KeySpacingUs{166666};
  std::atomic<int32_t> PsTsMode{0};
  std::atomic<int32_t> Mpeg1Mode{0};
  // The read loop checks the opened file once (ContextCheckPending), and
  // filters only while the check passed (ContextOk).
  std::atomic<int32_t> ContextCheckPending{1};
  std::atomic<int32_t> ContextOk{0};
  // The next keyframe search first repairs a wrong stream start time.
  std::atomic<int32_t> StartFixPending{1};
  // The read loop filters packets (switched on the first time key-only
  // delivery goes on); the seek runs the keyframe search (program and
  // transport streams).
  std::atomic<int32_t> ReadHookActive{0};
  std::atomic<int32_t> SeekHookActive{0};
  // Bumped by ResetKeyWindows; the read loop resets its per-stream windows
  // when it sees a new value.
  std::atomic<uint32_t> KeyWindowResets{0};
};

SplitterSkipSwitches& SplitterSkip();

// Asks the read loop to forget its per-stream key windows; only while
// key-only delivery is on.
void ResetKeyWindows();

// Pictures per second wanted while skipping, by interval type: 0 -> 2,
// 1 -> 6, 2 -> 15, 3 -> 999, any other -> 6.
int32_t SkipPicturesPerSecond(int32_t itvType);

// Minimum distance in milliseconds between two keyframes let through at
// ratePercent: pictures per second by the interval type, doubled (<= 6x),
// x1.5 (<= 10x) or x1.2 (<= 19x) for pictures up to 1920 x 1080 when below
// 15; then rate x 10 / fps, at least 1, at most 3000 in program and
// transport streams, exactly 1 for MPEG-1 video.
int32_t KeySpacingMs(int32_t ratePercent, int32_t itvType, int32_t sourceWidth, int32_t sourceHeight, bool psTs,
                     bool mpeg1);

}  // namespace orv
