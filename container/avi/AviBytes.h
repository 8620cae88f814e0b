#pragma once
// Little-endian reads for RIFF data, and a cursor over a byte range that never
// reads past its end. Every AVI file of the program reads its numbers through
// these, never by copying a structure out of a file.

#include <cstddef>
#include <cstdint>

namespace orv::avi {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads over [data, data + size): a read that does not fit answers 0 and
// marks the cursor failed; it never moves past the end.
class LeCursor {
 public:
  LeCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Ok() const { return ok_; }
  size_t Remaining() const { return size_ - pos_; }
  size_t Position() const { return pos_; }
  uint8_t U8() { return Need(1) ? data_[pos_++] : 0; }
  uint16_t U16() {
    if (!Need(2)) return 0;
    pos_ += 2;
    return Le16(data_ + pos_ - 2);
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    pos_ += 4;
    return Le32(data_ + pos_ - 4);
  }
  uint64_t U64() {
    if (!Need(8)) return 0;
    pos_ += 8;
    return Le64(data_ + pos_ - 8);
  }
  bool Skip(size_t n) {
    if (!Need(n)) return false;
    pos_ += n;
    return true;
  }

 private:
  bool Need(size_t n) {
    if (ok_ && n <= size_ - pos_) return true;
    ok_ = false;
    return false;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A field of a format block, or 0 when the block is too short to hold it.
inline uint16_t FieldLe16(const uint8_t* block, size_t size, size_t at) {
  return block && at + 2 <= size ? Le16(block + at) : 0;
}
inline uint32_t FieldLe32(const uint8_t* block, size_t size, size_t at) {
  return block && at + 4 <= size ? Le32(block + at) : 0;
}

}  // namespace orv::avi
