#pragma once
// Copies of a picture rectangle onto a canvas that still arrive when the
// source refuses a direct copy: the pixels are then read into an intermediate
// image of a chosen depth and drawn from there.

#include <cstdint>

#include <QImage>
#include <QRect>

class QPainter;

namespace orv {

// Raster operation of a plain copy, the one the callers use.
constexpr uint32_t SRCCOPY = 0x00CC0020;

// Something a blit reads from, such as a video panel's picture.
class BlitSource {
 public:
  virtual ~BlitSource() = default;
  // Draws `source` into `target` on the canvas, stretching when the sizes
  // differ; false when the source cannot be drawn directly.
  virtual bool DrawTo(QPainter& canvas, const QRect& target, const QRect& source) = 0;
  // The pixels of `source`; a null image when they cannot be read.
  virtual QImage Read(const QRect& source) = 0;
};

// A still picture as a blit source.
class ImageBlitSource : public BlitSource {
 public:
  explicit ImageBlitSource(QImage image) : image_(std::move(image)) {}
  bool DrawTo(QPainter& canvas, const QRect& target, const QRect& source) override;
  QImage Read(const QRect& source) override;

 private:
  QImage image_;
};

// The intermediate image of a fallback: 8 bits per pixel (a 3-3-2 colour
// cube), 16, 24 or 32; a null image for other depths or sizes. Rows are padded
// to 4 bytes.
QImage MakeBlitIntermediate(int bitCount, int width, int height);

// Copies the source rectangle (sx, sy, sw x sh) stretched onto the canvas
// rectangle (x, y, w x h); when the direct copy fails, through an intermediate
// image of `bitCount` bits per pixel. Nonzero on success; only SRCCOPY is
// supported.
int StretchBltSafe(QPainter& canvas, int x, int y, int w, int h, BlitSource& source, int sx, int sy, int sw, int sh,
                   uint32_t rop, int bitCount);

// Copies the source rectangle (sx, sy, w x h) onto the canvas at (x, y), with
// the same fallback.
int BitBltSafe(QPainter& canvas, int x, int y, int w, int h, BlitSource& source, int sx, int sy, uint32_t rop,
               int bitCount);

}  // namespace orv
