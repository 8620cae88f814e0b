// Stream copy end to end: remux, cut and join of ffmpeg-made clips into the
// containers libavformat writes, checked with ffprobe and a full decode.

#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmOutStream.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// 2 s of video and audio; keyframes every 12 frames.
std::vector<std::string> Clip(const std::vector<std::string>& codecArgs, const char* seconds = "2") {
  std::vector<std::string> a{"-f", "lavfi", "-i", std::string("testsrc=duration=") + seconds + ":size=96x64:rate=25",
                             "-f", "lavfi", "-i",
                             std::string("sine=frequency=440:sample_rate=48000:duration=") + seconds};
  a.insert(a.end(), codecArgs.begin(), codecArgs.end());
  return a;
}

std::vector<std::string> AudioClip(const std::vector<std::string>& codecArgs) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
  a.insert(a.end(), codecArgs.begin(), codecArgs.end());
  return a;
}

const std::vector<std::string> kH264Aac{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12",
                                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"};

struct Logged {
  QStringList lines;
  void Attach(SFFMpegFmtClass& e) {
    e.MessageHandler = [this](const char16_t* t) { lines.append(QString::fromUtf16(t)); };
  }
};

// Copies the clips into out: one Convert per clip, then Finish.
bool Copy(const std::vector<std::string>& clips, const std::string& out, std::vector<FfmCutInfo>* cuts = nullptr,
          Logged* log = nullptr, int containerKind = 0) {
  SFFMpegFmtClass engine;
  if (log) log->Attach(engine);
  engine.ContainerKind = containerKind;
  for (size_t i = 0; i < clips.size(); ++i) {
    FfmCutInfo* cut = cuts ? &(*cuts)[i] : nullptr;
    if (!engine.Convert(Q(clips[i]), Q(out), i == 0 ? 1 : 0, cut)) {
      engine.Finish();
      return false;
    }
  }
  return engine.Finish() == 1;
}

// The span the packets cover: from the earliest start to the latest end
// over all streams, in seconds (container duration fields differ in whether
// they count a start offset).
double ProbeDuration(const std::string& path) {
  const std::string text = test::Ffprobe(
      {"-v", "error", "-show_entries", "packet=pts_time,dts_time,duration_time", "-of", "csv=p=0"}, path);
  double first = 1e9;
  double last = -1e9;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 3) continue;
    bool ok = false;
    double t = f[0].toDouble(&ok);
    if (!ok) t = f[1].toDouble(&ok);
    if (!ok) continue;
    const double d = f[2].toDouble();
    first = std::min(first, t);
    last = std::max(last, t + d);
  }
  return last > first ? last - first : -1.0;
}

// The codec names of the video and audio streams, in order.
std::string ProbeStreams(const std::string& path) {
  const std::string text =
      test::Ffprobe({"-v", "error", "-show_entries", "stream=index,codec_type,codec_name", "-of", "csv=p=0"}, path);
  QStringList seen;
  std::string names;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 3 || seen.contains(f[0])) continue;
    if (f[2] != QLatin1String("video") && f[2] != QLatin1String("audio")) continue;
    seen.append(f[0]);
    names += f[1].toStdString() + "\n";
  }
  return names;
}

struct Target {
  const char* ext;
  const char* streams;  // codec names ffprobe reports
};

// One row per output container: the source fixture, the expected streams.
struct Row {
  const char* name;
  std::vector<std::string> fixture;
  const char* fixtureExt;
  Target target;
  double frame;      // seconds of one video frame (or audio frame)
  bool join = true;
};

