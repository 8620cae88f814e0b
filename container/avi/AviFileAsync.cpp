// The asynchronous output file over POSIX descriptors: a ring of blocks, a
// std::thread that drains it with pwrite, and a second descriptor for
// positioned writes.

#include "container/avi/AviFileAsync.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>

namespace orv {

namespace {

std::atomic<uint64_t> gFailAt{0};

constexpr unsigned kSector = 4096;

// Writes all n bytes at pos; errno-style result (0 on success).
int WriteAllAt(int fd, const char* data, size_t n, uint64_t pos) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, off_t(pos));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return ENOSPC;
    data += w;
    n -= size_t(w);
    pos += uint64_t(w);
  }
  return 0;
}

class TFileAsyncPosix final : public TFileAsyncBase {
 public:
  explicit TFileAsyncPosix(bool tryDirect) : tryDirect_(tryDirect) {}
  ~TFileAsyncPosix() override {
    Close();
    std::free(ring_);
  }

  void SetPreExtend(bool on) override { preExtend_ = on; }
  bool GetPreExtend() const override { return preExtend_; }
  bool IsOpen() const override { return fd_ >= 0; }

  int Open(const QString& path, int blockCount, unsigned blockSize) override {
    Close();
    const QByteArray p = QFile::encodeName(path);
    fd_ = ::open(p.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return -2001;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || blockCount < 1 || blockSize < kSector ||
        blockSize % kSector != 0) {
      Close();
      return -2002;
    }
    blockFd_ = -1;
    direct_ = false;
    if (tryDirect_) {
      blockFd_ = ::open(p.constData(), O_WRONLY | O_DIRECT | O_CLOEXEC);
      direct_ = blockFd_ >= 0;
    }
    if (blockFd_ < 0) blockFd_ = ::open(p.constData(), O_WRONLY | O_CLOEXEC);
    if (blockFd_ < 0) {
      Close();
      return -2002;
    }
    blockSize_ = blockSize;
    const size_t size = size_t(blockCount) * blockSize;
    if (size != ringSize_) {
      std::free(ring_);
      ring_ = nullptr;
      ringSize_ = 0;
      if (posix_memalign(reinterpret_cast<void**>(&ring_), kSector, size) != 0) {
        ring_ = nullptr;
        Close();
        return -2002;
      }
      ringSize_ = size;
    }
    state_ = 0;
    writeOffset_ = readOffset_ = pending_ = 0;
    filePosition_ = 0;
    error_ = 0;
    threadStopped_ = false;
    try {
      thread_ = std::thread([this] { ThreadRun(); });
    } catch (...) {
      Close();
      return -2002;
    }
    return 0;
  }

  void Close() override {
    StopThread(2);
    if (blockFd_ >= 0) ::close(blockFd_);
    if (fd_ >= 0) ::close(fd_);
    blockFd_ = fd_ = -1;
  }

  unsigned FastWrite(const void* data, unsigned size) override {
    if (fd_ < 0 || !thread_.joinable()) return 0;
    const char* src = static_cast<const char*>(data);
    size_t remaining = size;
    std::unique_lock lock(mutex_);
    while (remaining > 0) {
      if (error_ != 0 || threadStopped_) return 0;
      const size_t n = std::min({remaining, ringSize_ - pending_, ringSize_ - writeOffset_});
      if (n == 0) {
        space_.wait(lock, [&] { return error_ != 0 || threadStopped_ || pending_ < ringSize_; });
        continue;
      }
      // The writer thread reads only the bytes counted in pending_, so the
      // copy may run without the lock.
      lock.unlock();
      if (src) {
        std::memcpy(ring_ + writeOffset_, src, n);
        src += n;
      } else {
        std::memset(ring_ + writeOffset_, 0, n);
      }
      lock.lock();
      const size_t before = writeOffset_ % blockSize_;
      writeOffset_ = (writeOffset_ + n) % ringSize_;
      pending_ += n;
      remaining -= n;
      if (before + n >= blockSize_) wake_.notify_one();
    }
    return error_ == 0 ? size : 0;
  }

