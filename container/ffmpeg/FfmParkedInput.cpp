// Probed inputs parked for the production of their file: a probe (or a probe
// ahead of it) leaves its opened and probed input, without its file
// descriptor, for the opening that copies the file.

#include "container/ffmpeg/FfmInputInternal.h"

#include "mediainfo/ContainerDetect.h"
#include "platform/FileSystems.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>

namespace orv {
namespace ffminput {

thread_local FfmProbeAheadBatch* t_aheadBatch = nullptr;
std::atomic<uint64_t> g_aheadProbesSkipped{0};

}  // namespace ffminput

using namespace ffminput;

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
  bool Heavy = false;  // a transport stream or ASF input (see kMaxParkedHeavyInputs)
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
// A transport stream's demuxer keeps the buffers it assembled its PES
// packets in (a quarter of a megabyte and more for each video stream) until
// the input is closed, and an ASF demuxer some 200 kilobytes of state, fresh
// pages each (a join of many Windows Media files never takes them: it reads
// them with its own reader); opening the file again costs little more than
// taking the input over: only the latest few of these heavy inputs are
// parked.
constexpr size_t kMaxParkedHeavyInputs = 2;
std::atomic<size_t> g_maxParkedInputBytes{kMaxParkedInputBytes};
std::atomic<size_t> g_maxParkedTotalBytes{kMaxParkedTotalBytes};
// What HeldBytes counts for the demuxer's own state and read buffer, which
// the library does not tell: an estimate on the large side.
constexpr size_t kInputStateBytes = 256 << 10;
// The latest probe-ahead batch begun: its inputs wait for their files' own
// probes.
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
size_t FfmMaxParkedHeavyInputs() { return kMaxParkedHeavyInputs; }

void FfmDropParkedInputs() {
  std::list<ParkedInput> dropped;
  {
    std::lock_guard<std::mutex> lock(ParkMutex());
    dropped.swap(Parked());
  }
  for (ParkedInput& p : dropped) CloseParked(p.Ctx);
  DropKeptProbes();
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

bool IsHeavyInput(const AVFormatContext* input) {
  return input && input->iformat && input->iformat->name &&
         (!std::strcmp(input->iformat->name, "mpegts") || !std::strcmp(input->iformat->name, "asf"));
}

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

}  // namespace

namespace ffminput {

// Whether a probe ahead of the file's own probe would leave its input parked
// for it: the input may be parked and the inputs its batch parked so far
// leave room for its bytes in the list's total, and a heavy input's (a
// transport stream or ASF file) for one more of those (then they are
// counted). Inputs parked before the
// batch make way, the oldest first.
bool WouldParkAfterProbe(const AVFormatContext* input, FfmProbeAheadBatch* batch) {
  MediaFileStamp stamp;
  size_t bytes = 0;
  if (!MayPark(input, &stamp, &bytes)) return false;
  const bool heavy = IsHeavyInput(input);
  if (heavy) {
    size_t heavyCount = batch->HeavyInputs.load();
    do {
      if (heavyCount >= kMaxParkedHeavyInputs) return false;
    } while (!batch->HeavyInputs.compare_exchange_weak(heavyCount, heavyCount + 1));
  }
  size_t before = batch->Bytes.load();
  do {
    if (before + bytes > g_maxParkedTotalBytes.load()) {
      if (heavy) batch->HeavyInputs.fetch_sub(1);
      return false;
    }
  } while (!batch->Bytes.compare_exchange_weak(before, before + bytes));
  return true;
}

}  // namespace ffminput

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
                     InputInBandSets, IsHeavyInput(Input)};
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
    size_t total = 0, heavyCount = 0;
    for (const ParkedInput& p : list) {
      total += p.Bytes;
      heavyCount += p.Heavy;
    }
    // The inputs of the latest probe-ahead batch wait for their files' own
    // probes, which come next: nothing parked after them pushes them out
    // (the input being parked is not kept instead); any other input goes,
    // the oldest first (a heavy input when only their count is over).
    const uint64_t waiting = g_latestAheadBatch.load();
    for (;;) {
      const bool over = list.size() > kMaxParkedInputs || total > g_maxParkedTotalBytes.load();
      if (!over && heavyCount <= kMaxParkedHeavyInputs) break;
      auto victim = std::prev(list.end());
      while (victim != list.begin() &&
             ((victim->Batch != 0 && victim->Batch == waiting) || (!over && !victim->Heavy)))
        --victim;
      total -= victim->Bytes;
      heavyCount -= victim->Heavy;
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

}  // namespace orv
