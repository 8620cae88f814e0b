#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/mp4/Mp4File.h"
#include "platform/tests/Mp4TestUtil.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using mp4test::MediaCase;

class Mp4ReaderFiles : public ::testing::TestWithParam<MediaCase> {};

TEST_P(Mp4ReaderFiles, SamplesMatchFfprobe) {
  const std::string path = test::MakeFixture(GetParam().args, GetParam().extension);
  ASSERT_FALSE(path.empty());
  mp4test::ExpectSamplesMatchFfprobe(path);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Mp4ReaderFiles, ::testing::ValuesIn(mp4test::MediaCases()),
                         [](const auto& info) { return std::string(info.param.name); });


// A file with known tables, written by our writer: 10 samples of 512 units
// then 5 of 1024 (video, time scale 12800), sync samples 1, 6 and 11, two
// composition offsets (one negative), sample i holding i bytes of value i,
// and an audio track interleaved every third video sample.
class Mp4ReaderQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("known.mp4");
    const std::string source = test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v", "libx264", "-threads", "1"}, "mp4");
    MP4FileHandle in = MP4Read(source.c_str());
    MP4FileHandle out = MP4Create(path_.c_str());
    ASSERT_TRUE(in && out);
    const MP4TrackId video = MP4CloneTrack(in, MP4FindTrackId(in, 0), out);
    const MP4TrackId audio = MP4AddAC3AudioTrack(out, 48000, 0, 8, 0, 2, 0, 10);
    for (uint32_t i = 1; i <= 15; ++i) {
      const std::vector<uint8_t> bytes(i, uint8_t(i));
      const MP4Duration offset = i == 2 ? 1024 : i == 3 ? 0xFFFFFE00u : 0;
      ASSERT_TRUE(MP4WriteSample(out, video, bytes.data(), i, i <= 10 ? 512 : 1024, offset, i % 5 == 1));
      if (i % 3 == 0) {
        const uint8_t a[3] = {0xA0, 0xA1, uint8_t(i)};
        ASSERT_TRUE(MP4WriteSample(out, audio, a, 3, 1536));
      }
    }
    ASSERT_TRUE(MP4Close(out));
    MP4Close(in);
    file_ = MP4Read(path_.c_str());
    ASSERT_NE(file_, nullptr);
    video_ = MP4FindTrackId(file_, 0, MP4_VIDEO_TRACK_TYPE);
    audio_ = MP4FindTrackId(file_, 0, MP4_AUDIO_TRACK_TYPE);
  }
  void TearDown() override { MP4Close(file_); }

  test::TempDir dir_;
  std::string path_;
  MP4FileHandle file_ = nullptr;
  MP4TrackId video_ = 0, audio_ = 0;
};

