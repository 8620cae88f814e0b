#pragma once
// Bit-exact reading and writing of unit payloads (emulation prevention
// already taken out), for rewriting slice and parameter-set headers: the
// reader says when it ran past the end or met an Exp-Golomb code beyond 32
// bits, instead of reading zeros; the writer builds a payload bit by bit and
// copies ranges of bits across, whole bytes at once where it can.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

class RbspBitReader {
 public:
  explicit RbspBitReader(const std::vector<uint8_t>& data, size_t startByte = 0) : data_(data), pos_(startByte * 8) {}
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  uint32_t bit() {
    if (pos_ >= data_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // Exp-Golomb code; values beyond 32 bits fail.
  uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + bits(zeros));
  }
  int32_t se() {
    const uint32_t k = ue();
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_;
  bool ok_ = true;
};

class RbspBitWriter {
 public:
  void bit(uint32_t b) {
    if (used_ % 8 == 0) out_.push_back(0);
    if (b & 1) out_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
    ++used_;
  }
  void bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit(v >> i);
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> (len + 1)) != 0) ++len;
    bits(0, len);
    for (int i = len; i >= 0; --i) bit(static_cast<uint32_t>(x >> i));
  }
  void byte(uint8_t v) {
    const size_t r = used_ % 8;
    if (r == 0) {
      out_.push_back(v);
    } else {
      out_.back() |= static_cast<uint8_t>(v >> r);
      out_.push_back(static_cast<uint8_t>(v << (8 - r)));
    }
    used_ += 8;
  }
  // Copies the bits [from, to) of data.
  void copy(const std::vector<uint8_t>& data, size_t from, size_t to) {
    while (from < to && used_ % 8 != 0) {
      bit((data[from / 8] >> (7 - from % 8)) & 1);
      ++from;
    }
    if (from % 8 == 0) {
      // Byte-aligned on both sides: whole bytes at once.
      const size_t whole = (to - from) / 8;
      out_.insert(out_.end(), data.begin() + std::ptrdiff_t(from / 8), data.begin() + std::ptrdiff_t(from / 8 + whole));
      used_ += whole * 8;
      from += whole * 8;
    }
    // Data that moved by a part of a byte: a byte at a time.
    for (; to - from >= 8; from += 8) {
      const size_t at = from / 8;
      const uint32_t pair = (uint32_t(data[at]) << 8) | (at + 1 < data.size() ? data[at + 1] : 0);
      byte(static_cast<uint8_t>(pair >> (8 - from % 8)));
    }
    for (; from < to; ++from) bit((data[from / 8] >> (7 - from % 8)) & 1);
  }
  size_t used() const { return used_; }
  std::vector<uint8_t>& bytes() { return out_; }

 private:
  std::vector<uint8_t> out_;
  size_t used_ = 0;
};

}  // namespace orv
