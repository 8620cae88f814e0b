// Files from other writers, cut and joined through the production request
// the program runs: Matroska files made by mkvmerge (sound laced ahead of
// the first picture, a content encoding that asks nothing) and fragmented
// MP4 files. Every output holds the asked pictures and all its streams and
// decodes clean.

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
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

int Count(const std::string& path, const char* stream, const char* what) {
  const std::string entry = std::string("stream=") + what;
  const std::vector<std::string> args =
      std::string(what) == "nb_read_frames"
          ? std::vector<std::string>{"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                                     entry, "-of", "csv=p=0"}
          : std::vector<std::string>{"-v", "error", "-count_packets", "-select_streams", stream, "-show_entries",
                                     entry, "-of", "csv=p=0"};
  return std::atoi(test::Ffprobe(args, path).c_str());
}
int Pictures(const std::string& path) { return Count(path, "v:0", "nb_read_frames"); }

using test::PictureHashes;
int SoundFrames(const std::string& path) { return Count(path, "a:0", "nb_read_packets"); }

double SoundSeconds(const std::string& path) {
  const std::string text = test::Ffprobe(
      {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0"},
      path);
  double first = -1, end = 0;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 2) continue;
    const double t = f[0].toDouble();
    if (first < 0) first = t;
    end = std::max(end, t + f[1].toDouble());
  }
  return first < 0 ? 0 : end - first;
}

// 3 s of H.264 with B-frames and AAC sound as ffmpeg writes it into MP4.
std::string Mp4Source(int tone) {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=3:size=96x64:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=3", "-c:v",
                            "libx264", "-preset", "ultrafast", "-threads", "1", "-bf", "2", "-g", "25", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-b:a", "64k"},
                           "mp4");
}

// The same remuxed by mkvmerge: its first picture lies at 0.021 s, and the
// sound from 0 s is laced into the block ahead of it.
std::string MkvmergeSource(int tone) {
  return test::MakeToolFixture("mkvmerge", {"-q", Mp4Source(tone), "-o"}, "mkv");
}

// The same as a fragmented MP4 (no edit lists: the pictures start at 0.08 s,
// the sound at 0 s).
std::string FragmentedSource(int tone) {
  return test::MakeFixture({"-i", Mp4Source(tone), "-c", "copy", "-movflags", "frag_keyframe+empty_moov"}, "mp4");
}

// The same as a transport stream, as ffmpeg writes one.
std::string TsSource(int tone) { return test::MakeFixture({"-i", Mp4Source(tone), "-c", "copy"}, "ts"); }

struct Range {
  std::string file;
  int32_t start = 0, end = -1;  // ms; end -1: to the end
};

struct Output {
  const char* ext;
  int family, subType;
};

// Runs the production of the clips into out as the program runs it.
HRESULT Produce(const std::vector<Range>& clips, const Output& o, const std::string& out, std::string* log) {
  SClipList list;
  for (const Range& r : clips) {
    KsMediaInfo info;
    if (!ProbeMediaFile(Q(r.file), &info, nullptr)) return E_FAIL;
    if (!list.Add(test::ClipFromInfo(Q(r.file), info, r.start, r.end))) return E_FAIL;
  }
  test::UseEnglishLanguage();
  SWorkLLess work;
  test::Recorder rec;
  work.Dispatcher = MakeDirectDispatcher();
  work.Family = o.family;
  work.SubType = o.subType;
  work.DestinationPath = Q(out);
  work.ClipList = &list;
  rec.Wire(&work);
  if (!work.Start() || !rec.WaitDone(work)) return E_FAIL;
  *log = rec.LogText();
  return rec.Result();
}

const Output kMkv{"mkv", 9, 6};
const Output kMp4{"mp4", 5, 8};

