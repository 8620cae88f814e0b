// One timeline for the keyframe index and the cut: clips marked from key to
// key with the index's "next keyframe" hold exactly the pictures shown between
// their marks (a clip that ends on a key does not hold it), and consecutive
// clips join without a gap.

#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/SeekKeyFFM.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Presentation times (s) of the first video stream's packets, sorted.
std::vector<double> VideoTimes(const std::string& path) {
  const std::string text = test::Ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0"}, path);
  std::vector<double> times;
  // Transport streams add a field separator and a line per program.
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    bool ok = false;
    const double t = line.section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
    if (ok) times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  return times;
}

double StartTime(const std::string& path) {
  const std::string text = test::Ffprobe({"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0"}, path);
  return std::atof(text.c_str());
}

struct Source {
  const char* name;
  std::vector<std::string> args;
  const char* ext;
  double frameSeconds;
};

TEST(KeyJoin, ClipsMarkedOnKeysHoldTheFramesShownAndJoinWithoutGaps) {
  const std::vector<std::string> picture{"-f", "lavfi", "-i", "testsrc=duration=12:size=96x64:rate=25", "-f",
                                         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12"};
  const std::vector<std::string> ntsc{"-f", "lavfi", "-i", "testsrc=duration=12:size=96x64:rate=30000/1001", "-f",
                                      "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=12"};
  const std::vector<std::string> codec{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-x264-params",
                                       "keyint=50:min-keyint=50:scenecut=0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                       "-b:a", "64k"};
  std::vector<Source> sources;
  for (const char* ext : {"mkv", "ts"}) {
    std::vector<std::string> a = picture;
    a.insert(a.end(), codec.begin(), codec.end());
    sources.push_back({ext, a, ext, 0.04});
  }
  {
    std::vector<std::string> a = ntsc;
    a.insert(a.end(), codec.begin(), codec.end());
    sources.push_back({"ts 29.97", a, "ts", 1001.0 / 30000.0});
  }
  test::TempDir dir;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const std::string src = test::MakeFixture(source.args, source.ext);
    ASSERT_FALSE(src.empty());

    // The marks, as the user sets them with "next keyframe".
    SMediaSeekKeyFFMClass index;
    ASSERT_TRUE(index.Open(Q(src)));
    index.CollectKeyTimes(0, 6000, 12000, 200);
    std::vector<int32_t> marks;
    int32_t at = 1000;
    for (int i = 0; i < 4; ++i) {
      at = index.NextKeyTime(at);
      ASSERT_GT(at, 0);
      marks.push_back(at);
    }
    // Clips: keys 1 to 2, 2 to 3 and 3 to 4 after the first second.
    const double start = StartTime(src);
    int expected = 0;
    for (double t : VideoTimes(src)) {
      const double shown = (t - start) * 1000.0;
      if (shown >= marks[0] - 0.5 && std::floor(shown + 1e-6) < marks[3]) ++expected;
    }
    ASSERT_GT(expected, 100);

    const std::string out = dir.file(std::string("joined_") + source.ext + std::to_string(expected) + ".mkv");
    SFFMpegFmtClass engine;
    QStringList log;
    engine.MessageHandler = [&log](const char16_t* t) { log.append(QString::fromUtf16(t)); };
    engine.ContainerKind = 9;
    engine.ContainerSubKind = 6;
    std::vector<FfmCutInfo> cuts(3);
    for (int i = 0; i < 3; ++i) {
      cuts[i].StartMs = marks[i];
      cuts[i].EndMs = marks[i + 1];
      cuts[i].TotalMs = 12000;
      ASSERT_EQ(engine.Convert(Q(src), Q(out), i == 0 ? 1 : 0, &cuts[i]), 1) << log.join('\n').toStdString();
      // The produced range is the marked one.
      EXPECT_EQ(cuts[i].AdjustedStartMs, marks[i]);
      EXPECT_EQ(cuts[i].AdjustedEndMs, marks[i + 1]);
    }
    ASSERT_EQ(engine.Finish(), 1);

    const std::vector<double> times = VideoTimes(out);
    EXPECT_EQ(static_cast<int>(times.size()), expected);
    double widest = 0;
    for (size_t i = 1; i < times.size(); ++i) widest = std::max(widest, times[i] - times[i - 1]);
    EXPECT_LE(widest, source.frameSeconds + 0.0015) << "a gap in the joined pictures";
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

}  // namespace
}  // namespace orv