TEST_F(Mp4ReaderQueries, SampleTimesOffsetsAndSync) {
  ASSERT_EQ(MP4GetTrackNumberOfSamples(file_, video_), 15u);
  const struct {
    MP4SampleId id;
    MP4Timestamp time;
    MP4Duration duration, offset;
    int8_t sync;
  } rows[] = {
      {0, MP4_INVALID_TIMESTAMP, MP4_INVALID_DURATION, MP4_INVALID_DURATION, -1},
      {1, 0, 512, 0, 1},
      {2, 512, 512, 1024, 0},
      {3, 1024, 512, 0xFFFFFE00u, 0},
      {6, 2560, 512, 0, 1},
      {10, 4608, 512, 0, 0},
      {11, 5120, 1024, 0, 1},
      {15, 9216, 1024, 0, 0},
      {16, MP4_INVALID_TIMESTAMP, MP4_INVALID_DURATION, MP4_INVALID_DURATION, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(MP4GetSampleTime(file_, video_, r.id), r.time);
    EXPECT_EQ(MP4GetSampleDuration(file_, video_, r.id), r.duration);
    EXPECT_EQ(MP4GetSampleRenderingOffset(file_, video_, r.id), r.offset);
    EXPECT_EQ(MP4GetSampleSync(file_, video_, r.id), r.sync);
  }
  EXPECT_EQ(MP4GetTrackFixedSampleDuration(file_, video_), MP4_INVALID_DURATION);
  EXPECT_EQ(MP4GetTrackFixedSampleDuration(file_, audio_), 1536u);
  EXPECT_EQ(MP4GetTrackDuration(file_, video_), 10240u);
  EXPECT_DOUBLE_EQ(MP4GetTrackVideoFrameRate(file_, video_), 15 * 12800.0 / 10240.0);
  EXPECT_EQ(MP4GetTrackMaxSampleSize(file_, video_), 15u);
}

TEST_F(Mp4ReaderQueries, SampleIdFromTime) {
  const struct {
    MP4Timestamp when;
    bool sync;
    MP4SampleId id;
  } rows[] = {{0, false, 1},     {511, false, 1},  {512, false, 2},  {5119, false, 10}, {5120, false, 11},
              {10239, false, 15}, {10240, false, 0}, {5119, true, 6}, {0, true, 1},       {9999, true, 11}};
  for (const auto& r : rows) {
    EXPECT_EQ(MP4GetSampleIdFromTime(file_, video_, r.when, r.sync), r.id) << r.when << (r.sync ? " sync" : "");
  }
}

TEST_F(Mp4ReaderQueries, ReadsBytesThroughChunksOfBothTracks) {
  for (MP4SampleId id = 1; id <= 15; ++id) {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(MP4ReadSample(file_, video_, id, &bytes, &size));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), std::vector<uint8_t>(id, uint8_t(id)));
    MP4Free(bytes);
  }
  ASSERT_EQ(MP4GetTrackNumberOfSamples(file_, audio_), 5u);
  for (MP4SampleId id = 1; id <= 5; ++id) {
    uint8_t buffer[3];
    uint8_t* bytes = buffer;
    uint32_t size = 3;
    ASSERT_TRUE(MP4ReadSample(file_, audio_, id, &bytes, &size));
    EXPECT_EQ(buffer[2], uint8_t(id * 3));
  }
  // A caller's buffer that is too small fails the read and keeps its size.
  uint8_t small[4];
  uint8_t* bytes = small;
  uint32_t size = sizeof small;
  EXPECT_FALSE(MP4ReadSample(file_, video_, 5, &bytes, &size));
  EXPECT_EQ(size, sizeof small);
  EXPECT_FALSE(MP4ReadSample(file_, video_, 16, &bytes, &size));
}

TEST_F(Mp4ReaderQueries, ConversionsAndUnknownTracks) {
  EXPECT_EQ(MP4ConvertFromTrackTimestamp(file_, video_, 5120, MP4_USECS_TIME_SCALE), 400000u);
  EXPECT_EQ(MP4ConvertToTrackTimestamp(file_, video_, 400000, MP4_USECS_TIME_SCALE), 5120u);
  EXPECT_EQ(MP4ConvertFromTrackDuration(file_, video_, 10240, MP4_MSECS_TIME_SCALE), 800u);
  EXPECT_EQ(MP4ConvertFromMovieDuration(file_, MP4GetDuration(file_), MP4_MSECS_TIME_SCALE), 800u);
  EXPECT_STREQ(MP4GetTrackType(file_, audio_), "soun");
  EXPECT_STREQ(MP4GetTrackMediaDataName(file_, audio_), "ac-3");
  EXPECT_STREQ(MP4GetTrackMediaDataName(file_, video_), "avc1");
  EXPECT_EQ(MP4GetTrackAudioChannels(file_, video_), -1);
  EXPECT_EQ(MP4GetTrackType(file_, 77), nullptr);
  EXPECT_EQ(MP4GetTrackNumberOfSamples(file_, 77), 0u);
  EXPECT_EQ(MP4GetSampleTime(file_, 77, 1), MP4_INVALID_TIMESTAMP);
  EXPECT_EQ(MP4FindTrackId(file_, 2), MP4_INVALID_TRACK_ID);
  uint8_t** sps = nullptr;
  uint8_t** pps = nullptr;
  uint32_t *spsSizes = nullptr, *ppsSizes = nullptr;
  ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(file_, video_, &sps, &spsSizes, &pps, &ppsSizes));
  EXPECT_GT(spsSizes[0], 0u);
  EXPECT_EQ(spsSizes[1], 0u);
  EXPECT_EQ(sps[0][0] & 0x1F, 7);
  EXPECT_EQ(pps[0][0] & 0x1F, 8);
  MP4FreeH264SeqPictHeaders(sps, spsSizes, pps, ppsSizes);
  EXPECT_FALSE(MP4GetTrackH264SeqPictHeaders(file_, audio_, &sps, &spsSizes, &pps, &ppsSizes));
}

