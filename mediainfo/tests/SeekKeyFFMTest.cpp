#include "mediainfo/SeekKeyFFM.h"

#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "testsupport/Fixtures.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace orv {
namespace {

// 44 s at 25 fps with a keyframe every 50 frames (2000 ms) and no B-frames.
std::string KeyEvery2s() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=44:size=64x48:rate=25", "-c:v", "mpeg4", "-g",
                            "50", "-bf", "0", "-sc_threshold", "1000000000"},
                           "avi");
}

// Keyframe times in ms as ffprobe sees them when it decodes keyframes only.
std::vector<int32_t> FfprobeKeyTimes(const std::string& path) {
  const std::string out = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                                         "-show_entries", "frame=pts_time", "-of", "csv=p=0"},
                                        path);
  std::vector<int32_t> keys;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    if (end > pos) keys.push_back(static_cast<int32_t>(std::lround(std::atof(out.substr(pos, end - pos).c_str()) * 1000)));
    pos = end + 1;
  }
  return keys;
}

std::vector<int32_t> Window(const SMediaSeekKeyFFMClass& index) {
  return std::vector<int32_t>(index.KeyTimes, index.KeyTimes + index.KeyTimeCount);
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t t = from; t <= to; t += 2000) v.push_back(t);
  return v;
}

class SeekKeyFFM : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = KeyEvery2s();
    ASSERT_FALSE(path_.empty());
    ASSERT_TRUE(index_.Open(QString::fromStdString(path_)));
  }
  std::string path_;
  SMediaSeekKeyFFMClass index_;
};

TEST_F(SeekKeyFFM, OpenReadsFrameRateAndKind) {
  EXPECT_EQ(index_.Kind, kSeekKeyFfm);
  EXPECT_EQ(index_.Opened, 1);
  EXPECT_EQ(index_.AllKeyFrames, 0);
  EXPECT_FLOAT_EQ(index_.FrameRate, 25.0f);
  EXPECT_EQ(index_.FrameMs, 40);
  EXPECT_EQ(index_.FileName, QString::fromStdString(path_));
  EXPECT_EQ(index_.KeyTimeCount, 0);
  EXPECT_EQ(index_.PrevKeyTime(5000), -1);
  EXPECT_EQ(index_.NextFrameTime(5000), -1);
}

// The window cases: a first window, a wider one reusing it, a narrower one
// appending old times, and a jump away from it.
TEST_F(SeekKeyFFM, WindowReusesWhatThePreviousWindowFound) {
  index_.CollectKeyTimes(0, 5000, 25000, 200);
  EXPECT_EQ(Window(index_), Range(0, 26000));

  // Copies the old times and reads again only from 25000: 26000 stands twice.
  index_.CollectKeyTimes(0, 10000, 30000, 200);
  std::vector<int32_t> want = Range(0, 26000);
  want.push_back(26000);
  want.push_back(28000);
  want.push_back(30000);
  EXPECT_EQ(Window(index_), want);

  SMediaSeekKeyFFMClass narrow;
  ASSERT_TRUE(narrow.Open(QString::fromStdString(path_)));
  narrow.CollectKeyTimes(0, 5000, 25000, 200);
  // Does not reach past the old window: reads 0..8000 and appends 10000.. from it.
  narrow.CollectKeyTimes(0, 6000, 26000, 200);
  EXPECT_EQ(Window(narrow), Range(0, 26000));
}

TEST_F(SeekKeyFFM, JumpAwayStartsReadingAQuarterIn) {
  index_.CollectKeyTimes(0, 2000, 4000, 200);
  EXPECT_EQ(Window(index_), Range(0, 4000));
  // center - from = 20000: reading starts at 6000 + 5000, from the key before it.
  index_.CollectKeyTimes(6000, 26000, 46000, 200);
  EXPECT_EQ(Window(index_), Range(10000, 42000));
  // A time before the window is searched in the file, not taken from the window.
  EXPECT_EQ(index_.NextKeyTime(3000), 10000);
  EXPECT_EQ(index_.FindKeyTime(3000), 2000);
  EXPECT_EQ(index_.FindKeyTime(11000), 12000);
}

