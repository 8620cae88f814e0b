/*
 * Paints a clip tile in layers: background, the frame of QFrame, thumbnail, two text lines, dotted
 * selection frame, and finally whatever the OnPaint handler adds. The setters only store a value
 * and call update(), which queues a paint, so several changes in a row normally end in one redraw.
 * Painting reads the stored fields and changes none of them. DrawDottedPolyline is a free function
 * without state, so other components can call it with their own painter.
 */
#include "controls/MovieClip.h"

#include <QPaintEvent>
#include <QPainter>

namespace orv {

TMovieClip::TMovieClip(QWidget* parent) : QFrame(parent) {}

TMovieClip::~TMovieClip() = default;

void TMovieClip::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void TMovieClip::SetText1(const QString& value) {
  if (value == text1_) return;
  text1_ = value;
  update();
}

void TMovieClip::SetText2(const QString& value) {
  if (value == text2_) return;
  text2_ = value;
  update();
}

void TMovieClip::SetSelected(bool value) {
  if (value == selected_) return;
  selected_ = value;
  update();
}

void TMovieClip::SetParentFocused(bool value) {
  if (value == parentFocused_) return;
  parentFocused_ = value;
  update();
}

void TMovieClip::SetColorText1(const QColor& value) {
  if (value == colorText1_) return;
  colorText1_ = value;
  update();
}

void TMovieClip::SetColorText2(const QColor& value) {
  if (value == colorText2_) return;
  colorText2_ = value;
  update();
}

void TMovieClip::SetColorSelected(const QColor& value) {
  if (value == colorSelected_) return;
  colorSelected_ = value;
  update();
}

void TMovieClip::SetPicStretch(bool value) {
  if (value == picStretch_) return;
  picStretch_ = value;
  update();
}

void TMovieClip::paintEvent(QPaintEvent* event) {
  {
    // This painter must end before QFrame::paintEvent runs, because Qt allows only one active
    // painter on a widget at a time. The inner blocks exist for that reason.
    QPainter canvas(this);
    canvas.fillRect(rect(), palette().color(backgroundRole()));
  }
  QFrame::paintEvent(event);
  {
    QPainter canvas(this);
    MovieClipPaint(canvas);
  }
  // By now the second painter is closed, so the handler can open its own painter on the tile and
  // draw over everything.
  if (OnPaint) OnPaint(this);
}

void TMovieClip::MovieClipPaint(QPainter& canvas) {
  if (!picture_.isNull()) DrawThumbnail(canvas);
  canvas.setFont(font());
  canvas.setBrush(Qt::NoBrush);  // texts are drawn transparently
  DrawTextLine(canvas, text1_, colorText1_, kText1Top);
  DrawTextLine(canvas, text2_, colorText2_, kText2Top);
  if (selected_ && parentFocused_) DrawSelectionFrame(canvas);
}

void TMovieClip::DrawThumbnail(QPainter& canvas) {
  const QRect box(kBoxLeft, kBoxTop, kBoxWidth, kBoxHeight);
  // Stretching fills the box without keeping proportions: a 120 x 45 picture is squeezed to half
  // its width.
  if (picStretch_) {
    canvas.drawImage(box, picture_);
    return;
  }
  // Unscaled: the centre part of a large picture, or a small picture centred
  // in a black box.
  const int w = picture_.width();
  const int h = picture_.height();
  // One short side is enough to need the black fill. An 80 x 30 picture is cut to its columns 10
  // to 69 and drawn from row 12 + 7 = 19, which leaves 7 black rows above and 8 below.
  if (w < kBoxWidth || h < kBoxHeight) canvas.fillRect(box, Qt::black);
  QRect source;
  QPoint target;
  if (w >= kBoxWidth) {
    // The edge has to be set before the size: setLeft and setTop keep the opposite edge and so
    // change the size, which setWidth and setHeight then fix.
    source.setLeft((w - kBoxWidth) / 2);
    source.setWidth(kBoxWidth);
    target.setX(kBoxLeft);
  } else {
    source.setLeft(0);
    source.setWidth(w);
    target.setX(kBoxLeft + (kBoxWidth - w) / 2);
  }
  if (h >= kBoxHeight) {
    source.setTop((h - kBoxHeight) / 2);
    source.setHeight(kBoxHeight);
    target.setY(kBoxTop);
  } else {
    source.setTop(0);
    source.setHeight(h);
    target.setY(kBoxTop + (kBoxHeight - h) / 2);
  }
  canvas.drawImage(target, picture_, source);
}

void TMovieClip::DrawTextLine(QPainter& canvas, const QString& text, const QColor& color, int y) {
  if (text.isEmpty()) return;
  canvas.setPen(color);
  // The line repeats every 800 pixels on a wide tile while the next copy would
  // start at least 400 pixels before the right edge.
  int x = kTextLeft;
  // With x starting at 78, a tile 1278 pixels wide gets one copy, and one of 1279 gets a second at
  // 878.
  for (;;) {
    canvas.drawText(QRect(x, y, 100000, 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    if (x + 800 + 400 >= width()) break;
    x += 800;
  }
}

void TMovieClip::DrawSelectionFrame(QPainter& canvas) {
  const int w = width();
  const int h = height();
  // The first corner is repeated to close the frame, since the polyline stays open by itself. A
  // 100 x 70 tile gets its dots on columns 2 and 97 and rows 2 and 67.
  const QPoint corners[] = {QPoint(2, 2), QPoint(w - 3, 2), QPoint(w - 3, h - 3), QPoint(2, h - 3), QPoint(2, 2)};
  DrawDottedPolyline(canvas, colorSelected_, corners, 5);
}

void DrawDottedPolyline(QPainter& canvas, const QColor& color, const QPoint* points, int count) {
  // The dot pattern runs on across the corners, as one pen stroke would.
  int step = 0;
  for (int k = 0; k + 1 < count; ++k) {
    const QPoint a = points[k];
    const QPoint b = points[k + 1];
    const int dx = b.x() > a.x() ? 1 : (b.x() < a.x() ? -1 : 0);
    const int dy = b.y() > a.y() ? 1 : (b.y() < a.y() ? -1 : 0);
    // A slanted segment stepped by one pixel on both axes could miss b and never end. Two equal
    // points pass this test but paint nothing.
    if (dx != 0 && dy != 0) continue;  // only straight segments
    // Like a pen line, each segment leaves out its end point.
    for (QPoint p = a; p != b; p += QPoint(dx, dy)) {
      // The count is kept between segments: from (2,2) to (7,2) it paints columns 2, 4 and 6 and
      // ends at 5, so the corner (7,2) stays blank and (7,3) is painted.
      if (step++ % 2 == 0) canvas.fillRect(QRect(p, QSize(1, 1)), color);
    }
  }
}

}  // namespace orv
