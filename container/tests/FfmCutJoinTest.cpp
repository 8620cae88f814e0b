// Cuts and joins that must play: the cut start on the right keyframe with its
// audio pre-roll, H.264/H.265 between Annex-B and length-prefixed containers,
// FLAC joins, full-size MPEG-2, and the report of a clip that had to grow.

#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/ContainerDetect.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct Job {
  int containerKind = 0;
  int nalConvert = 0;
  int paramSetsOnKeyframes = 0;
  QStringList log;
};

// Copies the clips (one cut each, or whole files) into out.
bool Copy(const std::vector<std::string>& clips, const std::string& out, std::vector<FfmCutInfo>* cuts, Job* job) {
  SFFMpegFmtClass engine;
  engine.ContainerKind = job->containerKind;
  engine.NalConvert = job->nalConvert;
  engine.NalParamSetsOnKeyframes = job->paramSetsOnKeyframes;
  engine.MessageHandler = [job](const char16_t* t) { job->log.append(QString::fromUtf16(t)); };
  // The clips of the run are announced before the first, as the producer does.
  for (const std::string& clip : clips) engine.JoinSources.push_back(Q(clip));
  for (size_t i = 0; i < clips.size(); ++i) {
    if (!engine.Convert(Q(clips[i]), Q(out), i == 0 ? 1 : 0, cuts ? &(*cuts)[i] : nullptr)) {
      engine.Finish();
      return false;
    }
  }
  return engine.Finish() == 1;
}

// Frames of the first video stream that decode.
int DecodedFrames(const std::string& path) {
  const std::string text = test::Ffprobe(
      {"-v", "quiet", "-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
       "csv=p=0"},
      path);
  // Transport streams list the stream under their program too: the first line counts.
  const QStringList lines = Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return lines.isEmpty() ? 0 : lines.front().trimmed().remove(QLatin1Char(',')).toInt();
}

struct FirstPackets {
  double video = -1;
  bool videoKey = false;
  double audio = -1;
};

FirstPackets First(const std::string& path) {
  FirstPackets first;
  const std::string text =
      test::Ffprobe({"-v", "error", "-show_entries", "packet=codec_type,dts_time,pts_time,flags", "-of", "csv=p=0"},
                    path);
  double videoDts = 1e9;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 4) continue;
    if (f[0] == QLatin1String("video") && f[2].toDouble() < videoDts && first.video < 0) {
      videoDts = f[2].toDouble();
      first.video = f[1].toDouble();
      first.videoKey = f[3].startsWith(QLatin1Char('K'));
    }
    if (f[0] == QLatin1String("audio") && first.audio < 0) first.audio = f[1].toDouble();
  }
  return first;
}

TEST(CutStart, OpenGopH264StartsOnAKeyframeWithTheAudioBeforeIt) {
  // B-frames, open GOPs (recovery points instead of IDR pictures) and AC-3
  // in a transport stream, whose audio lies ahead of the video in the file.
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
       "-x264-params", "open-gop=1:keyint=12:min-keyint=12:scenecut=0", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-b:a",
       "96k"},
      "ts");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  for (int start : {1300, 2000, 2900}) {
    SCOPED_TRACE(start);
    std::vector<FfmCutInfo> cuts(1);
    cuts[0].StartMs = start;
    cuts[0].EndMs = start + 800;
    Job job;
    const std::string out = dir.file("cut" + std::to_string(start) + ".ts");
    ASSERT_TRUE(Copy({src}, out, &cuts, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(cuts[0].KeyframeMissing, 0);
    EXPECT_LE(cuts[0].AdjustedStartMs, start);
    EXPECT_GT(cuts[0].AdjustedStartMs, start - 1000);  // the keyframe before, not the file start
    EXPECT_EQ(test::DecodeErrors(out), "");
    const FirstPackets first = First(out);
    EXPECT_TRUE(first.videoKey);
    // The pre-roll: audio from no later than the first picture (within one
    // AC-3 frame of 32 ms).
    ASSERT_GE(first.audio, 0);
    EXPECT_LE(first.audio, first.video + 0.033);
  }
}

TEST(CutStart, NoKeyframeBeforeTheStartIsReported) {
  // A raw H.264 stream cannot be searched backwards: the clip falls back to
  // the file start, and says so.
  const std::string src = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=3:size=96x64:rate=25", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p"},
                                            "h264");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  std::vector<FfmCutInfo> cuts(1);
  cuts[0].StartMs = 1500;
  cuts[0].EndMs = 2500;
  int checked = 0;
  int missingSeen = -1;
  SFFMpegFmtClass engine;
  QStringList log;
  engine.MessageHandler = [&log](const char16_t* t) { log.append(QString::fromUtf16(t)); };
  engine.ClipCheckHandler = [&](FfmCutInfo* cut) {
    ++checked;
    missingSeen = cut->KeyframeMissing;
  };
  const std::string out = dir.file("cut.mkv");
  ASSERT_TRUE(engine.Convert(Q(src), Q(out), 1, &cuts[0])) << log.join(QLatin1Char('\n')).toStdString();
  engine.Finish();
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(missingSeen, 1);
  // The clip holds the pictures from the file start up to its end.
  const size_t pictures = test::PictureHashes(out, true).size();
  EXPECT_GE(pictures, 60u);
  EXPECT_LE(pictures, 64u);
  EXPECT_EQ(cuts[0].AdjustedStartMs, 0);
  EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("No keyframe before the cut start")))
      << log.join(QLatin1Char('\n')).toStdString();
}

