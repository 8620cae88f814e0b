// H.264 with B-frames stored in AVI (decode times only) copied into
// containers that store presentation times: every picture is shown at its
// own time, in the source's order, and the clip shows its range.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

namespace orv {
namespace {

// 4 s at 25 fps, an IDR picture every second (pictures 0, 25, 50, 75), two
// B-frames in a pyramid, as ffmpeg writes H.264 into AVI; with MP3 sound.
std::string AviOfH264WithBFrames() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-threads", "1",
                            "-x264-params", "bframes=2:keyint=25:min-keyint=25:scenecut=0", "-pix_fmt", "yuv420p",
                            "-bsf:v", "h264_mp4toannexb", "-c:a", "libmp3lame", "-b:a", "64k"},
                           "avi");
}

// 4 s at 25 fps of H.264 with open GOPs in AVI: two B-frames, a key every
// 2 s whose leading B-picture, decoded after it, is shown before it.
std::string AviOfOpenGopH264() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc2=duration=4:size=96x64:rate=25", "-c:v", "libx264",
                            "-threads", "1", "-x264-params",
                            "open-gop=1:keyint=50:min-keyint=50:scenecut=0:bframes=2:b-adapt=0:b-pyramid=none",
                            "-pix_fmt", "yuv420p", "-bsf:v", "h264_mp4toannexb"},
                           "avi");
}

struct OutputCase {
  const char* ext;
  int family;
  int subType;
  // The clip's end between keys: the pictures shown before the end that are
  // decoded after the first picture past it stay only in an MP4 file, whose
  // edit hides the pictures past the end (see the README's clip ends).
  bool keepsPicturesBeforeEnd;
};

// One clip copied as the produce wizard's stream-copy producer copies it:
// the output family named, and AVI's units converted for the family.
// *done, when given, receives the clip as placed.
bool CopyClip(const std::string& src, const std::string& out, const OutputCase& c, FfmCutInfo cut, QStringList* log,
              FfmCutInfo* done = nullptr) {
  SFFMpegFmtClass engine;
  engine.MessageHandler = [log](const char16_t* t) { log->append(QString::fromUtf16(t)); };
  engine.ContainerKind = c.family;
  engine.ContainerSubKind = c.subType;
  engine.NalConvert = 1;
  engine.JoinSources.push_back(QString::fromStdString(src));
  const bool converted = engine.Convert(QString::fromStdString(src), QString::fromStdString(out), 1, &cut);
  if (done) *done = cut;
  if (!converted) {
    engine.Finish();
    return false;
  }
  return engine.Finish() == 1;
}

FfmCutInfo Cut(int startMs, int endMs) {
  FfmCutInfo c;
  c.StartMs = startMs;
  c.EndMs = endMs;
  return c;
}

std::vector<std::string> Pictures(const std::vector<std::string>& source, int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last && i < int(source.size()); ++i) out.push_back(source[size_t(i)]);
  return out;
}

class AviPictureOrder : public ::testing::TestWithParam<OutputCase> {};

TEST_P(AviPictureOrder, ACutShowsTheRangesPicturesInSourceOrderAtTheirTimes) {
  const std::string src = AviOfH264WithBFrames();
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = test::PictureHashes(src, true);
  ASSERT_EQ(source.size(), 100u);
  test::TempDir dir;
  const std::string ext = GetParam().ext;
  struct Range {
    int startMs, endMs, first, last;
  };
  // On keys, and ending between keys (1.0-2.2 s: pictures 25-54).
  for (const Range& r : {Range{1000, 2000, 25, 49}, Range{1000, 2200, 25, 54}}) {
    SCOPED_TRACE(std::to_string(r.startMs) + "-" + std::to_string(r.endMs) + " ms into " + ext);
    const std::string out = dir.file("cut" + std::to_string(r.endMs) + "." + ext);
    QStringList log;
    ASSERT_TRUE(CopyClip(src, out, GetParam(), Cut(r.startMs, r.endMs), &log))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(test::DecodeErrors(out), "");
    // Each picture once, in the order the decoder shows them, and as the
    // file's times place them (a picture shown at another's time is dropped
    // or repeated there).
    const std::vector<std::string> each = test::PictureHashes(out, true);
    const std::vector<std::string> timed = test::PictureHashes(out);
    std::vector<std::string> expected = Pictures(source, r.first, r.last);
    if (r.endMs % 1000 != 0 && !GetParam().keepsPicturesBeforeEnd) {
      // Up to the two B-frames shown before the end are lost, never more.
      ASSERT_GE(each.size() + 2, expected.size()) << test::SourcePictureNumbers(source, each);
      ASSERT_LE(each.size(), expected.size()) << test::SourcePictureNumbers(source, each);
      expected.resize(each.size());
    }
    EXPECT_EQ(each, expected) << test::SourcePictureNumbers(source, each);
    EXPECT_EQ(timed, expected) << test::SourcePictureNumbers(source, timed);
  }
}

