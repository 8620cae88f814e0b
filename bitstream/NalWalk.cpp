// Unit walks over Annex-B and length-prefixed H.264/H.265 data.

#include "bitstream/NalWalk.h"

#include "bitstream/Bitstream.h"

namespace orv {

int32_t FindNextStartCode(const uint8_t* bytes, int32_t size) {
  if (bytes == nullptr || size < 3) return size < 0 ? 0 : size;
  // Two bytes at a time: every 00 00 01 has a zero at an odd offset, either its
  // first or its second byte; test the earlier candidate first.
  for (int32_t i = 1; i < size; i += 2) {
    if (bytes[i] != 0) continue;
    if (bytes[i - 1] == 0 && i + 1 < size && bytes[i + 1] == 1) return i - 1;
    if (i + 2 < size && bytes[i + 1] == 0 && bytes[i + 2] == 1) return i;
  }
  return size;
}

namespace nalwalk {

int32_t NextAnnexBUnit(const uint8_t* data, int32_t length, int32_t pos, int headerBytes) {
  if (pos < 0 || pos >= length) return -1;
  const int32_t s = pos + FindNextStartCode(data + pos, length - pos);
  const int64_t unit = int64_t(s) + 3;
  if (unit + headerBytes - 1 >= length) return -1;
  return int32_t(unit);
}

bool NextPrefixedUnit(const uint8_t* data, int32_t length, int32_t frameSize, int nalLengthSize,
                      int headerBytes, int64_t* pos, int32_t* unit, int32_t* readable) {
  int64_t p = *pos;
  if (p + nalLengthSize >= length) return false;
  // Sizes above 4: only the last four bytes count.
  uint32_t value = 0;
  for (int i = 0; i < nalLengthSize; ++i) value = value << 8 | data[p + i];
  const int32_t L = int32_t(value);
  if (L <= 0) return false;
  p += nalLengthSize;
  if (int64_t(L) > int64_t(frameSize) - p || p + headerBytes > length) return false;
  *unit = int32_t(p);
  *readable = int32_t(L < length - p ? L : length - p);
  *pos = p + L;
  return true;
}

}  // namespace nalwalk
}  // namespace orv
