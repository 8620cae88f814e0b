// Matroska sources (length-prefixed H.264) copied whole into containers that
// store start codes, by a caller that asked for no NAL conversion: the engine
// converts anyway, so every picture of the source reaches the output and
// decodes.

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

// Encodes two short H.264 fixtures, copies each into AVI and TS through a fresh engine, and has
// the results decoded and counted. Source and output go through the same counting helper, so a
// fixture that is already short stops the test before the copy is judged. An output is probed only
// after Convert and then Finish have both returned 1.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// -count_frames decodes the stream, so this counts pictures that decode, not packets stored. Empty
// probe output becomes 0 and fails the comparison.
int CountedFrames(const std::string& path) {
  const std::string text = test::Ffprobe({"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                          "stream=nb_read_frames", "-of", "csv=p=0"},
                                         path);
  return std::atoi(text.c_str());
}

TEST(MatroskaSource, CopiedWholeKeepsEveryPicture) {
  struct Source {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<std::string> video{"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25"};
  const std::vector<std::string> sound{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
  // Takes the first list by value, so the shared lists stay unchanged. Order matters to ffmpeg:
  // inputs go in front of the codec options.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> noB{"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p"};
  const std::vector<std::string> withB{"-c:v", "libx264", "-preset", "fast", "-bf", "3", "-g", "12", "-pix_fmt",
                                       "yuv420p"};
  const std::vector<std::string> aac{"-c:a", "aac", "-b:a", "64k"};
  const Source sources[] = {
      {"no B, video only", with(video, noB)},
      {"B-frames, with sound", with(with(with(video, sound), withB), aac)},
  };
  const struct {
    const char* ext;
    int32_t kind;
    int32_t subKind;
  } outputs[] = {{"avi", 1, 0}, {"ts", 4, 3}};
  test::TempDir dir;
  int n = 0;
  for (const Source& source : sources) {
    const std::string src = test::MakeFixture(source.args, "mkv");
    ASSERT_FALSE(src.empty()) << source.name;
    // 2 s at 25 pictures a second.
    ASSERT_EQ(CountedFrames(src), 50) << source.name;
    // The leading "0" keeps stod from throwing on empty output. Adding 0.5 before the cast rounds
    // to the nearest millisecond: "2.000" gives 2000.5, cut to 2000.
    const int32_t totalMs = static_cast<int32_t>(
        std::stod("0" + test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, src)) *
            1000.0 +
        0.5);
    for (const auto& o : outputs) {
      SCOPED_TRACE(std::string(source.name) + " -> " + o.ext);
      // The counter runs on across both sources, so no run overwrites an earlier output: out1.avi,
      // out2.ts, out3.avi, out4.ts.
      const std::string out = dir.file("out" + std::to_string(++n) + "." + o.ext);
      SFFMpegFmtClass engine;
      QStringList log;
      engine.MessageHandler = [&log](const char16_t* t) { log.append(QString::fromUtf16(t)); };
      engine.ContainerKind = o.kind;
      engine.ContainerSubKind = o.subKind;
      // The program's join asks for the clip the player offers: from 0 to
      // the container's duration.
      FfmCutInfo cut;
      cut.EndMs = totalMs;
      cut.TotalMs = totalMs;
      ASSERT_EQ(engine.Convert(Q(src), Q(out), 1, &cut), 1) << log.join(QLatin1Char('\n')).toStdString();
      ASSERT_EQ(engine.Finish(), 1) << log.join(QLatin1Char('\n')).toStdString();
      EXPECT_EQ(CountedFrames(out), 50);
      EXPECT_EQ(test::DecodeErrors(out), "");
    }
  }
}

}  // namespace
}  // namespace orv
