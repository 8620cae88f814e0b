#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmMatroskaProbe.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
}

namespace orv {
namespace {

std::vector<std::string> Av(std::initializer_list<std::string> codecArgs) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=duration=0.4:size=64x48:rate=25",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.4"};
  a.insert(a.end(), codecArgs);
  return a;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Collects what the engine logs.
struct LogCapture {
  QStringList lines;
  void Attach(SFFMpegFmtClass& e) {
    e.MessageHandler = [this](const char16_t* t) { lines.append(QString::fromUtf16(t)); };
  }
};

TEST(OpenInfo, OpensALocalFileAndKeepsTheInputOpen) {
  const std::string mp4 = test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac"}), "mp4");
  SFFMpegFmtClass engine;
  int inBand = -1;
  AVFormatContext* input = engine.OpenInfo(Q(mp4), 1, &inBand);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input, engine.Input);
  EXPECT_EQ(engine.InputMp4, 1);
  EXPECT_EQ(engine.InStreamCount, 2);
  EXPECT_EQ(engine.MainVideoIndex, 0);
  EXPECT_EQ(engine.MainAudioIndex, 1);
  EXPECT_EQ(inBand, 0);  // parameter sets only in the avcC record
  EXPECT_GT(engine.VideoDurationUs, 0);
  EXPECT_GT(engine.AudioDurationUs, 0);
  EXPECT_EQ(engine.SnapCutToKeyframe, 0);

  const std::string ts = test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac", "-f", "mpegts"}), "ts");
  ASSERT_NE(engine.OpenInfo(Q(ts), 0, &inBand), nullptr);
  EXPECT_EQ(engine.InputMpegTs, 1);
  EXPECT_EQ(engine.InputMp4, 0);
  EXPECT_EQ(inBand, 1);
}

// The in-band answer is the same whichever way the opening reaches it, and a
// reader asked to start at the file start still gives the file's first
// packet first.
TEST(OpenInfo, InBandAnswerLeavesAStartingReaderAtTheFirstPacket) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* ext;
    int inBand;
  } files[] = {
      {"H.264 in a transport stream", Av({"-c:v", "libx264", "-c:a", "aac"}), "ts", 1},
      {"H.265 in a transport stream",
       Av({"-c:v", "libx265", "-x265-params", "log-level=none:keyint=10", "-c:a", "aac"}), "ts", 1},
      {"H.264 in Matroska", Av({"-c:v", "libx264", "-c:a", "aac"}), "mkv", 0},
      {"H.264 in MP4", Av({"-c:v", "libx264", "-c:a", "aac"}), "mp4", 0},
  };
  const auto firstPacket = [](AVFormatContext* input) {
    AVPacket* pkt = av_packet_alloc();
    std::string what = "none";
    if (pkt && av_read_frame(input, pkt) >= 0)
      what = std::to_string(pkt->stream_index) + "/" + std::to_string(pkt->pts) + "/" + std::to_string(pkt->size);
    av_packet_free(&pkt);
    return what;
  };
  const auto everyPacket = [](AVFormatContext* input) {
    std::vector<std::string> all;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(input, pkt) >= 0) {
      all.push_back(std::to_string(pkt->stream_index) + "/" + std::to_string(pkt->pts) + "/" +
                    std::to_string(pkt->dts) + "/" + std::to_string(pkt->size) + "/" + std::to_string(pkt->flags) +
                    "/" + std::to_string(pkt->pos));
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return all;
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = test::MakeFixture(f.args, f.ext);
    ASSERT_FALSE(path.empty());
    SFFMpegFmtClass plain;
    AVFormatContext* input = plain.OpenInfo(Q(path), 1, nullptr);
    ASSERT_NE(input, nullptr);
    const std::string expected = firstPacket(input);
    SFFMpegFmtClass asked;
    int inBand = -1;
    input = asked.OpenInfo(Q(path), 1, &inBand);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(inBand, f.inBand);
    EXPECT_EQ(firstPacket(input), expected);

    // The answer's own pass takes no packet of another stream from the
    // demuxer, and leaves every stream's choice as it found it.
    SFFMpegFmtClass again;
    input = again.OpenInfo(Q(path), 1, nullptr);
    ASSERT_NE(input, nullptr);
    std::vector<AVDiscard> discards;
    for (unsigned i = 0; i < input->nb_streams; ++i) discards.push_back(input->streams[i]->discard);
    int others = 0;
    again.PacketDemuxedHook = [&](const AVPacket* p) { others += p->stream_index != again.MainVideoIndex; };
    EXPECT_EQ(again.ProbeInBandParamSets(), f.inBand);
    again.PacketDemuxedHook = nullptr;
    EXPECT_EQ(others, 0);
    for (unsigned i = 0; i < input->nb_streams; ++i) EXPECT_EQ(input->streams[i]->discard, discards[i]);
    // After it the input reads every packet a plain opening reads.
    SFFMpegFmtClass fresh;
    AVFormatContext* plainInput = fresh.OpenInfo(Q(path), 1, nullptr);
    ASSERT_NE(plainInput, nullptr);
    EXPECT_EQ(everyPacket(input), everyPacket(plainInput));
  }
}

