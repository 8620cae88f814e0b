// The preview window's extract production: the pieces, a real extract of a
// 20 s MP4 into a private temporary folder, and its clean-up.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include "project/PreviewExtract.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::Q;

TEST(PreviewPieces, ShortAndWholeExtracts) {
  struct Case {
    int32_t start, end;
    int type;
    std::vector<PreviewPiece> want;
  } cases[] = {
      {61200, 75000, 0, {{61200, 66200, 1}, {70000, 75000, 0}, {61200, 66200, 0}}},
      // Pieces that overlap or touch are one piece: the range plays once.
      {1000, 4000, 0, {{1000, 4000, 1}}},     // shorter than 5 s
      {1000, 9000, 0, {{1000, 9000, 1}}},     // the end piece overlaps the start piece
      {1000, 11000, 0, {{1000, 11000, 1}}},   // the two pieces touch
      {1000, 11001, 0, {{1000, 6000, 1}, {6001, 11001, 0}, {1000, 6000, 0}}},
      {61200, 75000, 1, {{61200, 75000, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SPreviewExtract::MakePieces(c.start, c.end, c.type), c.want);
}

class PreviewExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.path()));
  }
  void TearDown() override { qunsetenv("TMPDIR"); }
  bool WaitIdle(const SPreviewExtract& x, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < test::HangBoundMs(timeoutMs)) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      if (!x.Producing) {
        for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return true;
      }
    }
    return false;
  }
  test::IsolatedEnv env;
  test::TempDir tmp;
  QObject window;
};

// A short extract of a range under 5 s holds the range once, not three times.
TEST_F(PreviewExtract, ShortExtractOfAShortRangeHoldsItOnce) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=20", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
       "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k", "-shortest"},
      "mp4"));
  ASSERT_FALSE(src.isEmpty());
  SPreviewExtract x(&window);
  x.SourceFile = src;
  x.DurationMs = 20000;
  x.StartMs = 4000;
  x.EndMs = 8000;
  ASSERT_TRUE(x.Start(0));
  ASSERT_TRUE(WaitIdle(x));
  ASSERT_EQ(x.ExtractReady, 1);
  EXPECT_EQ(x.ClipLengthCount, 1);
  const std::string d = test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"},
                                      x.ResultPath.toStdString());
  EXPECT_NEAR(std::atof(d.c_str()), 4.0, 1.0);
}

TEST_F(PreviewExtract, ShortExtractOfATwentySecondMp4StaysInItsPrivateFolder) {
  const QString src = Q(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25:duration=20", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
       "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k", "-shortest"},
      "mp4"));
  ASSERT_FALSE(src.isEmpty());
  QString folder, output;
  {
    SPreviewExtract x(&window);
    x.SourceFile = src;
    x.DurationMs = 20000;
    x.StartMs = 3000;
    x.EndMs = 17000;
    std::vector<int> progress;
    x.OnProgress = [&progress](int p) { progress.push_back(p); };
    ASSERT_TRUE(x.Start(0));
    ASSERT_TRUE(WaitIdle(x));
    ASSERT_EQ(x.ExtractReady, 1);
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(x.ClipLengthCount, 3);
    output = x.ResultPath;
    folder = QFileInfo(output).absolutePath();
    EXPECT_TRUE(QFileInfo(output).fileName().endsWith("1.mp4")) << output.toStdString();
    EXPECT_TRUE(folder.startsWith(Q(tmp.path()) + "/orve_temp_")) << folder.toStdString();
    struct stat st;
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string d = test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"},
                                        output.toStdString());
    EXPECT_NEAR(std::atof(d.c_str()), 15.0, 1.5);  // 5 + 5 + 5 s, starts on keyframes

    // A second window has a folder of its own.
    SPreviewExtract other(&window);
    other.SourceFile = src;
    EXPECT_NE(other.GetTempFolder(), x.GetTempFolder());

    // A file that is not ours survives the clean-up before the next run.
    const QString foreign = folder + "/someone_elses.mp4";
    ASSERT_TRUE(test::WriteBytes(foreign, "keep"));
    x.StartMs = 0;
    x.EndMs = 4000;
    ASSERT_TRUE(x.Start(1));
    ASSERT_TRUE(WaitIdle(x));
    EXPECT_FALSE(QFileInfo::exists(output) && output != x.ResultPath);
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(QFileInfo::exists(x.ResultPath));
    output = x.ResultPath;
  }
  // The window's files go with it; the foreign file stays.
  EXPECT_FALSE(QFileInfo::exists(output));
  EXPECT_TRUE(QFileInfo::exists(folder + "/someone_elses.mp4"));
}

TEST_F(PreviewExtract, FallbackBesideTheSourceNeverReplacesAFile) {
  // No usable temporary folder: the name beside the source is used, and one
  // that exists is left alone.
  test::TempDir dir;
  ASSERT_TRUE(test::WriteBytes(Q(dir.file("plain")), "x"));
  const QString src = Q(dir.file("clip.mp4"));
  ASSERT_TRUE(test::WriteBytes(src, "source"));
  ASSERT_TRUE(test::WriteBytes(src + "_preview_temp.mp4", "existing"));
  {
    SPreviewExtract x(&window);
    x.SourceFile = src;
    x.TempRoot = Q(dir.file("plain"));  // a file: no folder can be made under it
    const QString name = x.MakeTempFile("mp4");
    EXPECT_EQ(name, src + "_preview_temp2.mp4");
    x.DeleteTempFiles();
    EXPECT_FALSE(QFileInfo::exists(name));
  }
  EXPECT_EQ(test::ReadBytes(src + "_preview_temp.mp4"), QByteArray("existing"));
}

}  // namespace
}  // namespace orv
