#pragma once
// Internal model of the MP4 layer: the bounded byte cursor, the parsed movie
// of a file opened for reading and the tables of a file being written.
// Only the files of platform/mp4/ include this header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/QueuedFileWriter.h"
#include "platform/mp4/Mp4File.h"

namespace orv::mp4 {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
std::string FourCCText(uint32_t code);

// Big-endian reads over a byte range that never go past its end: a read that
// does not fit marks the cursor failed and answers 0.
class ByteCursor {
 public:
  ByteCursor() = default;
  ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - pos_; }
  size_t Position() const { return pos_; }
  const uint8_t* Here() const { return data_ + pos_; }
  bool Ok() const { return ok_; }

  bool Skip(size_t n);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  // Answers the start of the next n bytes and moves past them, or null.
  const uint8_t* Bytes(size_t n);

 private:
  bool Need(size_t n);
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

// One box inside a byte range: its type, whole extent and payload.
struct Box {
  uint32_t type = 0;
  const uint8_t* start = nullptr;  // first byte of the header
  size_t size = 0;                 // header + payload
  const uint8_t* payload = nullptr;
  size_t payloadSize = 0;
};

// Reads the next box of the cursor's range. A size that reaches past the
// range, or is smaller than its header, fails with a reason; size 0 means
// "to the end of the range".
bool NextBox(ByteCursor& cursor, Box* box, std::string* error);
// The first child box of the given type inside a payload; false when none
// (a malformed child list also answers false).
bool FindChild(const uint8_t* data, size_t size, uint32_t type, Box* out);

// Track set-up shared by the reader (what was read) and the writer (what
// will be written; MP4CloneTrack copies it).
struct TrackSetup {
  uint32_t handler = 0;        // handler type, e.g. 'vide'
  std::string handlerName;     // hdlr name text
  uint32_t timeScale = 0;
  uint16_t language = 0x55C4;  // packed ISO 639-2/T, "und"
  uint32_t tkhdFlags = 3;
  int16_t layer = 0;
  int16_t alternateGroup = 0;
  int16_t volume = 0;          // 8.8
  int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
  uint32_t width = 0;          // 16.16
  uint32_t height = 0;         // 16.16
  std::vector<uint8_t> mediaHeader;  // vmhd, smhd, nmhd, sthd, gmhd... as a whole box; empty: nmhd
  uint32_t stsdEntryCount = 0;
  std::vector<uint8_t> stsdEntries;  // the sample entries as stored after the entry count
  bool hasName = false;
  std::string name;  // trak/udta/name
};

// What the first sample entry says about the stream.
struct SampleEntryInfo {
  uint32_t format = 0;  // entry type, e.g. 'avc1'
  std::string formatText;
  size_t childOffset = 0;  // where the entry's own boxes begin; 0 when unknown
  uint16_t width = 0, height = 0;
  int channels = -1;
  bool hasEsds = false;
  uint8_t objectType = 0;
  uint32_t avgBitrate = 0;
  std::vector<uint8_t> decoderConfig;
  bool hasAvcC = false;
  std::vector<std::vector<uint8_t>> sps, pps;
  bool hasDac3 = false;
  uint8_t fscod = 0, bsid = 0, bsmod = 0, acmod = 0, lfeon = 0, bitRateCode = 0;
};

// Where the boxes of a sample entry begin for the given handler type, read
// from the entry's header; 0 when the layout is unknown or does not fit.
size_t SampleEntryChildOffset(uint32_t handler, const uint8_t* entry, size_t size);
// Parses the first entry (`entry`, `size` bytes incl. its header).
bool ParseSampleEntry(uint32_t handler, const uint8_t* entry, size_t size, SampleEntryInfo* info, std::string* error);

// Sample tables kept as runs, so a table of a billion constant-size PCM
// samples costs a few bytes. Samples are 0-based inside.
struct SampleTables {
  uint32_t sampleCount = 0;

  struct TimeRun {
    uint32_t firstSample;
    uint32_t count;
    uint32_t delta;
    uint64_t firstTime;
  };
  std::vector<TimeRun> timeRuns;  // stts
  uint64_t timedSamples = 0;      // samples covered by stts (at most sampleCount)

  struct OffsetRun {
    uint32_t firstSample;
    uint32_t count;
    uint32_t offset;
  };
  std::vector<OffsetRun> offsetRuns;  // ctts