// The in-band answer for a Matroska H.264 file none of whose frames holds a
// parameter set comes from a walk over its blocks' headers, without the pass
// that reads its packets (a file of two keys was read whole looking for a
// third). The answer is the pass's, and where the walk cannot tell (sets in
// the frames, an encoded track, a file cut short) the pass still reads.
TEST(OpenInfo, MatroskaInBandAnswerSkipsThePassWhereNoFrameHoldsSets) {
  // 3 s with a key every 2 s: two keys.
  const auto twoKeys = [](std::initializer_list<std::string> extra) {
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=duration=3:size=64x48:rate=25", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-bf", "2",
                               "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p"};
    a.insert(a.end(), extra);
    a.insert(a.end(), {"-c:a", "aac"});
    return a;
  };
  const std::string plain = test::MakeFixture(twoKeys({}), "mkv");
  const std::string repeated = test::MakeFixture(twoKeys({"-x264-params", "repeat-headers=1"}), "mkv");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(repeated.empty());
  const std::string compressed =
      test::MakeToolFixture("mkvmerge", {"-q", "--compression", "0:zlib", plain, "-o"}, "mkv");
  const auto half = std::to_string(std::filesystem::file_size(plain) / 2);
  const std::string cut = test::MakeToolFixture("sh", {"-c", "head -c " + half + " \"$0\" > \"$1\"", plain}, "mkv");
  ASSERT_FALSE(compressed.empty());
  ASSERT_FALSE(cut.empty());
  const struct {
    const char* name;
    std::string path;
    int inBand;
    uint64_t passes;  // with the walk
  } files[] = {
      {"sets only in the codec private data", plain, 0, 0},
      {"sets in every key (the first key answers)", repeated, 1, 0},
      {"a compressed track", compressed, 0, 1},
      {"cut short", cut, 0, 1},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    // The pass alone, as without the walk.
    FfmSetLightProbeDecoding(false);
    FfmDropParkedInputs();
    SFFMpegFmtClass full;
    int fullAnswer = -1;
    ASSERT_NE(full.OpenInfo(Q(f.path), 0, &fullAnswer), nullptr);
    FfmSetLightProbeDecoding(true);
    FfmDropParkedInputs();
    SFFMpegFmtClass walked;
    int answer = -1;
    const uint64_t passes = FfmInBandPassCount();
    AVFormatContext* input = walked.OpenInfo(Q(f.path), 0, &answer);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(FfmInBandPassCount() - passes, f.passes);
    EXPECT_EQ(answer, f.inBand);
    EXPECT_EQ(answer, fullAnswer);
  }

  // The walk itself: a set in any frame, or a file it cannot read to its end,
  // leaves the answer to the pass.
  const auto walk = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool none = MatroskaTrackHoldsNoH264ParamSets(fd, 4);
    if (fd >= 0) ::close(fd);
    return none;
  };
  EXPECT_TRUE(walk(plain));
  EXPECT_FALSE(walk(repeated));
  EXPECT_FALSE(walk(compressed));
  EXPECT_FALSE(walk(cut));
}

