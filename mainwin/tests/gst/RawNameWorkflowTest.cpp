// A source whose file name is not valid UTF-8 ("clip-\xFF\xFE.mp4"), through
// the program's real paths: given on the command line it is probed and
// played; the browse pane lists it and opens it; a clip of it is produced
// into an output whose name carries the same bytes; the project keeps the
// clip's name byte for byte across a save and a load.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "controls/DirTree.h"
#include "dialogs/MyMsgBox.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "platform/NativePath.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/PdceWizardW.h"
#include "project/Project.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RunEventsUntil;

bool ExistsAsBytes(const QByteArray& path) {
  struct stat st;
  return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

TEST(RawNameWorkflow, CommandLineBrowseProduceAndProjectKeepTheBytes) {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("mainwin_workflow_tests"), nullptr};
    new QApplication(argc, argv);
  }
  test::IsolatedEnv env;
  const std::string folderBytes = test::FixtureDir() + "/rawname-" + std::to_string(getpid()) + "/";
  std::filesystem::remove_all(folderBytes);
  ASSERT_TRUE(std::filesystem::create_directories(folderBytes));
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{folderBytes};
  const std::string mp4 = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
       "yuv420p", "-g", "25", "-c:a", "aac", "-ac", "1", "-shortest", "-f", "mp4"},
      "mp4");
  ASSERT_FALSE(mp4.empty());
  const QByteArray sourceBytes = QByteArray::fromStdString(folderBytes) + "clip-\xFF\xFE.mp4";
  std::filesystem::copy_file(mp4, sourceBytes.toStdString());
  const QString folder = PathFromNative(QByteArray::fromStdString(folderBytes));
  const QString name = PathFromNative(QByteArray("clip-\xFF\xFE.mp4"));

  QStringList boxes;
  MessageBoxPresenter previous = SetMessageBoxPresenter([&](QWidget*, const QString& text, const QString&, uint32_t) {
    boxes << text;
    return IDNO;
  });
  TORVEWin::QuestionHook = [](const QString&, const QString&, const QString&, const QString&, const QString&,
                              uint32_t) { return int(MsgBoxResult2); };
  TORVEWin::PreviewWindowRunner = [](QWidget*, const PreviewRequest&) { return PreviewResult{}; };
  QString produced, wizardLog;
  TORVEWin::WorkWindowRunner = [&](QDialog* window) {
    auto* wizard = dynamic_cast<TPdceWizardW*>(window);
    ASSERT_NE(wizard, nullptr);
    wizard->ShowMessage = [&](const QString& t) { boxes << t; };
    wizard->AskYesNo = [](const QString&) { return true; };
    wizard->BtnProduce->click();
    EXPECT_TRUE(RunEventsUntil([&] { return wizard->Producing == 0; }, 60000));
    test::RunEventsFor(100);
    produced = wizard->DestPath;
    wizardLog = wizard->PdceStatusDetail->toPlainText();
  };
  const QString savedAs = folder + PathFromNative(QByteArray("trip-\xE9.orveproj"));
  TORVEWin::ProjectDialogHook = [&](bool save, const QString&, const QString&, const QString&) {
    return save ? savedAs : QString();
  };

  ASSERT_TRUE(InstallGstBackEnd());
  QDir::setCurrent(QStringLiteral("/"));
  // The start-up line as main() keeps it: from argv, not from Qt's lossy list.
  const char* argv[] = {"OrvEditor", sourceBytes.constData(), nullptr};
  QStringList arguments = ArgumentsFromArgv(2, argv);
  arguments.removeFirst();
  StartCommandLine = JoinCommandLine(arguments);
  {
    TORVEWin w(0, uint32_t(getpid()));
    w.RecommendedFiltersMissing = [] { return false; };
    w.show();
    ASSERT_TRUE(RunEventsUntil([&] { return w.StartupDone(); }, 5000));
    SDXMediaPlayClass* p = w.Player();
    p->SleepFn = [](int) {};
    // Opened from the command line: probed and playing under its own bytes.
    ASSERT_TRUE(p->IsOpened()) << boxes.join('\n').toStdString();
    EXPECT_EQ(NativePath(p->FileName), sourceBytes);
    EXPECT_GT(p->Duration, 3.0);

    // The browse pane lists it; opening the listed item opens those bytes.
    w.DirTree()->SetCurrentPath(folder);
    QTreeWidgetItem* listed = nullptr;
    for (int i = 0; i < w.FileList()->topLevelItemCount(); ++i)
      if (w.FileList()->topLevelItem(i)->text(0) == name) listed = w.FileList()->topLevelItem(i);
    ASSERT_NE(listed, nullptr);
    w.FileList()->setCurrentItem(listed);
    w.OpenFocusedFile();
    ASSERT_TRUE(p->IsOpened());
    EXPECT_EQ(NativePath(p->FileName), sourceBytes);

    p->SelStart = 1.0;
    p->SelEnd = 3.0;
    w.AddSelectionAsClip(true);
    ASSERT_EQ(w.ClipList()->GetCount(), 1);
    EXPECT_EQ(NativePath(w.ClipList()->GetItem(0)->FileName()), sourceBytes);

    // Produced into an output named after the source: the same bytes.
    w.ProduceMediaFile();
    ASSERT_FALSE(produced.isEmpty()) << boxes.join('\n').toStdString();
    const QByteArray outBytes = NativePath(produced);
    EXPECT_TRUE(outBytes.startsWith(QByteArray::fromStdString(folderBytes) + "clip-\xFF\xFE")) << outBytes.toStdString();
    EXPECT_TRUE(ExistsAsBytes(outBytes)) << outBytes.toStdString() << "\n" << wizardLog.toStdString();
    const std::string streams = test::Ffprobe({"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0"},
                                              outBytes.toStdString());
    EXPECT_NE(streams.find("h264"), std::string::npos) << streams;

    // Saved and loaded back: the clip's name is the same bytes.
    ASSERT_TRUE(w.SaveProject(false)) << boxes.join('\n').toStdString();
    EXPECT_TRUE(ExistsAsBytes(NativePath(savedAs)));
    w.Project()->NewProject();
    EXPECT_EQ(w.ClipList()->GetCount(), 0);
    EXPECT_TRUE(w.OpenProjectFile(savedAs));
    ASSERT_EQ(w.ClipList()->GetCount(), 1);
    EXPECT_EQ(NativePath(w.ClipList()->GetItem(0)->FileName()), sourceBytes);
    EXPECT_EQ(w.ClipList()->GetItem(0)->EndTime(), 3000);
    EXPECT_TRUE(w.close());
  }
  UninstallGstBackEnd();
  TORVEWin::QuestionHook = nullptr;
  TORVEWin::PreviewWindowRunner = nullptr;
  TORVEWin::WorkWindowRunner = nullptr;
  TORVEWin::ProjectDialogHook = nullptr;
  StartCommandLine.clear();
  SetMessageBoxPresenter(previous);
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// "OrvEditor clip.mp4" typed in the clip's folder: the entry takes the name
// against the folder it was started in, byte for byte, before the window
// moves the working folder (to the stored browse folder), and the file opens
// under its own bytes.
TEST(RawNameWorkflow, RelativeNameGivenInTheStartFolderOpensThatFile) {
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>("mainwin_workflow_tests"), nullptr};
    new QApplication(argc, argv);
  }
  test::IsolatedEnv env;
  const std::string folderBytes = test::FixtureDir() + "/start-\xFF-" + std::to_string(getpid());
  std::filesystem::remove_all(folderBytes);
  ASSERT_TRUE(std::filesystem::create_directories(folderBytes));
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{folderBytes};
  const std::string mp4 = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "25", "-f", "mp4"},
      "mp4");
  ASSERT_FALSE(mp4.empty());
  const QByteArray sourceBytes = QByteArray::fromStdString(folderBytes) + "/clip-\xFE.mp4";
  std::filesystem::copy_file(mp4, sourceBytes.toStdString());

  QStringList boxes;
  MessageBoxPresenter previous = SetMessageBoxPresenter([&](QWidget*, const QString& text, const QString&, uint32_t) {
    boxes << text;
    return IDNO;
  });
  ASSERT_TRUE(InstallGstBackEnd());
  const QString before = QDir::currentPath();
  ASSERT_EQ(::chdir(folderBytes.c_str()), 0);
  // The start-up line as main() makes it.
  const char* argv[] = {"OrvEditor", "clip-\xFE.mp4", nullptr};
  QStringList arguments = ArgumentsFromArgv(2, argv);
  arguments.removeFirst();
  StartCommandLine = JoinCommandLine(ResolveArguments(arguments, StartFolder()));
  // The window then works in another folder.
  QDir::setCurrent(QStringLiteral("/"));
  {
    TORVEWin w(0, uint32_t(getpid()));
    w.RecommendedFiltersMissing = [] { return false; };
    w.show();
    ASSERT_TRUE(RunEventsUntil([&] { return w.StartupDone(); }, 5000));
    SDXMediaPlayClass* p = w.Player();
    ASSERT_TRUE(RunEventsUntil([&] { return p->IsOpened(); }, 30000)) << boxes.join('\n').toStdString();
    EXPECT_EQ(NativePath(p->FileName), sourceBytes);
    EXPECT_TRUE(w.close());
  }
  UninstallGstBackEnd();
  StartCommandLine.clear();
  QDir::setCurrent(before);
  SetMessageBoxPresenter(previous);
  EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

}  // namespace
}  // namespace orv
