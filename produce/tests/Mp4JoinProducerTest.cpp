// The MP4 join producer on files the ffmpeg program made: the request picks
// it for MP4 clips, the joined file decodes clean and lasts what the clips
// say, clips start on sync samples, and lost samples or a failed write fail
// the run.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <map>
#include <filesystem>
#include <sstream>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/Mp4Handle.h"
#include "mediainfo/SeekKeyMP4.h"
#include "mediainfo/ProbeDispatcher.h"
#include "produce/PdceLLessMp4.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// H.264 with two B-frames and a keyframe every 0.4 s, with AAC; `pattern`
// makes files that differ in content but not in format.
std::string H264Aac(const std::string& pattern, const std::string& seconds) {
  return test::MakeFixture({"-f", "lavfi", "-i", pattern + "=duration=" + seconds + ":size=64x48:rate=25", "-f",
                            "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-threads", "1", "-g", "10",
                            "-keyint_min", "10", "-sc_threshold", "0", "-bf", "2", "-c:a", "aac"},
                           "mp4");
}

std::string AacOnly() {
  return test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "aac"},
                           "mp4");
}

// A clip item as the clip list makes it from the probed file.
SClipItem* Mp4Clip(const std::string& path, int32_t start, int32_t end) {
  KsMediaInfo info;
  if (!ProbeMediaFile(Q(path), &info, nullptr)) return nullptr;
  return test::ClipFromInfo(Q(path), info, start, end);
}

std::vector<int32_t> KeyTimes(const std::string& path) {
  std::istringstream in(test::Ffprobe(
      {"-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries", "frame=pts_time", "-of", "csv=p=0"}, path));
  std::vector<int32_t> times;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) times.push_back(int32_t(std::lround(std::stod(line) * 1000)));
  return times;
}

double FormatSeconds(const std::string& path) {
  return std::stod(test::Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, path));
}

class Mp4JoinProducer : public test::JoinRequestTest {
 protected:
  void SetUp() override { PrepareJoin(out, 5, 8); }

  test::TempDir dir;
  QString out = Q(dir.file("joined.mp4"));
};

TEST_F(Mp4JoinProducer, ThreeClipsTwoCutOneWhole) {
  const std::string a = H264Aac("testsrc", "4");
  const std::string b = H264Aac("testsrc2", "3");
  ASSERT_TRUE(Add(Mp4Clip(a, 1100, 2900)));
  ASSERT_TRUE(Add(Mp4Clip(b, 500, 1700)));
  ASSERT_TRUE(Add(Mp4Clip(a, 0, -1)));
  ASSERT_EQ(list.GetItem(0)->MediaL(), kProberMp4);
  EXPECT_EQ(work.ChooseProducer(), PdceProducerKind::Mp4);
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();

  const auto clips = rec.Clips();
  ASSERT_EQ(clips.size(), 3u);
  double sumMs = 0;
  size_t keyCount = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(i);
    const SPdceClipInfo& c = clips[i];
    const std::vector<int32_t> keys = KeyTimes(c.FileName.toStdString());
    // The clip starts on the last keyframe at or before the start asked for.
    EXPECT_LE(c.AdjustedStart, c.StartTime);
    int32_t expected = 0;
    for (int32_t k : keys)
      if (k <= c.StartTime) expected = k;
    EXPECT_EQ(c.AdjustedStart, expected);
    sumMs += c.EndTime - c.AdjustedStart;
    for (int32_t k : keys) keyCount += (k >= c.AdjustedStart && k < c.EndTime) ? 1 : 0;
  }
  EXPECT_EQ(clips[0].AdjustedStart, 800);
  EXPECT_EQ(clips[1].AdjustedStart, 400);
  EXPECT_EQ(clips[2].AdjustedStart, 0);

  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  EXPECT_NEAR(FormatSeconds(joined) * 1000.0, sumMs, 40.0);
  // Every sample of the three ranges is there, video and audio alike.
  const auto rows = test::ParseCompact(
      test::Ffprobe({"-show_entries", "stream=codec_type,duration,nb_frames", "-of", "compact=p=0"}, joined));
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_NEAR(std::stod(row.at("duration")) * 1000.0, sumMs, 40.0) << row.at("codec_type");
  EXPECT_EQ(KeyTimes(joined).size(), keyCount);
  EXPECT_TRUE(rec.HasLog(test::Lang("Base", "Completed")));
  EXPECT_EQ(rec.Progress().back(), 1000);
}

