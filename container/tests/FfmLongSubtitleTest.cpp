// A source whose subtitle cue runs far past its picture and sound: copied
// whole, as the player offers it (the clip ends at the container's duration),
// into every container libavformat writes for us. The clip must succeed: the
// end check weighs only the streams that are copied, and a subtitle codec the
// output cannot hold is left out instead of failing the header.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string CueFile() {
  const std::string text = "1\n00:00:00,000 --> 00:00:08,000\nThe cue outlasts the picture\n\n";
  return test::MakeByteFixture(std::vector<unsigned char>(text.begin(), text.end()), "srt");
}

// 2 s of H.264 and sound with one 8 s subtitle cue.
std::string Source(const char* extension, const char* audioCodec, const char* subtitleCodec) {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=2", "-i", CueFile(), "-map", "0", "-map",
                            "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt",
                            "yuv420p", "-c:a", audioCodec, "-c:s", subtitleCodec},
                           extension);
}

double ContainerSeconds(const std::string& path) {
  return std::stod("0" + test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, path));
}

int VideoFrames(const std::string& path) {
  const std::string text = test::Ffprobe(
      {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries", "stream=nb_read_packets", "-of",
       "csv=p=0"},
      path);
  return std::atoi(text.c_str());
}

struct Output {
  const char* ext;
  int32_t kind;
  int32_t subKind;
};

TEST(LongSubtitle, CopiedWholeIntoEveryContainerSucceedsAndDecodes) {
  const struct {
    const char* ext;
    const char* audioCodec;
    const char* subtitleCodec;
  } sources[] = {{"mp4", "aac", "mov_text"}, {"mkv", "aac", "srt"}};
  const Output outputs[] = {{"avi", 1, 0}, {"ts", 4, 3}, {"mp4", 5, 0}, {"mov", 5, 11}, {"mkv", 9, 6}};
  test::TempDir dir;
  for (const auto& source : sources) {
    const std::string src = Source(source.ext, source.audioCodec, source.subtitleCodec);
    ASSERT_FALSE(src.empty());
    // The player offers the container's duration, which the cue sets.
    const int32_t totalMs = static_cast<int32_t>(ContainerSeconds(src) * 1000.0 + 0.5);
    ASSERT_GE(totalMs, 7900) << source.ext;
    for (const Output& o : outputs) {
      SCOPED_TRACE(std::string(source.ext) + " -> " + o.ext);
      const std::string out = dir.file(std::string("out_") + source.ext + "." + o.ext);
      SFFMpegFmtClass engine;
      QStringList log;
      engine.MessageHandler = [&log](const char16_t* t) { log.append(QString::fromUtf16(t)); };
      engine.ContainerKind = o.kind;
      engine.ContainerSubKind = o.subKind;
      FfmCutInfo cut;
      cut.EndMs = totalMs;
      cut.TotalMs = totalMs;
      EXPECT_EQ(engine.Convert(Q(src), Q(out), 1, &cut), 1) << log.join(QLatin1Char('\n')).toStdString();
      EXPECT_EQ(engine.Finish(), 1) << log.join(QLatin1Char('\n')).toStdString();
      for (const QString& line : log) EXPECT_FALSE(line.startsWith(QLatin1String("Failed"))) << line.toStdString();
      EXPECT_EQ(test::DecodeErrors(out), "");
      EXPECT_EQ(VideoFrames(out), 50);
    }
  }
}

TEST(LongSubtitle, ASubtitleTheMuxerCannotHoldIsLeftOutWithALine) {
  const std::string src = Source("mp4", "aac", "mov_text");
  ASSERT_FALSE(src.empty());
  test::TempDir dir;
  const std::string out = dir.file("out.mkv");
  SFFMpegFmtClass engine;
  QStringList log;
  engine.MessageHandler = [&log](const char16_t* t) { log.append(QString::fromUtf16(t)); };
  engine.ContainerKind = 9;
  engine.ContainerSubKind = 6;
  ASSERT_EQ(engine.Convert(Q(src), Q(out), 1, nullptr), 1) << log.join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(engine.Finish(), 1);
  EXPECT_TRUE(log.filter(QStringLiteral("mov_text")).size() == 1) << log.join(QLatin1Char('\n')).toStdString();
  const std::string kinds =
      test::Ffprobe({"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0"}, out);
  EXPECT_EQ(kinds, "video\naudio\n");
}

}  // namespace
}  // namespace orv
