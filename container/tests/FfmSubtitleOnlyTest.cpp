// A source that holds subtitles alone: copied whole or cut, its cues reach
// the output, and a clip keeps those its marks hold.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Eight cues, the n-th (from 0) shown from n + 0.2 s to n + 0.8 s.
std::string CueFile() {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    const std::string s = std::to_string(i);
    text += std::to_string(i + 1) + "\n00:00:0" + s + ",200 --> 00:00:0" + s + ",800\nCue " + s + "\n\n";
  }
  return test::MakeByteFixture(std::vector<unsigned char>(text.begin(), text.end()), "srt");
}

// The start times of the output's cues in seconds; packets of two bytes or
// less (the empty samples that fill the gaps between MP4 text cues) are none.
std::vector<double> CueTimes(const std::string& path) {
  std::istringstream lines(
      test::Ffprobe({"-v", "error", "-show_entries", "packet=pts_time,size", "-of", "csv=p=0"}, path));
  std::vector<double> times;
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || std::stoi(line.substr(comma + 1)) <= 2) continue;
    times.push_back(std::stod(line.substr(0, comma)));
  }
  return times;
}

TEST(SubtitleOnly, TheCuesOfTheClipAreCopied) {
  struct Source {
    const char* ext;
    const char* codec;
    int32_t kind, subKind;
  } const sources[] = {{"mkv", "srt", 9, 6}, {"mp4", "mov_text", 5, 8}};
  struct Clip {
    int32_t startMs, endMs;
    std::vector<double> cues;  // start times in the output
  } const clips[] = {{0, 8000, {0.2, 1.2, 2.2, 3.2, 4.2, 5.2, 6.2, 7.2}}, {1000, 6000, {0.2, 1.2, 2.2, 3.2, 4.2}}};
  test::TempDir dir;
  for (const Source& s : sources) {
    const std::string src = test::MakeFixture({"-i", CueFile(), "-c:s", s.codec}, s.ext);
    ASSERT_FALSE(src.empty());
    for (const Clip& c : clips) {
      SCOPED_TRACE(std::string(s.ext) + " " + std::to_string(c.startMs) + "-" + std::to_string(c.endMs));
      const std::string out = dir.file(std::string("out.") + s.ext);
      SFFMpegFmtClass engine;
      QStringList log;
      engine.MessageHandler = [&log](const char16_t* t) { log.append(QString::fromUtf16(t)); };
      engine.ContainerKind = s.kind;
      engine.ContainerSubKind = s.subKind;
      FfmCutInfo cut;
      cut.StartMs = c.startMs;
      cut.EndMs = c.endMs;
      cut.TotalMs = 8000;
      ASSERT_EQ(engine.Convert(Q(src), Q(out), 1, &cut), 1) << log.join(QLatin1Char('\n')).toStdString();
      ASSERT_EQ(engine.Finish(), 1) << log.join(QLatin1Char('\n')).toStdString();
      // A clip of subtitles alone starts and ends at its marks.
      EXPECT_EQ(cut.AdjustedStartMs, c.startMs);
      EXPECT_EQ(cut.AdjustedEndMs, c.endMs);
      const std::vector<double> times = CueTimes(out);
      ASSERT_EQ(times.size(), c.cues.size());
      for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.cues[i], 0.002) << i;
    }
  }
}

}  // namespace
}  // namespace orv
