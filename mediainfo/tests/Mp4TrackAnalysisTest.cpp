/*
 * Runs the track analysis of MP4 files and checks the table it returns against what is known of
 * each input. The inputs are fixtures the ffmpeg program makes, copies of them with a few bytes
 * overwritten, or small files written sample by sample through the MP4 library. Each test calls
 * AnalyseMp4ForProduce with its own analyser and reads the table only while that analyser lives.
 * The open file handle comes back through a separate pointer and can outlive the analyser, so
 * tests that ask for it hold it in a Slot. The last tests cover the handle cache, unreadable input
 * and damaged headers.
 */
#include "mediainfo/Mp4TrackAnalysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/mp4/Mp4File.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

// Two seconds at 25 frames per second is 50 samples of 40 ms; the expected counts and durations
// below follow from these numbers.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2"};
const std::vector<std::string> kAudio = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The extra x264 arguments come after the defaults, so a test can add to them or override them.
// With -g 5 no two keys lie more than five frames apart.
std::string H264Aac(const std::vector<std::string>& x264 = {}) {
  return test::MakeFixture(
      Join({kVideo, kAudio, {"-c:v", "libx264", "-bf", "2", "-g", "5", "-threads", "1"}, x264, {"-c:a", "aac"}}),
      "mp4");
}

// Owns what AnalyseMp4ForProduce hands to a media-information record.
struct Slot {
  // Starts null, so a test whose analysis hands out no handle has a defined value to check and to
  // release.
  SMP4v2Handle* handle = nullptr;
  // Gives up this slot's own reference. A copied Slot would release the same handle twice, so
  // tests pass only the address of the member.
  ~Slot() { SafeRelease(handle); }
};

TEST(Mp4TrackAnalysis, H264AndAacTracks) {
  SMp4TrackAnalyser producer;
  Slot slot;
  // Starts as the opposite of the expected answer, so the check below shows that the call really
  // wrote it.
  bool inBand = true;
  SMP4FileInfo* table = AnalyseMp4ForProduce(&producer, QString::fromStdString(H264Aac()), &slot.handle, &inBand);
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(inBand);  // libx264 in MP4 keeps its parameter sets in avcC only
  ASSERT_NE(slot.handle, nullptr);
  EXPECT_NE(slot.handle->File, nullptr);
  // Microseconds; the 0.1 s of tolerance leaves room for sound that ends on a whole AAC frame
  // (1024 samples, about 21 ms) rather than at exactly 2 s.
  EXPECT_NEAR(double(table->DurationUs), 2000000.0, 100000.0);
  ASSERT_EQ(table->TrackCount, 2u);

  const SMP4TrackInfo& v = *table->Tracks[0];
  EXPECT_EQ(v.Index, 0u);
  EXPECT_STREQ(v.TrackType, "vide");
  EXPECT_STREQ(v.DataName, "avc1");
  EXPECT_TRUE(v.IsVideo && v.IsAvc1 && v.Supported && !v.Ignored);
  EXPECT_EQ(v.Width, 64);
  EXPECT_EQ(v.Height, 48);
  EXPECT_DOUBLE_EQ(v.FrameRate, 25.0);
  EXPECT_EQ(v.FrameMs, 40);
  EXPECT_EQ(v.SampleCount, 50u);
  EXPECT_EQ(v.FixedSampleDuration, v.TimeScale / 25);
  EXPECT_GE(v.CompOffsetMs, 40);  // B-frames: sync samples are shown after later-decoded frames
  ASSERT_FALSE(v.Sps.empty());
  ASSERT_FALSE(v.Pps.empty());
  // The low five bits of an H.264 NAL header are its type, 7 for a sequence and 8 for a picture
  // parameter set. The stored sets therefore begin with that header, with no start code or length
  // before it.
  EXPECT_EQ(v.Sps[0] & 0x1F, 7);
  EXPECT_EQ(v.Pps[0] & 0x1F, 8);
  EXPECT_TRUE(v.EsConfig.empty());

  const SMP4TrackInfo& a = *table->Tracks[1];
  EXPECT_STREQ(a.TrackType, "soun");
  EXPECT_STREQ(a.DataName, "mp4a");
  EXPECT_TRUE(a.IsAudio && a.IsMp4a && a.Supported);
  EXPECT_EQ(a.Channels, 2);  // the sample entry's count: ffmpeg writes 2 for mono AAC in MP4
  EXPECT_EQ(a.TimeScale, 48000u);
  EXPECT_EQ(a.SampleRate, 0u);  // only AC-3 tracks state one
  // 0x40 says only "MPEG-4 audio"; the audio type on the next line tells which kind.
  EXPECT_EQ(a.EsdsObjectType, 0x40);
  EXPECT_EQ(a.Mpeg4AudioType, 2);  // AAC LC
  ASSERT_GE(a.EsConfig.size(), 2u);
  // The audio object type is the top five bits of the first byte: 0x11, for example, shifted right
  // by three gives 2.
  EXPECT_EQ(a.EsConfig[0] >> 3, 2);  // AudioSpecificConfig of AAC LC
  EXPECT_STREQ(a.Language, "und");
  EXPECT_GT(a.BitRate, 0u);
}

