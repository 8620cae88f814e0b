// Production threads with a scripted producer: the order of the callbacks,
// stop, exceptions, and the end of a run.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

using Script = std::function<HRESULT(SPdceLLess&)>;

// The script is the whole production: Run passes the producer itself to it, so a test calls
// ReportProgress, Log and ReportClipDone from inside the run, and whatever the script returns or
// throws comes out of Run unchanged.
class ScriptedProducer : public SPdceLLess {
 public:
  ScriptedProducer(Script script, std::atomic<int>* stops) : script_(std::move(script)), stops_(stops) {}
  HRESULT Run() override { return script_(*this); }
  void Stop() override {
    // The base Stop still does the real work; this override only counts on top of it. The counter
    // is atomic because the test that reads it calls Stop from a thread of its own.
    SPdceLLess::Stop();
    if (stops_) ++*stops_;
  }

 private:
  Script script_;
  std::atomic<int>* stops_;
};

class ScriptedThread : public SPdceLLessThread {
 public:
  ScriptedThread(Script script, std::atomic<int>* stops) : script_(std::move(script)), stops_(stops) {}

 protected:
  std::unique_ptr<SPdceRoot> CreateProducer() override {
    // The script is copied, not moved, so the thread keeps its own. The counter is only pointed
    // to: it lives in the request, which has to exist whenever a producer is stopped.
    return std::make_unique<ScriptedProducer>(script_, stops_);
  }

 private:
  Script script_;
  std::atomic<int>* stops_;
};

// A request whose thread runs a scripted producer.
class ScriptedWork : public SWorkLLess {
 public:
  explicit ScriptedWork(Script script) : script_(std::move(script)) { Dispatcher = MakeDirectDispatcher(); }
  bool Start() override {
    auto* thread = new ScriptedThread(script_, &producerStops);
    // The link is handed out before the launch, because a short run may end, and its request be
    // deleted in OnFinished, before the caller gets to look. For the same reason nothing of the
    // request is used after LaunchThread.
    if (linkOut) *linkOut = thread->Link();
    if (!BindThread(thread)) return false;
    FillThreadClips();
    thread->Family = Family;
    return LaunchThread(thread);
  }
  std::atomic<int> producerStops{0};
  // Optional. It points to a variable of the test, which then shares the link and can still ask
  // about the run once the request is gone.
  std::shared_ptr<PdceRunLink>* linkOut = nullptr;

 private:
  Script script_;
};

class ProductionThread : public ::testing::Test {
 protected:
  // The tests compare log lines and a dialog text with their English wording, so the language is
  // fixed before each one.
  void SetUp() override { test::UseEnglishLanguage(); }
  // A member of the fixture, so it outlives the requests that test bodies declare locally and wire
  // to it.
  test::Recorder rec;
};

TEST_F(ProductionThread, ReportsArriveInOrderAndFinishedComesLastOnce) {
  test::TempDir dir;
  SClipList list;
  list.Add(test::MakeClip("/media/one.mkv", 1000, 5000, 9000));
  list.Add(test::MakeClip("/media/two.mkv", 0, 3000, 3000));
  ScriptedWork work([](SPdceLLess& p) {
    p.ReportProgress(0);
    p.Log("start");
    EXPECT_EQ(p.Clips->size(), 2u);
    EXPECT_EQ(p.Family, 9);
    for (auto& clip : *p.Clips) {
      clip->AdjustedStart = clip->StartTime - 500;
      // With the indexes 0 and 1 this gives 400 and 800, which fall between the 0 and 1000
      // reported around the loop.
      p.ReportProgress(400 * (clip->Index + 1));
      p.ReportClipDone(clip.get());
    }
    p.ReportProgress(1000);
    return S_OK;
  });
  work.ClipList = &list;
  work.Family = 9;
  work.DestinationPath = QString::fromStdString(dir.file("out.mkv"));
  rec.Wire(&work);
  ASSERT_TRUE(work.Start());
  EXPECT_EQ(work.Thread, nullptr);  // the running thread is its own
  ASSERT_TRUE(rec.WaitDone(work));

  auto events = rec.Events();
  using K = test::Event;
  std::vector<K::Kind> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<K::Kind>{K::Progress, K::Log, K::Progress, K::ClipDone, K::Progress, K::ClipDone,
                                          K::Progress, K::Finished}));
  EXPECT_EQ(rec.Progress(), (std::vector<int>{0, 400, 800, 1000}));
  EXPECT_EQ(events.back().kind, K::Finished);
  EXPECT_EQ(rec.FinishedCount(), 1);
  EXPECT_EQ(rec.Result(), S_OK);
  auto clips = rec.Clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].Index, 0);
  EXPECT_EQ(clips[0].FileName, "/media/one.mkv");
  // Start 1000 less the 500 the script took off: the report carries what the producer wrote into
  // its clip.
  EXPECT_EQ(clips[0].AdjustedStart, 500);
  EXPECT_EQ(clips[0].ReportAdjust, 1);
  EXPECT_EQ(clips[1].Index, 1);
  EXPECT_EQ(clips[1].TotalTime, 3000);
}

