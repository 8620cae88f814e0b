// Stream copy end to end: remux, cut and join of ffmpeg-made clips into the
// containers libavformat writes, checked with ffprobe and a full decode.

#include "container/ffmpeg/FFMpegFmt.h"

#include "container/ffmpeg/FfmOutStream.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cmath>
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

double ProbeDuration(const std::string& path) {
  const std::string text =
      test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1"}, path);
  return text.empty() ? -1.0 : std::atof(text.c_str());
}

std::string ProbeStreams(const std::string& path) {
  return test::Ffprobe({"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}, path);
}

// What a full decode of the file complains about (empty for a clean file).
QString DecodeErrors(const std::string& path) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                     QStringLiteral("-i"), Q(path), QStringLiteral("-f"), QStringLiteral("null"),
                                     QStringLiteral("-")});
  if (!p.waitForFinished(60000)) return QStringLiteral("ffmpeg did not finish");
  return QString::fromLocal8Bit(p.readAll()).trimmed() +
         (p.exitCode() ? QStringLiteral(" exit %1").arg(p.exitCode()) : QString());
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
  double frame;  // seconds of one video frame (or audio frame)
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
  EXPECT_EQ(DecodeErrors(whole).toStdString(), "");

  // A cut: 0.5 s to 1.5 s, started on the keyframe before.
  std::vector<FfmCutInfo> cuts(1);
  cuts[0].StartMs = 500;
  cuts[0].EndMs = 1500;
  const std::string cut = dir.file(std::string("cut.") + row.target.ext);
  ASSERT_TRUE(Copy({src}, cut, &cuts, &log)) << log.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_LE(cuts[0].AdjustedStartMs, 500);
  const double cutExpected = (cuts[0].AdjustedEndMs - cuts[0].AdjustedStartMs) / 1000.0;
  EXPECT_NEAR(ProbeDuration(cut), cutExpected, row.frame + 0.001);
  EXPECT_EQ(DecodeErrors(cut).toStdString(), "");

  // A join of the file with itself.
  const std::string joined = dir.file(std::string("joined.") + row.target.ext);
  ASSERT_TRUE(Copy({src, src}, joined, nullptr, &log)) << log.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(ProbeStreams(joined), std::string(row.target.streams) + "\n");
  EXPECT_NEAR(ProbeDuration(joined), 2 * srcDuration, 2 * row.frame + 0.001);
  EXPECT_EQ(DecodeErrors(joined).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamCopy, ::testing::Range<size_t>(0, 12),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Rows()[info.param].name);
                         });

}  // namespace
}  // namespace orv