  bool FastWriteEnd() override {
    if (fd_ < 0) return false;
    // O_DIRECT writes whole sectors: pad so the last partial one goes out too.
    if (direct_ && thread_.joinable()) FastWrite(nullptr, kSector - 1);
    StopThread(1);
    return error_ == 0;
  }

  bool Write(uint64_t position, const void* data, unsigned size) override {
    if (fd_ < 0) return false;
    const int e = WriteAllAt(fd_, static_cast<const char*>(data), size, position);
    if (e != 0) Latch(e);
    return e == 0;
  }

  bool Truncate(uint64_t position) override { return fd_ >= 0 && ::ftruncate(fd_, off_t(position)) == 0; }
  bool SetEndOfFileAt(uint64_t position) override {
    if (Truncate(position)) return true;
    Latch(errno);
    return false;
  }

  void Shutdown(uint64_t finalSize) override {
    StopThread(2);
    if (fd_ >= 0) {
      Truncate(finalSize);
      Close();
    }
  }

  uint64_t GetSize() const override {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
  }

  int LastError() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void Latch(int e) {
    std::lock_guard lock(mutex_);
    if (error_ == 0) error_ = e != 0 ? e : EIO;
    space_.notify_all();
  }

  void StopThread(int state) {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      state_ = state;
    }
    wake_.notify_all();
    thread_.join();
  }

  void ThreadRun() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return state_ != 0 || pending_ >= blockSize_; });
      if (state_ == 2) break;
      const size_t contiguous = std::min(pending_, ringSize_ - readOffset_);
      size_t n = 0;
      if (contiguous >= blockSize_) {
        n = blockSize_;
      } else if (state_ == 1) {
        n = direct_ ? contiguous / kSector * kSector : contiguous;
        if (n == 0) break;
      } else {
        continue;
      }
      const char* data = ring_ + readOffset_;
      const uint64_t at = filePosition_;
      lock.unlock();
      int e = 0;
      const uint64_t failAt = gFailAt.load();
      if (failAt != 0 && at + n >= failAt) {
        e = EIO;
      } else {
        e = WriteAllAt(blockFd_, data, n, at);
        if (e == EINVAL && direct_) {
          // The file system took the O_DIRECT open but refuses the write: go on
          // with plain writes.
          direct_ = false;
          ::close(blockFd_);
          blockFd_ = ::dup(fd_);
          e = blockFd_ >= 0 ? WriteAllAt(blockFd_, data, n, at) : errno;
        }
      }
      lock.lock();
      if (e != 0) {
        if (error_ == 0) error_ = e;
        break;
      }
      readOffset_ = (readOffset_ + n) % ringSize_;
      pending_ -= n;
      filePosition_ += n;
      space_.notify_all();
    }
    threadStopped_ = true;
    space_.notify_all();
  }

  const bool tryDirect_;
  int fd_ = -1;
  int blockFd_ = -1;
  bool direct_ = false;
  bool preExtend_ = false;
  unsigned blockSize_ = 0;
  char* ring_ = nullptr;
  size_t ringSize_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable space_;
  std::condition_variable wake_;
  int state_ = 0;  // 0 running, 1 flushing, 2 stopping
  size_t writeOffset_ = 0;
  size_t readOffset_ = 0;
  size_t pending_ = 0;
  uint64_t filePosition_ = 0;
  int error_ = 0;
  bool threadStopped_ = false;
  std::thread thread_;
};

}  // namespace

TFileAsyncBase* CreateFileAsync(int mode) { return new TFileAsyncPosix(mode == 2 || mode == 1); }

bool IsFatVolume(const QString& path) {
  QFileInfo info(path);
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  struct statfs fs {};
  if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0) return false;
  return fs.f_type == MSDOS_SUPER_MAGIC;
}

namespace avitest {
void SetAsyncWriteFailureAt(uint64_t bytes) { gFailAt.store(bytes); }
}  // namespace avitest

}  // namespace orv