TEST(OpenInfo, BlankPathAnswersNullWithoutTouchingTheEngine) {
  const std::string mp4 = test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac"}), "mp4");
  SFFMpegFmtClass engine;
  AVFormatContext* input = engine.OpenInfo(Q(mp4), 0, nullptr);
  ASSERT_NE(input, nullptr);
  int inBand = 7;
  EXPECT_EQ(engine.OpenInfo(QStringLiteral(" \t\r\n "), 0, &inBand), nullptr);
  EXPECT_EQ(inBand, 0);
  EXPECT_EQ(engine.Input, input);
}

// Clip paths are local files: names that libavformat would read as network,
// pipe or concatenation URLs reach nothing but the file system.
TEST(OpenInfo, PathsThatLookLikeUrlsOpenOnlyLocalFiles) {
  const std::string mp4 = test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac"}), "mp4");
  SFFMpegFmtClass engine;
  LogCapture log;
  log.Attach(engine);
  const QStringList urls = {QStringLiteral("concat:") + Q(mp4) + QStringLiteral("|") + Q(mp4),
                            QStringLiteral("pipe:0"), QStringLiteral("http://127.0.0.1:9/clip.mp4"),
                            QStringLiteral("subfile,,start,0,end,0,,:") + Q(mp4)};
  for (const QString& url : urls) {
    SCOPED_TRACE(url.toStdString());
    EXPECT_EQ(engine.OpenInfo(url, 0, nullptr), nullptr);
  }
  EXPECT_EQ(log.lines.count(QStringLiteral("Failed : Unknown format.")), urls.size());

  // A local file whose name looks like a URL is still just a file.
  test::TempDir dir;
  const std::filesystem::path odd = std::filesystem::path(dir.path()) / "concat:clip.mp4";
  std::filesystem::copy_file(mp4, odd);
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_NE(engine.OpenInfo(QStringLiteral("concat:clip.mp4"), 0, nullptr), nullptr);
  std::filesystem::current_path(cwd);
}

TEST(OpenInfo, ReadErrorIsReportedAndCleanEndIsNot) {
  const std::string ts = test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac", "-f", "mpegts"}), "ts");
  SFFMpegFmtClass engine;
  LogCapture log;
  log.Attach(engine);
  AVFormatContext* input = engine.OpenInfo(Q(ts), 1, nullptr);
  ASSERT_NE(input, nullptr);
  AVPacket* pkt = av_packet_alloc();
  int rc = 0;
  while ((rc = engine.ReadPacket(input, pkt)) >= 0) av_packet_unref(pkt);
  EXPECT_EQ(rc, AVERROR_EOF);
  EXPECT_TRUE(log.lines.isEmpty());

  // The file layer fails in the middle of the file (as a failing disk does).
  ASSERT_NE(engine.OpenInfo(Q(ts), 1, nullptr), nullptr);
  input = engine.Input;
  input->pb->error = AVERROR(EIO);
  input->pb->eof_reached = 1;
  while ((rc = engine.ReadPacket(input, pkt)) >= 0) av_packet_unref(pkt);
  av_packet_free(&pkt);
  EXPECT_EQ(rc, AVERROR(EIO));
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("Failed : Read error : "))) << log.lines[0].toStdString();
}

