// Bit reader shared by every codec parser of this folder.

#include <bit>
#include <cstring>
#include <new>

#include "bitstream/Bitstream.h"

namespace orv {

namespace {

// The four bytes from byte `at` on, big-endian; bytes past the end read as zero.
uint32_t Fetch32(const BitReader& r, int32_t at) {
  const int64_t available = r.bufferEnd - r.buffer;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t pos = int64_t(at) + i;
    v = v << 8 | (pos < available ? r.buffer[pos] : 0u);
  }
  return v;
}

void Advance(BitReader& r, int64_t n) {
  // The sum is made in 64 bits because index can lie near the int32_t maximum and would overflow
  // before the clamp.
  const int64_t next = int64_t(r.index) + n;
  r.index = int32_t(next > r.sizeInBitsPlus8 ? r.sizeInBitsPlus8 : next);
}

// n bits (0 to 32) without moving; bits past the end read as zero.
uint32_t PeekBits(const BitReader& r, int n) {
  // With n at 0 the shift by 32 - n below would be 32, which is undefined for a 32-bit value.
  if (n <= 0) return 0;
  if (n <= 25) {
    const uint32_t w = Fetch32(r, r.index >> 3) << (r.index & 7);
    return w >> (32 - n);
  }
  // Wider fields: gather 40 bits so the shift by up to 7 still leaves 32.
  const uint64_t hi = Fetch32(r, r.index >> 3);
  const uint64_t lo = Fetch32(r, (r.index >> 3) + 4) >> 24;
  // The mask drops already read bits that the shift pushed above bit 39.
  const uint64_t w = ((hi << 8 | lo) << (r.index & 7)) & 0xFFFFFFFFFFull;
  return uint32_t(w >> (40 - n));
}

// Reads n bits (0 to 32).
uint32_t ReadBits(BitReader& r, int n) {
  const uint32_t v = PeekBits(r, n);
  Advance(r, n);
  return v;
}

}  // namespace

bool BitReaderSet(BitReader& r, const uint8_t* data, int32_t sizeInBits) {
  r.index = 0;
  // The upper limit keeps sizeInBits + 8 within int32_t: the largest size taken, 0x7FFFFFF7, gives
  // 0x7FFFFFFF.
  if (sizeInBits < 0 || sizeInBits >= 0x7FFFFFF8 || data == nullptr) {
    r.buffer = nullptr;
    r.bufferEnd = nullptr;
    r.sizeInBits = 0;
    r.sizeInBitsPlus8 = 8;
    return false;
  }
  r.buffer = data;
  r.bufferEnd = data + (sizeInBits + 7) / 8;
  r.sizeInBits = sizeInBits;
  r.sizeInBitsPlus8 = sizeInBits + 8;
  return true;
}

uint32_t BitReaderRead(BitReader& r, int n) {
  if (n < 1) return 0;
  if (n > 32) n = 32;
  return ReadBits(r, n);
}

uint32_t BitReaderRead32(BitReader& r) {
  // A statement of its own, since the operands of | may be evaluated in either order and the
  // halves could swap.
  const uint32_t hi = ReadBits(r, 16);
  return hi << 16 | ReadBits(r, 16);
}

uint32_t BitReaderPeek32(const BitReader& r) { return PeekBits(r, 32); }

void BitReaderSkip(BitReader& r, int32_t n) {
  if (n > 0) Advance(r, n);
}

int32_t BitReaderBitsLeft(const BitReader& r) { return r.sizeInBits - r.index; }

uint32_t BitReaderReadUe(BitReader& r) {
  const uint32_t w = PeekBits(r, 32);
  const int k = w == 0 ? 31 : std::countl_zero(w);
  Advance(r, 2 * k + 1);
  if (k > 15) return 0xFFFFFFFFu;
  // The bits 00101 give k = 2; the shift by 27 leaves 5, so the value is 4. At k = 15 the shift is
  // still 1.
  return (w >> (31 - 2 * k)) - 1;
}

int32_t BitReaderReadSe(BitReader& r) {
  const uint32_t w = PeekBits(r, 32);
  const int z = w == 0 ? 31 : std::countl_zero(w);
  Advance(r, z);
  // This read starts at the leading 1 bit: 00101 gives z = 2 and c = 5, which is odd, so the value
  // is -2.
  const uint32_t c = ReadBits(r, z + 1);  // code number plus one
  return (c & 1) ? -int32_t(c >> 1) : int32_t(c >> 1);
}

const uint8_t* RemoveEmulationBytes(std::vector<uint8_t>& scratch, const uint8_t* unit,
                                    int32_t size, int32_t* outSize) {
  if (unit == nullptr) {
    *outSize = size;
    return unit;
  }
  int32_t j = 0;
  while (j + 2 < size && !(unit[j] == 0 && unit[j + 1] == 0 && unit[j + 2] <= 3)) ++j;
  if (j + 2 >= size) {
    *outSize = size;
    return unit;
  }
  if (unit[j + 2] == 1 || unit[j + 2] == 2) {  // a start code ends the unit
    *outSize = j;
    return unit;
  }
  try {
    // The output is never longer than the unit, so size plus the 32 closing zeros is enough. A
    // later call that unescapes into the same scratch overwrites this result.
    if (scratch.size() < size_t(size) + 32) scratch.resize(size_t(size) + 32);
  } catch (const std::bad_alloc&) {
    *outSize = 0;
    return nullptr;
  }
  uint8_t* out = scratch.data();
  std::memcpy(out, unit, size_t(j));
  int32_t n = j;
  int32_t pos = j;
  bool stopped = false;
  while (pos + 2 < size) {
    if (unit[pos] == 0 && unit[pos + 1] == 0) {
      if (unit[pos + 2] == 3) {
        out[n++] = 0;
        out[n++] = 0;
        // Resuming after the 03 keeps the zeros on its two sides from joining: 00 00 03 00 00 03
        // 01 becomes 00 00 00 00 01.
        pos += 3;
        continue;
      }
      if (unit[pos + 2] == 1 || unit[pos + 2] == 2) {
        stopped = true;
        break;
      }
    }
    out[n++] = unit[pos++];
  }
  // At most two bytes remain, too few for a three-byte pattern; after a start code the rest is
  // dropped.
  if (!stopped)
    while (pos < size) out[n++] = unit[pos++];
  std::memset(out + n, 0, 32);
  *outSize = n;
  return out;
}

}  // namespace orv