TEST_F(SeekKeyFFM, PanelKeepsEightTimesAtMostFourUpToTheCentre) {
  QObject panel;
  index_.Panel = &panel;
  index_.CollectKeyTimes(0, 10000, 30000, 200);
  EXPECT_EQ(Window(index_), Range(6000, 20000));
}

TEST_F(SeekKeyFFM, PreviousAndNextKeysMatchFfprobe) {
  const std::vector<int32_t> keys = FfprobeKeyTimes(path_);
  ASSERT_EQ(keys.size(), 22u);
  index_.CollectKeyTimes(0, 14000, 42000, 200);
  ASSERT_EQ(Window(index_), keys);
  for (int32_t ms : {0, 1, 1999, 2000, 2001, 13000, 41999, 42000, 43000}) {
    SCOPED_TRACE(ms);
    int32_t prev = -1;
    int32_t next = -1;
    for (int32_t k : keys) {
      if (k < ms) prev = k;
      if (k > ms && next < 0) next = k;
    }
    if (ms == 0) prev = 0;  // a window starting at 0 answers 0 for 0
    EXPECT_EQ(index_.PrevKeyTime(ms), prev);
    EXPECT_EQ(index_.NextKeyTime(ms), next);
    EXPECT_EQ(index_.FrameTime(ms), ms);
    EXPECT_EQ(index_.NextFrameTime(ms), ms + 1);
  }
  // Seeking snaps to the key at or before the time, read from the file.
  EXPECT_EQ(index_.SearchKeyTime(13000), 12000);
  EXPECT_EQ(index_.SearchKeyTime(0), 0);
}

// H.264 in Matroska and in a transport stream: the keyframes come from the
// bitstream test, and their times are the pictures' presentation times from
// the file start, as the player shows them, rounded down to the millisecond.
TEST(SeekKeyFFMH264, KeysAreThePicturesPresentationTimes) {
  for (const char* format : {"matroska", "mpegts"}) {
    SCOPED_TRACE(format);
    const std::string path = test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=duration=12:size=64x48:rate=25", "-c:v", "libx264", "-x264-params",
         "keyint=50:min-keyint=50:scenecut=0", "-f", format},
        std::string(format) == "mpegts" ? "ts" : "mkv");
    const std::vector<int32_t> keys = FfprobeKeyTimes(path);
    ASSERT_EQ(keys.size(), 6u);
    SMediaSeekKeyFFMClass index;
    ASSERT_TRUE(index.Open(QString::fromStdString(path)));
    const int64_t startMs = index.FormatContext->start_time / 1000;
    index.CollectKeyTimes(0, 4000, 12000, 200);
    std::vector<int32_t> want;
    for (int32_t k : keys) want.push_back(static_cast<int32_t>(k - startMs));
    EXPECT_EQ(Window(index), want);
  }
}

// A seek by time in a transport stream lands on any picture, not on a key:
// the search must still answer the key at or before the time (the first key
// when none lies before it), as it does in Matroska, whose index lands on keys.
TEST(SeekKeyFFMH264, SearchAnswersTheKeyAtOrBeforeTheTime) {
  const struct {
    const char* ext;
    std::vector<std::string> muxer;
  } files[] = {{"ts", {"-f", "mpegts"}}, {"m2ts", {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}}, {"mkv", {}}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.ext);
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=duration=12:size=64x48:rate=25", "-c:v", "libx264",
                                  "-bf", "2", "-x264-params", "keyint=50:min-keyint=50:scenecut=0"};
    args.insert(args.end(), file.muxer.begin(), file.muxer.end());
    const std::string path = test::MakeFixture(args, file.ext);
    ASSERT_FALSE(path.empty());
    const std::vector<int32_t> keys = FfprobeKeyTimes(path);
    ASSERT_EQ(keys.size(), 6u);
    SMediaSeekKeyFFMClass index;
    ASSERT_TRUE(index.Open(QString::fromStdString(path)));
    const int32_t startMs = static_cast<int32_t>(index.FormatContext->start_time / 1000);
    std::vector<int32_t> rel;
    for (int32_t k : keys) rel.push_back(k - startMs);
    for (int32_t ms : {0, 1, 1999, 2000, 2100, 2500, 3999, 6000, 7000, 9500, 11900}) {
      SCOPED_TRACE(ms);
      int32_t want = rel.front();
      for (int32_t k : rel)
        if (k <= ms) want = k;
      EXPECT_EQ(index.SearchKeyTime(ms), want);
      // An empty window sends FindKeyTime to the same search.
      SMediaSeekKeyFFMClass fresh;
      ASSERT_TRUE(fresh.Open(QString::fromStdString(path)));
      EXPECT_EQ(fresh.FindKeyTime(ms), want);
    }
  }
}

