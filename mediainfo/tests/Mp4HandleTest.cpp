/*
 * Exercises the reference-counted MP4 file handle, the estimate of a track's composition offset
 * and the helper that frees a pointer. A new handle carries one reference, AddRef and a successful
 * QueryInterface add one each, and after the last Release the object must not be touched. For the
 * estimate, MakeVideoFile writes small files with chosen sync flags and offsets, and each is
 * reopened and measured against a table of expected values.
 */
#include "mediainfo/Mp4Handle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/mp4/Mp4File.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

std::string H264File() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", "libx264", "-bf",
                            "2", "-g", "5", "-threads", "1"},
                           "mp4");
}

struct Sample {
  bool sync;
  // Counted in track time-scale units; a negative offset is held as its unsigned 32-bit pattern.
  uint32_t offset;
};

// A video-only file whose samples have the given sync flags and composition
// offsets; the set-up is cloned from the H.264 fixture.
std::string MakeVideoFile(const test::TempDir& dir, const std::string& name, uint32_t timeScale,
                          uint32_t duration, const std::vector<Sample>& samples) {
  const std::string path = dir.file(name);
  MP4FileHandle in = MP4Read(H264File().c_str());
  MP4FileHandle out = MP4Create(path.c_str());
  EXPECT_TRUE(in && out);
  const MP4TrackId track = MP4CloneTrack(in, MP4FindTrackId(in, 0), out);
  // Sets the unit for duration and offset, so it comes before the samples: 512 at 12800 per second
  // is 40 ms. One zero byte per sample is enough, as the tests do not decode the frames.
  MP4SetTrackTimeScale(out, track, timeScale);
  const uint8_t byte = 0;
  for (const Sample& s : samples) MP4WriteSample(out, track, &byte, 1, duration, s.offset, s.sync);
  // MP4Close writes the index that readers need, so the file is complete only after this call.
  EXPECT_TRUE(MP4Close(out));
  MP4Close(in);
  return path;
}

TEST(SMP4v2Handle, LastReleaseClosesTheFile) {
  SMP4v2Handle* h = NewMP4v2Handle();
  ASSERT_TRUE(h->Open(QString::fromStdString(H264File())));
  EXPECT_NE(h->File, nullptr);
  EXPECT_EQ(h->AddRef(), 2u);
  EXPECT_NE(h->Release(), 0u);
  EXPECT_NE(h->File, nullptr);  // still usable by the remaining holder
  EXPECT_EQ(MP4GetNumberOfTracks(h->File), 1u);
  EXPECT_EQ(h->Release(), 0u);
}

TEST(SMP4v2Handle, AnswersOnlyIUnknown) {
  SMP4v2Handle* h = NewMP4v2Handle();
  void* out = nullptr;
  EXPECT_EQ(h->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown*>(h));
  const IID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // A refused interface nulls the output and adds no reference, so two Release calls are enough:
  // one for the earlier query, one for the creation.
  EXPECT_EQ(h->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  h->Release();
  EXPECT_EQ(h->Release(), 0u);
}

TEST(SMP4v2Handle, OpensNonAsciiPathsAndForgetsFailedOnes) {
  test::TempDir dir;
  const std::string path = dir.file("Überblick 測試.mp4");
  std::filesystem::copy_file(H264File(), path);
  SMP4v2Handle* h = NewMP4v2Handle();
  ASSERT_TRUE(h->Open(QString::fromUtf8(path.c_str())));
  EXPECT_EQ(h->FileName, QString::fromUtf8(path.c_str()));
  MP4LogSetLevel(0);
  // A failed Open also lets go of the file opened before, so the handle ends up empty instead of
  // keeping the old file. Log level 0 mutes the library's message about this expected failure.
  EXPECT_FALSE(h->Open(QString::fromUtf8(dir.file("missing.mp4").c_str())));
  MP4LogSetLevel(1);
  EXPECT_EQ(h->File, nullptr);
  EXPECT_TRUE(h->FileName.isEmpty());
  h->Release();
}

struct OffsetCase {
  const char* name;
  uint32_t timeScale, duration;
  std::vector<Sample> samples;
  int32_t frameMs, offsetMs;
  uint64_t offsetUnits;
};

TEST(EstimateCompositionOffset, AveragesSyncSamplesTwoToTen) {
  std::vector<Sample> mixed;
  for (int i = 0; i < 60; ++i) mixed.push_back({i % 5 == 0, 7777});  // non-sync offsets never count
  mixed[0].offset = 500;                                              // first sync sample: ignored
  mixed[5].offset = 1000;
  mixed[10].offset = 0;           // zero offsets are not averaged
  mixed[15].offset = 2000;
  mixed[20].offset = 0xFFFFFE00;  // negative: counts as 0
  for (int i = 25; i <= 45; i += 5) mixed[size_t(i)].offset = 0;
  mixed[50].offset = 9000;  // eleventh sync sample: past the walk
  std::vector<Sample> firstOnly(20, {true, 0});
  firstOnly[0].offset = 3000;
  const std::vector<Sample> none(20, {true, 0});
  // In the mixed case only 1000 and 2000 count: 3000 units / 2 = 1500. For milliseconds the sum is
  // converted first, 3000 units at 12800 per second being 234, and then halved to 117. Frame times
  // are cut to whole milliseconds, so 1001 / 30000 gives 33, and a zero duration falls back to 16.
  const OffsetCase cases[] = {
      {"mixed", 12800, 512, mixed, 40, (3000LL * 1000000 / 12800 / 1000) / 2, 1500},
      {"first sync only", 12800, 512, firstOnly, 40, 0, 0},
      {"no offsets", 12800, 512, none, 40, 0, 0},
      {"29.97 fps", 30000, 1001, none, 33, 0, 0},
      {"rate reads 0", 12800, 0, none, 16, 0, 0},
  };
  test::TempDir dir;
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeVideoFile(dir, std::string(c.name) + ".mp4", c.timeScale, c.duration, c.samples);
    MP4FileHandle file = MP4Read(path.c_str());
    ASSERT_NE(file, nullptr);
    // The starting values differ from the expected zeros, so an output left unwritten is noticed.
    int32_t frameMs = -1, offsetMs = -1;
    uint64_t units = 1;
    EstimateCompositionOffset(file, MP4FindTrackId(file, 0), &frameMs, &offsetMs, &units);
    EXPECT_EQ(frameMs, c.frameMs);
    EXPECT_EQ(offsetMs, c.offsetMs);
    EXPECT_EQ(units, c.offsetUnits);
    MP4Close(file);
  }
}

TEST(MP4FreeRef, FreesAndClears) {
  auto* p = static_cast<uint8_t*>(std::malloc(4));
  MP4FreeRef(&p);
  EXPECT_EQ(p, nullptr);
  // The first call nulled p, so this one has nothing to free. A null address is accepted too, but
  // then the type must be spelled out, since nullptr gives the template nothing to deduce.
  MP4FreeRef(&p);
  MP4FreeRef<uint8_t>(nullptr);
}

}  // namespace
}  // namespace orv
