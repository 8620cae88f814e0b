// Input side of the stream-copy engine: opening a source, classifying its
// format, choosing the streams that take part, the timing figures every seek
// uses, the clip request, and the seek and keyframe-search primitives.

#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmMatroskaEncodings.h"
#include "container/ffmpeg/FfmMatroskaProbe.h"
#include "bitstream/H264ParamSets.h"
#include "bitstream/H265ParamSets.h"
#include "bitstream/NalWalk.h"
#include "bitstream/ParamSetTable.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/ProbeCache.h"
#include "platform/FileSystems.h"
#include "platform/NativePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace orv {

namespace {

constexpr int64_t kOneHourUs = 3600000000LL;
// How far the packets of a file may run past the length its clip was made
// with and still be the tail of that same file.
constexpr int64_t kFileEndSlackMs = 2000;

bool IsSet(int64_t t) { return t != AV_NOPTS_VALUE; }

// The file start time, or 0 when the demuxer does not know it.

int64_t StartTimeOr0(const AVFormatContext* input) {
  return IsSet(input->start_time) ? input->start_time : 0;
}

// The packet's time from the file start (startUs taken off), or, for a packet
// without a time, an estimate two durations after the last known one. Keeps
// *expected, the time the next packet should have, moving. False while no
// time is known at all.
bool PacketTimeOrEstimate(const AVStream* st, const AVPacket* pkt, int64_t startUs, int64_t* expected, int64_t* t) {
  *t = FfmPacketTimeUs(st, pkt);
  const int64_t dur = FfmPacketDurationUs(st, pkt);
  if (IsSet(*t)) {
    *t -= startUs;
    *expected = *t;
  } else if (IsSet(*expected)) {
    *t = *expected + 2 * dur;
  } else {
    return false;
  }
  *expected += dur;
  return true;
}

// Rescales an absolute microsecond time to a stream's time base.
int64_t UsToStream(int64_t us, const AVStream* stream) {
  const AVRational tb = stream->time_base;
  if (tb.num <= 0 || tb.den <= 0) return us;
  return av_rescale(us, tb.den, 1000000LL * tb.num);
}

bool IsUsableVideo(const AVStream* st) {
  return st->discard != AVDISCARD_ALL && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
         !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool HasChannelLayout(const AVCodecParameters* par) {
  return par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask != 0
                                                         : par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC;
}

// A transport-stream stream whose description the demuxer could not complete.
bool IsIncompleteStream(const AVStream* st) {
  const AVCodecParameters* p = st->codecpar;
  if (p->codec_type == AVMEDIA_TYPE_VIDEO)
    return !(p->width && p->height && p->extradata && p->extradata_size);
  if (p->codec_type == AVMEDIA_TYPE_AUDIO)
    return !(p->sample_rate && p->ch_layout.nb_channels && HasChannelLayout(p) && p->bit_rate);
  return false;
}

}  // namespace

namespace {

// The I/O layer under every input: a descriptor of a regular file, opened by
// OpenRegularFileForReading, so libavformat never opens the path itself.
struct LocalFileIo {
  int fd = -1;
  // The file as it was opened; a probed input is handed on only while the
  // file is still that one (it may change during a probe).
  MediaFileStamp opened;
  bool stamped = false;
  // What the demuxer is shown in place of the file's own bytes (Matroska
  // encodings that ask nothing), and the descriptor's position to place them.
  std::vector<FfmBytePatch> patches;
  int64_t pos = 0;
};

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

}  // namespace

int FfmOpenLocalInput(AVFormatContext** ctx, const QString& path, const AVInputFormat* format) {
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

namespace {

// Probed transport-stream, Matroska, MP4 and ASF inputs waiting for the
// production of their file.
// Each is kept without its file descriptor; the file is opened again when the
// input is taken over, and only when it still shows the device, inode, size,
// modification and change times it had when it was probed.
struct ParkedInput {
  QString Path;
  MediaFileStamp Stamp;
  AVFormatContext* Ctx = nullptr;
  uint32_t CountBeforeProbe = 0;
  size_t Bytes = 0;  // HeldBytes when it was parked
  uint64_t Batch = 0;  // the probe-ahead batch that parked it (0: none)
  int32_t InBandSets = -1;  // the probe's answer about in-band parameter sets
};

// Enough for the clips of a long clip list; each holds some hundreds of
// kilobytes of demuxer state and no file.
constexpr size_t kMaxParkedInputs = 128;
// Attachments (fonts), cover pictures and an MP4 file's index stay in a
// parked input's memory beside the demuxer's own state: an input holding more
// than this (an MP4 file of more than about 20 minutes) is not parked, and
// the list holds no more than the total, dropping the inputs parked longest
// ago.
constexpr size_t kMaxParkedInputBytes = 4 << 20;
constexpr size_t kMaxParkedTotalBytes = 64 << 20;
std::atomic<size_t> g_maxParkedInputBytes{kMaxParkedInputBytes};
std::atomic<size_t> g_maxParkedTotalBytes{kMaxParkedTotalBytes};
// What HeldBytes counts for the demuxer's own state and read buffer, which
// the library does not tell: an estimate on the large side.
constexpr size_t kInputStateBytes = 256 << 10;
// The probe-ahead batch this thread probes for (null outside a batch), and
// the latest batch begun: its inputs wait for their files' own probes.
thread_local FfmProbeAheadBatch* t_aheadBatch = nullptr;
std::atomic<uint64_t> g_latestAheadBatch{0};

// What the input keeps in memory: its state (estimated), extradata,
// attachments and cover pictures, and (twice over, for the demuxer's own
// sample tables beside it) the seek index an MP4 demuxer reads whole.
size_t HeldBytes(const AVFormatContext* ctx) {
  size_t bytes = kInputStateBytes;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    AVStream* st = ctx->streams[i];
    bytes += static_cast<size_t>(std::max(0, st->codecpar->extradata_size));
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) bytes += static_cast<size_t>(std::max(0, st->attached_pic.size));
    bytes += 2 * sizeof(AVIndexEntry) * static_cast<size_t>(std::max(0, avformat_index_get_entries_count(st)));
  }
  return bytes;
}

// Whether the ISO media file read through fd is unfragmented: its top level
// holds a movie box without movie-extends, and no movie fragment. The demuxer
// reads the whole index of such a file when it opens it, so a probed input
// knows no more of the file than a fresh opening would.
bool IsUnfragmentedIsoFile(int fd) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  // One box header at `at` within [at, end): type, whole size, header size.
  const auto boxAt = [fd](int64_t at, int64_t end, uint32_t* type, int64_t* size, int64_t* header) {
    uint8_t h[16];
    if (end - at < 8 || ::pread(fd, h, 8, static_cast<off_t>(at)) != 8) return false;
    const auto be32 = [](const uint8_t* b) {
      return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    };
    *type = be32(h + 4);
    *header = 8;
    *size = be32(h);
    if (*size == 1) {
      if (end - at < 16 || ::pread(fd, h + 8, 8, static_cast<off_t>(at + 8)) != 8) return false;
      *size = static_cast<int64_t>(uint64_t(be32(h + 8)) << 32 | be32(h + 12));
      *header = 16;
    } else if (*size == 0) {
      *size = end - at;  // to the end of its parent
    }
    return *size >= *header && *size <= end - at;
  };
  constexpr uint32_t kMoov = 0x6d6f6f76, kMoof = 0x6d6f6f66, kMvex = 0x6d766578;
  constexpr int kMaxBoxes = 4096;
  const int64_t fileEnd = st.st_size;
  bool movie = false;
  int boxes = 0;
  for (int64_t at = 0; at < fileEnd; ++boxes) {
    uint32_t type = 0;
    int64_t size = 0, header = 0;
    if (boxes == kMaxBoxes || !boxAt(at, fileEnd, &type, &size, &header)) return false;
    if (type == kMoof) return false;
    if (type == kMoov) {
      movie = true;
      const int64_t end = at + size;
      for (int64_t in = at + header; in < end; ++boxes) {
        uint32_t inner = 0;
        int64_t innerSize = 0, innerHeader = 0;
        if (boxes == kMaxBoxes || !boxAt(in, end, &inner, &innerSize, &innerHeader)) return false;
        if (inner == kMvex) return false;
        in += innerSize;
      }
    }
    at += size;
  }
  return movie;
}

std::mutex& ParkMutex() {
  static std::mutex m;
  return m;
}
// The list closes what is still parked when the process ends.
struct ParkedList {
  std::list<ParkedInput> Items;
  ~ParkedList();
};

std::list<ParkedInput>& Parked() {
  static ParkedList list;
  return list.Items;
}
std::atomic<uint64_t> g_parkedTakes{0};
std::atomic<uint64_t> g_aheadProbesSkipped{0};

void CloseParked(AVFormatContext* ctx) {
  // Its descriptor is closed already (-1); the I/O layer and buffer go too.
  FfmCloseInput(&ctx);
}

ParkedList::~ParkedList() {
  for (ParkedInput& p : Items) CloseParked(p.Ctx);
}

}  // namespace

FfmProbeAheadBatch::FfmProbeAheadBatch() : Serial(++g_latestAheadBatch) {}

FfmProbingAhead::FfmProbingAhead(FfmProbeAheadBatch* batch) : outer_(t_aheadBatch) { t_aheadBatch = batch; }
FfmProbingAhead::~FfmProbingAhead() { t_aheadBatch = outer_; }
bool FfmProbingAhead::Active() { return t_aheadBatch != nullptr; }

size_t FfmParkedInputCount() {
  std::lock_guard<std::mutex> lock(ParkMutex());
  return Parked().size();
}

uint64_t FfmParkedInputTakeCount() { return g_parkedTakes.load(); }
uint64_t FfmAheadProbeSkipCount() { return g_aheadProbesSkipped.load(); }
void FfmSetParkedInputBudgets(size_t perInput, size_t total) {
  g_maxParkedInputBytes = perInput ? perInput : kMaxParkedInputBytes;
  g_maxParkedTotalBytes = total ? total : kMaxParkedTotalBytes;
}
size_t FfmParkedInputStateBytes() { return kInputStateBytes; }

void FfmDropParkedInputs() {
  std::list<ParkedInput> dropped;
  {
    std::lock_guard<std::mutex> lock(ParkMutex());
    dropped.swap(Parked());
  }
  for (ParkedInput& p : dropped) CloseParked(p.Ctx);
}

bool FfmLookAtParkedInput(const QString& path, const std::function<void(const AVFormatContext*)>& look) {
  MediaFileStamp now;
  if (!look || !TakeMediaFileStamp(path, &now)) return false;
  std::lock_guard<std::mutex> lock(ParkMutex());
  const auto& list = Parked();
  auto it = std::find_if(list.begin(), list.end(), [&path](const ParkedInput& p) { return p.Path == path; });
  if (it == list.end() || !(it->Stamp == now)) return false;
  look(it->Ctx);
  return true;
}

void FfmEndParkedInputWait(const QString& path) {
  std::lock_guard<std::mutex> lock(ParkMutex());
  for (ParkedInput& p : Parked())
    if (p.Path == path) p.Batch = 0;
}

