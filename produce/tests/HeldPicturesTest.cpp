// Clips of files whose pictures stay on screen for seconds: a slide show of
// one still picture under its sound, a slide show of a few pictures, and a
// screen recording that holds a picture while nothing changes. A picture is
// shown until the next one (the last one until the file ends), so a clip
// inside such a picture holds it, and the output lasts the clip's marks.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "produce/WorkRoot.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipList.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One picture and 6 s of sound: the picture states one frame's length
// (25 fps), or ("long") the whole file's.
std::string OneStill(const std::string& ext, bool longPicture = false) {
  const std::vector<std::string> inputs = {
      "-f", "lavfi", "-i", longPicture ? "color=red:size=64x48:rate=1/6:duration=6" : "color=red:size=64x48:rate=25:duration=0.04",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=6"};
  if (ext == "avi") return test::MakeFixture(With(inputs, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}), ext);
  return test::MakeFixture(With(With(inputs, kH264), {"-c:a", "aac"}), ext);
}

// Four pictures shown 5 s each (at 0, 5, 10 and 15 s), no sound; only the
// first is a key. Matroska states each picture's length as one frame of
// 25 fps, MP4 as the 5 s it is shown.
std::string Slides(const std::string& ext) {
  return test::MakeFixture(With({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.16", "-vf",
                                 "setpts=N*5/TB", "-fps_mode", "passthrough"},
                                kH264),
                           ext);
}

// A screen recording: 25 fps from 0 to 2 s and from 7 s on, nothing
// between (the picture at 1.96 s stays on screen until 7 s).
std::string ScreenRecording() {
  return test::MakeFixture(With({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=10", "-vf",
                                 "select='lt(t,2)+gte(t,7)'", "-fps_mode", "passthrough", "-g", "250"},
                                kH264),
                           "mkv");
}

struct Outcome {
  HRESULT result = E_FAIL;
  std::string log;
  std::vector<SPdceClipInfo> clips;
};

Outcome Produce(const std::string& source, int32_t start, int32_t end, int family, int subType,
                const std::string& out) {
  test::UseEnglishLanguage();
  Outcome o;
  KsMediaInfo info;
  if (!ProbeMediaFile(Q(source), &info, nullptr)) return o;
  SClipList list;
  if (!list.Add(test::ClipFromInfo(Q(source), info, start, end))) return o;
  SWorkLLess work;
  work.Dispatcher = MakeDirectDispatcher();
  work.Family = family;
  work.SubType = subType;
  work.DestinationPath = Q(out);
  work.ClipList = &list;
  test::Recorder rec;
  rec.Wire(&work);
  if (!work.Start() || !rec.WaitDone(work, 60000)) return o;
  o.result = rec.Result();
  o.log = rec.LogText();
  o.clips = rec.Clips();
  return o;
}

double FileSeconds(const std::string& path) {
  const std::string text = test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, path);
  try {
    return std::stod(text);
  } catch (...) {
    return -1;
  }
}

// Where the sound ends: the end of its last packet.
double SoundSeconds(const std::string& path) {
  const std::string text = test::Ffprobe(
      {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0"},
      path);
  double end = -1;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    end = std::max(end, f.value(0).toDouble() + f.value(1).toDouble());
  }
  return end;
}

int Pictures(const std::string& path) {
  const std::string text = test::Ffprobe(
      {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
       "csv=p=0"},
      path);
  return std::atoi(text.c_str());
}

struct Output {
  const char* name;
  const char* ext;
  int family, subType;
};
const Output kMp4Join{"MP4 join", "mp4", 5, 8};
const Output kAviJoin{"AVI join", "avi", 1, 0};
const Output kMatroska{"stream copy into Matroska", "mkv", 9, 6};
const Output kMp4Engine{"stream copy into MP4", "mp4", 5, 8};  // from a source the MP4 join does not take

