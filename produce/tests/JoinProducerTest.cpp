// The join producer over a scripted stream-copy engine: log lines, progress,
// produced ranges, stop, failures, the full disk and the user-interface
// thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Language.h"
#include "produce/PdceLLessFfm.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

class JoinProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UseEnglishLanguage();
    for (const char* name : {"a.mkv", "b.mkv", "c.mkv"}) {
      sources.push_back(QString::fromStdString(dir.write(name, std::string("source ") + name)));
    }
    out = QString::fromStdString(dir.file("joined.mkv"));
    work.Dispatcher = MakeDirectDispatcher();
    work.Family = 9;
    work.SubType = 6;
    work.DestinationPath = out;
    work.ClipList = &list;
    rec.Wire(&work);
  }

  // Three clips of 4, 6 and 10 seconds.
  void AddThreeClips() {
    list.Add(test::MakeClip(sources[0], 10000, 14000, 60000));
    list.Add(test::MakeClip(sources[1], 0, 6000, 6000));
    list.Add(test::MakeClip(sources[2], 20000, 30000, 60000));
  }

  bool Run() { return work.Start() && rec.WaitDone(work); }

  QString Failure() const { return test::Lang("Base", "Failure"); }

  test::TempDir dir;
  std::vector<QString> sources;
  QString out;
  SClipList list;
  SWorkLLess work;
  test::Recorder rec;
  test::FakeEngineScript script;
  test::FakeEngineInstall install{&script};
};

TEST_F(JoinProducer, JoinsClipsLogsThemAndReportsTheProducedRanges) {
  AddThreeClips();
  script.ranges = {{6500, 14000, 0, 0},        // keyframe 3500 ms before the start asked for
                   {-1, -1, 6001, 1},          // as asked, durations agree
                   {-1, -1, 66001, 1}};        // file says 60 s, streams 66 s
  work.Rotation = 90;
  ASSERT_TRUE(Run());
  EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
  EXPECT_EQ(script.converts.load(), 3);
  EXPECT_EQ(script.finishes.load(), 1);
  EXPECT_EQ(script.sources, sources);
  EXPECT_EQ(script.kinds, (std::vector<int32_t>{9, 6, 0, 0, 90}));
  EXPECT_TRUE(QFileInfo::exists(out));

  QString twelve(12, ' ');
  std::vector<QString> expected = {
      test::Lang("Base", "Initialization") + " ...",
      JoinLangWords(test::Lang("Base", "Completed"), test::Lang("Base", "Initialization")),
      "",
      test::Lang("Orve1", "Clip") + " 1",
      twelve + "00:04 (0:00:10 - 0:00:14)  a.mkv",
      twelve + "00:07 (0:00:06 - 0:00:14)  " + test::Lang("Orve1", "AdjustedTime"),
      "",
      test::Lang("Orve1", "Clip") + " 2",
      twelve + "00:06 (0:00:00 - 0:00:06)  b.mkv",
      "",
      test::Lang("Orve1", "Clip") + " 3",
      twelve + "00:10 (0:00:20 - 0:00:30)  c.mkv",
      twelve + "* " + test::Lang("Orve1", "CheckResult"),
      "",
      test::Lang("Base", "Completed"),
  };
  EXPECT_EQ(rec.Logs(), expected) << rec.LogText();

  auto clips = rec.Clips();
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].AdjustedStart, 6500);
  EXPECT_EQ(clips[0].StartTime, 10000);
  EXPECT_EQ(clips[0].EndTime, 14000);
  EXPECT_EQ(clips[1].AdjustedStart, 0);
  EXPECT_EQ(clips[2].EndTime - clips[2].AdjustedStart, 10000);

  // Progress only rises, stays below 1000 until every clip is through.
  auto progress = rec.Progress();
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 1000);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  EXPECT_LT(progress[progress.size() - 2], 1000);
}

TEST(JoinProgress, ClipProgressBecomesRisingOverallProgress) {
  SPdceLLessFfm p;
  std::vector<int> seen;
  p.ProgressSink = [&seen](int v) { seen.push_back(v); };
  p.TotalMs = 10001;
  p.ClipMs = 10000;
  p.OnEngineProgress(500);
  p.OnEngineProgress(1000);
  EXPECT_EQ(seen, (std::vector<int>{499, 999}));

  seen.clear();
  p.LastPermille = 0;
  p.DoneMs = 4000;  // second of two clips of 4 and 6 seconds
  p.ClipMs = 6000;
  p.OnEngineProgress(500);
  p.OnEngineProgress(400);  // falls back: dropped
  p.OnEngineProgress(500);  // equal: dropped
  EXPECT_EQ(seen, (std::vector<int>{699}));
}

