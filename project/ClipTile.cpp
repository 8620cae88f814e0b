/*
 * Draws the tile of a clip and runs a mouse drag from it inside its own window. The setters store
 * a value and ask for a repaint; paintEvent then draws the panel, the content and last the OnPaint
 * hook. A drag goes from BeginDrag through DragMoveTo on mouse moves to EndDrag on the left
 * release, and both of the latter ask DragTargetAt which control lies under the pointer. Controls
 * that are not tiles join in through a handler table shared by the whole program. The
 * application's override cursor is pushed when a drag starts and has to be popped once, in EndDrag
 * or in the destructor.
 */
#include "project/ClipTile.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "project/ClipDrag.h"

namespace orv {

namespace {

using DragOverHandler = std::function<bool(QObject*, QPoint)>;

// The table is built on the first call, so it does not depend on the order in which static objects
// are set up. Its keys are plain pointers that keep no control alive.
QHash<QWidget*, DragOverHandler>& DragHandlers() {
  static QHash<QWidget*, DragOverHandler> handlers;
  return handlers;
}

// The floating picture of a drag: a top-level window without frame that the
// mouse passes through.
class DragPictureWindow : public QWidget {
 public:
  explicit DragPictureWindow(const QImage& image)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), image_(image) {
    // The window moves with the pointer, so without this it could take mouse events meant for what
    // lies below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(image.size());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, image_);
  }

 private:
  QImage image_;
};

}  // namespace

void SetClipDragOverHandler(QWidget* control, DragOverHandler handler) {
  if (!control) return;
  if (!handler) {
    DragHandlers().remove(control);
    return;
  }
  DragHandlers().insert(control, std::move(handler));
  // Removes the entry with its control; a stale key could otherwise match a later widget at the
  // same address. Removing a key that is already gone does nothing.
  QObject::connect(control, &QObject::destroyed, [control] { DragHandlers().remove(control); });
}

TMovieClip2::TMovieClip2(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

TMovieClip2::~TMovieClip2() {
  // Override cursors form a stack for the whole application, so a tile destroyed during its drag
  // has to take its own cursor off or it would stay.
  if (dragging_) QGuiApplication::restoreOverrideCursor();
}

void TMovieClip2::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

// An equal value returns early, so setting the same state again costs no repaint.
#define ORV_TILE_SETTER(Name, field, Type) \
  void TMovieClip2::Set##Name(Type value) { \
    if (field == value) return;             \
    field = value;                          \
    update();                               \
  }
ORV_TILE_SETTER(Text1, text1_, const QString&)
ORV_TILE_SETTER(Text2, text2_, const QString&)
ORV_TILE_SETTER(Focused, focused_, bool)
ORV_TILE_SETTER(Selected, selected_, bool)
ORV_TILE_SETTER(ParentFocused, parentFocused_, bool)
ORV_TILE_SETTER(ColorText1, colorText1_, const QColor&)
ORV_TILE_SETTER(ColorText2, colorText2_, const QColor&)
ORV_TILE_SETTER(ColorFocusRect, colorFocusRect_, const QColor&)
ORV_TILE_SETTER(PicStretch, picStretch_, bool)
ORV_TILE_SETTER(Color, color_, const QColor&)
#undef ORV_TILE_SETTER

void TMovieClip2::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The panel: its colour and a one-pixel raised bevel.
  p.fillRect(rect(), color_);
  const int w = width();
  const int h = height();
  p.setPen(color_.lighter(150));
  p.drawLine(0, 0, w - 1, 0);
  p.drawLine(0, 0, 0, h - 1);
  p.setPen(color_.darker(200));
  p.drawLine(w - 1, 0, w - 1, h - 1);
  p.drawLine(0, h - 1, w - 1, h - 1);
  DrawContent(p);
  if (OnPaint) OnPaint(this, p);
}

void TMovieClip2::DrawContent(QPainter& p) {
  p.save();
  const QRect area(8, 12, 60, 45);
  if (!picture_.isNull()) {
    if (picStretch_) {
      p.drawImage(area, picture_);
    } else {
      // Unstretched pictures are centred: a larger side is cropped, a smaller one padded with
      // black. A 100 x 30 picture gives sx = 20, cw = 60 and dx = 8 across, and dy = 12 + 7 = 19
      // with ch = 30 down.
      const int w = picture_.width();
      const int h = picture_.height();
      if (w < 60 || h < 45) p.fillRect(area, Qt::black);
      int sx = 0, dx = 8, cw = w;
      if (w >= 60) {
        sx = (w - 60) / 2;
        cw = 60;
      } else {
        dx = 8 + (60 - w) / 2;
      }
      int sy = 0, dy = 12, ch = h;
      if (h >= 45) {
        sy = (h - 45) / 2;
        ch = 45;
      } else {
        dy = 12 + (45 - h) / 2;
      }
      p.drawImage(QPoint(dx, dy), picture_, QRect(sx, sy, cw, ch));
    }
  }
  const QFontMetrics fm(font());
  // The first copy at x = 78 is drawn at whatever width. A further one needs more than 400 pixels
  // to its right: at width 1300 the copy at 878 is drawn, since 1278 < 1300, and the one at 1678
  // is not.
  auto drawText = [&](const QString& text, const QColor& colour, int y) {
    p.setPen(colour);
    // The copies every 800 pixels keep the name in view on very wide tiles.
    for (int x = 78; x == 78 || x + 400 < width(); x += 800) p.drawText(x, y + fm.ascent(), text);
  };
  drawText(text1_, colorText1_, 16);
  drawText(text2_, colorText2_, 39);
  if (focused_ && parentFocused_) {
    QPen pen(colorFocusRect_, 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const int W = width();
    const int H = height();
    p.drawPolyline(QPolygon({QPoint(2, 2), QPoint(W - 3, 2), QPoint(W - 3, H - 3), QPoint(2, H - 3), QPoint(2, 2)}));
  }
  p.restore();
}

void TMovieClip2::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) OnMouseDown(this, event->button(), event->modifiers(), event->position().toPoint());
  event->accept();
}

