#include "mediainfo/ContainerDetect.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "mediainfo/ProbeCache.h"
#include "platform/FileSystems.h"
#include "platform/NativePath.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

namespace orv {

namespace {

constexpr size_t kHeadSize = 64;
constexpr size_t kTsScanSize = 131072;
constexpr size_t kPsScanSize = 2048;

bool Is4(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Reads up to `size` bytes from offset 0; answers the count read (0 on failure).
size_t ReadHead(QFile& file, uint8_t* buf, size_t size) {
  if (!file.seek(0)) return 0;
  const qint64 got = file.read(reinterpret_cast<char*>(buf), static_cast<qint64>(size));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

bool FindNoCase(const uint8_t* buf, size_t from, size_t last, const char* word, size_t len) {
  for (size_t j = from; j <= last; ++j) {
    bool hit = true;
    for (size_t k = 0; k < len && hit; ++k) {
      uint8_t c = buf[j + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
      hit = c == static_cast<uint8_t>(word[k]);
    }
    if (hit) return true;
  }
  return false;
}

// EBML header with DocType "matroska" or "webm" inside the bytes read.
bool MatroskaTest(const uint8_t* buf, size_t n, int32_t* subKind) {
  if (n < 5 || ReadBe32(buf) != 0x1A45DFA3u) return false;
  const uint8_t first = buf[4];
  int len = 0;
  for (int bit = 7; bit >= 0; --bit) {
    if (first & (1u << bit)) {
      len = 8 - bit;
      break;
    }
  }
  if (len == 0) return false;
  // The size may take up to 56 bits; keep it in 64 bits and cut the end to n.
  uint64_t value = first & ((1u << (8 - len)) - 1u);
  for (int i = 1; i < len; ++i) {
    const size_t at = 4 + static_cast<size_t>(i);
    value = (value << 8) | (at < n ? buf[at] : 0u);
  }
  const size_t start = 4 + static_cast<size_t>(len);
  const uint64_t endWide = static_cast<uint64_t>(start) + value;
  const size_t end = endWide < n ? static_cast<size_t>(endWide) : n;
  if (end >= start + 8 && FindNoCase(buf, start, end - 8, "matroska", 8)) {
    if (subKind) *subKind = kSubKindMatroska;
    return true;
  }
  if (end >= start + 4 && FindNoCase(buf, start, end - 4, "webm", 4)) {
    if (subKind) *subKind = kSubKindWebM;
    return true;
  }
  return false;
}

int32_t BrandSubKind(const uint8_t* p) {
  struct Brand {
    const char* tag;
    int32_t kind;
  };
  static constexpr Brand kBrands[] = {
      {"qt  ", kSubKindIsoQuickTime}, {"M4A ", kSubKindIsoM4a}, {"M4V ", kSubKindIsoM4v},
      {"M4VH", kSubKindIsoM4v},       {"M4VP", kSubKindIsoM4v}, {"mp41", kSubKindIsoMp4},
      {"mp42", kSubKindIsoMp4},       {"avc1", kSubKindIsoMp4}, {"iso2", kSubKindIsoMp4},
      {"isom", kSubKindIsoMp4},       {"mmp4", kSubKindIsoMp4}, {"3gp1", kSubKindIso3gp},
      {"3gp2", kSubKindIso3gp},       {"3gp3", kSubKindIso3gp}, {"3gp4", kSubKindIso3gp},
      {"3gp5", kSubKindIso3gp},       {"3gp6", kSubKindIso3gp}, {"3ge6", kSubKindIso3gp},
      {"3ge7", kSubKindIso3gp},       {"3gg6", kSubKindIso3gp}, {"3gs7", kSubKindIso3gp},
      {"3g2a", kSubKindIso3g2},       {"3g2b", kSubKindIso3g2}, {"3g2c", kSubKindIso3g2},
      {"KDDI", kSubKindIso3g2},       {"kddi", kSubKindIso3g2},
  };
  for (const Brand& b : kBrands) {
    if (Is4(p, b.tag)) return b.kind;
  }
  return kSubKindIsoOther;
}

// Walks the boxes inside the bytes read. Box sizes come from the file: a skipped
// box must be at least a box header long and end inside the bytes read, or the
// walk ends (a size of 0 would stall it, a huge size would leave the buffer).
bool IsoBoxTest(const uint8_t* buf, size_t n, int32_t* subKind) {
  bool holds = false;
  size_t off = 0;
  while (off + 8 <= n) {
    const uint8_t* type = buf + off + 4;
    if (Is4(type, "ftyp") || Is4(type, "moov") || Is4(type, "mdat") || Is4(type, "pnot") || Is4(type, "udta") ||
        Is4(type, "jP  ")) {
      holds = true;
      break;
    }
    if (Is4(type, "uuid") || Is4(type, "prfl") || Is4(type, "skip")) {
      const uint32_t size = ReadBe32(buf + off);
      if (size < 8 || size > n - off) break;
      off += size;
    } else {
      off += 4;
    }
  }
  if (!holds || !subKind) return holds;
  *subKind = kSubKindIsoOther;
  if (!Is4(buf + 4, "ftyp") || n < 12) return true;
  int32_t kind = BrandSubKind(buf + 8);
  if (kind == kSubKindIsoOther) {
    const size_t limit = std::min<size_t>(ReadBe32(buf), n);
    for (size_t at = 16; at + 4 <= limit; at += 4) {
      kind = BrandSubKind(buf + at);
      if (kind != kSubKindIsoOther) break;
    }
  }
  *subKind = kind;
  return true;
}

// Out of ten, for packets of 188, 192 and 204 bytes: how many of k packets
// start with a sync byte (0x47) at the best phase. A candidate is a sync byte
// whose byte three on is not one too; memchr jumps from one 0x47 to the next.
std::array<int, 3> TsScores(const std::vector<uint8_t>& data, size_t k) {
  static constexpr size_t kSizes[3] = {188, 192, 204};
  std::array<int, 188> p188{};
  std::array<int, 192> p192{};
  std::array<int, 204> p204{};
  int* const phases[3] = {p188.data(), p192.data(), p204.data()};
  const uint8_t* const base = data.data();
  const size_t widest = std::min(k * kSizes[2], data.size());
  const uint8_t* p = base;
  const uint8_t* const end = base + (widest > 3 ? widest - 3 : 0);
  while (p < end) {
    p = static_cast<const uint8_t*>(std::memchr(p, 0x47, size_t(end - p)));
    if (!p) break;
    const size_t i = size_t(p - base);
    if (p[3] != 0x47) {
      for (int s = 0; s < 3; ++s) {
        if (i + 3 < k * kSizes[s]) ++phases[s][i % kSizes[s]];
      }
    }
    ++p;
  }
  std::array<int, 3> scores{};
  const int kk = static_cast<int>(k);
  for (int s = 0; s < 3; ++s) {
    const int count = *std::max_element(phases[s], phases[s] + kSizes[s]);
    scores[s] = (count * 10 + (kk - 1) / 2) / kk;
  }
  return scores;
}

bool TransportStreamTest(QFile& file, const QString& path, int32_t* subKind) {
  std::vector<uint8_t> data;
  try {
    data.assign(kTsScanSize, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t got = ReadHead(file, data.data(), data.size());
  const size_t k = got / 204;
  if (k < 10) return false;
  const std::array<int, 3> scores = TsScores(data, k);
  const int s188 = scores[0], s192 = scores[1], s204 = scores[2];
  int32_t kind = kSubKindNone;
  if (s188 > s192 && s188 > s204 && s188 >= 7) {
    kind = kSubKindTs188;
  } else if (s192 > s188 && s192 > s204 && s192 >= 7) {
    kind = UpperFileExt(path) == QLatin1String(".MTS") ? kSubKindTs192Mts : kSubKindTs192;
  } else if (s204 >= 7) {
    kind = kSubKindTs204;
  } else {
    return false;
  }
  if (subKind) *subKind = kind;
  return true;
}

// Counts MPEG-1 and MPEG-2 pack headers and MPEG-2 sequence extensions.
int32_t ProgramStreamSubKind(QFile& file) {
  std::vector<uint8_t> data;
  try {
    data.assign(kPsScanSize + 32, 0);
  } catch (const std::bad_alloc&) {
    return kSubKindMpeg1Ps;
  }
  const size_t got = ReadHead(file, data.data(), kPsScanSize);
  if (got < 8) return kSubKindMpeg1Ps;
  int mpeg1 = 0;
  int mpeg2 = 0;
  uint32_t window = 0;
  for (size_t i = 0; i < kPsScanSize; ++i) {
    window = (window << 8) | data[i];
    const uint8_t next = data[i + 1];
    if (window == 0x000001BAu) {
      if ((next & 0xC0) == 0x40) ++mpeg2;
      if ((next & 0xF0) == 0x20) ++mpeg1;
    } else if (window == 0x000001B5u && (next >> 4) == 1) {
      ++mpeg2;
    }
  }
  return mpeg2 > mpeg1 ? kSubKindMpeg2Ps : kSubKindMpeg1Ps;
}

bool IsElementaryAudioExt(const QString& ext) {
  static const char* const kExts[] = {".MP3", ".AAC", ".AC3", ".EAC3", ".DTS", ".DTSHD", ".FLAC", ".APE"};
  for (const char* e : kExts) {
    if (ext == QLatin1String(e)) return true;
  }
  return false;
}

// Answers remembered by file: a production asks for the type of each source
// several times (when its clip is added, when the clip list is checked, when
// the engine opens it), and each answer reads up to 128 KiB and scores it.
// An answer is reused only while the file shows the same device, inode,
// size, modification and change times. Files changed within the last two
// seconds are not remembered: a rewrite inside the file system's timestamp
// granularity could otherwise keep both times, while a rewrite after that
// always moves the change time past the remembered one.
struct RememberedDetection {
  QString Path;
  MediaFileStamp Stamp;
  int32_t Type = kDetectNone, SubKind = kSubKindNone;
};

constexpr size_t kMaxRememberedDetections = 1024;
constexpr int64_t kSettledAgeNs = 2000000000;

std::mutex& DetectMutex() {
  static std::mutex m;
  return m;
}
std::list<RememberedDetection>& Detections() {
  static std::list<RememberedDetection> list;
  return list;
}
std::atomic<uint64_t> g_detectReads{0};
std::atomic<int64_t (*)()> g_detectClock{nullptr};

int64_t WallClockNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t DetectNowNs() {
  int64_t (*clock)() = g_detectClock.load();
  return clock ? clock() : WallClockNs();
}

bool FindDetection(const QString& path, const MediaFileStamp& stamp, int32_t* type, int32_t* subKind) {
  std::lock_guard<std::mutex> lock(DetectMutex());
  for (const RememberedDetection& r : Detections()) {
    if (r.Path != path) continue;
    if (!(r.Stamp == stamp)) return false;
    *type = r.Type;
    *subKind = r.SubKind;
    return true;
  }
  return false;
}

void RememberDetection(const QString& path, const MediaFileStamp& stamp, int32_t type, int32_t subKind) {
  if (!IsSettledFileTime(stamp.ModifiedNs, stamp.ChangedNs)) return;
  std::lock_guard<std::mutex> lock(DetectMutex());
  auto& list = Detections();
  list.remove_if([&path](const RememberedDetection& r) { return r.Path == path; });
  list.push_front(RememberedDetection{path, stamp, type, subKind});
  if (list.size() > kMaxRememberedDetections) list.pop_back();
}

constexpr uint8_t kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

}  // namespace

QString UpperFileExt(const QString& path) {
  const QString name = orv::FileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return QString();
  return name.mid(dot).trimmed().toUpper();
}

namespace {

int32_t DetectFromContent(const QString& path, int fd, int32_t* subKind) {
  g_detectReads.fetch_add(1);
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return kDetectNone;
  }
  std::array<uint8_t, kHeadSize> head{};
  const size_t n = ReadHead(file, head.data(), head.size());
  if (n < 16) return kDetectNone;
  const uint8_t* b = head.data();

  int32_t answer = kDetectNone;
  bool scanned = false;
  if (Is4(b, "RIFF") && Is4(b + 8, "AVI ")) {
    answer = kDetectAvi;
  } else if (Is4(b, "RIFF") && Is4(b + 8, "WAVE")) {
    answer = kDetectWave;
  } else if (Is4(b, "RIFF") && Is4(b + 8, "CDXA")) {
    answer = kDetectMpegPs;
  } else if (ReadBe32(b) == 0x000001BAu || ReadBe32(b) == 0x000001B3u) {
    answer = kDetectMpegPs;
  } else if (std::memcmp(b, kAsfHeaderGuid, 16) == 0) {
    answer = kDetectAsf;
  } else if (Is4(b, "OggS") || Is4(b, "OGGS")) {
    answer = kDetectOgg;
  } else if (Is4(b, ".RMF")) {
    answer = kDetectRealMedia;
  } else if (MatroskaTest(b, n, subKind)) {
    answer = kDetectMatroska;
  } else if (b[0] == 'F' && b[1] == 'L' && b[2] == 'V' && b[3] < 5 && b[5] == 0) {
    answer = kDetectFlv;
  } else if (IsoBoxTest(b, n, subKind)) {
    answer = kDetectIsoMedia;
  } else if (TransportStreamTest(file, path, subKind)) {
    answer = kDetectMpegTs;
  } else {
    scanned = true;
    for (size_t i = 0; i + 5 <= n; ++i) {
      const uint32_t w = ReadBe32(b + i);
      if (w == 0x000001BAu || w == 0x000001B3u) {
        answer = kDetectMpegPs;
        break;
      }
    }
  }
  // The extension decides only for files that no signature claimed outright.
  // (A file that our own AVI reader could open always carries the RIFF "AVI "
  // form tested above, so there is no further AVI fallback.)
  if (scanned && IsElementaryAudioExt(UpperFileExt(path))) answer = kDetectElementaryAudio;
  if (answer == kDetectMpegPs && subKind) *subKind = ProgramStreamSubKind(file);
  return answer;
}

}  // namespace

int32_t DetectContainerType(const QString& path, int32_t* subKind) {
  if (subKind) *subKind = kSubKindNone;
  // Only regular files: a pipe or device could block the open or the reads.
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) return kDetectNone;
  MediaFileStamp before;
  const bool stamped = TakeMediaFileStampOfFd(fd, &before);
  int32_t type = kDetectNone;
  int32_t sub = kSubKindNone;
  if (stamped && FindDetection(path, before, &type, &sub)) {
    ::close(fd);
    if (subKind) *subKind = sub;
    return type;
  }
  // The descriptor stays open for the stamp taken after the reads; the
  // detection's own file object closes its own duplicate.
  const int readFd = ::dup(fd);
  if (readFd < 0) {
    ::close(fd);
    return kDetectNone;
  }
  type = DetectFromContent(path, readFd, &sub);
  MediaFileStamp after;
  if (stamped && TakeMediaFileStampOfFd(fd, &after) && after == before) RememberDetection(path, before, type, sub);
  ::close(fd);
  if (subKind) *subKind = sub;
  return type;
}

int32_t DetectContainerType(const QString& path) { return DetectContainerType(path, nullptr); }

QString ContainerTypeName(int32_t type, int32_t subKind) {
  switch (type) {
    case kDetectAvi: return QStringLiteral("AVI");
    case kDetectAsf: return QStringLiteral("ASF");
    case kDetectMpegPs: return QStringLiteral("MPEG");
    case kDetectOgg: return QStringLiteral("Ogg(OGM)");
    case kDetectRealMedia: return QStringLiteral("RM");
    case kDetectMatroska: return QStringLiteral("MKV");
    case kDetectIsoMedia:
      switch (subKind) {
        case kSubKindIsoMp4: return QStringLiteral("MP4");
        case kSubKindIsoM4a: return QStringLiteral("M4A");
        case kSubKindIsoM4v: return QStringLiteral("M4V");
        case kSubKindIsoQuickTime: return QStringLiteral("MOV");
        case kSubKindIso3gp: return QStringLiteral("3GP");
        case kSubKindIso3g2: return QStringLiteral("3G2");
        default: return QStringLiteral("MPEG-4");
      }
    case kDetectMpegTs:
      if (subKind == kSubKindTs192) return QStringLiteral("BDAV MPEG2-TS");
      if (subKind == kSubKindTs192Mts) return QStringLiteral("MTS");
      return QStringLiteral("MPEG2-TS");
    case kDetectFlv: return QStringLiteral("FLV");
    case kDetectWave: return QStringLiteral("WAVE");
    default: return QString();
  }
}

uint64_t ContainerDetectFileReads() { return g_detectReads.load(); }

void SetContainerDetectClock(int64_t (*nowNs)()) { g_detectClock.store(nowNs); }

bool IsSettledFileTime(int64_t modifiedNs, int64_t changedNs) {
  const int64_t settled = DetectNowNs() - kSettledAgeNs;
  return modifiedNs <= settled && changedNs <= settled;
}

bool IsAviFile(const QString& path) { return DetectContainerType(path) == kDetectAvi; }

bool IsBareMpegVideo(const QString& path) {
  if (DetectContainerType(path) != kDetectMpegPs) return false;
  QFile file;
  if (!OpenFileForReading(&file, path)) return false;
  uint8_t head[kPsScanSize];
  const size_t got = ReadHead(file, head, sizeof head);
  // A program stream (or its VCD form in RIFF CDXA) opens with pack headers;
  // MPEG video read as one opens with a sequence header and holds none.
  if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "CDXA", 4) == 0) return false;
  uint32_t window = 0;
  for (size_t i = 0; i < got; ++i) {
    window = (window << 8) | head[i];
    if (i >= 3 && window == 0x000001BAu) return false;
  }
  return true;
}
bool IsMpeg1ProgramStream(int32_t subKind) { return subKind == kSubKindMpeg1Ps; }
bool IsMp4Brand(int32_t subKind) {
  return subKind == kSubKindIsoMp4 || subKind == kSubKindIsoM4a || subKind == kSubKindIsoM4v;
}
bool IsBdavM2ts(int32_t subKind) { return subKind == kSubKindTs192; }
bool IsWebM(int32_t subKind) { return subKind == kSubKindWebM; }

}  // namespace orv
