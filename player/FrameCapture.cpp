/*
 * Allocates picture buffers on 64-byte boundaries and fills them with packed bitmaps, either
 * copied from an existing one or built from a QImage. CopyPackedDib and PackDibFromImage both
 * clear their outputs first, work out the length, take memory from AlignedAlloc and set the
 * outputs only on success, so a failure leaves null and 0. A buffer must go back through
 * AlignedFree or FreeImage, because its address is not the one malloc returned.
 */
#include "player/FrameCapture.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace orv {
namespace {
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
}  // namespace

uint8_t* AlignedAlloc(int64_t length) {
  if (length <= 0 || length > kMaxImageRequest) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::malloc(size_t(length) + 64));
  if (!raw) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // A start ending in 0x10 gives 64 - 16 = 48. One already on a boundary gives 64, not 0, so a
  // byte in front of the result can hold the distance; the 64 extra bytes asked of malloc cover
  // that largest shift.
  const size_t distance = 64 - (start & 63);  // 1..64: strictly after the start
  uint8_t* aligned = raw + distance;
  aligned[-1] = uint8_t(distance);
  return aligned;
}

void AlignedFree(uint8_t* buffer) {
  if (!buffer) return;
  const size_t distance = buffer[-1];
  std::free(buffer - distance);
}

void FreeImage(uint8_t** image) {
  if (!image || !*image) return;
  AlignedFree(*image);
  *image = nullptr;
}

int64_t DibColorTableBytes(const BITMAPINFOHEADER& h) {
  if (h.biCompression == kBiBitfields) return 12;
  if (h.biBitCount > 8) return 0;
  const int64_t full = int64_t(1) << h.biBitCount;
  // An 8-bit picture has 256 entries, 1024 bytes; biClrUsed 16 makes it 64 bytes, while 0 or 300
  // keeps the full 1024.
  const int64_t used = h.biClrUsed != 0 && int64_t(h.biClrUsed) < full ? int64_t(h.biClrUsed) : full;
  return used * 4;
}

int64_t DibPixelBytes(const BITMAPINFOHEADER& h) {
  if (h.biSizeImage != 0) return h.biSizeImage;
  if (h.biCompression != kBiRgb && h.biCompression != kBiBitfields) return -1;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biBitCount == 0 || h.biBitCount > 32) return -1;
  // Three pixels of 24 bits are 72 bits: (72 + 31) / 32 = 3 words, so 12 bytes a row rather than
  // 9.
  const int64_t stride = ((int64_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  const int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  return stride * rows;
}

int64_t PackedDibLength(const BITMAPINFOHEADER& h) {
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > kMaxImageRequest) return -1;
  const int64_t pixels = DibPixelBytes(h);
  if (pixels < 0) return -1;
  const int64_t total = int64_t(h.biSize) + DibColorTableBytes(h) + pixels;
  return total > kMaxImageRequest ? -1 : total;
}

bool CopyPackedDib(const uint8_t* dib, size_t available, uint8_t** image, int32_t* size) {
  *image = nullptr;
  *size = 0;
  if (!dib || available < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  const int64_t length = PackedDibLength(h);
  // The length comes from the header's own figures, so it is held against the readable bytes
  // before the copy.
  if (length < 0 || uint64_t(length) > available) return false;
  uint8_t* out = AlignedAlloc(length);
  if (!out) return false;
  std::memcpy(out, dib, size_t(length));
  *image = out;
  *size = int32_t(length);
  return true;
}

bool PackDibFromImage(const QImage& frame, uint8_t** image, int32_t* size) {
  *image = nullptr;
  *size = 0;
  if (frame.isNull()) return false;
  const QImage rgb = frame.convertToFormat(QImage::Format_RGB32);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = rgb.width();
  h.biHeight = rgb.height();  // bottom-up rows
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = kBiRgb;
  const int64_t pixels = int64_t(rgb.width()) * rgb.height() * 4;
  if (pixels > kMaxImageRequest - int64_t(sizeof h)) return false;
  h.biSizeImage = uint32_t(pixels);
  uint8_t* out = AlignedAlloc(int64_t(sizeof h) + pixels);
  if (!out) return false;
  std::memcpy(out, &h, sizeof h);
  uint8_t* dst = out + sizeof h;
  const size_t row = size_t(rgb.width()) * 4;
  // RGB32 is stored as B, G, R, X bytes on little-endian machines: the
  // bitmap's own order.
  for (int y = rgb.height() - 1; y >= 0; --y, dst += row) std::memcpy(dst, rgb.constScanLine(y), row);
  *image = out;
  *size = int32_t(sizeof h + pixels);
  return true;
}

}  // namespace orv
