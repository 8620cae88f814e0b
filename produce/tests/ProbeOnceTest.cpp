// A production reads the description of each clip's file only when the file
// is not known yet: files probed when their clips were added, and unchanged
// since, are not probed again; a file changed in between is.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "mediainfo/ContainerDetect.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeCache.h"
#include "mediainfo/ProbeDispatcher.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipList.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Clip(const std::string& ext, int width, int tone) {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(width) + "x120:rate=25:duration=2",
                            "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=2",
                            "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-g", "25", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-b:a", "48k", "-shortest"},
                           ext);
}

struct ProductionRun {
  HRESULT result = E_FAIL;
  std::string log;
};

ProductionRun Produce(SClipList* list, const QString& out, int family, int subType) {
  test::Recorder rec;
  SWorkLLess work;
  work.ClipList = list;
  work.DestinationPath = out;
  work.Family = family;
  work.SubType = subType;
  rec.Wire(&work);
  ProductionRun run;
  if (!work.Start()) return run;
  QElapsedTimer timer;
  timer.start();
  while ((rec.FinishedCount() == 0 || work.ThreadRunning()) && timer.elapsed() < test::HangBoundMs(60000)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  run.result = rec.FinishedCount() == 1 ? rec.Result() : E_FAIL;
  run.log = rec.LogText();
  return run;
}

int64_t g_laterNs = 0;
int64_t Later() { return g_laterNs; }

class ProbeOnce : public ::testing::Test {
 protected:
  // The files are copied by the test just before: the clock that tells
  // settled files runs an hour ahead, so that they count as settled.
  void SetUp() override {
    test::UseEnglishLanguage();
    using namespace std::chrono;
    g_laterNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
    SetContainerDetectClock(&Later);
  }
  void TearDown() override { SetContainerDetectClock(nullptr); }

  // Three files copied into the test's folder (so that one can be changed),
  // each added as the windows add a clip: probed when it is opened.
  void AddClips(const std::string& ext) {
    for (int i = 0; i < 3; ++i) {
      files.push_back(dir.file("clip" + std::to_string(i) + "." + ext));
      QFile::remove(Q(files.back()));
      ASSERT_TRUE(QFile::copy(Q(Clip(ext, 160, 440 + 220 * i)), Q(files.back())));
      KsMediaInfo info;
      ASSERT_TRUE(ProbeMediaFile(Q(files.back()), &info, nullptr));
      list.Add(test::ClipFromInfo(Q(files.back()), info, 0, -1));
    }
  }

  int argc = 1;
  char name[16] = "produce_tests";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  test::TempDir dir;
  std::vector<std::string> files;
  SClipList list;
};

struct Output {
  const char* ext;
  int family, subType;
};
// The stream-copy engine's road and the own MP4 join.
const Output kOutputs[] = {{"mkv", 9, 6}, {"mp4", 5, 8}};

TEST_F(ProbeOnce, FilesProbedWhenTheirClipsWereAddedAreNotProbedAgain) {
  for (const Output& o : kOutputs) {
    SCOPED_TRACE(o.ext);
    files.clear();
    list.Clear();
    AddClips(o.ext);
    const uint64_t probes = MediaProbeCount();
    const QString out = Q(dir.file(std::string("joined.") + o.ext));
    const ProductionRun run = Produce(&list, out, o.family, o.subType);
    ASSERT_EQ(run.result, S_OK) << run.log;
    EXPECT_EQ(MediaProbeCount(), probes);
    // The output holds the three whole clips.
    const double seconds = std::atof(
        test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, out.toStdString()).c_str());
    EXPECT_NEAR(seconds, 6.0, 0.15);
  }
}

TEST_F(ProbeOnce, AFileChangedAfterItsClipWasAddedIsProbedAgain) {
  AddClips("mkv");
  // The same kind of file, other content: joinable, read once more.
  QFile::remove(Q(files[1]));
  ASSERT_TRUE(QFile::copy(Q(Clip("mkv", 160, 1000)), Q(files[1])));
  uint64_t probes = MediaProbeCount();
  ProductionRun run = Produce(&list, Q(dir.file("joined.mkv")), 9, 6);
  ASSERT_EQ(run.result, S_OK) << run.log;
  EXPECT_EQ(MediaProbeCount(), probes + 1);

  // Pictures of another size: what the file is now decides, so the join is
  // refused rather than written from the description taken when it was added.
  QFile::remove(Q(files[2]));
  ASSERT_TRUE(QFile::copy(Q(Clip("mkv", 192, 440)), Q(files[2])));
  probes = MediaProbeCount();
  run = Produce(&list, Q(dir.file("joined2.mkv")), 9, 6);
  EXPECT_NE(run.result, S_OK);
  EXPECT_NE(run.log.find("cannot be joined"), std::string::npos) << run.log;
  EXPECT_EQ(MediaProbeCount(), probes + 1);
}

}  // namespace
}  // namespace orv