std::vector<Row> Rows() {
  const std::vector<std::string> mpeg2{"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-c:a", "mp2", "-b:a", "128k"};
  const std::vector<std::string> theora{"-c:v", "libtheora", "-g", "12", "-c:a", "libvorbis"};
  return {
      {"mkv", Clip(kH264Aac), "mp4", {"mkv", "h264\naac"}, 0.04},
      {"mp4", Clip(kH264Aac), "mkv", {"mp4", "h264\naac"}, 0.04},
      {"mov", Clip(kH264Aac), "mp4", {"mov", "h264\naac"}, 0.04},
      {"ts", Clip(kH264Aac), "mp4", {"ts", "h264\naac"}, 0.04},
      {"m2ts", Clip(kH264Aac), "mkv", {"m2ts", "h264\naac"}, 0.04},
      {"flv", Clip(kH264Aac), "mp4", {"flv", "h264\naac"}, 0.04},
      {"ps", Clip(mpeg2), "mpg", {"mpg", "mpeg2video\nmp2"}, 0.04},
      {"ogg", Clip(theora), "ogv", {"ogv", "theora\nvorbis"}, 0.04},
      {"mp3", AudioClip({"-c:a", "libmp3lame", "-b:a", "128k"}), "mp3", {"mp3", "mp3"}, 0.027},
      {"m4a", AudioClip({"-c:a", "aac", "-b:a", "96k"}), "m4a", {"m4a", "aac"}, 0.024},
      {"flac", AudioClip({"-c:a", "flac"}), "flac", {"flac", "flac"}, 0.1},
      {"wav", AudioClip({"-c:a", "pcm_s16le"}), "wav", {"wav", "pcm_s16le"}, 0.03},
      {"hevc_to_mp4",
       Clip({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none:bframes=2:keyint=12",
             "-pix_fmt", "yuv420p", "-c:a", "aac"}),
       "mkv",
       {"mp4", "hevc\naac"},
       0.04},
      // Transport and program streams as sources.
      {"ts_to_mp4", Clip(kH264Aac), "ts", {"mp4", "h264\naac"}, 0.04},
      {"ts_to_mkv", Clip(mpeg2), "ts", {"mkv", "mpeg2video\nmp2"}, 0.04},
      {"mpeg1_ps_to_ts", Clip({"-c:v", "mpeg1video", "-g", "12", "-c:a", "mp2"}), "mpg", {"ts", "mpeg1video\nmp2"},
       0.04},
  };
}

class StreamCopy : public ::testing::TestWithParam<size_t> {};

TEST_P(StreamCopy, RemuxCutAndJoinGiveCleanFilesOfTheRightLength) {
  const Row row = Rows()[GetParam()];
  SCOPED_TRACE(row.name);
  const std::string src = test::MakeFixture(row.fixture, row.fixtureExt);
  ASSERT_FALSE(src.empty());
  const double srcDuration = ProbeDuration(src);
  ASSERT_GT(srcDuration, 1.5);
  test::TempDir dir;

  // Remux of the whole file.
  Logged log;
  const std::string whole = dir.file(std::string("whole.") + row.target.ext);
  ASSERT_TRUE(Copy({src}, whole, nullptr, &log)) << log.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(ProbeStreams(whole), std::string(row.target.streams) + "\n");
  EXPECT_NEAR(ProbeDuration(whole), srcDuration, row.frame + 0.001);
  EXPECT_EQ(test::DecodeErrors(whole), "");

  // A cut: 0.5 s to 1.5 s, started on the keyframe before.
  std::vector<FfmCutInfo> cuts(1);
  cuts[0].StartMs = 500;
  cuts[0].EndMs = 1500;
  const std::string cut = dir.file(std::string("cut.") + row.target.ext);
  ASSERT_TRUE(Copy({src}, cut, &cuts, &log)) << log.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_LE(cuts[0].AdjustedStartMs, 500);
  const double cutExpected = (cuts[0].AdjustedEndMs - cuts[0].AdjustedStartMs) / 1000.0;
  EXPECT_NEAR(ProbeDuration(cut), cutExpected, row.frame + 0.001);
  EXPECT_EQ(test::DecodeErrors(cut), "");

  // A join of the file with itself.
  if (!row.join) return;
  const std::string joined = dir.file(std::string("joined.") + row.target.ext);
  ASSERT_TRUE(Copy({src, src}, joined, nullptr, &log)) << log.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(ProbeStreams(joined), std::string(row.target.streams) + "\n");
  EXPECT_NEAR(ProbeDuration(joined), 2 * srcDuration, 2 * row.frame + 0.001);
  EXPECT_EQ(test::DecodeErrors(joined), "");
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamCopy, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Rows()[info.param].name);
                         });

