#pragma once
// The player's side of key-only delivery: the options, the rate bands that
// switch our splitter's read loop to keyframes only, and the state the
// windows read and save. Process-wide (both players share one set of
// switches); everything here runs on the user-interface thread.

#include <cstdint>

namespace orv {

class SDXMediaPlayClass;

// Stores the five options (the main window passes 1 for the first).
void SetLavSkipOptions(int32_t alwaysSkipFrame20, int32_t alwaysSkipFrame4, int32_t allowFrameSkip4,
                       int32_t allowFrameSkip2, int32_t skipFrameKeyItvType);
// Stores the interval type; a change recomputes the key spacing.
void SetLavSkipInterval(SDXMediaPlayClass* player, int32_t itvType);
// Stores four options and adapts the running playback.
void ApplyLavSkipOptions(SDXMediaPlayClass* player, int32_t alwaysSkipFrame20, int32_t alwaysSkipFrame4,
                         int32_t allowFrameSkip4, int32_t allowFrameSkip2);
// After every open and re-open.
void InstallLavHooks(SDXMediaPlayClass* player);
// Key-only delivery off (a window closes its media).
void ResetLavHookState();
// Every rate the player sets: keepState 0 after a rate change, 1 when the
// rate goes back to 1.0 for a pause or returns before playing.
void SetLavSkipRate(SDXMediaPlayClass* player, int32_t keepState, float rate);
// True when key-only delivery is (or now gets) on for a rate the options force.
bool LavSkipNeeded(SDXMediaPlayClass* player, float rate);
// Switches key-only delivery on where the options allow it.
bool UpdateLavHooks(SDXMediaPlayClass* player, bool resetCountOnly, bool* outStarted, bool* outWasActive, float rate);
void GetLavSkipState(SDXMediaPlayClass* player, bool* outActive, bool* outArmed);
// SkipActive, SkipArmed, SkipCount, HookRatePercent, KeySpacingUs, PsTsMode,
// Mpeg1Mode, the first `count` (up to 7) of them.
void GetLavHookState(int32_t* record, int32_t count);
void SetLavHookState(const int32_t* record, int32_t count);
void LavHookIdle();
// Recomputes KeySpacingUs for the rate (and HookRatePercent above 0.0001).
void ComputeKeySpacing(SDXMediaPlayClass* player, float rate);
// Whether the video decoder in use keeps up with keyframes only.
bool LavSkipDecoderSupported(SDXMediaPlayClass* player);

}  // namespace orv
