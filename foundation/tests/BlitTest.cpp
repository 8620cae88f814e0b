/*
 * Checks the blit functions against small images with known pixels: the padded intermediate
 * bitmap, its 8-bit palette, plain and stretched copies, and failures that must leave the target
 * untouched. ImageBlitSource can draw itself and so serves the direct way; RefusingSource declines
 * to draw but can be read, which forces the copy through the intermediate; DeadSource does
 * neither, so the blit has to fail. A non-zero result means the picture was delivered, 0 that it
 * was not.
 */
#include "foundation/Blit.h"

#include <QPainter>
#include <gtest/gtest.h>

#include "foundation/tests/UiTestApp.h"

namespace orv {
namespace {

// A source like a hardware video surface: it draws nothing directly, but its
// pixels can be read.
class RefusingSource : public ImageBlitSource {
 public:
  using ImageBlitSource::ImageBlitSource;
  bool DrawTo(QPainter&, const QRect&, const QRect&) override { return false; }
};

// A source that gives nothing at all.
class DeadSource : public BlitSource {
 public:
  bool DrawTo(QPainter&, const QRect&, const QRect&) override { return false; }
  QImage Read(const QRect&) override { return {}; }
};

// Red, green, blue and white fields of 20 x 10, so a shifted or mirrored copy shows up in a corner
// pixel.
QImage Quadrants() {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter p(&image);
  p.fillRect(0, 0, 20, 10, QColor(255, 0, 0));
  p.fillRect(20, 0, 20, 10, QColor(0, 255, 0));
  p.fillRect(0, 10, 20, 10, QColor(0, 0, 255));
  p.fillRect(20, 10, 20, 10, QColor(255, 255, 255));
  return image;
}

TEST(Blit, IntermediateRowsArePaddedToFourBytes) {
  struct Case { int bits, width, rowBytes; };
  // Width 61 at 24 bits needs 183 bytes and is padded to 184; at 16 bits 122 becomes 124. Width 4
  // at 24 bits fills 12 exactly and gets no padding.
  const Case cases[] = {{24, 61, 184}, {24, 4, 12}, {32, 61, 244}, {8, 61, 64}, {16, 61, 124}};
  for (const Case& c : cases) {
    const QImage image = MakeBlitIntermediate(c.bits, c.width, 3);
    ASSERT_FALSE(image.isNull()) << c.bits;
    EXPECT_EQ(image.bytesPerLine(), c.rowBytes) << c.bits << " bits, width " << c.width;
  }
  EXPECT_TRUE(MakeBlitIntermediate(4, 10, 10).isNull());
  EXPECT_TRUE(MakeBlitIntermediate(24, 0, 10).isNull());
}

TEST(Blit, EightBitIntermediateUsesTheColourCube) {
  const QImage image = MakeBlitIntermediate(8, 4, 4);
  const QList<QRgb> table = image.colorTable();
  ASSERT_EQ(table.size(), 256);
  EXPECT_EQ(table[0], qRgb(0, 0, 0));
  EXPECT_EQ(table[1], qRgb(0, 0, 85));          // blue innermost
  EXPECT_EQ(table[4], qRgb(0, 36, 0));          // then green: trunc(36.5)
  EXPECT_EQ(table[32], qRgb(36, 0, 0));         // red outermost
  // Index 78 is red step 2, green step 3 and blue step 2: 2 * 36.5 = 73, 3 * 36.5 = 109.5 cut to
  // 109, and 2 * 85 = 170.
  EXPECT_EQ(table[2 * 32 + 3 * 4 + 2], qRgb(73, 109, 170));
  EXPECT_EQ(table[255], qRgb(255, 255, 255));   // trunc(255.5)
}

TEST(Blit, DirectAndFallbackCopiesDeliverThePicture) {
  test::EnsureUiApp();
  const QImage picture = Quadrants();
  for (int bits : {24, 32}) {
    for (bool refuse : {false, true}) {
      QImage target(60, 40, QImage::Format_RGB32);
      target.fill(Qt::gray);
      ImageBlitSource direct(picture);
      RefusingSource refusing(picture);
      BlitSource& source = refuse ? static_cast<BlitSource&>(refusing) : direct;
      {
        // The inner block ends the painter before the target's pixels are read.
        QPainter canvas(&target);
        EXPECT_NE(BitBltSafe(canvas, 5, 5, 40, 20, source, 0, 0, SRCCOPY, bits), 0);
      }
      EXPECT_EQ(target.pixel(5, 5), qRgb(255, 0, 0)) << bits << refuse;
      // The copy covers x 5 to 44 and y 5 to 24, so this is its last pixel, source (39, 19).
      EXPECT_EQ(target.pixel(44, 24), qRgb(255, 255, 255));
      EXPECT_EQ(target.pixel(4, 4), QColor(Qt::gray).rgb());  // outside stays
      {
        QPainter canvas(&target);
        // Stretch the right half (green over white) to twice its size.
        EXPECT_NE(StretchBltSafe(canvas, 0, 0, 40, 40, source, 20, 0, 20, 20, SRCCOPY, bits), 0);
      }
      EXPECT_EQ(target.pixel(2, 2), qRgb(0, 255, 0)) << bits << refuse;
      EXPECT_EQ(target.pixel(37, 37), qRgb(255, 255, 255));
    }
  }
}

TEST(Blit, EightBitFallbackKeepsPrimaryColours) {
  test::EnsureUiApp();
  QImage target(40, 20, QImage::Format_RGB32);
  RefusingSource source(Quadrants());
  QPainter canvas(&target);
  EXPECT_NE(BitBltSafe(canvas, 0, 0, 40, 20, source, 0, 0, SRCCOPY, 8), 0);
  canvas.end();
  // Red is entry 7 * 32 = 224 of the cube and white entry 255, so both survive the palette
  // exactly.
  EXPECT_EQ(target.pixel(1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(target.pixel(39, 19), qRgb(255, 255, 255));
}

TEST(Blit, FailuresLeaveTheCanvasAlone) {
  test::EnsureUiApp();
  QImage target(10, 10, QImage::Format_RGB32);
  target.fill(Qt::gray);
  const QImage before = target;
  DeadSource dead;
  // Its pixels are never set; only the 4 x 4 size matters, as each blit from it must be refused.
  ImageBlitSource small(QImage(4, 4, QImage::Format_RGB32));
  {
    QPainter canvas(&target);
    EXPECT_EQ(BitBltSafe(canvas, 0, 0, 5, 5, dead, 0, 0, SRCCOPY, 24), 0);
    EXPECT_EQ(BitBltSafe(canvas, 0, 0, 5, 5, small, 0, 0, SRCCOPY, 24), 0);  // rectangle outside the source
    EXPECT_EQ(BitBltSafe(canvas, 0, 0, 4, 4, small, 0, 0, 0x00EE0086 /* SRCPAINT */, 24), 0);
  }
  EXPECT_EQ(target, before);
  QPainter inactive;
  EXPECT_EQ(BitBltSafe(inactive, 0, 0, 4, 4, small, 0, 0, SRCCOPY, 24), 0);
}

}  // namespace
}  // namespace orv
