// The whole workflow of the main window, offscreen, on ffmpeg-made files in a
// temporary folder, with the player on the GStreamer back end and the
// production engine running the wizard's production headless: browse, open,
// select and add a clip, refuse a file of another picture size through a new
// project, open an MPEG-2 program stream named ".ts" (renamed, its clips
// follow), produce into Matroska, see the output in the file list, save the
// project and load it back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>

#include <unistd.h>

#include "controls/DirTree.h"
#include "dialogs/MyMsgBox.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/PdceWizardW.h"
#include "project/Project.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

// GStreamer's plugins and the font configuration allocate once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

using test::RunEventsUntil;

std::string Mp4(const std::string& size) {
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=6", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-ac", "1", "-shortest",
                            "-f", "mp4"},
                           "mp4");
}

TEST(Workflow, BrowseOpenAddProduceSaveAndLoad) {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("mainwin_workflow_tests"), nullptr};
    new QApplication(argc, argv);
  }
  test::IsolatedEnv env;
  // The folder lies away from the system's temporary folder, where other
  // programs create and remove folders all the time beside the one shown.
  const QString folder = Q(test::FixtureDir()) + QStringLiteral("/workflow-%1/").arg(getpid());
  QDir(folder).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Cleanup {
    QString path;
    ~Cleanup() { QDir(path).removeRecursively(); }
  } cleanup{folder};
  ASSERT_TRUE(QFile::copy(Q(Mp4("160x120")), folder + "first.mp4"));
  ASSERT_TRUE(QFile::copy(Q(Mp4("320x240")), folder + "wide.mp4"));
  const std::string ps = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
       "sine=frequency=300:sample_rate=48000:duration=4", "-c:v", "mpeg2video", "-g", "12", "-b:v", "400k", "-c:a",
       "mp2", "-ac", "1", "-shortest", "-f", "vob"},
      "mpg");
  ASSERT_TRUE(QFile::copy(Q(ps), folder + "capture.ts"));

  QStringList boxes, questions;
  MessageBoxPresenter previous = SetMessageBoxPresenter(
      [&](QWidget*, const QString& text, const QString&, uint32_t) {
        boxes << text;
        return IDNO;
      });
  int answer = MsgBoxResult2;
  TORVEWin::QuestionHook = [&](const QString&, const QString& text, const QString&, const QString&, const QString&,
                               uint32_t) {
    questions << text;
    return answer;
  };
  int differences = 0;
  TORVEWin::DifferencesHook = [&](KsMISameChk*) {
    ++differences;
    return true;  // New Project
  };
  std::vector<PreviewRequest> previews;
  TORVEWin::PreviewWindowRunner = [&](QWidget*, const PreviewRequest& r) {
    previews.push_back(r);
    return PreviewResult{};
  };
  QString produced, wizardLog;
  TORVEWin::WorkWindowRunner = [&](QDialog* window) {
    auto* wizard = dynamic_cast<TPdceWizardW*>(window);
    ASSERT_NE(wizard, nullptr);
    wizard->ShowMessage = [&](const QString& t) { boxes << t; };
    wizard->AskYesNo = [](const QString&) { return true; };
    int mkv = -1;
    for (size_t i = 0; i < wizard->FormatItems().size(); ++i)
      if (wizard->FormatItems()[i].family == 9) mkv = int(i);
    ASSERT_GE(mkv, 0);
    wizard->ChooseFormatItem(mkv);
    wizard->BtnProduce->click();
    EXPECT_TRUE(RunEventsUntil([&] { return wizard->Producing == 0; }, 60000));
    test::RunEventsFor(100);
    produced = wizard->DestPath;
    wizardLog = wizard->PdceStatusDetail->toPlainText();
  };
  QString savedAs = folder + "trip.orveproj";
  TORVEWin::ProjectDialogHook = [&](bool save, const QString&, const QString&, const QString&) {
    return save ? savedAs : QString();
  };

  ASSERT_TRUE(InstallGstBackEnd());
  QDir::setCurrent(folder);
  StartCommandLine.clear();
  {
    TORVEWin w(0, uint32_t(getpid()));
    w.show();
    ASSERT_TRUE(RunEventsUntil([&] { return w.StartupDone(); }, 5000));
    SDXMediaPlayClass* p = w.Player();
    p->SleepFn = [](int) {};
    auto item = [&](const QString& name) -> QTreeWidgetItem* {
      for (int i = 0; i < w.FileList()->topLevelItemCount(); ++i)
        if (w.FileList()->topLevelItem(i)->text(0) == name) return w.FileList()->topLevelItem(i);
      return nullptr;
    };

    // Browse to the folder: the list shows the three media files.
    w.DirTree()->SetCurrentPath(folder);
    ASSERT_EQ(w.FileList()->topLevelItemCount(), 3);

    // Open the first MP4 from the list, select 2.0 to 5.0 s and add it.
    w.FileList()->setCurrentItem(item("first.mp4"));
    w.OpenFocusedFile();
    ASSERT_EQ(p->FileName, folder + "first.mp4");
    ASSERT_TRUE(p->IsOpened());
    EXPECT_FALSE(w.CanPreviewSelection());
    p->SelStart = 2.0;
    p->SelEnd = 5.0;
    EXPECT_TRUE(w.CanPreviewSelection());
    w.AddSelectionAsClip(true);
    ASSERT_EQ(w.ClipList()->GetCount(), 1);
    EXPECT_EQ(w.ClipList()->GetItem(0)->StartTime(), 2000);
    EXPECT_EQ(w.ClipList()->GetItem(0)->EndTime(), 5000);

    // A file of another picture size: the differences lead to a new project
    // (the unsaved clip is given up with No) and the file opens.
    answer = MsgBoxResult2;
    EXPECT_TRUE(w.OpenMediaFile(folder + "wide.mp4", false, true, false));
    EXPECT_EQ(differences, 1);
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(w.ClipList()->GetCount(), 0);
    EXPECT_EQ(p->FileName, folder + "wide.mp4");
    // With Cancel in the project question the file is refused and the clips stay.
    p->SelStart = 1.0;
    p->SelEnd = 2.0;
    w.AddSelectionAsClip(true);
    answer = MsgBoxResult3;
    EXPECT_FALSE(w.OpenMediaFile(folder + "first.mp4", false, true, false));
    EXPECT_EQ(w.ClipList()->GetCount(), 1);
    EXPECT_EQ(p->FileName, folder + "wide.mp4");
    w.ClipList()->Clear();
    w.ClipList()->SetModified(false);

    // A clip of the ".ts" file (as an earlier project holds it) follows the
    // file when opening gives the file its real extension.
    KsMediaInfo info;
    ASSERT_TRUE(ProbeMediaFile(folder + "capture.ts", &info, nullptr));
    auto* old = new SClipItem;
    old->SetFileName(folder + "capture.ts");
    old->SetMediaL(info.MediaL);
    old->SetMediaT(info.MediaT);
    old->SetMediaE(info.MediaE);
    old->SetC_MT1(info.C_MT1);
    old->SetTotalTime(4000);
    old->SetStartTime(0);
    old->SetEndTime(1500);
    w.ClipList()->Add(old);
    w.ClipList()->SetModified(false);
    EXPECT_TRUE(w.OpenMediaFile(folder + "capture.ts", false, true, true));
    const QString renamed = folder + "capture.mpg";
    EXPECT_TRUE(QFileInfo::exists(renamed));
    EXPECT_FALSE(QFileInfo::exists(folder + "capture.ts"));
    EXPECT_EQ(p->FileName, renamed);
    EXPECT_EQ(old->FileName(), renamed);
    EXPECT_TRUE(w.ClipList()->Modified());
    ASSERT_EQ(w.ClipList()->GetCount(), 2);  // opened as a clip: the whole file
    EXPECT_EQ(w.ClipList()->GetItem(1)->FileName(), renamed);
    EXPECT_NE(item("capture.mpg"), nullptr);
    EXPECT_EQ(item("capture.ts"), nullptr);
    EXPECT_EQ(w.FileList()->currentItem(), item("capture.mpg"));
    EXPECT_TRUE(w.CanProduce());
    EXPECT_EQ(w.ShownFolder(), folder);

    // Produce the clips into Matroska; the output joins the file list.
    w.ProduceMediaFile();
    EXPECT_EQ(w.ShownFolder(), folder);
    ASSERT_FALSE(produced.isEmpty());
    EXPECT_TRUE(produced.endsWith(".mkv")) << produced.toStdString();
    EXPECT_TRUE(QFileInfo(produced).size() > 0) << wizardLog.toStdString();
    EXPECT_NE(item(QFileInfo(produced).fileName()), nullptr) << produced.toStdString() << " in " << folder.toStdString()
                                                              << " shown " << w.ShownFolder().toStdString();
    const std::string streams = test::Ffprobe({"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0"},
                                              produced.toStdString());
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    // The open-output box was ticked: the output goes to the preview with one
    // length per clip.
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].mode, PreviewRequest::OutputList);
    EXPECT_EQ(previews[0].file, produced);
    EXPECT_EQ(previews[0].lengths.size(), 2u);
    EXPECT_EQ(previews[0].pixelCount, 160 * 120);

    // Save the project and load it back.
    ASSERT_TRUE(w.SaveProject(false));
    EXPECT_EQ(w.Project()->ProjectFileName(), savedAs);
    EXPECT_EQ(w.findChild<QLabel*>("ProjectName")->text(), "trip");
    questions.clear();
    w.Project()->NewProject();
    EXPECT_EQ(w.ClipList()->GetCount(), 0);
    EXPECT_TRUE(w.OpenProjectFile(savedAs));
    EXPECT_TRUE(questions.isEmpty());
    ASSERT_EQ(w.ClipList()->GetCount(), 2);
    EXPECT_EQ(w.ClipList()->GetItem(0)->FileName(), renamed);
    EXPECT_EQ(w.ClipList()->GetItem(0)->EndTime(), 1500);
    EXPECT_TRUE(w.close());
  }
  UninstallGstBackEnd();
  TORVEWin::QuestionHook = nullptr;
  TORVEWin::DifferencesHook = nullptr;
  TORVEWin::PreviewWindowRunner = nullptr;
  TORVEWin::WorkWindowRunner = nullptr;
  TORVEWin::ProjectDialogHook = nullptr;
  SetMessageBoxPresenter(previous);
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

}  // namespace
}  // namespace orv