// A stop as the second clip begins fails the run and leaves what was at the
// destination as it was, with no temporary file beside it.
TEST_F(Mp4JoinProducer, StopInTheSecondClipLeavesTheDestinationAsItWas) {
  const std::string a = H264Aac("testsrc", "4");
  ASSERT_TRUE(Add(Mp4Clip(a, 0, 2000)));
  ASSERT_TRUE(Add(Mp4Clip(a, 2000, -1)));
  const test::Bytes before = {0x6F, 0x6C, 0x64};
  test::WriteFileBytes(out.toStdString(), before);
  bool stopped = false;
  const QString secondClip = test::Lang("Orve1", "Clip") + " 2";
  rec.onLog = [&](const QString& line) {
    if (!stopped && line.contains(secondClip)) {
      stopped = true;
      work.Stop();
    }
  };
  ASSERT_TRUE(Run());
  EXPECT_TRUE(stopped);
  EXPECT_EQ(rec.Result(), E_FAIL);
  ASSERT_EQ(rec.Clips().size(), 1u);
  EXPECT_EQ(test::ReadFileBytes(out.toStdString()), before);
  const auto folder = std::filesystem::path(out.toStdString()).parent_path();
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) entries += e.path() != out.toStdString();
  EXPECT_EQ(entries, 0u);
}

TEST(RescaleTime, IntegerAndWidePaths) {
  EXPECT_EQ(RescaleTime(1001, 30000, 90000), 3003u);
  EXPECT_EQ(RescaleTime(5, 0, 90000), 5u);
  EXPECT_EQ(RescaleTime(5, 90000, 0), 5u);
  EXPECT_EQ(RescaleTime(7, 44100, 44100), 7u);
  EXPECT_EQ(RescaleTime(1024, 48000, 1000000), 21333u);  // rounded down
  // Too wide for the integer product, small enough for the result.
  const uint64_t big = uint64_t{1} << 48;
  EXPECT_EQ(RescaleTime(big, 3, 90000), uint64_t(double(big) * 90000.0 / 3.0 + 0.5));
  EXPECT_EQ(RescaleTime(uint64_t{1} << 60, 3, 90000), ~uint64_t{0});
  EXPECT_EQ(RescaleTime(~uint64_t{0}, 1, 90000), ~uint64_t{0});  // saturates, no overflow
}

// A source whose table places some video samples outside the file (two
// damaged chunk offsets) while the samples after them are there: the samples
// that cannot be read are left out, each named in the log (the rest
// counted), and the samples around them are in the output.
TEST_F(Mp4JoinProducer, UnreadableSamplesAreSkippedAndLogged) {
  const std::string copy = dir.file("source.mp4");
  test::Bytes bytes = test::ReadFileBytes(H264Aac("testsrc", "4"));
  // The first chunk offset table is the video track's (track 1).
  const std::string tag = "stco";
  const auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
  ASSERT_NE(at, bytes.end());
  const size_t table = size_t(at - bytes.begin()) + 4 + 4;  // after the type, version and flags
  const uint32_t count = uint32_t(bytes[table]) << 24 | uint32_t(bytes[table + 1]) << 16 |
                         uint32_t(bytes[table + 2]) << 8 | bytes[table + 3];
  ASSERT_GE(count, 4u);
  for (uint32_t chunk : {count / 2 - 1, count / 2}) {
    const size_t entry = table + 4 + size_t(chunk) * 4;
    for (size_t k = 0; k < 4; ++k) bytes[entry + k] = k == 3 ? 0x00 : 0xFF;
  }
  test::WriteFileBytes(copy, bytes);
  ASSERT_TRUE(Add(Mp4Clip(copy, 0, -1)));
  ASSERT_TRUE(Run());
  EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string log = rec.LogText();
  EXPECT_NE(log.find("of track 1 could not be read and is skipped."), std::string::npos) << log;
  EXPECT_EQ(log.find("Data is missing"), std::string::npos) << log;
  const auto rows = test::ParseCompact(
      test::Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=nb_frames", "-of", "compact=p=0"},
                    out.toStdString()));
  ASSERT_EQ(rows.size(), 1u);
  const int frames = std::stoi(rows[0].at("nb_frames"));
  EXPECT_GT(frames, 20);
  EXPECT_LT(frames, 100);
  // The pictures after the damage are there: the output ends with the source.
  EXPECT_NEAR(FormatSeconds(out.toStdString()), 4.0, 0.1);
}

