#pragma once
// Small helpers for building NAL-unit byte strings in tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orv::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A unit behind a four-byte start code.
inline Bytes Sc4(const Bytes& unit) { return Cat({{0, 0, 0, 1}, unit}); }
inline Bytes Sc3(const Bytes& unit) { return Cat({{0, 0, 1}, unit}); }

// A unit behind a big-endian length of n bytes.
inline Bytes Prefixed(const Bytes& unit, int n = 4) {
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(unit.size() >> (8 * i)));
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// H.264 units of a 1080p High-profile stream and a slice of the given type.
inline const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27, 0xe5, 0xc0, 0x44,
                           0x00, 0x00, 0x0f, 0xa4, 0x00, 0x03, 0xa9, 0x80, 0x3c, 0x22, 0x11, 0x65, 0x80};
inline const Bytes kPps = {0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
inline const Bytes kAud = {0x09, 0xF0};
// first_mb_in_slice 0, slice_type 7 (I), then filler bits.
inline const Bytes kIdrSlice = {0x65, 0x88, 0x84, 0x21, 0xA0, 0x55};
inline const Bytes kISlice = {0x41, 0x88, 0x84, 0x21, 0xA0, 0x55};  // non-IDR, type 1
// slice_type 5 (P) and 6 (B).
inline const Bytes kPSlice = {0x41, 0x9A, 0x02, 0x21, 0xA0};  // 1 00110 ...
inline const Bytes kBSlice = {0x01, 0x9C, 0x02, 0x21, 0xA0};  // 1 00111 ...

// H.265 unit headers (two bytes) with a few payload bytes.
inline Bytes Hevc(int type, int layer = 0, int tid = 1, Bytes payload = {0xAA, 0xBB, 0xCC}) {
  Bytes out = {uint8_t(type << 1 | layer >> 5), uint8_t((layer & 31) << 3 | tid)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace orv::test
