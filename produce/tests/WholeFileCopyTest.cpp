// A whole Matroska file copied into each output family through the
// production request the program runs: every picture of the source reaches
// the output and the output decodes clean.

#include <gtest/gtest.h>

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

int DecodedPictures(const std::string& path) {
  // The option -count_frames makes ffprobe decode the stream, so this counts pictures that really
  // come out, not packets. If ffprobe prints nothing, atoi gives 0 and the comparison with 50
  // fails.
  const std::string text = test::Ffprobe({"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                          "stream=nb_read_frames", "-of", "csv=p=0"},
                                         path);
  return std::atoi(text.c_str());
}

// 50 pictures of H.264 (with or without B-frames) and AAC sound.
std::string Source(bool bFrames) {
  // 2 seconds at 25 pictures a second are the 50 pictures. With -g 12 a keyframe comes at least
  // every 12 pictures, so the copy crosses several groups.
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=duration=2:size=96x64:rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-threads", "1",
                             "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"};
  const std::vector<std::string> codec =
      bFrames ? std::vector<std::string>{"-preset", "fast", "-bf", "3"} : std::vector<std::string>{"-preset", "ultrafast"};
  a.insert(a.end(), codec.begin(), codec.end());
  return test::MakeFixture(a, "mkv");
}

TEST(WholeFileCopy, MatroskaIntoEveryFamilyKeepsEveryPicture) {
  const struct {
    const char* ext;
    int family, subType;
  } outputs[] = {{"avi", 1, 0}, {"ts", 4, 3}, {"mp4", 5, 0}, {"mkv", 9, 6}};
  test::TempDir dir;
  for (const bool bFrames : {false, true}) {
    const std::string src = Source(bFrames);
    ASSERT_FALSE(src.empty());
    // Checks the source first, so that a wrong count further down can only come from the copy.
    ASSERT_EQ(DecodedPictures(src), 50);
    for (const auto& o : outputs) {
      SCOPED_TRACE(std::string(bFrames ? "B-frames -> " : "no B-frames -> ") + o.ext);
      KsMediaInfo info;
      ASSERT_TRUE(ProbeMediaFile(Q(src), &info, nullptr));
      SClipList list;
      ASSERT_TRUE(list.Add(test::ClipFromInfo(Q(src), info, 0, -1)));
      test::UseEnglishLanguage();
      SWorkLLess work;
      test::Recorder rec;
      // The prefix keeps the two rounds apart in the shared folder: b.avi and nob.avi, for
      // example.
      const std::string out = dir.file(std::string(bFrames ? "b." : "nob.") + o.ext);
      work.Dispatcher = MakeDirectDispatcher();
      work.Family = o.family;
      work.SubType = o.subType;
      work.DestinationPath = Q(out);
      work.ClipList = &list;
      rec.Wire(&work);
      // The && skips the wait when the run did not start, as no end would ever be reported.
      ASSERT_TRUE(work.Start() && rec.WaitDone(work));
      ASSERT_EQ(rec.Result(), S_OK) << rec.LogText();
      EXPECT_EQ(DecodedPictures(out), 50) << rec.LogText();
      // Needed beside the count: a decoder can deliver all 50 pictures and still report errors.
      EXPECT_EQ(test::DecodeErrors(out), "");
    }
  }
}

}  // namespace
}  // namespace orv
