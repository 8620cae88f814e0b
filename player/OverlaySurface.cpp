#include "player/OverlaySurface.h"

#include <QWidget>

namespace orv {
namespace {
struct OverlayState {
  bool loaded = false;  // the display layer and its create entry
  uint32_t owner = 0;
  bool held = false;
};
OverlayState& State() {
  static OverlayState s;
  return s;
}
}  // namespace

bool DisplaySupportsOverlay() { return false; }

void LoadDdraw(uint32_t cookie) {
  OverlayState& s = State();
  if (s.loaded || s.owner != 0) return;
  UnloadDdraw(cookie);
  s.loaded = true;
  s.owner = cookie;
}

void UnloadDdraw(uint32_t cookie) {
  OverlayState& s = State();
  if (s.owner != 0 && s.owner != cookie) return;
  s.owner = 0;
  s.loaded = false;
}

void ClaimOverlay(uint32_t cookie, QWidget* scrollBox) {
  OverlayState& s = State();
  if (!scrollBox || s.held) return;
  LoadDdraw(cookie);
  if (!s.loaded) return;
  // The display layer is asked for overlay support before anything is
  // created; without it the claim ends with nothing held and the layer stays
  // loaded for the next claim.
  if (!DisplaySupportsOverlay()) return;
  s.held = true;
}

void ReleaseOverlay() { State().held = false; }

void DropOverlay(uint32_t cookie) {
  ReleaseOverlay();
  UnloadDdraw(cookie);
}

uint32_t OverlayLayerOwner() { return State().owner; }
bool OverlayLayerLoaded() { return State().loaded; }
bool OverlayHeld() { return State().held; }

}  // namespace orv