// A transport stream with a single key, at its start (a seek there lands on
// any picture, not on the key): the search steps back a few times only, so it reads a bounded stretch before the time instead of the whole
// file up to it, and answers what it found (nothing past a late time).
TEST(SeekKeyFFMH264, SearchWithoutNearbyKeyStepsBackAFewTimesOnly) {
  const std::string path = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=30:size=64x48:rate=25", "-c:v",
                                              "libx264", "-bf", "0", "-x264-params",
                                              "keyint=1000:min-keyint=1000:scenecut=0", "-f", "mpegts"},
                                             "ts");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(FfprobeKeyTimes(path).size(), 1u);
  const struct {
    int32_t ms;
    int32_t want;
    int32_t passes;
  } cases[] = {
      {20000, -1, 5},  // 20, 19, 17, 13 and 5 s: the key at 0 is out of reach
      {5000, 0, 4},    // 5, 4, 2 and 0 s: the last step reaches the file start
      {500, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    SMediaSeekKeyFFMClass index;
    ASSERT_TRUE(index.Open(QString::fromStdString(path)));
    EXPECT_EQ(index.SearchKeyTime(c.ms), c.want);
    EXPECT_EQ(index.SearchPasses, c.passes);
  }
}

// FLV1 video that starts 25 ms after the audio, which is stream 0: the seek to
// the start finds no video keyframe at or before 0 and fails; the retries
// from 10, 100 and 1000 ms must still give every keyframe ffprobe sees.
TEST(SeekKeyFFMFlv, VideoStartingAfterTheAudioKeepsEveryKeyframe) {
  const std::string path = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=6", "-itsoffset", "0.025", "-f", "lavfi",
       "-i", "testsrc=duration=6:size=64x48:rate=25", "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v",
       "flv1", "-g", "25", "-f", "flv"},
      "flv");
  ASSERT_FALSE(path.empty());
  const std::vector<int32_t> keys = FfprobeKeyTimes(path);
  ASSERT_GE(keys.size(), 5u);
  ASSERT_GT(keys[0], 0);
  SMediaSeekKeyFFMClass index;
  ASSERT_TRUE(index.Open(QString::fromStdString(path)));
  const int64_t startMs = index.FormatContext->start_time > 0 ? index.FormatContext->start_time / 1000 : 0;
  std::vector<int32_t> want;
  for (int32_t k : keys) want.push_back(static_cast<int32_t>(std::max<int64_t>(k - startMs, 0)));
  index.CollectKeyTimes(0, 2000, 6000, 200);
  EXPECT_EQ(Window(index), want);
  EXPECT_EQ(index.SearchKeyTime(0), want[0]);
}

TEST(SeekKeyFFMOpen, IntraOnlyVideoAndFilesWithoutVideo) {
  SMediaSeekKeyFFMClass index;
  const std::string mjpeg = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=0.4:size=64x48:rate=10", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p"},
      "avi");
  ASSERT_TRUE(index.Open(QString::fromStdString(mjpeg)));
  EXPECT_EQ(index.AllKeyFrames, 1);
  EXPECT_EQ(index.FrameMs, 100);

  const std::string audio =
      test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.4"}, "wav");
  EXPECT_FALSE(index.Open(QString::fromStdString(audio)));
  EXPECT_EQ(index.Opened, 0);
  EXPECT_TRUE(index.FileName.isEmpty());
  EXPECT_EQ(index.Engine, nullptr);
  EXPECT_EQ(index.FindKeyTime(0), -1);
}

