// An x264 stream with open GOPs and a B-pyramid, copied from its second key
// on through the fresh-start rewriting: the copy decodes without a message to
// the source's pictures from that key on, only a key that is no IDR picture
// starts afresh, and damaged units never read past their bytes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bitstream/H264FreshStart.h"
#include "bitstream/tests/StreamReaders.h"
#include "testsupport/Bytes.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"
#include "testsupport/MediaProbe.h"

namespace orv {
namespace {

using namespace orv::test;

// 4 s, keys at pictures 0 (IDR), 50 and 100 (not IDR), as units behind
// access unit delimiters.
std::string OpenGopStream(const std::string& extra) {
  return MakeFixture({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=4", "-pix_fmt", "yuv420p", "-c:v",
                      "libx264", "-x264-params",
                      "repeat-headers=1:aud=1:open-gop=1:keyint=50:scenecut=0:bframes=3:b-pyramid=normal" + extra},
                     "h264");
}

using test::PictureHashes;

struct Stream {
  Bytes bytes;
  std::vector<std::pair<size_t, size_t>> units;  // access units
  std::vector<ProbedFrame> frames;               // in decode order
};

Stream Load(const std::string& path) {
  Stream s;
  s.bytes = ReadFileBytes(path);
  s.units = SplitAccessUnits(s.bytes);
  s.frames = ProbeFrames(path);
  return s;
}

class H264FreshStartStream : public ::testing::TestWithParam<const char*> {};

TEST_P(H264FreshStartStream, CopyFromAnOpenGopKeyDecodesToTheSourcesPictures) {
  const std::string src = OpenGopStream(GetParam());
  ASSERT_FALSE(src.empty());
  const Stream s = Load(src);
  ASSERT_EQ(s.units.size(), 100u);
  ASSERT_EQ(s.frames.size(), 100u);
  // The second I picture in decode order is the key of the GOP at 2 s.
  size_t key = 0;
  for (size_t i = 1; i < s.frames.size() && !key; ++i)
    if (s.frames[i].type == 1) key = i;
  ASSERT_GT(key, 0u);
  const auto at = [&s](size_t i) { return s.bytes.data() + s.units[i].first; };
  const auto size = [&s](size_t i) { return s.units[i].second; };

  H264FreshStart state;
  std::vector<uint8_t> out;
  // Neither the IDR picture nor a predicted one is such a key.
  EXPECT_FALSE(H264StartAfresh(state, at(0), size(0), false, 4, {}, 0, &out));
  EXPECT_FALSE(state.active);
  EXPECT_FALSE(H264StartAfresh(state, at(1), size(1), false, 4, {}, 0, &out));
  EXPECT_FALSE(H264FreshStartRewrite(state, at(key + 1), size(key + 1), false, 4, &out));

  // The parameter sets travel in band (repeat-headers), as in a transport stream.
  ASSERT_TRUE(H264StartAfresh(state, at(key), size(key), false, 4, {}, 7, &out));
  EXPECT_TRUE(state.active);
  Bytes copy(out.begin(), out.end());
  // The B pictures right behind the key are shown before it: left out.
  size_t i = key + 1;
  for (; i < s.units.size() && s.frames[i].type == 3; ++i) H264FreshStartLeaveOut(state, at(i), size(i), false, 4);
  const size_t leading = i - key - 1;
  ASSERT_GT(leading, 0u);
  for (; i < s.units.size(); ++i) {
    ASSERT_TRUE(H264FreshStartRewrite(state, at(i), size(i), false, 4, &out)) << "picture " << i;
    copy.insert(copy.end(), out.begin(), out.end());
  }
  TempDir dir;
  const std::string path = dir.file("fresh.h264");
  WriteFileBytes(path, copy);
  EXPECT_EQ(DecodeErrors(path), "");
  const std::vector<std::string> source = PictureHashes(src);
  ASSERT_EQ(source.size(), 100u);
  EXPECT_EQ(PictureHashes(path), std::vector<std::string>(source.begin() + 50, source.end()));
}

INSTANTIATE_TEST_SUITE_P(Codings, H264FreshStartStream, ::testing::Values("", ":cabac=0", ":interlaced=1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string p = info.param;
                           return p.empty() ? std::string("Cabac") : p == ":cabac=0" ? "Cavlc" : "Interlaced";
                         });

TEST(H264FreshStart, CutShortUnitsAreRefusedOrRewrittenWithinTheirBytes) {
  const std::string src = OpenGopStream("");
  ASSERT_FALSE(src.empty());
  const Stream s = Load(src);
  ASSERT_EQ(s.units.size(), 100u);
  size_t key = 0;
  for (size_t i = 1; i < s.frames.size() && !key; ++i)
    if (s.frames[i].type == 1) key = i;
  ASSERT_GT(key, 0u);
  // Every length of the key's access unit, and of the one after it, in its
  // own buffer: the sanitizer sees any read past the end.
  for (size_t n = 0; n <= s.units[key].second; ++n) {
    std::vector<uint8_t> cut(s.bytes.begin() + std::ptrdiff_t(s.units[key].first),
                             s.bytes.begin() + std::ptrdiff_t(s.units[key].first + n));
    H264FreshStart state;
    std::vector<uint8_t> out;
    H264StartAfresh(state, cut.data(), cut.size(), false, 4, {}, 0, &out);
    H264StartAfresh(state, cut.data(), cut.size(), true, 4, {}, 0, &out);
  }
  H264FreshStart state;
  std::vector<uint8_t> out;
  ASSERT_TRUE(H264StartAfresh(state, s.bytes.data() + s.units[key].first, s.units[key].second, false, 4, {}, 0, &out));
  const size_t next = key + 1;
  for (size_t n = 0; n <= s.units[next].second; ++n) {
    std::vector<uint8_t> cut(s.bytes.begin() + std::ptrdiff_t(s.units[next].first),
                             s.bytes.begin() + std::ptrdiff_t(s.units[next].first + n));
    H264FreshStart copy = state;
    H264FreshStartRewrite(copy, cut.data(), cut.size(), false, 4, &out);
    H264FreshStartLeaveOut(copy, cut.data(), cut.size(), false, 4);
  }
}

}  // namespace
}  // namespace orv
