// The I/O layer under every output file of the stream-copy engine.
//
// The muxer's buffer is handed to a writing thread of its own, so the copy
// loop does not wait for the kernel's copy into the page cache; the bytes land
// at the offsets the muxer wrote them, in the order it wrote them. The writing
// thread also starts the disk writes of what was appended, a run at a time,
// without waiting for them, so the flush to disk that ends a production finds
// most of the file written already instead of writing all of it then.

#include "container/ffmpeg/FFMpegFmt.h"
#include "platform/FileSystems.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace orv {

namespace {

constexpr int kOutputBufferSize = 256 * 1024;
// Buffers queued for the writing thread at most; the copy loop waits beyond.
constexpr size_t kMaxQueued = 16;
constexpr int64_t kWriteBackRun = 8 << 20;

// Writes every byte at the offset; 0, or the AVERROR of the failed call.
int WriteAllAt(int fd, const uint8_t* data, size_t size, int64_t at) {
  const int e = PwriteAll(fd, data, size, static_cast<uint64_t>(at));
  return e == 0 ? 0 : AVERROR(e);
}

class LocalOutputIo {
 public:
  explicit LocalOutputIo(int fd) : fd_(fd) {}
  ~LocalOutputIo() {
    Finish();
    if (fd_ >= 0) ::close(fd_);
  }

  // Starts the writing thread; without one every write is made at once.
  void Start() {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }

  int Write(const uint8_t* data, int size) {
    const int64_t at = pos_;
    pos_ += size;
    size_ = std::max(size_, pos_);
    if (!thread_.joinable()) {
      if (error_ == 0) error_ = WriteAllAt(fd_, data, static_cast<size_t>(size), at);
      if (error_ == 0) WriteBack(at + size);
      return error_ ? error_ : size;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    roomFreed_.wait(lock, [this] { return queue_.size() < kMaxQueued || error_ != 0; });
    if (error_ != 0) return error_;
    Chunk chunk;
    if (!spare_.empty()) {
      chunk.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    chunk.at = at;
    chunk.bytes.assign(data, data + size);
    queue_.push_back(std::move(chunk));
    work_.notify_one();
    return size;
  }

  // The I/O layer asks for the length or for an absolute position only.
  int64_t Seek(int64_t offset, int whence) {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size_;
    if (whence != SEEK_SET || offset < 0) return AVERROR(EINVAL);
    pos_ = offset;
    return pos_;
  }

  // Waits for every queued write and ends the thread; 0 or the first failure.
  int Finish() {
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

  // Closes the file; 0 or the AVERROR of the closing.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? AVERROR(errno) : 0;
  }

 private:
  struct Chunk {
    int64_t at = 0;
    std::vector<uint8_t> bytes;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      Chunk chunk = std::move(queue_.front());
      queue_.pop_front();
      const bool failed = error_ != 0;
      lock.unlock();
      int rc = 0;
      if (!failed) {
        rc = WriteAllAt(fd_, chunk.bytes.data(), chunk.bytes.size(), chunk.at);
        if (rc == 0) WriteBack(chunk.at + static_cast<int64_t>(chunk.bytes.size()));
      }
      lock.lock();
      if (rc != 0 && error_ == 0) error_ = rc;
      spare_.push_back(std::move(chunk.bytes));
      roomFreed_.notify_one();
    }
  }

  // Only a hint: a file system that cannot take it loses nothing, as the
  // flush at the end writes (and checks) everything. Bytes rewritten behind
  // the run (a header filled in later) are left to that flush.
  void WriteBack(int64_t end) {
    if (end < writeBackFrom_ + kWriteBackRun) return;
    ::sync_file_range(fd_, static_cast<off_t>(writeBackFrom_), static_cast<off_t>(end - writeBackFrom_),
                      SYNC_FILE_RANGE_WRITE);
    writeBackFrom_ = end;
  }

  int fd_ = -1;
  // The muxer's side: where its next write lands, and the file's length.
  int64_t pos_ = 0;
  int64_t size_ = 0;
  // The writing side.
  int64_t writeBackFrom_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable roomFreed_;
  std::deque<Chunk> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  bool stopping_ = false;
  int error_ = 0;
};

int WriteLocalOutput(void* opaque, uint8_t* buf, int size) {
  return static_cast<LocalOutputIo*>(opaque)->Write(buf, size);
}

int64_t SeekLocalOutput(void* opaque, int64_t offset, int whence) {
  return static_cast<LocalOutputIo*>(opaque)->Seek(offset, whence);
}

}  // namespace

int FfmOpenLocalOutput(AVIOContext** pb, const QByteArray& path) {
  *pb = nullptr;
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return AVERROR(errno);
  auto* io = new (std::nothrow) LocalOutputIo(fd);
  if (!io) {
    ::close(fd);
    return AVERROR(ENOMEM);
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferSize));
  AVIOContext* ctx =
      buffer ? avio_alloc_context(buffer, kOutputBufferSize, 1, io, nullptr, WriteLocalOutput, SeekLocalOutput)
             : nullptr;
  if (!ctx) {
    av_free(buffer);
    delete io;
    return AVERROR(ENOMEM);
  }
  io->Start();
  *pb = ctx;
  return 0;
}

int FfmCloseLocalOutput(AVIOContext** pb) {
  if (!pb || !*pb) return 0;
  // A context the library opened itself is closed by it.
  if ((*pb)->write_packet != WriteLocalOutput) return avio_closep(pb);
  avio_flush(*pb);
  int rc = (*pb)->error < 0 ? (*pb)->error : 0;
  auto* io = static_cast<LocalOutputIo*>((*pb)->opaque);
  if (io) {
    const int written = io->Finish();
    if (rc == 0) rc = written;
    const int closed = io->Close();
    if (rc == 0) rc = closed;
    delete io;
  }
  av_freep(&(*pb)->buffer);
  avio_context_free(pb);
  return rc;
}

}  // namespace orv
