// Unit walks over Annex-B and length-prefixed H.264/H.265 data.

#include "bitstream/NalWalk.h"

#include "bitstream/Bitstream.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace orv {

int32_t FindNextStartCode(const uint8_t* bytes, int32_t size) {
  if (bytes == nullptr || size < 3) return size < 0 ? 0 : size;
  // Every 00 00 01 starts with a zero byte: memchr jumps from zero to zero,
  // which in coded picture data are far apart.
  const uint8_t* p = bytes;
  const uint8_t* const last = bytes + size - 2;  // a start code begins before this
  while (p < last) {
    p = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(last - p)));
    if (!p) break;
    if (p[1] == 0 && p[2] == 1) return int32_t(p - bytes);
    ++p;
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

std::vector<uint8_t> Unescape(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(data[i]);
    zeros = data[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

void AppendEscaped(const std::vector<uint8_t>& payload, std::vector<uint8_t>* out) {
  int zeros = 0;
  for (const uint8_t b : payload) {
    if (zeros >= 2 && b <= 3) {
      out->push_back(3);
      zeros = 0;
    }
    out->push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  if (!payload.empty() && payload.back() == 0) out->push_back(3);
}

bool SplitAccessUnit(const uint8_t* data, size_t size, bool lengthPrefixed, int nalLengthSize,
                     std::vector<UnitSpan>* units) {
  units->clear();
  if (!data || size == 0 || size > size_t(INT32_MAX)) return false;
  if (lengthPrefixed) {
    if (nalLengthSize < 1 || nalLengthSize > 4) return false;
    size_t pos = 0;
    while (pos < size) {
      if (size - pos < size_t(nalLengthSize)) return false;
      size_t length = 0;
      for (int i = 0; i < nalLengthSize; ++i) length = (length << 8) | data[pos + i];
      pos += size_t(nalLengthSize);
      if (length < 1 || length > size - pos) return false;
      units->push_back({data + pos, length});
      pos += length;
    }
    return true;
  }
  const int32_t n = int32_t(size);
  int32_t at = NextAnnexBUnit(data, n, 0, 1);
  while (at >= 0) {
    const int32_t next = NextAnnexBUnit(data, n, at, 1);
    const int32_t end = next >= 0 ? next - 3 : n;
    // Zero bytes in front of the next start code belong to no unit.
    const int32_t length = TrimTrailingZeros(data + at, end - at);
    if (length >= 1 && data[at] != 0) units->push_back({data + at, size_t(length)});
    at = next;
  }
  return !units->empty();
}

bool MayCarrySeiMessage(const std::vector<UnitSpan>& units, bool h265, int payloadType) {
  const size_t headerBytes = h265 ? 2 : 1;
  for (const UnitSpan& unit : units) {
    if (!unit.data || unit.size <= headerBytes) continue;
    const int type = h265 ? (unit.data[0] >> 1) & 0x3f : unit.data[0] & 0x1f;
    if (h265 ? (type != 39 && type != 40) : type != 6) continue;
    const std::vector<uint8_t> payload = Unescape(unit.data + headerBytes, unit.size - headerBytes);
    const size_t n = payload.size();
    size_t at = 0;
    // Each message: its type and its size, each as a run of 0xFF bytes (255
    // each) and a last byte below 0xFF, then the message's bytes. The unit
    // ends with its stop bit (0x80).
    while (at < n && !(at + 1 == n && payload[at] == 0x80)) {
      uint64_t fields[2] = {0, 0};
      for (uint64_t& field : fields) {
        while (at < n && payload[at] == 0xff) {
          field += 255;
          ++at;
        }
        if (at >= n) return true;
        field += payload[at++];
      }
      if (fields[0] == uint64_t(payloadType) || fields[1] > n - at) return true;
      at += size_t(fields[1]);
    }
  }
  return false;
}

}  // namespace nalwalk
}  // namespace orv
