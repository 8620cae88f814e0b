// The asynchronous output file over POSIX descriptors: a ring of blocks, a
// std::thread that drains it with pwrite, and a second descriptor for
// positioned writes.

#include "container/avi/AviFileAsync.h"
#include "platform/FileSystems.h"
#include "platform/NativePath.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orv {

namespace {

std::atomic<uint64_t> gFailAt{0};

// Test hook: while the gate is closed, every block write waits at it; the
// count says how many writes are under way.
std::mutex gGateMutex;
std::condition_variable gGateChanged;
bool gGateClosed = false;
int gWritesUnderWay = 0;

void PassGate() {
  std::unique_lock lock(gGateMutex);
  ++gWritesUnderWay;
  gGateChanged.notify_all();
  gGateChanged.wait(lock, [] { return !gGateClosed; });
}

void LeaveGate() {
  std::lock_guard lock(gGateMutex);
  --gWritesUnderWay;
  gGateChanged.notify_all();
}

constexpr unsigned kSector = 4096;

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
    const QByteArray p = orv::NativePath(path);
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
    issueOffset_ = 0;
    issuePosition_ = 0;
    issued_ = 0;
    segments_.clear();
    nextSegment_ = 0;
    error_ = 0;
    threadStopped_ = false;
    // Pre-extension grows the file from its present size on.
    extendedSize_ = uint64_t(st.st_size);
    // One writer per block, at most four: that many writes are in flight
    // while the producer fills the rest of the ring.
    const int writers = std::clamp(blockCount, 1, 4);
    try {
      for (int i = 0; i < writers; ++i) threads_.emplace_back([this] { ThreadRun(); });
    } catch (...) {
      Close();
      return -2002;
    }
    return 0;
  }

  void Close() override {
    StopThread(2);
    if (blockFd_ >= 0) ::close(blockFd_);
    if (retiredFd_ >= 0) ::close(retiredFd_);
    if (fd_ >= 0) ::close(fd_);
    blockFd_ = retiredFd_ = fd_ = -1;
  }

  unsigned FastWrite(const void* data, unsigned size) override {
    if (fd_ < 0 || threads_.empty()) return 0;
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
      // One writer per finished block: waking all four for one block only
      // has them fight over the lock.
      const size_t finished = (before + n) / blockSize_;
      if (finished == 1) {
        wake_.notify_one();
      } else if (finished > 1) {
        wake_.notify_all();
      }
    }
    return error_ == 0 ? size : 0;
  }

  bool FastWriteEnd() override {
    if (fd_ < 0) return false;
    // O_DIRECT writes whole sectors: pad so the last partial one goes out too.
    if (direct_ && !threads_.empty()) FastWrite(nullptr, kSector - 1);
    StopThread(1);
    return error_ == 0;
  }

  bool Write(uint64_t position, const void* data, unsigned size) override {
    if (fd_ < 0) return false;
    const int e = PwriteAll(fd_, data, size, position);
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
    if (threads_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      state_ = state;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  // Grows the file one ring ahead of the block about to be written, so that
  // the writes never extend the file themselves. Called with the lock held.
  void PreExtend(uint64_t end) {
    if (!preExtend_ || end + ringSize_ <= extendedSize_) return;
    const uint64_t size = std::max(extendedSize_ + ringSize_, end + ringSize_);
    if (::ftruncate(fd_, off_t(size)) != 0) {
      preExtend_ = false;  // for good, as when the system cannot do it
      return;
    }
    extendedSize_ = size;
  }

  // Each writer thread issues the next whole block (or, while flushing, what
  // is left in whole sectors), writes it outside the lock, and gives back the
  // ring space of the oldest blocks once they are all on the disk, in order.
  void ThreadRun() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto unissued = [&] { return std::min(pending_ - issued_, ringSize_ - issueOffset_); };
      wake_.wait(lock, [&] { return state_ != 0 || error_ != 0 || unissued() >= blockSize_; });
      if (state_ == 2 || error_ != 0) break;
      const size_t available = unissued();
      size_t n = 0;
      if (available >= blockSize_) {
        n = blockSize_;
      } else if (state_ == 1) {
        n = direct_ ? available / kSector * kSector : available;
        if (n == 0) break;
      } else {
        continue;
      }
      PreExtend(issuePosition_ + n);
      const char* data = ring_ + issueOffset_;
      const uint64_t at = issuePosition_;
      const uint64_t id = nextSegment_++;
      segments_.push_back({id, n, false});
      issueOffset_ = (issueOffset_ + n) % ringSize_;
      issuePosition_ += n;
      issued_ += n;
      int fd = blockFd_;
      lock.unlock();
      int e = 0;
      PassGate();
      const uint64_t failAt = gFailAt.load();
      if (failAt != 0 && at + n >= failAt) {
        e = EIO;
      } else {
        e = PwriteAll(fd, data, n, at);
      }
      LeaveGate();
      lock.lock();
      if (e == EINVAL && direct_ && fd == blockFd_) {
        // The file system took the O_DIRECT open but refuses the write: go on
        // with plain writes. The old descriptor may still be in use by
        // another writer, so it is closed only with the file.
        direct_ = false;
        retiredFd_ = blockFd_;
        blockFd_ = ::dup(fd_);
      }
      if (e == EINVAL && !direct_ && fd != blockFd_ && blockFd_ >= 0) {
        fd = blockFd_;
        lock.unlock();
        e = PwriteAll(fd, data, n, at);
        lock.lock();
      }
      if (e != 0) {
        if (error_ == 0) error_ = e;
        break;
      }
      for (Segment& seg : segments_) {
        if (seg.id == id) seg.done = true;
      }
      while (!segments_.empty() && segments_.front().done) {
        const size_t done = segments_.front().size;
        segments_.pop_front();
        readOffset_ = (readOffset_ + done) % ringSize_;
        pending_ -= done;
        issued_ -= done;
      }
      space_.notify_all();
    }
    // A writer that stops (an error or the end) wakes the others and the
    // producer, so nobody waits for it.
    threadStopped_ = error_ != 0 || state_ != 0;
    wake_.notify_all();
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
  size_t writeOffset_ = 0;   // producer: where the next appended byte goes
  size_t readOffset_ = 0;    // start of the oldest byte not yet on the disk
  size_t pending_ = 0;       // appended and not yet on the disk
  size_t issueOffset_ = 0;   // ring offset of the next block to issue
  uint64_t issuePosition_ = 0;  // its file position
  size_t issued_ = 0;        // bytes issued to writers and not yet retired
  struct Segment {
    uint64_t id;
    size_t size;
    bool done;
  };
  std::deque<Segment> segments_;  // issued blocks, oldest first
  uint64_t nextSegment_ = 0;
  uint64_t extendedSize_ = 0;
  int retiredFd_ = -1;
  int error_ = 0;
  bool threadStopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

TFileAsyncBase* CreateFileAsync(int mode) { return new TFileAsyncPosix(mode == 2 || mode == 1); }

bool IsFatVolume(const QString& path) {
  orv::FileInfo info(path);
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  struct statfs fs {};
  if (::statfs(orv::NativePath(folder).constData(), &fs) != 0) return false;
  return fs.f_type == MSDOS_SUPER_MAGIC;
}

namespace avitest {
void SetAsyncWriteFailureAt(uint64_t bytes) { gFailAt.store(bytes); }

void HoldAsyncWrites(bool hold) {
  std::lock_guard lock(gGateMutex);
  gGateClosed = hold;
  gGateChanged.notify_all();
}

bool WaitForAsyncWritesUnderWay(int count) {
  std::unique_lock lock(gGateMutex);
  // Bounded so that a writer that never comes fails the test instead of hanging it.
  return gGateChanged.wait_for(lock, std::chrono::seconds(60), [count] { return gWritesUnderWay >= count; });
}

int AsyncWritesUnderWay() {
  std::lock_guard lock(gGateMutex);
  return gWritesUnderWay;
}
}  // namespace avitest

}  // namespace orv
