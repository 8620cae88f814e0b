#include "container/avi/File64.h"
#include "platform/NativePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::avi {

namespace {
// Positions beyond this cannot be handed to pread.
constexpr uint64_t kMaxPosition = uint64_t(INT64_MAX) / 2;
}  // namespace

File64::~File64() { Close(); }

bool File64::Open(const QString& path) {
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
}

int64_t File64::ReadAt(void* buffer, size_t n, uint64_t position) const {
  if (fd_ < 0 || (n > 0 && !buffer) || position > kMaxPosition) return -1;
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < n) {
    const ssize_t got = ::pread(fd_, p + done, n - done, off_t(position + done));
    if (got < 0) {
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
  if (distance == INT64_MIN || (distance < 0 && uint64_t(-distance) > position_)) return false;
  return SeekTo(position_ + uint64_t(distance));
}

uint64_t File64::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return uint64_t(st.st_size);
}

}  // namespace orv::avi
