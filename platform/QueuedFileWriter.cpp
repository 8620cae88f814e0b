/*
 * Writes a file through a background thread, so that the caller rarely waits for the disk. Append
 * gathers bytes in current_, and Submit passes them as a block to Queue, which waits while the
 * queue is full; Run takes blocks out in order and writes them. The first error is kept in error_,
 * and later blocks are then dropped unwritten. current_ and position_ are used without the mutex,
 * so the calls that add data must come from one thread at a time.
 */
#include "platform/QueuedFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace orv {

// A queue limit of 0 is raised to 1, since Queue could otherwise never find room. write_ is set
// before the thread starts because Run uses it.
QueuedFileWriter::QueuedFileWriter(int fd, uint64_t at, WriteCall write, size_t maxQueued)
    : fd_(fd), write_(std::move(write)), maxQueued_(std::max<size_t>(1, maxQueued)), position_(at), writeBackFrom_(at) {
  if (!write_) write_ = [](int f, const void* data, size_t size, off_t offset) {
    return ::pwrite(f, data, size, offset);
  };
  current_.at = at;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Without a thread the caller writes each block itself.
  }
}

// Drops the error that Finish answers, so a caller who needs to know whether all was written calls
// Finish first.
QueuedFileWriter::~QueuedFileWriter() { Finish(); }

bool QueuedFileWriter::Append(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Bytes up to the next block end: kBlockShift past a multiple of kBlockSize.
    const size_t room = kBlockSize - size_t((position_ + kBlockSize - kBlockShift) % kBlockSize);
    // The first block may be short so that later ones end on the shifted grid. With a block size
    // of 8 and a shift of 2, say, position 0 leaves room for 2 bytes and position 2 for 8, so
    // blocks end at 2, 10 and 18.
    const size_t piece = std::min(size, room);
    if (current_.bytes.capacity() == 0) current_.bytes.reserve(kBlockSize);
    current_.bytes.insert(current_.bytes.end(), p, p + piece);
    copied_ += piece;
    position_ += piece;
    p += piece;
    size -= piece;
    if (piece == room && !Submit()) return false;
  }
  return error_.load(std::memory_order_relaxed) == 0;
}

bool QueuedFileWriter::WriteAt(uint64_t at, const void* data, size_t size) {
  // Queues the gathered bytes first, so that this write lands after them and wins where they
  // overlap. position_ stays, and Append goes on where it was.
  if (!Submit()) return false;
  Block block;
  block.at = at;
  block.bytes = SpareBytes();
  const auto* p = static_cast<const uint8_t*>(data);
  block.bytes.assign(p, p + size);
  copied_ += size;
  return Queue(std::move(block));
}

bool QueuedFileWriter::Lend(uint64_t at, const void* data, size_t size) {
  if (!Submit()) return false;
  if (size == 0) return error_ == 0;
  Block block;
  block.at = at;
  // Not copied: the memory must stay valid and unchanged until Reclaim hands it back.
  block.lent = static_cast<const uint8_t*>(data);
  block.lentSize = size;
  return Queue(std::move(block));
}

void* QueuedFileWriter::Reclaim(bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // After waiting, null means that nothing is lent out any more; without waiting it may only mean
  // that nothing is back yet.
  if (wait) roomFreed_.wait(lock, [this] { return !returned_.empty() || lentOut_ == 0; });
  if (returned_.empty()) return nullptr;
  void* data = returned_.front();
  returned_.pop_front();
  return data;
}

// Call with mutex_ held. Copied blocks leave their buffer in spare_, where SpareBytes finds it
// with its capacity intact.
void QueuedFileWriter::Release(Block& block) {
  if (block.lent) {
    returned_.push_back(const_cast<uint8_t*>(block.lent));
    --lentOut_;
    return;
  }
  block.bytes.clear();
  spare_.push_back(std::move(block.bytes));
}

bool QueuedFileWriter::Submit() {
  if (current_.bytes.empty()) {
    current_.at = position_;
    return error_ == 0;
  }
  Block block;
  block.at = current_.at;
  block.bytes = std::move(current_.bytes);
  current_.bytes = SpareBytes();
  current_.at = position_;
  return Queue(std::move(block));
}

std::vector<uint8_t> QueuedFileWriter::SpareBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<uint8_t> bytes = std::move(spare_.back());
  spare_.pop_back();
  bytes.clear();
  return bytes;
}

bool QueuedFileWriter::Queue(Block block) {
  if (block.Size() == 0) return error_ == 0;
  if (!thread_.joinable()) {
    // A failure latched before is answered without taking the block.
    if (error_ != 0) return false;
    error_ = WriteBlock(block);
    if (error_ == 0) WriteBack(block.at + block.Size());
    std::lock_guard<std::mutex> lock(mutex_);
    if (block.lent) ++lentOut_;
    Release(block);
    return error_ == 0;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  roomFreed_.wait(lock, [this] { return queue_.size() < maxQueued_ || error_ != 0; });
  if (error_ != 0) return false;
  if (block.lent) ++lentOut_;
  queue_.push_back(std::move(block));
  lock.unlock();
  work_.notify_one();
  return true;
}

int QueuedFileWriter::Finish() {
  // Its result can be ignored because a failure stays in error_. The descriptor is neither synced
  // nor closed here.
  Submit();
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
  }
  return error_;
}

void QueuedFileWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    // Stopping counts only once the queue is empty, so blocks queued before Finish are still
    // handled.
    if (queue_.empty()) return;
    Block block = std::move(queue_.front());
    queue_.pop_front();
    const bool failed = error_ != 0;
    // Unlocked during the write, so the caller can queue and reclaim meanwhile.
    lock.unlock();
    int rc = 0;
    if (!failed) {
      rc = WriteBlock(block);
      if (rc == 0) WriteBack(block.at + block.Size());
    }
    lock.lock();
    if (rc != 0 && error_ == 0) error_ = rc;
    Release(block);
    // Both a caller waiting for room and one waiting for its memory.
    roomFreed_.notify_all();
  }
}

int QueuedFileWriter::WriteBlock(const Block& block) {
  const uint8_t* p = block.Data();
  size_t n = block.Size();
  uint64_t at = block.at;
  while (n > 0) {
    const ssize_t w = write_(fd_, p, n, off_t(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    // Trying again after 0 bytes could loop forever, so it counts as a full disk. A short write
    // just continues: 4 of 10 bytes leave 6 at offset + 4.
    if (w == 0) return ENOSPC;
    p += w;
    n -= size_t(w);
    at += uint64_t(w);
  }
  return 0;
}

// Only a hint: a file system that cannot take it loses nothing, as the flush
// at the end writes (and checks) everything.
void QueuedFileWriter::WriteBack(uint64_t end) {
  // Waits until a long enough run has built up. With a run of 100, say, block ends at 40 and 80 do
  // nothing and 120 starts write-out of 0 to 120; a later WriteAt further back changes nothing.
  if (end < writeBackFrom_ + kWriteBackRun) return;
  ::sync_file_range(fd_, off_t(writeBackFrom_), off_t(end - writeBackFrom_), SYNC_FILE_RANGE_WRITE);
  writeBackFrom_ = end;
}

}  // namespace orv
