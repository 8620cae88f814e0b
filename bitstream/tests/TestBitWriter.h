#pragma once
// Builds hand-made bitstreams for the parser tests: fields most significant bit
// first, Exp-Golomb codes, and the emulation prevention of NAL units.

#include <cstdint>
#include <vector>

namespace orv::test {

class TestBitWriter {
 public:
  // n bits of value, 0 <= n <= 32.
  TestBitWriter& Put(int n, uint64_t value) {
    for (int k = n - 1; k >= 0; --k) PutBit(static_cast<int>((value >> k) & 1u));
    return *this;
  }
  TestBitWriter& Flag(bool b) { return Put(1, b ? 1 : 0); }
  TestBitWriter& Ue(uint64_t v) {
    const uint64_t code = v + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    Put(bits, 0);
    return Put(bits + 1, code);
  }
  TestBitWriter& Se(int64_t v) { return Ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
  TestBitWriter& Bytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) Put(8, b);
    return *this;
  }
  // rbsp_stop_one_bit and alignment zeros.
  TestBitWriter& Trailing() {
    PutBit(1);
    while (bitCount_ % 8) PutBit(0);
    return *this;
  }
  // Pads with zero bits to a byte boundary.
  TestBitWriter& Align() {
    while (bitCount_ % 8) PutBit(0);
    return *this;
  }
  size_t BitCount() const { return bitCount_; }
  std::vector<uint8_t> Data() const { return bytes_; }

 private:
  void PutBit(int bit) {
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bitCount_ % 8));
    ++bitCount_;
  }
  std::vector<uint8_t> bytes_;
  size_t bitCount_ = 0;
};

// Inserts emulation-prevention bytes (00 00 0x with x <= 3 becomes 00 00 03 0x).
inline std::vector<uint8_t> EscapeNal(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : raw) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace orv::test