// PCM in MOV stores every audio frame as one constant-size sample: the
// tables stay runs, and the samples put together are the stream's bytes.
TEST(Mp4Reader, ConstantSizePcmSamples) {
  const std::string path = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le"}, "mov");
  MP4FileHandle file = MP4Read(path.c_str());
  ASSERT_NE(file, nullptr);
  const MP4TrackId track = MP4FindTrackId(file, 0);
  ASSERT_EQ(MP4GetTrackNumberOfSamples(file, track), 48000u);
  EXPECT_EQ(MP4GetTrackMaxSampleSize(file, track), 2u);
  EXPECT_EQ(MP4GetSampleTime(file, track, 48000), 47999u);
  EXPECT_EQ(MP4GetTrackFixedSampleDuration(file, track), 1u);
  std::string all;
  for (MP4SampleId id = 1; id <= 48000; ++id) {
    uint8_t buffer[2];
    uint8_t* bytes = buffer;
    uint32_t size = 2;
    ASSERT_TRUE(MP4ReadSample(file, track, id, &bytes, &size));
    all.append(reinterpret_cast<const char*>(buffer), 2);
  }
  MP4Close(file);
  std::string expected;
  ASSERT_EQ(test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f",
                              "s16le", "-"},
                             &expected),
            0);
  EXPECT_EQ(all, expected);
}


// A track's language reads as ffprobe names it: the chapter text track that
// ffmpeg writes states the Macintosh code 0 (English), and the other old
// Macintosh codes, "unset" (0x7FFF) and packed ISO codes keep their meaning.
TEST(Mp4Reader, TrackLanguagesAreNamedAsFfprobeNamesThem) {
  const std::string metadata = ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n";
  const std::string chapters =
      test::MakeByteFixture(std::vector<unsigned char>(metadata.begin(), metadata.end()), "txt");
  const std::string source = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-f",
                                                "ffmetadata", "-i", chapters, "-map_chapters", "1", "-c:v", "libx264",
                                                "-threads", "1"},
                                               "mp4");
  ASSERT_FALSE(source.empty());
  const std::string bytes = test::ReadFileText(source);
  // The language field of the second track's media header (version 0).
  const size_t first = bytes.find("mdhd");
  const size_t second = first == std::string::npos ? first : bytes.find("mdhd", first + 4);
  ASSERT_NE(second, std::string::npos);
  ASSERT_EQ(bytes[second + 4], 0);
  const size_t field = second + 4 + 4 + 16;
  struct Case {
    int code;  // -1: as ffmpeg wrote it
    const char* expected;
  } const cases[] = {{-1, "eng"}, {1, "fra"}, {18, "hr "}, {34, ""}, {138, "jav"}, {139, ""}, {0x3FF, ""},
                     {0x7FFF, ""}, {0x1A41, "fra"}};
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string patched = bytes;
    if (c.code >= 0) {
      patched[field] = char(c.code >> 8);
      patched[field + 1] = char(c.code & 0xFF);
    }
    const std::string path = dir.write("lang.mp4", patched);
    MP4FileHandle file = MP4Read(path.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(MP4GetNumberOfTracks(file), 2u);
    const std::string probed = test::Ffprobe({"-show_entries", "stream_tags=language", "-of", "default=nw=1:nk=1"}, path);
    std::vector<std::string> ours;
    for (uint16_t i = 0; i < 2; ++i) {
      char code[4] = {'x', 'x', 'x', 'x'};
      EXPECT_TRUE(MP4GetTrackLanguage(file, MP4FindTrackId(file, i), code));
      ours.emplace_back(code);
    }
    MP4Close(file);
    EXPECT_EQ(ours[0], "und");
    EXPECT_EQ(ours[1], c.expected);
    // ffprobe prints a line per stated language, none for a track without.
    std::string expected = "und\n";
    if (*c.expected) expected += std::string(c.expected) + "\n";
    EXPECT_EQ(probed, expected);
  }
}