namespace {

// Whether an opened input may be parked: a transport stream, a Matroska or
// ASF file or an unfragmented MP4 file, read through our own I/O layer, still
// the file it opened, not changed in the last moments (it could change again
// within the same timestamp tick without showing it) and holding no more
// than the bound for one input. *stamp and *bytes say what was found.
bool MayPark(const AVFormatContext* input, MediaFileStamp* stamp, size_t* bytes) {
  const char* name = input && input->iformat ? input->iformat->name : nullptr;
  const bool mp4 = name && !std::strncmp(name, "mov,mp4", 7);
  if (!name || !(mp4 || !std::strcmp(name, "mpegts") || !std::strncmp(name, "matroska", 8) ||
                 !std::strcmp(name, "asf")))
    return false;
  if (!input->pb || !(input->flags & AVFMT_FLAG_CUSTOM_IO) || input->pb->read_packet != ReadLocalFile ||
      !input->pb->opaque)
    return false;
  const auto* io = static_cast<const LocalFileIo*>(input->pb->opaque);
  if (io->fd < 0 || !io->stamped || !TakeMediaFileStampOfFd(io->fd, stamp) || !(*stamp == io->opened)) return false;
  if (mp4 && !IsUnfragmentedIsoFile(io->fd)) return false;
  *bytes = HeldBytes(input);
  return *bytes <= g_maxParkedInputBytes.load() && IsSettledFileTime(stamp->ModifiedNs, stamp->ChangedNs);
}

// Whether a probe ahead of the file's own probe would leave its input parked
// for it: the input may be parked and the inputs its batch parked so far
// leave room for its bytes in the list's total (then they are counted).
// Inputs parked before the batch make way, the oldest first.
bool WouldParkAfterProbe(const AVFormatContext* input, FfmProbeAheadBatch* batch) {
  MediaFileStamp stamp;
  size_t bytes = 0;
  if (!MayPark(input, &stamp, &bytes)) return false;
  size_t before = batch->Bytes.load();
  do {
    if (before + bytes > g_maxParkedTotalBytes.load()) return false;
  } while (!batch->Bytes.compare_exchange_weak(before, before + bytes));
  return true;
}

}  // namespace

