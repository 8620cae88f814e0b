#include <gtest/gtest.h>

#include <algorithm>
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
      const uint64_t us =
          MP4ConvertFromTrackTimestamp(in, l.in, MP4GetSampleTime(in, l.in, l.next), MP4_USECS_TIME_SCALE);
      if (us < best) {
        best = us;
        pick = &l;
      }
    }
    if (!pick) break;
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    MP4Duration duration = 0, offset = 0;
    bool sync = false;
    ASSERT_TRUE(MP4ReadSample(in, pick->in, pick->next, &bytes, &size, nullptr, &duration, &offset, &sync));
    EXPECT_TRUE(MP4WriteSample(out, pick->out, bytes, size, duration, offset, sync));
    MP4Free(bytes);
    ++pick->next;
  }
  EXPECT_TRUE(MP4Close(out));
  MP4Close(in);
}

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
  EXPECT_EQ(test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", copy, "-f", "null", "-"}, &out), 0);
  mp4test::ExpectSamplesMatchFfprobe(copy);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Mp4WriterRoundTrip, ::testing::ValuesIn(mp4test::MediaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
