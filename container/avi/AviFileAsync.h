#pragma once
// An output file for long sequential writes: FastWrite copies the bytes into a
// ring of fixed-size blocks that a writer thread of the file's own drains to
// disk, while positioned writes (headers, size patches) go straight to the
// file. Up to four writer threads each write one block at a time, so that
// several blocks are in flight while the producer fills the rest of the ring;
// the ring space comes back in file order. With pre-extension the file is
// grown one ring ahead of the writes (the caller sets the real end). The
// writers use O_DIRECT with aligned blocks where the file system accepts it
// and plain writes where it does not.
//
// A failed write is latched: the writer thread stops, every later FastWrite,
// FastWriteEnd and positioned write answers failure, and nothing ever waits
// for a writer thread that has stopped.

#include <QString>
#include <cstdint>

namespace orv {

class TFileAsyncBase {
 public:
  virtual ~TFileAsyncBase() = default;

  virtual void SetPreExtend(bool on) = 0;
  virtual bool GetPreExtend() const = 0;
  virtual bool IsOpen() const = 0;
  // 0, -2001 when the file cannot be created, -2002 when setting up failed.
  virtual int Open(const QString& path, int blockCount, unsigned blockSize) = 0;
  virtual void Close() = 0;
  // Appends size bytes (zeros when data is null). Answers size, or 0 once a
  // write has failed.
  virtual unsigned FastWrite(const void* data, unsigned size) = 0;
  // Writes out everything appended and ends the writer thread; false when any
  // write failed.
  virtual bool FastWriteEnd() = 0;
  virtual bool Write(uint64_t position, const void* data, unsigned size) = 0;
  virtual bool Truncate(uint64_t position) = 0;
  virtual bool SetEndOfFileAt(uint64_t position) = 0;
  // Ends the writer thread (dropping what is still buffered), cuts the file to
  // finalSize and closes it.
  virtual void Shutdown(uint64_t finalSize) = 0;
  virtual uint64_t GetSize() const = 0;
  // The first failed write's errno (0 while every write succeeded).
  virtual int LastError() const = 0;
};

// Mode 2: the block writer with O_DIRECT where accepted; any other mode plain writes.
TFileAsyncBase* CreateFileAsync(int mode);
// True when the folder of path lies on a FAT file system (files stay below 4 GiB).
bool IsFatVolume(const QString& path);

namespace avitest {
// Test-only: the writer thread fails (EIO) once this many bytes have gone to
// disk through FastWrite; 0 switches it off.
void SetAsyncWriteFailureAt(uint64_t bytes);
// Test-only: while held, every block write waits before it reaches the disk.
void HoldAsyncWrites(bool hold);
// Test-only: waits until that many block writes wait or run at once; false
// when they do not come.
bool WaitForAsyncWritesUnderWay(int count);
int AsyncWritesUnderWay();
}  // namespace avitest

}  // namespace orv
