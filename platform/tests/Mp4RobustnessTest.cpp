// Damaged and unusual files: tables that claim more than their boxes hold,
// media data beyond 4 GiB, concurrent reads of one handle, and a bounded
// mutation run over MP4 headers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/mp4/Mp4File.h"
#include "platform/mp4/Mp4Internal.h"
#include "platform/tests/Mp4TestUtil.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/Mutator.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using test::GetBE;
using test::PutBE;
using test::ReadFileBytes;

// Scans raw bytes for the first match of the four letters at or after `from`, without walking
// boxes, and returns npos when there is none. The result is where the type field begins: the box
// starts 4 bytes earlier with its 32-bit size, and in a table box the version and flags follow at
// +4 and the fields at +8.
size_t FindType(const std::vector<uint8_t>& bytes, const char* type, size_t from = 0) {
  // Adding 4 to i, not taking 4 from size(), keeps the bound right for buffers shorter than 4
  // bytes, where the unsigned subtraction would wrap.
  for (size_t i = from; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, type, 4) == 0) return i;
  }
  return std::string::npos;
}

// Gives the path of an H.264 and AAC fixture. The B-frames bring in a ctts table and the keyframe
// spacing of 12 an stss table, both of which tests below patch by name.
std::string SmallMp4() {
  return test::MakeFixture(mp4test::WithAudio(mp4test::Video("libx264", {"-bf", "2", "-g", "12", "-threads", "1"}),
                                              "aac"),
                           "mp4");
}

