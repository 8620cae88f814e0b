// Where an H.264 clip with B-frames ends in an MP4 or MOV output, run as the
// program runs a production: the pictures past the end that the clip's
// last pictures need are stored, and the track's edit ends the presentation
// before them, so a player shows exactly the pictures of the range.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mediainfo/ProbeDispatcher.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Every decoded picture once, in display order, as MD5 sums.
std::vector<std::string> PictureHashes(const std::string& path) { return test::PictureHashes(path, true); }

using test::SourcePictureNumbers;

struct Range {
  int32_t start, end;  // ms
};

// The times (ms) of the first video stream's pictures in display order, and
// which of them are keys.
struct Shown {
  std::vector<int32_t> times;
  std::vector<int32_t> keys;
};

Shown ShownTimes(const std::string& path) {
  Shown shown;
  const std::string text = test::Ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0"}, path);
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const int32_t ms = int32_t(std::lround(line.section(QLatin1Char(','), 0, 0).toDouble() * 1000));
    shown.times.push_back(ms);
    if (line.section(QLatin1Char(','), 1, 1).startsWith(QLatin1Char('K'))) shown.keys.push_back(ms);
  }
  std::sort(shown.times.begin(), shown.times.end());
  std::sort(shown.keys.begin(), shown.keys.end());
  return shown;
}

// Runs the production of the clips of src into out as the program runs it.
HRESULT Produce(const std::string& src, const std::vector<Range>& clips, int family, int subType,
                const std::string& out, std::string* log) {
  SClipList list;
  KsMediaInfo info;
  if (!ProbeMediaFile(Q(src), &info, nullptr)) return E_FAIL;
  for (const Range& r : clips)
    if (!list.Add(test::ClipFromInfo(Q(src), info, r.start, r.end))) return E_FAIL;
  test::UseEnglishLanguage();
  SWorkLLess work;
  test::Recorder rec;
  work.Dispatcher = MakeDirectDispatcher();
  work.Family = family;
  work.SubType = subType;
  work.DestinationPath = Q(out);
  work.ClipList = &list;
  rec.Wire(&work);
  if (!work.Start() || !rec.WaitDone(work)) return E_FAIL;
  *log = rec.LogText();
  return rec.Result();
}

// 6 s with sound, 25 pictures a second, a key every 2 s, three B-frames in a pyramid
// (the last clip's last pictures are decoded after pictures past its end);
// open: the keys after the first are no IDR pictures, and the pictures shown
// just before each are decoded after it.
std::string PyramidSource(bool open, const char* ext) {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=6:size=96x64:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-x264-params",
                            std::string("keyint=50:scenecut=0:bframes=3:b-pyramid=normal") +
                                (open ? ":open-gop=1" : ""),
                            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
                           ext);
}

// Cuts and joins whose last clip ends between keys (an earlier clip ends on
// a key here: one that ends between keys loses its last pictures), on a key (of an open
// GOP: its leading pictures belong to the clip), and at a time that is no
// whole number of the MP4 clock's 5 ms steps: each output shows the source's
// pictures shown in the ranges, each once and in order, and decodes clean.
TEST(H264ClipEndInMp4, ShowsExactlyThePicturesOfTheRange) {
  const struct {
    const char* name;
    bool open;
    std::vector<Range> clips;
  } cases[] = {
      {"0-1.2 s", false, {{0, 1200}}},
      {"2-3.3 s", false, {{2000, 3300}}},
      {"0-1.211 s", false, {{0, 1211}}},
      {"open 2-4 s, on the key", true, {{2000, 4000}}},
      {"open 0-1.33 s", true, {{0, 1330}}},
      {"join 0-2 s and 4-5.33 s", false, {{0, 2000}, {4000, 5330}}},
  };
  const struct {
    const char* ext;
    int family, subType;
  } outputs[] = {{"mp4", 5, 8}, {"mov", 5, 11}};
  // MP4 sources into MP4 go through the program's own MP4 join, Matroska
  // sources through the stream-copy engine.
  test::TempDir dir;
  int n = 0;
  for (const char* sourceExt : {"mkv", "mp4"}) {
    for (bool open : {false, true}) {
      const std::string src = PyramidSource(open, sourceExt);
      ASSERT_FALSE(src.empty());
      const std::vector<std::string> source = PictureHashes(src);
      const Shown times = ShownTimes(src);
      ASSERT_EQ(source.size(), 150u);
      ASSERT_EQ(times.times.size(), 150u);
      for (const auto& c : cases) {
        if (c.open != open) continue;
        // Each clip starts on the key at or after its nominal start (the
        // muxers put the first picture of a file with sound a little late).
        std::vector<Range> clips;
        std::vector<std::string> expected;
        for (const Range& r : c.clips) {
          const auto key = std::lower_bound(times.keys.begin(), times.keys.end(), r.start);
          ASSERT_NE(key, times.keys.end());
          clips.push_back({*key, r.end});
          for (size_t i = 0; i < times.times.size(); ++i)
            if (times.times[i] >= *key && times.times[i] < r.end) expected.push_back(source[i]);
        }
        for (const auto& o : outputs) {
          SCOPED_TRACE(std::string(c.name) + ", " + sourceExt + " -> " + o.ext);
          const std::string out = dir.file("out" + std::to_string(++n) + "." + o.ext);
          std::string log;
          ASSERT_EQ(Produce(src, clips, o.family, o.subType, out, &log), S_OK) << log;
          EXPECT_EQ(test::DecodeErrors(out), "");
          const std::vector<std::string> shown = PictureHashes(out);
          EXPECT_EQ(shown, expected) << SourcePictureNumbers(source, shown);
        }
      }
    }
  }
}


// At 30000/1001 pictures a second pictures start between whole milliseconds
// (picture 255 at 8508.5 ms, 256 at 8541.87 ms). A clip's end within a
// millisecond after a picture's start ends the clip before that picture: it
// is the picture at the end, not one to show for a moment, and the output's
// presentation ends where it would begin. An end further into a picture
// holds it.
TEST(H264ClipEndInMp4, EndsOnWholePictures) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=10", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
       "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4"},
      "mp4");
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = test::PictureHashes(src);
  ASSERT_GT(source.size(), 260u);
  const struct {
    int32_t end;
    int lastHeld;
    double shownUpTo;  // s: where the presentation ends
  } cases[] = {{8508, 254, 8.508},
               {8509, 254, 255 * 1001.0 / 30000},
               {8520, 255, 256 * 1001.0 / 30000},
               {8541, 255, 256 * 1001.0 / 30000},
               {8542, 255, 256 * 1001.0 / 30000}};
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE("end " + std::to_string(c.end));
    const std::string out = dir.file("end" + std::to_string(c.end) + ".mp4");
    std::string log;
    ASSERT_EQ(Produce(src, {{8008, c.end}}, 5, 8, out, &log), S_OK) << log;
    EXPECT_EQ(test::DecodeErrors(out), "");
    const std::vector<std::string> shown = test::PictureHashes(out);
    EXPECT_EQ(shown, std::vector<std::string>(source.begin() + 240, source.begin() + c.lastHeld + 1))
        << SourcePictureNumbers(source, shown);
    const double seconds = std::atof(
        test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0"},
                      out)
            .c_str());
    EXPECT_NEAR(seconds, c.shownUpTo - 240 * 1001.0 / 30000, 0.0002);
  }
}
}  // namespace
}  // namespace orv