TEST(JoinClipCheck, RangesAndDurationsWorthALine) {
  test::UseEnglishLanguage();
  struct Case {
    int32_t start, end, adjStart, adjEnd, total, longest, hasDurations, report;
    int lines;
  } cases[] = {
      {10000, 20000, 6500, 20000, 0, 0, 0, 1, 1},      // keyframe 3500 ms earlier
      {10000, 20000, 8000, 20000, 0, 0, 0, 1, 0},      // 2000 ms earlier: normal
      {10000, 20000, 6500, 20000, 0, 0, 0, 0, 0},      // not asked to report
      {10000, 20000, 11001, 20000, 0, 0, 0, 1, 1},     // start later by more than a second
      {10000, 20000, 10000, 22001, 0, 0, 0, 1, 1},     // end later by more than two seconds
      {10000, 20000, 10000, 18999, 0, 0, 0, 1, 1},     // end earlier by more than a second
      {0, 60000, 0, 60000, 60000, 66000, 1, 1, 1},     // durations disagree
      {0, 60000, 0, 60000, 60000, 64000, 1, 1, 0},     // within five seconds
      {0, 60000, 0, 60000, 60000, 66000, 0, 1, 0},     // no stream durations known
  };
  for (const auto& c : cases) {
    SPdceLLessFfm p;
    std::vector<QString> lines;
    p.LogSink = [&lines](const QString& l) { lines.push_back(l); };
    FfmJoinCut cut;
    cut.StartMs = c.start;
    cut.EndMs = c.end;
    cut.AdjustedStartMs = c.adjStart;
    cut.AdjustedEndMs = c.adjEnd;
    cut.TotalMs = c.total;
    cut.LongestStreamMs = c.longest;
    cut.HasStreamDurations = c.hasDurations;
    cut.ReportAdjust = c.report;
    p.OnClipCheck(&cut);
    EXPECT_EQ(static_cast<int>(lines.size()), c.lines) << c.start << " " << c.adjStart << " " << c.adjEnd;
  }
}

TEST_F(JoinProducer, StopDuringTheSecondClipFailsAndLeavesNoOutput) {
  AddThreeClips();
  script.midClip = [this](int clip) {
    if (clip != 2) return;
    std::thread ui([this] { work.Stop(); });  // the stop comes from another thread
    ui.join();
  };
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(script.converts.load(), 2);  // the third clip is never started
  EXPECT_GE(script.aborts.load(), 1);
  EXPECT_EQ(rec.Clips().size(), 1u);
  EXPECT_TRUE(rec.HasLog(test::Lang("Orve1", "StopByUser")));
  EXPECT_EQ(rec.Logs().back(), Failure());
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_NE(rec.Progress().back(), 1000);
}