// Samples read in order come from read-ahead windows: a large-sample track
// and a small-sample track stored interleaved, read as the join reads them
// (turn about), in reverse, and after the file was cut behind the reader's
// back. Every sample answers its own bytes; once the file is cut, the
// samples it still holds read and those it lost fail, each on its own. Both
// reads are held to that: the copy into the caller's buffer and the view of
// the bytes where the read left them (a window, or a sample larger than a
// window read alone).
enum class SampleRead { Copy, View };
class Mp4ReaderAhead : public ::testing::TestWithParam<SampleRead> {};

TEST_P(Mp4ReaderAhead, SamplesAnswerTheirOwnBytes) {
  test::TempDir dir;
  const std::string path = dir.file("interleaved.mp4");
  constexpr uint32_t kSamples = 40;
  const auto bigSize = [](uint32_t i) { return i == 20 ? 600000u : 90000u + i * 1000u; };
  const auto bytesOf = [](uint32_t track, uint32_t i, uint32_t size) {
    std::vector<uint8_t> b(size);
    for (uint32_t k = 0; k < size; ++k) b[k] = uint8_t(track * 101 + i * 7 + k / 251);
    return b;
  };
  {
    MP4FileHandle out = MP4Create(path.c_str());
    ASSERT_NE(out, nullptr);
    const MP4TrackId big = MP4AddAC3AudioTrack(out, 48000, 0, 8, 0, 2, 0, 10);
    const MP4TrackId small = MP4AddAC3AudioTrack(out, 48000, 0, 8, 0, 2, 0, 10);
    for (uint32_t i = 1; i <= kSamples; ++i) {
      const std::vector<uint8_t> b = bytesOf(1, i, bigSize(i));
      ASSERT_TRUE(MP4WriteSample(out, big, b.data(), uint32_t(b.size()), 1536));
      // One small sample after each large one, two after every fifth.
      for (int k = 0; k < (i % 5 == 0 ? 2 : 1); ++k) {
        const uint32_t n = i * 2 + uint32_t(k) - 1;
        const std::vector<uint8_t> a = bytesOf(2, n, 700 + n);
        ASSERT_TRUE(MP4WriteSample(out, small, a.data(), uint32_t(a.size()), 1536));
      }
    }
    ASSERT_TRUE(MP4Close(out));
  }
  const auto expect = [&](MP4FileHandle f, MP4TrackId track, MP4SampleId id) {
    std::vector<uint8_t> got;
    if (GetParam() == SampleRead::Copy) {
      uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (!MP4ReadSample(f, track, id, &bytes, &size)) return std::string("unreadable");
      got.assign(bytes, bytes + size);
      MP4Free(bytes);
    } else {
      const uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (!MP4ReadSampleView(f, track, id, &bytes, &size)) return std::string("unreadable");
      got.assign(bytes, bytes + size);
    }
    const uint32_t t = MP4FindTrackId(f, 0) == track ? 1 : 2;
    // Which sample of the small track this is, from the order it was written.
    uint32_t n = id;
    if (t == 2) {
      n = 0;
      for (uint32_t i = 1, seen = 0; i <= kSamples && n == 0; ++i)
        for (int k = 0; k < (i % 5 == 0 ? 2 : 1) && n == 0; ++k)
          if (++seen == id) n = i * 2 + uint32_t(k) - 1;
    }
    const uint32_t want = t == 1 ? bigSize(id) : 700 + n;
    return got == bytesOf(t, n, want) ? std::string("ok") : "wrong bytes of sample " + std::to_string(id);
  };
  MP4FileHandle file = MP4Read(path.c_str());
  ASSERT_NE(file, nullptr);
  const MP4TrackId big = MP4FindTrackId(file, 0), small = MP4FindTrackId(file, 1);
  const uint32_t smallCount = MP4GetTrackNumberOfSamples(file, small);
  ASSERT_EQ(smallCount, kSamples + kSamples / 5);
  // Turn about, as the join interleaves by time; then each track backwards.
  for (MP4SampleId i = 1, j = 1; i <= kSamples || j <= smallCount; ++i) {
    if (i <= kSamples) {
      EXPECT_EQ(expect(file, big, i), "ok") << "large " << i;
    }
    for (int k = 0; k < 2 && j <= smallCount; ++k, ++j) EXPECT_EQ(expect(file, small, j), "ok") << "small " << j;
  }
  for (MP4SampleId i = kSamples; i >= 1; --i) EXPECT_EQ(expect(file, big, i), "ok") << "large " << i;
  for (MP4SampleId j = smallCount; j >= 1; --j) EXPECT_EQ(expect(file, small, j), "ok") << "small " << j;
  MP4Close(file);

  // Cut inside large sample 30, after the open: read in order, 1 to 29 and
  // the small samples stored before the cut read, the rest fail.
  uint64_t cut = 0;
  {
    // Where sample 30 starts: behind the file type box (its size is its
    // first four bytes) and the 16-byte media data header, the samples
    // before it and the small ones among them.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t head[4] = {};
    ASSERT_EQ(std::fread(head, 1, 4, f), 4u);
    std::fclose(f);
    cut = (uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3]) + 16;
    for (uint32_t i = 1; i < 30; ++i) {
      cut += bigSize(i);
      for (int k = 0; k < (i % 5 == 0 ? 2 : 1); ++k) cut += 700 + i * 2 + uint32_t(k) - 1;
    }
    cut += bigSize(30) / 2;
  }
  file = MP4Read(path.c_str());
  ASSERT_NE(file, nullptr);
  std::filesystem::resize_file(path, cut);
  for (MP4SampleId i = 1; i <= kSamples; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expect(file, big, i), i < 30 ? "ok" : "unreadable");
  }
  for (MP4SampleId j = 1; j <= smallCount; ++j) {
    SCOPED_TRACE(j);
    // Small sample j follows large sample (j+1)/2 or so; those after the
    // 29th large one are gone.
    uint32_t after = 0;
    for (uint32_t i = 1, seen = 0; i <= kSamples && after == 0; ++i)
      for (int k = 0; k < (i % 5 == 0 ? 2 : 1) && after == 0; ++k)
        if (++seen == j) after = i;
    EXPECT_EQ(expect(file, small, j), after < 30 ? "ok" : "unreadable");
  }
  MP4Close(file);
}

INSTANTIATE_TEST_SUITE_P(Reads, Mp4ReaderAhead, ::testing::Values(SampleRead::Copy, SampleRead::View),
                         [](const ::testing::TestParamInfo<SampleRead>& info) {
                           return info.param == SampleRead::Copy ? "Copy" : "View";
                         });

}  // namespace
}  // namespace orv