struct RoundTrip {
  const char* name;
  std::vector<std::string> codec;
};

class NalRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(NalRoundTrip, TransportStreamToMp4AndBackStaysDecodable) {
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25"};
  args.insert(args.end(), GetParam().codec.begin(), GetParam().codec.end());
  const std::string src = test::MakeFixture(args, "ts");
  ASSERT_FALSE(src.empty());
  const int frames = DecodedFrames(src);
  ASSERT_GT(frames, 40);
  test::TempDir dir;
  for (int paramSets : {0, 1}) {
    SCOPED_TRACE(paramSets);
    // Into MP4 (length-prefixed) and back into MPEG-TS (Annex-B), cut and
    // joined on the way so that parameter sets matter at the joins.
    Job toMp4{5, 1, paramSets, {}};
    const std::string mp4 = dir.file("mid.mp4");
    ASSERT_TRUE(Copy({src, src}, mp4, nullptr, &toMp4)) << toMp4.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(test::DecodeErrors(mp4), "");
    EXPECT_EQ(DecodedFrames(mp4), 2 * frames);
    Job toTs{4, 1, paramSets, {}};
    std::vector<FfmCutInfo> cuts(2);
    cuts[1].StartMs = 500;
    cuts[1].EndMs = 1500;
    cuts[0].StartMs = 0;
    cuts[0].EndMs = 4000;
    const std::string ts = dir.file("back.ts");
    ASSERT_TRUE(Copy({mp4, mp4}, ts, &cuts, &toTs)) << toTs.log.join(QLatin1Char('\n')).toStdString();
    // The end-of-sequence unit behind an H.265 clip makes the decoder note an
    // access unit without a picture; every picture still decodes.
    QString errors = Q(test::DecodeErrors(ts));
    errors.remove(QRegularExpression(QStringLiteral(R"(\[[^\]]*\] missing picture in access unit with size \d+\s*)")));
    EXPECT_EQ(errors.trimmed().toStdString(), "");
    EXPECT_GE(DecodedFrames(ts), 2 * frames + 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, NalRoundTrip,
                         ::testing::Values(RoundTrip{"h264",
                                                     {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12",
                                                      "-pix_fmt", "yuv420p"}},
                                           RoundTrip{"h265",
                                                     {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                      "log-level=none:bframes=2:keyint=12", "-pix_fmt", "yuv420p"}}),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Every decoded picture once, in display order, as MD5 sums.
std::vector<std::string> PictureHashes(const std::string& path) { return test::PictureHashes(path, true); }

int64_t g_laterNs = 0;
int64_t LaterNow() { return g_laterNs; }

// Counts files written by the test as settled (an hour on), then gives the
// wall clock back.
struct SettledFiles {
  SettledFiles() {
    using namespace std::chrono;
    g_laterNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
    SetContainerDetectClock(&LaterNow);
  }
  ~SettledFiles() {
    SetContainerDetectClock(nullptr);
    FfmDropParkedInputs();
  }
};

// Every packet of every stream as copied: stream, times, size and MD5 sum.
std::string PacketHashes(const std::string& path) {
  std::string text;
  test::RunProgram({"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"},
                   &text);
  QStringList lines = Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  lines.removeIf([](const QString& l) { return l.startsWith(QLatin1Char('#')); });
  return lines.join(QLatin1Char('\n')).toStdString();
}

// What the clip list's probe does with a transport stream or Matroska file.
void ProbeAndPark(const std::string& path) {
  SFFMpegFmtClass probe;
  ASSERT_NE(probe.OpenInfo(Q(path), 0, nullptr), nullptr);
  probe.ParkProbedInput();
}

// H.264 with two B-pictures and AAC; into ASF, which keeps no decoding
// order apart from the presentation order, without B-pictures.
std::vector<std::string> B2(const char* duration, const std::string& ext = "") {
  return {"-f", "lavfi", "-i", std::string("testsrc=size=96x64:rate=25:duration=") + duration, "-f", "lavfi", "-i",
          std::string("sine=frequency=440:sample_rate=48000:duration=") + duration, "-c:v", "libx264", "-preset",
          "ultrafast", "-bf", ext == "wmv" ? "0" : "2", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"};
}

// The production of a file that the clip list probed takes the
// probed input over instead of probing the file again, and writes the same
// bytes as with an input of its own: a cut clip and a whole one.
class ProbedInput : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbedInput, TakenOverByTheProductionWithTheSameOutput) {
  const std::string ext = GetParam();
  const std::string src = test::MakeFixture(B2("3", ext), ext);
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  auto cuts = [] {
    std::vector<FfmCutInfo> c(2);
    c[0].StartMs = 1000;
    c[0].EndMs = 2500;
    c[0].TotalMs = 3000;
    c[1].StartMs = 0;
    c[1].EndMs = 3000;
    c[1].TotalMs = 3000;
    return c;
  };
  FfmDropParkedInputs();
  // A file changed moments ago is not parked: it could change again unseen.
  const std::string fresh = dir.write("fresh." + ext, test::ReadFileText(src));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  g_laterNs = (int64_t(st.st_ctim.tv_sec) + 1) * 1000000000LL + st.st_ctim.tv_nsec;  // a second after
  SetContainerDetectClock(&LaterNow);
  ProbeAndPark(fresh);
  SetContainerDetectClock(nullptr);
  EXPECT_EQ(FfmParkedInputCount(), 0u);

  SettledFiles settled;
  Job job;
  std::vector<FfmCutInfo> ownCuts = cuts();
  const std::string own = dir.file("own." + ext);
  ASSERT_TRUE(Copy({src, src}, own, &ownCuts, &job)) << job.log.join(QLatin1Char('\n')).toStdString();

  ProbeAndPark(src);
  ASSERT_EQ(FfmParkedInputCount(), 1u);
  const uint64_t takes = FfmParkedInputTakeCount();
  std::vector<FfmCutInfo> takenCuts = cuts();
  const std::string taken = dir.file("taken." + ext);
  ASSERT_TRUE(Copy({src, src}, taken, &takenCuts, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(FfmParkedInputTakeCount(), takes + 1);
  EXPECT_EQ(FfmParkedInputCount(), 0u);
  // Every packet the same, with the same times (Matroska files carry a
  // random segment id, so the bytes are not compared).
  EXPECT_EQ(PacketHashes(taken), PacketHashes(own));
  EXPECT_FALSE(PacketHashes(own).empty());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(takenCuts[i].CutStartMs, ownCuts[i].CutStartMs);
    EXPECT_EQ(takenCuts[i].AdjustedStartMs, ownCuts[i].AdjustedStartMs);
    EXPECT_EQ(takenCuts[i].AdjustedEndMs, ownCuts[i].AdjustedEndMs);
  }
  EXPECT_EQ(test::DecodeErrors(taken), "");
}

// A file replaced between the probe and the production is read afresh: the
// output holds the new file's pictures, not the probed one's.
TEST_P(ProbedInput, NotTakenOverWhenTheFileChanged) {
  const std::string ext = GetParam();
  const std::string first = test::MakeFixture(B2("3", ext), ext);
  const std::string second = test::MakeFixture(B2("2", ext), ext);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  SettledFiles settled;
  test::TempDir dir;
  const std::string clip = dir.write("clip." + ext, test::ReadFileText(first));
  ProbeAndPark(clip);
  ASSERT_EQ(FfmParkedInputCount(), 1u);
  const uint64_t takes = FfmParkedInputTakeCount();
  dir.write("clip." + ext, test::ReadFileText(second));
  Job job;
  const std::string out = dir.file("out." + ext);
  ASSERT_TRUE(Copy({clip}, out, nullptr, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(FfmParkedInputTakeCount(), takes);
  EXPECT_EQ(FfmParkedInputCount(), 0u);
  EXPECT_EQ(PictureHashes(out), PictureHashes(second));
}

// Transport streams probed by the clip list, more of them than stay parked:
// the production opens the others again, and the probe of each such file
// tells its search of the streams' information what it found, so that every
// file is searched in full once in all. The output is byte for byte that of
// a production whose files were never probed; a file replaced after its
// probe is searched in full again and copied as it is now.
TEST(KeptProbeAnswers, OneFullStreamInfoSearchPerTransportStream) {
  SettledFiles settled;
  test::TempDir dir;
  constexpr int kFiles = 5;
  std::vector<std::string> fixtures;
  for (int i = 0; i < kFiles; ++i) {
    const std::string size = std::to_string(96 + 16 * i) + "x64";
    fixtures.push_back(test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=" + std::to_string(300 + 100 * i) + ":sample_rate=48000:duration=2", "-c:v", "libx264",
         "-preset", "ultrafast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
        "ts"));
    ASSERT_FALSE(fixtures.back().empty());
  }
  const std::string replacement = test::MakeFixture(B2("3"), "ts");
  ASSERT_FALSE(replacement.empty());
  ASSERT_LT(FfmMaxParkedHeavyInputs(), size_t(kFiles));
  const uint64_t parked = FfmMaxParkedHeavyInputs(), unparked = kFiles - parked;
  const struct {
    const char* name;
    bool replaceFirst;  // the first file is replaced after the probes
    uint64_t fullSearches, keptUses, opens;  // by the production
  } cases[] = {
      {"unchanged", false, 0, unparked, unparked},
      {"first file replaced", true, 1, unparked - 1, unparked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i)
      files.push_back(dir.write("clip" + std::to_string(i) + ".ts", test::ReadFileText(fixtures[size_t(i)])));
    FfmDropParkedInputs();
    for (const std::string& f : files) ProbeAndPark(f);
    ASSERT_EQ(FfmParkedInputCount(), parked);
    if (c.replaceFirst) dir.write("clip0.ts", test::ReadFileText(replacement));
    const uint64_t full = FfmFullStreamInfoSearchCount(), uses = FfmKeptProbeUseCount();
    const uint64_t opens = FfmLocalInputOpenCount();
    Job job;
    const std::string out = dir.file("kept.ts");
    ASSERT_TRUE(Copy(files, out, nullptr, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(FfmFullStreamInfoSearchCount() - full, c.fullSearches);
    EXPECT_EQ(FfmKeptProbeUseCount() - uses, c.keptUses);
    // Each file not parked is opened once, for its copy: the parameter sets
    // of the files ahead, looked at before the first clip, are those their
    // probes found (a replaced file's are not known: it is read).
    EXPECT_EQ(FfmLocalInputOpenCount() - opens, c.opens);

    // The same files, never probed: each searched in full by the production.
    FfmDropParkedInputs();
    const uint64_t fullBefore = FfmFullStreamInfoSearchCount();
    const std::string own = dir.file("own.ts");
    ASSERT_TRUE(Copy(files, own, nullptr, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(FfmFullStreamInfoSearchCount() - fullBefore, uint64_t(kFiles));
    EXPECT_TRUE(test::ReadFileText(out) == test::ReadFileText(own));
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// Whether the first packet of the first video stream (length-prefixed
// H.264) holds a sequence parameter set.
bool FirstPacketHoldsSps(const std::string& path) {
  const std::vector<test::ProbedPacket> packets = test::ProbeVideoPackets(path);
  if (packets.empty()) return false;
  const test::Bytes& d = packets.front().data;
  for (size_t at = 0; at + 4 < d.size();) {
    const size_t len = (size_t(d[at]) << 24) | (size_t(d[at + 1]) << 16) | (size_t(d[at + 2]) << 8) | d[at + 3];
    if (len == 0 || at + 4 + len > d.size()) return false;
    if ((d[at + 4] & 0x1F) == 7) return true;
    at += 4 + len;
  }
  return false;
}

// Files coded with other settings, each probed by the clip list before the
// join: the production tells from what the probes found that the second
// file's parameter sets differ from the header's, so that its pictures carry
// their own (the first clip too, so that a seek back into it after the
// second clip decodes with its sets) and the whole output decodes, into
// Matroska and MP4 alike.
class ProbedH264Input : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbedH264Input, FilesSetUpOtherwiseCarryTheirOwnParameterSets) {
  const std::string ext = GetParam();
  const auto coded = [&ext](const std::vector<std::string>& coding) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=2",
                                     "-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p"};
    args.insert(args.end(), coding.begin(), coding.end());
    return test::MakeFixture(args, ext);
  };
  const std::string plain = coded({"-preset", "ultrafast", "-bf", "0"});
  const std::string high = coded({"-preset", "fast", "-profile:v", "high", "-refs", "3", "-bf", "2"});
  ASSERT_FALSE(plain.empty() || high.empty());
  SettledFiles settled;
  test::TempDir dir;
  const struct {
    const char* name;
    int kind;
  } outputs[] = {{"Matroska", 9}, {"MP4", 5}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.name);
    FfmDropParkedInputs();
    ProbeAndPark(plain);
    ProbeAndPark(high);
    ASSERT_EQ(FfmParkedInputCount(), 2u);
    Job job{o.kind, 1, 0, {}};
    const std::string out = dir.file(std::string("joined.") + (o.kind == 9 ? "mkv" : "mp4"));
    ASSERT_TRUE(Copy({plain, high, plain}, out, nullptr, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(FirstPacketHoldsSps(out));
    EXPECT_EQ(test::DecodeErrors(out), "");
    EXPECT_EQ(DecodedFrames(out), 3 * DecodedFrames(plain));
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ProbedInput, ::testing::Values("ts", "mkv", "mp4", "wmv"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Containers, ProbedH264Input, ::testing::Values("ts", "mkv", "mp4"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

class LongGopCutStart : public ::testing::TestWithParam<const char*> {};

TEST_P(LongGopCutStart, StartsOnTheKeyframeBeforeTheStart) {
  // Keys 3 s apart, in a transport stream (no index) and in Matroska (whose
  // index names only the keys): the keyframe before the start lies up to a
  // whole group back, and the audio that belongs after it lies ahead of it
  // in the file.
  const std::string ext = GetParam();
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=10:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
       "-x264-params", "keyint=75:min-keyint=75:scenecut=0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
      ext);
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = PictureHashes(src);
  ASSERT_EQ(source.size(), 250u);
  test::TempDir dir;
  const struct {
    int start, end;
    int keyPicture;  // the picture the clip must start on
  } cases[] = {{40, 830, 0}, {3100, 3910, 75}, {5980, 6790, 75}, {7000, 7790, 150}, {8990, 9790, 150}};
  std::vector<std::string> expected;  // the single clips' pictures in turn
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    std::vector<FfmCutInfo> cuts(1);
    cuts[0].StartMs = c.start;
    cuts[0].EndMs = c.end;
    Job job;
    const std::string out = dir.file("cut" + std::to_string(c.start) + "." + ext);
    ASSERT_TRUE(Copy({src}, out, &cuts, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(cuts[0].KeyframeMissing, 0);
    EXPECT_EQ(test::DecodeErrors(out), "");
    const std::vector<std::string> pictures = PictureHashes(out);
    // The source's pictures from the key on, up to about the clip end (where
    // exactly depends on how the file's start time rounds).
    const int wanted = (c.end - c.keyPicture * 40) / 40;
    EXPECT_NEAR(static_cast<int>(pictures.size()), wanted, 3);
    ASSERT_LE(pictures.size() + c.keyPicture, source.size());
    EXPECT_EQ(pictures, std::vector<std::string>(source.begin() + c.keyPicture,
                                                 source.begin() + c.keyPicture + pictures.size()));
    expected.insert(expected.end(), pictures.begin(), pictures.end());
    const FirstPackets first = First(out);
    EXPECT_TRUE(first.videoKey);
    // The pre-roll: audio from no later than the first picture (within one
    // AAC frame of 21 ms).
    ASSERT_GE(first.audio, 0);
    EXPECT_LE(first.audio, first.video + 0.022);
  }
  // The same clips joined, each read on from the input the clip before
  // opened: the single clips' pictures in turn.
  std::vector<FfmCutInfo> cuts(std::size(cases));
  for (size_t i = 0; i < cuts.size(); ++i) {
    cuts[i].StartMs = cases[i].start;
    cuts[i].EndMs = cases[i].end;
  }
  Job job;
  const std::string joined = dir.file("joined." + ext);
  ASSERT_TRUE(Copy(std::vector<std::string>(cuts.size(), src), joined, &cuts, &job))
      << job.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  EXPECT_EQ(PictureHashes(joined), expected);
}

INSTANTIATE_TEST_SUITE_P(Containers, LongGopCutStart, ::testing::Values("ts", "mkv"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The audio packets of the first audio stream in file order, as MD5 sums of
// their bytes (the sixth field: side data a packet carries, such as a
// transport stream's stream id, follows it).
std::vector<std::string> AudioPacketHashes(const std::string& path) {
  std::string text;
  test::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "quiet", "-i", path, "-map", "0:a:0", "-c", "copy", "-f", "framemd5", "-"}, &text);
  std::vector<std::string> hashes;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (!line.startsWith(QLatin1Char('#')))
      hashes.push_back(line.section(QLatin1Char(','), 5, 5).trimmed().toStdString());
  return hashes;
}

class LateVideoWholeFile : public ::testing::TestWithParam<const char*> {};

TEST_P(LateVideoWholeFile, JoinKeepsEveryPictureAndEverySoundFrame) {
  // The pictures begin 0.5 s after the sound: a whole file is copied whole,
  // its pictures from their first keyframe on and every audio packet exactly
  // once, those the file holds ahead of that keyframe included.
  const std::string ext = GetParam();
  const std::string src = test::MakeFixture(
      {"-itsoffset", "0.5", "-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2.5", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
       "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-fps_mode", "passthrough"},
      ext);
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> pictures = PictureHashes(src);
  const std::vector<std::string> audio = AudioPacketHashes(src);
  ASSERT_EQ(pictures.size(), 50u);
  ASSERT_GT(audio.size(), 100u);
  test::TempDir dir;
  Job job;
  const std::string joined = dir.file("joined." + ext);
  ASSERT_TRUE(Copy({src, src}, joined, nullptr, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(test::DecodeErrors(joined), "");
  std::vector<std::string> twice = pictures;
  twice.insert(twice.end(), pictures.begin(), pictures.end());
  EXPECT_EQ(PictureHashes(joined), twice);
  // Each clip's audio is the source's whole sound, the AAC encoder's priming
  // frame included, which an MP4 times before the file start (its edit list
  // starts the sound after it): the frames after it need it to decode right.
  const std::vector<std::string> out = AudioPacketHashes(joined);
  ASSERT_EQ(out.size() % 2, 0u);
  const size_t each = out.size() / 2;
  EXPECT_EQ(each, audio.size());
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(each)), audio);
  EXPECT_EQ(std::vector<std::string>(out.begin() + static_cast<std::ptrdiff_t>(each), out.end()), audio);
}

INSTANTIATE_TEST_SUITE_P(Containers, LateVideoWholeFile, ::testing::Values("mkv", "mp4", "ts"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The first packet's presentation time of the first stream of a kind, in seconds.
double FirstTime(const std::string& path, const char* streams) {
  const std::string text = test::Ffprobe(
      {"-select_streams", streams, "-show_entries", "packet=pts_time", "-of", "csv=p=0"},
      path);
  double first = 1e9;
  // A packet with side data ends its line with a separator.
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    bool ok = false;
    const double t = line.section(QLatin1Char(','), 0, 0).toDouble(&ok);
    if (ok) first = std::min(first, t);
  }
  return first;
}

class PrimedSoundWholeFile : public ::testing::TestWithParam<const char*> {};

TEST_P(PrimedSoundWholeFile, KeepsTheAacPrimingFrameAheadOfTheFirstPicture) {
  // As the ffmpeg program writes an MP4 file: pictures from 0, the sound's
  // first frame (the encoder's priming, 1024 samples) timed at -23 ms and
  // marked as not shown by the file's edit list.
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
       "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
      "mp4");
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> audio = AudioPacketHashes(src);
  ASSERT_GT(audio.size(), 80u);
  ASSERT_NEAR(FirstTime(src, "a:0"), -0.0232, 0.0005);
  const std::string ext = GetParam();
  test::TempDir dir;
  Job job;
  const std::string out = dir.file("whole." + ext);
  ASSERT_TRUE(Copy({src}, out, nullptr, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(test::DecodeErrors(out), "");
  // Every sound frame (a transport stream gives each its ADTS header).
  const std::vector<std::string> copied = AudioPacketHashes(out);
  EXPECT_EQ(copied.size(), audio.size());
  if (ext != "ts") {
    EXPECT_EQ(copied, audio);
  }
  // The priming frame keeps its place ahead of the first picture.
  EXPECT_NEAR(FirstTime(out, "v:0") - FirstTime(out, "a:0"), 0.0232, 0.0015);
}

INSTANTIATE_TEST_SUITE_P(Containers, PrimedSoundWholeFile, ::testing::Values("mkv", "mp4", "ts"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// x265's open GOPs: every key after the first is a CRA picture whose leading
// pictures (shown before it, decoded after it) follow it in the file, and
// its B-pyramids decode reference pictures ahead of pictures shown before
// them. A clip that ends on such a key, or between two, holds every picture
// up to its end: the pictures past the end that they need are decoded but
// never shown, in every container.
TEST(H265ClipEnds, EveryClipHoldsEveryPictureOfItsRange) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx265", "-x265-params", "log-level=none:keyint=25",
       "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
      "mp4");
  ASSERT_FALSE(src.empty());
  // The source's pictures of [startMs, endMs) at 25 pictures a second.
  const auto range = [](const std::vector<std::string>& source, int startMs, int endMs) {
    return std::vector<std::string>(source.begin() + startMs / 40, source.begin() + endMs / 40);
  };
  const auto clean = [](const std::string& path) {
    // The end-of-sequence unit behind an H.265 clip makes the decoder note an
    // access unit without a picture; every picture still decodes.
    QString errors = Q(test::DecodeErrors(path));
    errors.remove(QRegularExpression(QStringLiteral(R"(\[[^\]]*\] missing picture in access unit with size \d+\s*)")));
    return errors.trimmed().toStdString();
  };
  struct Range {
    int start, end;
  };
  const struct {
    const char* name;
    std::vector<Range> clips;
  } runs[] = {
      {"whole", {{0, 4000}, {0, 4000}, {0, 4000}}},
      {"to3s", {{0, 3000}}},
      {"keyToKey", {{0, 1000}, {1000, 2000}, {2000, 3000}}},
      {"betweenKeys", {{0, 1480}, {1000, 2720}, {2000, 3360}}},
  };
  // Pictures coded in several slice segments (as hardware encoders do): each
  // segment of a picture that is not shown is rewritten.
  const std::string slices = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=4:size=192x128:rate=25", "-c:v",
                                                "libx265", "-x265-params", "log-level=none:keyint=25:slices=2",
                                                "-pix_fmt", "yuv420p"},
                                               "mp4");
  ASSERT_FALSE(slices.empty());
  test::TempDir dir;
  for (const char* ext : {"mp4", "mov", "mkv", "ts", "ts-slices", "mkv-slices"}) {
    const std::string name(ext);
    const bool sliced = name.find("-slices") != std::string::npos;
    const std::string extension = name.substr(0, name.find('-'));
    const std::string file = sliced ? slices : src;
    const std::vector<std::string> source = PictureHashes(file);
    ASSERT_EQ(source.size(), 100u);
    for (const auto& run : runs) {
      if (sliced && run.clips.size() != 3) continue;
      SCOPED_TRACE(std::string(run.name) + "." + ext);
      std::vector<FfmCutInfo> cuts(run.clips.size());
      std::vector<std::string> expected;
      for (size_t i = 0; i < cuts.size(); ++i) {
        cuts[i].StartMs = run.clips[i].start;
        cuts[i].EndMs = run.clips[i].end;
        cuts[i].TotalMs = 4000;
        const std::vector<std::string> part = range(source, run.clips[i].start, run.clips[i].end);
        expected.insert(expected.end(), part.begin(), part.end());
      }
      Job job;
      const std::string out = dir.file(std::string(run.name) + (sliced ? "-slices." : ".") + extension);
      ASSERT_TRUE(Copy(std::vector<std::string>(cuts.size(), file), out, &cuts, &job))
          << job.log.join(QLatin1Char('\n')).toStdString();
      for (const FfmCutInfo& c : cuts) EXPECT_EQ(c.AdjustedStartMs, c.StartMs);
      EXPECT_EQ(clean(out), "");
      EXPECT_EQ(PictureHashes(out), expected);
      EXPECT_EQ(DecodedFrames(out), static_cast<int>(expected.size()));
    }
  }
}

TEST(FlacJoin, JoinedAndCutFilesPassTheReferenceDecoder) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "flac"}, "flac");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  Job job;
  const std::string joined = dir.file("joined.flac");
  ASSERT_TRUE(Copy({src, src, src}, joined, nullptr, &job));
  std::string out;
  EXPECT_EQ(test::RunProgram({"flac", "-t", "-s", joined}, &out), 0) << out;
  EXPECT_EQ(test::DecodeErrors(joined), "");
  const std::string samples =
      test::Ffprobe({"-v", "error", "-show_entries", "stream=duration_ts", "-of", "csv=p=0"}, joined);
  EXPECT_EQ(Q(samples).trimmed().toLongLong(), 3 * 88200);

  std::vector<FfmCutInfo> cuts(1);
  cuts[0].StartMs = 700;
  cuts[0].EndMs = 1500;
  const std::string cut = dir.file("cut.flac");
  ASSERT_TRUE(Copy({src}, cut, &cuts, &job));
  EXPECT_EQ(test::RunProgram({"flac", "-t", "-s", cut}, &out), 0) << out;
  EXPECT_EQ(test::DecodeErrors(cut), "");

  // A whole copy keeps the source's MD5, which still fits.
  const std::string whole = dir.file("whole.flac");
  ASSERT_TRUE(Copy({src}, whole, nullptr, &job));
  const int rc = test::RunProgram({"flac", "-t", whole}, &out, true);
  ASSERT_NE(rc, -1) << "flac did not run to its end";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.find("MD5"), std::string::npos) << out;
}

// GStreamer's program streams stamp the B-picture after the first key with
// that key's decoding time, so a seek by time to the file start lands on
// that picture, past the key. Copied whole, with and without sound, into a
// program stream, Matroska and a transport stream, such a file keeps its
// first second: the clip starts at 0 with the first picture, and holds
// every picture.
TEST(GStreamerProgramStream, AWholeCopyKeepsItsFirstSecond) {
  for (bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "with sound" : "without sound");
    const std::string src = test::H264ProgramStreamMuxedByGStreamer(sound);
    ASSERT_FALSE(src.empty());
    const std::vector<std::string> source = PictureHashes(src);
    ASSERT_EQ(source.size(), 75u);
    test::TempDir dir;
    for (const char* ext : {"mpg", "mkv", "ts"}) {
      SCOPED_TRACE(ext);
      Job job;
      const std::string out = dir.file(std::string("whole.") + ext);
      std::vector<FfmCutInfo> cuts(1);
      cuts[0].StartMs = 0;
      cuts[0].EndMs = 3000;
      cuts[0].TotalMs = 3000;
      ASSERT_TRUE(Copy({src}, out, &cuts, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
      EXPECT_EQ(cuts[0].AdjustedStartMs, 0);
      const std::vector<std::string> shown = PictureHashes(out);
      EXPECT_EQ(shown, source) << test::SourcePictureNumbers(source, shown);
      if (sound) {
        const std::string streams =
            test::Ffprobe({"-show_entries", "stream=codec_type", "-of", "csv=p=0"}, out);
        EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
      }
    }
  }
}

TEST(Mpeg2FullSize, Pictures1088RowsHighAreWrittenAs1080) {
  const std::string src = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=0.5:size=1920x1088:rate=25", "-c:v",
                                             "mpeg2video", "-g", "6", "-bf", "2"},
                                            "ts");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  for (const char* ext : {"ts", "mpg", "mkv"}) {
    SCOPED_TRACE(ext);
    Job job;
    const std::string out = dir.file(std::string("out.") + ext);
    std::vector<FfmCutInfo> cuts(1);
    cuts[0].StartMs = 250;
    cuts[0].EndMs = 500;
    ASSERT_TRUE(Copy({src}, out, &cuts, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
    const std::string size = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=width,height,display_aspect_ratio", "-of", "csv=p=0"},
                                           out);
    EXPECT_TRUE(Q(size).startsWith(QStringLiteral("1920,1080,16:9"))) << size;
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST(OpeningProbes, AdtsAudioGetsItsAudioSpecificConfig) {
  // AAC LC, 44100 Hz, stereo in ADTS frames: no private data of its own.
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:a", "aac", "-f", "adts"},
      "aac");
  ASSERT_FALSE(src.empty());
  SFFMpegFmtClass engine;
  ASSERT_EQ(engine.OpenInput(1, Q(src), nullptr), 1);
  const AVCodecParameters* par = engine.Input->streams[0]->codecpar;
  ASSERT_EQ(par->extradata_size, 2);
  EXPECT_EQ(par->extradata[0], 0x12);
  EXPECT_EQ(par->extradata[1], 0x10);
  engine.CloseAll();
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST(OpeningProbes, MpegVideoKeepsItsHeadersAndMeasuresItsReordering) {
  const std::string src = test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=1:size=96x64:rate=25", "-c:v",
                                             "mpeg2video", "-g", "12", "-bf", "2"},
                                            "mpg");
  ASSERT_FALSE(src.empty());
  SFFMpegFmtClass engine;
  ASSERT_EQ(engine.OpenInput(1, Q(src), nullptr), 1);
  ASSERT_GE(engine.InStreamCount, 1);
  const FfmInStream& in = engine.InStreams[0];
  EXPECT_EQ(engine.MpegVideoPresent, 1);
  EXPECT_EQ(in.IsMpegVideo, 1);
  ASSERT_GT(in.SeqHeaderLen, 12);
  EXPECT_EQ(in.SeqHeaderBuf[3], 0xB3);
  EXPECT_EQ(in.GopHeaderLen, 8);
  // Two B-pictures between the references, 40 ms each.
  EXPECT_EQ(in.MpegReorderCount, 2);
  EXPECT_EQ(in.MpegReorderDelayUs, 120000);
  engine.CloseAll();
}

// Later clips of the same unchanged transport stream or Matroska file take
// over the input the clip before them opened and probed, and seek it to
// their start (forward past a gap, and back after the end of the file was
// read): every stream's packets equal
// those of the same clips taken from copies of the file, each opened anew.
TEST(JoinOfOneFile, LaterClipsOfTheSameFileGiveWhatFreshOpeningsGive) {
  for (const std::string container : {"ts", "mkv"}) {
    SCOPED_TRACE(container);
    const std::string src = test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc2=duration=8:size=96x64:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=8", "-c:v", "libx264", "-preset", "medium", "-bf", "2",
         "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
        container);
    ASSERT_FALSE(src.empty());
    test::TempDir dir;
    std::vector<std::string> copies;
    for (int i = 0; i < 4; ++i) {
      copies.push_back(dir.file("copy" + std::to_string(i) + "." + container));
      ASSERT_EQ(test::RunProgram({"cp", src, copies.back()}), 0);
    }
    const auto join = [&](const std::vector<std::string>& clips, const std::string& name) {
      // The third clip reads to the file's end before the fourth seeks back.
      std::vector<FfmCutInfo> cuts(4);
      const int ranges[4][2] = {{1000, 2000}, {4000, 5480}, {6500, 8000}, {2000, 2600}};
      for (size_t i = 0; i < cuts.size(); ++i) {
        cuts[i].StartMs = ranges[i][0];
        cuts[i].EndMs = ranges[i][1];
      }
      Job job;
      const std::string out = dir.file(name + "." + container);
      EXPECT_TRUE(Copy(clips, out, &cuts, &job)) << job.log.join(QLatin1Char('\n')).toStdString();
      return test::ProbePackets(out, {.adler32 = true});
    };
    const std::vector<test::ProbedPacket> fromOne = join({src, src, src, src}, "one");
    ASSERT_GT(fromOne.size(), 100u);
    EXPECT_EQ(fromOne, join(copies, "copies"));
  }
}

}  // namespace
}  // namespace orv