TEST_F(Mp4JoinProducer, FailedWriteFailsTheRun) {
  const std::string a = H264Aac("testsrc", "4");
  const std::string small = dir.file("small");
  std::filesystem::create_directory(small);
  test::SmallFileSystem fs(small, "64k");
  if (!fs.ok()) GTEST_SKIP() << fs.why();
  work.DestinationPath = Q(small + "/joined.mp4");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Add(Mp4Clip(a, 0, -1)));
  ASSERT_TRUE(Run());
  EXPECT_EQ(rec.Result(), E_FAIL);
  EXPECT_NE(rec.LogText().find("Could not write to the output file."), std::string::npos) << rec.LogText();
  // Said as the other producers say it.
  EXPECT_NE(rec.LogText().find("Could not write to the output file. The disk is full."), std::string::npos)
      << rec.LogText();
}

// The joinability check before writing finds the missing track.
TEST_F(Mp4JoinProducer, LaterClipWithoutMatchingTrackIsRefusedBeforeWriting) {
  ASSERT_TRUE(Add(Mp4Clip(H264Aac("testsrc", "4"), 0, 1000)));
  ASSERT_TRUE(Add(Mp4Clip(AacOnly(), 0, 1000)));
  ASSERT_EQ(work.ChooseProducer(), PdceProducerKind::Mp4);
  ASSERT_TRUE(Run());
  EXPECT_EQ(rec.Result(), E_FAIL);
  EXPECT_NE(rec.LogText().find("The clips cannot be joined."), std::string::npos) << rec.LogText();
  EXPECT_FALSE(QFileInfo::exists(out));
}

// A crafted track without a time scale fails the clip with a line and never
// divides by it.
TEST(Mp4JoinProducerDirect, ZeroTimeScaleFailsTheClip) {
  test::UseEnglishLanguage();
  test::Bytes bytes = test::ReadFileBytes(H264Aac("testsrc", "4"));
  for (size_t i = 4; i + 20 < bytes.size(); ++i) {
    if (bytes[i] == 'm' && bytes[i + 1] == 'd' && bytes[i + 2] == 'h' && bytes[i + 3] == 'd' && bytes[i + 4] == 0) {
      test::PutBE(bytes, i + 16, 0, 4);
      break;
    }
  }
  test::TempDir dir;
  const std::string src = dir.file("zero.mp4");
  test::WriteFileBytes(src, bytes);
  SPdceLLessMp4 producer;
  PdceClipList clips;
  auto clip = std::make_unique<SPdceClipInfo>();
  clip->FileName = Q(src);
  clip->StartTime = 1000;
  clip->EndTime = 3000;
  clips.push_back(std::move(clip));
  producer.Clips = &clips;
  producer.DestinationPath = Q(dir.file("out.mp4"));
  std::vector<QString> lines;
  producer.LogSink = [&](const QString& line) { lines.push_back(line); };
  EXPECT_EQ(producer.Run(), E_FAIL);
  bool named = false;
  for (const QString& line : lines) named = named || line.contains("has no time scale");
  EXPECT_TRUE(named);
  // Nothing was copied, so the output it created is gone.
  EXPECT_FALSE(QFileInfo::exists(producer.DestinationPath));
}

