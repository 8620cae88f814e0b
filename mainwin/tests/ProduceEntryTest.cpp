// The production and preview entry of the main window and the refusals of
// opening a file, offscreen, with the player's state set by hand and the work
// windows replaced by recorders: when produce and preview are available, what
// the wizard and the preview window receive, and what their results do to the
// file list, the player's selection and the clip list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include "controls/DirTree.h"
#include "dialogs/MyMsgBox.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mediainfo/FFmpegProber.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/SubWindowSync.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/PdceWizardW.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "mainwin/tests/QuietFolder.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

class ProduceEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    previousBox_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
      boxes_ << text;
      return IDOK;
    });
    TORVEWin::QuestionHook = [this](const QString&, const QString& text, const QString&, const QString&,
                                    const QString&, uint32_t) {
      questions_ << text;
      return 0;
    };
    TORVEWin::PreviewWindowRunner = [this](QWidget*, const PreviewRequest& r) {
      requests_.push_back(r);
      return result_;
    };
    TORVEWin::WorkWindowRunner = [this](QDialog* window) {
      auto* wizard = dynamic_cast<TPdceWizardW*>(window);
      ASSERT_NE(wizard, nullptr);
      wizardModes_.push_back(wizard->ListMode);
    };
    StartCommandLine.clear();
    folder_ = dir_.path();
    // The wizard analyses the first clip's file: a real one.
    const std::string mp4 = test::MakeFixture(
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
         "yuv420p", "-g", "25", "-c:a", "aac", "-ac", "1", "-shortest", "-f", "mp4"},
        "mp4");
    QFile::copy(QString::fromStdString(mp4), folder_ + "a.mp4");
    QDir::setCurrent(folder_);
    w_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    w_->DirTree()->SetCurrentPath(folder_);
  }
  void TearDown() override {
    w_.reset();
    TORVEWin::QuestionHook = nullptr;
    TORVEWin::PreviewWindowRunner = nullptr;
    TORVEWin::WorkWindowRunner = nullptr;
    SetMessageBoxPresenter(previousBox_);
  }
  // A file "open" in the player without a back end.
  void FakeOpen(const QString& file, double duration, double selStart, double selEnd) {
    SDXMediaPlayClass* p = w_->Player();
    p->FileName = file;
    p->StateCode = 2;
    p->Duration = duration;
    p->SelStart = selStart;
    p->SelEnd = selEnd;
  }
  bool Listed(const QString& name) {
    for (int i = 0; i < w_->FileList()->topLevelItemCount(); ++i)
      if (w_->FileList()->topLevelItem(i)->text(0) == name) return true;
    return false;
  }

  test::IsolatedEnv env_;
  test::QuietFolder dir_;
  QString folder_;
  std::unique_ptr<TORVEWin> w_;
  QStringList boxes_, questions_;
  std::vector<PreviewRequest> requests_;
  std::vector<int> wizardModes_;
  PreviewResult result_;
  MessageBoxPresenter previousBox_;
};

TEST_F(ProduceEntryTest, ProduceAndPreviewNeedAClipOrATruePartSelection) {
  // No open file, no clip.
  EXPECT_FALSE(w_->CanProduce());
  EXPECT_FALSE(w_->CanPreviewSelection());
  w_->ProduceMediaFile();
  w_->PreviewSelection();
  EXPECT_TRUE(wizardModes_.empty());
  EXPECT_TRUE(requests_.empty());
  struct Case {
    double start, end;
    bool available;
  } cases[] = {{0.05, 60, false}, {0.05, 59.95, false}, {0.1, 60, true}, {0, 59.9, true}, {0.0999, 59.9001, false}};
  for (const auto& c : cases) {
    FakeOpen(folder_ + "a.mp4", 60, c.start, c.end);
    EXPECT_EQ(w_->CanPreviewSelection(), c.available) << c.start << " " << c.end;
    EXPECT_EQ(w_->CanProduce(), c.available) << c.start << " " << c.end;
  }
  // The selection's one-clip list goes to the wizard in list mode 0; the
  // clip list itself in mode 1.
  FakeOpen(folder_ + "a.mp4", 60, 0.1, 60);
  w_->ProduceMediaFile();
  auto* clip = new SClipItem;
  clip->SetFileName(folder_ + "a.mp4");
  clip->SetTotalTime(60000);
  clip->SetEndTime(1000);
  w_->ClipList()->Add(clip);
  w_->Player()->StateCode = 0;
  EXPECT_TRUE(w_->CanProduce());
  EXPECT_FALSE(w_->CanPreviewSelection());
  w_->ProduceMediaFile();
  EXPECT_EQ(wizardModes_, (std::vector<int>{0, 1}));
  // No open file: the preview window is told 320 x 240 pixels.
  EXPECT_EQ(w_->PreviewPixelCount(), 76800);
}

