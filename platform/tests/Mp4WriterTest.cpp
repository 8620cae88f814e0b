/*
 * Writes MP4 files through the handle API and checks them from outside with ffprobe and ffmpeg,
 * and from inside by reading them back. CopyFile carries all tracks of a source across for the
 * round-trip cases, while other tests take one track through CopySamples or write made-up samples
 * whose size and fill byte identify them. Tracks are created and described before their samples
 * are written, and the writing handle is closed before the result is probed or reopened. One test
 * also measures the process's write calls around a whole create-to-close cycle.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/mp4/Mp4File.h"
#include "platform/tests/Mp4TestUtil.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using mp4test::MediaCase;

// Clones every track of `source` into a new file and copies every sample,
// interleaved by decode time as a join would write them.
void CopyFile(const std::string& source, const std::string& copy, uint32_t flags) {
  MP4FileHandle in = MP4Read(source.c_str());
  ASSERT_NE(in, nullptr);
  MP4FileHandle out = MP4Create(copy.c_str(), flags);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(MP4SetTimeScale(out, 90000));
  // Pairs a source track with its clone; `next` is the 1-based number of the sample still to be
  // copied.
  struct Lane {
    MP4TrackId in, out;
    MP4SampleId next = 1;
  };
  std::vector<Lane> lanes;
  for (uint16_t i = 0; i < MP4GetNumberOfTracks(in); ++i) {
    const MP4TrackId id = MP4FindTrackId(in, i);
    const MP4TrackId cloned = MP4CloneTrack(in, id, out);
    ASSERT_NE(cloned, MP4_INVALID_TRACK_ID);
    lanes.push_back({id, cloned});
  }
  for (;;) {
    Lane* pick = nullptr;
    uint64_t best = UINT64_MAX;
    for (Lane& l : lanes) {
      if (l.next > MP4GetTrackNumberOfSamples(in, l.in)) continue;
      // Tracks count time in their own units, so they are compared in microseconds. A video sample
      // at 512 ticks of 12,800 per second is due at 40,000, an audio sample at 1,024 ticks of
      // 48,000 at 21,333, so the audio goes first.
      const uint64_t us =
          MP4ConvertFromTrackTimestamp(in, l.in, MP4GetSampleTime(in, l.in, l.next), MP4_USECS_TIME_SCALE);
      // The strict comparison gives a tie to the lane listed first, which keeps the order of
      // writes repeatable.
      if (us < best) {
        best = us;
        pick = &l;
      }
    }
    // No lane was picked because each has passed its last sample. A source without tracks or
    // samples ends here at once.
    if (!pick) break;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    MP4Duration duration = 0, offset = 0;
    bool sync = false;
    ASSERT_TRUE(MP4ReadSample(in, pick->in, pick->next, &bytes, &size, nullptr, &duration, &offset, &sync));
    // This check does not return on failure, so the buffer below is still freed.
    EXPECT_TRUE(MP4WriteSample(out, pick->out, bytes, size, duration, offset, sync));
    MP4Free(bytes);
    ++pick->next;
  }
  EXPECT_TRUE(MP4Close(out));
  MP4Close(in);
}

// The text is compared as a whole between source and copy. The extradata hash brings the decoder
// configuration into that comparison byte for byte without parsing it.
std::string StreamSummary(const std::string& path) {
  return test::Ffprobe({"-show_entries",
                        "stream=index,codec_name,profile,width,height,pix_fmt,sample_rate,channels,time_base,"
                        "nb_frames,extradata_hash",
                        "-show_data_hash", "adler32", "-of", "compact=p=0"},
                       path);
}

class Mp4WriterRoundTrip : public ::testing::TestWithParam<MediaCase> {};

TEST_P(Mp4WriterRoundTrip, CopyReadsLikeTheSource) {
  const std::string source = test::MakeFixture(GetParam().args, GetParam().extension);
  ASSERT_FALSE(source.empty());
  test::TempDir dir;
  const std::string copy = dir.file("copy.mp4");
  CopyFile(source, copy, 0);
  const auto packets = mp4test::ProbePackets(source);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(mp4test::ProbePackets(copy), packets);
  EXPECT_EQ(StreamSummary(copy), StreamSummary(source));
  std::string out;
  // Decoding the whole copy to nowhere finds damage that a packet listing would pass over; -xerror
  // turns a decoding error into a failing exit code.
  EXPECT_EQ(test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", copy, "-f", "null", "-"}, &out), 0);
  mp4test::ExpectSamplesMatchFfprobe(copy);
}

// The case's name becomes part of the test's name, so names in MediaCases must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, Mp4WriterRoundTrip, ::testing::ValuesIn(mp4test::MediaCases()),
                         [](const auto& info) { return std::string(info.param.name); });


// Returns the bare values, one to a line in ffprobe's order. Only line ends at the back are
// removed, so three values compare as "bt709\nbt709\nbt709".
std::string ProbeValue(const std::string& path, const std::string& entries) {
  std::string out = test::Ffprobe({"-show_entries", entries, "-of", "default=nw=1:nk=1"}, path);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

using mp4test::CopySamples;

TEST(Mp4Writer, VideoTrackRewrittenAt90000WithColourAndAspect) {
  struct Case {
    const char* size;
    const char* colour;
    // The numeric codes handed to MP4AddColr, for primaries, transfer and matrix; `colour` holds
    // the names ffprobe prints for them in the same order, so 6, 1, 6 pairs with smpte170m, bt709,
    // smpte170m.
    uint16_t p, t, m;
  } const cases[] = {{"1280x720", "bt709\nbt709\nbt709", 1, 1, 1}, {"720x576", "smpte170m\nbt709\nsmpte170m", 6, 1, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string source = test::MakeFixture(
        {"-f", "lavfi", "-i", std::string("testsrc=size=") + c.size + ":rate=25:duration=1", "-c:v", "libx264",
         "-preset", "ultrafast", "-bf", "2", "-g", "10", "-threads", "1", "-video_track_timescale", "30000"},
        "mp4");
    test::TempDir dir;
    const std::string copy = dir.file("copy.mp4");
    MP4FileHandle in = MP4Read(source.c_str());
    MP4FileHandle out = MP4Create(copy.c_str());
    ASSERT_TRUE(in && out);
    const MP4TrackId from = MP4FindTrackId(in, 0);
    ASSERT_EQ(MP4GetTrackTimeScale(in, from), 30000u);
    const MP4TrackId to = MP4CloneTrack(in, from, out);
    // Raising the scale from 30,000 to 90,000 makes each tick a third as long, hence the factor 3
    // for the samples and for the expected times: a frame at 25 per second goes from 1,200 ticks
    // to 3,600.
    ASSERT_TRUE(MP4SetTrackTimeScale(out, to, 90000));
    EXPECT_TRUE(MP4AddIPodUUID(out, to));
    EXPECT_TRUE(MP4AddColr(out, to, c.p, c.t, c.m));
    EXPECT_TRUE(MP4AddPixelAspectRatio(out, to, 1, 1));
    EXPECT_TRUE(MP4AddColr(out, to, c.p, c.t, c.m));  // replaces, never stacks
    EXPECT_TRUE(MP4SetTrackFloatProperty(out, to, "tkhd.width", 640.0f));
    EXPECT_TRUE(MP4SetTrackLanguage(out, to, "eng"));
    EXPECT_TRUE(MP4SetTrackName(out, to, "Main video"));
    // A refused code must leave the earlier "eng" in place, which the language check after closing
    // confirms.
    EXPECT_FALSE(MP4SetTrackLanguage(out, to, "EN"));
    CopySamples(in, from, out, to, 3);
    ASSERT_TRUE(MP4Close(out));
    MP4Close(in);

    EXPECT_EQ(ProbeValue(copy, "stream=time_base"), "1/90000");
    EXPECT_EQ(ProbeValue(copy, "stream=color_primaries,color_transfer,color_space"), c.colour);
    EXPECT_EQ(ProbeValue(copy, "stream=sample_aspect_ratio"), "1:1");
    EXPECT_EQ(ProbeValue(copy, "stream_tags=language"), "eng");
    auto want = mp4test::ProbePackets(source);
    for (auto& p : want[0]) {
      p.pts *= 3;
      p.dts *= 3;
    }
    EXPECT_EQ(mp4test::ProbePackets(copy), want);
    std::string out2;
    EXPECT_EQ(test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", copy, "-f", "null", "-"}, &out2),
              0);

    MP4FileHandle back = MP4Read(copy.c_str());
    ASSERT_NE(back, nullptr);
    const MP4TrackId id = MP4FindTrackId(back, 0);
    uint64_t width = 0;
    EXPECT_TRUE(MP4GetTrackIntegerProperty(back, id, "tkhd.width", &width));
    EXPECT_EQ(width, 640u);
    char* name = nullptr;
    ASSERT_TRUE(MP4GetTrackName(back, id, &name));
    EXPECT_STREQ(name, "Main video");
    MP4Free(name);
    uint8_t* colr = nullptr;
    uint32_t colrSize = 0;
    ASSERT_TRUE(MP4GetTrackBytesProperty(back, id, "mdia.minf.stbl.stsd.avc1.colr", &colr, &colrSize));
    // Four bytes of colour type, three 16-bit codes and one byte for the range flag: 4 + 6 + 1 =
    // 11.
    EXPECT_EQ(colrSize, 11u);
    MP4Free(colr);
    MP4Close(back);
  }
}

TEST(Mp4Writer, Ac3TrackMadeAnewFromItsFields) {
  const std::string source = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "6", "-c:a", "ac3"}, "mp4");
  test::TempDir dir;
  const std::string copy = dir.file("ac3.mp4");
  MP4FileHandle in = MP4Read(source.c_str());
  MP4FileHandle out = MP4Create(copy.c_str());
  ASSERT_TRUE(in && out);
  const MP4TrackId from = MP4FindTrackId(in, 0);
  uint64_t f[6] = {};
  // The order has to match the parameters of MP4AddAC3AudioTrack, because the values are passed on
  // by position.
  const char* names[6] = {"fscod", "bsid", "bsmod", "acmod", "lfeon", "bit_rate_code"};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(MP4GetTrackIntegerProperty(
        in, from, (std::string("mdia.minf.stbl.stsd.ac-3.dac3.") + names[i]).c_str(), &f[i]));
  }
  // Nothing is cloned here, so the sample rate and six channels that ffprobe reports later can
  // only come from these arguments and the samples.
  const MP4TrackId to = MP4AddAC3AudioTrack(out, MP4GetTrackTimeScale(in, from), uint8_t(f[0]), uint8_t(f[1]),
                                            uint8_t(f[2]), uint8_t(f[3]), uint8_t(f[4]), uint8_t(f[5]));
  ASSERT_NE(to, MP4_INVALID_TRACK_ID);
  const uint8_t config[2] = {0x11, 0x90};
  EXPECT_FALSE(MP4SetTrackESConfiguration(out, to, config, 2));  // an AC-3 entry has no esds
  CopySamples(in, from, out, to);
  ASSERT_TRUE(MP4Close(out));
  MP4Close(in);
  EXPECT_EQ(ProbeValue(copy, "stream=codec_name,sample_rate,channels"), "ac3\n48000\n6");
  EXPECT_EQ(mp4test::ProbePackets(copy), mp4test::ProbePackets(source));
  std::string out2;
  EXPECT_EQ(test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", copy, "-f", "null", "-"}, &out2),
            0);
}

TEST(Mp4Writer, AudioConfigurationChannelsLevelsSdpAndDeletedTracks) {
  const std::string source = test::MakeFixture(
      mp4test::WithAudio(mp4test::Video("libx264", {"-bf", "0", "-threads", "1"}), "aac"), "mp4");
  test::TempDir dir;
  const std::string copy = dir.file("audio.mp4");
  MP4FileHandle in = MP4Read(source.c_str());
  MP4FileHandle out = MP4Create(copy.c_str());
  ASSERT_TRUE(in && out);
  const MP4TrackId video = MP4CloneTrack(in, MP4FindTrackId(in, 0), out);
  const MP4TrackId audioIn = MP4FindTrackId(in, 1);
  const MP4TrackId audio = MP4CloneTrack(in, audioIn, out);
  ASSERT_TRUE(MP4DeleteTrack(out, video));
  // The second deletion finds no such track and must say so.
  EXPECT_FALSE(MP4DeleteTrack(out, video));
  // In bits 00010 0011 0010 000: object type 2, rate index 3 for 48 kHz, channel configuration 2,
  // and three zero bits.
  const uint8_t config[2] = {0x11, 0x90};  // AAC LC, 48 kHz, 2 channels
  EXPECT_TRUE(MP4SetTrackESConfiguration(out, audio, config, 2));
  EXPECT_TRUE(MP4SetTrackIntegerProperty(out, audio, "mdia.minf.stbl.stsd.*[0].channels", 2));
  EXPECT_TRUE(MP4SetODProfileLevel(out, 0x10));
  EXPECT_TRUE(MP4SetAudioProfileLevel(out, 0x29));
  EXPECT_TRUE(MP4SetVideoProfileLevel(out, 0x7F));
  EXPECT_TRUE(MP4SetSessionSdp(out, "v=0\r\n"));
  CopySamples(in, audioIn, out, audio);
  ASSERT_TRUE(MP4Close(out));
  MP4Close(in);

  MP4FileHandle back = MP4Read(copy.c_str());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(MP4GetNumberOfTracks(back), 1u);
  EXPECT_EQ(MP4GetNumberOfTracks(back, MP4_AUDIO_TRACK_TYPE), 1u);
  const MP4TrackId id = MP4FindTrackId(back, 0);
  uint8_t* got = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(MP4GetTrackESConfiguration(back, id, &got, &size));
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(got[0], 0x11);
  EXPECT_EQ(got[1], 0x90);
  MP4Free(got);
  EXPECT_EQ(MP4GetTrackEsdsObjectTypeId(back, id), 0x40);
  EXPECT_EQ(MP4GetTrackAudioChannels(back, id), 2);
  EXPECT_EQ(MP4GetODProfileLevel(back), 0x10);
  EXPECT_EQ(MP4GetAudioProfileLevel(back), 0x29);
  EXPECT_EQ(MP4GetVideoProfileLevel(back), 0x7F);
  // No scene level was set above, and 0xFF is the answer expected for that.
  EXPECT_EQ(MP4GetSceneProfileLevel(back), 0xFF);
  ASSERT_NE(MP4GetSessionSdp(back), nullptr);
  EXPECT_STREQ(MP4GetSessionSdp(back), "v=0\r\n");
  MP4Close(back);
  EXPECT_EQ(ProbeValue(copy, "stream=codec_name,channels"), "aac\n2");
}

TEST(Mp4Writer, LargeAndSmallSamplesKeepTheirPlaces) {
  test::TempDir dir;
  const std::string path = dir.file("mixed.mp4");
  MP4FileHandle out = MP4Create(path.c_str());
  ASSERT_NE(out, nullptr);
  const MP4TrackId a = MP4AddAC3AudioTrack(out, 48000, 0, 8, 0, 2, 0, 10);
  const MP4TrackId b = MP4AddAC3AudioTrack(out, 48000, 0, 8, 0, 2, 0, 10);
  std::vector<std::vector<uint8_t>> written;
  for (uint32_t i = 0; i < 12; ++i) {
    // Samples 0, 3, 6 and 9 have 307,200 bytes and a few more; the others have 101 to 111. Large
    // ones thus fall on both tracks, between small ones.
    const size_t size = i % 3 == 0 ? (size_t(300) << 10) + i : 100 + i;  // some beyond the write buffer's cut-off
    // Size and fill byte both differ for each i, so a sample read from the wrong place cannot pass
    // for another.
    written.emplace_back(size, uint8_t(i * 7 + 1));
    ASSERT_TRUE(MP4WriteSample(out, i % 2 ? b : a, written.back().data(), uint32_t(size), 1536));
  }
  ASSERT_TRUE(MP4Close(out));
  MP4FileHandle in = MP4Read(path.c_str());
  ASSERT_NE(in, nullptr);
  for (uint32_t i = 0; i < 12; ++i) {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    // Even i went to a and odd i to b, so i = 0 and 1 are sample 1 of their tracks and i = 7 is
    // sample 4 of b.
    ASSERT_TRUE(MP4ReadSample(in, i % 2 ? b : a, i / 2 + 1, &bytes, &size));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), written[i]) << i;
    MP4Free(bytes);
  }
  MP4Close(in);
}

// What the kernel counts for this process, threads that have ended
// included (the file is written by a thread of its own): write calls and
// bytes.
struct WriteCount {
  uint64_t calls = 0, bytes = 0;
};
// The counters cover the process's whole life, so callers subtract two readings. If the file
// cannot be read, the result is all zeros.
WriteCount ProcessWrites() {
  // Plain system calls: the counting itself must write nothing.
  char text[1024] = {};
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // One byte is held back so that the zero-filled array still ends the text for strstr.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  WriteCount c;
  if (n <= 0) return c;
  const char* calls = std::strstr(text, "syscw:");
  const char* bytes = std::strstr(text, "wchar:");
  // Both labels are six characters long, and strtoull skips the blank after the colon.
  if (calls) c.calls = std::strtoull(calls + 6, nullptr, 10);
  if (bytes) c.bytes = std::strtoull(bytes + 6, nullptr, 10);
  return c;
}

// Samples of any size reach the file in writes of at most 256 KiB (larger
// writes cost more per byte), and small samples are still gathered into
// such writes rather than written one by one.
TEST(Mp4Writer, SampleBytesGoOutInWritesOfAtMost256KiB) {
  constexpr uint64_t kPiece = 256 << 10;
  test::TempDir dir;
  const std::string path = dir.file("pieces.mp4");
  // Five runs of 40 samples: the first of each run has the listed size, the other 39 have 1,001 to
  // 1,039 bytes. The fill byte, written.size() * 13 + 5, does not repeat within the 200 samples,
  // so samples that changed places are noticed.
  std::vector<std::vector<uint8_t>> written;
  // Large samples (one exactly a piece, some of several pieces) between
  // runs of small ones.
  for (const size_t size : {size_t(2) << 20, size_t(100), kPiece, size_t(600000), size_t(3) << 20})
    for (size_t i = 0; i < 40; ++i) written.emplace_back(i == 0 ? size : 1000 + i, uint8_t(written.size() * 13 + 5));
  const WriteCount before = ProcessWrites();
  MP4FileHandle out = MP4Create(path.c_str());
  ASSERT_NE(out, nullptr);
  const MP4TrackId t = MP4AddAC3AudioTrack(out, 48000, 0, 8, 0, 2, 0, 10);
  for (const auto& sample : written) ASSERT_TRUE(MP4WriteSample(out, t, sample.data(), uint32_t(sample.size()), 1536));
  ASSERT_TRUE(MP4Close(out));
  // Read only after the close, by which time the sample table and the last piece have been written
  // too.
  const WriteCount after = ProcessWrites();
  const uint64_t bytes = after.bytes - before.bytes;
  const uint64_t calls = after.calls - before.calls;
  EXPECT_GE(bytes, uint64_t(std::filesystem::file_size(path)));
  // No call wrote more than a piece; and only the header patch, the sample
  // table and a partial first and last piece (the pieces start inside a
  // page) come on top of the whole pieces, besides the two small writes a
  // sanitizer build makes when the file's writing thread starts and ends.
  EXPECT_GE(calls, (bytes + kPiece - 1) / kPiece);
  // For 1,000,000 bytes the lower bound rounds 3.8 pieces up to 4 calls, and this upper bound
  // allows 3 + 4 + 2 = 9. Writing the small samples one by one would alone take over 190 calls.
  EXPECT_LE(calls, bytes / kPiece + 4 + 2);

  MP4FileHandle in = MP4Read(path.c_str());
  ASSERT_NE(in, nullptr);
  for (uint32_t i = 0; i < written.size(); ++i) {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(MP4ReadSample(in, t, i + 1, &bytes, &size));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing vectors of up to 3 MiB.
    EXPECT_TRUE(std::vector<uint8_t>(bytes, bytes + size) == written[i]) << i;
    MP4Free(bytes);
  }
  MP4Close(in);
}

TEST(Mp4Writer, RefusesWhatItCannotWrite) {
  test::TempDir dir;
  EXPECT_EQ(MP4Create(""), nullptr);
  // The parent folders do not exist, and creating a file is not expected to make them.
  EXPECT_EQ(MP4Create(dir.file("no/such/folder.mp4").c_str()), nullptr);
  MP4FileHandle out = MP4Create(dir.file("x.mp4").c_str());
  ASSERT_NE(out, nullptr);
  const uint8_t byte = 0;
  EXPECT_FALSE(MP4WriteSample(out, 1, &byte, 1, 1));  // no such track
  const MP4TrackId t = MP4AddAC3AudioTrack(out, 48000, 0, 8, 0, 2, 0, 10);
  EXPECT_FALSE(MP4WriteSample(out, t, &byte, 1, uint64_t(1) << 32));  // duration beyond the table's 32 bits
  EXPECT_FALSE(MP4AddColr(out, t, 1, 1, 1));                         // not a video track
  // The refusals above must leave the handle usable: a valid sample is still accepted and the file
  // closes properly.
  EXPECT_TRUE(MP4WriteSample(out, t, &byte, 1, 1536));
  EXPECT_TRUE(MP4Close(out));
  MP4FileHandle in = MP4Read(dir.file("x.mp4").c_str());
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(MP4CloneTrack(in, 99, in), MP4_INVALID_TRACK_ID);
  EXPECT_FALSE(MP4WriteSample(in, MP4FindTrackId(in, 0), &byte, 1, 1));  // a read handle takes no samples
  MP4Close(in);
}

}  // namespace
}  // namespace orv