// A hand-built input: streams with the rates and durations under test.
class SyntheticInput : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = avformat_alloc_context(); }
  void TearDown() override { avformat_free_context(ctx_); }
  AVStream* AddStream(AVMediaType type, AVRational timeBase, int64_t duration) {
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    st->codecpar->codec_type = type;
    st->time_base = timeBase;
    st->duration = duration;
    return st;
  }
  AVFormatContext* ctx_ = nullptr;
  SFFMpegFmtClass engine_;
};

TEST_F(SyntheticInput, FrameRateChoice) {
  struct Case {
    AVRational avg, real;
    bool ok;
    AVRational want;
    double fps;
  };
  const Case cases[] = {
      {{30000, 1001}, {60000, 1001}, true, {30000, 1001}, 30000.0 / 1001},  // interlaced: field rate ignored
      {{0, 0}, {25, 1}, true, {25, 1}, 25.0},
      {{24, 1}, {0, 0}, true, {24, 1}, 24.0},
      {{25, 1}, {50, 2}, true, {50, 2}, 25.0},
      {{2000, 1}, {1000000, 1}, false, {0, 0}, 1.0},  // above 999.999 fps: no rate
  };
  for (const Case& c : cases) {
    AVStream* st = AddStream(AVMEDIA_TYPE_VIDEO, {1, 90000}, 0);
    st->avg_frame_rate = c.avg;
    st->r_frame_rate = c.real;
    AVRational rate{-1, -1};
    AVRational frame{-1, -1};
    EXPECT_EQ(engine_.GetStreamFrameRate(st, &rate, &frame), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(rate.num, c.want.num);
      EXPECT_EQ(rate.den, c.want.den);
      EXPECT_EQ(frame.num, c.want.den);
      EXPECT_EQ(frame.den, c.want.num);
    } else {
      EXPECT_EQ(rate.num, -1);
    }
    EXPECT_DOUBLE_EQ(FfmGetFrameRate(&engine_, st), c.fps);
  }
  // Audio streams have no frame rate: 1.0, and the ratio stays untouched.
  AVStream* audio = AddStream(AVMEDIA_TYPE_AUDIO, {1, 48000}, 0);
  audio->avg_frame_rate = {25, 1};
  int scale = 7, rate = 9;
  FfmGetFrameRateRatio(&engine_, audio, &scale, &rate);
  EXPECT_EQ(scale, 7);
  EXPECT_EQ(rate, 9);
  EXPECT_DOUBLE_EQ(FfmGetFrameRate(&engine_, audio), 1.0);
}

// An audio stream with sample rate 0 leaves its time base undividable; the
// durations must not divide by it.
TEST_F(SyntheticInput, DurationsWithContainerLongerAndAnAudioRateOfZero) {
  AddStream(AVMEDIA_TYPE_VIDEO, {1, 25}, 50);           // 2 s
  AddStream(AVMEDIA_TYPE_AUDIO, {1, 48000}, 72000);     // 1.5 s
  AVStream* broken = AddStream(AVMEDIA_TYPE_AUDIO, {1, 0}, 123456);
  broken->codecpar->sample_rate = 0;
  ctx_->duration = 3000000;
  int64_t longest = -1, video = -1, audio = -1;
  FfmGetDurations(ctx_, &longest, &video, &audio);
  EXPECT_EQ(longest, 3000000);
  EXPECT_EQ(video, 2000000);
  EXPECT_EQ(audio, 1500000);
  EXPECT_EQ(FfmRescaleToUs(10, AVRational{1, 0}), AV_NOPTS_VALUE);
  EXPECT_EQ(FfmRescaleToUs(10, AVRational{0, 1}), AV_NOPTS_VALUE);
  AVPacket* pkt = av_packet_alloc();
  pkt->pts = 480;
  EXPECT_EQ(FfmPacketTimeUs(broken, pkt), AV_NOPTS_VALUE);
  av_packet_free(&pkt);
}

