#pragma once
// Writes a file front to back from a thread of its own. The caller appends
// bytes; they are gathered into blocks, and each full block is handed to the
// writing thread, which writes it at its offset (pwrite) while the caller
// goes on. Blocks end kBlockShift bytes past a multiple of kBlockSize, so
// every write but the first and the last covers kBlockSize bytes that start
// inside a page: a write of whole aligned pages has the page cache take one
// large block of memory for it, which on a machine whose memory is
// fragmented costs a compaction each time. Every kWriteBackRun bytes written
// the thread starts the disk's write of them without waiting (a hint), so the
// flush to disk that ends a production finds most of the file written
// already.
//
// A failed write is latched: every later Append answers false, nothing more
// is written, and Finish answers the failure's errno (ENOSPC for a write that
// took no byte at all). Without a thread (one could not be started) every
// block is written by the caller when it is full.
//
// A caller that fills buffers of its own can lend them instead (Lend): the
// thread writes the bytes from the caller's memory, without copying them,
// and hands the memory back (Reclaim) once they are written.
//
// One caller thread at a time; the descriptor stays the caller's.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orv {

class QueuedFileWriter {
 public:
  static constexpr size_t kBlockSize = size_t(256) << 10;
  static constexpr size_t kBlockShift = 2048;
  // Blocks waiting for the writing thread at most (2 MiB); Append waits
  // beyond.
  static constexpr size_t kMaxQueued = 8;
  static constexpr uint64_t kWriteBackRun = uint64_t(8) << 20;

  // The call that writes: pwrite's contract (bytes written, or -1 with errno
  // set). Tests put short writes and failures in its place.
  using WriteCall = std::function<ssize_t(int fd, const void* data, size_t size, off_t at)>;

  // Appends go to `fd` from offset `at` on; at most `maxQueued` blocks wait
  // for the writing thread.
  explicit QueuedFileWriter(int fd, uint64_t at = 0, WriteCall write = {}, size_t maxQueued = kMaxQueued);
  ~QueuedFileWriter();  // Finish, the result dropped
  QueuedFileWriter(const QueuedFileWriter&) = delete;
  QueuedFileWriter& operator=(const QueuedFileWriter&) = delete;

  // Queues the bytes after those appended before; false once a write failed.
  bool Append(const void* data, size_t size);
  // Queues `size` bytes to be written at `at` as a block of their own, after
  // everything appended or queued before: for a caller that places its
  // bytes itself (a header rewritten behind the run). The bytes Append
  // gathers next still follow the last appended ones. False once a write
  // failed.
  bool WriteAt(uint64_t at, const void* data, size_t size);
  // Queues `size` bytes to be written at `at` like WriteAt, but the thread
  // writes them from the caller's memory instead of a copy: the caller
  // leaves them untouched until Reclaim hands `data` back. False once a
  // write failed; then nothing was queued and the memory stays the caller's.
  bool Lend(uint64_t at, const void* data, size_t size);
  // Memory lent before whose bytes are written (or dropped after a failed
  // write), oldest first; nullptr when none is back. With `wait`, waits for
  // one while any lent memory is still out.
  void* Reclaim(bool wait);
  // Bytes copied so far into the writer's own blocks (Append and WriteAt;
  // lent bytes are not copied).
  uint64_t CopiedBytes() const { return copied_; }
  // File offset after the last appended byte.
  uint64_t Position() const { return position_; }
  // 0, or the errno of the first failed write so far.
  int Error() const { return error_.load(); }
  // Writes what is still gathered, waits for every queued write and ends the
  // thread; 0, or the errno of the first failed write. Appends after it are
  // written by the caller.
  int Finish();

 private:
  struct Block {
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* lent = nullptr;  // the caller's bytes instead of `bytes`
    size_t lentSize = 0;
    const uint8_t* Data() const { return lent ? lent : bytes.data(); }
    size_t Size() const { return lent ? lentSize : bytes.size(); }
  };

  void Run();
  // Hands the gathered block to the thread (or writes it without one).
  bool Submit();
  // Hands `block` to the thread, waiting while the queue is full, or writes
  // it without one; its storage comes back as a spare.
  bool Queue(Block block);
  // A spare block's storage (empty), or a new one.
  std::vector<uint8_t> SpareBytes();
  // Writes a whole block; 0 or an errno.
  int WriteBlock(const Block& block);
  // After `block` was written or dropped: its storage comes back as a spare,
  // lent memory to the lender. Under mutex_.
  void Release(Block& block);
  void WriteBack(uint64_t end);

  const int fd_;
  WriteCall write_;
  const size_t maxQueued_;
  uint64_t position_;
  Block current_;
  uint64_t writeBackFrom_;  // the writing side's: start of the run not yet hinted

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable roomFreed_;
  std::deque<Block> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  std::deque<void*> returned_;  // lent memory written, not yet reclaimed
  size_t lentOut_ = 0;          // lent memory not yet returned
  uint64_t copied_ = 0;
  bool stopping_ = false;
  std::atomic<int> error_{0};  // set under mutex_ by the writing thread
};

}  // namespace orv
