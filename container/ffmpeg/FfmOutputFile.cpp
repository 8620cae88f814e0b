// The I/O layer under every output file of the stream-copy engine.
//
// The muxer's buffer is handed to a writing thread of its own, so the copy
// loop does not wait for the kernel's copy into the page cache; the bytes land
// at the offsets the muxer wrote them, in the order it wrote them. The writing
// thread also starts the disk writes of what was appended, a run at a time,
// without waiting for them, so the flush to disk that ends a production finds
// most of the file written already instead of writing all of it then.

#include "container/ffmpeg/FFMpegFmt.h"
#include "platform/QueuedFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace orv {

namespace {

constexpr int kOutputBufferSize = 256 * 1024;
// Buffers queued for the writing thread at most; the copy loop waits beyond.
constexpr size_t kMaxQueued = 16;

// The muxer writes its buffer at the position it last sought to; each write
// is queued at that offset as it is, in the muxer's order.
class LocalOutputIo {
 public:
  explicit LocalOutputIo(int fd) : fd_(fd) {}
  ~LocalOutputIo() {
    Finish();
    if (fd_ >= 0) ::close(fd_);
  }

  // Sets up the writer, which starts its thread (without one every write is
  // made at once); false when there is no memory for it.
  bool Start() {
    writer_.reset(new (std::nothrow) QueuedFileWriter(fd_, 0, QueuedFileWriter::WriteCall{}, kMaxQueued));
    return writer_ != nullptr;
  }

  int Write(const uint8_t* data, int size) {
    const int64_t at = pos_;
    pos_ += size;
    size_ = std::max(size_, pos_);
    if (!writer_->WriteAt(static_cast<uint64_t>(at), data, static_cast<size_t>(size))) return AVERROR(writer_->Error());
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

  // Waits for every queued write and ends the thread; 0 or the AVERROR of
  // the first failure.
  int Finish() {
    const int e = writer_ ? writer_->Finish() : 0;
    return e == 0 ? 0 : AVERROR(e);
  }

  // Closes the file; 0 or the AVERROR of the closing.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? AVERROR(errno) : 0;
  }

 private:
  int fd_ = -1;
  // The muxer's side: where its next write lands, and the file's length.
  int64_t pos_ = 0;
  int64_t size_ = 0;
  std::unique_ptr<QueuedFileWriter> writer_;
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
  if (!io->Start()) {
    delete io;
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
