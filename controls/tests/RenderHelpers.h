#pragma once
// Helpers of the component tests: offscreen renders and pixel queries.

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QWidget>

#include <ostream>
#include <QString>
#include <QStringList>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }

namespace orv::test {

// Renders a widget into an RGB32 image of its size.
inline QImage RenderWidget(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_RGB32);
  image.fill(Qt::magenta);
  widget.render(&image);
  return image;
}

inline void SetBackground(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, color);
  widget.setPalette(palette);
}

// The smallest rectangle around every pixel of a colour inside `area`;
// a null rectangle when there is none.
inline QRect BoundsOfColor(const QImage& image, const QColor& color, QRect area = QRect()) {
  area = area.isNull() ? image.rect() : area.intersected(image.rect());
  QRect bounds;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) == color.rgb()) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

}  // namespace orv::test
