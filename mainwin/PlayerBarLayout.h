#pragma once
// Placement of the 10-second seek bar between the rate group on its left and
// the zoom group on its right, in pixels within the player bar.

namespace orv {

struct SeekRowInput {
  int barWidth = 0;
  int limit = 0;  // the width limit option; 100 or less is none
  int speedBgWidth = 0, speedToggleWidth = 0;
  int zoomBgWidth = 0, zoomToggleWidth = 0;
  int priorCapWidth = 0;
};

struct SeekRowPlacement {
  int speedBgLeft = 0, speedToggleLeft = 0, priorCapLeft = 0;
  int zoomBgLeft = 0, zoomToggleLeft = 0, nextCapLeft = 0;
  int seekLeft = 0, seekWidth = 0;
};

// A limit below the free width moves both groups inward by half the surplus,
// so the bar comes out about `limit` pixels wide; the bar is never narrower
// than 40 pixels.
SeekRowPlacement LayoutSeek2Row(const SeekRowInput& in);

}  // namespace orv