TEST(Mp4ReaderDamage, TableClaimingMoreEntriesThanItsBoxFailsTheOpen) {
  const std::vector<uint8_t> good = ReadFileBytes(SmallMp4());
  ASSERT_FALSE(good.empty());
  struct Case {
    const char* box;
    // The count follows the type (4 bytes) and the version and flags (4 bytes), so it is at 8;
    // stsz has its constant size field there first, which moves its count to 12.
    size_t countOffset;  // from the type field
    const char* reason;
  } const cases[] = {
      {"stsz", 12, "stsz claims more samples"}, {"stts", 8, "stts claims more entries"},
      {"ctts", 8, "ctts claims more entries"},  {"stss", 8, "stss claims more entries"},
      {"stsc", 8, "stsc claims more entries"},  {"stco", 8, "stco claims more entries"},
      {"stsd", 8, "stsd claims more entries"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    std::vector<uint8_t> bytes = good;
    const size_t at = FindType(bytes, c.box);
    ASSERT_NE(at, std::string::npos);
    // 0x10000000 is 268,435,456 entries. At 12 bytes each, the widest fixed entry here, that is
    // 3,221,225,472 bytes: far past the box, yet still below 2^32, so a 32-bit product does not
    // wrap to a small, plausible size.
    PutBE(bytes, at + c.countOffset, 0x10000000, 4);
    const std::string path = dir.write(std::string(c.box) + ".mp4", std::string(bytes.begin(), bytes.end()));
    std::string error;
    EXPECT_EQ(MP4Read(path.c_str(), &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A small file whose size table claims 0xFFFFFFFF samples of one constant
// size and whose sync table is empty: walking those samples would take hours.
std::vector<uint8_t> CountlessConstantSizeSamples() {
  std::vector<uint8_t> bytes = ReadFileBytes(SmallMp4());
  const size_t stsz = FindType(bytes, "stsz");
  const size_t stss = FindType(bytes, "stss");
  if (stsz == std::string::npos || stss == std::string::npos) return {};
  PutBE(bytes, stsz + 8, 1, 4);  // constant size 1; the list of sizes stays, unread
  PutBE(bytes, stsz + 12, 0xFFFFFFFFu, 4);
  PutBE(bytes, stss + 8, 0, 4);
  return bytes;
}

TEST(Mp4ReaderDamage, SamplesThatCannotFitInTheFileFailTheOpen) {
  const std::vector<uint8_t> bytes = CountlessConstantSizeSamples();
  ASSERT_FALSE(bytes.empty());
  // The bound gives the next check its meaning: at one byte per sample the table asks for
  // 4,294,967,295 bytes from a file of fewer than 100,000.
  ASSERT_LT(bytes.size(), 100000u);
  test::TempDir dir;
  const std::string path = dir.write("countless.mp4", std::string(bytes.begin(), bytes.end()));
  std::string error;
  EXPECT_EQ(MP4Read(path.c_str(), &error), nullptr);
  EXPECT_NE(error.find("more samples than the file has bytes"), std::string::npos) << error;
}

TEST(Mp4ReaderDamage, OnlyRegularFilesOpen) {
  test::TempDir dir;
  const std::string fifo = dir.file("pipe.mp4");
  // Opening a pipe for reading normally blocks until somebody opens the writing end. Nobody does
  // here, so a reader that opened it the plain way would hang the test, not fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.path(), dir.file("missing.mp4"), dir.write("empty.mp4", "")}) {
    std::string error;
    EXPECT_EQ(MP4Read(path.c_str(), &error), nullptr) << path;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Mp4ReaderDamage, HugeSampleSizeNeverAsksForAHugeBuffer) {
  std::vector<uint8_t> bytes = ReadFileBytes(SmallMp4());
  const size_t stsz = FindType(bytes, "stsz");
  ASSERT_NE(stsz, std::string::npos);
  // Sizes are listed per sample from offset 16 only when the constant size field at 8 is zero;
  // otherwise the patch below would not touch a size.
  ASSERT_EQ(GetBE(bytes, stsz + 8, 4), 0u) << "a table of sizes";
  PutBE(bytes, stsz + 16, 0xF0000000u, 4);  // the first sample's size
  test::TempDir dir;
  const std::string path = dir.write("huge.mp4", std::string(bytes.begin(), bytes.end()));
  MP4FileHandle file = MP4Read(path.c_str());
  ASSERT_NE(file, nullptr);
  const MP4TrackId track = MP4FindTrackId(file, 0);
  // Callers size their buffers by this answer, as ExpectSamplesMatchFfprobe does, so it has to
  // stay within the file's length although the table now lists 4,026,531,840 bytes for one sample.
  EXPECT_LE(MP4GetTrackMaxSampleSize(file, track), bytes.size());
  uint8_t* sample = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(MP4ReadSample(file, track, 1, &sample, &size));
  EXPECT_EQ(sample, nullptr);
  MP4Close(file);
}

TEST(Mp4ReaderDamage, BoxReachingPastItsParentFailsTheOpen) {
  std::vector<uint8_t> bytes = ReadFileBytes(SmallMp4());
  const size_t at = FindType(bytes, "mdia");
  ASSERT_NE(at, std::string::npos);
  // The size field lies 4 bytes before the type. 0x7FFFFFF0 is just under 2 GiB, which reaches
  // past both the enclosing box and the end of the file, and stays positive as a signed 32-bit
  // number.
  PutBE(bytes, at - 4, 0x7FFFFFF0, 4);
  test::TempDir dir;
  const std::string path = dir.write("bad.mp4", std::string(bytes.begin(), bytes.end()));
  std::string error;
  EXPECT_EQ(MP4Read(path.c_str(), &error), nullptr);
  EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
}

TEST(Mp4ReaderDamage, CutMediaDataOpensAndFailsOnlyTheMissingSamples) {
  const std::string source = SmallMp4();
  std::vector<uint8_t> bytes = ReadFileBytes(source);
  // ffmpeg writes the movie box last; move it in front of the media data
  // box and cut the media data in half, as an interrupted copy would.
  const size_t moov = FindType(bytes, "moov") - 4;
  const size_t mdat = FindType(bytes, "mdat") - 4;
  // The slices below rely on this order: what precedes mdat, then mdat up to moov, then moov to
  // the end of the file.
  ASSERT_LT(mdat, moov);
  std::vector<uint8_t> moovBytes(bytes.begin() + std::ptrdiff_t(moov), bytes.end());
  std::vector<uint8_t> front(bytes.begin(), bytes.begin() + std::ptrdiff_t(mdat));
  const size_t shift = moovBytes.size();
  // Chunk offsets count from the start of the file, and the media data now begins later by the
  // length of the moved bytes. With 3,000 bytes moved in front, an offset of 48 becomes 3,048.
  // Searching again from p + 4 passes the current match and finds the next track's table.
  for (size_t p = FindType(moovBytes, "stco"); p != std::string::npos; p = FindType(moovBytes, "stco", p + 4)) {
    const uint32_t n = uint32_t(GetBE(moovBytes, p + 8, 4));
    for (uint32_t i = 0; i < n; ++i) PutBE(moovBytes, p + 12 + 4 * i, GetBE(moovBytes, p + 12 + 4 * i, 4) + shift, 4);
  }
  std::vector<uint8_t> out = front;
  out.insert(out.end(), moovBytes.begin(), moovBytes.end());
  out.insert(out.end(), bytes.begin() + std::ptrdiff_t(mdat), bytes.begin() + std::ptrdiff_t(moov));
  // Only the tail goes: a box of 20,000 bytes loses its last 10,000. Its size field still states
  // the full length, so the box now claims bytes beyond the end of the file.
  out.resize(out.size() - (moov - mdat) / 2);
  test::TempDir dir;
  const std::string path = dir.write("cut.mp4", std::string(out.begin(), out.end()));
  MP4FileHandle file = MP4Read(path.c_str());
  ASSERT_NE(file, nullptr);
  const MP4TrackId video = MP4FindTrackId(file, 0);
  const uint32_t n = MP4GetTrackNumberOfSamples(file, video);
  uint8_t* first = nullptr;
  uint32_t size = 0;
  EXPECT_TRUE(MP4ReadSample(file, video, 1, &first, &size));
  MP4Free(first);
  uint8_t* last = nullptr;
  EXPECT_FALSE(MP4ReadSample(file, video, n, &last, &size));
  EXPECT_EQ(last, nullptr);
  MP4Close(file);
}

// A file whose media data lies beyond 4 GiB, made sparse: the copy's
// 64-bit chunk offsets are moved past a hole of 4 GiB that costs no disk.
TEST(Mp4LargeFile, MediaDataBeyondFourGiBReadsLikeTheSource) {
  const std::string source = SmallMp4();
  test::TempDir dir;
  const std::string wide = dir.file("wide.mp4");
  {
    MP4FileHandle in = MP4Read(source.c_str());
    MP4FileHandle out = MP4Create(wide.c_str(), MP4_CREATE_64BIT_DATA);
    ASSERT_TRUE(in && out);
    for (uint16_t i = 0; i < MP4GetNumberOfTracks(in); ++i) {
      const MP4TrackId id = MP4FindTrackId(in, i);
      ASSERT_NO_FATAL_FAILURE(mp4test::CopySamples(in, id, out, MP4CloneTrack(in, id, out)));
    }
    ASSERT_TRUE(MP4Close(out));
    MP4Close(in);
  }
  std::vector<uint8_t> bytes = ReadFileBytes(wide);
  const size_t mdat = FindType(bytes, "mdat") - 4;
  // A 32-bit size of 1 means the real size follows the type as a 64-bit number.
  ASSERT_EQ(GetBE(bytes, mdat, 4), 1u) << "64-bit media data header";
  ASSERT_NE(FindType(bytes, "co64"), std::string::npos);
  EXPECT_EQ(FindType(bytes, "stco"), std::string::npos);
  EXPECT_EQ(mp4test::ProbePackets(wide), mp4test::ProbePackets(source));

  // The distance by which everything from mdat onwards moves: 4,294,967,296 + 4,096 =
  // 4,294,971,392 bytes. A chunk at 1,000 ends up at 4,294,972,392, which no longer fits 32 bits.
  // The same number is the length of the free box that fills the distance, header included.
  const uint64_t gap = (uint64_t(1) << 32) + 4096;
  std::vector<uint8_t> head(bytes.begin(), bytes.begin() + std::ptrdiff_t(mdat));
  std::vector<uint8_t> tail(bytes.begin() + std::ptrdiff_t(mdat), bytes.end());
  for (size_t p = FindType(tail, "co64"); p != std::string::npos; p = FindType(tail, "co64", p + 4)) {
    const uint32_t n = uint32_t(GetBE(tail, p + 8, 4));
    for (uint32_t i = 0; i < n; ++i) PutBE(tail, p + 12 + 8 * i, GetBE(tail, p + 12 + 8 * i, 8) + gap, 8);
  }
  // A box of 4 GiB or more cannot state its length in 32 bits, so this header takes the 16-byte
  // form: size 1, type, then the 64-bit length. Readers step over a free box by that length and
  // land on mdat.
  std::vector<uint8_t> freeHeader(16);
  PutBE(freeHeader, 0, 1, 4);
  std::memcpy(freeHeader.data() + 4, "free", 4);
  PutBE(freeHeader, 8, gap, 8);
  const std::string sparse = dir.file("sparse.mp4");
  const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  ASSERT_EQ(::pwrite(fd, freeHeader.data(), 16, off_t(head.size())), 16);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(head.size() + gap)), ssize_t(tail.size()));
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat(sparse.c_str(), &st), 0);
  ASSERT_GT(uint64_t(st.st_size), uint64_t(1) << 32);
  ASSERT_LT(uint64_t(st.st_blocks) * 512, uint64_t(64) << 20) << "the file system keeps the hole sparse";

  EXPECT_EQ(mp4test::ProbePackets(sparse), mp4test::ProbePackets(source));
  mp4test::ExpectSamplesMatchFfprobe(sparse);
}

// Without the 64-bit flag the writer switches to a 64-bit media data header
// and 64-bit chunk offsets by itself once the data passes 4 GiB. The test
// leaves a 4 GiB hole in the media data (through the handle's internals) so
// that no disk space is used.
TEST(Mp4LargeFile, WriterWidensOffsetsPastFourGiB) {
  const std::string source = SmallMp4();
  test::TempDir dir;
  const std::string path = dir.file("grown.mp4");
  MP4FileHandle in = MP4Read(source.c_str());
  MP4FileHandle out = MP4Create(path.c_str());
  ASSERT_TRUE(in && out);
  const MP4TrackId from = MP4FindTrackId(in, 0);
  const MP4TrackId to = MP4CloneTrack(in, from, out);
  const uint32_t n = MP4GetTrackNumberOfSamples(in, from);
  const uint64_t hole = (uint64_t(1) << 32) + 512;
  for (MP4SampleId s = 1; s <= n; ++s) {
    // Two seconds at 25 frames make 50 samples, so samples 1 to 24 lie before the hole and 25 to
    // 50 after it.
    if (s == n / 2) {
      // Everything so far is written out; the file's writer then goes on
      // past the hole.
      auto& w = out->write;
      // Queued bytes must reach the file before the writer object is replaced. Position and new
      // writer then move together, because the offsets recorded for later chunks have to agree
      // with where the bytes land.
      ASSERT_EQ(w.out->Finish(), 0);
      w.position += hole;
      w.out = std::make_unique<QueuedFileWriter>(out->fd, w.position);
      w.lastTrackId = 0;  // the next sample starts a chunk after the hole
    }
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    MP4Duration duration = 0, offset = 0;
    bool sync = false;
    ASSERT_TRUE(MP4ReadSample(in, from, s, &bytes, &size, nullptr, &duration, &offset, &sync));
    ASSERT_TRUE(MP4WriteSample(out, to, bytes, size, duration, offset, sync));
    MP4Free(bytes);
  }
  ASSERT_TRUE(MP4Close(out));
  MP4Close(in);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_GT(uint64_t(st.st_size), uint64_t(1) << 32);
  ASSERT_LT(uint64_t(st.st_blocks) * 512, uint64_t(64) << 20);

  // Header and movie box sit at the two ends of the sparse file.
  std::vector<uint8_t> head(64);
  std::vector<uint8_t> tail(size_t(std::min<uint64_t>(uint64_t(st.st_size), 1 << 20)));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  ASSERT_EQ(::pread(fd, tail.data(), tail.size(), off_t(uint64_t(st.st_size) - tail.size())), ssize_t(tail.size()));
  ::close(fd);
  const size_t mdat = FindType(head, "mdat") - 4;
  EXPECT_EQ(GetBE(head, mdat, 4), 1u);
  // The media data box must end exactly where moov begins. In small numbers: a file of 10,000
  // bytes with mdat at 40 and a moov of 2,000 bytes needs a 64-bit size of 10,000 - 40 - 2,000 =
  // 7,960.
  EXPECT_EQ(GetBE(head, mdat + 8, 8), uint64_t(st.st_size) - mdat - (tail.size() - (FindType(tail, "moov") - 4)));
  EXPECT_NE(FindType(tail, "co64"), std::string::npos);

  const auto want = mp4test::ProbePackets(source);
  EXPECT_EQ(mp4test::ProbePackets(path)[0], want.at(0));
}

TEST(Mp4Concurrency, ThreadsReadOneHandleAtOnce) {
  const std::string source = SmallMp4();
  MP4FileHandle file = MP4Read(source.c_str());
  ASSERT_NE(file, nullptr);
  auto readAll = [file](std::vector<std::vector<uint8_t>>* out) {
    for (uint16_t i = 0; i < MP4GetNumberOfTracks(file); ++i) {
      const MP4TrackId id = MP4FindTrackId(file, i);
      for (MP4SampleId s = 1; s <= MP4GetTrackNumberOfSamples(file, id); ++s) {
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        if (!MP4ReadSample(file, id, s, &bytes, &size)) {
          // An empty entry stands for a failed read, so later samples keep their places and a read
          // that fails only under concurrency shows up as a difference.
          out->push_back({});
          continue;
        }
        out->emplace_back(bytes, bytes + size);
        MP4Free(bytes);
      }
    }
  };
  std::vector<std::vector<uint8_t>> expected;
  readAll(&expected);
  // All four slots exist before the threads start. Each thread appends only to its own slot, so
  // the outer vector must not grow while they run, and the results need no lock.
  std::vector<std::vector<std::vector<uint8_t>>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back(readAll, &r);
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
  MP4Close(file);
}

// Exercises every query of an opened file, bounded so that a table claiming
// billions of samples cannot make the run long.
void TouchEverything(MP4FileHandle file) {
  MP4GetDuration(file);
  MP4GetSessionSdp(file);
  // With the cap of 400 samples below, a file costs at most 16 x 400 = 6,400 sample reads,
  // whatever its tables claim.
  for (uint16_t i = 0; i < MP4GetNumberOfTracks(file) && i < 16; ++i) {
    const MP4TrackId id = MP4FindTrackId(file, i);
    MP4GetTrackType(file, id);
    MP4GetTrackMediaDataName(file, id);
    MP4GetTrackVideoFrameRate(file, id);
    MP4GetTrackBitRate(file, id);
    MP4GetTrackAudioMpeg4Type(file, id);
    MP4GetTrackFixedSampleDuration(file, id);
    char lang[4];
    MP4GetTrackLanguage(file, id, lang);
    uint8_t* config = nullptr;
    uint32_t configSize = 0;
    if (MP4GetTrackESConfiguration(file, id, &config, &configSize)) MP4Free(config);
    uint8_t **sps = nullptr, **pps = nullptr;
    uint32_t *spsSizes = nullptr, *ppsSizes = nullptr;
    if (MP4GetTrackH264SeqPictHeaders(file, id, &sps, &spsSizes, &pps, &ppsSizes))
      MP4FreeH264SeqPictHeaders(sps, spsSizes, pps, ppsSizes);
    uint64_t v = 0;
    MP4GetTrackIntegerProperty(file, id, "mdia.minf.stbl.stsd.ac-3.dac3.acmod", &v);
    uint8_t* meta = nullptr;
    uint32_t metaSize = 0;
    if (MP4GetTrackBytesProperty(file, id, "mdia.minf.stbl.stsd.avc1.avcC", &meta, &metaSize)) MP4Free(meta);
    const uint32_t n = MP4GetTrackNumberOfSamples(file, id);
    for (MP4SampleId s = 1; s <= n && s <= 400; ++s) {
      MP4GetSampleTime(file, id, s);
      MP4GetSampleRenderingOffset(file, id, s);
      MP4GetSampleSync(file, id, s);
      uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (MP4ReadSample(file, id, s, &bytes, &size)) MP4Free(bytes);
    }
    MP4GetSampleIdFromTime(file, id, 0, true);
    MP4GetSampleIdFromTime(file, id, 1000, false);
    MP4GetSampleIdFromTime(file, id, UINT64_MAX, true);
  }
}

TEST(Mp4Mutation, DamagedHeadersNeverFault) {
  MP4LogSetLevel(0);
  test::TempDir dir;
  const std::string path = dir.file("mutant.mp4");
  test::Mutator m(20261214);
  // Index 3 is H264Ac3 and index 8 is Mov in MediaCases(), so reordering that list changes what is
  // mutated here. Each source gets 700 rounds, 2,800 mutants in all.
  const std::vector<std::string> sources = {
      SmallMp4(), test::MakeFixture(mp4test::MediaCases()[3].args, "mp4"),
      test::MakeFixture(mp4test::MediaCases()[8].args, "mov"),
      // The countless constant-size table, whose mutants come close to it.
      test::MakeByteFixture(CountlessConstantSizeSamples(), "mp4")};
  int opened = 0;
  for (const std::string& source : sources) {
    const std::vector<uint8_t> good = ReadFileBytes(source);
    const size_t moov = FindType(good, "moov") - 4;
    for (int round = 0; round < 700; ++round) {
      // Mostly the movie box; sometimes the file's first boxes.
      std::vector<uint8_t> bytes = m.Mutate(good, {test::InPlaceEdits(), 4, moov, 64});
      // Some mutants are also cut short at a point from the movie box's start onwards, so whatever
      // precedes the box is kept.
      if (m.Below(16) == 0) bytes.resize(moov + m.Below(bytes.size() - moov));
      test::WriteFileBytes(path, bytes);
      MP4FileHandle file = MP4Read(path.c_str());
      if (!file) continue;
      ++opened;
      TouchEverything(file);
      MP4Close(file);
    }
  }
  // Were every mutant refused, TouchEverything would never run and the test would prove little.
  EXPECT_GT(opened, 0);
  MP4LogSetLevel(1);
}

}  // namespace
}  // namespace orv
