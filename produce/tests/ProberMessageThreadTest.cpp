// Messages of the probers while a production runs: the joinability check
// probes the clips on the production thread, and a file the program refuses
// (here RealAudio 14.4) has its box built on the window thread, never on the
// worker, which goes on without waiting for a click.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "foundation/MessageBoxes.h"
#include "mediainfo/FFmpegProber.h"
#include "produce/WorkRoot.h"
#include "produce/tests/ProduceTestSupport.h"
#include "project/ClipList.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

struct Shown {
  std::mutex mutex;
  std::vector<QString> texts;
  std::vector<QThread*> threads;
};

TEST(ProberMessages, ARefusedClipProbedOnTheProductionThreadShowsItsBoxOnTheWindowThread) {
  int argc = 1;
  char name[] = "produce_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  test::UseEnglishLanguage();
  const std::string ra = test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1",
                                            "-c:a", "real_144", "-ac", "1"},
                                           "ra");
  ASSERT_FALSE(ra.empty());

  Shown shown;
  // A presenter that never answers would hang the worker if it waited: this
  // one records where it runs and answers at once.
  MessageBoxPresenter previous =
      SetMessageBoxPresenter([&shown](QWidget*, const QString& text, const QString&, uint32_t) {
        std::lock_guard<std::mutex> lock(shown.mutex);
        shown.texts.push_back(text);
        shown.threads.push_back(QThread::currentThread());
        return IDOK;
      });
  ShowProberMessagesInBoxes();

  test::TempDir dir;
  SClipList list;
  // Two files: clips of one file alone are joinable without a probe.
  const std::string copy = dir.file("copy.ra");
  std::filesystem::copy_file(ra, copy);
  list.Add(test::MakeClip(QString::fromStdString(ra), 0, 1000, 1000));
  list.Add(test::MakeClip(QString::fromStdString(copy), 0, 1000, 1000));
  SWorkLLess work;
  test::Recorder rec;
  work.Dispatcher = nullptr;  // the program's: the application object's thread
  work.Family = 9;
  work.SubType = 6;
  work.DestinationPath = QString::fromStdString(dir.file("joined.mkv"));
  work.ClipList = &list;
  rec.Wire(&work);
  ASSERT_TRUE(work.Start());
  QElapsedTimer timer;
  timer.start();
  while ((rec.FinishedCount() == 0 || work.ThreadRunning()) && timer.elapsed() < test::HangBoundMs(60000))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Boxes posted at the very end are delivered by one more turn of the loop.
  QCoreApplication::processEvents();
  EXPECT_EQ(rec.FinishedCount(), 1);

  SetProberMessageSink({});
  SetMessageBoxPresenter(previous);
  std::lock_guard<std::mutex> lock(shown.mutex);
  ASSERT_FALSE(shown.texts.empty()) << rec.LogText();
  for (QThread* t : shown.threads) EXPECT_EQ(t, app.thread());
  EXPECT_TRUE(shown.texts.front().contains(QLatin1String("real_144"))) << shown.texts.front().toStdString();
}

// The same rule for any box asked for on a worker: an information box is
// delivered on the window thread after the worker went on; a question waits
// for the window thread's answer.
TEST(ProberMessages, BoxesAskedOnAWorkerAreBuiltOnTheWindowThread) {
  int argc = 1;
  char name[] = "produce_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  std::vector<QThread*> threads;
  MessageBoxPresenter previous = SetMessageBoxPresenter([&threads](QWidget*, const QString&, const QString&,
                                                                    uint32_t flags) {
    threads.push_back(QThread::currentThread());
    return (flags & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
  });
  std::atomic<int> info{0};
  std::atomic<int> question{0};
  std::atomic<bool> infoReturned{false};
  QThread* worker = QThread::create([&] {
    info = AppMessageBox(1, nullptr, QStringLiteral("told"), QStringLiteral("caption"));
    infoReturned = true;
    question = OwnerMessageBox(nullptr, QStringLiteral("asked"), QStringLiteral("caption"), MB_YESNO);
  });
  worker->start();
  QElapsedTimer timer;
  timer.start();
  while (!worker->isFinished() && timer.elapsed() < test::HangBoundMs(20000)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  worker->wait();
  delete worker;
  QCoreApplication::processEvents();
  SetMessageBoxPresenter(previous);
  EXPECT_TRUE(infoReturned.load());
  EXPECT_EQ(info.load(), IDOK);
  EXPECT_EQ(question.load(), IDYES);
  ASSERT_EQ(threads.size(), 2u);
  for (QThread* t : threads) EXPECT_EQ(t, app.thread());
}

}  // namespace
}  // namespace orv
