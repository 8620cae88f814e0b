#pragma once
// The tile of one clip on the clip strip: a dark panel with the 60 x 45
// thumbnail at its left, the file name and the time range beside it, and a
// dotted focus frame. The tile only paints what it is given; the clip sets
// its colour, texts and flags.
//
// The tile also runs the drag of clips along the strip inside the program's
// own windows (no platform drag and drop): BeginDrag starts it, the tile keeps
// the mouse while the button is held, asks the control under the pointer
// whether it accepts, shows the drag picture beside the pointer and ends the
// drag on release. Tests drive it with plain mouse events.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace orv {

class TImageDragObjEx;

class TMovieClip2 : public QWidget {
  Q_OBJECT

 public:
  explicit TMovieClip2(QWidget* parent = nullptr);
  ~TMovieClip2() override;

  const QImage& Picture() const { return picture_; }
  void SetPicture(const QImage& picture);
  const QString& Text1() const { return text1_; }
  void SetText1(const QString& value);
  const QString& Text2() const { return text2_; }
  void SetText2(const QString& value);
  bool Focused() const { return focused_; }
  void SetFocused(bool value);
  bool Selected() const { return selected_; }
  void SetSelected(bool value);
  bool ParentFocused() const { return parentFocused_; }
  void SetParentFocused(bool value);
  QColor ColorText1() const { return colorText1_; }
  void SetColorText1(const QColor& value);
  QColor ColorText2() const { return colorText2_; }
  void SetColorText2(const QColor& value);
  QColor ColorFocusRect() const { return colorFocusRect_; }
  void SetColorFocusRect(const QColor& value);
  bool PicStretch() const { return picStretch_; }
  void SetPicStretch(bool value);
  // The panel colour.
  QColor Color() const { return color_; }
  void SetColor(const QColor& value);
  // A small number the owner keeps with the tile (the popup tile's target top).
  int Tag = 0;
  // Shown on a right click after the mouse-down handler ran.
  QPointer<QMenu> PopupMenu;

  // Events. Positions are in this tile's coordinates.
  std::function<void(TMovieClip2*, QPainter&)> OnPaint;  // after the tile painted itself
  std::function<void(TMovieClip2*)> OnDblClick;
  std::function<void(TMovieClip2*, Qt::MouseButton, Qt::KeyboardModifiers, QPoint)> OnMouseDown;
  std::function<void(TMovieClip2*, Qt::MouseButtons, Qt::KeyboardModifiers, QPoint)> OnMouseMove;
  std::function<void(TMovieClip2*, Qt::MouseButton, Qt::KeyboardModifiers, QPoint)> OnMouseUp;
  // Answers the drag object of a starting drag, or null for the plain one.
  std::function<TImageDragObjEx*(TMovieClip2*)> OnStartDrag;
  // The drop target (null when none accepted) and the position in its coordinates.
  std::function<void(TMovieClip2*, QWidget* target, QPoint pos)> OnEndDrag;
  // Another drag passes over this tile; `source` is the drag object or the
  // dragged tile. Answers whether the tile accepts a drop.
  std::function<bool(TMovieClip2*, QObject* source, QPoint pos)> OnDragOver;

  // Starts dragging this tile at once; the drag ends with the next release
  // of the left button.
  void BeginDrag();
  bool Dragging() const { return dragging_; }
  // The drag object of the running drag (null for the plain one or none).
  TImageDragObjEx* DragObject() const { return dragObject_.get(); }

  // Paints the thumbnail, the texts and the focus frame (after the panel).
  void DrawContent(QPainter& p);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void DragMoveTo(const QPointF& globalPos);
  void EndDrag(const QPointF& globalPos);
  // The control under a point of the screen that takes part in the drag and
  // the point in its coordinates; null when none does.
  QWidget* DragTargetAt(const QPointF& globalPos, QPoint* local, bool* accepted);

  QImage picture_;
  QString text1_;
  QString text2_;
  bool focused_ = false;
  bool selected_ = false;
  bool parentFocused_ = false;
  QColor colorText1_{0, 0, 0};
  QColor colorText2_{0, 0, 0};
  QColor colorFocusRect_{255, 255, 0};
  QColor color_{240, 240, 240};
  bool picStretch_ = true;

  bool dragging_ = false;
  std::unique_ptr<TImageDragObjEx> dragObject_;
  std::unique_ptr<QWidget> dragPicture_;
  int dragCursor_ = Qt::ArrowCursor;
};

// Lets a control that is not a clip tile take part in tile drags: `handler`
// answers whether it accepts a drop of `source` at `pos` (its coordinates).
// The handler goes with the control.
void SetClipDragOverHandler(QWidget* control, std::function<bool(QObject* source, QPoint pos)> handler);

}  // namespace orv