// Clips of one file reuse the file's timeline and track match from the clip
// before; clips of byte-equal copies under other names are opened, described
// and matched afresh. Both joins must write the same bytes, whatever came in
// between.
TEST(Mp4JoinProducerDirect, ClipsOfOneFileJoinLikeClipsOfCopies) {
  test::UseEnglishLanguage();
  test::TempDir dir;
  const std::string f = H264Aac("testsrc", "4");
  // The same coding, but its sound starts 0.3 s after its pictures: an empty
  // edit that gives it a timeline other than f's.
  const std::string g = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=duration=3:size=64x48:rate=25", "-itsoffset", "0.3", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-threads", "1", "-g", "10", "-keyint_min", "10", "-sc_threshold", "0", "-bf", "2", "-c:a", "aac"},
      "mp4");
  std::vector<std::string> copies;
  for (int i = 0; i < 3; ++i) {
    copies.push_back(dir.file("copy" + std::to_string(i) + ".mp4"));
    std::filesystem::copy_file(f, copies.back());
  }
  struct Clip {
    std::string file;
    int32_t start, end;
  };
  const auto join = [&](const std::vector<Clip>& list, const std::string& out, std::vector<SPdceClipInfo>* done) {
    SPdceLLessMp4 producer;
    PdceClipList clips;
    for (const Clip& c : list) {
      auto clip = std::make_unique<SPdceClipInfo>();
      clip->FileName = Q(c.file);
      clip->StartTime = c.start;
      clip->EndTime = c.end;
      clips.push_back(std::move(clip));
    }
    producer.Clips = &clips;
    producer.DestinationPath = Q(out);
    producer.ClipDoneSink = [done](SPdceClipInfo* c) { done->push_back(*c); };
    return producer.Run();
  };
  // Starts off the keys (every 0.4 s) so that each clip moves its start.
  const int32_t a0 = 1100, a1 = 2300, b0 = 500, b1 = 1700;
  const struct {
    const char* name;
    std::vector<Clip> shared, separate;
  } cases[] = {
      {"A B A of one file",
       {{f, a0, a1}, {f, b0, b1}, {f, a0, a1}},
       {{f, a0, a1}, {copies[0], b0, b1}, {copies[1], a0, a1}}},
      {"another file in between",
       {{f, a0, a1}, {g, b0, b1}, {f, a0, a1}, {f, b0, b1}},
       {{f, a0, a1}, {g, b0, b1}, {copies[1], a0, a1}, {copies[2], b0, b1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SPdceClipInfo> sharedDone, separateDone;
    const std::string shared = dir.file("shared.mp4"), separate = dir.file("separate.mp4");
    ASSERT_EQ(join(c.shared, shared, &sharedDone), S_OK);
    ASSERT_EQ(join(c.separate, separate, &separateDone), S_OK);
    EXPECT_TRUE(test::ReadFileBytes(shared) == test::ReadFileBytes(separate));
    ASSERT_EQ(sharedDone.size(), c.shared.size());
    ASSERT_EQ(separateDone.size(), c.shared.size());
    for (size_t i = 0; i < sharedDone.size(); ++i) {
      EXPECT_EQ(sharedDone[i].AdjustedStart, separateDone[i].AdjustedStart) << i;
      EXPECT_EQ(sharedDone[i].EndTime, separateDone[i].EndTime) << i;
    }
    EXPECT_EQ(test::DecodeErrors(shared), "");
    QFile::remove(Q(shared));
    QFile::remove(Q(separate));
  }
}

// ---------------------------------------------------------------- timeline

// Times as the player shows them: libavformat's presentation times less the
// file's start.
struct ShownVideo {
  std::vector<int64_t> framesUs;  // every picture, in display order
  std::vector<int64_t> keysUs;
};

ShownVideo ProbeShownVideo(const std::string& path) {
  const double start = std::stod(test::Ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0"}, path));
  ShownVideo v;
  for (const test::ProbedPacket& p : test::ProbePackets(path, {.streams = "v:0"})) {
    const int64_t us = p.pts * 1000000 / 12800 - int64_t(std::llround(start * 1e6));
    v.framesUs.push_back(us);
    if (p.key) v.keysUs.push_back(us);
  }
  std::sort(v.framesUs.begin(), v.framesUs.end());
  return v;
}

int32_t FloorMs(int64_t us) { return int32_t(us >= 0 ? us / 1000 : -((-us + 999) / 1000)); }

// Presentation start of each stream of a file, as ffprobe reads it after the
// edit lists.
std::map<std::string, double> StreamStarts(const std::string& path) {
  std::map<std::string, double> starts;
  for (const auto& row : test::ParseCompact(
           test::Ffprobe({"-show_entries", "stream=codec_type,start_time", "-of", "compact=p=0"}, path)))
    starts[row.at("codec_type")] = std::stod(row.at("start_time"));
  return starts;
}

// Pictures of the output in display order, in µs of its own timeline.
std::vector<int64_t> OutputFramesUs(const std::string& path) {
  std::vector<int64_t> frames;
  std::istringstream in(test::Ffprobe(
      {"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0"}, path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != "N/A") frames.push_back(std::llround(std::stod(line) * 1e6));
  return frames;
}

using test::PictureHashes;

struct TimelineCase {
  const char* name;
  std::vector<std::string> video;  // encoder options
  int audioRate;
  bool editList;
  bool openGop = false;
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

// 6 s of H.264 (time base 1/12800) with a key every 2 s and AAC, made with
// or without edit lists, so that the first key shows at 0 and the next ones
// where the player shows them.
std::string TimelineSource(const TimelineCase& c) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=duration=6:size=64x48:rate=25", "-f", "lavfi",
                                   "-i", "sine=frequency=440:sample_rate=" + std::to_string(c.audioRate) +
                                             ":duration=6",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-threads", "1",
                                   "-sc_threshold", "0", "-video_track_timescale", "12800"};
  args.insert(args.end(), c.video.begin(), c.video.end());
  for (const char* a : {"-c:a", "aac", "-use_editlist", c.editList ? "1" : "0"}) args.push_back(a);
  return test::MakeFixture(args, "mp4");
}

class Mp4JoinTimeline : public Mp4JoinProducer, public ::testing::WithParamInterface<TimelineCase> {};

// A cut asked just after the second key starts on that key as the player
// shows it, reports that time, and the output starts its sound and its
// pictures together with the pictures of the range and no more.
TEST_P(Mp4JoinTimeline, CutOnTheShownKeyWithSoundInStep) {
  const std::string src = TimelineSource(GetParam());
  const ShownVideo shown = ProbeShownVideo(src);
  ASSERT_GE(shown.keysUs.size(), 3u);
  const int32_t key = FloorMs(shown.keysUs[1]);
  const int32_t nextKey = FloorMs(shown.keysUs[2]);
  SMediaSeekKeyMP4Class index;
  ASSERT_TRUE(index.Open(Q(src)));
  EXPECT_EQ(index.NextKeyTime(key - 1), key);
  EXPECT_EQ(index.PrevKeyTime(key + 30), key);

  ASSERT_TRUE(Add(Mp4Clip(src, key + 30, nextKey)));
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  ASSERT_EQ(rec.Clips().size(), 1u);
  EXPECT_EQ(rec.Clips()[0].AdjustedStart, key);
  EXPECT_EQ(rec.Clips()[0].EndTime, nextKey);

  const std::string joined = out.toStdString();
  // A key of an open GOP becomes an IDR picture: no marking command of the
  // pictures after it names a picture the cut does not hold.
  EXPECT_EQ(test::DecodeErrors(joined), "");
  const auto starts = StreamStarts(joined);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NEAR(starts.at("video"), 0.0, 0.001);
  EXPECT_NEAR(starts.at("audio"), starts.at("video"), 0.001);
  size_t before = 0, inRange = 0;
  for (int64_t f : shown.framesUs) {
    before += f < shown.keysUs[1];
    inRange += f >= shown.keysUs[1] && FloorMs(f) < nextKey;
  }
  const std::vector<std::string> pictures = PictureHashes(joined);
  const std::vector<std::string> source = PictureHashes(src);
  ASSERT_EQ(pictures.size(), inRange);
  ASSERT_GE(source.size(), before + inRange);
  EXPECT_EQ(pictures, std::vector<std::string>(source.begin() + before, source.begin() + before + inRange));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Mp4JoinTimeline,
    ::testing::Values(TimelineCase{"BFramesEditList", {"-g", "50", "-bf", "3"}, 48000, true},
                      TimelineCase{"OneBFrame44k", {"-g", "50", "-bf", "1"}, 44100, true},
                      TimelineCase{"NoBFramesNoEditList", {"-g", "50", "-bf", "0"}, 44100, false},
                      TimelineCase{"BFramesNoEditList", {"-g", "50", "-bf", "3"}, 48000, false},
                      TimelineCase{"OpenGopPyramid", {"-g", "25", "-bf", "3", "-x264-params", "open-gop=1"}, 48000,
                                   true, true}),
    [](const ::testing::TestParamInfo<TimelineCase>& info) { return std::string(info.param.name); });

// Open-GOP H.264 with a B-pyramid (12 s, a key every 2 s, only the first an
// IDR picture), joined from keys 2-4 s and 6-8 s: the later clip starts
// afresh on its key, so every picture of it is shown, in order, after the
// first clip's. The first clip loses the pictures its end key shows before
// itself (they are decoded after that key, which the output cannot show);
// the last clip keeps them, its end key hidden by the output's edit.
TEST_F(Mp4JoinProducer, OpenGopPyramidJoinShowsBothRangesInOrder) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=12:size=96x64:rate=25", "-c:v", "libx264", "-pix_fmt", "yuv420p",
       "-threads", "1", "-x264-params", "open-gop=1:keyint=50:scenecut=0:bframes=3:b-pyramid=normal"},
      "mp4");
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = PictureHashes(src);
  ASSERT_EQ(source.size(), 300u);
  // The pictures key 100 (4 s) shows before itself: decoded after it.
  const ShownVideo shown = ProbeShownVideo(src);
  ASSERT_EQ(shown.framesUs.size(), 300u);
  const std::string order =
      test::Ffprobe({"-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0"}, src);
  std::vector<double> decodeOrder;
  std::istringstream in(order);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) decodeOrder.push_back(std::stod(line));
  ASSERT_EQ(decodeOrder.size(), 300u);
  std::vector<double> sorted = decodeOrder;
  std::sort(sorted.begin(), sorted.end());
  int lead4 = 0;
  bool afterKey = false;
  for (double t : decodeOrder) {
    if (t == sorted[100]) afterKey = true;
    else if (afterKey && t < sorted[100]) ++lead4;
  }
  ASSERT_GT(lead4, 0);

  ASSERT_TRUE(Add(Mp4Clip(src, 2000, 4000)));
  ASSERT_TRUE(Add(Mp4Clip(src, 6000, 8000)));
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  std::vector<std::string> expected(source.begin() + 50, source.begin() + 100 - lead4);
  expected.insert(expected.end(), source.begin() + 150, source.begin() + 200);
  const std::vector<std::string> pictures = PictureHashes(joined);
  std::string named;
  for (const std::string& h : pictures)
    named += std::to_string(std::find(source.begin(), source.end(), h) - source.begin()) + " ";
  EXPECT_EQ(pictures, expected) << named;
}

