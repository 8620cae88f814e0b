/*
 * Reads a regular file through one descriptor, either at a tracked position or at positions the
 * caller names. Sequential reads and read-ahead both end in ReadAt, which does the system calls.
 * Read-ahead first asks WindowBytes for bytes already held and falls back to a direct read when it
 * answers null. The windows, the readers' last ends and the use clock are guarded by aheadLock_;
 * the descriptor and tracked position are not.
 */
#include "container/avi/File64.h"
#include "platform/NativePath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::avi {

namespace {
// Positions beyond this cannot be handed to pread.
constexpr uint64_t kMaxPosition = uint64_t(INT64_MAX) / 2;
// The size of a read-ahead window.
constexpr size_t kWindow = size_t(512) << 10;
}  // namespace

File64::~File64() { Close(); }

bool File64::Open(const QString& path) {
  // Closing first means that a failed Open leaves the object closed and not still on the previous
  // file.
  Close();
  const QByteArray name = orv::NativePath(path);
  if (name.isEmpty()) return false;
  // Non-blocking so that a FIFO given by name cannot hang the open; the type
  // is then checked on the descriptor that is read.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  position_ = 0;
  return true;
}

void File64::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  position_ = 0;
  std::lock_guard<std::mutex> lock(aheadLock_);
  // Emptied windows keep their memory, but bytes of the old file can no longer be served for the
  // next one.
  for (Window& w : windows_) w.size = 0;
  readerEnds_.clear();
}

void File64::SetReadAheadWindows(size_t count) {
  std::lock_guard<std::mutex> lock(aheadLock_);
  windows_.clear();
  windows_.resize(std::min<size_t>(count, 8));
  readerEnds_.clear();
}

int64_t File64::ReadAhead(void* buffer, size_t n, uint64_t position, uint32_t reader) {
  if (fd_ < 0 || (n > 0 && !buffer) || position > kMaxPosition) return -1;
  std::lock_guard<std::mutex> lock(aheadLock_);
  const uint8_t* held = WindowBytes(n, position, reader);
  if (!held) return ReadAt(buffer, n, position);
  std::memcpy(buffer, held, n);
  return int64_t(n);
}

int64_t File64::ReadAheadView(size_t n, uint64_t position, uint32_t reader, uint8_t* scratch, const uint8_t** data) {
  // Set before the checks, so that the caller's pointer is defined on failure too.
  if (data) *data = scratch;
  if (fd_ < 0 || (n > 0 && !scratch) || !data || position > kMaxPosition) return -1;
  std::lock_guard<std::mutex> lock(aheadLock_);
  const uint8_t* held = WindowBytes(n, position, reader);
  if (!held) return ReadAt(scratch, n, position);
  *data = held;
  return int64_t(n);
}

const uint8_t* File64::WindowBytes(size_t n, uint64_t position, uint32_t reader) {
  if (windows_.empty()) return nullptr;
  ReaderEnd* last = nullptr;
  for (ReaderEnd& e : readerEnds_)
    if (e.reader == reader) last = &e;
  if (!last) {
    readerEnds_.push_back({reader, 0});
    last = &readerEnds_.back();
  }
  // A reader's first read has no earlier end and never counts as forward. After a read ending at
  // 1000, one at 300000 does, being 299000 bytes on and so within 512 KiB.
  const bool forward = last->end != 0 && position >= last->end && position - last->end < kWindow;
  last->end = position + n;
  Window* oldest = nullptr;
  for (Window& w : windows_) {
    // Compares by subtraction so that position + n cannot overflow. In a window of 500 bytes from
    // 1000, a read at 1400 may take up to 100.
    if (position >= w.start && position - w.start <= w.size && n <= w.size - (position - w.start)) {
      w.used = ++clock_;
      return w.bytes.get() + (position - w.start);
    }
    if (!oldest || w.used < oldest->used) oldest = &w;
  }
  if (!forward || n >= kWindow) return nullptr;
  Window& w = *oldest;
  if (!w.bytes) {
    w.bytes.reset(new (std::nothrow) uint8_t[kWindow]);
    if (!w.bytes) return nullptr;
  }
  w.start = position;
  w.used = ++clock_;
  const int64_t got = ReadAt(w.bytes.get(), kWindow, position);
  w.size = got > 0 ? size_t(got) : 0;
  // A refill that failed or came up short is discarded; the caller's direct read then reports the
  // error or the short count.
  if (w.size < n) {
    w.size = 0;
    return nullptr;
  }
  return w.bytes.get();
}

int64_t File64::ReadAt(void* buffer, size_t n, uint64_t position) const {
  if (fd_ < 0 || (n > 0 && !buffer) || position > kMaxPosition) return -1;
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < n) {
    const ssize_t got = ::pread(fd_, p + done, n - done, off_t(position + done));
    if (got < 0) {
      // An interrupted call is repeated; any other error answers -1 even if some bytes had
      // arrived.
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += size_t(got);
  }
  return int64_t(done);
}

int64_t File64::Read(void* buffer, size_t n) {
  const int64_t got = ReadAt(buffer, n, position_);
  if (got > 0) position_ += uint64_t(got);
  return got;
}

bool File64::ReadChunkHeader(uint32_t* id, uint32_t* size) {
  uint8_t h[8];
  if (!ReadExact(h, 8)) return false;
  *id = uint32_t(h[0]) | (uint32_t(h[1]) << 8) | (uint32_t(h[2]) << 16) | (uint32_t(h[3]) << 24);
  *size = uint32_t(h[4]) | (uint32_t(h[5]) << 8) | (uint32_t(h[6]) << 16) | (uint32_t(h[7]) << 24);
  return true;
}

bool File64::SeekTo(uint64_t position) {
  if (fd_ < 0 || position > kMaxPosition) return false;
  position_ = position;
  return true;
}

bool File64::SeekBy(int64_t distance) {
  // INT64_MIN is excluded first because it cannot be negated.
  if (distance == INT64_MIN || (distance < 0 && uint64_t(-distance) > position_)) return false;
  // A negative distance wraps as unsigned and the sum wraps back: 100 with -40 gives 60.
  return SeekTo(position_ + uint64_t(distance));
}

uint64_t File64::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return uint64_t(st.st_size);
}

}  // namespace orv::avi