TEST_F(ProductionThread, InlineClipsStopAtTheFirstGapAndCarryTheirFlags) {
  std::unique_ptr<SClipItem> a(test::MakeClip("/m/a.ts", 0, 10, 10));
  std::unique_ptr<SClipItem> c(test::MakeClip("/m/c.ts", 0, 10, 10));
  std::vector<std::pair<QString, int>> seen;
  ScriptedWork work([&seen](SPdceLLess& p) {
    for (auto& clip : *p.Clips) seen.emplace_back(clip->FileName, clip->ReportAdjust);
    return S_OK;
  });
  // The clips stay owned by the unique_ptrs above; the request only borrows them, so they must
  // live until the run is done.
  work.ClipItems[0] = a.get();
  work.ClipItems[2] = c.get();  // after a null entry: not used
  work.ClipFlags[0] = 0;
  rec.Wire(&work);
  ASSERT_TRUE(work.Start());
  ASSERT_TRUE(rec.WaitDone(work));
  // Slot 1 is null, so the clip in slot 2 is never reached, and the one clip seen carries the 0
  // from ClipFlags.
  EXPECT_EQ(seen, (std::vector<std::pair<QString, int>>{{"/m/a.ts", 0}}));
}

TEST_F(ProductionThread, ALongPathIsKeptWhole) {
  // 712 characters: 7 for "/media/", 400, a slash, 300 and 4 for the extension. The path must
  // survive both ways, into the producer's clips and back in the clip report.
  QString longPath = "/media/" + QString(400, 'n') + "/" + QString(300, 'f') + ".mkv";
  SClipList list;
  list.Add(test::MakeClip(longPath, 0, 10, 10));
  QString seen;
  ScriptedWork work([&seen](SPdceLLess& p) {
    seen = p.Clips->front()->FileName;
    p.ReportClipDone(p.Clips->front().get());
    return S_OK;
  });
  work.ClipList = &list;
  rec.Wire(&work);
  ASSERT_TRUE(work.Start());
  ASSERT_TRUE(rec.WaitDone(work));
  EXPECT_EQ(seen, longPath);
  ASSERT_EQ(rec.Clips().size(), 1u);
  EXPECT_EQ(rec.Clips()[0].FileName, longPath);
}

TEST_F(ProductionThread, AnExceptionInsideTheProducerEndsTheRunWithAFailure) {
  test::TempDir dir;
  QString out = QString::fromStdString(dir.file("out.ts"));
  // The return type is spelled out because the body only throws: it would be deduced as void,
  // which does not fit Script.
  ScriptedWork work([out](SPdceLLess& p) -> HRESULT {
    p.Log("working");
    // A local object, so the unwinding closes the file before any handler further out runs.
    QFile f(out);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("partial");
    // Marks the file as one this run created, which is the case checked at the end: the partial
    // output is removed.
    p.OutputCreated = 1;
    throw std::runtime_error("broken");
  });
  work.DestinationPath = out;
  rec.Wire(&work);
  ASSERT_TRUE(work.Start());
  ASSERT_TRUE(rec.WaitDone(work));
  EXPECT_EQ(rec.FinishedCount(), 1);
  EXPECT_LT(rec.Result(), 0);
  EXPECT_EQ(rec.Events().back().kind, test::Event::Finished);
  EXPECT_TRUE(rec.HasLog(test::Lang("Base", "Failure") + " : Unexpected error inside the producer."))
      << rec.LogText();
  EXPECT_FALSE(QFileInfo::exists(out));  // the output it created is gone
}