// A one-picture clip of the source's IDR picture, then a clip from an open
// GOP's key, which starts afresh as an IDR picture: the two IDR pictures in
// a row differ in their idr_pic_id, as H.264 requires.
TEST_F(Mp4JoinProducer, AKeyMadeIdrBehindAnIdrPictureTakesAnotherId) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=12:size=96x64:rate=25", "-c:v", "libx264", "-pix_fmt", "yuv420p",
       "-threads", "1", "-x264-params", "open-gop=1:keyint=50:scenecut=0:bframes=3:b-pyramid=normal"},
      "mp4");
  ASSERT_FALSE(src.empty());
  ASSERT_EQ(test::H264IdrPicIds(src).at(0), 0);
  ASSERT_TRUE(Add(Mp4Clip(src, 0, 40)));
  ASSERT_TRUE(Add(Mp4Clip(src, 6000, 7000)));
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  const std::vector<int> ids = test::H264IdrPicIds(joined);
  ASSERT_GE(ids.size(), 2u);
  ASSERT_GE(ids[0], 0);
  ASSERT_GE(ids[1], 0) << "the second clip's key is no IDR picture";
  for (size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] >= 0 && ids[i - 1] >= 0) {
        EXPECT_NE(ids[i], ids[i - 1]) << "pictures " << i - 1 << " and " << i;
      }
  }
}

