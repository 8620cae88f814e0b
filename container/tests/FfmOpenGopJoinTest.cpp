// Clips of open-GOP H.264 with a B-pyramid, as broadcast recordings are
// coded: a clip that starts on a key that is no IDR picture starts afresh,
// so that joined behind another clip every picture of it is shown, in order,
// and no decoder reports a marking command on a picture the copy lacks.

#include "container/ffmpeg/FFMpegFmt.h"

#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/TempDir.h"
#include "container/tests/FfmJoinCuts.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The sources: 12 s at 25 fps, a key every 2 s (pictures 0, 50, 100, ...),
// only the first an IDR picture. Besides the broadcast-like transport
// stream: slice data coded without CABAC (it follows the rewritten header
// bit by bit instead of from a byte boundary), interlaced coding, and an MP4
// source (length-prefixed units).
struct SourceCase {
  const char* name;
  const char* extraParams;
  const char* ext;
};

const SourceCase kSources[] = {
    {"Ts", "", "ts"}, {"Cavlc", ":cabac=0", "ts"}, {"Interlaced", ":interlaced=1", "ts"}, {"Mp4", "", "mp4"}};

std::string OpenGopPyramidSource(const SourceCase& c) {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=12:size=96x64:rate=25", "-c:v", "libx264",
                            "-x264-params",
                            std::string("open-gop=1:keyint=50:scenecut=0:bframes=3:b-pyramid=normal") + c.extraParams,
                            "-pix_fmt", "yuv420p"},
                           c.ext);
}

// Every decoded picture once, in display order, as MD5 sums.
std::vector<std::string> PictureHashes(const std::string& path) { return test::PictureHashes(path, true); }

// The source's pictures first..last (inclusive), range after range.
std::vector<std::string> Pictures(const std::vector<std::string>& source, std::vector<std::pair<int, int>> ranges) {
  std::vector<std::string> out;
  for (const auto& [first, last] : ranges)
    for (int i = first; i <= last && i < int(source.size()); ++i) out.push_back(source[size_t(i)]);
  return out;
}