TEST_F(SyntheticInput, RotationFromTheRotateTagElseTheDisplayMatrix) {
  AVStream* st = AddStream(AVMEDIA_TYPE_VIDEO, {1, 25}, 0);
  EXPECT_EQ(FfmStreamRotation(st), 0);
  uint8_t* sd = av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
  ASSERT_NE(sd, nullptr);
  int32_t* matrix = reinterpret_cast<int32_t*>(sd);
  av_display_rotation_set(matrix, 90.0);  // a quarter turn clockwise
  EXPECT_EQ(FfmStreamRotation(st), 90);
  av_display_rotation_set(matrix, -90.0);  // counter-clockwise: av_display_rotation_get answers 90
  ASSERT_EQ(av_display_rotation_get(matrix), 90.0);
  EXPECT_EQ(FfmStreamRotation(st), 270);
  av_dict_set(&st->metadata, "rotate", "90", 0);
  EXPECT_EQ(FfmStreamRotation(st), 90);
  av_dict_set(&st->metadata, "rotate", "ninety", 0);
  EXPECT_EQ(FfmStreamRotation(st), 0);
}

// A MOV file whose audio track claims sample rate 0 (sample entry and media
// time scale zeroed): libavformat opens it with an audio time base of 1/1.
std::string MovWithAudioRateZero(const test::TempDir& dir) {
  std::string bytes = test::ReadFileText(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=25", "-f", "lavfi", "-i",
       "sine=sample_rate=8000:duration=2", "-c:v", "mpeg4", "-g", "25", "-c:a", "pcm_s16le"},
      "mov"));
  const size_t entry = bytes.find("sowt");
  const size_t firstMdhd = bytes.find("mdhd");
  const size_t mdhd = bytes.find("mdhd", firstMdhd + 4);
  if (entry == std::string::npos || mdhd == std::string::npos || bytes[mdhd + 4] != 0) return {};
  bytes.replace(entry + 4 + 6 + 2 + 2 + 2 + 4 + 2 + 2 + 2 + 2, 4, std::string(4, '\0'));  // 16.16 sample rate
  bytes.replace(mdhd + 4 + 4 + 8, 4, std::string(4, '\0'));                              // time scale
  return dir.write("rate0.mov", bytes);
}

TEST(SampleRateZero, OpeningSeekingAndCuttingDoNotDivideByIt) {
  test::TempDir dir;
  const std::string mov = MovWithAudioRateZero(dir);
  ASSERT_FALSE(mov.empty());
  SFFMpegFmtClass engine;
  AVFormatContext* input = engine.OpenInfo(Q(mov), 1, nullptr);
  ASSERT_NE(input, nullptr);
  ASSERT_EQ(input->nb_streams, 2u);
  EXPECT_EQ(input->streams[1]->codecpar->sample_rate, 0);
  EXPECT_EQ(engine.VideoDurationUs, 2000000);
  const int idx = FfmFindIndexStream(input);
  ASSERT_EQ(idx, 0);
  EXPECT_EQ(FfmSeekToTime(&engine, input, idx, 1500), 1);
  int64_t last = -1;
  int key = -1;
  EXPECT_EQ(FfmFindNextKeyFrame(&engine, input, idx, &last, &key, 10000, INT_MIN), 1);
  EXPECT_EQ(key, 1000);  // keyframes every second, at their pictures' times
  FfmCutInfo cut;
  cut.StartMs = 1500;
  cut.EndMs = 2000;
  EXPECT_EQ(engine.Convert(Q(mov), Q(dir.file("out.mkv")), 1, &cut), 0);  // no output side yet
  EXPECT_EQ(cut.CutStartMs, 1000);

  // The prober reads it too: the audio stream is there with rate 0.
  KsMediaInfo info;
  ASSERT_TRUE(ProbeFFmpegFile(Q(mov), &info, nullptr));
  ASSERT_EQ(info.AudioStreams, 1);
  EXPECT_EQ(info.Stream(1)->SampleRate, 0u);
  EXPECT_EQ(info.Stream(0)->Fps1000, 25000);
}

