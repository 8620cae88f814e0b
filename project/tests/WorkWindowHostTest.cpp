// What the production windows borrow from the main window: the taskbar
// progress of the main window's button, the minimize rule of the automatic
// close, and the restart after "Terminate ?".

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>

#include "foundation/Paths.h"
#include "foundation/TimeTexts.h"
#include "produce/WorkRoot.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/PdceRun.h"
#include "project/PdceWizardW.h"
#include "project/TaskbarProgress.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ProbedClip.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::Q;
using test::WaitFor;

// Records the calls a window makes on the taskbar object it was given.
struct TaskbarRecord {
  QStringList calls;
  int lastProgress = -1;
};

class RecordingTaskbar : public SITaskbarProgress {
 public:
  explicit RecordingTaskbar(TaskbarRecord* record) : record_(record) {}
  void SetProgress(int permille) override { record_->lastProgress = permille; }
  void SetWorking() override { record_->calls << "working"; }
  void SetDone() override { record_->calls << "done"; }
  void SetFailed() override { record_->calls << "failed"; }

 private:
  TaskbarRecord* record_;
};

class WorkWindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
    WorkWindowHost host;
    host.MakeTaskbar = [this] { return std::make_shared<RecordingTaskbar>(&taskbar); };
    host.IsMainFormMinimized = [this] { return minimized; };
    host.RestartProgram = [this] { ++restarts; };
    previous_ = SetWorkWindowHost(std::move(host));
  }
  void TearDown() override { SetWorkWindowHost(std::move(previous_)); }


  test::IsolatedEnv env;
  TaskbarRecord taskbar;
  bool minimized = false;
  int restarts = 0;
  WorkWindowHost previous_;
};

TEST_F(WorkWindowHostTest, TheWizardDrivesTheMainTaskbarAndStaysOpenWhileTheMainWindowIsMinimized) {
  test::TempDir dir;
  const QString src = Q(test::MakeFixture({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=3", "-c:v",
                                           "libx264", "-preset", "ultrafast", "-threads", "1", "-g", "25",
                                           "-pix_fmt", "yuv420p"},
                                          "mp4"));
  ASSERT_FALSE(src.isEmpty());
  const QString clipFile = Q(dir.file("clip.mp4"));
  ASSERT_TRUE(QFile::copy(src, clipFile));
  SClipList list;
  SClipItem* clip = test::ProbedClip(clipFile, 0, 2000);
  ASSERT_NE(clip, nullptr);
  ASSERT_TRUE(list.Add(clip));

  // The program folder holds the shipped pictures.
  SetAppDirForTesting(Q(test::SourceDir() + "/Pictures"));
  // Success with the automatic close ticked: minimized, the window stays and
  // shows the remaining time as zero; restored, the next success closes it.
  for (bool mini : {true, false}) {
    SCOPED_TRACE(mini);
    minimized = mini;
    taskbar = {};
    TPdceWizardW w;  // no taskbar object handed in: the main window's is used
    w.SetClipList(&list, 1);
    w.ChkCompletedAutoClose->setChecked(true);
    w.show();
    w.BtnProduce->click();
    ASSERT_TRUE(WaitFor([&] { return w.Producing == 0; }));
    ASSERT_EQ(w.Succeeded, 1) << w.PdceStatusDetail->toPlainText().toStdString();
    EXPECT_EQ(taskbar.calls, QStringList({"working", "done"}));
    EXPECT_EQ(taskbar.lastProgress, 1000);
    EXPECT_EQ(w.findChild<QLabel*>("RemainingTimeCap")->text(), "Remaining time :");
    EXPECT_EQ(w.findChild<QLabel*>("TotalTimeCap")->text(), "Total time :");
    EXPECT_EQ(w.RemainingTime->text(), FormatTimeHMS(1));
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(w.isVisible(), mini);
    // The shipped success picture shows in its panel.
    auto* picture = w.findChild<QLabel*>("ProgressImage");
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->movie(), nullptr);
    EXPECT_EQ(picture->movie()->fileName(), Q(test::SourceDir() + "/Pictures/PdceSucc.gif"));
    EXPECT_TRUE(w.findChild<QWidget*>("PanProgressImgBg")->isVisibleTo(&w));
    QFile::remove(w.DestPath);
  }
  SetAppDirForTesting({});
}

