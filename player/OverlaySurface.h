#pragma once
// The small overlay some older video paths needed on screen while a graph is
// built or the video filter is relinked. One set of state serves every player
// of the process: the display layer is loaded by the first player that claims
// an overlay and stays owned by it (by its cookie) until that player drops it.
//
// No display layer here offers overlay surfaces: the support test answers
// false, so a claim loads the layer, finds no overlay support and holds
// nothing, and playback goes on as it does without an overlay.
#include <cstdint>

class QWidget;

namespace orv {

void LoadDdraw(uint32_t cookie);
void UnloadDdraw(uint32_t cookie);
// Creates and shows the overlay over scrollBox's top-left corner when the
// display supports one; otherwise nothing is held and nothing is reported.
void ClaimOverlay(uint32_t cookie, QWidget* scrollBox);
void ReleaseOverlay();
void DropOverlay(uint32_t cookie);

// State, for the player's checks and for tests.
uint32_t OverlayLayerOwner();
bool OverlayLayerLoaded();
bool OverlayHeld();
// Whether the display supports overlay surfaces (never, here).
bool DisplaySupportsOverlay();

}  // namespace orv