// A WMV muxed by GStreamer times its pictures from 1,000 hours on and its
// sound from 0, with all the sound stored first: the generic index (the
// fall-back when the file's own index cannot open it) reads the pictures on
// the timeline the streams share and answers their keys, one a second, as
// the WMV index does, whatever the sound's rate.
TEST(SeekKeyFFMWmv, GStreamerFileKeysAreOnTheSharedTimeline) {
  for (int rate : {48000, 44100}) {
    SCOPED_TRACE(rate);
    const std::string path = test::WmvMuxedByGStreamerWithStereo(rate);
    ASSERT_FALSE(path.empty());
    SMediaSeekKeyFFMClass index;
    ASSERT_TRUE(index.Open(QString::fromStdString(path)));
    index.CollectKeyTimes(0, 2000, 4000, 200);
    EXPECT_EQ(Window(index), (std::vector<int32_t>{0, 1000, 2000, 3000}));
    for (const auto& [ms, want] : std::vector<std::pair<int32_t, int32_t>>{
             {0, 0}, {999, 0}, {1000, 1000}, {1500, 1000}, {2999, 2000}, {3500, 3000}}) {
      SCOPED_TRACE(ms);
      SMediaSeekKeyFFMClass fresh;
      ASSERT_TRUE(fresh.Open(QString::fromStdString(path)));
      EXPECT_EQ(fresh.FindKeyTime(ms), want);
    }
  }
}

// A program stream muxed by GStreamer stamps the B-picture after its first
// key with that key's decoding time: the index still reads the file from
// its first key, one a second, as ffprobe sees them.
TEST(SeekKeyFFMProgramStream, GStreamerFileKeysStartAtTheFirstKey) {
  const std::string path = test::H264ProgramStreamMuxedByGStreamer(false);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(FfprobeKeyTimes(path), (std::vector<int32_t>{0, 1000, 2000}));
  SMediaSeekKeyFFMClass index;
  ASSERT_TRUE(index.Open(QString::fromStdString(path)));
  index.CollectKeyTimes(0, 1000, 3000, 200);
  EXPECT_EQ(Window(index), (std::vector<int32_t>{0, 1000, 2000}));
  SMediaSeekKeyFFMClass fresh;
  ASSERT_TRUE(fresh.Open(QString::fromStdString(path)));
  EXPECT_EQ(fresh.FindKeyTime(500), 0);
}

int64_t g_laterNs = 0;
int64_t LaterNow() { return g_laterNs; }

// The same file once it has settled (unchanged for more than two seconds;
// the clock that tells it runs an hour ahead), probed as the clip list
// probes it: the index takes over the input that probe left parked, and
// still reads the pictures' first packets from the file start.
TEST(SeekKeyFFMWmv, ASettledProbedFileKeysAreOnTheSharedTimeline) {
  const std::string path = test::WmvMuxedByGStreamerWithStereo(48000);
  ASSERT_FALSE(path.empty());
  using namespace std::chrono;
  g_laterNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
  SetContainerDetectClock(&LaterNow);
  FfmDropParkedInputs();
  KsMediaInfo info;
  ASSERT_TRUE(ProbeFFmpegFile(QString::fromStdString(path), &info, nullptr));
  EXPECT_EQ(FfmParkedInputCount(), 1u);
  const uint64_t takes = FfmParkedInputTakeCount();
  SMediaSeekKeyFFMClass index;
  ASSERT_TRUE(index.Open(QString::fromStdString(path)));
  EXPECT_EQ(FfmParkedInputTakeCount(), takes + 1);
  index.CollectKeyTimes(0, 2000, 4000, 200);
  EXPECT_EQ(Window(index), (std::vector<int32_t>{0, 1000, 2000, 3000}));
  SetContainerDetectClock(nullptr);
  FfmDropParkedInputs();
}

}  // namespace
}  // namespace orv
