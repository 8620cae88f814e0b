// The production windows as the main window opens them: the preview takes
// over the main window's player settings and options, the taskbar objects
// belong to the main window's button, and "Terminate ?" ends the program for
// a restart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#include "controls/DirTree.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/FullScrBgWin.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/TaskbarList.h"
#include "mainwin/WorkWindows.h"
#include "mainwin/tests/QuietFolder.h"
#include "player/SDXMediaPlayClass.h"
#include "project/PreviewWin.h"
#include "project/TaskbarProgress.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

class WorkWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    previousBox_ = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) { return IDOK; });
    StartCommandLine.clear();
    folder_ = dir_.path();
    QDir::setCurrent(folder_);
    InstallWorkWindowServices();
    // No desktop taskbar in tests (its bus connection is the platform's).
    previousTaskbar_ = SetTaskbarBackEndFactory([]() -> std::unique_ptr<TaskbarBackEnd> { return nullptr; });
    w_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    w_->DirTree()->SetCurrentPath(folder_);
  }
  void TearDown() override {
    w_.reset();
    RemoveWorkWindowServices();
    SetTaskbarBackEndFactory(previousTaskbar_);
    RestartAfterClose = false;
    SetMessageBoxPresenter(previousBox_);
  }

  test::IsolatedEnv env_;
  test::QuietFolder dir_;
  QString folder_;
  std::unique_ptr<TORVEWin> w_;
  MessageBoxPresenter previousBox_;
  TaskbarBackEndFactory previousTaskbar_;
};

TEST_F(WorkWindowsTest, PreviewOpenedFromTheMainWindowTakesItsRotationWheelAndOutputFolder) {
  const std::string mp4 = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
       "-threads", "1", "-g", "25", "-pix_fmt", "yuv420p", "-f", "mp4"},
      "mp4");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(mp4), folder_ + "a.mp4"));
  SDXMediaPlayClass* p = w_->Player();
  p->FileName = folder_ + "a.mp4";
  p->StateCode = 2;
  p->Duration = 6;
  p->SelStart = 1;
  p->SelEnd = 5;
  // The user's choices: turned right by the View tab's button, the wheel
  // reversed and the outputs into a folder of their own.
  auto* rotateRight = w_->findChild<QToolButton*>("Btn_Rotate_R");
  ASSERT_NE(rotateRight, nullptr);
  rotateRight->click();
  ASSERT_EQ(p->RotateModeOn, 1);
  p->Volume = 4321;
  p->Brightness = 150;
  p->KeepAspect = 1;
  w_->Options()->MouseWheelReverse = true;
  w_->Options()->OutputPathType = 2;
  const QString outputs = folder_ + "outputs";
  ASSERT_TRUE(QDir().mkpath(outputs));
  w_->Options()->UserOutputDir = outputs;

  bool seen = false;
  PreviewPlayerSettings got;
  int32_t playerRotateOn = -1, playerRotateMode = -1, playerBrightness = -1, playerKeepAspect = -1;
  QString proposedFolder;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* pw = qobject_cast<TPreviewClipWin*>(QApplication::activeModalWidget());
    if (!pw) return;
    pw->Player()->ShowOpenErrors = false;
    if (!seen) {
      seen = true;
      got = pw->Settings();
      playerRotateOn = pw->Player()->RotateModeOn;
      playerRotateMode = pw->Player()->RotateMode;
      playerBrightness = pw->Player()->Brightness;
      playerKeepAspect = pw->Player()->KeepAspect;
    }
    if (pw->ExtractReady() != 1 || pw->Producing()) return;
    poll.stop();
    pw->AskSavePath = [&](const QString& folder, const QString&, const QString&) {
      proposedFolder = folder;
      return QString();
    };
    pw->BtnExtractSave->click();
    pw->BtnExtractClose->click();
  });
  poll.start(20);
  // A watchdog ends a window that never got ready.
  QTimer::singleShot(60000, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  w_->PreviewSelection();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(got.MouseWheelReverse);
  EXPECT_EQ(got.OutputPathType, 2);
  EXPECT_EQ(got.UserOutputDir, outputs);
  EXPECT_EQ(got.Volume, 4321);
  EXPECT_EQ(got.FilterChoice, p->FilterChoice);
  EXPECT_EQ(playerRotateOn, 1);
  EXPECT_EQ(playerRotateMode, p->RotateMode);
  EXPECT_EQ(playerBrightness, 150);
  EXPECT_EQ(playerKeepAspect, 1);
  EXPECT_EQ(proposedFolder, outputs);
}

