#pragma once
// A clip's thumbnail as text, so that it fits one INI value, travels with a
// copied clip and sits in the clip clipboard: "0001" followed by the
// upper-case hexadecimal digits of a complete BMP file of 60 x 45 pixels at
// 24 bits per pixel (14-byte file header, 40-byte info header, bottom-up rows).

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace orv {

class SClipImage {
 public:
  static constexpr int kWidth = 60;
  static constexpr int kHeight = 45;

  QString Text;

  // New text from a picture, or, when `graphic` is null, from a packed DIB
  // (an info header, the colour table and the pixels, `dibSize` bytes). False,
  // with the old text kept, when both are null or the picture cannot be read.
  bool MakeFromGraphic(const QImage* graphic, const uint8_t* dib, size_t dibSize);
  // Text := "0001" + the hexadecimal digits of every byte.
  void EncodeBitmap(const QByteArray& stream);
  // The bytes of Text. False for a text of 4 characters or fewer, another
  // signature, an odd length or a character outside "0123456789ABCDEF"; the
  // stream then holds the bytes decoded before the fault.
  bool DecodeBitmap(QByteArray* stream) const;
  // The thumbnail, or the grey fallback (60 x 45 of red 80, green 86, blue 80)
  // when the text does not decode to a readable BMP file.
  bool GetPicture(QImage* picture) const;

  static QImage FallbackPicture();
};

// The BMP file of a picture at 24 bits per pixel, written by our own header
// writer: "BM", file size, two zero reserved words, pixel offset 54, then the
// 40-byte info header (planes 1, no compression, image size given, no
// resolution, no colour table) and bottom-up rows padded to 4 bytes.
QByteArray WriteBmp24(const QImage& image);

// Wraps a packed DIB in a 14-byte BMP file header. The colour-table size is
// 2^bits for 8 bits or fewer, lowered to the used-colour count when that is
// non-zero and smaller; none above 8 bits. Empty when the DIB is too short
// for its own header.
QByteArray BmpFileFromPackedDib(const uint8_t* dib, size_t dibSize);

}  // namespace orv

namespace orv {

// The picture a tile shows for a clip whose file is missing: 70 x 50 pixels
// at 24 bits, a warning sign on dark grey; the tile shows its middle 60 x 45.
QImage WarnNoFilePicture();

}  // namespace orv
