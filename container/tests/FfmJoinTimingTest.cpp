// Where a joined clip starts on the output's timeline: right where the clip
// before it ends, also when that clip could not keep its last pictures.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"
#include "container/tests/FfmJoinCuts.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <cmath>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

using test::JoinCuts;

// The shown times (s) of the first video stream's key pictures, in display
// order, and how many pictures decode.
struct Shown {
  std::vector<double> keys;
  int pictures = 0;
};

Shown ShownPictures(const std::string& path) {
  Shown shown;
  const std::string text = test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "frame=key_frame,best_effort_timestamp_time", "-of", "csv=p=0"},
                                         path);
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 2) continue;
    ++shown.pictures;
    if (f[0].trimmed() == QLatin1String("1")) shown.keys.push_back(f[1].toDouble());
  }
  return shown;
}

// x264 with three B-frames in every group (a pyramid), 30 pictures a second,
// a key (IDR) every 2 s: a clip that ends between keys loses the pictures
// before its end that are decoded after the first reference picture past
// it. The clip still lasts its whole range on the output: the next clip's
// key comes where the range ends, so that a later clip's pictures and sound
// stay together and each clip keeps its place on the timeline.
TEST(JoinTiming, LaterClipStartsWhereTheEarlierClipsRangeEnds) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=10:size=96x64:rate=30", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-x264-params",
       "keyint=60:scenecut=0:bframes=3:b-adapt=0:b-pyramid=normal", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
       "64k"},
      "mp4");
  ASSERT_FALSE(src.empty());
  // The first clip starts on the key at 2 s (picture 60); its end falls on
  // the 46th to 49th picture of the group, whose references come in fours:
  // it loses none, one, two or three pictures shown before its end.
  const struct {
    int endMs;
    int lost;
  } ends[] = {{3500, 0}, {3510, 1}, {3534, 2}, {3600, 3}};
  test::TempDir dir;
  for (const char* ext : {"mkv", "ts", "mp4"}) {
    for (const auto& e : ends) {
      SCOPED_TRACE(std::string(ext) + ", first clip 2 s to " + std::to_string(e.endMs) + " ms");
      const std::string out = dir.file("joined" + std::to_string(e.endMs) + "." + ext);
      std::vector<FfmCutInfo> cuts(2);
      cuts[0].StartMs = 2000;
      cuts[0].EndMs = e.endMs;
      cuts[1].StartMs = 6000;
      cuts[1].EndMs = 7100;
      QStringList log;
      ASSERT_TRUE(JoinCuts(src, out, cuts, &log)) << log.join(QLatin1Char('\n')).toStdString();
      EXPECT_EQ(test::DecodeErrors(out), "");
      // The first clip's range holds the pictures shown before its end.
      const int inRange = int(std::ceil((e.endMs - 2000) * 30 / 1000.0));
      const Shown shown = ShownPictures(out);
      ASSERT_EQ(shown.keys.size(), 2u);
      EXPECT_NEAR(shown.keys[1] - shown.keys[0], inRange / 30.0, 0.002);
      // The later clip ends right behind a reference picture: it loses none.
      EXPECT_EQ(shown.pictures, inRange - e.lost + 33);
    }
  }
}

}  // namespace
}  // namespace orv