// How many pictures shown before the picture `key` (display order) the
// source decodes after it: its leading pictures.
int LeadingPictures(const std::string& path, int key) {
  const std::string text =
      test::Ffprobe({"-select_streams", "v:0", "-show_entries", "packet=pts", "-of", "csv=p=0"}, path);
  std::vector<int64_t> decodeOrder;
  for (const QString& line : Q(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    decodeOrder.push_back(line.section(QLatin1Char(','), 0, 0).toLongLong());
  std::vector<int64_t> shown = decodeOrder;
  std::sort(shown.begin(), shown.end());
  if (key < 0 || key >= int(shown.size())) return -1;
  const int64_t keyPts = shown[size_t(key)];
  int count = 0;
  bool after = false;
  for (const int64_t pts : decodeOrder) {
    if (pts == keyPts) after = true;
    else if (after && pts < keyPts) ++count;
  }
  return count;
}

using test::SourcePictureNumbers;

using test::JoinCuts;

FfmCutInfo Cut(int startMs, int endMs) {
  FfmCutInfo c;
  c.StartMs = startMs;
  c.EndMs = endMs;
  return c;
}

struct JoinCase {
  const char* ext;
  // The last clip's end key is stored but never shown where the container
  // ends the presentation by an edit (MP4): the pictures shown before that
  // key, decoded after it, stay. A clip that ends on a key inside the output
  // loses them in every container.
  bool keepsLastLeading;
};

class OpenGopPyramidJoin : public ::testing::TestWithParam<std::tuple<SourceCase, JoinCase>> {};

TEST_P(OpenGopPyramidJoin, ShowsTheSourcesPicturesInOrder) {
  const std::string src = OpenGopPyramidSource(std::get<0>(GetParam()));
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = PictureHashes(src);
  ASSERT_EQ(source.size(), 300u);
  test::TempDir dir;
  const std::string ext = std::get<1>(GetParam()).ext;
  // The keys at 4 s and 8 s have leading pictures (up to the 3 B-frames).
  const int lead4 = LeadingPictures(src, 100);
  const int lead8 = LeadingPictures(src, 200);
  ASSERT_GT(lead4, 0);
  ASSERT_GT(lead8, 0);
  const int last = std::get<1>(GetParam()).keepsLastLeading ? 199 : 199 - lead8;
  {
    SCOPED_TRACE("join of 2-4 s and 6-8 s");
    const std::string out = dir.file("joined." + ext);
    QStringList log;
    ASSERT_TRUE(JoinCuts(src, out, {Cut(2000, 4000), Cut(6000, 8000)}, &log)) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(test::DecodeErrors(out), "");
    const std::vector<std::string> shown = PictureHashes(out);
    EXPECT_EQ(shown, Pictures(source, {{50, 99 - lead4}, {150, last}})) << SourcePictureNumbers(source, shown);
  }
  {
    SCOPED_TRACE("one clip from an open GOP's key");
    const std::string out = dir.file("cut." + ext);
    QStringList log;
    ASSERT_TRUE(JoinCuts(src, out, {Cut(6000, 8000)}, &log)) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(test::DecodeErrors(out), "");
    const std::vector<std::string> shown = PictureHashes(out);
    EXPECT_EQ(shown, Pictures(source, {{150, last}})) << SourcePictureNumbers(source, shown);
  }
  if (std::get<1>(GetParam()).keepsLastLeading) {
    // Ending between keys, the clip keeps the B pictures decoded after
    // references shown past its end: those are stored but not shown.
    SCOPED_TRACE("one clip ending between keys");
    const std::string out = dir.file("mid." + ext);
    QStringList log;
    ASSERT_TRUE(JoinCuts(src, out, {Cut(6000, 7000)}, &log)) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(test::DecodeErrors(out), "");
    const std::vector<std::string> shown = PictureHashes(out);
    EXPECT_EQ(shown, Pictures(source, {{150, 174}})) << SourcePictureNumbers(source, shown);
  }
}

// A one-picture clip of the source's IDR picture, then a clip from an open
// GOP's key, which starts afresh as an IDR picture: two IDR pictures in a
// row, which H.264 requires to differ in their idr_pic_id.
TEST(OpenGopFreshStart, AKeyMadeIdrBehindAnIdrPictureTakesAnotherId) {
  const std::string src = OpenGopPyramidSource(kSources[0]);
  ASSERT_FALSE(src.empty());
  const std::vector<int> sourceIds = test::H264IdrPicIds(src);
  ASSERT_FALSE(sourceIds.empty());
  ASSERT_EQ(sourceIds[0], 0);
  test::TempDir dir;
  for (const std::string ext : {"ts", "mkv", "mp4"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir.file("idr." + ext);
    QStringList log;
    ASSERT_TRUE(JoinCuts(src, out, {Cut(0, 40), Cut(6000, 7000)}, &log)) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(test::DecodeErrors(out), "");
    const std::vector<int> ids = test::H264IdrPicIds(out);
    ASSERT_GE(ids.size(), 2u);
    ASSERT_GE(ids[0], 0);
    ASSERT_GE(ids[1], 0) << "the second clip's key is no IDR picture";
    for (size_t i = 1; i < ids.size(); ++i) {
      if (ids[i] >= 0 && ids[i - 1] >= 0) {
        EXPECT_NE(ids[i], ids[i - 1]) << "pictures " << i - 1 << " and " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, OpenGopPyramidJoin,
    ::testing::Combine(::testing::ValuesIn(kSources),
                       ::testing::Values(JoinCase{"ts", false}, JoinCase{"mkv", false}, JoinCase{"mp4", true})),
    [](const ::testing::TestParamInfo<std::tuple<SourceCase, JoinCase>>& info) {
      return std::string(std::get<0>(info.param).name) + "Into" + std::get<1>(info.param).ext;
    });

}  // namespace
}  // namespace orv