void TMovieClip2::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    DragMoveTo(event->globalPosition());
  } else if (OnMouseMove) {
    OnMouseMove(this, event->buttons(), event->modifiers(), event->position().toPoint());
    // A drag started by the handler shows its picture at once.
    if (dragging_) DragMoveTo(event->globalPosition());
  }
  event->accept();
}

void TMovieClip2::mouseReleaseEvent(QMouseEvent* event) {
  // Other buttons released during a drag go to OnMouseUp and leave the drag running.
  if (dragging_ && event->button() == Qt::LeftButton) {
    EndDrag(event->globalPosition());
  } else if (OnMouseUp) {
    OnMouseUp(this, event->button(), event->modifiers(), event->position().toPoint());
  }
  event->accept();
}

void TMovieClip2::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick(this);
  event->accept();
}

void TMovieClip2::contextMenuEvent(QContextMenuEvent* event) {
  if (PopupMenu) PopupMenu->popup(event->globalPos());
  event->accept();
}

void TMovieClip2::BeginDrag() {
  if (dragging_) return;
  // The tile takes ownership of the object the handler returns; null means a plain drag with the
  // tile itself as source.
  dragObject_.reset(OnStartDrag ? OnStartDrag(this) : nullptr);
  dragging_ = true;
  dragCursor_ = Qt::ArrowCursor;
  QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  // The picture window is created hidden. DragMoveTo places it before showing it, so it does not
  // flash up at a wrong position.
  if (dragObject_ && dragObject_->ImageShown && !dragObject_->GetDragImages().isNull()) {
    dragPicture_ = std::make_unique<DragPictureWindow>(dragObject_->GetDragImages());
  }
}

QWidget* TMovieClip2::DragTargetAt(const QPointF& globalPos, QPoint* local, bool* accepted) {
  *accepted = false;
  QWidget* top = window();
  const QPoint inTop = top->mapFromGlobal(globalPos).toPoint();
  QWidget* w = top->rect().contains(inTop) ? top->childAt(inTop) : nullptr;
  // childAt gives null over the bare background of the window, so the window itself is tried as a
  // target.
  if (!w && top->rect().contains(inTop)) w = top;
  QObject* source = dragObject_ ? static_cast<QObject*>(dragObject_.get()) : static_cast<QObject*>(this);
  // Walks from the innermost widget outwards. The first tile or registered control ends the search
  // even when it refuses, so a parent is not asked in its place.
  for (; w; w = w->parentWidget()) {
    const QPoint at = w->mapFromGlobal(globalPos).toPoint();
    if (auto* tile = qobject_cast<TMovieClip2*>(w)) {
      *local = at;
      *accepted = tile->OnDragOver && tile->OnDragOver(tile, source, at);
      return w;
    }
    auto it = DragHandlers().find(w);
    if (it != DragHandlers().end()) {
      *local = at;
      *accepted = it.value()(source, at);
      return w;
    }
  }
  return nullptr;
}

void TMovieClip2::DragMoveTo(const QPointF& globalPos) {
  QPoint local;
  bool accepted = false;
  DragTargetAt(globalPos, &local, &accepted);
  const int code = dragObject_ ? dragObject_->GetDragCursor(accepted, local.x(), local.y())
                               : (accepted ? crDrag : crNoDrop);
  dragCursor_ = DragCursorShape(code);
  QGuiApplication::changeOverrideCursor(QCursor(static_cast<Qt::CursorShape>(dragCursor_)));
  if (dragPicture_) {
    // dragObject_ is set whenever dragPicture_ is: BeginDrag makes the picture from the object,
    // and EndDrag drops the picture first.
    dragPicture_->move(globalPos.toPoint() - dragObject_->HotSpot());
    if (!dragPicture_->isVisible()) dragPicture_->show();
  }
}

void TMovieClip2::EndDrag(const QPointF& globalPos) {
  QPoint local;
  bool accepted = false;
  QWidget* target = DragTargetAt(globalPos, &local, &accepted);
  // The drag state is cleared before OnEndDrag runs, so the handler sees Dragging() as false and
  // may begin another drag.
  dragging_ = false;
  dragPicture_.reset();
  QGuiApplication::restoreOverrideCursor();
  dragCursor_ = Qt::ArrowCursor;
  // The drag object goes with the drag, after the end handler saw it.
  std::unique_ptr<TImageDragObjEx> done = std::move(dragObject_);
  if (OnEndDrag) OnEndDrag(this, accepted ? target : nullptr, local);
}

}  // namespace orv

// The meta-object of this file's class, compiled here rather than in one
// shared object, so that a program linking this library takes it only when
// it uses the class.
#include "moc_ClipTile.cpp"