// Whole files joined: every picture and every sound frame of both files,
// also the sound a file holds before its first picture.
TEST(OtherWriters, WholeFileJoinKeepsEverySoundFrame) {
  const struct {
    const char* what;
    std::string (*make)(int tone);
  } sources[] = {{"mkvmerge", MkvmergeSource}, {"fragmented MP4", FragmentedSource}, {"transport stream", TsSource}};
  test::TempDir dir;
  int n = 0;
  for (const auto& s : sources) {
    const std::string a = s.make(440), b = s.make(660);
    ASSERT_FALSE(a.empty() || b.empty()) << s.what;
    const int pictures = Pictures(a) + Pictures(b);
    const int sound = SoundFrames(a) + SoundFrames(b);
    ASSERT_EQ(pictures, 150) << s.what;
    for (const Output& o : {kMkv, kMp4}) {
      SCOPED_TRACE(std::string(s.what) + " -> " + o.ext);
      const std::string out = dir.file("joined" + std::to_string(++n) + "." + o.ext);
      std::string log;
      ASSERT_EQ(Produce({{a}, {b}}, o, out, &log), S_OK) << log;
      EXPECT_EQ(Pictures(out), pictures);
      EXPECT_EQ(SoundFrames(out), sound);
      EXPECT_EQ(test::DecodeErrors(out), "");
    }
  }
}

// A file whose sound track declares a content encoding without any settings
// (mkvmerge's header-removal analysis): a 3 s cut marked on keys (mkvmerge
// puts them 5 ms after each second) holds 3 s of pictures and sound into MP4
// and Matroska, as a cut of the same file without it.
TEST(OtherWriters, MatroskaWithAnEmptyContentEncodingCutsWhole) {
  // Keys every second, AC-3 sound.
  const std::string longer = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=8:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=8", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
       "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "ac3", "-b:a", "96k"},
      "mp4");
  ASSERT_FALSE(longer.empty());
  const std::string encoded =
      test::MakeToolFixture("mkvmerge", {"-q", "--compression", "1:analyze_header_removal", longer, "-o"}, "mkv");
  const std::string plain = test::MakeToolFixture("mkvmerge", {"-q", longer, "-o"}, "mkv");
  ASSERT_FALSE(encoded.empty() || plain.empty());
  test::TempDir dir;
  int n = 0;
  for (const std::string& file : {plain, encoded}) {
    for (const Output& o : {kMkv, kMp4}) {
      SCOPED_TRACE((file == plain ? std::string("plain -> ") : std::string("empty encoding -> ")) + o.ext);
      const std::string out = dir.file("cut" + std::to_string(++n) + "." + o.ext);
      std::string log;
      ASSERT_EQ(Produce({{file, 2005, 5005}}, o, out, &log), S_OK) << log;
      EXPECT_EQ(Pictures(out), 75);
      EXPECT_NEAR(SoundSeconds(out), 3.0, 0.1);
      EXPECT_EQ(test::DecodeErrors(out), "");
    }
  }
}

// Variable frame rate as ffmpeg writes it when pictures are dropped in a
// pattern (every fifth of 25 fps): a 2-5 s cut into MP4 and Matroska starts
// on the key before 2 s and holds exactly the source's pictures shown from
// that key up to 5 s, with its sound, and decodes clean.
TEST(OtherWriters, VariableFrameRateCutHoldsThePicturesOfItsRange) {
  const std::string src = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=8:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=8", "-vf", "select='not(eq(mod(n\\,5)\\,2))'", "-vsync",
       "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-bf", "2", "-g", "25", "-pix_fmt",
       "yuv420p", "-c:a", "aac", "-b:a", "64k"},
      "mp4");
  ASSERT_FALSE(src.empty());
  // Shown times (ms) and picture sums of the source, in display order.
  std::vector<int32_t> shown;
  for (const QString& line : Q(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "frame=pts_time", "-of", "csv=p=0"},
                                             src))
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    shown.push_back(int32_t(std::lround(line.toDouble() * 1000)));
  const std::vector<std::string> source = PictureHashes(src);
  ASSERT_EQ(source.size(), shown.size());
  int32_t key = 0;
  for (const QString& line : Q(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey",
                                              "-show_entries", "frame=pts_time", "-of", "csv=p=0"},
                                             src))
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const int32_t k = int32_t(std::lround(line.toDouble() * 1000));
    if (k <= 2000) key = std::max(key, k);
  }
  ASSERT_GT(key, 0);
  std::vector<std::string> expected;
  for (size_t i = 0; i < shown.size(); ++i)
    if (shown[i] >= key && shown[i] < 5000) expected.push_back(source[i]);
  test::TempDir dir;
  for (const Output& o : {kMp4, kMkv}) {
    SCOPED_TRACE(o.ext);
    const std::string out = dir.file(std::string("cut.") + o.ext);
    std::string log;
    ASSERT_EQ(Produce({{src, 2000, 5000}}, o, out, &log), S_OK) << log;
    EXPECT_EQ(Count(out, "v:0", "nb_read_packets"), int(expected.size()));
    EXPECT_EQ(PictureHashes(out), expected);
    EXPECT_NEAR(SoundSeconds(out), (5000 - key) / 1000.0, 0.05);
    EXPECT_EQ(test::DecodeErrors(out), "");
  }
}

