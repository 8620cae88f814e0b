// The OpenDML AVI writer and its output streams.

#include "container/avi/AviWriter.h"

#include "container/avi/AviFileAsync.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace orv {

namespace {

// Budgets are compared with segmentBytes_, which counts chunks and standard indexes but neither
// the header image nor idx1. The first segment gets a little under 1 GiB, later ones a little
// under 2 GiB.
constexpr uint32_t kFirstSegmentLimit = 0x3F000000u;
constexpr uint32_t kLaterSegmentLimit = 0x7F000000u;
constexpr int64_t kFatCap = 0xFDFFFFFF;
constexpr int kSuperIndexSlots = 256;
constexpr uint32_t kEntriesPerIndex = 8192;
// An indx chunk has 24 payload bytes before its 16-byte slots. The JUNK chunk reserved with this
// size in Open is therefore overwritten in place by a full super index, 4128 bytes with the chunk
// header.
constexpr uint32_t kJunkSize = 24 + 16 * kSuperIndexSlots;  // 4120
constexpr unsigned kBufferSize = 0x100000;
constexpr unsigned kBlockSize = 0x40000;

// Zero selects the built-in constant. The two limits are read once in the TAVIOutFile constructor,
// the FAT cap in Open and again for chunks written.
std::atomic<uint32_t> gFirstLimit{0};
std::atomic<uint32_t> gLaterLimit{0};
std::atomic<uint64_t> gFatCap{0};

// "Could not write the output file. (<the system's reason>)": a full disk
// and a file size limit read differently.
QString WriteFailureText(int error) {
  QString text = QStringLiteral("Could not write the output file.");
  if (error != 0) text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
  return text;
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// Stores the lowest byte first by shifting, so the file's little-endian layout does not depend on
// the host's byte order.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Appends bytes to the header image.
struct Image {
  // The image grows by resizing, which may move its storage, so the methods hand out offsets and
  // not pointers.
  std::vector<uint8_t>& b;
  size_t Tag4(uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    Put32(b.data() + at, v);
    return at;
  }
  // Returns the offset of the chunk's id, so the payload starts 8 bytes later. An odd payload gets
  // a zero pad byte that the size field leaves out: 41 bytes of data take 50 in the image and
  // state 41.
  size_t Chunk(FOURCC id, uint32_t size, const void* data) {
    const size_t at = Tag4(id);
    Tag4(size);
    const size_t d = b.size();
    b.resize(d + size + (size & 1), 0);
    if (data) std::memcpy(b.data() + d, data, size);
    return at;
  }
  size_t BeginList(FOURCC type) {
    Tag4(AviFourCC("LIST"));
    Tag4(0);
    Tag4(type);
    return b.size();
  }
  // Takes the offset that BeginList returned, just past the list type. The size field lies 8 bytes
  // before it and counts the 4-byte type too: a list holding one 56-byte chunk (64 with its
  // header) states 68.
  void EndList(size_t remembered) { Put32(b.data() + remembered - 8, uint32_t(b.size() - remembered + 4)); }
};

void HeaderBytes(const AVISTREAMHEADER& h, uint8_t* p) {
  Put32(p + 0, h.fccType);
  Put32(p + 4, h.fccHandler);
  Put32(p + 8, h.dwFlags);
  Put16(p + 12, h.wPriority);
  Put16(p + 14, h.wLanguage);
  Put32(p + 16, h.dwInitialFrames);
  Put32(p + 20, h.dwScale);
  Put32(p + 24, h.dwRate);
  Put32(p + 28, h.dwStart);
  Put32(p + 32, h.dwLength);
  Put32(p + 36, h.dwSuggestedBufferSize);
  Put32(p + 40, h.dwQuality);
  Put32(p + 44, h.dwSampleSize);
  Put16(p + 48, uint16_t(h.rcFrame.left));
  Put16(p + 50, uint16_t(h.rcFrame.top));
  Put16(p + 52, uint16_t(h.rcFrame.right));
  Put16(p + 54, uint16_t(h.rcFrame.bottom));
}

// Builds a four-character id with two lowercase hex digits: 10 with "dc" gives "0adc", and 1 with
// "ix" as prefix gives "ix01".
FOURCC TwoHex(int n, const char* suffix, bool prefix) {
  char t[8];
  if (prefix) {
    std::snprintf(t, sizeof t, "%s%02x", suffix, n & 0xFF);
  } else {
    std::snprintf(t, sizeof t, "%02x%s", n & 0xFF, suffix);
  }
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

}  // namespace

// ---------------------------------------------------------------------------
// Output streams.

void TAVIOutStmBase::SetFormat(const void* data, int size) {
  // A negative size leaves an empty format; null data with a positive size leaves that many zero
  // bytes.
  format_.assign(size_t(std::max(size, 0)), 0);
  if (data && size > 0) std::memcpy(format_.data(), data, size_t(size));
}

void TAVIOutStmBase::SetStreamHeader(const AVISTREAMHEADER* header) {
  // The caller's length and buffer size are dropped because CountSamples rebuilds both from the
  // chunks that were really written.
  header_ = *header;
  header_.dwLength = 0;
  header_.dwSuggestedBufferSize = 0;
}

int64_t TAVIOutStmBase::TimeToSample(int64_t ms) const {
  if (header_.dwScale == 0 || header_.dwRate == 0) return 0;
  // Rate divided by scale is samples per second, and 0.001 turns milliseconds into seconds. At
  // 30000/1001, 1000 ms is 29.97 samples, and adding one half before the floor gives 30.
  return int64_t(std::floor(static_cast<long double>(ms) * header_.dwRate / header_.dwScale * 0.001L + 0.5L));
}

int64_t TAVIOutStmBase::SampleToTime(int64_t sample) const {
  if (header_.dwScale == 0 || header_.dwRate == 0) return 0;
  return int64_t(std::floor(static_cast<long double>(sample) * header_.dwScale / header_.dwRate * 1000.0L + 0.5L));
}

void TAVIOutStmBase::CountSamples(unsigned bytes, unsigned samples) {
  if (bytes > header_.dwSuggestedBufferSize) header_.dwSuggestedBufferSize = bytes;
  // The sum is formed in 64 bits so that the 32-bit length stops at its maximum and does not wrap
  // to a small number.
  const uint64_t sum = uint64_t(header_.dwLength) + samples;
  header_.dwLength = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
}

int TAVIOutStream::Write(int flags, const void* data, unsigned bytes, unsigned samples) {
  // Counting follows a successful WriteChunk. EndSegment depends on this order: when a chunk
  // causes a rollover, the stream length does not include that chunk yet.
  if (!file_ || !file_->WriteChunk(number_, flags, data, bytes)) return -1;
  CountSamples(bytes, samples);
  return 0;
}

// ---------------------------------------------------------------------------
// The file.

TAVIOutFile* CreateAVIOutFile() { return new (std::nothrow) TAVIOutFile(); }

TAVIOutFile::TAVIOutFile() {
  headerImage_.reserve(16384);
  const uint32_t f = gFirstLimit.load(), l = gLaterLimit.load();
  firstLimit_ = f ? f : kFirstSegmentLimit;
  laterLimit_ = l ? l : kLaterSegmentLimit;
}

TAVIOutFile::~TAVIOutFile() {
  // Does nothing new if the file was already finalized. file_ is still null when Open never got as
  // far as creating it.
  Finalize();
  if (file_) file_->Shutdown(largestWritten_);
}

uint32_t TAVIOutFile::SegmentLimit() const { return closedSegments_ == 0 ? firstLimit_ : laterLimit_; }

TAVIOutStmBase* TAVIOutFile::AddStream(AVISTREAMINFOW* info, void* format, int formatSize) {
  // Streams are refused once the file is open because the header image is laid out for a fixed
  // set, and growing streams_ would leave firstVideo_ pointing at moved records.
  if (!info || !format || formatSize < 1 || open_ || finalized_) return nullptr;
  if (info->fccType != streamtypeVIDEO && info->fccType != streamtypeAUDIO) return nullptr;
  const bool video = info->fccType == streamtypeVIDEO;
  if (video) {
    if (info->dwInitialFrames == 1) info->dwInitialFrames = 0;
    if (formatSize >= int(sizeof(BITMAPINFOHEADER)) && info->fccHandler == 0) {
      auto* bi = static_cast<uint8_t*>(format);
      const uint32_t comp = Get32(bi + 16);
      const uint16_t bits = uint16_t(bi[14] | bi[15] << 8);
      // Offsets 14, 16 and 32 are the bit count, compression and colours-used fields of a
      // BITMAPINFOHEADER. Only this exact DivX combination is rewritten, to 24 bits and no
      // colours, and it happens in the caller's buffer before SetFormat copies it.
      if (bits == 0 && Get32(bi + 32) == 1 && (comp == AviFourCC("DIVX") || comp == AviFourCC("divx"))) {
        info->fccHandler = comp;
        Put16(bi + 14, 24);
        Put32(bi + 32, 0);
      }
    }
  }
  AVISTREAMHEADER h{};
  h.fccType = info->fccType;
  h.fccHandler = info->fccHandler;
  h.dwFlags = info->dwFlags;
  h.wPriority = info->wPriority;
  h.wLanguage = info->wLanguage;
  h.dwInitialFrames = info->dwInitialFrames;
  h.dwScale = info->dwScale;
  h.dwRate = info->dwRate;
  h.dwStart = info->dwStart;
  h.dwLength = info->dwLength;
  h.dwSuggestedBufferSize = info->dwSuggestedBufferSize;
  h.dwQuality = info->dwQuality;
  h.dwSampleSize = info->dwSampleSize;
  h.rcFrame = {int16_t(info->rcFrame.left), int16_t(info->rcFrame.top), int16_t(info->rcFrame.right),
               int16_t(info->rcFrame.bottom)};
  StreamRecord r;
  // The stream's number is its index in streams_, which WriteChunk uses to find the record. The
  // stream is a separate heap object, so the pointer returned here stays valid when later
  // additions move the records.
  r.stream = std::make_unique<TAVIOutStream>(this, int(streams_.size()));
  r.video = video;
  r.stream->SetFormat(format, formatSize);
  r.stream->SetStreamHeader(&h);
  streams_.push_back(std::move(r));
  // An index is kept and not a pointer, since streams_ may still grow; Open turns it into
  // firstVideo_.
  if (video && firstVideoIndex_ < 0) firstVideoIndex_ = int(streams_.size()) - 1;
  return streams_.back().stream.get();
}

void TAVIOutFile::Fail(const QString& text) {
  // Only the first failure's text is kept, so an error that follows from it cannot hide the cause.
  if (!failed_) failureText_ = text;
  failed_ = true;
}

bool TAVIOutFile::Append(const void* data, size_t size) {
  while (size > 0) {
    // Splits large blocks into pieces of at most 1 GiB, so the length fits the unsigned argument.
    // position_ moves on only after a piece was written in full.
    const unsigned n = unsigned(std::min<size_t>(size, 0x40000000));
    if (file_->FastWrite(data, n) != n) {
      Fail(WriteFailureText(file_->LastError()));
      return false;
    }
    position_ += n;
    largestWritten_ = std::max(largestWritten_, position_);
    if (data) data = static_cast<const uint8_t*>(data) + n;
    size -= n;
  }
  return true;
}

int TAVIOutFile::Open(const QString& path) {
  if (open_ || finalized_) return -2002;
  fat_ = gFatCap.load() != 0 || IsFatVolume(path);
  if (streams_.empty()) return -1001;
  firstVideo_ = firstVideoIndex_ >= 0 ? &streams_[size_t(firstVideoIndex_)] : nullptr;
  std::memset(mainHeader_, 0, sizeof mainHeader_);
  if (firstVideo_) {
    const AVISTREAMHEADER* h = firstVideo_->stream->GetStreamHeader();
    // A rate of 0 gives 0 microseconds per frame rather than a division by zero.
    Put32(mainHeader_ + 0, h->dwRate ? uint32_t(uint64_t(h->dwScale) * 1000000u / h->dwRate) : 0);
    if (firstVideo_->stream->GetFormatSize() >= int(sizeof(BITMAPINFOHEADER))) {
      const uint8_t* f = firstVideo_->stream->GetFormat();
      Put32(mainHeader_ + 32, Get32(f + 4));
      Put32(mainHeader_ + 36, Get32(f + 8));
    }
  }
  Put32(mainHeader_ + 12, 0x110);
  Put32(mainHeader_ + 24, uint32_t(streams_.size()));

  position_ = 0;
  // Plain writes through the page cache, 256 KiB at a time (the size this
  // kind of machine copies fastest): with O_DIRECT every join waited for
  // the disk, at twice the wall time for no gain.
  file_.reset(CreateFileAsync(0));
  if (!file_) return -2002;
  file_->SetPreExtend(true);
  const int r = file_->Open(path, int(kBufferSize / kBlockSize), kBlockSize);
  if (r != 0) return r;

  // The whole header is built in memory with provisional values and written first. The offsets
  // remembered here let FinalizeLocked patch the same image and write it again at the start, so
  // its size must not change after this point.
  headerImage_.clear();
  Image img{headerImage_};
  img.Tag4(AviFourCC("RIFF"));
  img.Tag4(0);
  img.Tag4(AviFourCC("AVI "));
  const size_t hdrl = img.BeginList(AviFourCC("hdrl"));
  avihPos_ = int32_t(img.Chunk(AviFourCC("avih"), 56, mainHeader_));
  for (size_t i = 0; i < streams_.size(); ++i) {
    StreamRecord& s = streams_[i];
    const uint8_t* f = s.stream->GetFormat();
    // Offset 16 is the compression field of a video format, so at least 20 bytes are needed to
    // read it. A compressed video stream 0 gets the id "00dc", an uncompressed one "00db", and an
    // audio stream 1 "01wb".
    const bool compressed = s.stream->GetFormatSize() >= 20 && Get32(f + 16) != 0;
    s.chunkId = TwoHex(int(i), s.video ? (compressed ? "dc" : "db") : "wb", false);
    const size_t strl = img.BeginList(AviFourCC("strl"));
    uint8_t hb[56];
    HeaderBytes(*s.stream->GetStreamHeader(), hb);
    s.strhPos = int32_t(img.Chunk(AviFourCC("strh"), 56, hb));
    s.strfPos = int32_t(img.Chunk(AviFourCC("strf"), uint32_t(s.stream->GetFormatSize()), f));
    s.junkPos = int32_t(img.Chunk(AviFourCC("JUNK"), kJunkSize, nullptr));
    img.EndList(strl);
  }
  const size_t odml = img.BeginList(AviFourCC("odml"));
  dmlhPos_ = int32_t(img.Chunk(AviFourCC("dmlh"), 256, nullptr));
  img.EndList(odml);
  img.EndList(hdrl);

  open_ = true;
  if (!Append(headerImage_.data(), headerImage_.size())) return -2002;
  BeginSegment();
  return failed_ ? -2002 : 0;
}

void TAVIOutFile::BeginSegment() {
  Segment seg;
  if (segments_.empty()) {
    // The first RIFF header is already part of the header image, so only the movi list is started
    // here. The sizes written in both branches are placeholders until FinalizeLocked patches them.
    seg.riffPosition = 0;
    seg.moviPosition = position_;
    uint8_t b[12];
    Put32(b, AviFourCC("LIST"));
    Put32(b + 4, 0x7FFFFFFF);
    Put32(b + 8, AviFourCC("movi"));
    Append(b, 12);
  } else {
    seg.riffPosition = position_;
    uint8_t b[24];
    Put32(b, AviFourCC("RIFF"));
    Put32(b + 4, 0x7F000000);
    Put32(b + 8, AviFourCC("AVIX"));
    Put32(b + 12, AviFourCC("LIST"));
    Put32(b + 16, 0x7F000000);
    Put32(b + 20, AviFourCC("movi"));
    Append(b, 24);
    // The list header is the last 12 of the 24 bytes, so going back 12 lands on its "LIST" tag, as
    // in the first segment.
    seg.moviPosition = position_ - 12;
  }
  segments_.push_back(seg);
}

void TAVIOutFile::EndSegment() {
  Segment& seg = segments_[size_t(closedSegments_)];
  // Taken before WriteIdx1, because idx1 belongs to the RIFF but lies outside the movi list. A
  // list starting at 12000 and ending at 13000 has size 992, without its tag and size field.
  seg.moviSize = uint32_t(position_ - seg.moviPosition - 8);
  if (closedSegments_ == 0) {
    // The main header gets the frame count at the close of the first segment, while the dmlh chunk
    // gets the count for the whole file in FinalizeLocked.
    if (firstVideo_) Put32(mainHeader_ + 16, firstVideo_->stream->GetStreamHeader()->dwLength);
    WriteIdx1();
  }
  // Re-read: WriteIdx1 does not grow segments_, but keep the reference honest.
  Segment& s2 = segments_[size_t(closedSegments_)];
  s2.riffSize = uint32_t(position_ - s2.riffPosition - 8);
  // From here SegmentLimit answers with the later limit, and idx1 is not written again.
  ++closedSegments_;
  segmentBytes_ = 0;
}

void TAVIOutFile::WriteIdx1() {
  uint8_t h[8];
  Put32(h, AviFourCC("idx1"));
  Put32(h + 4, uint32_t(16 * entries_.size()));
  Append(h, 8);
  // Offsets in idx1 count from the "movi" type field, 8 bytes into the list, so the first chunk of
  // the list has offset 4.
  const uint64_t base = segments_[0].moviPosition + 8;
  std::vector<uint8_t> block;
  block.reserve(16 * 1024);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const IndexEntry& e = entries_[i];
    uint8_t r[16];
    Put32(r, e.id);
    Put32(r + 4, (e.size & 0x80000000u) ? 0 : 0x10);
    Put32(r + 8, uint32_t(e.position - base));
    Put32(r + 12, e.size & 0x7FFFFFFFu);
    block.insert(block.end(), r, r + 16);
    // Entries are 16 bytes, so the block reaches this size exactly after 1024 of them; the
    // remainder is written after the loop.
    if (block.size() == 16 * 1024) {
      Append(block.data(), block.size());
      block.clear();
    }
  }
  if (!block.empty()) Append(block.data(), block.size());
}

bool TAVIOutFile::WriteChunk(int stream, int flags, const void* data, unsigned size) {
  std::lock_guard guard(lock_);
  if (!open_ || stream < 0 || stream >= int(streams_.size())) return false;
  StreamRecord& me = streams_[size_t(stream)];
  // Bit 31 of an index entry's size marks a chunk that is not a keyframe, so the size itself must
  // fit in 31 bits.
  if (size > 0x7FFFFFFFu) {
    Fail(QStringLiteral("A chunk is too large for an AVI file."));
    FinalizeLocked();
    return false;
  }
  // Counts the data, its pad byte and 16 more bytes, 8 of them the chunk header: a 1001-byte chunk
  // costs 1018. A segment filled exactly to its limit does not roll over.
  const uint64_t cost = uint64_t(size) + (size & 1) + 16;
  const bool rollOver = uint64_t(segmentBytes_) + cost > SegmentLimit();
  const int64_t expected = int64_t(position_ + (rollOver ? 24 : 0));
  // lastChunkPosition starts at 0, so a stream's first gap is its distance from the start of the
  // file.
  me.largestGap = std::max(me.largestGap, expected - me.lastChunkPosition);

  // A stream whose chunks would need more standard indexes than its super
  // index can list stops the file (groups shrink when chunks lie far apart).
  uint64_t estimate = 8;
  for (const StreamRecord& s : streams_) {
    if (s.largestGap > 0) {
      // Limits a group so that its 32-bit offsets still reach the last chunk even if all gaps were
      // as large as the largest. With a 1 MiB gap, 4095 + 1 = 4096 entries fit, and 5000 chunks
      // then need 2 groups.
      const uint64_t n = std::min<uint64_t>(kEntriesPerIndex, 0xFFFFFFFFull / uint64_t(s.largestGap) + 1);
      const uint64_t groups = (uint64_t(s.entries) + n - 1) / n;
      // Counts the chunk about to be written as well, so the file stops before a 257th index would
      // be needed.
      if (&s == &me && (uint64_t(s.entries) + 1 + n - 1) / n > uint64_t(kSuperIndexSlots)) {
        Fail(QStringLiteral("The AVI index is full: more than 256 standard indexes for one stream."));
        FinalizeLocked();
        return false;
      }
      estimate += (8 * n + 32) * groups + 8ull * me.entries;
    }
  }
  estimate += 16ull * me.entries * streams_.size();
  // Rounds up to a multiple of 2048 and adds 4096. Expected position 10000, size 1000 and estimate
  // 8 make 11031, which becomes 12288 and then 16384.
  const int64_t required = int64_t(((uint64_t(expected) + size + 23 + estimate + 2047) & ~uint64_t(2047)) + 4096);
  const uint64_t cap = gFatCap.load();
  // The check comes before the chunk is written and includes the estimated indexes, because
  // finalizing still has to append them below the cap.
  if (fat_ && required >= (cap ? int64_t(cap) : kFatCap)) {
    Fail(QStringLiteral("The output reached the size limit of a FAT volume; the file was cut short."));
    FinalizeLocked();
    return false;
  }
  me.lastChunkPosition = expected;
  // The rollover must come before the entry is recorded: idx1 lists what entries_ holds when the
  // first segment closes, and position_ must already be that of the new chunk's header.
  if (rollOver) {
    EndSegment();
    BeginSegment();
  }
  entries_.push_back({position_, me.chunkId, size | ((flags & 0x10) ? 0 : 0x80000000u)});
  ++me.entries;
  uint8_t h[8];
  Put32(h, me.chunkId);
  Put32(h + 4, size);
  Append(h, 8);
  segmentBytes_ += uint32_t(cost);
  if (size > 0) Append(data, size);
  if (size & 1) Append(nullptr, 1);
  // Append records its errors in failed_, so this one test covers the rollover, the chunk header,
  // the data and the padding.
  if (failed_) {
    FinalizeLocked();
    return false;
  }
  return true;
}

void TAVIOutFile::WriteStandardIndexes(StreamRecord& s, std::vector<uint8_t>& indx) {
  std::vector<IndexEntry> mine;
  mine.reserve(s.entries);
  for (const IndexEntry& e : entries_) {
    if (e.id == s.chunkId) mine.push_back(e);
  }
  size_t n = kEntriesPerIndex;
  // Shrinks the group size until the chunks of each group start less than 4 GiB after the group's
  // first one, since the entries store 32-bit offsets. A group of one chunk always fits, so 1 ends
  // the search.
  while (n > 1) {
    bool fits = true;
    for (size_t g = 0; g < mine.size() && fits; g += n) {
      const size_t end = std::min(mine.size(), g + n);
      for (size_t i = g; i < end; ++i) {
        if (mine[i].position - mine[g].position >= 0x100000000ull) {
          fits = false;
          break;
        }
      }
    }
    if (fits) break;
    --n;
  }
  const uint32_t sampleSize = s.stream->GetStreamHeader()->dwSampleSize;
  uint32_t written = 0;
  for (size_t g = 0; g < mine.size(); g += n) {
    // The super index has exactly this many slots; another one would be written past the end of
    // indx.
    if (written == uint32_t(kSuperIndexSlots)) {
      Fail(QStringLiteral("The AVI index is full: more than 256 standard indexes for one stream."));
      break;
    }
    // The last group takes what is left: 20000 chunks at 8192 per group give 8192, 8192 and 3616,
    // the last index being 28960 bytes long.
    const size_t count = std::min(n, mine.size() - g);
    const uint32_t bytes = uint32_t(8 * count + 32);
    // Index chunks are stored in the movi list and count against its budget like data. They may
    // land in a later segment than the chunks they describe, because the positions they hold are
    // absolute.
    if (uint64_t(segmentBytes_) + bytes > SegmentLimit()) {
      EndSegment();
      BeginSegment();
    }
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += mine[g + i].size & 0x7FFFFFFFu;
    uint8_t* slot = indx.data() + 32 + 16 * written;
    Put64(slot, position_);
    Put32(slot + 8, bytes);
    // The duration is in the stream's samples: with a sample size of 4, chunks totalling 8000
    // bytes last 2000. A sample size of 0 means one sample per chunk.
    Put32(slot + 12, sampleSize ? uint32_t(total / sampleSize) : uint32_t(count));
    ++written;

    std::vector<uint8_t> c(32, 0);
    // The stream number comes from the record's place in streams_, so s must be an element of that
    // vector and not a copy.
    Put32(c.data(), TwoHex(int(&s - streams_.data()), "ix", true));
    Put32(c.data() + 4, bytes - 8);
    Put16(c.data() + 8, 2);
    c[10] = 0;
    c[11] = 1;
    Put32(c.data() + 12, uint32_t(count));
    Put32(c.data() + 16, s.chunkId);
    // The base points at the first chunk's data, 8 bytes past its header. The offsets below are
    // differences between headers, so base plus offset lands on the data of each chunk.
    Put64(c.data() + 20, mine[g].position + 8);
    c.resize(32 + 8 * count);
    for (size_t i = 0; i < count; ++i) {
      Put32(c.data() + 32 + 8 * i, uint32_t(mine[g + i].position - mine[g].position));
      Put32(c.data() + 36 + 8 * i, mine[g + i].size);
    }
    segmentBytes_ += bytes;
    Append(c.data(), c.size());
  }
  Put32(indx.data(), AviFourCC("indx"));
  // States the full reserved size however few slots are used, so the chunk covers the JUNK chunk
  // exactly; the count of used slots follows at offset 12.
  Put32(indx.data() + 4, kJunkSize);
  Put16(indx.data() + 8, 4);
  indx[10] = 0;
  indx[11] = 0;
  Put32(indx.data() + 12, written);
  Put32(indx.data() + 16, s.chunkId);
}

bool TAVIOutFile::Finalize() {
  std::lock_guard guard(lock_);
  return FinalizeLocked();
}

bool TAVIOutFile::FinalizeLocked() {
  if (finalized_) return finalResult_;
  // A file that was never opened is not marked finalized, so Open can still follow.
  if (!open_) return false;
  finalized_ = true;
  uint8_t dmlh[256]{};
  if (firstVideo_) Put32(dmlh, firstVideo_->stream->GetStreamHeader()->dwLength);
  std::memcpy(headerImage_.data() + dmlhPos_ + 8, dmlh, 256);
  // A file that stayed within its first segment keeps its JUNK chunks and relies on idx1 alone.
  // Otherwise the indexes are written before the last EndSegment, so that its sizes include them.
  if (closedSegments_ > 0) {
    for (StreamRecord& s : streams_) {
      if (s.entries == 0) continue;  // keeps its JUNK chunk
      std::vector<uint8_t> indx(8 + kJunkSize, 0);
      WriteStandardIndexes(s, indx);
      std::memcpy(headerImage_.data() + s.junkPos, indx.data(), indx.size());
    }
  }
  EndSegment();
  bool ok = file_->FastWriteEnd();
  // Open asked for pre-extension, so the end of the file is set to the last position written. Here
  // and below the call stands before "&& ok", so that an earlier failure does not skip the
  // remaining steps.
  ok = file_->SetEndOfFileAt(position_) && ok;
  std::memcpy(headerImage_.data() + avihPos_ + 8, mainHeader_, 56);
  for (StreamRecord& s : streams_) {
    // Copied again because CountSamples has raised the length and suggested buffer size since
    // Open.
    HeaderBytes(*s.stream->GetStreamHeader(), headerImage_.data() + s.strhPos + 8);
    if (!s.video) {
      // An audio format may be filled in after Open, but its space in the image is fixed, so it
      // must keep the size it had there.
      std::memcpy(headerImage_.data() + s.strfPos + 8, s.stream->GetFormat(), size_t(s.stream->GetFormatSize()));
    }
  }
  // Must come before the loop below: the image still holds 0 as the first RIFF size, and writing
  // it later would undo that patch.
  ok = file_->Write(0, headerImage_.data(), unsigned(headerImage_.size())) && ok;
  for (int i = 0; i < closedSegments_; ++i) {
    const Segment& seg = segments_[size_t(i)];
    uint8_t b[4];
    Put32(b, seg.riffSize);
    ok = file_->Write(seg.riffPosition + 4, b, 4) && ok;
    Put32(b, seg.moviSize);
    ok = file_->Write(seg.moviPosition + 4, b, 4) && ok;
  }
  largestWritten_ = std::max(largestWritten_, uint64_t(headerImage_.size()));
  if (!ok || file_->LastError() != 0) Fail(WriteFailureText(file_->LastError()));
  file_->Close();
  // The destructor cuts the file at the largest position written; that is its end.
  largestWritten_ = position_;
  open_ = false;
  // A file cut short by a limit also counts as failed, although its headers and indexes were
  // completed.
  finalResult_ = !failed_;
  return finalResult_;
}

namespace avitest {
// Takes effect only for TAVIOutFile objects constructed afterwards.
void SetAviSegmentBudgets(uint32_t first, uint32_t later) {
  gFirstLimit.store(first);
  gLaterLimit.store(later);
}
void SetAviFatCap(uint64_t cap) { gFatCap.store(cap); }
}  // namespace avitest

}  // namespace orv