TEST(StreamCopyOutput, MuxerIsForcedOnlyByWholeExtensions) {
  SFFMpegFmtClass engine;  // no input: only the extension decides
  struct Case {
    const char* path;
    const char* muxer;  // null: left to libavformat
  } cases[] = {{"/t/a.rmvb", "rm"},      {"/t/a.OPUS", "ogg"},       {"/t/a.ogv", "ogg"},  {"/t/a.mkv", nullptr},
               {"/t/a.m", nullptr},      {"/t/a.rm.mkv", nullptr},   {"/t/x.ogg/a", nullptr}, {"/t/a.", nullptr},
               {"/t/a.spx ", "ogg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QByteArray name;
    EXPECT_EQ(engine.ChooseMuxerName(&name, QString::fromLatin1(c.path)), c.muxer != nullptr);
    if (c.muxer) {
      EXPECT_EQ(name, QByteArray(c.muxer));
    }
  }
}

// Transport streams carry their parameter sets only in their packets: a join
// of them still tells whether another file was coded with other sets (each
// clip then carries its own at every key), and files coded alike stay alike.
TEST(StreamCopyOutput, TransportStreamSourcesWithOtherParameterSetsAreFound) {
  test::TempDir dir;
  const auto ts = [](const char* pattern, std::vector<std::string> coding) {
    std::vector<std::string> a = Clip({"-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    a[3] = std::string(pattern) + "=duration=2:size=96x64:rate=25";
    a.insert(a.end(), coding.begin(), coding.end());
    return test::MakeFixture(a, "ts");
  };
  const std::string plain = ts("testsrc", {"-preset", "ultrafast", "-bf", "0"});
  const std::string alike = ts("testsrc2", {"-preset", "ultrafast", "-bf", "0"});
  const std::string other = ts("testsrc", {"-preset", "fast", "-profile:v", "high", "-refs", "3", "-bf", "2"});
  ASSERT_FALSE(plain.empty() || alike.empty() || other.empty());
  const struct {
    const char* name;
    std::vector<std::string> files;
    int foreign;
  } joins[] = {
      {"coded alike", {plain, alike, plain}, 0},
      {"a later file coded otherwise", {plain, alike, other}, 1},
  };
  for (const auto& j : joins) {
    SCOPED_TRACE(j.name);
    SFFMpegFmtClass engine;
    for (const std::string& f : j.files) engine.JoinSources.push_back(Q(f));
    const std::string out = dir.file("joined.mkv");
    ASSERT_EQ(engine.Convert(Q(j.files[0]), Q(out), 1, nullptr), 1);
    int video = 0;
    for (const auto& rec : engine.OutStreams) {
      if (rec->Stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      ++video;
      EXPECT_EQ(rec->ForeignParamSets, j.foreign);
    }
    EXPECT_EQ(video, 1);
    EXPECT_EQ(engine.Finish(), 1);
  }
}

// The m2ts mode follows the file's extension, not a folder name on the way.
TEST(StreamCopyOutput, TransportStreamModeFollowsTheFileExtension) {
  const std::string src = test::MakeFixture(Clip(kH264Aac), "mp4");
  test::TempDir dir;
  std::filesystem::create_directories(dir.file("x.m2ts.d"));
  struct Case {
    std::string out;
    int m2ts;
    int mts;
  } cases[] = {{dir.file("x.m2ts.d/a.ts"), 0, 0}, {dir.file("a.M2TS"), 1, 0}, {dir.file("a.mts"), 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    SFFMpegFmtClass engine;
    ASSERT_EQ(engine.Convert(Q(src), Q(c.out), 1, nullptr), 1);
    EXPECT_EQ(engine.OutMpegTs, 1);
    EXPECT_EQ(engine.OutM2ts, c.m2ts);
    EXPECT_EQ(engine.OutMts, c.mts);
    EXPECT_EQ(engine.Finish(), 1);
    // 192-byte packets in m2ts mode.
    EXPECT_EQ(std::filesystem::file_size(c.out) % (c.m2ts || c.mts ? 192 : 188), 0u);
  }
}

TEST(StreamCopyOutput, NeverWritesOverASource) {
  const std::string fixture = test::MakeFixture(Clip(kH264Aac), "mkv");
  test::TempDir dir;
  const std::string src = dir.file("clip.mkv");
  std::filesystem::copy_file(fixture, src);
  const auto size = std::filesystem::file_size(src);
  std::filesystem::create_hard_link(src, dir.file("link.mkv"));
  Logged log;
  // The source under another name as output; a later clip that is the output.
  EXPECT_FALSE(Copy({src}, dir.file("link.mkv"), nullptr, &log));
  EXPECT_EQ(std::filesystem::file_size(src), size);
  EXPECT_EQ(ProbeStreams(src), "h264\naac\n");
  EXPECT_FALSE(Copy({fixture, dir.file("out.mkv")}, dir.file("out.mkv"), nullptr, &log));
  EXPECT_TRUE(log.lines.contains(QStringLiteral("Failed : The source file is the output file.")));
}

// A header the muxer refuses gets no trailer, and the job fails.
TEST(StreamCopyOutput, RefusedHeaderFailsWithoutTrailer) {
  const std::string src = test::MakeFixture(AudioClip({"-c:a", "aac", "-b:a", "96k"}), "m4a");
  test::TempDir dir;
  const std::string out = dir.file("a.mp3");  // the MP3 muxer takes MP3 audio only
  SFFMpegFmtClass engine;
  Logged log;
  log.Attach(engine);
  EXPECT_EQ(engine.Convert(Q(src), Q(out), 1, nullptr), 0);
  EXPECT_EQ(engine.HeaderWritten, 0);
  EXPECT_TRUE(log.lines.contains(QStringLiteral("Failed. Could not write header for output file.")));
  EXPECT_EQ(engine.OutputFileFresh, 1);
  EXPECT_EQ(engine.OutputCreatedHere, 1);
  EXPECT_EQ(engine.Finish(), 1);
  EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

// A device that takes no bytes: the job must not end as a success, and says
// so once, also when the whole output fits the write buffer and fails only as
// the file closes.
TEST(StreamCopyOutput, PersistentWriteErrorFailsTheJob) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* out;
    const char* seconds;
  };
  for (const Case& c : {Case{"full.mkv", "2"}, Case{"full.ts", "0.2"}}) {
    SCOPED_TRACE(c.out);
    const std::string src = test::MakeFixture(Clip(kH264Aac, c.seconds), "mp4");
    test::TempDir dir;
    const std::string out = dir.file(c.out);
    std::filesystem::create_symlink("/dev/full", out);
    SFFMpegFmtClass engine;
    Logged log;
    log.Attach(engine);
    const int converted = engine.Convert(Q(src), Q(out), 1, nullptr);
    const int finished = engine.Finish();
    EXPECT_FALSE(converted == 1 && finished == 1);
    const QStringList said = log.lines.filter(QStringLiteral("Could not write the output file"));
    ASSERT_EQ(said.size(), 1) << log.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(said[0], QStringLiteral("Failed : Could not write the output file. (No space left on device)"));
  }
}

// A later clip without the audio stream the output has cannot be joined;
// its subtitle-free video alone is not enough.
TEST(StreamCopyOutput, JoinNeedsEveryAudioAndVideoStream) {
  const std::string both = test::MakeFixture(Clip(kH264Aac), "mkv");
  std::vector<std::string> videoOnly = Clip(kH264Aac);
  videoOnly.push_back("-an");
  const std::string video = test::MakeFixture(videoOnly, "mkv");
  test::TempDir dir;
  Logged log;
  EXPECT_FALSE(Copy({both, video}, dir.file("j.mkv"), nullptr, &log));
  EXPECT_TRUE(log.lines.contains(QStringLiteral("Failed. Could not find input stream matching output stream.")));
}

// Failures the muxer answers for single packets are counted per stream kind
// and logged every fifth audio failure; they never stop the job.
TEST(StreamCopyOutput, SingleWriteFailuresAreCountedAndLogged) {
  const std::string src = test::MakeFixture(Clip(kH264Aac), "mkv");
  test::TempDir dir;
  SFFMpegFmtClass engine;
  Logged log;
  log.Attach(engine);
  ASSERT_EQ(engine.Convert(Q(src), Q(dir.file("out.mkv")), 1, nullptr), 1);
  FfmResetWriteFailureCounts();
  AVStream* audio = nullptr;
  for (auto& rec : engine.OutStreams)
    if (rec->Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = rec->Stream;
  ASSERT_NE(audio, nullptr);
  log.lines.clear();
  for (int i = 1; i <= 5; ++i) {
    AVPacket* p = av_packet_alloc();
    ASSERT_EQ(av_new_packet(p, 8), 0);
    p->stream_index = audio->index;
    p->pts = p->dts = 0;  // long before what was written: refused
    engine.WriteInterleaved(engine.Output, audio, p);
    av_packet_free(&p);
    EXPECT_EQ(FfmWriteFailureCount(AVMEDIA_TYPE_AUDIO), i < 5 ? i : 0);
    EXPECT_EQ(log.lines.size(), i < 5 ? 0 : 1);
  }
  EXPECT_EQ(log.lines.value(0), QStringLiteral("Failed to write the audio frame."));
  EXPECT_EQ(engine.WriteFailed, 0);
  EXPECT_EQ(engine.Finish(), 1);
  EXPECT_EQ(test::DecodeErrors(dir.file("out.mkv")), "");
}

// Progress runs up to 1000 per clip; a stop ends the clip early without
// failing it (the producer decides that the run was stopped).
TEST(StreamCopyOutput, ProgressAndStop) {
  const std::string src = test::MakeFixture(Clip(kH264Aac), "mkv");
  test::TempDir dir;
  SFFMpegFmtClass engine;
  std::vector<int> progress;
  engine.ProgressHandler = [&](int p) { progress.push_back(p); };
  FfmCutInfo cut;
  cut.EndMs = 2000;
  ASSERT_EQ(engine.Convert(Q(src), Q(dir.file("a.mkv")), 1, &cut), 1);
  EXPECT_EQ(engine.Finish(), 1);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 1000);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  progress.clear();
  engine.ProgressHandler = [&](int p) {
    progress.push_back(p);
    if (p >= 250) engine.Abort();
  };
  FfmCutInfo cut2;
  cut2.EndMs = 2000;
  ASSERT_EQ(engine.Convert(Q(src), Q(dir.file("b.mkv")), 1, &cut2), 1);
  EXPECT_EQ(engine.Finish(), 1);
  EXPECT_LT(ProbeDuration(dir.file("b.mkv")), 1.0);
  EXPECT_EQ(test::DecodeErrors(dir.file("b.mkv")), "");
}

// Subtitles, attachments and tags travel with the streams; the statistics
// tags the muxer writes itself do not.
TEST(StreamCopyOutput, SubtitlesAttachmentsAndTags) {
  const std::string srt = test::MakeByteFixture(
      {'1', '\n', '0', '0', ':', '0', '0', ':', '0', '0', ',', '2', '0', '0', ' ', '-', '-', '>', ' ', '0', '0', ':',
       '0', '0', ':', '0', '1', ',', '0', '0', '0', '\n', 'H', 'i', '\n', '\n'},
      "srt");
  const std::string font = test::MakeByteFixture({'f', 'o', 'n', 't', 'd', 'a', 't', 'a'}, "ttf");
  std::vector<std::string> args = Clip(kH264Aac);
  args.insert(args.begin() + 8, {"-i", srt});
  args.insert(args.end(), {"-map", "0", "-map", "1", "-map", "2", "-c:s", "srt", "-attach", font,
                           "-metadata:s:t", "mimetype=application/x-truetype-font", "-metadata", "title=Holiday",
                           "-metadata:s:a", "language=fra"});
  const std::string src = test::MakeFixture(args, "mkv");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  const std::string out = dir.file("out.mkv");
  ASSERT_TRUE(Copy({src, src}, out));
  const std::string streams =
      test::Ffprobe({"-v", "error", "-show_entries", "stream=codec_type:stream_tags=filename,language",
                     "-of", "csv=p=0"},
                    out);
  EXPECT_NE(streams.find("subtitle"), std::string::npos) << streams;
  EXPECT_NE(streams.find("attachment"), std::string::npos) << streams;
  EXPECT_NE(streams.find("fra"), std::string::npos) << streams;
  EXPECT_EQ(test::Ffprobe({"-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0"}, out), "Holiday\n");
  // Both clips' subtitles: the second one starts where the first clip ended.
  const std::string subs = test::Ffprobe(
      {"-v", "error", "-select_streams", "s", "-show_entries", "packet=pts_time", "-of", "csv=p=0"}, out);
  EXPECT_EQ(std::count(subs.begin(), subs.end(), '\n'), 2) << subs;

  AVDictionary* in = nullptr;
  for (const char* k : {"title", "encoder", "BPS", "BPS-eng", "DURATION", "rotate", "comment"})
    av_dict_set(&in, k, "v", 0);
  AVDictionary* outTags = nullptr;
  av_dict_set(&outTags, "title", "kept", 0);
  CopyMetadata(&outTags, in, AV_DICT_DONT_OVERWRITE, 0);
  EXPECT_STREQ(av_dict_get(outTags, "title", nullptr, 0)->value, "kept");
  EXPECT_NE(av_dict_get(outTags, "comment", nullptr, 0), nullptr);
  for (const char* k : {"encoder", "BPS", "BPS-eng", "DURATION", "rotate"})
    EXPECT_EQ(av_dict_get(outTags, k, nullptr, 0), nullptr) << k;
  CopyMetadata(&outTags, in, 0, 90);
  EXPECT_NE(av_dict_get(outTags, "rotate", nullptr, 0), nullptr);
  av_dict_free(&in);
  av_dict_free(&outTags);
}

// The rotation the caller asks for replaces the source's.
TEST(StreamCopyOutput, RotationFollowsTheRequest) {
  const std::string plain = test::MakeFixture(Clip(kH264Aac), "mp4");
  // The command line turns the tag into the display matrix of a copy.
  const std::string src = test::MakeFixture({"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90"}, "mp4");
  ASSERT_NE(test::Ffprobe({"-v", "error", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0"}, src)
                .find("90"),
            std::string::npos);
  test::TempDir dir;
  for (int degrees : {0, 270}) {
    SCOPED_TRACE(degrees);
    const std::string out = dir.file("r" + std::to_string(degrees) + ".mp4");
    SFFMpegFmtClass engine;
    engine.RotationDegrees = degrees;
    ASSERT_EQ(engine.Convert(Q(src), Q(out), 1, nullptr), 1);
    ASSERT_EQ(engine.Finish(), 1);
    const std::string rotation = test::Ffprobe(
        {"-v", "error", "-select_streams", "v", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0"}, out);
    EXPECT_EQ(rotation.find_first_of("0123456789") != std::string::npos, degrees != 0) << rotation;
    if (degrees) {
      EXPECT_NE(rotation.find("90"), std::string::npos) << rotation;  // 270 clockwise = -90
    }
  }
}

// The transport-stream service texts of the options: empty keeps the muxer's
// default, "x" writes an empty name.
TEST(StreamCopyOutput, TransportStreamServiceNames) {
  const std::string src = test::MakeFixture(Clip(kH264Aac), "mp4");
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* provider;
    const char* shownName;
  } cases[] = {{"", "", "Service01"}, {"x", "", ""}, {"My channel", "Me", "My channel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFfmTsServiceTextsSource([&c] { return FfmTsServiceTexts{QString::fromUtf8(c.name), QString::fromUtf8(c.provider)}; });
    const std::string out = dir.file("s.ts");
    ASSERT_TRUE(Copy({src}, out));
    const std::string tags = test::Ffprobe(
        {"-v", "error", "-show_entries", "program_tags=service_name,service_provider", "-of", "default=nw=1"}, out);
    EXPECT_NE(tags.find(std::string("service_name=") + c.shownName + "\n"), std::string::npos) << tags;
    if (*c.provider) {
      EXPECT_NE(tags.find(std::string("service_provider=") + c.provider), std::string::npos) << tags;
    }
  }
  SetFfmTsServiceTextsSource({});
}

// A PGS display set split over three packets reaches the muxer as one packet
// per segment at the set's time, and the clip end repeats the set without its
// palette and picture, so the screen is cleared.
TEST(StreamCopyOutput, PgsDisplaySetsAreRegrouped) {
  test::TempDir dir;
  // The frame checksum muxer lists every packet it is handed.
  const std::string path = dir.file("pgs.txt");
  SFFMpegFmtClass engine;
  ASSERT_GE(avformat_alloc_output_context2(&engine.Output, nullptr, "framecrc", path.c_str()), 0);
  AVStream* os = avformat_new_stream(engine.Output, nullptr);
  ASSERT_NE(os, nullptr);
  os->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  os->codecpar->codec_id = AV_CODEC_ID_HDMV_PGS_SUBTITLE;
  os->time_base = AVRational{1, 1000};
  ASSERT_EQ(FfmOpenLocalOutput(&engine.Output->pb, QByteArray::fromStdString(path)), 0);
  ASSERT_GE(avformat_write_header(engine.Output, nullptr), 0);
  engine.HeaderWritten = 1;
  FfmOutStream rec;
  rec.Stream = os;
  rec.OutIndex = 0;

  auto segment = [](uint8_t type, int len) {
    std::vector<uint8_t> s{type, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    s.resize(3 + len, 0x11);
    return s;
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::vector<std::vector<uint8_t>> packets = {join({segment(0x16, 19), segment(0x17, 10)}),
                                                     join({segment(0x14, 7), segment(0x15, 30)}),
                                                     join({segment(0x80, 0)})};
  for (size_t i = 0; i < packets.size(); ++i) {
    AVPacket* out = av_packet_alloc();
    ASSERT_EQ(av_new_packet(out, static_cast<int>(packets[i].size())), 0);
    std::memcpy(out->data, packets[i].data(), packets[i].size());
    out->stream_index = 0;
    out->pts = out->dts = 1000 + 10 * static_cast<int64_t>(i);
    const bool goOn = engine.CollectPgsDisplaySet(&rec, packets[i].data(), out, out->size);
    EXPECT_EQ(goOn, i == 2) << i;
    if (goOn) {
      rec.LastMuxDts = out->dts;
      engine.WriteInterleaved(engine.Output, os, out);
    }
    av_packet_free(&out);
  }
  // Palette and object segments are not part of the clearing set.
  EXPECT_EQ(rec.PgsClearSet.Length, 3 + 19 + 3 + 10 + 3);
  EXPECT_EQ(rec.PgsClearSet.Final, 0);
  engine.OutputEndUs = 3000000;
  engine.FlushPgsClearSet(&rec);
  EXPECT_EQ(engine.Finish(), 1);

  // Lines "stream, dts, pts, duration, size, crc" after the header comments.
  QStringList lines;
  for (const QString& line : Q(test::ReadFileText(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (line.startsWith(QLatin1Char('#'))) continue;
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() >= 5) lines.append(f[1].trimmed() + QLatin1Char('/') + f[2].trimmed() + QLatin1Char('/') + f[4].trimmed());
  }
  // Four held segments at the time of the set's composition with dts just
  // before it, the end segment, then the clearing set at the end of the clip.
  EXPECT_EQ(lines.join(QLatin1Char(' ')).toStdString(),
            "996/1000/22 997/1000/13 998/1000/10 999/1000/33 1000/1000/3 2996/2999/38");
}

// The packet writer against the frame checksum muxer, which lists every
// packet it gets: one input and one output stream of a kind and time bases.
class PacketWriter : public ::testing::Test {
 protected:
  void Open(AVMediaType kind, AVRational inTb, AVRational outTb, AVCodecID audioCodec = AV_CODEC_ID_PCM_S16LE) {
    path_ = dir_.file("w.txt");
    in_ = avformat_alloc_context();
    AVStream* ist = avformat_new_stream(in_, nullptr);
    ist->time_base = inTb;
    ist->codecpar->codec_type = kind;
    ist->codecpar->codec_id = kind == AVMEDIA_TYPE_AUDIO ? audioCodec : AV_CODEC_ID_MPEG4;
    ist->codecpar->sample_rate = 48000;
    ASSERT_GE(avformat_alloc_output_context2(&engine_.Output, nullptr, "framecrc", path_.c_str()), 0);
    AVStream* os = avformat_new_stream(engine_.Output, nullptr);
    os->codecpar->codec_type = kind;
    os->codecpar->codec_id = ist->codecpar->codec_id;
    os->codecpar->sample_rate = 48000;
    os->codecpar->ch_layout = AVChannelLayout AV_CHANNEL_LAYOUT_MONO;
    os->codecpar->width = 64;
    os->codecpar->height = 48;
    os->time_base = outTb;
    ASSERT_EQ(FfmOpenLocalOutput(&engine_.Output->pb, QByteArray::fromStdString(path_)), 0);
    ASSERT_GE(avformat_write_header(engine_.Output, nullptr), 0);
    engine_.HeaderWritten = 1;
    ASSERT_EQ(os->time_base.den, outTb.den);
    rec_.Stream = os;
    in_rec_ = FfmInStream{};
    in_rec_.Stream = ist;
    in_rec_.OutStream = &rec_;
    in_rec_.NextDtsUs = AV_NOPTS_VALUE;
  }
  void Write(int64_t pts, int64_t dts, int64_t duration, int flags = 0, std::vector<uint8_t> payload = {}) {
    AVPacket* p = av_packet_alloc();
    ASSERT_EQ(av_new_packet(p, payload.empty() ? 16 : static_cast<int>(payload.size())), 0);
    if (!payload.empty()) std::memcpy(p->data, payload.data(), payload.size());
    p->pts = pts;
    p->dts = dts;
    p->duration = duration;
    p->flags = flags;
    engine_.WritePacket(&in_rec_, p);
    av_packet_free(&p);
  }
  // "dts/pts/duration" of every packet the muxer got.
  std::string Written() {
    // A clip's last picture, held back for the clip's end, goes out with it.
    if (rec_.HeldPacket && rec_.HeldPacket->size > 0) {
      EXPECT_GE(av_interleaved_write_frame(engine_.Output, rec_.HeldPacket), 0);
    }
    EXPECT_EQ(engine_.Finish(), 1);
    std::string all;
    for (const QString& line : Q(test::ReadFileText(path_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      if (line.startsWith(QLatin1Char('#'))) continue;
      const QStringList f = line.split(QLatin1Char(','));
      if (f.size() < 5) continue;
      if (!all.empty()) all += ' ';
      all += (f[1].trimmed() + QLatin1Char('/') + f[2].trimmed() + QLatin1Char('/') + f[3].trimmed()).toStdString();
      sizes_.push_back(f[4].trimmed().toInt());
    }
    if (in_) avformat_free_context(in_);
    in_ = nullptr;
    return all;
  }
  void TearDown() override {
    if (in_) avformat_free_context(in_);
  }

  test::TempDir dir_;
  std::string path_;
  AVFormatContext* in_ = nullptr;
  SFFMpegFmtClass engine_;
  FfmOutStream rec_;
  FfmInStream in_rec_{};
  std::vector<int> sizes_;
};

// AAC into a container with an AudioSpecificConfig loses its ADTS headers:
// 7 bytes without a checksum, 9 with one.
TEST_F(PacketWriter, AdtsHeadersAreStripped) {
  Open(AVMEDIA_TYPE_AUDIO, AVRational{1, 1000}, AVRational{1, 1000}, AV_CODEC_ID_AAC);
  rec_.StripAdts = 1;
  std::vector<uint8_t> noCrc(20, 0x21);
  noCrc[0] = 0xFF;
  noCrc[1] = 0xF1;
  std::vector<uint8_t> crc = noCrc;
  crc[1] = 0xF0;
  std::vector<uint8_t> raw(20, 0x21);
  Write(0, 0, 21, 0, noCrc);
  Write(21, 21, 21, 0, crc);
  Write(42, 42, 21, 0, raw);
  Written();
  EXPECT_EQ(sizes_, (std::vector<int>{13, 11, 20}));
}

TEST_F(PacketWriter, AudioAtTheLastDtsInACoarseTimeBaseLosesATick) {
  Open(AVMEDIA_TYPE_AUDIO, AVRational{1, 1000}, AVRational{1, 1000});
  Write(100, 100, 0);
  Write(100, 100, 21);
  Write(99, 99, 21);  // before the last: moved behind it by half its duration
  EXPECT_EQ(Written(), "100/100/0 100/100/20 111/111/20");
}

TEST_F(PacketWriter, AudioAtTheLastDtsInAFineTimeBaseMoves) {
  Open(AVMEDIA_TYPE_AUDIO, AVRational{1, 48000}, AVRational{1, 48000});
  Write(4800, 4800, 1024);
  Write(4800, 4800, 1024);
  EXPECT_EQ(Written(), "4800/4800/1024 5313/5313/1023");
}

TEST_F(PacketWriter, NegativeVideoTimeMovesTheClipByAtMost300ms) {
  Open(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000}, AVRational{1, 1000});
  engine_.CutLengthUs = 1000000;
  Write(-2000, -2040, 40, AV_PKT_FLAG_KEY);
  EXPECT_EQ(engine_.TimestampOffsetUs, 300000);
  EXPECT_EQ(engine_.CutLengthUs, 1300000);
  EXPECT_EQ(Written(), "-40/0/40");
}

TEST_F(PacketWriter, FirstVideoPacketOfAnMpegOutputGetsAPts) {
  Open(AVMEDIA_TYPE_VIDEO, AVRational{1, 90000}, AVRational{1, 90000});
  engine_.OutMpegFamily = 1;
  Write(AV_NOPTS_VALUE, 3600, 3600, AV_PKT_FLAG_KEY);
  // A dts before the last one moves behind it; the clip moves with it.
  Write(AV_NOPTS_VALUE, 3500, 3600);
  EXPECT_EQ(engine_.TimestampOffsetUs, 1111);
  EXPECT_EQ(Written(), "3599/3600/3600 3600/3600/3600");
}

// Clip 2 of a join continues where clip 1 ended.
TEST_F(PacketWriter, LaterClipsContinueTheOutputTimeline) {
  Open(AVMEDIA_TYPE_AUDIO, AVRational{1, 1000}, AVRational{1, 1000});
  engine_.ClipOutputStartUs = 2000000;
  Write(0, 0, 20);
  EXPECT_EQ(engine_.OutputEndUs, 2020000);
  EXPECT_EQ(Written(), "2000/2000/20");
}

}  // namespace
}  // namespace orv