TEST_F(WorkWindowHostTest, TheShippedResultPicturesAreOursAndLoad) {
  struct Case {
    const char* name;
    bool animated;
  } cases[] = {{"PdceLLess.gif", true}, {"PdceSucc.gif", false}, {"PdceFail.gif", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMovie movie(Q(test::SourceDir() + "/Pictures/" + c.name));
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.frameCount() > 1, c.animated);
    ASSERT_TRUE(movie.jumpToFrame(0));
    EXPECT_EQ(movie.currentImage().size(), QSize(80, 50));
  }
  // The notices name every library the program ships with.
  const QString notices = QString::fromUtf8(test::ReadBytes(Q(test::SourceDir() + "/Pictures/copyrights_orve.txt")));
  for (const char* library : {"FFmpeg", "Qt", "GStreamer", "libpulse", "Lesser General Public License"})
    EXPECT_TRUE(notices.contains(library)) << library;
}

TEST_F(WorkWindowHostTest, PlayingAndClosingWaitUntilTheMainWindowIsRestored) {
  QObject context;
  int ran = 0;
  minimized = true;
  RunWhenMainFormShown(&context, [&] { ++ran; });
  EXPECT_FALSE(WaitFor([&] { return ran > 0; }, 1200));
  minimized = false;
  EXPECT_TRUE(WaitFor([&] { return ran > 0; }, 2000));
  EXPECT_EQ(ran, 1);
  // Gone before the main window comes back: nothing runs.
  minimized = true;
  auto* gone = new QObject;
  RunWhenMainFormShown(gone, [&] { ++ran; });
  delete gone;
  minimized = false;
  EXPECT_FALSE(WaitFor([&] { return ran > 1; }, 1200));
}

TEST_F(WorkWindowHostTest, TerminateAnsweredYesRestartsTheProgramAndNoStopsTheRun) {
  struct Case {
    int seriousError;
    bool answer;
    int restarts;
    int stopped;
    int asked;
  } cases[] = {{1, true, 1, 0, 1}, {1, false, 0, 1, 1}, {0, true, 0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seriousError * 10 + c.answer);
    restarts = 0;
    SWorkRoot work;
    work.SeriousError = c.seriousError;
    int asked = 0;
    const bool terminated = StopWork(&work, [&](const QString& text) {
      ++asked;
      EXPECT_EQ(text, "Library or Thread serious error.  Terminate ?");
      return c.answer;
    });
    EXPECT_EQ(terminated, c.restarts == 1);
    EXPECT_EQ(restarts, c.restarts);
    EXPECT_EQ(work.Stopped, c.stopped);
    EXPECT_EQ(asked, c.asked);
  }
}

// The windows' own question after a serious error is an error box: caption
// "Error" and the error picture, never the window's title with a question mark.
TEST_F(WorkWindowHostTest, TerminateQuestionIsAnErrorBoxCaptionedError) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Media Production"));
  window.show();
  std::function<bool(const QString&)> askYesNo;
  ErrorQuestion askError;
  InstallMessageBoxPrompts(&window, &askYesNo, nullptr, &askError);
  ASSERT_TRUE(askError);
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer::singleShot(0, &window, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    icon = box->icon();
    // Run under a display with ORV_SCREENSHOT_DIR set, the screen as the
    // user sees it (title bar included) is kept for a look.
    const QString shots = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
      QEventLoop paint;
      QTimer::singleShot(1500, &paint, &QEventLoop::quit);
      paint.exec();
      QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                   shots + QStringLiteral("/terminate.png")});
    }
    box->button(QMessageBox::No)->click();
  });
  SWorkRoot work;
  work.SeriousError = 1;
  restarts = 0;
  EXPECT_FALSE(StopWork(&work, askYesNo, askError));
  EXPECT_EQ(caption, QStringLiteral("Error"));
  EXPECT_EQ(text, QStringLiteral("Library or Thread serious error.  Terminate ?"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(work.Stopped, 1);
}

}  // namespace
}  // namespace orv