double VideoSeconds(const std::string& path) {
  return std::atof(
      test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=duration", "-of", "csv=p=0"},
                    path)
          .c_str());
}

// The shown times (ms, rounded) of the first video stream's key pictures.
std::vector<int> KeyTimesMs(const std::string& path) {
  std::vector<int> keys;
  for (const QString& line : Q(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "frame=key_frame,best_effort_timestamp_time", "-of", "csv=p=0"},
                                             path))
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() >= 2 && f[0].trimmed() == QLatin1String("1")) keys.push_back(int(std::lround(f[1].toDouble() * 1000)));
  }
  return keys;
}

// Pictures (display order) shown before endMs that a clip ending there
// loses: decoded after the first picture shown at or past the end.
std::vector<int> LostBefore(const std::string& path, int endMs) {
  std::vector<double> decodeOrder;
  for (const QString& line :
       Q(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0"},
                       path))
           .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    decodeOrder.push_back(line.toDouble());
  std::vector<double> shown = decodeOrder;
  std::sort(shown.begin(), shown.end());
  std::vector<int> lost;
  bool past = false;
  for (const double t : decodeOrder) {
    if (t * 1000 >= endMs - 0.5) past = true;
    else if (past) lost.push_back(int(std::lower_bound(shown.begin(), shown.end(), t) - shown.begin()));
  }
  return lost;
}

// 10 s of H.264 with three B-frames and a key every 30 pictures (ends of
// most ranges fall between keys), 25 fps, and AAC sound, in MP4.
std::string BFramesWithSound() {
  return test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=duration=10:size=96x64:rate=25", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
       "-bf", "3", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"},
      "mp4");
}

// Three cuts of one H.264 file with B-frames (keys 1.2 s apart, each cut
// starting on one and ending between two), each made into an MP4 file, then
// those three files joined into MP4 and into Matroska; and the same three
// ranges joined straight from the source into MP4. Every stored picture
// decodes; the output shows the pictures of the three ranges in order (less
// those a clip loses at its end: into MP4 all but the last clip), each clip
// from where its range starts on the output, and into MP4 lasts 9 s.
TEST(OtherWriters, ThreeCutsOfOneFileJoinWithEveryPictureInPlace) {
  const std::string src = BFramesWithSound();
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = PictureHashes(src);
  ASSERT_EQ(source.size(), 250u);
  const std::vector<Range> ranges = {{src, 1200, 4200}, {src, 4800, 7800}, {src, 2400, 5400}};
  // The pictures of the ranges, less those lost at the ends of the first
  // `losing` clips.
  const auto expected = [&](size_t losing) {
    std::vector<std::string> pictures;
    for (size_t i = 0; i < ranges.size(); ++i) {
      const std::vector<int> lost = i < losing ? LostBefore(src, ranges[i].end) : std::vector<int>{};
      for (int p = ranges[i].start / 40; p < ranges[i].end / 40; ++p)
        if (std::find(lost.begin(), lost.end(), p) == lost.end()) pictures.push_back(source[size_t(p)]);
    }
    return pictures;
  };
  ASSERT_LT(expected(2).size(), 225u);  // the ends fall where pictures are lost
  test::TempDir dir;
  std::vector<Range> cuts;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const std::string cut = dir.file("cut" + std::to_string(i) + ".mp4");
    std::string log;
    ASSERT_EQ(Produce({ranges[i]}, kMp4, cut, &log), S_OK) << log;
    ASSERT_EQ(PictureHashes(cut), std::vector<std::string>(source.begin() + ranges[i].start / 40,
                                                           source.begin() + ranges[i].end / 40));
    cuts.push_back({cut});
  }
  const struct {
    const char* what;
    std::vector<Range> clips;
    Output output;
  } joins[] = {{"the three cut files", cuts, kMp4},
               {"the three ranges of the source", ranges, kMp4},
               {"the three cut files", cuts, kMkv}};
  int n = 0;
  for (const auto& j : joins) {
    SCOPED_TRACE(std::string(j.what) + " into " + j.output.ext);
    const bool mp4 = std::string(j.output.ext) == "mp4";
    const std::string out = dir.file("joined" + std::to_string(++n) + "." + j.output.ext);
    std::string log;
    ASSERT_EQ(Produce(j.clips, j.output, out, &log), S_OK) << log;
    EXPECT_EQ(test::DecodeErrors(out), "");
    // Stored pictures, shown or hidden by the edit past the last clip's end,
    // all decode.
    const std::string stored = test::Ffprobe({"-v", "error", "-ignore_editlist", "1", "-count_frames",
                                              "-count_packets", "-select_streams", "v:0", "-show_entries",
                                              "stream=nb_read_frames,nb_read_packets", "-of", "csv=p=0"},
                                             out);
    const QStringList counts = Q(stored).trimmed().split(QLatin1Char(','));
    ASSERT_EQ(counts.size(), 2);
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(PictureHashes(out), expected(mp4 ? 2 : 3));
    const std::vector<int> keys = KeyTimesMs(out);
    for (const int at : {3000, 6000}) EXPECT_NE(std::find(keys.begin(), keys.end(), at), keys.end()) << at;
    if (mp4) {
      EXPECT_NEAR(VideoSeconds(out), 9.0, 0.001);
    }
    EXPECT_NEAR(SoundSeconds(out), 9.0, 0.03);
  }
}

