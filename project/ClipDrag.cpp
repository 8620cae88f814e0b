#include "project/ClipDrag.h"

#include <QPainter>
#include <QPixmap>

#include "project/ClipTile.h"

namespace orv {

TImageDragObjEx::TImageDragObjEx(QWidget* control) : control_(control) {}

TImageDragObjEx::~TImageDragObjEx() = default;

int TImageDragObjEx::GetDragCursor(bool accepted, int, int) const {
  if (!accepted) return crNoDrop;
  return ImageShown ? crNone : crDrag;
}

bool TImageDragObjEx::BuildDragImage(QWidget* control, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                                     int hotX, int hotY, int count) {
  if (!control) return false;
  if (srcWidth < 1) srcWidth = control->width();
  if (srcHeight < 1) srcHeight = control->height();
  if (dstWidth < 1) dstWidth = srcWidth;
  if (dstHeight < 1) dstHeight = srcHeight;
  if (srcWidth < 1 || srcHeight < 1) return false;
  int copies = 0;
  if (count > 1) copies = std::min(count - 1, 10);
  const int step = copies > 5 ? 50 / copies : 10;

  QImage image(dstWidth + copies * step, dstHeight, QImage::Format_RGB888);
  if (image.isNull()) return false;
  image.fill(Qt::black);
  // The control paints itself into the grab, never from a hardware surface,
  // so the copy needs no intermediate bitmap to fall back on.
  const QPixmap shot = control->grab(QRect(0, 0, srcWidth, srcHeight));
  if (shot.isNull()) return false;
  {
    QPainter p(&image);
    p.drawPixmap(QRect(0, 0, dstWidth, dstHeight), shot, QRect(0, 0, shot.width(), shot.height()));
    p.setPen(QPen(Qt::white, 1));
    p.drawPolyline(QPolygon({QPoint(0, 0), QPoint(dstWidth - 1, 0), QPoint(dstWidth - 1, dstHeight - 1),
                             QPoint(0, dstHeight - 1), QPoint(0, 0)}));
    p.setPen(QPen(Qt::black, 1));
    p.drawPolyline(QPolygon({QPoint(1, 1), QPoint(dstWidth - 2, 1), QPoint(dstWidth - 2, dstHeight - 2),
                             QPoint(1, dstHeight - 2), QPoint(1, 1)}));
  }
  // The stack: the rightmost columns of the framed tile picture, repeated.
  const int from = std::max(0, dstWidth - step);
  const QImage slice = image.copy(from, 0, dstWidth - from, dstHeight);
  {
    QPainter p(&image);
    for (int i = 0; i < copies; ++i) p.drawImage(dstWidth + i * step, 0, slice);
  }
  dragImage_ = image;
  hotSpot_ = QPoint(hotX, hotY);
  SourceControl = control;
  return true;
}

bool IsMovieClip2(const QObject* object) { return qobject_cast<const TMovieClip2*>(object) != nullptr; }

QObject* GetDragSourceControl(QObject* object) {
  if (!object) return nullptr;
  if (auto* drag = qobject_cast<TImageDragObjEx*>(object)) return drag->SourceControl.data();
  return object;
}

bool IsMovieClip2DragSource(QObject* source) { return IsMovieClip2(GetDragSourceControl(source)); }

Qt::CursorShape DragCursorShape(int code) {
  switch (code) {
    case crNoDrop:
      return Qt::ForbiddenCursor;
    case crNone:
      return Qt::BlankCursor;
    case crDrag:
      return Qt::DragMoveCursor;
    default:
      return Qt::ArrowCursor;
  }
}

}  // namespace orv

// The meta-object of this file's class, compiled here rather than in one
// shared object, so that a program linking this library takes it only when
// it uses the class.
#include "moc_ClipDrag.cpp"
