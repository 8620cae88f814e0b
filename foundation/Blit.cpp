/*
 * Copies picture rectangles onto a canvas in two stages. Both public blits build their rectangles
 * and pass them to SafeCopy, which first lets the source draw itself and, if it refuses, reads its
 * pixels and draws them through an image of the requested depth. ImageBlitSource is the source for
 * still pictures.
 */
#include "foundation/Blit.h"

#include <QPainter>

namespace orv {

// The rectangle must lie wholly inside the picture; one that sticks out by a single pixel is
// refused, not clipped.
bool ImageBlitSource::DrawTo(QPainter& canvas, const QRect& target, const QRect& source) {
  if (image_.isNull() || !image_.rect().contains(source)) return false;
  canvas.drawImage(target, image_, source);
  return true;
}

QImage ImageBlitSource::Read(const QRect& source) {
  if (image_.isNull() || !image_.rect().contains(source)) return {};
  return image_.copy(source);
}

QImage MakeBlitIntermediate(int bitCount, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  switch (bitCount) {
    case 8: {
      QImage image(width, height, QImage::Format_Indexed8);
      // A 3-3-2 colour cube: red outermost, blue innermost.
      QList<QRgb> table;
      // The append order makes the index r * 32 + g * 4 + b, so pure red (7, 0, 0) is entry 224.
      // The factors stretch each range to 255: 7 * 36.5 is 255.5, cut to 255, and 3 * 85 is 255.
      table.reserve(256);
      for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
          for (int b = 0; b < 4; ++b)
            table.append(qRgb(static_cast<int>(r * 36.5), static_cast<int>(g * 36.5), b * 85));
      image.setColorTable(table);
      return image;
    }
    case 16: return QImage(width, height, QImage::Format_RGB16);
    case 24: return QImage(width, height, QImage::Format_RGB888);
    case 32: return QImage(width, height, QImage::Format_RGB32);
    default: return {};
  }
}

namespace {

// Direct copy first; when the source refuses, read its pixels into the
// intermediate image (stretched to the target size) and draw that.
int SafeCopy(QPainter& canvas, const QRect& target, BlitSource& source, const QRect& from, uint32_t rop,
             int bitCount) {
  // Checked before save(), so a rejected call leaves the painter untouched.
  if (rop != SRCCOPY || !canvas.isActive() || target.isEmpty() || from.isEmpty()) return 0;
  canvas.save();
  // Source mode replaces the canvas pixels, alpha included, instead of blending over them.
  canvas.setCompositionMode(QPainter::CompositionMode_Source);
  int answer = source.DrawTo(canvas, target, from) ? 1 : 0;
  if (!answer) {
    QImage intermediate = MakeBlitIntermediate(bitCount, target.width(), target.height());
    const QImage pixels = source.Read(from);
    if (!intermediate.isNull() && !pixels.isNull()) {
      const QImage scaled = pixels.size() == target.size() ? pixels : pixels.scaled(target.size());
      if (intermediate.format() == QImage::Format_Indexed8) {
        // QPainter cannot paint on an indexed image, so the pixels are converted to the cube's
        // colour table and replace the intermediate.
        intermediate = scaled.convertToFormat(QImage::Format_Indexed8, intermediate.colorTable(), Qt::ThresholdDither);
      } else {
        // The else block ends this painter before the image is drawn onto the canvas.
        QPainter into(&intermediate);
        into.setCompositionMode(QPainter::CompositionMode_Source);
        into.drawImage(0, 0, scaled);
      }
      canvas.drawImage(target.topLeft(), intermediate);
      answer = 1;
    }
  }
  canvas.restore();
  return answer;
}

}  // namespace

int StretchBltSafe(QPainter& canvas, int x, int y, int w, int h, BlitSource& source, int sx, int sy, int sw, int sh,
                   uint32_t rop, int bitCount) {
  return SafeCopy(canvas, QRect(x, y, w, h), source, QRect(sx, sy, sw, sh), rop, bitCount);
}

int BitBltSafe(QPainter& canvas, int x, int y, int w, int h, BlitSource& source, int sx, int sy, uint32_t rop,
               int bitCount) {
  return SafeCopy(canvas, QRect(x, y, w, h), source, QRect(sx, sy, w, h), rop, bitCount);
}

}  // namespace orv
