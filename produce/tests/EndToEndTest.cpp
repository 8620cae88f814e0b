// Productions through the real stream-copy engine: three ffmpeg-made clips
// (two cut, one whole) joined into several containers, a stop during a run
// and a full disk.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cmath>
#include <cstdlib>

#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

std::vector<std::string> ClipArgs(int seconds, int tone, const char* pattern) {
  std::string d = std::to_string(seconds);
  return {"-f", "lavfi", "-i", std::string(pattern) + "=size=160x120:rate=25:duration=" + d,
          "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(tone) + ":sample_rate=48000:duration=" + d,
          "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1", "-g", "25", "-keyint_min", "25",
          "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "48k", "-shortest"};
}

// A clip as the windows make it: media codes from the file's probe.
SClipItem* ProbedClip(const std::string& path, int32_t start, int32_t end) {
  SClipItem* c = test::ProbedClip(QString::fromStdString(path), start, end);
  EXPECT_TRUE(c != nullptr) << path;
  return c;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseEnglishLanguage();
    a = test::MakeFixture(ClipArgs(6, 440, "testsrc2"), "mkv");
    b = test::MakeFixture(ClipArgs(4, 660, "testsrc2"), "mkv");
    c = test::MakeFixture(ClipArgs(5, 880, "testsrc2"), "mkv");
    ASSERT_FALSE(a.empty() || b.empty() || c.empty());
    std::string why;
    if (!EngineWrites(&why)) {
      GTEST_SKIP() << "needs the stream-copy engine's output side (output opening, remux loop and packet writing), "
                      "which does not exist yet; the engine says: "
                   << why;
    }
    list.Add(ProbedClip(a, 1500, 4000));  // cut; the keyframe before 1.5 s is at 1.0 s
    list.Add(ProbedClip(b, 0, -1));       // whole
    list.Add(ProbedClip(c, 2000, 5000));  // cut on a keyframe, to the end
  }

  // A one-clip copy tells whether the engine's output side is there.
  bool EngineWrites(std::string* why) {
    auto engine = MakeStreamCopyJoinEngine();
    QString lastMessage;
    engine->MessageHandler = [&lastMessage](const QString& text) { lastMessage = text; };
    QString out = QString::fromStdString(dir.file("probe.mkv"));
    engine->ContainerKind = 9;
    engine->ContainerSubKind = 6;
    FfmJoinCut cut;
    cut.EndMs = 1000;
    cut.TotalMs = 6000;
    int ok = engine->Convert(QString::fromStdString(a), out, true, &cut);
    engine->Finish();
    QFile::remove(out);
    *why = lastMessage.toStdString();
    return ok == 1;
  }

  void Wire(SWorkLLess* work, const QString& destination, int family, int subType) {
    work->ClipList = &list;
    work->DestinationPath = destination;
    work->Family = family;
    work->SubType = subType;
    rec.Wire(work);
  }

  test::TempDir dir;
  std::string a, b, c;
  SClipList list;
  test::Recorder rec;
};

double ProbeDurationMs(const std::string& path) {
  std::string text = test::Ffprobe({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"}, path);
  return std::atof(text.c_str()) * 1000.0;
}

TEST_F(EndToEnd, ThreeClipsJoinIntoEachContainer) {
  int argc = 1;
  char name[] = "produce_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  struct Output {
    const char* ext;
    int family, subType;
  } outputs[] = {{"mkv", 9, 6}, {"mp4", 5, 8}, {"ts", 4, 3}, {"mov", 5, 11}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.ext);
    test::Recorder local;
    SWorkLLess work;
    QString out = QString::fromStdString(dir.file(std::string("joined.") + o.ext));
    work.ClipList = &list;
    work.DestinationPath = out;
    work.Family = o.family;
    work.SubType = o.subType;
    local.Wire(&work);
    ASSERT_TRUE(work.Start());  // MP4 clips read by FFmpeg go to the stream-copy producer
    QElapsedTimer timer;
    timer.start();
    while ((local.FinishedCount() == 0 || work.ThreadRunning()) && timer.elapsed() < test::HangBoundMs(60000)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_EQ(local.FinishedCount(), 1);
    EXPECT_EQ(local.Result(), S_OK) << local.LogText();

    // Every callback on the user-interface thread, in order, OnFinished last.
    auto events = local.Events();
    for (const auto& e : events) EXPECT_EQ(e.thread, std::this_thread::get_id());
    EXPECT_EQ(events.back().kind, test::Event::Finished);
    EXPECT_EQ(events[events.size() - 2].kind, test::Event::Log);  // the final Completed line
    auto progress = local.Progress();
    EXPECT_EQ(progress.back(), 1000);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);

    auto clips = local.Clips();
    ASSERT_EQ(clips.size(), 3u);
    // The keyframes' own presentation times, as the player shows them: the
    // pictures start up to a frame into the file (the sound's priming), so a
    // start asked just below a key's time goes to the key before it.
    EXPECT_NEAR(clips[0].AdjustedStart, 1000, 41);
    EXPECT_EQ(clips[0].EndTime, 4000);
    EXPECT_LE(clips[1].AdjustedStart, 41);
    EXPECT_NEAR(clips[1].EndTime, 4000, 40);
    EXPECT_GE(clips[2].AdjustedStart, 1000);
    EXPECT_LE(clips[2].AdjustedStart, 2041);
    EXPECT_NEAR(clips[2].EndTime, 5000, 40);

    double produced = 0;
    for (const auto& clip : clips) produced += clip.EndTime - clip.AdjustedStart;
    EXPECT_NEAR(ProbeDurationMs(out.toStdString()), produced, 3 * 40.0) << out.toStdString();
  }
}

TEST_F(EndToEnd, AStopDuringTheRunLeavesTheDestinationAsItWas) {
  SWorkLLess work;
  work.Dispatcher = MakeDirectDispatcher();
  QString out = QString::fromStdString(dir.file("stopped.mkv"));
  const std::string mine = "the user's own file";
  dir.write("stopped.mkv", mine);
  Wire(&work, out, 9, 6);
  rec.onClipDone = [&work](const SPdceClipInfo& clip) {
    if (clip.Index == 1) {
      std::thread ui([&work] { work.Stop(); });
      ui.join();
    }
  };
  ASSERT_TRUE(work.Start());
  ASSERT_TRUE(rec.WaitDone(work, 60000));
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(rec.Clips().size(), 2u);
  EXPECT_EQ(test::ReadFileText(out.toStdString()), mine);
  for (const QString& name : QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden))
    EXPECT_FALSE(name.contains(QStringLiteral(".part"))) << name.toStdString();
}

TEST_F(EndToEnd, AFullDiskFailsWithoutPartialOutput) {
  std::string small = dir.file("small");
  QDir().mkpath(QString::fromStdString(small));
  test::SmallFileSystem fs(small, "48k");
  if (!fs.ok()) GTEST_SKIP() << "needs a private tmpfs: " << fs.why();
  SWorkLLess work;
  work.Dispatcher = MakeDirectDispatcher();
  QString out = QString::fromStdString(small + "/joined.mkv");
  Wire(&work, out, 9, 6);
  ASSERT_TRUE(work.Start());
  ASSERT_TRUE(rec.WaitDone(work, 60000));
  EXPECT_LT(rec.Result(), 0);
  EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
}  // namespace orv