void SFFMpegFmtClass::ParkProbedInput() {
  // A transport stream only while its streams are those its probe found (its
  // demuxer adds streams as it meets them).
  MediaFileStamp stamp;
  size_t bytes = 0;
  if (!Input || Input->nb_streams != InputProbedCount || !MayPark(Input, &stamp, &bytes)) return;
  auto* io = static_cast<LocalFileIo*>(Input->pb->opaque);
  // Queued packets and parsers go (the taking opening positions the input
  // before it reads, which drops them too); the file is closed meanwhile.
  avformat_flush(Input);
  ::close(io->fd);
  io->fd = -1;
  ParkedInput parked{InputPath, stamp, Input, InputCountBeforeProbe, bytes, t_aheadBatch ? t_aheadBatch->Serial : 0,
                     InputInBandSets};
  Input = nullptr;
  std::list<ParkedInput> dropped;
  {
    std::lock_guard<std::mutex> lock(ParkMutex());
    auto& list = Parked();
    for (auto it = list.begin(); it != list.end();) {
      if (it->Path == parked.Path) {
        dropped.push_back(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
    list.push_front(parked);
    size_t total = 0;
    for (const ParkedInput& p : list) total += p.Bytes;
    // The inputs of the latest probe-ahead batch wait for their files' own
    // probes, which come next: nothing parked after them pushes them out
    // (the input being parked is not kept instead); any other input goes,
    // the oldest first.
    const uint64_t waiting = g_latestAheadBatch.load();
    while (list.size() > kMaxParkedInputs || total > g_maxParkedTotalBytes.load()) {
      auto victim = std::prev(list.end());
      while (victim != list.begin() && victim->Batch != 0 && victim->Batch == waiting) --victim;
      total -= victim->Bytes;
      dropped.push_back(*victim);
      const bool self = victim == list.begin();
      list.erase(victim);
      if (self) break;
    }
  }
  for (ParkedInput& p : dropped) CloseParked(p.Ctx);
}

bool SFFMpegFmtClass::TakeParkedInput(const QString& path) {
  ParkedInput parked;
  {
    std::lock_guard<std::mutex> lock(ParkMutex());
    auto& list = Parked();
    auto it = std::find_if(list.begin(), list.end(), [&path](const ParkedInput& p) { return p.Path == path; });
    if (it == list.end()) return false;
    parked = *it;
    list.erase(it);
  }
  const int fd = OpenRegularFileForReading(path);
  MediaFileStamp now;
  if (fd < 0 || !TakeMediaFileStampOfFd(fd, &now) || !(now == parked.Stamp)) {
    if (fd >= 0) ::close(fd);
    CloseParked(parked.Ctx);
    return false;
  }
  // The reading goes on where the I/O layer's buffer ends.
  AVIOContext* pb = parked.Ctx->pb;
  if (::lseek(fd, static_cast<off_t>(pb->pos), SEEK_SET) < 0) {
    ::close(fd);
    CloseParked(parked.Ctx);
    return false;
  }
  static_cast<LocalFileIo*>(pb->opaque)->fd = fd;
  static_cast<LocalFileIo*>(pb->opaque)->pos = pb->pos;
  // The probe's choice of streams is not this opening's.
  for (unsigned i = 0; i < parked.Ctx->nb_streams; ++i) parked.Ctx->streams[i]->discard = AVDISCARD_DEFAULT;
  Input = parked.Ctx;
  InputCountBeforeProbe = parked.CountBeforeProbe;
  InputProbedCount = Input->nb_streams;
  InputInBandSets = parked.InBandSets;
  g_parkedTakes.fetch_add(1);
  return true;
}

void FfmCloseInput(AVFormatContext** ctx) {
  if (!ctx || !*ctx) return;
  AVIOContext* pb = (*ctx)->pb;
  const bool ours = pb && ((*ctx)->flags & AVFMT_FLAG_CUSTOM_IO) && pb->read_packet == ReadLocalFile;
  avformat_close_input(ctx);
  if (ours) FreeLocalFileIo(pb);
}

void SFFMpegFmtClass::BeginHeadReplay() {
  EndHeadReplay();
  HeadReplay.On = true;
}

void SFFMpegFmtClass::EndHeadReplay() {
  for (AVPacket*& p : HeadReplay.Packets) av_packet_free(&p);
  HeadReplay = HeadReplayState{};
}

namespace {

// What the packets kept for a return to the first byte may hold at most; a
// reading beyond it is not kept, and the next return seeks.
constexpr size_t kMaxHeadReplayPackets = 4096;
constexpr size_t kMaxHeadReplayBytes = size_t(16) << 20;

}  // namespace

int SFFMpegFmtClass::ReadPacket(AVFormatContext* input, AVPacket* packet) {
  if (!input) return AVERROR_EOF;
  const bool replay = input == Input && HeadReplay.On && HeadReplay.Whole;
  int rc = 0;
  if (replay && HeadReplay.Next < HeadReplay.Packets.size()) {
    // A packet read before, handed out again.
    rc = av_packet_ref(packet, HeadReplay.Packets[HeadReplay.Next]);
    if (rc >= 0) ++HeadReplay.Next;
  } else {
    // The input is opened non-blocking; a try-again answer is retried a
    // bounded number of times so that no loop spins for ever.
    for (int attempt = 0; attempt < 200; ++attempt) {
      rc = av_read_frame(input, packet);
      if (rc != AVERROR(EAGAIN)) break;
      ++ReadRetryCount;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (rc >= 0 && input == Input && PacketDemuxedHook) PacketDemuxedHook(packet);
    if (replay) {
      // Kept as it came from the demuxer, before anything changes it; a
      // reading that ends or that no longer fits is not kept (the next
      // return to the first byte seeks).
      AVPacket* kept = nullptr;
      if (rc >= 0 && HeadReplay.Packets.size() < kMaxHeadReplayPackets &&
          HeadReplay.Bytes + size_t(std::max(packet->size, 0)) <= kMaxHeadReplayBytes)
        kept = av_packet_clone(packet);
      try {
        if (kept) HeadReplay.Packets.push_back(kept);
      } catch (const std::bad_alloc&) {
        av_packet_free(&kept);
      }
      if (kept) {
        HeadReplay.Bytes += size_t(std::max(packet->size, 0));
        HeadReplay.Next = HeadReplay.Packets.size();
      } else {
        const bool on = HeadReplay.On;
        EndHeadReplay();
        HeadReplay.On = on;
      }
    }
  }
  if (rc >= 0) {
    if (input == Input && packet->stream_index >= 0 && size_t(packet->stream_index) < StreamShift.size()) {
      const int64_t shift = StreamShift[size_t(packet->stream_index)];
      if (IsSet(packet->pts)) packet->pts -= shift;
      if (IsSet(packet->dts)) packet->dts -= shift;
    }
    return rc;
  }
  // The end of the input is the only quiet failure. Demuxers often answer
  // "end of file" after the file layer failed, so its error decides first.
  if (input->pb && input->pb->error < 0 && input->pb->error != AVERROR_EOF) {
    rc = input->pb->error;
  } else if (rc == AVERROR_EOF || (input->pb && avio_feof(input->pb))) {
    return AVERROR_EOF;
  }
  if (!ReadErrorReported) {
    ReadErrorReported = 1;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    const QByteArray line = QByteArrayLiteral("Failed : Read error : ") + text;
    LogAnsi(line.constData());
  }
  return rc;
}

void SFFMpegFmtClass::ClassifyInputFormat(const QString& path) {
  const char* name = Input && Input->iformat ? Input->iformat->name : nullptr;
  if (!name) return;
  if (!std::strcmp(name, "mpeg") || !std::strcmp(name, "mpegvideo")) {
    int32_t sub = 0;
    if (DetectContainerType(path, &sub) == kDetectMpegPs) {
      if (sub == kSubKindMpeg2Ps)
        InputMpeg2Ps = 1;
      else
        InputMpegPs = 1;
    }
    return;
  }
  if (!std::strcmp(name, "mpegts")) { InputMpegTs = 1; return; }
  if (!std::strncmp(name, "mov,mp4", 7)) { InputMp4 = 1; return; }
  if (!std::strncmp(name, "matroska", 8)) { InputMatroska = 1; return; }
  struct Row { const char* name; int32_t SFFMpegFmtClass::*flag; };
  static const Row rows[] = {
      {"flv", &SFFMpegFmtClass::InputFlv},   {"rm", &SFFMpegFmtClass::InputRealMedia},
      {"ogg", &SFFMpegFmtClass::InputOgg},   {"avi", &SFFMpegFmtClass::InputAvi},
      {"mp3", &SFFMpegFmtClass::InputMp3},   {"aac", &SFFMpegFmtClass::InputAac},
      {"wav", &SFFMpegFmtClass::InputWav},   {"ape", &SFFMpegFmtClass::InputApe},
      {"flac", &SFFMpegFmtClass::InputFlac}, {"ac3", &SFFMpegFmtClass::InputAc3},
      {"eac3", &SFFMpegFmtClass::InputEac3}, {"dts", &SFFMpegFmtClass::InputDts},
      {"dtshd", &SFFMpegFmtClass::InputDtsHd},
  };
  for (const Row& r : rows) {
    if (!std::strcmp(name, r.name)) {
      this->*r.flag = 1;
      return;
    }
  }
}

void SFFMpegFmtClass::DiscardUnusableStreams(unsigned countBeforeProbe) {
  const unsigned n = Input->nb_streams;
  for (unsigned i = 0; i < n; ++i) {
    if (Input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN) Input->streams[i]->discard = AVDISCARD_ALL;
  }
  if (!InputMpegPs && !InputMpeg2Ps && !InputMpegTs) return;
  for (unsigned i = 0; i < n; ++i) {
    AVStream* st = Input->streams[i];
    if (st->discard == AVDISCARD_ALL) continue;
    const AVCodecParameters* p = st->codecpar;
    if ((p->codec_type == AVMEDIA_TYPE_VIDEO && !p->width && !p->height) ||
        (p->codec_type == AVMEDIA_TYPE_AUDIO && !p->sample_rate && !p->ch_layout.nb_channels))
      st->discard = AVDISCARD_ALL;
  }
  // Streams that only the probing found, where one of their kind existed before.
  if (countBeforeProbe > 0 && n > countBeforeProbe) {
    for (unsigned i = countBeforeProbe; i < n; ++i) {
      AVStream* st = Input->streams[i];
      if (st->discard == AVDISCARD_ALL) continue;
      for (unsigned j = 0; j < countBeforeProbe; ++j) {
        const AVStream* early = Input->streams[j];
        if (early->discard != AVDISCARD_ALL && early->codecpar->codec_type == st->codecpar->codec_type) {
          st->discard = AVDISCARD_ALL;
          break;
        }
      }
    }
  }
  if (!InputMpegTs) return;
  // A PID that the demuxer announced twice: the later, incomplete stream goes.
  for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
    AVStream* st = Input->streams[i];
    if (st->discard == AVDISCARD_ALL || st->id < 1 || !IsIncompleteStream(st)) continue;
    for (int j = 0; j < i; ++j) {
      const AVStream* other = Input->streams[j];
      if (other->discard != AVDISCARD_ALL && other->id == st->id) {
        st->discard = AVDISCARD_ALL;
        break;
      }
    }
  }
}

void SFFMpegFmtClass::SetStreamKindSwitches() {
  KeepVideo = KeepAudio = KeepSubtitles = KeepAttachments = KeepCoverPictures = 0;
  if (InputMpegPs || InputMpeg2Ps || InputMpegTs || InputMp4 || InputFlv) {
    KeepVideo = KeepAudio = KeepSubtitles = 1;
  } else if (InputOgg || InputRealMedia) {
    KeepVideo = KeepAudio = 1;
  } else if (InputMatroska) {
    KeepVideo = KeepAudio = KeepSubtitles = KeepAttachments = KeepCoverPictures = 1;
  } else if (InputMp3 || InputAac || InputApe || InputFlac) {
    KeepAudio = KeepAttachments = KeepCoverPictures = 1;
  } else if (InputWav || InputAc3 || InputEac3 || InputDts || InputDtsHd) {
    KeepAudio = 1;
  } else {
    KeepVideo = KeepAudio = 1;
  }
  if (ContainerKind == 0) return;
  const bool attachOk = (ContainerKind == 9 && ContainerSubKind == 6) || ContainerKind == 10 ||
                        ContainerKind == 11 || ContainerKind == 13 || ContainerKind == 14;
  if (!attachOk) KeepAttachments = KeepCoverPictures = 0;
  const bool subsOk = ContainerKind == 3 || ContainerKind == 4 || ContainerKind == 5 || ContainerKind == 6 ||
                      ContainerKind == 9;
  if (!subsOk) KeepSubtitles = 0;
  if (ContainerKind >= 10 && ContainerKind <= 18) KeepVideo = 0;
}

int SFFMpegFmtClass::IsSubtitleAllowed(const AVCodecParameters* codec) const {
  if (!codec) return 0;
  const AVCodecID id = codec->codec_id;
  switch (ContainerKind) {
    case 3:
      return id == AV_CODEC_ID_DVD_SUBTITLE;
    case 4:
      return id == AV_CODEC_ID_DVB_SUBTITLE || id == AV_CODEC_ID_HDMV_PGS_SUBTITLE ||
             id == AV_CODEC_ID_DVB_TELETEXT || id == AV_CODEC_ID_HDMV_TEXT_SUBTITLE;
    case 5:
      switch (ContainerSubKind) {
        case 8: return id == AV_CODEC_ID_DVD_SUBTITLE || id == AV_CODEC_ID_MOV_TEXT;
        case 10:
          return codec->codec_tag == MKTAG('t', 'x', '3', 'g') || codec->codec_tag == MKTAG('t', 'e', 'x', 't') ||
                 id == AV_CODEC_ID_MOV_TEXT;
        case 11: return id == AV_CODEC_ID_MOV_TEXT || id == AV_CODEC_ID_EIA_608;
        case 12: return id == AV_CODEC_ID_MOV_TEXT;
        default: return 0;
      }
    case 6:
      return id == AV_CODEC_ID_TEXT;
    case 9:
      return ContainerSubKind == 7 ? id == AV_CODEC_ID_WEBVTT : 1;
    default:
      return 1;
  }
}

int SFFMpegFmtClass::BuildStreamRecords() {
  for (unsigned i = 0; i < Input->nb_streams; ++i) {
    int count = InStreamCount;
    void* grown = FfmGrowArray(InStreams, sizeof(FfmInStream), count + 1, &count);
    if (!grown) return 0;
    InStreams = static_cast<FfmInStream*>(grown);
    InStreamCount = count;
    AVStream* st = Input->streams[i];
    FfmInStream& rec = InStreams[i];
    rec.Stream = st;
    rec.Unmapped = 1;
    rec.InputIndex = static_cast<int32_t>(i);
    rec.SourceIndex = static_cast<int32_t>(i);
    rec.FirstTimeUs = kNoFirstTimeUs;
    rec.WaitingForStart = 1;
    rec.LastRefTimeUs = -kOneHourUs;
    rec.MpegPtsTolerance = 3004;
    rec.SeekMarkStrict = 1;
    const AVCodecParameters* p = st->codecpar;
    switch (p->codec_type) {
      case AVMEDIA_TYPE_UNKNOWN:
        st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_VIDEO: {
        const bool cover = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
        if (KeepVideo && (!cover || (KeepCoverPictures && NewOutput))) {
          if (!MainVideoStream || p->width > MainVideoStream->codecpar->width ||
              p->height > MainVideoStream->codecpar->height) {
            MainVideoStream = st;
            MainVideoIndex = static_cast<int32_t>(i);
          }
          if (p->codec_id == AV_CODEC_ID_MPEG2VIDEO && (p->width == 1920 || p->width == 720))
            rec.IsMpeg2FullSize = 1;
        } else {
          st->discard = AVDISCARD_ALL;
        }
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        if (KeepAudio) {
          const AVCodecParameters* m = MainAudioStream ? MainAudioStream->codecpar : nullptr;
          if (!m || p->ch_layout.nb_channels > m->ch_layout.nb_channels ||
              (p->ch_layout.nb_channels == m->ch_layout.nb_channels && p->sample_rate > m->sample_rate)) {
            MainAudioStream = st;
            MainAudioIndex = static_cast<int32_t>(i);
          }
        } else {
          st->discard = AVDISCARD_ALL;
        }
        break;
      case AVMEDIA_TYPE_DATA:
        st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (!KeepSubtitles || !IsSubtitleAllowed(p)) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_ATTACHMENT:
        if (!KeepAttachments || !NewOutput) st->discard = AVDISCARD_ALL;
        break;
      default:
        break;
    }
  }
  return 1;
}

void SFFMpegFmtClass::PrepareCut(AVFormatContext*, FfmCutInfo* cut) {
  if (!cut) return;
  const int64_t longest = DurationUs / 1000;
  const int64_t video = VideoDurationUs / 1000;
  const int64_t audio = AudioDurationUs / 1000;
  int64_t d = longest ? longest : video;
  if (cut->TotalMs > 0) {
    int64_t alt = 0;
    if (video && video >= audio)
      alt = video;
    else if (audio)
      alt = audio;
    if (alt && std::llabs(d - cut->TotalMs) > std::llabs(alt - cut->TotalMs)) d = alt;
  }
  d = std::clamp<int64_t>(d, 0, INT32_MAX - 1);
  cut->LongestStreamMs = static_cast<int32_t>(d ? d + 1 : 0);
  cut->HasStreamDurations = (video || audio) ? 1 : 0;
  if (cut->TotalMs <= 0) cut->TotalMs = cut->LongestStreamMs;
  // Clip times are the pictures' presentation times from the file start, in
  // whole milliseconds (the keyframe index shows a key's time rounded down).
  // The start search looks 1 ms further, so a start set on a key whose time
  // has a fraction of a millisecond still finds that key; the end is
  // exclusive, so a clip ending on a key does not hold it.
  cut->CutStartMs = cut->StartMs != 0 ? static_cast<int32_t>(std::min<int64_t>(int64_t(cut->StartMs) + 1, INT32_MAX))
                                      : 0;
  cut->CutEndMs = cut->EndMs;
  // A clip that ends at the end of its file takes the file's last packets,
  // which may lie a little past the length the clip list knows. A file that
  // is now much longer than when its clip was made (it grew since) keeps
  // the clip's own end: the clip list's range is what is produced.
  if (cut->EndMs >= cut->TotalMs && cut->LongestStreamMs > cut->CutEndMs &&
      int64_t(cut->LongestStreamMs) <= int64_t(cut->TotalMs) + kFileEndSlackMs)
    cut->CutEndMs = cut->LongestStreamMs;
  CutLengthUs = std::max<int64_t>((int64_t(cut->CutEndMs) - cut->CutStartMs) * 1000, 1);
}

void SFFMpegFmtClass::ReportCutResult(AVFormatContext* input, FfmCutInfo* cut, int64_t targetUs) {
  if (!cut) return;
  int64_t t = targetUs - (input ? StartTimeOr0(input) : 0);
  if (t < 0) t = 0;
  cut->CutStartMs = static_cast<int32_t>(std::min<int64_t>(t / 1000, INT32_MAX));
  // The key's time as the keyframe index shows it; a start that no key moved
  // (audio alone) is the one asked for, without the search's extra 1 ms.
  cut->AdjustedStartMs =
      cut->StartMs != 0 && int64_t(cut->CutStartMs) == int64_t(cut->StartMs) + 1 ? cut->StartMs : cut->CutStartMs;
  // The end is at most the file's length. A clip that reaches past the length
  // the clip list knows, of a file that has grown since, is copied to its own
  // end (or the file's end now): that is what the output holds and what is
  // reported.
  int64_t fileEndMs = cut->TotalMs;
  if (cut->EndMs > cut->TotalMs && cut->LongestStreamMs > 0)
    fileEndMs = std::max<int64_t>(fileEndMs, int64_t(cut->LongestStreamMs) - 1);
  cut->AdjustedEndMs = static_cast<int32_t>(std::min<int64_t>(cut->CutEndMs, fileEndMs));
  if (ClipCheckHandler) ClipCheckHandler(cut);
}

// Whether the input reads the file that is at path now, as it was when the
// input opened it (same file, size and modification time).
static bool InputReadsFile(const AVFormatContext* input, const QString& path) {
  const AVIOContext* pb = input ? input->pb : nullptr;
  if (!pb || !(input->flags & AVFMT_FLAG_CUSTOM_IO) || pb->read_packet != ReadLocalFile || !pb->opaque) return false;
  struct stat open {};
  struct stat now {};
  if (fstat(static_cast<const LocalFileIo*>(pb->opaque)->fd, &open) != 0 ||
      ::stat(orv::NativePath(path).constData(), &now) != 0)
    return false;
  return open.st_dev == now.st_dev && open.st_ino == now.st_ino && open.st_size == now.st_size &&
         open.st_mtim.tv_sec == now.st_mtim.tv_sec && open.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

void SFFMpegFmtClass::FreeKeptInput() {
  FfmCloseInput(&KeptInput);
  KeptCountBeforeProbe = 0;
}

void SFFMpegFmtClass::KeepInputForNextClip(const QString& nextPath) {
  FreeKeptInput();
  // Only a transport stream whose streams are still those its probe found
  // (its demuxer adds streams as it meets them, which a fresh opening would
  // not know yet) or a Matroska file (whose header names every track): the
  // next clip seeks the same demuxer to its start instead of opening and
  // probing the file again.
  if (!Input || !(InputMpegTs || InputMatroska) || nextPath != InputPath || Input->nb_streams != InputProbedCount ||
      !InputReadsFile(Input, nextPath))
    return;
  KeptInput = Input;
  KeptCountBeforeProbe = InputCountBeforeProbe;
  Input = nullptr;
}

namespace {

std::atomic<uint64_t> g_keyframeProbes{0};
std::atomic<uint64_t> g_keyframeProbesRedone{0};

bool IsH264Video(const AVStream* st) {
  return st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->codecpar->codec_id == AV_CODEC_ID_H264;
}

// The probe's decoder decodes pictures of an H.264 stream until it has seen
// seven, to learn how many pictures the stream holds back for reordering.
// Where every sequence parameter set states that number (its bitstream
// restriction) the decoder takes it from there and no picture can change
// it; the picture format, size, aspect and colours come from the parameter
// set and the first keyframe. Pictures coded as fields, or timed field by
// field (pic_struct), can tell the field order differently picture by
// picture, so their streams are not answered from keyframes.
bool AnsweredByKeyframes(const AVCodecParameters* par) {
  if (par->width <= 0 || par->height <= 0 || par->format < 0 || !par->extradata || par->extradata_size <= 0)
    return false;
  ParamSetTable table;
  InitParamSetTable(table);
  bool ok = H264ParseExtradata(par->extradata, par->extradata_size, table) && table.spsCount > 0;
  for (int32_t i = 0; ok && i < table.spsCount; ++i) {
    H264SpsInfo sps{};
    ok = H264ParseSps(table.sps[i], table.spsSize[i], &sps) && sps.vui_parameters_present_flag &&
         sps.bitstream_restriction_flag && sps.frame_mbs_only_flag && !sps.pic_struct_present_flag;
  }
  FreeParamSetTable(table);
  return ok;
}

std::atomic<bool> g_lightProbeDecoding{true};
std::atomic<uint64_t> g_lightProbeStreams{0};

// The probe decodes a video stream's first pictures only to learn what its
// decoder reports (picture format, reordering depth, profile and the like)
// and, for H.264, to let libavformat settle its timestamps once it has seen
// how many pictures the decoder holds back. None of that depends on the
// pictures' samples: the probe's decoder skips the loop filter and, where
// it can (the MPEG-1/2/4 family), the inverse transforms, and every answer
// stays what a probe that decodes in full gives. (The pictures themselves
// cannot be left out: libavformat sets an H.264 stream's start and the
// decoding times its container leaves out only once the decoder has
// delivered enough of them to tell how many it holds back.)
bool SetLightProbeDecoding(std::vector<AVDictionary*>* options, const AVFormatContext* ic) {
  if (!g_lightProbeDecoding.load()) return false;
  bool any = false;
  for (unsigned i = 0; i < ic->nb_streams && i < options->size(); ++i) {
    if (ic->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    AVDictionary*& d = (*options)[i];
    if (av_dict_set(&d, "skip_idct", "all", 0) < 0 || av_dict_set(&d, "skip_loop_filter", "all", 0) < 0) {
      av_dict_free(&d);
      continue;
    }
    any = true;
    g_lightProbeStreams.fetch_add(1);
  }
  return any;
}

std::atomic<uint64_t> g_paramSetStreams{0};

// Whether the input is read by libavformat's MP4/QuickTime reader, whose
// packets carry both their decoding and presentation times.
bool IsMovFamily(const AVFormatContext* ic) {
  return ic->iformat && ic->iformat->name && !std::strncmp(ic->iformat->name, "mov,", 4);
}

// Colour codes the decoder keeps as written (it treats a code without a name
// as unspecified; these all have one).
bool KnownColourCodes(const H264VuiDetails& v) {
  return v.colour_primaries >= 0 && v.colour_primaries <= 9 && v.transfer_characteristics >= 0 &&
         v.transfer_characteristics <= 15 && v.matrix_coefficients >= 0 && v.matrix_coefficients <= 10;
}

// The probe decodes an H.264 picture to learn what the decoder reports once
// it has started a picture: the pixel format, sample depth, aspect ratio,
// chroma siting, colours and how many pictures it holds back. All of these
// are what the stream's one sequence parameter set states when it states
// its reordering depth (bitstream restriction) and codes whole frames.
// Fills them into the codec parameters, so that the probe finds the stream
// answered and its decoder need not work out any picture, and answers true;
// leaves the parameters as they were and answers false where the parameter
// set leaves something to the pictures (or the container states colours the
// parameter set does not, or a picture size that differs from the coded
// one). The table holds the stream's parameter sets: from the codec private
// data, or from the start of its first packet where the container has none
// (the picture size then comes from the parameter set too). *tickRate, where
// given, receives the rate of the set's clock ticks (time_scale over
// num_units_in_tick; 0/1 when it states none): two ticks make a frame.
}  // namespace

bool AnswerH264FromParamSets(AVCodecParameters* par, const ParamSetTable& table, AVRational* tickRate) {
  const bool sizeKnown = par->width > 0 && par->height > 0;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_H264 || par->format >= 0 ||
      (!sizeKnown && (par->width != 0 || par->height != 0)))
    return false;
  H264SpsInfo sps{};
  H264VuiDetails vui;
  if (table.spsCount != 1 || table.ppsCount < 1 || !H264ParseSpsDetails(table.sps[0], table.spsSize[0], &sps, &vui))
    return false;
  if (!sps.frame_mbs_only_flag || !sps.vui_parameters_present_flag || !sps.bitstream_restriction_flag ||
      sps.pic_struct_present_flag || sps.chroma_format_idc != 1 || sps.bit_depth_luma < 8 ||
      sps.bit_depth_luma > 10 || sps.bit_depth_chroma != sps.bit_depth_luma ||
      vui.chroma_sample_loc_type_top_field > 5)
    return false;
  // 4:2:0 frames: cropping counts in pairs of samples both ways.
  const int64_t width = int64_t(sps.pic_width_in_mbs) * 16 -
                        2 * (int64_t(sps.frame_crop_left_offset) + sps.frame_crop_right_offset);
  const int64_t height = int64_t(sps.pic_height_in_map_units) * 16 -
                         2 * (int64_t(sps.frame_crop_top_offset) + sps.frame_crop_bottom_offset);
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  if (sizeKnown && (width != par->width || height != par->height)) return false;
  const bool rangeStated = sps.video_signal_type_present_flag != 0;
  const bool coloursStated = rangeStated && sps.colour_description_present_flag;
  if (!rangeStated && par->color_range != AVCOL_RANGE_UNSPECIFIED) return false;
  if (!coloursStated && (par->color_primaries != AVCOL_PRI_UNSPECIFIED || par->color_trc != AVCOL_TRC_UNSPECIFIED ||
                         par->color_space != AVCOL_SPC_UNSPECIFIED))
    return false;
  if (coloursStated && !KnownColourCodes(vui)) return false;

  if (rangeStated) par->color_range = sps.video_full_range_flag ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (coloursStated) {
    par->color_primaries = static_cast<AVColorPrimaries>(vui.colour_primaries);
    par->color_trc = static_cast<AVColorTransferCharacteristic>(vui.transfer_characteristics);
    par->color_space = static_cast<AVColorSpace>(vui.matrix_coefficients);
  }
  switch (sps.bit_depth_luma) {
    case 8:
      par->format = par->color_range == AVCOL_RANGE_JPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
      break;
    case 9:
      par->format = AV_PIX_FMT_YUV420P9;
      break;
    default:
      par->format = AV_PIX_FMT_YUV420P10;
      break;
  }
  par->bits_per_raw_sample = sps.bit_depth_luma;
  par->sample_aspect_ratio = sps.sar_width > 0 && sps.sar_height > 0 ? AVRational{sps.sar_width, sps.sar_height}
                                                                     : AVRational{0, 1};
  par->chroma_location = vui.chroma_sample_loc_type_top_field >= 0
                             ? static_cast<AVChromaLocation>(vui.chroma_sample_loc_type_top_field + 1)
                             : AVCHROMA_LOC_LEFT;
  par->video_delay = std::max(par->video_delay, sps.max_num_reorder_frames);
  par->width = int(width);
  par->height = int(height);
  if (!tickRate) return true;
  *tickRate = AVRational{0, 1};
  if (sps.timing_info_present_flag && sps.time_scale <= INT32_MAX && sps.num_units_in_tick <= INT32_MAX)
    av_reduce(&tickRate->num, &tickRate->den, sps.time_scale, sps.num_units_in_tick, INT32_MAX);
  return true;
}

bool ParamSetAnswersOn() { return g_lightProbeDecoding.load(); }
void CountParamSetAnsweredStream() { g_paramSetStreams.fetch_add(1); }

namespace {

// Colour codes the H.265 decoder keeps as written (it treats a code without
// a name as unspecified; these all have one). RGB coefficients are left out:
// with them the decoder turns 4:4:4 pictures into planar RGB.
bool KnownH265ColourCodes(const H265SpsDetails& d) {
  const int p = d.colour_primaries, t = d.transfer_characteristics, m = d.matrix_coeffs;
  return ((p >= 1 && p <= 12 && p != 3) || p == 22) && t >= 1 && t <= 18 && t != 3 && m >= 1 && m <= 14 && m != 3;
}

// Without codec private data (a transport stream), the probe decodes an
// H.265 picture only to learn what its decoder reports once the stream's
// parameter sets are active: the pixel format, aspect ratio, chroma siting,
// colours, profile and level, the picture size after the conformance window
// and how many pictures it holds back (the reordering depth of the highest
// sub-layer). The one sequence
// parameter set states all of these for 4:2:0 frames of 8 or 10 bits.
// Fills them into the codec parameters and answers true; leaves the
// parameters as they were and answers false for anything else: several
// sequence parameter sets, pictures coded or timed as fields, other
// sampling or depths, colours or a size from the container that differ,
// a cropped left edge (the decoder may move it to keep its alignment).
bool AnswerH265FromParamSets(AVCodecParameters* par, const ParamSetTable& table) {
  const bool sizeKnown = par->width > 0 && par->height > 0;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_HEVC || par->format >= 0 ||
      (!sizeKnown && (par->width != 0 || par->height != 0)))
    return false;
  if (table.vpsCount < 1 || table.spsCount != 1 || table.ppsCount < 1) return false;
  // The records are large: keep them off the stack.
  auto sps = std::make_unique<H265SpsInfo>();
  H265SpsDetails details;
  if (!H265ParseSpsDetails(table.sps[0], table.spsSize[0], sps.get(), &details)) return false;
  // The decoder refuses a picture parameter set it cannot read or that names
  // another sequence parameter set; the stream is then no longer what its
  // sets say.
  for (int32_t i = 0; i < table.ppsCount; ++i) {
    auto pps = std::make_unique<H265PpsInfo>();
    if (!H265ParsePps(table.pps[i], table.ppsSize[i], sps.get(), pps.get()) ||
        pps->pps_seq_parameter_set_id != sps->sps_seq_parameter_set_id)
      return false;
  }
  const H265VuiInfo& vui = sps->vui;
  const H265LayerPtl& general = sps->ptl.general;
  if (sps->chroma_format_idc != 1 || (sps->bit_depth_luma != 8 && sps->bit_depth_luma != 10) ||
      general.profile_idc == 0 || general.interlaced_source_flag || vui.field_seq_flag ||
      vui.frame_field_info_present_flag || details.conf_win_left_offset != 0 || sps->sps_max_sub_layers < 1 ||
      sps->sps_max_sub_layers > 7)
    return false;
  // 4:2:0: the window counts in pairs of samples both ways.
  const int64_t width = int64_t(sps->pic_width_in_luma_samples) - 2 * int64_t(details.conf_win_right_offset);
  const int64_t height = int64_t(sps->pic_height_in_luma_samples) -
                         2 * (int64_t(details.conf_win_top_offset) + details.conf_win_bottom_offset);
  if (details.conf_win_right_offset < 0 || details.conf_win_top_offset < 0 || details.conf_win_bottom_offset < 0 ||
      width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
    return false;
  if (sizeKnown && (width != par->width || height != par->height)) return false;
  const bool signalStated = sps->vui_parameters_present_flag && vui.video_signal_type_present_flag;
  const bool coloursStated = signalStated && vui.colour_description_present_flag;
  if (coloursStated && !KnownH265ColourCodes(details)) return false;
  const AVColorRange range = signalStated && vui.video_full_range_flag ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  const AVColorPrimaries primaries =
      coloursStated ? static_cast<AVColorPrimaries>(details.colour_primaries) : AVCOL_PRI_UNSPECIFIED;
  const AVColorTransferCharacteristic trc =
      coloursStated ? static_cast<AVColorTransferCharacteristic>(details.transfer_characteristics)
                    : AVCOL_TRC_UNSPECIFIED;
  const AVColorSpace space = coloursStated ? static_cast<AVColorSpace>(details.matrix_coeffs) : AVCOL_SPC_UNSPECIFIED;
  // Colours the container states and the parameter set does not.
  if ((par->color_range != AVCOL_RANGE_UNSPECIFIED && par->color_range != range) ||
      (par->color_primaries != AVCOL_PRI_UNSPECIFIED && par->color_primaries != primaries) ||
      (par->color_trc != AVCOL_TRC_UNSPECIFIED && par->color_trc != trc) ||
      (par->color_space != AVCOL_SPC_UNSPECIFIED && par->color_space != space))
    return false;
  // The aspect ratio as the decoder keeps it: unset, or one that leaves the
  // picture at least a sample wide.
  AVRational sar{vui.sar_width, vui.sar_height};
  if (!sps->vui_parameters_present_flag) sar = AVRational{0, 1};
  if (sar.num < 0 || sar.den <= 0) {
    sar = AVRational{0, 1};
  } else if (sar.num != 0 && sar.num != sar.den) {
    const int64_t scaled = sar.num < sar.den ? av_rescale_rnd(width, sar.num, sar.den, AV_ROUND_ZERO)
                                             : av_rescale_rnd(height, sar.den, sar.num, AV_ROUND_ZERO);
    if (scaled <= 0) sar = AVRational{0, 1};
  }
  AVChromaLocation siting = AVCHROMA_LOC_LEFT;
  if (sps->vui_parameters_present_flag && vui.chroma_loc_info_present_flag)
    siting = vui.chroma_sample_loc_type_top_field >= 0 && vui.chroma_sample_loc_type_top_field <= 5
                 ? static_cast<AVChromaLocation>(vui.chroma_sample_loc_type_top_field + 1)
                 : AVCHROMA_LOC_UNSPECIFIED;

  par->format = sps->bit_depth_luma == 8 ? (range == AVCOL_RANGE_JPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P)
                                         : AV_PIX_FMT_YUV420P10;
  par->color_range = range;
  par->color_primaries = primaries;
  par->color_trc = trc;
  par->color_space = space;
  par->sample_aspect_ratio = sar;
  par->chroma_location = siting;
  par->profile = general.profile_idc;
  par->level = general.level_idc;
  par->video_delay = sps->temporal_layer[sps->sps_max_sub_layers - 1].sps_max_num_reorder_pics;
  par->width = int(width);
  par->height = int(height);
  return true;
}

// Whether the H.265 parameter sets among the units come as its decoder takes
// them: each sequence parameter set behind the video parameter set it names,
// each picture parameter set behind a sequence parameter set. The decoder
// drops a set that names one it has not seen yet, so such a stream is not
// answered from its sets.
bool H265SetsInDecoderOrder(const std::vector<nalwalk::UnitSpan>& units) {
  bool vpsSeen[16] = {};
  bool spsSeen = false;
  for (const nalwalk::UnitSpan& u : units) {
    if (u.size < 3) continue;
    const int type = (u.data[0] >> 1) & 0x3f;
    // The video parameter set id is the first four bits of both sets.
    if (type == 32) vpsSeen[u.data[2] >> 4] = true;
    if (type == 33) {
      if (!vpsSeen[u.data[2] >> 4]) return false;
      spsSeen = true;
    }
    if (type == 34 && !spsSeen) return false;
  }
  return true;
}

// The parameter sets at the start of the first packet of a transport
// stream's elementary stream `pid`, read beside the demuxer (pread keeps its
// file position) in small pieces until that packet has ended, from at most
// the file's first megabyte: the first access unit of an H.264 or H.265
// stream opens with them. False where the input is not a plain local file of
// 188-byte packets or no parameter set turns up, and where the first packet
// says more than its sets do or the decoder would refuse them: it carries an
// alternative transfer message (the decoder reports that transfer), or its
// H.265 sets name sets that do not come before them.
bool FirstTsParamSets(const AVFormatContext* ic, int pid, bool h265, ParamSetTable* table) {
  const AVIOContext* pb = ic->pb;
  if (!pb || !(ic->flags & AVFMT_FLAG_CUSTOM_IO) || pb->read_packet != ReadLocalFile || !pb->opaque ||
      !static_cast<const LocalFileIo*>(pb->opaque)->patches.empty())
    return false;
  const int fd = static_cast<const LocalFileIo*>(pb->opaque)->fd;
  // Whole 188-byte packets per read, so that no packet straddles two.
  constexpr size_t kPacket = 188, kChunk = 348 * kPacket, kWindow = 1 << 20, kEnough = 64 << 10;
  // Left uninitialised: each read fills what is looked at.
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  std::vector<uint8_t> payload;
  bool started = false, ended = false;
  for (size_t fileAt = 0; !ended && fileAt < kWindow && payload.size() < kEnough;) {
    const ssize_t got = pread(fd, chunk.get(), std::min(kChunk, kWindow - fileAt), off_t(fileAt));
    if (got <= 0) break;
    const size_t whole = size_t(got) / kPacket * kPacket;
    if (fileAt == 0 && (whole < 2 * kPacket || chunk[0] != 0x47 || chunk[kPacket] != 0x47)) return false;
    for (size_t at = 0; at < whole && payload.size() < kEnough; at += kPacket) {
      const uint8_t* p = chunk.get() + at;
      if (p[0] != 0x47) return false;
      if ((((p[1] & 0x1f) << 8) | p[2]) != pid || (p[1] & 0x80)) continue;
      const bool unitStart = (p[1] & 0x40) != 0;
      const int control = (p[3] >> 4) & 3;
      size_t off = 4;
      if (control & 2) off += 1 + size_t(p[4]);
      if (!(control & 1) || off >= kPacket) continue;
      if (unitStart) {
        if (started) {  // the first packet ended
          ended = true;
          break;
        }
        // A PES header: start code, stream id, length, flags, header length.
        if (kPacket - off < 9 || p[off] != 0 || p[off + 1] != 0 || p[off + 2] != 1) return false;
        off += 9 + size_t(p[off + 8]);
        if (off >= kPacket) continue;
        started = true;
      }
      if (started) payload.insert(payload.end(), p + off, p + kPacket);
    }
    if (whole < kPacket) break;
    fileAt += whole;
  }
  if (payload.empty()) return false;
  std::vector<nalwalk::UnitSpan> units;
  if (!nalwalk::SplitAccessUnit(payload.data(), payload.size(), false, 0, &units) ||
      nalwalk::MayCarrySeiMessage(units, h265, nalwalk::kAlternativeTransferSei) ||
      (h265 && !H265SetsInDecoderOrder(units)))
    return false;
  BitstreamHeaderInfo header{};
  if (h265)
    H265ParseParamSets(payload.data(), int32_t(payload.size()), &header, *table);
  else
    H264ParseParamSets(payload.data(), int32_t(payload.size()), &header, *table);
  return table->spsCount > 0;
}

// Whether the first sample of an MP4/QuickTime stream `st` carries an
// alternative transfer message, which its decoder lets override the transfer
// the sequence parameter set states. Also true where the sample cannot be
// read beside the demuxer (pread keeps its file position) or split into
// units, so that such a stream keeps the probe that decodes.
bool FirstSampleMayCarryTransferSei(const AVFormatContext* ic, AVStream* st) {
  const AVIOContext* pb = ic->pb;
  if (!pb || !(ic->flags & AVFMT_FLAG_CUSTOM_IO) || pb->read_packet != ReadLocalFile || !pb->opaque ||
      !static_cast<const LocalFileIo*>(pb->opaque)->patches.empty() || avformat_index_get_entries_count(st) < 1)
    return true;
  const AVIndexEntry* first = avformat_index_get_entry(st, 0);
  constexpr int kLargestSample = 64 << 20;
  if (!first || first->pos < 0 || first->size <= 0 || first->size > kLargestSample) return true;
  const size_t size = size_t(first->size);
  // Left uninitialised: the read fills it whole or the answer is true.
  const auto sample = std::make_unique_for_overwrite<uint8_t[]>(size);
  const ssize_t got = pread(static_cast<const LocalFileIo*>(pb->opaque)->fd, sample.get(), size, off_t(first->pos));
  if (got != ssize_t(size)) return true;
  // Codec private data in the avcC form gives the size of the units' length
  // prefixes; without it the sample holds start codes.
  const uint8_t* extra = st->codecpar->extradata;
  const bool prefixed = st->codecpar->extradata_size >= 7 && extra[0] == 1;
  std::vector<nalwalk::UnitSpan> units;
  return !nalwalk::SplitAccessUnit(sample.get(), size, prefixed, prefixed ? (extra[4] & 3) + 1 : 0, &units) ||
         nalwalk::MayCarrySeiMessage(units, false, nalwalk::kAlternativeTransferSei);
}

// Answers the H.264 video of an MP4/QuickTime input or a transport stream,
// and the H.265 video of a transport stream, from its parameter sets
// (above) and tells its probe decoder to leave every picture out: it then
// reads the slices' headers only (an answered H.265 stream is not handed a
// packet at all). These containers give the packets the times libavformat
// would otherwise work out from the decoder's reordering depth, so the
// probe's answers and the packets read afterwards stay those of a probe
// that decodes. (Matroska leaves the H.264 decoding times out: libavformat
// fills them in, and settles the stream's start, only once the decoder has
// started a picture; its probe is planned apart, see FfmMatroskaProbe.h.)
// Answers how many streams it answered; an answered H.264 stream gets the
// rate of its clock ticks in *tickRates (by stream; 0/1 elsewhere).
unsigned SetParamSetAnswers(std::vector<AVDictionary*>* options, AVFormatContext* ic, bool ts,
                            std::vector<AVRational>* tickRates) {
  tickRates->assign(ic->nb_streams, AVRational{0, 1});
  if (!g_lightProbeDecoding.load() || !(ts || IsMovFamily(ic))) return 0;
  unsigned answeredCount = 0;
  for (unsigned i = 0; i < ic->nb_streams && i < options->size(); ++i) {
    AVCodecParameters* par = ic->streams[i]->codecpar;
    const bool h265 = par->codec_id == AV_CODEC_ID_HEVC;
    // H.265 with codec private data needs no answer: its decoder reads the
    // parameter sets there as it opens and reports everything at once.
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || !((h265 && ts) || par->codec_id == AV_CODEC_ID_H264)) continue;
    ParamSetTable table;
    InitParamSetTable(table);
    bool found = false;
    if (ts)
      found = FirstTsParamSets(ic, ic->streams[i]->id, h265, &table);
    else if (par->extradata)
      found = H264ParseExtradata(par->extradata, par->extradata_size, table) &&
              !FirstSampleMayCarryTransferSei(ic, ic->streams[i]);
    // Fill a copy first: a failed option leaves the stream as it was.
    AVCodecParameters* answered = found ? avcodec_parameters_alloc() : nullptr;
    AVRational tickRate{0, 1};
    const bool ok = answered && avcodec_parameters_copy(answered, par) >= 0 &&
                    (h265 ? AnswerH265FromParamSets(answered, table)
                          : AnswerH264FromParamSets(answered, table, &tickRate)) &&
                    av_dict_set(&(*options)[i], "skip_frame", "all", 0) >= 0 &&
                    avcodec_parameters_copy(par, answered) >= 0;
    FreeParamSetTable(table);
    avcodec_parameters_free(&answered);
    if (!ok) continue;
    (*tickRates)[i] = tickRate;
    ++answeredCount;
  }
  return answeredCount;
}

// Closes the input, opens the file again and probes it with every picture
// the probe needs decoded (without their samples' work).
int ProbeAgainInFull(AVFormatContext** input, const QString& path, uint32_t* countBeforeProbe) {
  const int flags = (*input)->flags & AVFMT_FLAG_NONBLOCK;
  FfmCloseInput(input);
  *input = avformat_alloc_context();
  if (!*input) return AVERROR(ENOMEM);
  (*input)->flags |= flags;
  int rc = FfmOpenLocalInput(input, path);
  if (rc < 0) return rc;  // the opening freed the context and set it null
  *countBeforeProbe = (*input)->nb_streams;
  std::vector<AVDictionary*> again((*input)->nb_streams, nullptr);
  const bool lightAgain = SetLightProbeDecoding(&again, *input);
  rc = avformat_find_stream_info(*input, lightAgain ? again.data() : nullptr);
  for (AVDictionary*& d : again) av_dict_free(&d);
  for (unsigned i = 0; i < (*input)->nb_streams; ++i) FfmCheckCodecEnums((*input)->streams[i]->codecpar);
  return rc;
}

// avformat_find_stream_info on an opened input. The H.264 video of MP4,
// QuickTime and transport streams is answered from its parameter sets where
// they state it all, that of Matroska where the probe's end can also be
// foreseen (FfmMatroskaProbe.h; where it did not end as foreseen, the file is
// opened and probed again in full); the other H.264 video of a transport stream is probed
// decoding its keyframes only; a transport stream's H.264 stream whose
// parameter sets do not answer for the pictures left out, and an answered
// stream whose pictures the probe could not time, have the file opened and
// probed again in full. *countBeforeProbe is the number of
// streams the opening found. Negative when the file cannot be probed
// (*input then null or left for the caller to close).
int ProbeOpenedInput(AVFormatContext** input, const QString& path, uint32_t* countBeforeProbe) {
  AVFormatContext* ic = *input;
  *countBeforeProbe = ic->nb_streams;
  // What the header stated, before anything here compares it.
  for (unsigned i = 0; i < ic->nb_streams; ++i) FfmCheckCodecEnums(ic->streams[i]->codecpar);
  const bool ts = ic->iformat && ic->iformat->name && !std::strcmp(ic->iformat->name, "mpegts");
  std::vector<AVDictionary*> options(ic->nb_streams, nullptr);
  bool keyframesOnly = false;
  for (unsigned i = 0; ts && i < ic->nb_streams; ++i) {
    if (!IsH264Video(ic->streams[i])) continue;
    if (av_dict_set(&options[i], "skip_frame", "nokey", 0) < 0) {
      keyframesOnly = false;
      break;
    }
    keyframesOnly = true;
  }
  const unsigned optionCount = static_cast<unsigned>(options.size());
  // Options left over from a keyframes-only set-up that failed part way.
  if (!keyframesOnly)
    for (AVDictionary*& d : options) av_dict_free(&d);
  const bool light = SetLightProbeDecoding(&options, ic);
  std::vector<AVRational> tickRates;
  const unsigned fromParamSets = SetParamSetAnswers(&options, ic, ts, &tickRates);
  FfmMatroskaProbePlan matroska;
  const bool planned = !ts && PlanMatroskaParamSetProbe(ic, path, &options, &matroska);
  int rc = avformat_find_stream_info(ic, keyframesOnly || light || fromParamSets || planned ? options.data() : nullptr);
  for (AVDictionary*& d : options) av_dict_free(&d);
  if (planned && rc >= 0 && !FinishMatroskaParamSetProbe(ic, matroska)) return ProbeAgainInFull(input, path, countBeforeProbe);
  // What the probe's decoders found in the bitstreams.
  for (unsigned i = 0; i < ic->nb_streams; ++i) FfmCheckCodecEnums(ic->streams[i]->codecpar);
  if (rc < 0) return rc;
  bool probeAgain = false;
  if (keyframesOnly) {
    g_keyframeProbes.fetch_add(1);
    // Streams the probe found on its way were decoded in full.
    bool answered = true;
    for (unsigned i = 0; answered && i < std::min(optionCount, ic->nb_streams); ++i) {
      const AVStream* st = ic->streams[i];
      if (IsH264Video(st) && !AnsweredByKeyframes(st->codecpar)) answered = false;
    }
    if (!answered) {
      g_keyframeProbesRedone.fetch_add(1);
      probeAgain = true;
    }
  }
  // An answered H.264 stream too short for the probe to time its pictures
  // by their packets (a single one) gets the rate of its codec context,
  // which the parameter set's clock sets: a frame is two of its ticks once
  // the decoder is open, but the decoder of an answered stream opens only
  // for its first packet, after libavformat has timed it, and the stream
  // then shows the tick rate as its frame rate (50 for 25 pictures a
  // second) and a picture half as long. A probe that decodes opens the
  // decoder first: the file is probed that way.
  for (unsigned i = 0; !probeAgain && i < std::min<size_t>(tickRates.size(), ic->nb_streams); ++i) {
    const AVStream* st = ic->streams[i];
    probeAgain =
        tickRates[i].num > 0 && st->avg_frame_rate.num == 0 && av_cmp_q(st->r_frame_rate, tickRates[i]) == 0;
  }
  if (!probeAgain) {
    g_paramSetStreams.fetch_add(fromParamSets);
    return rc;
  }
  return ProbeAgainInFull(input, path, countBeforeProbe);
}

}  // namespace

uint64_t FfmKeyframeProbeCount() { return g_keyframeProbes.load(); }
uint64_t FfmLightProbeStreamCount() { return g_lightProbeStreams.load(); }
uint64_t FfmParamSetAnsweredStreamCount() { return g_paramSetStreams.load(); }
void FfmSetLightProbeDecoding(bool on) { g_lightProbeDecoding.store(on); }
uint64_t FfmKeyframeProbeRedoneCount() { return g_keyframeProbesRedone.load(); }

int SFFMpegFmtClass::OpenInput(int, const QString& path, FfmCutInfo* cut) {
  // Open and probe; a later clip of the same transport stream or Matroska
  // file takes over the input the previous clip probed.
  InputPath = path;
  if (KeptInput) {
    Input = KeptInput;
    KeptInput = nullptr;
    InputCountBeforeProbe = KeptCountBeforeProbe;
    InputProbedCount = Input->nb_streams;
    KeptCountBeforeProbe = 0;
    return PrepareOpenedInput(path, cut);
  }
  // A probe of this process may have left the file's input opened and probed.
  if (TakeParkedInput(path)) return PrepareOpenedInput(path, cut);
  Input = avformat_alloc_context();
  if (!Input) {
    FfmPrintError(path.toUtf8().constData(), AVERROR(ENOMEM));
    return 0;
  }
  Input->flags |= AVFMT_FLAG_NONBLOCK;
  // No timestamp-wrap correction for MPEG-2 program streams (the remux loop
  // bridges the wrap); it must be off before the first packet is read.
  int32_t psKind = 0;
  if (DetectContainerType(path, &psKind) == kDetectMpegPs && psKind == kSubKindMpeg2Ps) Input->correct_ts_overflow = 0;
  if (FfmOpenLocalInput(&Input, path) < 0) {
    Input = nullptr;  // avformat_open_input frees the context on failure
    LogAnsi("Failed : Unknown format.");
    return 0;
  }
  // A probe ahead of the file's own probe is only worth its decoding when it
  // leaves its input for that probe.
  if (t_aheadBatch && !WouldParkAfterProbe(Input, t_aheadBatch)) {
    g_aheadProbesSkipped.fetch_add(1);
    FfmCloseInput(&Input);
    return 0;
  }
  if (ProbeOpenedInput(&Input, path, &InputCountBeforeProbe) < 0) {
    LogAnsi("Failed : Could not find codec.");
    FfmCloseInput(&Input);
    return 0;
  }
  InputProbedCount = Input->nb_streams;
  return PrepareOpenedInput(path, cut);
}

int SFFMpegFmtClass::PrepareOpenedInput(const QString& path, FfmCutInfo* cut) {
  ClipRangeStartUs = INT64_MIN;
  // Format flags, discards, stream-kind switches.
  ClassifyInputFormat(path);
  DiscardUnusableStreams(InputCountBeforeProbe);
  SetStreamKindSwitches();
  // One record per stream.
  if (!BuildStreamRecords()) return 0;
  LearnStreamsApart();
  // Probes and timing.
  ParseStreamHeaders();
  ProbeH264ParamSetsFromPackets();
  ProbeAacConfigFromAdts();
  TrimSvq3Extradata();
  TrimQdm2Extradata();
  ScanMpegVideoStreams(Input);
  MeasureUnstatedStreamEnds(path);
  FfmGetDurations(Input, &DurationUs, &VideoDurationUs, &AudioDurationUs);
  // The clip request.
  int64_t cutStartUs = 0;
  if (cut) {
    PrepareCut(Input, cut);
    cutStartUs = int64_t(cut->CutStartMs) * 1000;
  }
  // Absolute target.
  int64_t target = cutStartUs;
  if (IsSet(Input->start_time)) {
    // Matroska files cut from a long recording can claim hours of start time.
    if (InputMatroska && Input->start_time > kOneHourUs) Input->start_time = 0;
    target += Input->start_time;
  }
  // The clip's own start on the file's timeline (the search looks 1 ms
  // further than the start asked for).
  const int64_t rangeStartUs =
      cut && cut->StartMs > 0 ? target - (cutStartUs - int64_t(cut->StartMs) * 1000) : INT64_MIN;
  // A clip from the file start holds the whole file's start, its sound
  // before the first picture too (not into AVI, which times sound from the
  // first picture on).
  const bool fromFileStart = cutStartUs == 0 && !OutAviPlanned;
  // (Into AVI too: a later clip's sound before its first picture makes up
  // for the sound the clip before stopped short, which AVI, timing sound
  // by its samples, would otherwise take out of the pictures' step.)
  ClipFromFileStart = cutStartUs == 0 ? 1 : 0;
  // Never start before the first video keyframe.
  int64_t firstKey = AV_NOPTS_VALUE;
  FirstKeyUs = AV_NOPTS_VALUE;
  FirstKeyInBandStream = FirstKeyInBand = -1;
  // The search for the first key and the cut start's search read a
  // transport stream from its first byte both: the second takes the first's
  // packets. (A program stream's first search seeks by time.)
  if (InputMpegTs) BeginHeadReplay();
  if (FindFirstKeyTime(Input, &firstKey) == 1) {
    firstKey += StartTimeOr0(Input);
    FirstKeyUs = firstKey;
    if (target < firstKey) {
      firstKey += 1;
      if (CutLengthUs != INT64_MAX) CutLengthUs = std::max<int64_t>(CutLengthUs + (target - firstKey), 1);
      target = firstKey;
      if (cutStartUs == 0) cutStartUs = 1;
    }
    if (InputRealMedia && cutStartUs <= 1) cutStartUs = 0;
  }
  // Positioning. Only the cut start's search reads the input's head again
  // (and ends the replay itself before it positions the input); every other
  // positioning reaches the input.
  if (!SnapCutToKeyframe || cutStartUs == 0) EndHeadReplay();
  if (SnapCutToKeyframe) {
    if (cutStartUs != 0) {
      int found = 1;
      SoundFromFileStart = fromFileStart ? 1 : 0;
      target = SeekToCutStart(Input, &found, target);
      SoundFromFileStart = 0;
      // The clip's timeline starts with its first sound when that comes
      // before the first key (read before it, or stored after it but timed
      // earlier, as a fragmented MP4 stores a track after the other); its end
      // stays where it was asked for.
      if (fromFileStart && target == FirstKeyUs) {
        int64_t lead = SoundLeadUs;
        for (int i = 0; i < InStreamCount; ++i) {
          const AVStream* st = InStreams[i].Stream;
          if (st->discard == AVDISCARD_ALL || st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
          const int64_t t = FfmRescaleToUs(st->start_time, st->time_base);
          if (IsSet(t) && t < target) lead = std::max(lead, target - std::max(t, StartTimeOr0(Input)));
        }
        // A start that lies far before the first key is no lead of sound
        // but a time the file got wrong (or streams that begin apart).
        if (lead > 0 && lead <= kMaxSoundLeadUs) {
          target -= lead;
          if (CutLengthUs != INT64_MAX) CutLengthUs += lead;
        }
      }
      if (!found && !AbortRequested) {
        // The clip grows to the file start; say so rather than hand back a
        // much longer clip without a word.
        LogAnsi("No keyframe before the cut start: the clip starts at the beginning of the file.");
        if (cut) cut->KeyframeMissing = 1;
      }
    } else {
      if (!SeekToFirstByte(Input)) SeekToStart(Input, -1, AVSEEK_FLAG_BACKWARD);
      // A file that starts with its first key can still hold sound timed
      // before it, which the demuxer's start time leaves out: MP4 times
      // AAC's priming frame before its edit starts the sound. A copy of the
      // whole file on its own starts its timeline with that sound, as with
      // any sound before the key. A clip that ends inside the file keeps its
      // pictures' times (moved by a lead its pictures' clock cannot state
      // exactly, its end could take in the picture it ends before), and so
      // does a join, whose clips follow each other by their pictures.
      const bool wholeFileAlone =
          (!cut || cut->EndMs >= cut->TotalMs) && NewOutput && JoinSources.size() <= 1;
      if (fromFileStart && wholeFileAlone) {
        const int64_t lead = IndexedSoundLeadUs(target);
        target -= lead;
        if (CutLengthUs != INT64_MAX) CutLengthUs += lead;
      }
    }
  } else if (SeekToStartAlways) {
    SeekToStart(Input, -1, AVSEEK_FLAG_BACKWARD);
  }
  EndHeadReplay();
  // 12-14.
  if (AbortRequested) return 0;
  if (cut) ReportCutResult(Input, cut, target);
  TimestampOffsetUs = -target;
  ClipRangeStartUs = rangeStartUs == INT64_MIN ? INT64_MIN : rangeStartUs - target;
  // Progress by bytes for whole-input jobs.
  if (CutLengthUs == INT64_MAX && Input->pb) {
    InputDataStart = std::max<int64_t>(avio_seek(Input->pb, 0, SEEK_CUR), 0);
    InputFileSize = avio_size(Input->pb);
    InputPayloadBytes = std::max<int64_t>(InputFileSize - InputDataStart, 1);
  }
  return 1;
}

int64_t SFFMpegFmtClass::IndexedSoundLeadUs(int64_t keyUs) const {
  int64_t lead = 0;
  // Only an MP4 file's start time leaves out sound it stores ahead of it
  // (the samples before its edit).
  if (!InputMp4) return 0;
  for (int i = 0; i < InStreamCount; ++i) {
    const AVStream* st = InStreams[i].Stream;
    if (st->discard == AVDISCARD_ALL || st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVIndexEntry* first =
        avformat_index_get_entries_count(st) > 0 ? avformat_index_get_entry(const_cast<AVStream*>(st), 0) : nullptr;
    const int64_t t = first ? FfmRescaleToUs(first->timestamp, st->time_base) : AV_NOPTS_VALUE;
    if (IsSet(t) && t < keyUs && keyUs - t <= kMaxSoundLeadUs) lead = std::max(lead, keyUs - t);
  }
  return lead;
}

// MPEG program and transport streams from a damaged recording can hold the
// same timestamps twice; a seek by time may then land in the later copy and
// lose everything before it. Their first packet is found by position instead.
bool SFFMpegFmtClass::SeekToFirstByte(AVFormatContext* input) {
  if (!input || !input->pb || !(InputMpegPs || InputMpeg2Ps || InputMpegTs)) return false;
  if (input == Input && HeadReplay.On) {
    if (HeadReplay.Whole) {
      HeadReplay.Next = 0;
      return true;
    }
    EndHeadReplay();
    HeadReplay.On = true;
    if (av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE) < 0) return false;
    HeadReplay.Whole = true;
    return true;
  }
  return av_seek_frame(input, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

namespace {

// The stream an indexed input (Matroska, MP4) is best put back at its start
// by, and the time to seek it to. A seek is made on one stream's index and
// leaves out what the other streams hold before the picked entry's time: a
// Matroska seek skips every block timed before the cue, whichever stream it
// belongs to (sound laced into a block ahead of the first picture, as mkvmerge
// stores it), and an MP4 seek puts every other track on the time of the
// picked sample (sound that starts before the first picture). So the seek is
// made on the kept sound or picture stream whose index begins earliest, to
// its first entry; a kept stream without entries is the best of all, since
// the demuxer then reads from the data start to find its start. -1 when no
// kept stream can be told.
int EarliestIndexedStream(AVFormatContext* input, int64_t* seekTo) {
  int best = -1;
  int64_t bestUs = 0;
  *seekTo = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* st = input->streams[i];
    const AVMediaType kind = st->codecpar->codec_type;
    if (st->discard == AVDISCARD_ALL || (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_VIDEO) ||
        (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    if (avformat_index_get_entries_count(st) <= 0) {
      *seekTo = 0;
      return static_cast<int>(i);
    }
    const AVIndexEntry* first = avformat_index_get_entry(st, 0);
    const int64_t us = first ? FfmRescaleToUs(first->timestamp, st->time_base) : AV_NOPTS_VALUE;
    if (us == AV_NOPTS_VALUE) continue;
    if (best < 0 || us < bestUs) {
      best = static_cast<int>(i);
      bestUs = us;
      *seekTo = std::min<int64_t>(first->timestamp, 0);
    }
  }
  return best;
}

}  // namespace

int SFFMpegFmtClass::SeekToStart(AVFormatContext* input, int streamIndex, int flags) {
  if (!input) return AVERROR(EINVAL);
  if (streamIndex < 0 && input == Input && (InputMatroska || InputMp4) &&
      !(IsSet(input->start_time) && input->start_time < 0)) {
    int64_t seekTo = 0;
    const int s = EarliestIndexedStream(input, &seekTo);
    if (s >= 0 && SeekInput(input, s, flags, seekTo) >= 0) return 0;
  }
  // A transport or program stream starts at its first byte: a seek by time
  // would first look for the start by reading timestamps at several places
  // of the file, and lands on the last packet stamped with the start time,
  // which need not be the first (GStreamer's program streams stamp a
  // B-picture with the decoding time of the key before it: the seek passes
  // over the key and the first second is lost).
  if (input == Input && (InputMpegTs || InputMpegPs || InputMpeg2Ps) &&
      !(IsSet(input->start_time) && input->start_time < 0) && SeekToFirstByte(input))
    return 0;
  if (IsSet(input->start_time) && input->start_time < 0) {
    int64_t t = input->start_time;
    if (streamIndex >= 0 && streamIndex < static_cast<int>(input->nb_streams))
      t = UsToStream(t, input->streams[streamIndex]);
    const int rc = SeekInput(input, streamIndex, flags, t);
    if (rc >= 0) return rc;
  }
  return SeekInput(input, streamIndex, flags, 0);
}

int SFFMpegFmtClass::SeekInput(AVFormatContext* input, int streamIndex, int flags, int64_t timestamp) {
  if (!input) return AVERROR(EINVAL);
  // The input leaves the packets kept for a return to its first byte.
  if (input == Input && HeadReplay.On) {
    EndHeadReplay();
    HeadReplay.On = true;
  }
  if (input == Input && ApartStream >= 0 && size_t(ApartStream) < input->nb_streams)
    return SeekApartInput(streamIndex, timestamp);
  const int rc = av_seek_frame(input, streamIndex, timestamp, flags);
  if (rc < 0 || !InputRealMedia || streamIndex >= 0 || !(flags & AVSEEK_FLAG_BACKWARD) ||
      timestamp - StartTimeOr0(input) > 0 || input->nb_streams < 2 || !input->pb)
    return rc;
  // RealMedia streams interleave loosely: start at the lowest byte position
  // from which any stream can start.
  int64_t bestPos = avio_seek(input->pb, 0, SEEK_CUR);
  int bestIndex = -1;
  bool lastWasBest = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* st = input->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || st->discard >= AVDISCARD_ALL) continue;
    lastWasBest = false;
    if (av_seek_frame(input, static_cast<int>(i), UsToStream(timestamp, st), flags) >= 0) {
      const int64_t pos = avio_seek(input->pb, 0, SEEK_CUR);
      if (pos < bestPos) {
        bestPos = pos;
        bestIndex = static_cast<int>(i);
        lastWasBest = true;
      }
    }
  }
  if (!lastWasBest) {
    const int64_t t = bestIndex >= 0 ? UsToStream(timestamp, input->streams[bestIndex]) : timestamp;
    return av_seek_frame(input, bestIndex, t, flags);
  }
  return rc;
}

// Some Windows Media writers start one stream's times far from the others'
// (an encoder's own offset of 1,000 hours kept by the muxer): its packets
// lie far past the end the file states while another stream's lie within it.
// Such a stream is moved back to where the earliest stream starts. The rule
// is strict, since a wrong shift moves every packet of the stream: only a
// Windows Media input with a stated duration, only a stream whose first few
// packets all lie past that end by at least the file's duration (and at
// least a second) and agree with each other within a few seconds. The first
// packets are looked at, up to a bounded count, and the input is put back at
// its start.
void SFFMpegFmtClass::LearnStreamsApart() {
  StreamShift.clear();
  ApartStream = -1;
  if (!Input || !Input->iformat || std::strcmp(Input->iformat->name, "asf") != 0) return;
  // The file's own length is the streams' stated one: the library's figure
  // for the whole input spans the streams' distance.
  int64_t durationUs = AV_NOPTS_VALUE;
  for (unsigned i = 0; i < Input->nb_streams; ++i) {
    const int64_t d = FfmRescaleToUs(Input->streams[i]->duration, Input->streams[i]->time_base);
    if (IsSet(d) && d > 0 && (!IsSet(durationUs) || d < durationUs)) durationUs = d;
  }
  if (!IsSet(durationUs) || durationUs >= kFfmMaxFileTimeUs) return;
  constexpr size_t kPacketsLooked = 3;
  constexpr int kMaxPackets = 20000;
  constexpr int64_t kAgreeUs = 5000000;
  const unsigned count = Input->nb_streams;
  std::vector<std::vector<int64_t>> first(count);  // us, as stored
  // The first packets are those at the data start: an input taken over
  // from a probe stands wherever that probe's reading stopped. (Time 0 puts
  // this demuxer on its first data packet, whatever its streams' times.)
  if (av_seek_frame(Input, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) return;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  const auto allSeen = [&] {
    for (unsigned i = 0; i < count; ++i) {
      const AVStream* st = Input->streams[i];
      if (st->discard != AVDISCARD_ALL && first[i].size() < kPacketsLooked) return false;
    }
    return true;
  };
  for (int n = 0; n < kMaxPackets && !allSeen() && av_read_frame(Input, pkt) >= 0; ++n) {
    const unsigned i = unsigned(pkt->stream_index);
    if (i < count && first[i].size() < kPacketsLooked) {
      const int64_t t = FfmPacketTimeUs(Input->streams[i], pkt);
      if (IsSet(t)) first[i].push_back(t);
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  const int64_t margin = std::max<int64_t>(durationUs, 1000000);
  int64_t earliest = AV_NOPTS_VALUE;
  int earliestStream = -1;
  for (unsigned i = 0; i < count; ++i) {
    if (first[i].empty() || first[i].front() > durationUs) continue;
    if (!IsSet(earliest) || first[i].front() < earliest) {
      earliest = first[i].front();
      earliestStream = int(i);
    }
  }
  std::vector<int64_t> shift(count, 0);
  bool any = false;
  if (IsSet(earliest)) {
    for (unsigned i = 0; i < count; ++i) {
      if (first[i].size() != kPacketsLooked) continue;
      const auto [lo, hi] = std::minmax_element(first[i].begin(), first[i].end());
      if (*lo < earliest + durationUs + margin || *hi - *lo > kAgreeUs) continue;
      const AVStream* st = Input->streams[i];
      shift[i] = av_rescale_q(first[i].front() - earliest, AVRational{1, 1000000}, st->time_base);
      any = true;
    }
  }
  if (any) {
    StreamShift = std::move(shift);
    ApartStream = earliestStream;
    // The library's own figures of a moved stream follow it.
    for (unsigned i = 0; i < count; ++i) {
      AVStream* st = Input->streams[i];
      if (StreamShift[i] != 0 && IsSet(st->start_time) && st->start_time >= StreamShift[i])
        st->start_time -= StreamShift[i];
    }
    // The whole input lasts as long as its longest stream, not the span
    // between the streams' starts.
    int64_t longest = 0;
    for (unsigned i = 0; i < count; ++i) {
      const int64_t d = FfmRescaleToUs(Input->streams[i]->duration, Input->streams[i]->time_base);
      if (IsSet(d) && d > longest) longest = d;
    }
    if (longest > 0) Input->duration = longest;
  }
  // Back to the start for what follows.
  if (ApartStream >= 0) {
    SeekInput(Input, -1, AVSEEK_FLAG_BACKWARD, 0);
  } else {
    av_seek_frame(Input, -1, IsSet(Input->start_time) ? Input->start_time : 0, AVSEEK_FLAG_BACKWARD);
  }
}

// The demuxer seeks a moved stream by its own times and the others by
// theirs, and lands apart. A seek on such an input goes back to the file
// start and reads forward on the shared timeline to the last key picture of
// the index stream at or before the time, then starts again there: the
// packets before it are read once more and passed over.
int SFFMpegFmtClass::SeekApartInput(int streamIndex, int64_t timestamp) {
  const AVStream* first = Input->streams[ApartStream];
  const auto toStart = [&] {
    return av_seek_frame(Input, ApartStream, IsSet(first->start_time) ? first->start_time : 0, AVSEEK_FLAG_BACKWARD);
  };
  int rc = toStart();
  if (rc < 0) return rc;
  int64_t targetUs = timestamp;
  if (streamIndex >= 0 && streamIndex < static_cast<int>(Input->nb_streams))
    targetUs = FfmRescaleToUs(timestamp, Input->streams[streamIndex]->time_base);
  const int idx = FfmFindIndexStream(Input);
  if (!IsSet(targetUs) || targetUs <= StartTimeOr0(Input) || idx < 0) return rc;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return rc;
  int read = 0, before = 0;
  while (!AbortRequested && ReadPacket(Input, pkt) >= 0) {
    bool past = false;
    if (pkt->stream_index == idx) {
      const int64_t t = FfmPacketTimeUs(Input->streams[idx], pkt);
      if (IsSet(t) && t > targetUs) {
        past = true;
      } else if (IsSet(t) && (pkt->flags & AV_PKT_FLAG_KEY)) {
        before = read;
      }
    }
    av_packet_unref(pkt);
    if (past) break;
    ++read;
  }
  av_packet_free(&pkt);
  rc = toStart();
  if (rc >= 0) FfmSkipPackets(Input, before);
  return rc;
}

int SFFMpegFmtClass::FindFirstKeyTime(AVFormatContext* input, int64_t* outUs) {
  if (outUs) *outUs = AV_NOPTS_VALUE;
  if (!input) return 0;
  const int idx = FfmFindIndexStream(input);
  if (idx < 0 || idx >= InStreamCount) return 0;
  PrimeKeyMark(input, idx, 0);
  if (SeekToStart(input, -1, AVSEEK_FLAG_BACKWARD) < 0) return 0;
  FfmInStream* rec = &InStreams[idx];
  FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 1);
  const AVStream* st = input->streams[idx];
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return 0;
  int64_t expected = AV_NOPTS_VALUE;
  int64_t found = AV_NOPTS_VALUE;
  int keyPackets = 0;
  while (!IsSet(found) && ReadPacket(input, pkt) >= 0) {
    if (pkt->stream_index == idx) {
      FixPacketKeyFlag(rec, pkt);
      int64_t t = AV_NOPTS_VALUE;
      const bool timed = PacketTimeOrEstimate(st, pkt, StartTimeOr0(input), &expected, &t);
      const bool key = pkt->flags & AV_PKT_FLAG_KEY;
      if (key) ++keyPackets;
      if (timed && key && (!MpegVideoPresent || AcceptsMpegKeyPacket(idx, pkt))) {
        found = t;
        // The stream's first key packet is the first one an in-band check
        // from the file start would look at.
        if (WantFirstKeyInBand && input == Input && keyPackets == 1) {
          FirstKeyInBandStream = idx;
          FirstKeyInBand = KeyPacketHasParamSets(idx, pkt) ? 1 : 0;
        }
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (outUs) *outUs = found;
  return IsSet(found) ? 1 : 0;
}

void SFFMpegFmtClass::PrimeKeyMark(AVFormatContext* input, int streamIndex, int64_t timestamp) {
  if (!input || (!InputMatroska && !InputRealMedia) || streamIndex < 0 || streamIndex >= InStreamCount) return;
  if (SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, timestamp) < 0) return;
  FfmInStream* rec = &InStreams[streamIndex];
  FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, timestamp - StartTimeOr0(input) <= 0);
  const AVStream* st = input->streams[streamIndex];
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  while (ReadPacket(input, pkt) >= 0) {
    bool stop = false;
    if (pkt->stream_index == streamIndex) {
      FixPacketKeyFlag(rec, pkt);
      const int64_t t = FfmPacketTimeUs(st, pkt);
      stop = (pkt->flags & AV_PKT_FLAG_KEY) || (IsSet(t) && t > timestamp + 3000000);
    }
    av_packet_unref(pkt);
    if (stop) break;
  }
  av_packet_free(&pkt);
}

// --- free functions ---

int64_t FfmRescaleToUs(int64_t value, AVRational timeBase) {
  if (!IsSet(value) || timeBase.num <= 0 || timeBase.den <= 0) return AV_NOPTS_VALUE;
  // av_rescale_q answers AV_NOPTS_VALUE itself when the result overflows.
  const int64_t us = av_rescale_q(value, timeBase, AVRational{1, 1000000});
  if (!IsSet(us) || us <= -kFfmMaxFileTimeUs || us >= kFfmMaxFileTimeUs) return AV_NOPTS_VALUE;
  return us;
}

int64_t FfmPacketDurationUs(const AVStream* stream, const AVPacket* packet) {
  if (!stream || !packet || packet->duration <= 0) return 0;
  const int64_t d = FfmRescaleToUs(packet->duration, stream->time_base);
  return IsSet(d) && d > 0 && d <= kFfmMaxPacketDurationUs ? d : 0;
}

int64_t FfmPacketTimeUs(const AVStream* stream, const AVPacket* packet) {
  if (!stream || !packet) return AV_NOPTS_VALUE;
  const int64_t t = IsSet(packet->pts) ? packet->pts : packet->dts;
  return FfmRescaleToUs(t, stream->time_base);
}

void FfmSkipPackets(AVFormatContext* input, int count) {
  if (!input || count <= 0) return;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return;
  for (int i = 0, retries = 0; i < count;) {
    const int rc = av_read_frame(input, pkt);
    if (rc == AVERROR(EAGAIN) && ++retries < 200) continue;  // the input is opened non-blocking
    if (rc < 0) break;
    av_packet_unref(pkt);
    ++i;
    retries = 0;
  }
  av_packet_free(&pkt);
}

void FfmSetSeekMark(int32_t* strictFlag, int64_t* markUs, int atStart) {
  if (strictFlag) *strictFlag = atStart ? 0 : 1;
  if (markUs) *markUs = atStart ? kSeekMarkAtStartUs : kSeekMarkElsewhereUs;
}

int FfmFindIndexStream(AVFormatContext* input) {
  if (!input) return -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    const AVCodecID id = st->codecpar->codec_id;
    if (IsUsableVideo(st) && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VC1 || id == AV_CODEC_ID_HEVC))
      return static_cast<int>(i);
  }
  const int def = av_find_default_stream_index(input);
  if (def >= 0 && def < static_cast<int>(input->nb_streams) && IsUsableVideo(input->streams[def])) return def;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (IsUsableVideo(input->streams[i])) return static_cast<int>(i);
  }
  return -1;
}

int FfmSelectSingleStream(SFFMpegFmtClass*, AVFormatContext* input, int streamIndex) {
  if (!input || streamIndex < 0 || streamIndex >= static_cast<int>(input->nb_streams)) return 0;
  if (input->streams[streamIndex]->discard == AVDISCARD_ALL) return 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) input->streams[i]->discard = AVDISCARD_ALL;
  }
  return 1;
}

int FfmSeekToTime(SFFMpegFmtClass* engine, AVFormatContext* input, int streamIndex, int timeMs) {
  if (!engine || !input || streamIndex < 0 || streamIndex >= engine->InStreamCount) return 0;
  FfmInStream* rec = &engine->InStreams[streamIndex];
  int rc;
  if (timeMs <= 0) {
    rc = engine->SeekToStart(input, -1, AVSEEK_FLAG_BACKWARD);
    FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 1);
  } else {
    const int64_t target = int64_t(timeMs) * 1000 + StartTimeOr0(input);
    rc = engine->SeekInput(input, -1, AVSEEK_FLAG_BACKWARD, target);
    FfmSetSeekMark(&rec->SeekMarkStrict, &rec->SeekMarkUs, 0);
  }
  return rc >= 0 ? 1 : 0;
}

int FfmFindNextKeyFrame(SFFMpegFmtClass* engine, AVFormatContext* input, int streamIndex, int64_t* nextTimeUs,
                        int* outKeyMs, int limitMs, int afterMs) {
  if (!engine || !input || streamIndex < 0 || streamIndex >= engine->InStreamCount) return 0;
  const AVStream* st = input->streams[streamIndex];
  FfmInStream* rec = &engine->InStreams[streamIndex];
  const int64_t startUs = StartTimeOr0(input);
  const int64_t limitUs = int64_t(limitMs) * 1000 + startUs;
  const int64_t limit = (st->time_base.num > 0 && st->time_base.den > 0)
                            ? av_rescale_q(limitUs, AVRational{1, 1000000}, st->time_base)
                            : limitUs;
  int64_t expected = nextTimeUs && *nextTimeUs >= 0 ? *nextTimeUs : AV_NOPTS_VALUE;
  const bool fixAll = engine->InputMpegTs || engine->InputMatroska;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return 0;
  int result = 0;
  bool done = false;
  while (!done && engine->ReadPacket(input, pkt) >= 0) {
    if (pkt->stream_index == streamIndex) {
      if (fixAll || (pkt->flags & AV_PKT_FLAG_KEY)) engine->FixPacketKeyFlag(rec, pkt);
      int64_t t = AV_NOPTS_VALUE;
      if (PacketTimeOrEstimate(st, pkt, startUs, &expected, &t)) {
        if (!(pkt->flags & AV_PKT_FLAG_KEY)) {
          const int64_t stamp = IsSet(pkt->pts) ? pkt->pts : pkt->dts;
          if (IsSet(stamp) && stamp >= limit) done = true;
        } else if (!engine->MpegVideoPresent || engine->AcceptsMpegKeyPacket(streamIndex, pkt)) {
          // The picture's presentation time from the file start, as the player shows it.
          const int64_t ms = std::max<int64_t>(t / 1000, 0);
          if (ms > afterMs) {
            if (outKeyMs) *outKeyMs = static_cast<int>(std::min<int64_t>(ms, INT32_MAX));
            result = 1;
            done = true;
          }
        }
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  if (nextTimeUs) *nextTimeUs = IsSet(expected) ? expected : -1;
  return result;
}

}  // namespace orv