// Cuts into MP4 whose end falls inside a picture's time, made by the MP4
// join (from an MP4 source) and by the stream-copy engine (from a Matroska
// copy of it): each edit ends there, before a picture stored past it, and
// the sound runs a little longer. Joined whole behind itself through the
// stream-copy engine, each copy shows only pictures the cut shows, and the
// second copy's key comes where the first copy's edit ends.
TEST(OtherWriters, CutEndingInsideAPictureJoinedWholeEndsAtItsEdit) {
  const std::string src = BFramesWithSound();
  ASSERT_FALSE(src.empty());
  const std::string mkv = test::MakeFixture({"-i", src, "-c", "copy"}, "mkv");
  ASSERT_FALSE(mkv.empty());
  const Output kTs{"ts", 4, 3};
  test::TempDir dir;
  int n = 0;
  for (const std::string& from : {src, mkv}) {
    SCOPED_TRACE(from == src ? "cut by the MP4 join" : "cut by the stream-copy engine");
    // 3.03 s from the key at 1.2 s: the range's last picture ends 10 ms
    // after the range, and a picture past the end is stored.
    const std::vector<int> sourceKeys = KeyTimesMs(from);
    const auto key = std::lower_bound(sourceKeys.begin(), sourceKeys.end(), 1200);
    ASSERT_NE(key, sourceKeys.end());
    const std::string cut = dir.file("cut" + std::to_string(++n) + ".mp4");
    std::string log;
    ASSERT_EQ(Produce({{from, *key, *key + 3030}}, kMp4, cut, &log), S_OK) << log;
    const std::vector<std::string> shownByCut = PictureHashes(cut);
    ASSERT_EQ(shownByCut.size(), 76u);
    const int editEndMs = int(std::lround(VideoSeconds(cut) * 1000));
    ASSERT_EQ(editEndMs, 3030);
    for (const Output& o : {kMkv, kTs}) {
      SCOPED_TRACE(o.ext);
      const std::string out = dir.file("twice" + std::to_string(++n) + "." + o.ext);
      ASSERT_EQ(Produce({{cut}, {cut}}, o, out, &log), S_OK) << log;
      EXPECT_EQ(test::DecodeErrors(out), "");
      int foreign = 0;
      for (const std::string& h : PictureHashes(out))
        foreign += std::find(shownByCut.begin(), shownByCut.end(), h) == shownByCut.end();
      EXPECT_EQ(foreign, 0) << "pictures the cut does not show";
      const std::vector<int> keys = KeyTimesMs(out);
      ASSERT_EQ(keys.size(), 6u);
      EXPECT_EQ(keys[3] - keys[0], editEndMs);
    }
  }
}

}  // namespace
}  // namespace orv