// A clip from 2 to 4 s of a file whose only picture is shown from its start:
// the picture is the clip's (its start moves back to it), and the sound of
// the range follows it. The Windows Media join already judged so.
TEST(HeldPictures, AClipInsideAStillUnderItsSoundHoldsThatStill) {
  struct Case {
    const char* source;
    std::string path;
    Output output;
    double pictureSeconds;  // how long the output shows its picture (0: its frame, under the sound)
  };
  const Case cases[] = {
      {"one-frame still, MP4", OneStill("mp4"), kMp4Join, 0},
      // The MP4 join never shortens a clip's last picture below the length
      // of one of its frames, here the whole file's.
      {"still lasting the file, MP4", OneStill("mp4", true), kMp4Join, 6.0},
      {"one-frame still, AVI", OneStill("avi"), kAviJoin, 0},
      {"one-frame still, MP4", OneStill("mp4"), kMatroska, 0},
      {"one-frame still, Matroska", OneStill("mkv"), kMatroska, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " by the " + c.output.name);
    ASSERT_FALSE(c.path.empty());
    test::TempDir dir;
    const std::string out = dir.file(std::string("out.") + c.output.ext);
    const Outcome o = Produce(c.path, 2000, 4000, c.output.family, c.output.subType, out);
    ASSERT_EQ(o.result, S_OK) << o.log;
    ASSERT_EQ(o.clips.size(), 1u);
    // The picture's time: Matroska times it after the sound's priming.
    EXPECT_LT(o.clips[0].AdjustedStart, 100) << o.log;
    EXPECT_EQ(o.clips[0].EndTime, 4000) << o.log;
    const double seconds = (o.clips[0].EndTime - o.clips[0].AdjustedStart) / 1000.0;
    EXPECT_EQ(Pictures(out), 1);
    EXPECT_NEAR(SoundSeconds(out), seconds, 0.1) << o.log;
    if (c.pictureSeconds > 0) {
      EXPECT_NEAR(FileSeconds(out), c.pictureSeconds, 0.1) << o.log;
    } else if (std::string(c.output.ext) != "avi") {  // AVI states the picture's length as the file's
      EXPECT_NEAR(FileSeconds(out), seconds, 0.1) << o.log;
    }
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

// Clips of slide shows and of a screen recording, each inside a picture
// held for seconds: the picture shown across the range is the clip's, and
// the output ends at the clip's end, neither at the end of the length a
// picture states (one frame, or a slide's whole 5 s) nor earlier.
TEST(HeldPictures, AClipOfLongHeldPicturesLastsItsMarks) {
  struct Case {
    const char* source;
    std::string path;
    int32_t start, end;
    Output output;
    int pictures;
  };
  const Case cases[] = {
      {"slides, Matroska", Slides("mkv"), 3000, 5000, kMatroska, 1},
      {"slides, Matroska", Slides("mkv"), 3000, 5000, kMp4Engine, 1},
      {"slides, Matroska", Slides("mkv"), 7000, 9000, kMatroska, 2},
      {"slides, MP4", Slides("mp4"), 3000, 4000, kMatroska, 1},
      {"screen recording", ScreenRecording(), 4000, 6000, kMatroska, 50},
      {"screen recording", ScreenRecording(), 4000, 6000, kMp4Engine, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ", " + std::to_string(c.start) + "-" + std::to_string(c.end) + " ms by the " +
                 c.output.name);
    ASSERT_FALSE(c.path.empty());
    test::TempDir dir;
    const std::string out = dir.file(std::string("out.") + c.output.ext);
    const Outcome o = Produce(c.path, c.start, c.end, c.output.family, c.output.subType, out);
    ASSERT_EQ(o.result, S_OK) << o.log;
    ASSERT_EQ(o.clips.size(), 1u);
    // The only key is the first picture: the clip starts there.
    EXPECT_EQ(o.clips[0].AdjustedStart, 0) << o.log;
    EXPECT_EQ(o.clips[0].EndTime, c.end) << o.log;
    EXPECT_EQ(Pictures(out), c.pictures);
    EXPECT_NEAR(FileSeconds(out), c.end / 1000.0, 0.05) << o.log;
  }
}

}  // namespace
}  // namespace orv