  bool hasSyncTable = false;
  std::vector<uint32_t> syncSamples;  // stss, 1-based ids, ascending

  uint32_t constantSize = 0;
  std::vector<uint32_t> sizes;        // per sample when constantSize is 0
  std::vector<uint64_t> sizePrefix;   // sizes summed before sample i (sampleCount + 1)
  uint32_t maxSize = 0;
  uint64_t totalBytes = 0;

  std::vector<uint64_t> chunkOffsets;  // stco / co64
  struct ChunkRun {
    uint32_t firstChunk;  // 0-based
    uint32_t chunkCount;
    uint32_t samplesPerChunk;
    uint64_t firstSample;
  };
  std::vector<ChunkRun> chunkRuns;  // stsc
};

struct ReadTrack {
  uint32_t id = 0;
  std::string handlerText;
  uint64_t duration = 0;  // mdhd, track units
  TrackSetup setup;
  SampleEntryInfo entry;
  SampleTables tables;
  // The edit list reduced to what places the media on the movie timeline:
  // the leading empty edits (movie units) and the media time of the first
  // edit that shows media (track units).
  bool hasEdits = false;
  uint64_t editEmpty = 0;
  int64_t editMediaTime = 0;
  uint64_t editDuration = 0;  // movie units; 0 shows the media to its end
};

// ReadMovie::claimedEnd of a file whose boxes claim no end.
inline constexpr uint64_t kNoClaimedEnd = ~uint64_t{0};

struct ReadMovie {
  uint64_t fileSize = 0;  // at the open
  // Where the top-level boxes say the file ends (see MP4GetFileExtent).
  uint64_t claimedEnd = kNoClaimedEnd;
  uint32_t timeScale = 0;
  uint64_t duration = 0;
  bool hasIods = false;
  uint8_t levels[5] = {0, 0, 0, 0, 0};  // OD, scene, audio, visual, graphics
  bool hasSdp = false;
  std::string sdp;
  // The movie extends box is there: samples may follow in movie fragments,
  // which the sample tables do not hold.
  bool fragmented = false;
  std::vector<ReadTrack> tracks;
};

// Parses the movie of an open file descriptor.
bool ParseMovie(int fd, ReadMovie* movie, std::string* error);

// Sample lookups on read tables; `sample` is 1-based.
bool SampleTime(const SampleTables& t, uint32_t sample, uint64_t* time, uint32_t* duration);
uint32_t SampleOffsetValue(const SampleTables& t, uint32_t sample);
bool SampleLocation(const SampleTables& t, uint32_t sample, uint64_t* offset, uint32_t* size);
bool SampleIsSync(const SampleTables& t, uint32_t sample);

struct WriteTrack {
  uint32_t id = 0;
  TrackSetup setup;
  std::vector<uint32_t> sizes;
  std::vector<std::pair<uint32_t, uint32_t>> timeRuns;    // count, delta
  std::vector<std::pair<uint32_t, uint32_t>> offsetRuns;  // count, offset
  bool anyOffset = false;
  bool signedOffsets = false;
  std::vector<uint32_t> syncSamples;  // 1-based
  std::vector<uint64_t> chunkOffsets;
  std::vector<uint32_t> chunkCounts;
  uint64_t mediaDuration = 0;
  int64_t presentationEnd = 0;  // latest decode time + offset + duration
  bool hasEdit = false;         // MP4SetTrackEdit was called
  uint64_t editEmpty = 0;       // movie units
  uint64_t editMediaTime = 0;   // track units
  uint64_t editMediaEnd = 0;    // track units; 0: the edit shows the media to its end
};

struct WriteMovie {
  bool use64 = false;
  uint32_t timeScale = 1000;
  uint8_t levels[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  bool hasSdp = false;
  std::string sdp;
  std::vector<WriteTrack> tracks;
  uint32_t nextTrackId = 1;
  uint64_t mdatHeaderPos = 0;  // where the 'free' + 'mdat' header (16 bytes) sits
  uint64_t position = 0;       // file position after the appended bytes
  std::unique_ptr<orv::QueuedFileWriter> out;  // everything but the header's patch goes through it
  uint32_t lastTrackId = 0;
  bool failed = false;
};

}  // namespace orv::mp4

struct Mp4File {
  int fd = -1;
  bool writing = false;
  orv::mp4::ReadMovie read;
  orv::mp4::WriteMovie write;
  uint64_t readId = 0;  // names a file opened for reading to the read-ahead windows
};
