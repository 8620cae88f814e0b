/*
 * Serves a regular file as a reference-counted, read-only stream over one descriptor. OpenFile has
 * to succeed before reading, seeking or asking for the size; until then these answer E_HANDLE.
 * Reads and seeks share the position the system keeps for the open file, and system errors come
 * back as HRESULTs.
 */
#include "platform/asf/WmFileStream.h"
#include "platform/NativePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

// Puts the errno value in the low 16 bits under 0x8007: errno 2 becomes 0x80070002.
HRESULT FromErrno(int e) { return MakeHResult(0x80070000u | (uint32_t(e) & 0xFFFF)); }

}  // namespace

CWmvFileStream::~CWmvFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

HRESULT CWmvFileStream::OpenFile(const QString& path) {
  if (fd_ >= 0) {
    ::close(fd_);
    // Reset at once, so that a failed reopen leaves the stream closed instead of holding a stale
    // descriptor.
    fd_ = -1;
  }
  const QByteArray name = orv::NativePath(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return E_FAIL;
  }
  fd_ = fd;
  return S_OK;
}

// The duplicate shares the file position with this stream: reading or seeking through one moves
// the other.
int CWmvFileStream::DuplicateHandle() const { return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1; }

HRESULT CWmvFileStream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The count starts at 1, so the creator already holds a reference and ends the object with
// Release.
uint32_t CWmvFileStream::AddRef() { return refs_.fetch_add(1) + 1; }

uint32_t CWmvFileStream::Release() {
  const uint32_t n = refs_.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

HRESULT CWmvFileStream::Read(void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  if (fd_ < 0) return E_HANDLE;
  if (!buffer && bytes) return E_POINTER;
  ssize_t n;
  do {
    // A read interrupted by a signal before any data came is repeated. At the end of the file read
    // gives 0, which is S_OK with zero bytes, so callers must look at the count.
    n = ::read(fd_, buffer, bytes);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FromErrno(errno);
  if (bytesRead) *bytesRead = uint32_t(n);
  return S_OK;
}

HRESULT CWmvFileStream::Seek(int64_t move, uint32_t origin, uint64_t* newPosition) {
  if (origin > 2) return E_INVALIDARG;
  if (fd_ < 0) return E_HANDLE;
  // Indexed by origin, which the check above keeps within 0 to 2.
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  const off_t at = ::lseek(fd_, off_t(move), kWhence[origin]);
  if (at < 0) return FromErrno(errno);
  if (newPosition) *newPosition = uint64_t(at);
  return S_OK;
}

HRESULT CWmvFileStream::StatStream(Stat* stat, uint32_t flag) {
  if (!stat || flag != kStatNoName) return E_INVALIDARG;
  if (fd_ < 0) return E_HANDLE;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return FromErrno(errno);
  *stat = Stat{};
  stat->Type = 2;
  stat->Size = uint64_t(st.st_size);
  return S_OK;
}

}  // namespace orv
