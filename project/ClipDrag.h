#pragma once
// The drag object of a clip-tile drag: the picture that moves with the mouse
// (a copy of the tile with a light and a dark frame, and a stack of narrow
// slices behind it when several clips are selected), its hot spot, and the
// cursor rules; plus the tests that tell drop targets whether a drag comes
// from a clip tile.

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace orv {

// Cursor codes of the drag (the values the class library gives them).
constexpr int crNone = -1;
constexpr int crDrag = -12;
constexpr int crNoDrop = -13;

class TImageDragObjEx : public QObject {
  Q_OBJECT

 public:
  explicit TImageDragObjEx(QWidget* control);
  ~TImageDragObjEx() override;

  // The control the image was taken from (set by BuildDragImage).
  QPointer<QWidget> SourceControl;
  bool ImageShown = false;

  // crNoDrop when the target does not accept; otherwise crNone while the
  // picture is shown (it takes the cursor's place), else crDrag.
  int GetDragCursor(bool accepted, int x, int y) const;
  const QImage& GetDragImages() const { return dragImage_; }
  QPoint HotSpot() const { return hotSpot_; }

  // Builds the picture from the control. Values below 1 take the control's
  // size (source) or the source size (destination). count > 1 adds
  // min(count - 1, 10) slices of the tile's rightmost columns, 10 pixels
  // each, or 50 / slices when there are more than 5.
  bool BuildDragImage(QWidget* control, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int hotX, int hotY,
                      int count);

 private:
  QPointer<QWidget> control_;
  QImage dragImage_;
  QPoint hotSpot_;
};

// True when the object is a clip tile.
bool IsMovieClip2(const QObject* object);
// For a drag object, the control its image came from; otherwise the object.
QObject* GetDragSourceControl(QObject* object);
// Whether a drag comes from a clip tile.
bool IsMovieClip2DragSource(QObject* source);

// Cursor shape of a drag cursor code.
Qt::CursorShape DragCursorShape(int code);

}  // namespace orv