// Two files joined, the second from a key inside it: the first clip's sound
// runs a little past its last picture, so the sound frame the second clip's
// cut starts in belongs wholly before where the track has got to. It is
// left out, not written with a tick of duration: a decoder decodes a frame
// whole, so that frame would overlap the frames around it by a frame.
TEST_F(Mp4JoinProducer, NoSoundFrameOverlapsAnotherAtTheJoin) {
  const auto source = [](const char* pattern) {
    return test::MakeFixture({"-f", "lavfi", "-i", std::string(pattern) + "=duration=4:size=96x64:rate=25", "-f",
                              "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264",
                              "-threads", "1", "-bf", "2", "-g", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
                              "-c:a", "aac", "-b:a", "64k"},
                             "mp4");
  };
  const std::string a = source("testsrc");
  const std::string b = source("testsrc2");
  ASSERT_TRUE(Add(Mp4Clip(a, 0, 3000)));
  ASSERT_TRUE(Add(Mp4Clip(b, 1000, 3000)));
  ASSERT_EQ(work.ChooseProducer(), PdceProducerKind::Mp4);
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  const auto rows = test::ParseCompact(test::Ffprobe(
      {"-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time", "-of", "compact=p=0"}, joined));
  ASSERT_GT(rows.size(), 100u);
  const double frame = 1024.0 / 48000.0;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("sound packet " + std::to_string(i) + " at " + rows[i].at("pts_time"));
    EXPECT_GT(std::stod(rows[i].at("duration_time")), frame / 2);
    if (i > 0) {
      EXPECT_GT(std::stod(rows[i].at("pts_time")) - std::stod(rows[i - 1].at("pts_time")), frame / 2);
    }
  }
}

