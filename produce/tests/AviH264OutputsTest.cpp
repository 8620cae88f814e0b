// A clip of an AVI file of H.264 with B-frames (decode times only), produced
// as the window's produce wizard asks for it into MP4, MOV, Matroska and a
// transport stream: the stream-copy producer takes it, and the output shows
// the range's pictures in the source's order, each at its own time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/MediaProbe.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// 4 s at 25 fps, an IDR picture every second, two B-frames, with sound.
std::string AviOfH264WithBFrames() {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=4:size=96x64:rate=25", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-threads", "1",
                            "-x264-params", "bframes=2:keyint=25:min-keyint=25:scenecut=0", "-pix_fmt", "yuv420p",
                            "-bsf:v", "h264_mp4toannexb", "-c:a", "libmp3lame", "-b:a", "64k"},
                           "avi");
}

struct OutputCase {
  const char* ext;
  int family;
  int subType;
  int lastPicture;  // of a clip 1.0-2.2 s (pictures 25-54): MP4 keeps the B-frames before the end
};

class AviH264Outputs : public test::JoinRequestTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(AviH264Outputs, TheWizardsRequestShowsTheRangeInSourceOrder) {
  const OutputCase& c = GetParam();
  const std::string src = AviOfH264WithBFrames();
  ASSERT_FALSE(src.empty());
  const std::vector<std::string> source = test::PictureHashes(src, true);
  ASSERT_EQ(source.size(), 100u);
  test::TempDir dir;
  const QString out = Q(dir.file(std::string("clip.") + c.ext));
  PrepareJoin(out, c.family, c.subType);
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(Q(src), &info, nullptr));
  ASSERT_TRUE(Add(test::ClipFromInfo(Q(src), info, 1000, 2200)));
  EXPECT_EQ(work.ChooseProducer(), PdceProducerKind::Ffm);
  ASSERT_TRUE(Run());
  ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
  const std::string path = out.toStdString();
  EXPECT_EQ(test::DecodeErrors(path), "");
  const std::vector<std::string> expected(source.begin() + 25, source.begin() + c.lastPicture + 1);
  const std::vector<std::string> each = test::PictureHashes(path, true);
  const std::vector<std::string> timed = test::PictureHashes(path);
  EXPECT_EQ(each, expected) << test::SourcePictureNumbers(source, each);
  EXPECT_EQ(timed, expected) << test::SourcePictureNumbers(source, timed);
}

// Matroska and transport streams hold one decode order: the B-frame shown
// last before the end (picture 54), decoded after the P picture past it
// (56), is lost there (see the README's clip ends).
INSTANTIATE_TEST_SUITE_P(Outputs, AviH264Outputs,
                         ::testing::Values(OutputCase{"mp4", 5, 8, 54}, OutputCase{"mov", 5, 11, 54},
                                           OutputCase{"mkv", 9, 6, 53}, OutputCase{"ts", 4, 3, 53}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.ext); });

}  // namespace
}  // namespace orv