TEST_F(ProduceEntryTest, PreviewResultsMoveTheOutputOrAddTheProducedRange) {
  FakeOpen(folder_ + "a.mp4", 60, 10, 20);
  // Saved from the preview window: the temporary output moves to the chosen
  // file, which the list shows.
  test::TempDir elsewhere;
  const QString temp = QString::fromStdString(elsewhere.write("orve_0.mp4", "produced"));
  result_ = PreviewResult{};
  result_.MoveOnClose = true;
  result_.ResultPath = temp;
  result_.SavePath = folder_ + "kept.mp4";
  w_->PreviewSelection();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].mode, PreviewRequest::Selection);
  EXPECT_EQ(requests_[0].startMs, 10000);
  EXPECT_EQ(requests_[0].endMs, 20000);
  EXPECT_EQ(requests_[0].durationMs, 60000);
  EXPECT_FALSE(QFileInfo::exists(temp));
  EXPECT_EQ(test::ReadFileText((folder_ + "kept.mp4").toStdString()), "produced");
  EXPECT_TRUE(Listed("kept.mp4"));
  EXPECT_EQ(w_->ClipList()->GetCount(), 0);

  // "Add Clip, Close" after the range changed: the produced range is added.
  result_ = PreviewResult{};
  result_.AddClipOnClose = true;
  result_.OrigStart = 10000;
  result_.OrigEnd = 20000;
  result_.ProducedStart = 9500;
  result_.ProducedEnd = 20400;
  w_->PreviewSelection();
  ASSERT_EQ(w_->ClipList()->GetCount(), 1);
  EXPECT_EQ(w_->ClipList()->GetItem(0)->StartTime(), 9500);
  EXPECT_EQ(w_->ClipList()->GetItem(0)->EndTime(), 20400);
  // Unchanged range: the current selection is added.
  result_.ProducedStart = result_.OrigStart = 9500;
  result_.ProducedEnd = result_.OrigEnd = 20400;
  w_->PreviewSelection();
  ASSERT_EQ(w_->ClipList()->GetCount(), 2);
  EXPECT_EQ(w_->ClipList()->GetItem(1)->StartTime(), 9500);

  // A produced file to show: listed, and shown in a second preview with one length.
  const QString direct = QString::fromStdString(dir_.write("direct.mkv", "x"));
  result_ = PreviewResult{};
  result_.ShowOutputOnClose = true;
  result_.ResultPath = direct;
  result_.OutputLength = 1234;
  requests_.clear();
  w_->PreviewSelection();
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].mode, PreviewRequest::OutputList);
  EXPECT_EQ(requests_[1].file, direct);
  EXPECT_EQ(requests_[1].lengths, (std::vector<int32_t>{1234}));
  EXPECT_TRUE(Listed("direct.mkv"));
}

TEST_F(ProduceEntryTest, OpeningRefusesWithoutChangingAnything) {
  const QString unknown = QString::fromStdString(dir_.write("junk.mp4", std::string(2000, 'z')));
  EXPECT_FALSE(w_->OpenMediaFile(QString(), false));
  EXPECT_FALSE(w_->OpenMediaFile(folder_ + "missing.mp4", false));
  EXPECT_TRUE(boxes_.isEmpty());
  EXPECT_TRUE(questions_.isEmpty());
  // A file that opens but is no media: told once, nothing opened or added.
  ShowProberMessagesNamingFiles();
  EXPECT_FALSE(w_->OpenMediaFile(unknown, false, true, true));
  EXPECT_EQ(boxes_.size() + questions_.size(), 1);
  // The message names the file.
  EXPECT_TRUE((boxes_ + questions_).join('|').contains(QStringLiteral("junk.mp4"))) << (boxes_ + questions_).join('|').toStdString();
  SetProberMessageSink(nullptr);
  EXPECT_TRUE(w_->Player()->FileName.isEmpty());
  EXPECT_EQ(w_->ClipList()->GetCount(), 0);
}

// A preview due while the main window is minimized waits for the window to
// come back. Closing the window meanwhile (from the task list, or at logout)
// or quitting the application ends the wait and opens no preview, so the
// program can end.
TEST_F(ProduceEntryTest, PreviewWaitingForARestoreEndsWhenTheWindowClosesOrTheApplicationQuits) {
  w_->show();
  ASSERT_TRUE(test::RunEventsUntil([&] { return w_->StartupDone(); }, 30000));
  FakeOpen(folder_ + "a.mp4", 60, 10, 20);
  ASSERT_TRUE(w_->CanPreviewSelection());
  w_->showMinimized();
  QApplication::processEvents();
  ASSERT_TRUE(w_->isMinimized());
  bool closedDuringWait = false;
  QTimer::singleShot(700, w_.get(), [&] {
    closedDuringWait = true;
    w_->close();
  });
  ASSERT_TRUE(w_->RunMenuItemCommand(QStringLiteral("MmPreviewSelection")));
  EXPECT_TRUE(closedDuringWait);
  EXPECT_FALSE(w_->isVisible());
  EXPECT_TRUE(requests_.empty());
  EXPECT_FALSE(IsMainFormMinimized());

  // Quitting: no event loop runs any more, so nothing could restore it.
  w_.reset();
  w_ = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
  w_->show();
  ASSERT_TRUE(test::RunEventsUntil([&] { return w_->StartupDone(); }, 30000));
  FakeOpen(folder_ + "a.mp4", 60, 10, 20);
  w_->showMinimized();
  QApplication::processEvents();
  bool returned = false;
  QTimer::singleShot(0, w_.get(), [&] {
    QTimer::singleShot(700, [] { QCoreApplication::exit(0); });
    w_->RunMenuItemCommand(QStringLiteral("MmPreviewSelection"));
    returned = true;
  });
  QCoreApplication::exec();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(requests_.empty());
}

}  // namespace
}  // namespace orv