TEST_F(SyntheticInput, IndexStreamPrefersH264AndSkipsCoverPictures) {
  AVStream* cover = AddStream(AVMEDIA_TYPE_VIDEO, {1, 25}, 0);
  cover->codecpar->codec_id = AV_CODEC_ID_H264;
  cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
  AddStream(AVMEDIA_TYPE_AUDIO, {1, 48000}, 0);
  AVStream* mpeg4 = AddStream(AVMEDIA_TYPE_VIDEO, {1, 25}, 0);
  mpeg4->codecpar->codec_id = AV_CODEC_ID_MPEG4;
  AVStream* h264 = AddStream(AVMEDIA_TYPE_VIDEO, {1, 25}, 0);
  h264->codecpar->codec_id = AV_CODEC_ID_H264;
  EXPECT_EQ(FfmFindIndexStream(ctx_), 3);
  h264->discard = AVDISCARD_ALL;
  EXPECT_EQ(FfmFindIndexStream(ctx_), 2);
  EXPECT_EQ(FfmSelectSingleStream(&engine_, ctx_, 3), 0);  // already discarded
  EXPECT_EQ(mpeg4->discard, AVDISCARD_DEFAULT);
  EXPECT_EQ(FfmSelectSingleStream(&engine_, ctx_, 2), 1);
  EXPECT_EQ(cover->discard, AVDISCARD_ALL);
  EXPECT_EQ(mpeg4->discard, AVDISCARD_DEFAULT);
  EXPECT_EQ(FfmSelectSingleStream(&engine_, ctx_, 9), 0);
}

TEST(SFFMpegFmtClass, ConvertReportsWhatIsMissingThenCopiesTheClip) {
  const std::string mp4 = test::MakeFixture(Av({"-c:v", "libx264", "-c:a", "aac"}), "mp4");
  test::TempDir dir;
  SFFMpegFmtClass engine;
  LogCapture log;
  log.Attach(engine);
  EXPECT_EQ(engine.Convert(Q(mp4), QString(), 1, nullptr), 0);
  EXPECT_EQ(engine.Convert(QString(), Q(dir.file("out.mkv")), 1, nullptr), 0);
  FfmCutInfo cut;
  cut.EndMs = 300;
  cut.TotalMs = 0;
  EXPECT_EQ(engine.Convert(Q(mp4), Q(dir.file("out.mkv")), 1, &cut), 1);
  ASSERT_EQ(log.lines.size(), 2);
  EXPECT_EQ(log.lines[0], QStringLiteral("Failed : None Output file."));
  EXPECT_EQ(log.lines[1], QStringLiteral("Failed : None Input file."));
  EXPECT_TRUE(QFileInfo::exists(Q(dir.file("out.mkv"))));
  // The input side did its part: the clip runs to the end of the longest stream.
  EXPECT_GT(cut.LongestStreamMs, 390);
  EXPECT_EQ(cut.TotalMs, cut.LongestStreamMs);
  EXPECT_EQ(cut.HasStreamDurations, 1);
  EXPECT_EQ(cut.AdjustedStartMs, 0);
  EXPECT_EQ(engine.Finish(), 1);
  EXPECT_EQ(engine.Input, nullptr);
  EXPECT_EQ(engine.Output, nullptr);
}