TEST_P(AviPictureOrder, AWholeFileCopyShowsEveryPictureInOrder) {
  const std::string src = AviOfH264WithBFrames();
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = test::PictureHashes(src, true);
  test::TempDir dir;
  const std::string out = dir.file(std::string("whole.") + GetParam().ext);
  QStringList log;
  FfmCutInfo whole = Cut(0, 4000);
  whole.TotalMs = 4000;
  ASSERT_TRUE(CopyClip(src, out, GetParam(), whole, &log)) << log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(test::DecodeErrors(out), "");
  EXPECT_EQ(test::PictureHashes(out), source) << test::SourcePictureNumbers(source, test::PictureHashes(out));
  // Presentation times in the source's display order: never the decode order.
  const std::vector<test::ProbedPacket> packets = test::ProbePackets(out, {.streams = "v:0"});
  ASSERT_EQ(packets.size(), 100u);
  bool reordered = false;
  for (size_t i = 1; i < packets.size(); ++i) {
    EXPECT_LE(packets[i].dts, packets[i].pts) << i;
    if (packets[i].pts < packets[i - 1].pts) reordered = true;
  }
  EXPECT_TRUE(reordered) << "every picture is shown at its decode time";
}

// A clip that starts on an open GOP's key: AVI states the key's decode
// time, one picture before it is shown (its leading picture comes between).
// The clip leaves that picture out and starts with the key as it is shown:
// its adjusted start is the key's presentation time, and the key is its
// first picture, at its start.
TEST_P(AviPictureOrder, AClipFromAnOpenGopKeyStartsAtTheKeyAsShown) {
  const std::string src = AviOfOpenGopH264();
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = test::PictureHashes(src, true);
  ASSERT_EQ(source.size(), 100u);
  // The second key's place among the pictures as shown.
  const std::vector<std::string> types = test::ProbeFrameTypes(src);
  ASSERT_EQ(types.size(), 100u);
  int key = -1;
  for (size_t i = 1; i < types.size() && key < 0; ++i)
    if (types[i].rfind('I', 0) == 0) key = int(i);
  ASSERT_GT(key, 0);
  ASSERT_EQ(types[size_t(key) - 1].rfind('B', 0), 0u) << "no leading picture before the key";
  const int keyMs = key * 40;
  test::TempDir dir;
  const std::string out = dir.file(std::string("cut.") + GetParam().ext);
  QStringList log;
  FfmCutInfo cut = Cut(keyMs, 4000);
  cut.TotalMs = 4000;
  FfmCutInfo placed;
  ASSERT_TRUE(CopyClip(src, out, GetParam(), cut, &log, &placed)) << log.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(placed.AdjustedStartMs, keyMs);
  const std::vector<std::string> each = test::PictureHashes(out, true);
  EXPECT_EQ(each, Pictures(source, key, 99)) << test::SourcePictureNumbers(source, each);
  if (std::string(GetParam().ext) == "mkv") {
    // Matroska keeps the clip's times as they are, from 0.
    const std::vector<test::ProbedPacket> packets = test::ProbePackets(out, {.streams = "v:0"});
    ASSERT_FALSE(packets.empty());
    int64_t first = packets.front().pts;
    for (const test::ProbedPacket& p : packets) first = std::min(first, p.pts);
    EXPECT_EQ(first, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, AviPictureOrder,
                         ::testing::Values(OutputCase{"mp4", 5, 8, true}, OutputCase{"mov", 5, 11, true},
                                           OutputCase{"mkv", 9, 6, false}, OutputCase{"ts", 4, 3, false}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.ext); });

}  // namespace
}  // namespace orv
