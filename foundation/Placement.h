#pragma once
// Placement of secondary windows and sizing of dialog buttons.
//
// The arithmetic lives in pure functions over rectangles so that it can be
// checked without a screen; the widget functions read the geometry of the
// forms, the screen and the cursor and apply the result.

#include <cstdint>

#include <QPoint>
#include <QRect>
#include <QSize>

class QAbstractItemView;
class QPushButton;
class QWidget;

namespace orv {

// Where a secondary window should appear. Each value is a screen coordinate or
// NotSet; values left NotSet do not constrain the window.
struct TMsgBoxPlacement {
  static constexpr int32_t NotSet = INT32_MIN;  // 0x80000000

  int32_t CenterX = NotSet;
  int32_t MinLeft = NotSet;
  int32_t MaxRight = NotSet;
  int32_t CenterY = NotSet;
  int32_t MinTop = NotSet;
  int32_t MaxBottom = NotSet;

  void Reset() { *this = TMsgBoxPlacement{}; }
  static bool IsSet(int32_t v) { return v != NotSet; }
};

// ---- pure arithmetic -------------------------------------------------------

// Size of a button that shows a caption of the given text extent: text width
// + 24 (at least 90 for text narrower than 66), text height + 12 (at least 25
// for text lower than 13).
QSize ButtonSizeForCaption(QSize textExtent);

// Top-left corner of a form of `formSize` beside (or, with both centre flags,
// centred over) the reference rectangle on a screen of `screenSize` whose
// origin is (0, 0).
QPoint PlaceBesidePosition(QSize formSize, QRect reference, QSize screenSize, bool centreHorizontally,
                           bool centreVertically);

// Inputs of PlaceFormAtPosition.
struct PlaceAtInput {
  QSize formSize;
  QRect screen;          // the screen the form starts centred on
  QRect ownerClient;     // owner control's client area in screen coordinates; null when the owner is no control
  QRect desktop;         // the whole desktop the form must stay inside
  QPoint cursor;         // mouse position in screen coordinates
  const TMsgBoxPlacement* placement = nullptr;
};

// Top-left corner of a form placed as PlaceFormAt does.
QPoint PlaceFormAtPosition(const PlaceAtInput& in);

// Vertical scroll distance (pixels) that brings a focused item to the top
// (position 0: one pixel below the column headers, or 1 without headers), the
// middle (1) or near the bottom (any other value: 30 pixels above it).
// itemTop/itemBottom are in the list's client coordinates (including the
// header area), headerHeight is 0 when the list shows no column headers.
int FocusedItemScrollDelta(int itemTop, int itemBottom, int listHeight, int headerHeight, int position);

// ---- widget functions ------------------------------------------------------

// Sizes the button to its caption measured with the form's font.
void FitButtonToCaption(QWidget* form, QPushButton* button);

// Places `form` beside `reference` and keeps it on the screen.
void PlaceFormBeside(QWidget* form, QWidget* reference, bool centreHorizontally, bool centreVertically);

// Places `form` centred on the screen (or on its parent control), then applies
// the placement request when given, lifts it above the mouse cursor when the
// cursor lies inside it, and keeps it inside the desktop.
void PlaceFormAt(QWidget* form, const TMsgBoxPlacement* placement);

// Scrolls the list so that its current (focused) item stands at the top (0),
// in the middle (1) or near the bottom (other values). Nothing without one.
void ScrollFocusedItem(QAbstractItemView* list, int position);

}  // namespace orv
