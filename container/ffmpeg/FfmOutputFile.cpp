// The I/O layer under every output file of the stream-copy engine.
//
// The muxer's buffer is handed to a writing thread of its own, so the copy
// loop does not wait for the kernel's copy into the page cache; the bytes land
// at the offsets the muxer wrote them, in the order it wrote them. The writing
// thread also starts the disk writes of what was appended, a run at a time,
// without waiting for them, so the flush to disk that ends a production finds
// most of the file written already instead of writing all of it then.
//
// A full buffer of the muxer is not copied for the thread: the thread is
// lent the buffer itself and writes from it, and the muxer goes on in a
// buffer the thread has finished with (or a new one, up to as many as can be
// queued), so every byte is copied once, from the muxer into its buffer.

#include "container/ffmpeg/FFMpegFmt.h"
#include "platform/QueuedFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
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
// Buffers of the muxer at most: one filling, the queued ones and the one
// being written.
constexpr size_t kMaxBuffers = kMaxQueued + 2;

// The muxer writes its buffer at the position it last sought to; each write
// is queued at that offset as it is, in the muxer's order.
class LocalOutputIo {
 public:
  explicit LocalOutputIo(int fd) : fd_(fd) {}
  ~LocalOutputIo() {
    Finish();
    if (fd_ >= 0) ::close(fd_);
    // Every buffer but the one the context still holds, which goes with it,
    // and the one the library replaced after the last write, which it freed.
    ForgetReplacedBuffer();
    for (uint8_t* b : buffers_) {
      if (!ctx_ || b != ctx_->buffer) av_free(b);
    }
  }

  // The context whose buffers are lent to the writer; `buffer` is its first.
  void Attach(AVIOContext* ctx, uint8_t* buffer) {
    ctx_ = ctx;
    buffers_.push_back(buffer);
    current_ = buffer;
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
    ForgetReplacedBuffer();
    // The context's own buffer is lent, unless a checksum still reads it
    // after the write.
    if (lending_ && ctx_ && data == ctx_->buffer && !ctx_->update_checksum && size > 0) {
      if (uint8_t* next = FreeBuffer()) {
        if (!writer_->Lend(static_cast<uint64_t>(at), data, static_cast<size_t>(size))) {
          free_.push_back(next);
          return AVERROR(writer_->Error());
        }
        // The context goes on in the other buffer; it puts its write
        // position at the buffer's start itself after this call.
        ctx_->buffer = next;
        current_ = next;
        ctx_->buf_ptr = next;
        ctx_->buf_ptr_max = next;
        ctx_->buf_end = next + ctx_->buffer_size;
        return size;
      }
    }
    if (!writer_->WriteAt(static_cast<uint64_t>(at), data, static_cast<size_t>(size))) return AVERROR(writer_->Error());
    return size;
  }

  // A buffer the library put in place of ours (a size change) is its own,
  // and the one it replaced is gone: it leaves the list, and no buffer is
  // lent any more.
  void ForgetReplacedBuffer() {
    if (!ctx_ || ctx_->buffer == current_) return;
    buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), current_), buffers_.end());
    current_ = nullptr;
    lending_ = false;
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

  // Bytes copied for the writing thread so far.
  uint64_t CopiedBytes() const { return writer_ ? writer_->CopiedBytes() : 0; }

 private:
  // A buffer for the context to go on in: one the writer is done with, a
  // new one while there are fewer than kMaxBuffers, or else one the writer
  // hands back once written; nullptr when there is none (no memory).
  uint8_t* FreeBuffer() {
    if (!free_.empty()) {
      uint8_t* b = free_.back();
      free_.pop_back();
      return b;
    }
    if (void* back = writer_->Reclaim(false)) return static_cast<uint8_t*>(back);
    if (buffers_.size() < kMaxBuffers) {
      if (auto* b = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(ctx_->buffer_size)))) {
        buffers_.push_back(b);
        return b;
      }
    }
    return static_cast<uint8_t*>(writer_->Reclaim(true));
  }

  int fd_ = -1;
  // The muxer's side: where its next write lands, and the file's length.
  int64_t pos_ = 0;
  int64_t size_ = 0;
  std::unique_ptr<QueuedFileWriter> writer_;
  AVIOContext* ctx_ = nullptr;
  bool lending_ = true;
  uint8_t* current_ = nullptr;     // the buffer last given to the context
  std::vector<uint8_t*> buffers_;  // every buffer made for the context, owned
  std::vector<uint8_t*> free_;     // handed back, not in use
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
  try {
    io->Attach(ctx, buffer);
  } catch (const std::bad_alloc&) {
    avio_context_free(&ctx);
    av_free(buffer);
    delete io;
    return AVERROR(ENOMEM);
  }
  *pb = ctx;
  return 0;
}

uint64_t FfmLocalOutputCopiedBytes(const AVIOContext* pb) {
  if (!pb || pb->write_packet != WriteLocalOutput || !pb->opaque) return 0;
  return static_cast<const LocalOutputIo*>(pb->opaque)->CopiedBytes();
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
    delete io;  // frees every buffer of the context but its current one
  }
  av_freep(&(*pb)->buffer);
  avio_context_free(pb);
  return rc;
}

}  // namespace orv