// Three clips marked on keys with the key index, as Next Keyframe marks
// them: the output holds exactly the pictures shown in the three ranges,
// one after the other without a gap (a picture before a join may stay up
// to one sound frame longer, where the clip's sound runs on), and its sound
// starts with them.
TEST_F(Mp4JoinProducer, ClipsMarkedOnKeysJoinFrameExact) {
  const std::string src =
      TimelineSource({"KeysEverySecond", {"-g", "25", "-bf", "3"}, 44100, true});
  SMediaSeekKeyMP4Class index;
  ASSERT_TRUE(index.Open(Q(src)));
  std::vector<int32_t> keys = {0};
  for (int32_t k = index.NextKeyTime(0); k >= 0; k = index.NextKeyTime(k)) keys.push_back(k);
  ASSERT_GE(keys.size(), 6u);
  const std::vector<std::pair<int32_t, int32_t>> ranges = {{keys[1], keys[2]}, {keys[3], keys[5]}, {keys[0], keys[1]}};
  for (const auto& [from, to] : ranges) ASSERT_TRUE(Add(Mp4Clip(src, from, to)));
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();

  const ShownVideo shown = ProbeShownVideo(src);
  size_t expected = 0;
  for (const auto& [from, to] : ranges)
    for (int64_t f : shown.framesUs) expected += FloorMs(f) >= from && FloorMs(f) < to;
  const std::string joined = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  const std::vector<int64_t> frames = OutputFramesUs(joined);
  EXPECT_EQ(frames.size(), expected);
  for (size_t i = 1; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(frames[i] - frames[i - 1], 39000);
    EXPECT_LT(frames[i] - frames[i - 1], 40000 + 23300);
  }
  const auto starts = StreamStarts(joined);
  EXPECT_NEAR(starts.at("audio"), starts.at("video"), 0.001);
}

}  // namespace
}  // namespace orv