// A clip that starts between keyframes moves back to the keyframe before it,
// and the input is left on that keyframe.
TEST(SFFMpegFmtClass, CutStartMovesToThePreviousKeyframe) {
  const std::string avi = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=10:size=64x48:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=8000:duration=10", "-c:v", "mpeg4", "-g", "50", "-bf", "0", "-sc_threshold",
       "1000000000", "-c:a", "pcm_s16le"},
      "avi");
  test::TempDir dir;
  SFFMpegFmtClass engine;
  int checks = 0;
  engine.ClipCheckHandler = [&checks](FfmCutInfo*) { ++checks; };
  FfmCutInfo cut;
  cut.StartMs = 3000;
  cut.EndMs = 7000;
  cut.TotalMs = 10000;
  EXPECT_EQ(engine.OpenInput(1, Q(avi), &cut), 1);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(cut.CutStartMs, 2000);
  EXPECT_EQ(cut.AdjustedStartMs, 2000);  // the key's own time, as the index shows it
  EXPECT_EQ(cut.AdjustedEndMs, 7000);
  EXPECT_EQ(engine.TimestampOffsetUs, -2000000);
  EXPECT_EQ(engine.CutLengthUs, 5000000);  // up to the end, which is not part of the clip
  ASSERT_NE(engine.Input, nullptr);
  AVPacket* pkt = av_packet_alloc();
  ASSERT_GE(av_read_frame(engine.Input, pkt), 0);
  const AVStream* st = engine.Input->streams[pkt->stream_index];
  EXPECT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
  EXPECT_EQ(FfmPacketTimeUs(st, pkt), 2000000);
  av_packet_free(&pkt);
  EXPECT_EQ(engine.Finish(), 1);
}

TEST(SFFMpegFmtClass, LogTextsAndArrayGrowth) {
  SFFMpegFmtClass engine;
  std::vector<std::u16string> got;
  engine.MessageHandler = [&got](const char16_t* t) { got.emplace_back(t); };
  engine.Log(QString());
  engine.LogAnsi("");
  engine.LogAnsi("caf\xc3\xa9");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], u"");
  EXPECT_EQ(got[1], u"");
  EXPECT_EQ(got[2], u"caf\u00e9");

  int count = 0;
  void* a = FfmGrowArray(nullptr, 8, 4, &count);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(static_cast<uint64_t*>(a)[3], 0u);
  EXPECT_EQ(FfmGrowArray(a, 8, 2, &count), a);
  EXPECT_EQ(FfmGrowArray(a, 8, INT_MAX / 8, &count), nullptr);
  EXPECT_EQ(count, 4);
  av_free(a);
}

TEST(FfmSetSeekMark, AtStartKeepsTheFirstRecoveryPointElsewhereDropsIt) {
  int32_t strict = -1;
  int64_t mark = 0;
  FfmSetSeekMark(&strict, &mark, 1);
  EXPECT_EQ(strict, 0);
  EXPECT_EQ(mark, -3600000000LL);
  FfmSetSeekMark(&strict, &mark, 0);
  EXPECT_EQ(strict, 1);
  EXPECT_EQ(mark, 5097600000000LL);
}

TEST(FindMpegVideoStartCode, FindsPictureSequenceAndGopCodes) {
  const uint8_t six[] = {0, 0, 1, 0, 0, 0};
  EXPECT_EQ(FindMpegVideoStartCode(six, 6), 0u);
  const uint8_t seq[] = {9, 0, 0, 1, 0xB3, 1, 2, 3, 4};
  EXPECT_EQ(FindMpegVideoStartCode(seq, sizeof seq), 0x1B3u);
  const uint8_t slice[] = {0, 0, 1, 0x01, 1, 2, 3, 4};
  EXPECT_EQ(FindMpegVideoStartCode(slice, sizeof slice), 0u);
}

// ---------------------------------------------------------------------------
// The probe of a transport stream's H.264 video from its keyframes.

