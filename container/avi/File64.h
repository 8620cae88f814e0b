#pragma once
// The AVI reader's file access: a read-only descriptor on a regular file and a
// 64-bit position that the object tracks itself. Reads go through pread at
// that position, so nothing else shares or moves it. Reads of a reader that
// walks forward through the file (ReadAhead) are served from read-ahead
// windows, so that the small chunks of interleaved streams cost one read
// call per window rather than one each.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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
  // Reads like ReadAt. A read of `reader` (a stream number, say) that starts
  // after that reader's previous read ended, less than a window further on,
  // and is smaller than a window, refills the window used longest ago from its
  // position on in one call; a read inside a window is copied from there.
  // Whatever a refill cannot read is read again alone, so a read error fails
  // only the reads it touches. Safe to call from several threads.
  int64_t ReadAhead(void* buffer, size_t n, uint64_t position, uint32_t reader);
  // Reads like ReadAhead without copying what a window holds: *data is set to
  // the bytes read, inside that window, or in `scratch` (room for n bytes)
  // where the read goes past the windows. Bytes inside a window stay there
  // until the next read-ahead call on this file, of any reader, or a change
  // of windows or Close: a caller uses them before it reads again and keeps
  // the file to one reading thread meanwhile.
  int64_t ReadAheadView(size_t n, uint64_t position, uint32_t reader, uint8_t* scratch, const uint8_t** data);
  // How many windows ReadAhead keeps (the number of streams read together,
  // say); 0 switches read-ahead off.
  void SetReadAheadWindows(size_t count);
  bool SeekTo(uint64_t position);
  bool SeekBy(int64_t distance);
  uint64_t Position() const { return position_; }
  // The size of the file now; 0 when it cannot be had.
  uint64_t Size() const;

 private:
  struct Window {
    std::unique_ptr<uint8_t[]> bytes;  // not cleared: only read bytes are used
    uint64_t start = 0;
    size_t size = 0;
    uint64_t used = 0;
  };
  struct ReaderEnd {
    uint32_t reader;
    uint64_t end;
  };

  // The n bytes at position inside a window, refilling one when the read
  // walks forward; null where the read is to go to the file itself. Called
  // with aheadLock_ held.
  const uint8_t* WindowBytes(size_t n, uint64_t position, uint32_t reader);

  int fd_ = -1;
  uint64_t position_ = 0;
  std::mutex aheadLock_;
  std::vector<Window> windows_;
  std::vector<ReaderEnd> readerEnds_;
  uint64_t clock_ = 0;
};

}  // namespace orv::avi
