/*
 * Turns pictures into thumbnail text and back. MakeFromGraphic stretches its input onto a 60 x 45
 * canvas, WriteBmp24 serialises that canvas and EncodeBitmap stores the bytes as hexadecimal
 * digits in Text. GetPicture goes the other way through DecodeBitmap and Qt's BMP reader, and puts
 * a plain grey picture in place when either step fails. Text is the only state, so a clip can be
 * copied or saved by its string alone.
 */
#include "project/ClipImage.h"

#include <QPainter>

namespace orv {

namespace {

void PutLe16(QByteArray& b, uint16_t v) {
  b.append(static_cast<char>(v & 0xFF));
  b.append(static_cast<char>(v >> 8));
}

void PutLe32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Each byte is widened before the shift: a top byte of 0x80 or more shifted by 24 as a plain int
// would reach the sign bit.
uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Lower-case digits give -1 like any other stranger, since EncodeBitmap writes upper case only.
int HexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

}  // namespace

QByteArray WriteBmp24(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGB888);
  const uint32_t w = static_cast<uint32_t>(image.width());
  const uint32_t h = static_cast<uint32_t>(image.height());
  // Rounds the row up to a multiple of 4 bytes: 60 pixels give 180, which stays, while 61 give
  // 183, which becomes 184.
  const uint32_t stride = (w * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * h;
  constexpr uint32_t kOffset = 14 + 40;
  QByteArray b;
  b.reserve(static_cast<qsizetype>(kOffset + imageSize));
  // File header.
  PutLe16(b, 19778);  // "BM"
  PutLe32(b, kOffset + imageSize);
  PutLe16(b, 0);
  PutLe16(b, 0);
  PutLe32(b, kOffset);
  // Info header.
  PutLe32(b, 40);
  PutLe32(b, w);
  PutLe32(b, h);  // positive: rows bottom-up
  PutLe16(b, 1);
  PutLe16(b, 24);
  PutLe32(b, 0);  // no compression
  PutLe32(b, imageSize);
  PutLe32(b, 0);
  PutLe32(b, 0);
  PutLe32(b, 0);
  PutLe32(b, 0);
  // The test comes before the decrement, so the body sees h - 1 down to 0 and a height of 0 writes
  // no rows.
  for (uint32_t row = h; row-- > 0;) {
    const uchar* line = image.constScanLine(static_cast<int>(row));
    for (uint32_t x = 0; x < w; ++x) {
      b.append(static_cast<char>(line[3 * x + 2]));  // blue
      b.append(static_cast<char>(line[3 * x + 1]));  // green
      b.append(static_cast<char>(line[3 * x + 0]));  // red
    }
    for (uint32_t pad = w * 3; pad < stride; ++pad) b.append('\0');
  }
  return b;
}

QByteArray BmpFileFromPackedDib(const uint8_t* dib, size_t dibSize) {
  if (!dib || dibSize < 40) return {};
  const uint32_t headerSize = GetLe32(dib);
  if (headerSize < 40 || headerSize > dibSize) return {};
  const uint16_t bitCount = GetLe16(dib + 14);
  const uint32_t imageSize = GetLe32(dib + 20);
  const uint32_t usedColours = GetLe32(dib + 32);
  uint64_t colours = 0;
  if (bitCount <= 8) {
    colours = uint64_t(1) << bitCount;
    if (usedColours != 0 && usedColours < colours) colours = usedColours;
  }
  // The pixels follow the file header, the info header and 4 bytes per colour: 14 + 40 + 4 * 256 =
  // 1078 for a full 8-bit table. The sums are 64 bits wide so that the limit check below sees an
  // overflow instead of a wrapped value.
  const uint64_t offset = 4 * colours + headerSize + 14;
  const uint64_t fileSize = offset + imageSize;
  if (fileSize > 0xFFFFFFFFu) return {};
  QByteArray b;
  PutLe16(b, 19778);
  PutLe32(b, static_cast<uint32_t>(fileSize));
  PutLe16(b, 0);
  PutLe16(b, 0);
  PutLe32(b, static_cast<uint32_t>(offset));
  b.append(reinterpret_cast<const char*>(dib), static_cast<qsizetype>(dibSize));
  return b;
}

bool SClipImage::MakeFromGraphic(const QImage* graphic, const uint8_t* dib, size_t dibSize) {
  QImage picture;
  if (graphic) {
    picture = *graphic;
  } else if (dib) {
    const QByteArray file = BmpFileFromPackedDib(dib, dibSize);
    if (file.isEmpty() || !picture.loadFromData(file, "BMP")) return false;
  } else {
    return false;
  }
  if (picture.isNull()) return false;
  QImage thumb(kWidth, kHeight, QImage::Format_RGB888);
  thumb.fill(Qt::black);
  {
    // The inner block ends the painter before WriteBmp24 reads the canvas. The picture fills the
    // whole canvas whatever its proportions, and transparent parts show the black beneath.
    QPainter p(&thumb);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, kWidth, kHeight), picture);
  }
  EncodeBitmap(WriteBmp24(thumb));
  return true;
}

void SClipImage::EncodeBitmap(const QByteArray& stream) {
  QString text;
  // A 60 x 45 thumbnail is 54 + 180 * 45 = 8154 bytes, so its text has 4 + 16308 = 16312
  // characters.
  text.reserve(4 + 2 * stream.size());
  text += QLatin1String("0001");
  text += QString::fromLatin1(stream.toHex().toUpper());
  Text = text;
}

bool SClipImage::DecodeBitmap(QByteArray* stream) const {
  if (!stream) return false;
  if (Text.size() <= 4 || !Text.startsWith(QLatin1String("0001")) || (Text.size() % 2) != 0) return false;
  stream->clear();
  stream->reserve((Text.size() - 4) / 2);
  for (qsizetype i = 4; i + 1 < Text.size(); i += 2) {
    const int hi = HexValue(Text[i]);
    const int lo = HexValue(Text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    stream->append(static_cast<char>((hi << 4) | lo));
  }
  return true;
}

QImage SClipImage::FallbackPicture() {
  QImage image(kWidth, kHeight, QImage::Format_RGB888);
  image.fill(QColor(80, 86, 80));
  return image;
}

// True means that there is a picture to show, not that Text was readable, because the fallback
// also counts.
bool SClipImage::GetPicture(QImage* picture) const {
  if (!picture) return false;
  QByteArray bytes;
  QImage image;
  if (DecodeBitmap(&bytes) && image.loadFromData(bytes, "BMP") && !image.isNull()) {
    *picture = image;
    return true;
  }
  *picture = FallbackPicture();
  return !picture->isNull();
}

}  // namespace orv

namespace orv {

// The triangle spans 15 to 55 across and 7 to 43 down, so it stays whole when only the middle 60 x
// 45 is shown.
QImage WarnNoFilePicture() {
  QImage image(70, 50, QImage::Format_RGB888);
  image.fill(QColor(40, 40, 40));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(20, 20, 20), 1));
  p.setBrush(QColor(240, 200, 40));
  p.drawPolygon(QPolygonF({QPointF(35, 7), QPointF(55, 43), QPointF(15, 43)}));
  p.setPen(QPen(QColor(20, 20, 20), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(35, 19), QPointF(35, 32));
  p.drawPoint(QPointF(35, 38));
  return image;
}

}  // namespace orv
