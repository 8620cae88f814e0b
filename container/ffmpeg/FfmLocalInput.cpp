// The I/O layer under every input of the stream-copy engine: a descriptor of
// a regular file read by our own callbacks, so libavformat never opens a path
// itself; the opening and closing of inputs read through it.

#include "container/ffmpeg/FfmInputInternal.h"

#include "platform/FileSystems.h"
#include "platform/NativePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace orv {
namespace ffminput {

int ReadLocalFile(void* opaque, uint8_t* buf, int size) {
  auto* io = static_cast<LocalFileIo*>(opaque);
  for (;;) {
    const ssize_t n = ::read(io->fd, buf, static_cast<size_t>(size));
    if (n > 0) {
      if (!io->patches.empty()) FfmApplyBytePatches(io->patches, io->pos, buf, static_cast<int>(n));
      io->pos += n;
      return static_cast<int>(n);
    }
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

namespace {

int64_t SeekLocalFile(void* opaque, int64_t offset, int whence) {
  auto* io = static_cast<LocalFileIo*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(io->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(io->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  if (at < 0) return AVERROR(errno);
  io->pos = static_cast<int64_t>(at);
  return static_cast<int64_t>(at);
}

// How many local inputs this process opened, and how many of them it read
// as ASF without the format probe.
std::atomic<uint64_t> g_localInputOpenings{0};
std::atomic<uint64_t> g_unprobedAsfOpens{0};

// The ASF demuxer for a file whose first bytes (as the demuxer is shown
// them) are the ASF header object's GUID, else null. The format probe gives
// such a file to that demuxer: it claims the GUID with the probe's highest
// score at the probe's first size. The probe's run over every demuxer is
// left out.
const AVInputFormat* AsfFormatOf(const LocalFileIo& io) {
  static constexpr uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  uint8_t head[sizeof kAsfHeaderGuid];
  ssize_t n;
  do {
    n = ::pread(io.fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n != ssize_t(sizeof head)) return nullptr;
  if (!io.patches.empty()) FfmApplyBytePatches(io.patches, 0, head, int(n));
  if (std::memcmp(head, kAsfHeaderGuid, sizeof head) != 0) return nullptr;
  static const AVInputFormat* const asf = av_find_input_format("asf");
  return asf;
}

}  // namespace

void FreeLocalFileIo(AVIOContext* pb) {
  if (!pb) return;
  auto* io = static_cast<LocalFileIo*>(pb->opaque);
  if (io) {
    if (io->fd >= 0) ::close(io->fd);
    delete io;
  }
  av_freep(&pb->buffer);
  avio_context_free(&pb);
}

}  // namespace ffminput

using namespace ffminput;

uint64_t FfmLocalInputOpenCount() { return g_localInputOpenings.load(); }
uint64_t FfmUnprobedAsfOpenCount() { return g_unprobedAsfOpens.load(); }

int FfmOpenLocalInput(AVFormatContext** ctx, const QString& path, const AVInputFormat* format) {
  g_localInputOpenings.fetch_add(1);
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) {
    // A context the caller made is freed, as avformat_open_input does.
    if (ctx) avformat_free_context(*ctx);
    if (ctx) *ctx = nullptr;
    return AVERROR(-fd);
  }
  auto* io = new (std::nothrow) LocalFileIo;
  constexpr int kBufferSize = 32768;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  AVIOContext* pb = io && buffer ? avio_alloc_context(buffer, kBufferSize, 0, io, ReadLocalFile, nullptr, SeekLocalFile)
                                 : nullptr;
  if (!pb) {
    av_free(buffer);
    delete io;
    ::close(fd);
    if (ctx) avformat_free_context(*ctx);
    if (ctx) *ctx = nullptr;
    return AVERROR(ENOMEM);
  }
  io->fd = fd;
  io->stamped = TakeMediaFileStampOfFd(fd, &io->opened);
  io->patches = FfmFindNoOpEncodings(fd);
  if (!format) {
    format = AsfFormatOf(*io);
    if (format) g_unprobedAsfOpens.fetch_add(1);
  }
  if (!*ctx) *ctx = avformat_alloc_context();
  if (!*ctx) {
    FreeLocalFileIo(pb);
    return AVERROR(ENOMEM);
  }
  (*ctx)->pb = pb;
  // The URL names the file for probing by extension; the protocol list keeps
  // any file a demuxer opens by itself local too.
  const QByteArray url = QByteArrayLiteral("file:") + orv::NativePath(path);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int rc = avformat_open_input(ctx, url.constData(), format, &options);
  av_dict_free(&options);
  // On failure the library freed the context but leaves a caller's I/O layer.
  if (rc < 0) FreeLocalFileIo(pb);
  return rc;
}

void FfmCloseInput(AVFormatContext** ctx) {
  if (!ctx || !*ctx) return;
  AVIOContext* pb = (*ctx)->pb;
  const bool ours = pb && ((*ctx)->flags & AVFMT_FLAG_CUSTOM_IO) && pb->read_packet == ReadLocalFile;
  avformat_close_input(ctx);
  if (ours) FreeLocalFileIo(pb);
}

}  // namespace orv