TEST_F(WorkWindowsTest, TerminateRestartEndsTheProgramWithItsStateSaved) {
  w_->show();
  ASSERT_TRUE(RequestProgramRestart());
  for (int i = 0; i < 20 && w_->isVisible(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(RestartAfterClose);
  EXPECT_FALSE(w_->isVisible());
  // Nobody listens once the services are gone.
  RemoveWorkWindowServices();
  EXPECT_FALSE(RequestProgramRestart());
}

TEST_F(WorkWindowsTest, TheWorkWindowsTaskbarObjectDrivesTheMainWindowsButton) {
  // A recording back end stands for the desktop's launcher entry.
  struct Call {
    QWidget* window;
    QString what;
  };
  std::vector<Call> calls;
  struct Recorder : TaskbarBackEnd {
    std::vector<Call>* calls;
    void SetProgressState(QWidget* window, int state) override {
      calls->push_back({window, QStringLiteral("state %1").arg(state)});
    }
    void SetOverlayIcon(QWidget* window, const QIcon* icon) override {
      calls->push_back({window, icon ? QStringLiteral("overlay") : QStringLiteral("no overlay")});
    }
    void SetProgressValue(QWidget* window, uint64_t done, uint64_t total) override {
      calls->push_back({window, QStringLiteral("%1/%2").arg(done).arg(total)});
    }
  };
  const TaskbarBackEndFactory previous = SetTaskbarBackEndFactory([&calls]() -> std::unique_ptr<TaskbarBackEnd> {
    auto r = std::make_unique<Recorder>();
    r->calls = &calls;
    return r;
  });
  {
    // As a production window makes and drives it.
    std::shared_ptr<SITaskbarProgress> taskbar = MakeTaskbarProgress();
    taskbar->SetProgress(0);
    taskbar->SetWorking();
    taskbar->SetProgress(500);
    taskbar->SetDone();
  }
  SetTaskbarBackEndFactory(previous);
  QStringList what;
  for (const Call& c : calls) {
    EXPECT_EQ(c.window, w_.get()) << c.what.toStdString();
    what << c.what;
  }
  EXPECT_TRUE(what.contains("500/1000")) << what.join(", ").toStdString();
  EXPECT_TRUE(what.contains(QStringLiteral("state %1").arg(SITaskbarList::kNormal))) << what.join(", ").toStdString();
  EXPECT_TRUE(what.contains("overlay")) << what.join(", ").toStdString();
  // The overlay pictures are our own, drawn small and distinct.
  const QImage ok = WorkOverlayPicture(0), fail = WorkOverlayPicture(1), work = WorkOverlayPicture(2);
  EXPECT_EQ(ok.size(), QSize(16, 16));
  EXPECT_NE(ok, fail);
  EXPECT_NE(fail, work);
}

// Where no window manager sizes a window flagged full screen (a bare X
// server), the black window covers its screen itself.
TEST(FullScrBgWinScreen, CoversTheScreenAlsoWhenAlreadyFlaggedFullScreen) {
  test::EnsureUiApp();
  QWidget owner;
  TFullScrBgWin bg(&owner);
  bg.resize(100, 30);
  bg.setWindowState(Qt::WindowFullScreen);  // flagged before it shows
  bg.showFullScreen();
  QApplication::processEvents();
  ASSERT_NE(bg.screen(), nullptr);
  EXPECT_EQ(bg.geometry(), bg.screen()->geometry());
  EXPECT_EQ(bg.PanelMain->size(), bg.screen()->geometry().size());
  bg.CloseWindow();
}

}  // namespace
}  // namespace orv