TEST_F(ProductionThread, StopLogsDirectlyStopsTheProducerAndFails) {
  std::atomic<bool> running{false};
  ScriptedWork work([&running](SPdceLLess& p) {
    running = true;
    while (!p.Stopped.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return S_OK;  // a stopped run fails even when the work says it succeeded
  });
  rec.Wire(&work);
  work.Stop();  // before Start: only the flag
  EXPECT_EQ(work.Stopped, 1);
  EXPECT_TRUE(rec.Logs().empty());
  // The early Stop left the flag set; it is cleared so that the run below starts as an unstopped
  // one.
  work.Stopped = 0;

  ASSERT_TRUE(work.Start());
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stop comes from a second thread while the script loops on Stopped. The join makes sure the
  // call has returned before the results are checked.
  std::thread ui([&work] { work.Stop(); });
  ui.join();
  ASSERT_TRUE(rec.WaitDone(work));
  EXPECT_EQ(work.producerStops.load(), 1);
  EXPECT_TRUE(rec.HasLog(test::Lang("Orve1", "StopByUser")));
  // The scripted run returned S_OK, yet a stopped run is a failed run.
  EXPECT_EQ(rec.FinishedCount(), 1);
  EXPECT_LT(rec.Result(), 0);
  // After the end the request no longer reaches the freed thread.
  work.Stop();
  EXPECT_EQ(work.producerStops.load(), 1);
  EXPECT_EQ(work.SeriousError, 0);
}

TEST_F(ProductionThread, AStopThatRaisesIsASeriousError) {
  std::atomic<bool> running{false};
  std::atomic<bool> release{false};
  // This script ignores Stopped and waits for release, so the run is surely still under way while
  // Stop raises.
  ScriptedWork work([&](SPdceLLess&) {
    running = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return E_FAIL;
  });
  rec.Wire(&work);
  rec.onLog = [](const QString& line) {
    if (line == test::Lang("Orve1", "StopByUser")) throw std::runtime_error("window gone");
  };
  ASSERT_TRUE(work.Start());
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The log handler throws during this call. The exception must not come out of Stop, or the test
  // would end here; it shows up as SeriousError instead.
  work.Stop();
  release = true;
  ASSERT_TRUE(rec.WaitDone(work));
  EXPECT_EQ(work.SeriousError, 1);
  EXPECT_TRUE(rec.HasLog("* Library or Thread Serious Error"));
  QString asked;
  EXPECT_TRUE(work.AskTerminateOnError([&asked](const QString& text, const QString& caption) {
    asked = caption + "|" + text;
    return true;
  }));
  EXPECT_EQ(asked, "Error|Library or Thread serious error.  Terminate ?");
  ScriptedWork calm([](SPdceLLess&) { return S_OK; });
  // Without a serious error the answer is false, even though the callback would say yes.
  EXPECT_FALSE(calm.AskTerminateOnError([](const QString&, const QString&) { return true; }));
}

// The window deletes its request inside OnFinished; the thread must not touch
// it afterwards (the sanitizer would see it).
TEST_F(ProductionThread, TheRequestMayGoInsideOnFinished) {
  std::shared_ptr<PdceRunLink> link;
  auto* work = new ScriptedWork([](SPdceLLess& p) {
    p.Log("line");
    return S_OK;
  });
  work->linkOut = &link;
  std::atomic<bool> finished{false};
  HRESULT result = E_UNEXPECTED;
  // The callbacks are set by hand: the recorder's WaitDone takes the request, which no longer
  // exists at the end of this run.
  work->OnLog = [](const QString&) {};
  work->OnFinished = [&](SPdceRootThread* thread) {
    result = thread->Result;
    delete work;
    finished = true;
  };
  ASSERT_TRUE(work->Start());
  // Waits for about 10 seconds at least (5000 times 2 ms) before giving up; the checks below then
  // fail instead of the test hanging.
  for (int i = 0; i < 5000; ++i) {
    {
      // Held only for the look at Ended and released before the sleep, so that the ending thread
      // can take the mutex.
      std::lock_guard lock(link->Mutex);
      if (link->Ended) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(result, S_OK);
  std::lock_guard lock(link->Mutex);
  EXPECT_TRUE(link->Ended);
}

TEST_F(ProductionThread, WithoutCallbacksTheRunStillEnds) {
  std::atomic<bool> ran{false};
  ScriptedWork work([&ran](SPdceLLess& p) {
    p.Log("nobody listens");
    p.ReportProgress(10);
    ran = true;
    return S_OK;
  });
  ASSERT_TRUE(work.Start());
  // No callback tells the end here, so it is polled. Both conditions count: the script must have
  // run and the thread must be gone.
  for (int i = 0; i < 5000 && (work.ThreadRunning() || !ran); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(ran);
  EXPECT_FALSE(work.ThreadRunning());
}

}  // namespace
}  // namespace orv
