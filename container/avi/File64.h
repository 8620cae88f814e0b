#pragma once
// The AVI reader's file access: a read-only descriptor on a regular file and a
// 64-bit position that the object tracks itself. Reads go through pread at
// that position, so nothing else shares or moves it.

#include <QString>
#include <cstddef>
#include <cstdint>

namespace orv::avi {

class File64 {
 public:
  File64() = default;
  ~File64();
  File64(const File64&) = delete;
  File64& operator=(const File64&) = delete;

  // Opens only regular files (a FIFO or a device is refused without blocking).
  bool Open(const QString& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Bytes read (short at the end of the file), or -1 on a read error.
  int64_t Read(void* buffer, size_t n);
  bool ReadExact(void* buffer, size_t n) { return Read(buffer, n) == int64_t(n); }
  bool ReadChunkHeader(uint32_t* id, uint32_t* size);
  // Reads at a position without moving the tracked one.
  int64_t ReadAt(void* buffer, size_t n, uint64_t position) const;
  bool SeekTo(uint64_t position);
  bool SeekBy(int64_t distance);
  uint64_t Position() const { return position_; }
  // The size of the file now; 0 when it cannot be had.
  uint64_t Size() const;

 private:
  int fd_ = -1;
  uint64_t position_ = 0;
};

}  // namespace orv::avi
