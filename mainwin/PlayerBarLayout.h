#pragma once
// Placement of the 10-second seek bar between the rate group on its left and
// the zoom group on its right, in pixels within the player bar; where the
// button-list editor goes over the bar.
#include <QPoint>
#include <QRect>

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

namespace orv {

// Where the button-list editor goes once it was placed beside the window
// (`dialog` in screen coordinates): lifted so that its bottom stays 10 pixels
// above the selection-start button (top `selStartTop`), but its top not above
// 20, and centred over the player bar, but its left not below 20.
QPoint EditBtnListPosition(const QRect& dialog, int selStartTop, int barLeft, int barWidth);

}  // namespace orv