// What a probe found out about each stream, as text, for comparing probes.
std::string ProbeAnswers(const AVFormatContext* ic) {
  std::string text = "start " + std::to_string(ic->start_time) + " duration " + std::to_string(ic->duration) + "\n";
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodecParameters* p = st->codecpar;
    const int64_t values[] = {p->codec_type, p->codec_id, p->format, p->width, p->height, p->profile, p->level,
                              p->sample_aspect_ratio.num, p->sample_aspect_ratio.den, p->field_order,
                              p->color_range, p->color_primaries, p->color_trc, p->color_space,
                              p->chroma_location, p->bits_per_raw_sample, p->video_delay, p->sample_rate,
                              p->ch_layout.nb_channels, p->frame_size, st->r_frame_rate.num, st->r_frame_rate.den,
                              st->avg_frame_rate.num, st->avg_frame_rate.den, st->time_base.num, st->time_base.den,
                              st->start_time, st->duration, st->sample_aspect_ratio.num, st->sample_aspect_ratio.den};
    text += "stream " + std::to_string(i) + ":";
    for (const int64_t v : values) text += " " + std::to_string(v);
    // The engine's opening fills in a sound stream's missing configuration
    // itself; the pictures' parameter sets are the probe's.
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->extradata)
      text += " sets " + std::string(reinterpret_cast<const char*>(p->extradata), size_t(p->extradata_size));
    text += "\n";
  }
  return text;
}

std::string PlainProbeAnswers(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return "cannot open";
  const std::string text = avformat_find_stream_info(ic, nullptr) < 0 ? "cannot probe" : ProbeAnswers(ic);
  avformat_close_input(&ic);
  return text;
}

// The opening probes a transport stream's H.264 pictures from their
// keyframes and answers what the library's full probe, which decodes seven
// pictures, answers: with and without B-frames, 10-bit 4:2:2, full range,
// a stated aspect and colours, a file that starts inside a group of
// pictures, and pictures that start after the sound. Pictures coded as
// fields leave the field order to each picture: their file is probed again
// in full.
TEST(FfmKeyframeProbe, TransportStreamsAnswerAsTheFullProbe) {
  const auto clip = [](std::initializer_list<std::string> video) {
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "aac", "-g", "25",
                               "-c:v", "libx264"};
    a.insert(a.end(), video);
    return test::MakeFixture(a, "ts");
  };
  const std::string plain = clip({"-preset", "ultrafast"});
  test::Bytes cut = test::ReadFileBytes(plain);
  ASSERT_GT(cut.size(), 188u * 200);
  cut.erase(cut.begin(), cut.begin() + std::ptrdiff_t(cut.size() / 188 * 2 / 5 * 188));
  struct Case {
    const char* name;
    std::string path;
    bool probedAgain;
  };
  const Case cases[] = {
      {"no B-frames", plain, false},
      {"B-frames", clip({"-preset", "medium", "-bf", "3"}), false},
      {"10-bit 4:2:2", clip({"-pix_fmt", "yuv422p10le", "-bf", "0"}), false},
      {"full range", clip({"-pix_fmt", "yuvj420p", "-bf", "0"}), false},
      {"aspect and colours", clip({"-vf", "setsar=4/3", "-colorspace", "bt709", "-color_primaries", "bt709",
                                   "-color_trc", "bt709", "-color_range", "tv", "-bf", "0"}),
       false},
      {"starts inside a group", test::MakeByteFixture(cut, "ts"), false},
      {"pictures start after the sound", clip({"-vf", "setpts=PTS+0.5/TB", "-bf", "0"}), false},
      {"pictures start after the sound, B-frames", clip({"-vf", "setpts=PTS+0.5/TB", "-bf", "2"}), false},
      {"coded as fields", clip({"-flags", "+ildct+ilme", "-x264opts", "tff=1", "-bf", "0"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.path.empty());
    const uint64_t probes = FfmKeyframeProbeCount(), again = FfmKeyframeProbeRedoneCount();
    SFFMpegFmtClass engine;
    AVFormatContext* ic = engine.OpenInfo(QString::fromStdString(c.path), 0, nullptr);
    ASSERT_TRUE(ic);
    EXPECT_EQ(FfmKeyframeProbeCount() - probes, 1u);
    EXPECT_EQ(FfmKeyframeProbeRedoneCount() - again, c.probedAgain ? 1u : 0u);
    EXPECT_EQ(ProbeAnswers(ic), PlainProbeAnswers(c.path));
  }
}

}  // namespace
}  // namespace orv