TEST(Mp4TrackAnalysis, Ac3FieldsGiveChannelsAndRate) {
  struct Case {
    const char* channels;
    int32_t expected;
    // Mode 1 is a single centre channel. Mode 7 is three front and two surround channels, and the
    // low-frequency channel makes 5 + 1 = 6.
    uint8_t acmod, lfeon;
  } const cases[] = {{"1", 1, 1, 0}, {"6", 6, 7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    const std::string path = test::MakeFixture(Join({kAudio, {"-ac", c.channels, "-c:a", "ac3"}}), "mp4");
    SMp4TrackAnalyser producer;
    // Both output pointers may be null when the caller wants only the table.
    SMP4FileInfo* table = AnalyseMp4ForProduce(&producer, QString::fromStdString(path), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->TrackCount, 1u);
    const SMP4TrackInfo& t = *table->Tracks[0];
    EXPECT_TRUE(t.IsAc3 && t.Supported);
    EXPECT_EQ(t.Acmod, c.acmod);
    EXPECT_EQ(t.Lfeon, c.lfeon);
    EXPECT_EQ(t.Fscod, 0);
    EXPECT_EQ(t.Channels, c.expected);
    EXPECT_EQ(t.SampleRate, 48000u);
  }
}

// Supported and Ignored are separate answers: H.265 video and the subtitle are unsupported, yet
// the subtitle is not ignored, while the timecode track is. All three keep their place in the
// table.
TEST(Mp4TrackAnalysis, SubtitleKeptUnsupportedOtherTracksIgnoredHevcUnsupported) {
  const std::string srt = test::MakeByteFixture(
      [] {
        const std::string text = "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
        return std::vector<unsigned char>(text.begin(), text.end());
      }(),
      "srt");
  const std::string path = test::MakeFixture(
      Join({kVideo, {"-i", srt, "-c:v", "libx265", "-x265-params", "log-level=none:pools=1:frame-threads=1", "-c:s",
                     "mov_text", "-timecode", "00:00:00:00"}}),
      "mp4");
  SMp4TrackAnalyser producer;
  SMP4FileInfo* table = AnalyseMp4ForProduce(&producer, QString::fromStdString(path), nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->TrackCount, 3u);
  const SMP4TrackInfo& video = *table->Tracks[0];
  EXPECT_TRUE(video.IsVideo);
  EXPECT_FALSE(video.Supported);
  EXPECT_TRUE(video.Sps.empty() && video.Pps.empty());
  const SMP4TrackInfo& sub = *table->Tracks[1];
  EXPECT_TRUE(sub.IsSubtitle);
  EXPECT_FALSE(sub.Supported);
  EXPECT_FALSE(sub.Ignored);
  const SMP4TrackInfo& timecode = *table->Tracks[2];
  EXPECT_STREQ(timecode.TrackType, "tmcd");
  EXPECT_TRUE(timecode.Ignored);
}

// With repeat-headers x264 also writes the parameter sets into the stream before its keyframes,
// which the flag must report.
TEST(Mp4TrackAnalysis, InBandParameterSetsAreFound) {
  SMp4TrackAnalyser producer;
  Slot slot;
  bool inBand = false;
  ASSERT_NE(AnalyseMp4ForProduce(&producer, QString::fromStdString(H264Aac({"-x264-params", "repeat-headers=1"})),
                                 &slot.handle, &inBand),
            nullptr);
  EXPECT_TRUE(inBand);
}

// Trailing samples whose decode times the table does not give are dropped,
// at most five of them.
TEST(Mp4TrackAnalysis, TrailingSamplesWithoutTimeAreDropped) {
  test::TempDir dir;
  const std::string source = H264Aac();
  struct Case {
    // The sample count written into the time table, out of 30 samples in the file. With 28, the
    // two untimed samples go; with 20, ten are untimed but only five may go, which leaves 25.
    uint32_t timed;
    uint32_t expected;
  } const cases[] = {{30, 30}, {28, 28}, {20, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timed);
    const std::string path = dir.file("cut" + std::to_string(c.timed) + ".mp4");
    {
      MP4FileHandle in = MP4Read(source.c_str());
      MP4FileHandle out = MP4Create(path.c_str());
      // Cloning takes over the track's description but not its samples, so the loop below decides
      // all of them.
      const MP4TrackId t = MP4CloneTrack(in, MP4FindTrackId(in, 0), out);
      const uint8_t byte = 0;
      for (int i = 0; i < 30; ++i) MP4WriteSample(out, t, &byte, 1, 512, 0, i == 0);
      ASSERT_TRUE(MP4Close(out));
      MP4Close(in);
    }
    // The writer gives one time run for 30 equal samples; shorten it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The samples are zero bytes, so the search cannot hit media data, and with one track there is
    // one such box.
    const size_t stts = bytes.find("stts");
    ASSERT_NE(stts, std::string::npos);
    // Skips the type, the version with flags, and the entry count (4 + 4 + 4 bytes) to the first
    // run's sample count, which is big-endian. A file stream also needs a seek between reading and
    // writing.
    f.seekp(std::streamoff(stts + 12));
    const char count[4] = {0, 0, 0, char(c.timed)};
    f.write(count, 4);
    // Closing flushes the patch before the analysis opens the file.
    f.close();
    SMp4TrackAnalyser producer;
    SMP4FileInfo* table = AnalyseMp4ForProduce(&producer, QString::fromStdString(path), nullptr, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Tracks[0]->SampleCount, c.expected);
  }
}

TEST(Mp4TrackAnalysis, SmallAverageOffsetBecomesOneFrame) {
  test::TempDir dir;
  const std::string path = dir.file("offset.mp4");
  {
    MP4FileHandle in = MP4Read(H264Aac().c_str());
    MP4FileHandle out = MP4Create(path.c_str());
    const MP4TrackId t = MP4CloneTrack(in, MP4FindTrackId(in, 0), out);
    const uint8_t byte = 0;
    // 25 frames per second at 12800 units; sync samples with 20 ms offsets.
    for (int i = 0; i < 50; ++i) MP4WriteSample(out, t, &byte, 1, 512, i % 5 == 0 ? 256 : 0, i % 5 == 0);
    ASSERT_TRUE(MP4Close(out));
    MP4Close(in);
  }
  SMp4TrackAnalyser producer;
  SMP4FileInfo* table = AnalyseMp4ForProduce(&producer, QString::fromStdString(path), nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Tracks[0]->FrameMs, 40);
  // 256 of 12800 units are 20 ms, half a frame. An offset above zero but below one frame is raised
  // to a whole one: 40 ms, or 512 units.
  EXPECT_EQ(table->Tracks[0]->CompOffsetMs, 40);
  EXPECT_EQ(table->Tracks[0]->CompOffsetUnits, 512u);
}

// A Sorenson video entry keeps its codec header in the boxes after the
// picture description; the test renames an H.264 entry so that its avcC box
// stands in for that header.
TEST(Mp4TrackAnalysis, Svq3MetadataIsTheEntrysBoxes) {
  test::TempDir dir;
  const std::string path = dir.file("svq3.mov");
  // Works on a copy, because other tests use the same fixture.
  std::filesystem::copy_file(H264Aac(), path);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t stsd = bytes.find("stsd");
  // Searching on from stsd matters: the brand list at the head of an ffmpeg MP4 can hold "avc1"
  // too.
  const size_t entry = bytes.find("avc1", stsd);
  const size_t avcC = bytes.find("avcC", entry);
  ASSERT_TRUE(stsd != std::string::npos && entry != std::string::npos && avcC != std::string::npos);
  f.seekp(std::streamoff(entry));
  f.write("SVQ3", 4);
  f.close();
  // The box's size stands big-endian in the four bytes before its type and counts its own header.
  // Without the uint8_t casts a byte above 0x7F could extend its sign over the others.
  const uint32_t avcCSize = (uint32_t(uint8_t(bytes[avcC - 4])) << 24) | (uint32_t(uint8_t(bytes[avcC - 3])) << 16) |
                            (uint32_t(uint8_t(bytes[avcC - 2])) << 8) | uint8_t(bytes[avcC - 1]);

  SMp4TrackAnalyser producer;
  SMP4FileInfo* table = AnalyseMp4ForProduce(&producer, QString::fromStdString(path), nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  const SMP4TrackInfo& v = *table->Tracks[0];
  EXPECT_STREQ(v.DataName, "SVQ3");
  EXPECT_FALSE(v.Supported);
  ASSERT_GE(v.Metadata.size(), avcCSize);
  EXPECT_EQ(std::string(v.Metadata.begin(), v.Metadata.begin() + avcCSize), bytes.substr(avcC - 4, avcCSize));
}

TEST(Mp4TrackAnalysis, HandleCacheReusesExactNamesOnly) {
  test::TempDir dir;
  const std::string upper = dir.file("Clip.mp4");
  const std::string lower = dir.file("clip.mp4");
  std::filesystem::copy_file(H264Aac(), upper);
  // Needs a file system that tells case apart; elsewhere this copy fails because the target
  // exists.
  std::filesystem::copy_file(H264Aac(), lower);

  SMp4TrackAnalyser producer;
  Slot first, again, other;
  ASSERT_NE(AnalyseMp4ForProduce(&producer, QString::fromStdString(upper), &first.handle, nullptr), nullptr);
  ASSERT_NE(AnalyseMp4ForProduce(&producer, QString::fromStdString(upper), &again.handle, nullptr), nullptr);
  // Both slots release this handle, so each call must have added a reference of its own.
  EXPECT_EQ(first.handle, again.handle);
  ASSERT_NE(AnalyseMp4ForProduce(&producer, QString::fromStdString(lower), &other.handle, nullptr), nullptr);
  EXPECT_NE(other.handle, first.handle);
  EXPECT_EQ(producer.HandleCache.size(), 2u);
  EXPECT_EQ(producer.Current, nullptr);

  // A blank name answers null and leaves the slot alone.
  bool inBand = true;
  EXPECT_EQ(AnalyseMp4ForProduce(&producer, "   ", &first.handle, &inBand), nullptr);
  EXPECT_FALSE(inBand);
  EXPECT_EQ(first.handle, again.handle);
}

TEST(Mp4TrackAnalysis, HandleOutlivesTheProducer) {
  Slot slot;
  {
    SMp4TrackAnalyser producer;
    ASSERT_NE(AnalyseMp4ForProduce(&producer, QString::fromStdString(H264Aac()), &slot.handle, nullptr), nullptr);
  }
  ASSERT_NE(slot.handle, nullptr);
  ASSERT_NE(slot.handle->File, nullptr);
  EXPECT_EQ(MP4GetNumberOfTracks(slot.handle->File), 2u);
  // The cache reuses a handle handed in by its holder.
  SMp4TrackAnalyser producer;
  // The analyser is new and its cache empty; without this call it would have to open the file
  // again.
  producer.AddMp4Handle(slot.handle);
  Slot second;
  ASSERT_NE(AnalyseMp4ForProduce(&producer, slot.handle->FileName, &second.handle, nullptr), nullptr);
  EXPECT_EQ(second.handle, slot.handle);
}

TEST(Mp4TrackAnalysis, UnreadableFileGivesNoTable) {
  test::TempDir dir;
  const std::string path = dir.write("not.mp4", "this is not an MP4 file");
  SMp4TrackAnalyser producer;
  Slot slot;
  EXPECT_EQ(AnalyseMp4ForProduce(&producer, QString::fromStdString(path), &slot.handle, nullptr), nullptr);
  EXPECT_EQ(slot.handle, nullptr);
}

// Damaged headers reach the analysis as whatever the reader accepted; it
// must neither fault nor run away on them.
TEST(Mp4TrackAnalysis, DamagedHeadersNeverFault) {
  const std::string source = H264Aac({"-x264-params", "repeat-headers=1"});
  std::ifstream in(source, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Damage starts at the size field of moov and may reach the end of the file, so the media data
  // before it stays whole.
  const size_t moov = good.find("moov") - 4;
  test::TempDir dir;
  const std::string path = dir.file("mutant.mp4");
  // A fixed seed repeats the same damage in each run, so a failing round can be reproduced.
  std::mt19937 rng(8);
  MP4LogSetLevel(0);
  int analysed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    for (int e = 0, n = 1 + int(rng() % 3); e < n; ++e) bytes[moov + rng() % (bytes.size() - moov)] = char(rng());
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    // New in each round: the path stays the same, and a kept cache would answer with the handle of
    // an earlier mutant.
    SMp4TrackAnalyser producer;
    Slot slot;
    bool inBand = false;
    analysed += AnalyseMp4ForProduce(&producer, QString::fromStdString(path), &slot.handle, &inBand) != nullptr;
  }
  // If the reader had refused all the mutants, the analysis would not have been tested at all.
  EXPECT_GT(analysed, 0);
}

}  // namespace
}  // namespace orv