// A stop that meets the end of a run: what the window is told and what is at
// the destination agree. A stop while the trailer is written (every clip
// copied, 99.9 %) stops the run, and nothing is committed; one that comes
// once the output is in place is too late: the run completed, and says so.
TEST_F(JoinProducer, AStopAtTheEndOfTheRunAgreesWithTheOutput) {
  AddThreeClips();
  struct Case {
    const char* moment;
    bool stopped;
  } const cases[] = {{"while the trailer is written", true}, {"after the commit", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    QFile::remove(out);
    SWorkLLess run;
    run.Dispatcher = MakeDirectDispatcher();
    run.Family = 9;
    run.SubType = 6;
    run.DestinationPath = out;
    run.ClipList = &list;
    test::Recorder r;
    r.Wire(&run);
    const auto stop = [&run] {
      std::thread ui([&run] { run.Stop(); });  // the stop comes from another thread
      ui.join();
    };
    bool asked = false;
    script.atFinish = [&] {
      if (c.stopped) stop();
    };
    r.onLog = [&](const QString& line) {
      if (!c.stopped && !asked && line == test::Lang("Base", "Completed") && QFileInfo::exists(out)) {
        asked = true;
        stop();
      }
    };
    ASSERT_TRUE(run.Start() && r.WaitDone(run));
    EXPECT_EQ(r.HasLog(test::Lang("Orve1", "StopByUser")), c.stopped) << r.LogText();
    EXPECT_EQ(QFileInfo::exists(out), !c.stopped);
    if (c.stopped) {
      EXPECT_LT(r.Result(), 0);
      EXPECT_EQ(r.Logs().back(), Failure());
    } else {
      EXPECT_TRUE(asked);
      EXPECT_EQ(r.Result(), S_OK);
      EXPECT_EQ(r.Logs().back(), test::Lang("Base", "Completed"));
    }
  }
}

TEST_F(JoinProducer, AStopBeforeTheEngineExistsCopiesNothing) {
  AddThreeClips();
  SetFfmJoinEngineFactory([this] {
    std::thread ui([this] { work.Stop(); });
    ui.join();
    return std::make_unique<test::FakeEngine>(&script);
  });
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(script.converts.load(), 0);
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_EQ(rec.Logs().back(), Failure());
}

// Nothing to copy is done at once: a completed run without an output file.
TEST_F(JoinProducer, AnEmptyClipListCompletesWithoutAnOutput) {
  ASSERT_TRUE(Run());
  EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
  EXPECT_EQ(script.converts.load(), 0);
  EXPECT_EQ(rec.Logs().back(), test::Lang("Base", "Completed"));
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_EQ(QDir(QFileInfo(out).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST_F(JoinProducer, ADestinationThatIsAClipSourceIsRefusedBeforeWriting) {
  AddThreeClips();
  work.DestinationPath = sources[1];
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(script.converts.load(), 0);
  EXPECT_EQ(test::ReadFileText(sources[1].toStdString()), "source b.mkv");
}

TEST_F(JoinProducer, MissingClipFilesFailBeforeAnEngineIsMade) {
  AddThreeClips();
  QFile::remove(sources[2]);
  int made = 0;
  SetFfmJoinEngineFactory([this, &made] {
    ++made;
    return std::make_unique<test::FakeEngine>(&script);
  });
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(rec.HasLog("    " + Failure() + ". " + test::Lang("Orve1", "FileNotExist") + " - 3 : c.mkv"))
      << rec.LogText();
}

TEST_F(JoinProducer, AFailedClipEndsTheRunAndDeletesTheOutput) {
  AddThreeClips();
  script.failAtClip = 2;
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(script.converts.load(), 2);
  EXPECT_EQ(rec.Clips().size(), 1u);  // the failed clip is not reported
  EXPECT_EQ(script.finishes.load(), 1);
  EXPECT_FALSE(QFileInfo::exists(out));
}

TEST_F(JoinProducer, AFileTheEngineNeverOpenedIsNotDeleted) {
  AddThreeClips();
  std::string existing = dir.write("joined.mkv", "the user's own file");
  script.failAtClip = 1;
  script.failBeforeOpen = true;
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(test::ReadFileText(existing), "the user's own file");
}

// The files of the destination's folder, hidden ones too.
std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whatever was at the destination is there byte for byte after a run that
// failed half-way or was stopped, and the run leaves no file of its own.
TEST_F(JoinProducer, AnExistingDestinationSurvivesAFailedRun) {
  AddThreeClips();
  const std::string mine = "the user's own file\n";
  dir.write("joined.mkv", mine);
  const auto before = FolderFiles(dir.path());
  script.failAtClip = 2;  // the first clip was written
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(test::ReadFileText(out.toStdString()), mine);
  EXPECT_EQ(FolderFiles(dir.path()), before);
}

TEST_F(JoinProducer, AnExistingDestinationSurvivesAStoppedRun) {
  AddThreeClips();
  const std::string mine = "the user's own file\n";
  dir.write("joined.mkv", mine);
  const auto before = FolderFiles(dir.path());
  script.midClip = [this](int clip) {
    if (clip != 2) return;
    std::thread ui([this] { work.Stop(); });
    ui.join();
  };
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(test::ReadFileText(out.toStdString()), mine);
  EXPECT_EQ(FolderFiles(dir.path()), before);
}

// A run that succeeds replaces the destination with what it wrote, and only
// then: while it runs, the destination still holds the old file.
TEST_F(JoinProducer, ASucceededRunReplacesTheDestinationAtTheEnd) {
  AddThreeClips();
  dir.write("joined.mkv", "old");
  std::string during;
  script.midClip = [&](int clip) {
    if (clip == 3) during = test::ReadFileText(out.toStdString());
  };
  ASSERT_TRUE(Run());
  EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
  EXPECT_EQ(during, "old");
  EXPECT_GT(QFileInfo(out).size(), 1000);  // 3 clips x 3 steps x 512 bytes
  EXPECT_EQ(FolderFiles(dir.path()), (std::vector<std::string>{"a.mkv", "b.mkv", "c.mkv", "joined.mkv"}));
}

// Two productions to one destination: the second is refused while the first
// writes, and the first ends with its own complete file.
TEST_F(JoinProducer, ASecondProductionToADestinationBeingWrittenIsRefused) {
  AddThreeClips();
  HRESULT second = S_OK;
  std::vector<QString> secondLines;
  int secondEngines = 0;
  script.midClip = [&](int clip) {
    if (clip != 2) return;
    PdceClipList clips;
    auto one = std::make_unique<SPdceClipInfo>();
    one->FileName = sources[0];
    one->EndTime = 4000;
    one->TotalTime = 4000;
    clips.push_back(std::move(one));
    SPdceLLessFfm other;
    other.Clips = &clips;
    other.DestinationPath = QString::fromStdString(dir.path()) + QStringLiteral("/./joined.mkv");
    other.LogSink = [&secondLines](const QString& l) { secondLines.push_back(l); };
    SetFfmJoinEngineFactory([&] {
      ++secondEngines;
      return std::make_unique<test::FakeEngine>(&script);
    });
    second = other.Run();
    SetFfmJoinEngineFactory([this] { return std::make_unique<test::FakeEngine>(&script); });
  };
  ASSERT_TRUE(Run());
  EXPECT_EQ(rec.Result(), S_OK) << rec.LogText();
  EXPECT_EQ(second, E_FAIL);
  EXPECT_EQ(secondEngines, 0);
  bool told = false;
  for (const QString& l : secondLines) told = told || l.contains(QStringLiteral("Another production is writing this output file"));
  EXPECT_TRUE(told);
  EXPECT_EQ(secondLines.back(), Failure());
  EXPECT_GT(QFileInfo(out).size(), 1000);
  EXPECT_EQ(FolderFiles(dir.path()), (std::vector<std::string>{"a.mkv", "b.mkv", "c.mkv", "joined.mkv"}));
}

TEST_F(JoinProducer, AFullDiskFailsAndLeavesNoPartialOutput) {
  AddThreeClips();
  std::string small = dir.file("small");
  QDir().mkpath(QString::fromStdString(small));
  test::SmallFileSystem fs(small, "128k");
  if (!fs.ok()) GTEST_SKIP() << "needs a private tmpfs: " << fs.why();
  work.DestinationPath = QString::fromStdString(small + "/joined.mkv");
  script.fillDisk = true;
  script.failWhenFull = true;
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_FALSE(QFileInfo::exists(work.DestinationPath));
  EXPECT_EQ(rec.Clips().size(), 0u);
}

TEST_F(JoinProducer, AWriterThatMissesTheFullDiskIsCaughtByTheSpaceCheck) {
  list.Add(test::MakeClip(sources[0], 0, 4000, 4000));  // one clip that fills the disk
  std::string small = dir.file("small");
  QDir().mkpath(QString::fromStdString(small));
  test::SmallFileSystem fs(small, "128k");
  if (!fs.ok()) GTEST_SKIP() << "needs a private tmpfs: " << fs.why();
  work.DestinationPath = QString::fromStdString(small + "/joined.mkv");
  script.fillDisk = true;
  script.failWhenFull = false;  // the writer believes every clip went through
  ASSERT_TRUE(Run());
  EXPECT_LT(rec.Result(), 0);
  EXPECT_FALSE(QFileInfo::exists(work.DestinationPath));
  QString message = "There is not enough free disk space.  Drive = " + QString::fromStdString(small) +
                    "/,  Free disk space = 0 MB.";
  int count = 0;
  for (const auto& l : rec.Logs()) count += l == message ? 1 : 0;
  EXPECT_EQ(count, 3) << rec.LogText();
  EXPECT_EQ(rec.Events().back().kind, test::Event::Finished);
}

// The program's dispatcher: every callback runs on the thread of the
// application object, and a stop from that thread while the production thread
// waits for it neither blocks nor loses the end of the run.
TEST_F(JoinProducer, CallbacksRunOnTheUserInterfaceThread) {
  int argc = 1;
  char name[] = "produce_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  AddThreeClips();
  work.Dispatcher = nullptr;  // the default: the application object's thread
  rec.onClipDone = [this](const SPdceClipInfo& clip) {
    if (clip.Index == 0) work.Stop();
  };
  // A window may ask its request again from inside a callback, also from the
  // stop line that Stop itself delivers.
  rec.onLog = [this](const QString&) { (void)work.ThreadRunning(); };
  ASSERT_TRUE(work.Start());
  QElapsedTimer timer;
  timer.start();
  while ((rec.FinishedCount() == 0 || work.ThreadRunning()) && timer.elapsed() < test::HangBoundMs(20000)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_EQ(rec.FinishedCount(), 1);
  std::thread::id ui = std::this_thread::get_id();
  for (const auto& e : rec.Events()) EXPECT_EQ(e.thread, ui) << e.kind;
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(script.converts.load(), 1);
  EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
}  // namespace orv
