// MP4 files of the layouts cameras, screen recorders and downloads write:
// the movie header after the media, before it (fast start), and movie
// fragments as the ffmpeg program and GStreamer's muxer write them. The
// record the dispatcher makes and the keys the player's index finds agree
// with ffprobe for each.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/SeekKeyFFM.h"
#include "mediainfo/SeekKeyMP4.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// 6 s of H.264 (a key every 0.8 s, two B-frames) with AAC, in the plain layout.
std::string Plain() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=6:size=64x48:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p", "-threads", "1", "-g", "20", "-keyint_min", "20",
                            "-sc_threshold", "0", "-bf", "2", "-c:a", "aac"},
                           "mp4");
}

struct Layout {
  const char* name;
  bool fragmented;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// The plain file rewritten (streams copied) into the layout.
std::string Make(const Layout& layout) {
  const std::string plain = Plain();
  const std::string name = layout.name;
  if (name == "Plain") return plain;
  if (name == "FastStart") return test::MakeFixture({"-i", plain, "-c", "copy", "-movflags", "faststart"}, "mp4");
  if (name == "FfmpegFragments")
    return test::MakeFixture({"-i", plain, "-c", "copy", "-movflags", "frag_keyframe+empty_moov"}, "mp4");
  // GStreamer's muxer, made once per build folder like the other fixtures.
  const std::string target =
      test::FixtureDir() + "/gst-fragments-" + std::filesystem::path(plain).filename().string();
  if (!std::filesystem::exists(target)) {
    const std::string part = target + ".part" + std::to_string(::getpid());
    const int code = test::RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + plain, "!", "qtdemux",
                                       "name=d", "d.video_0", "!", "queue", "!", "h264parse", "!", "mp4mux",
                                       "fragment-duration=1000", "name=m", "!", "filesink", "location=" + part,
                                       "d.audio_0", "!", "queue", "!", "aacparse", "!", "m."});
    if (code != 0) return "";
    std::filesystem::rename(part, target);
  }
  return target;
}

class Mp4Layout : public ::testing::TestWithParam<Layout> {};

// Duration, streams, picture size, frame rate and sound format as ffprobe
// reads them. A fragmented file is described by the FFmpeg prober.
TEST_P(Mp4Layout, RecordAgreesWithFfprobe) {
  const std::string path = Make(GetParam());
  ASSERT_FALSE(path.empty());
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
  EXPECT_EQ(info.MediaL, GetParam().fragmented ? kProberFFmpeg : kProberMp4);
  EXPECT_EQ(info.MediaT, kFamilyMp4);
  const auto rows = test::ParseCompact(test::Ffprobe(
      {"-show_entries", "stream=codec_type,width,height,sample_rate,channels,avg_frame_rate,duration:format=duration",
       "-of", "compact=p=0"},
      path));
  uint32_t streams = 0;
  for (const auto& row : rows) {
    if (!row.count("codec_type")) {
      EXPECT_NEAR(info.Duration / 1e6, std::stod(row.at("duration")), 0.002);
      continue;
    }
    const KsMediaStreamInfo* s = info.Stream(streams++);
    ASSERT_NE(s, nullptr);
    SCOPED_TRACE(row.at("codec_type"));
    // A stream lasts as long as ffprobe says, up to the sound's priming
    // (one AAC frame), which the MP4 prober counts in the track's duration.
    EXPECT_NEAR(s->Duration / 1e6, std::stod(row.at("duration")), 0.0215);
    if (row.at("codec_type") == "video") {
      EXPECT_EQ(s->Type, kStreamVideo);
      EXPECT_EQ(s->Width, std::stoi(row.at("width")));
      EXPECT_EQ(s->Height, std::stoi(row.at("height")));
      EXPECT_EQ(row.at("avg_frame_rate"), "25/1");
      EXPECT_NEAR(s->Fps1000, 25000, 1);
    } else {
      EXPECT_EQ(s->Type, kStreamAudio);
      EXPECT_EQ(s->SampleRate, uint32_t(std::stoul(row.at("sample_rate"))));
      EXPECT_EQ(s->Channels, uint32_t(std::stoul(row.at("channels"))));
    }
  }
  EXPECT_EQ(streams, 2u);
  EXPECT_EQ(info.StreamCount, 2u);
  EXPECT_EQ(info.VideoStreams, 1);
  EXPECT_EQ(info.AudioStreams, 1);
}

// The keys the player's index answers are the key-flagged video packets, in
// time order. The MP4 index refuses a fragmented file, so that the player
// indexes it through the FFmpeg branch.
TEST_P(Mp4Layout, KeysAreTheKeyFlaggedPackets) {
  const std::string path = Make(GetParam());
  ASSERT_FALSE(path.empty());
  std::vector<int32_t> expected;
  const double start = std::stod(test::Ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0"}, path));
  std::istringstream in(test::Ffprobe(
      {"-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0"}, path));
  for (std::string line; std::getline(in, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.find('K', comma) == std::string::npos) continue;
    expected.push_back(int32_t(std::floor((std::stod(line.substr(0, comma)) - start) * 1000 + 1e-6)));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GE(expected.size(), 7u);

  SMediaSeekKeyMP4Class mp4;
  SMediaSeekKeyFFMClass ffm;
  SMediaSeekKeyRootClass* index = &mp4;
  if (GetParam().fragmented) {
    EXPECT_FALSE(mp4.Open(Q(path)));
    ASSERT_TRUE(ffm.Open(Q(path)));
    ffm.CollectKeyTimes(0, 3000, 6000, 200);
    index = &ffm;
  } else {
    ASSERT_TRUE(mp4.Open(Q(path)));
  }
  std::vector<int32_t> keys;
  if (index->PrevKeyTime(1) == 0) keys.push_back(0);
  for (int32_t k = index->NextKeyTime(0); k >= 0 && keys.size() < 100; k = index->NextKeyTime(k)) keys.push_back(k);
  EXPECT_EQ(keys, expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4Layout,
                         ::testing::Values(Layout{"Plain", false}, Layout{"FastStart", false},
                                           Layout{"FfmpegFragments", true}, Layout{"GstreamerFragments", true}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv
