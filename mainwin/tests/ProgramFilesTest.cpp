// The program's own files and names at start-up: the kept command line and
// the first path taken back from it, the start-up window's answer to a path
// that cannot be opened, and the crash report taken only from our own
// private folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/OutputPaths.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "platform/NamedLock.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/Project.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RunEventsUntil;

// A round trip: whatever JoinCommandLine writes, FirstCommandLineArgument must read back character
// for character, including blanks, doubled quotes and a lone quote.
TEST(CommandLine, TheFirstArgumentComesBackUnchanged) {
  const QString odd[] = {
      QStringLiteral("/v/plain.mp4"),
      QStringLiteral("/v/with blank.mp4"),
      QStringLiteral("/v/say \"hi\" now.mp4"),
      QStringLiteral("/v/\"quoted\""),
      QStringLiteral("/v/\"\" two \"\".mkv"),
      QStringLiteral("/v/no-dot-at-all"),
      QStringLiteral("\""),
  };
  for (const QString& first : odd) {
    // The arguments that follow, one with a blank in it, show that reading stops at the end of the
    // first.
    const QString line = JoinCommandLine({first, QStringLiteral("--more"), QStringLiteral("b c")});
    EXPECT_EQ(FirstCommandLineArgument(line), first) << line.toStdString();
    // Blanks around the whole line are not part of the argument, while blanks inside it must
    // survive.
    EXPECT_EQ(FirstCommandLineArgument(QStringLiteral("  ") + JoinCommandLine({first}) + QStringLiteral(" ")), first);
  }
  EXPECT_EQ(FirstCommandLineArgument(QString()), QString());
}

// Starts a real main window on a given path and collects the text of each message box instead of
// showing it. The presenter and StartCommandLine are global, so SetUp and TearDown both put them
// in a known state.
class StartPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    test::OpenShippedEnglish();
    // The lambda holds this fixture's address, so TearDown must put the previous presenter back
    // before the fixture goes away.
    previous_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
      boxes_ << text;
      return IDNO;
    });
    StartCommandLine.clear();
  }
  void TearDown() override {
    SetMessageBoxPresenter(previous_);
    StartCommandLine.clear();
  }
  std::unique_ptr<TORVEWin> StartWith(const QString& path) {
    // Set before the window is built, so the path is there whenever start-up reads it.
    StartCommandLine = JoinCommandLine({path});
    auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    // The offer of playback filters depends on the machine's plugins; only
    // the boxes about the path count here.
    w->RecommendedFiltersMissing = [] { return false; };
    w->show();
    // Start-up runs in the event loop, hence the wait of up to 5 seconds. A fatal ASSERT needs a
    // void function, so after a timeout the window is still returned.
    EXPECT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 5000));
    return w;
  }
  QString Root() const { return QString::fromStdString(isolated_.root()); }

  test::IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
};

TEST_F(StartPathTest, APathThatCannotBeOpenedIsSaidNotDropped) {
  const QString fifo = Root() + QStringLiteral("/pipe.mp4");
  // A plain open for reading would wait on a FIFO until a writer came, so this case must be told
  // by the file's kind. The name ends like a media file, so the ending gives nothing away.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/a folder.mp4")));
  const struct {
    QString path;
    const char* reason;
  } cases[] = {
      {Root() + QStringLiteral("/missing.mp4"), "FileNotExist"},
      {Root() + QStringLiteral("/missing without dot"), "FileNotExist"},
      {Root() + QStringLiteral("/a folder.mp4"), "IsFolder"},
      {fifo, "NotRegularFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    boxes_.clear();
    auto w = StartWith(c.path);
    // Exactly one box: none would mean the path was dropped silently. Being fatal, this also
    // guards the index below.
    ASSERT_EQ(boxes_.size(), 1) << boxes_.join(" | ").toStdString();
    // The box holds the reason in the shipped language, an empty line, then the full path. For the
    // folder that is the "IsFolder" text followed by the path ending in "/a folder.mp4".
    EXPECT_EQ(boxes_[0], GetLangText(QStringLiteral("Orve1"), QString::fromLatin1(c.reason)) + "\r\n\r\n" + c.path);
    EXPECT_EQ(w->ClipList()->GetCount(), 0);
  }
}

TEST_F(StartPathTest, AProjectNamedWithBlanksAndQuotesIsOpened) {
  const QString path = Root() + QStringLiteral("/my \"best\" cut.orveproj");
  {
    // Declared before the project that points to it, so it is destroyed after it. The block ends
    // both before the window opens the saved file.
    SClipList list;
    SOrveProject project;
    project.ClipList = &list;
    auto* clip = new SClipItem;
    clip->SetFileName(QStringLiteral("/v/clip.mp4"));
    clip->SetStartTime(0);
    clip->SetEndTime(1000);
    clip->SetTotalTime(5000);
    list.Add(clip);
    ASSERT_TRUE(project.SaveToFile(path));
  }
  auto w = StartWith(path);
  // The whole name, quotes and blanks included, has to survive the command line; a cut at the
  // first quote would end in "/my ".
  EXPECT_EQ(w->Project()->ProjectFileName(), path);
  EXPECT_EQ(w->ClipList()->GetCount(), 1);
}

TEST(CrashReport, OnlyOurOwnReportIsTakenAndNothingElseIsDeleted) {
  test::IsolatedEnv isolated;
  const QString runtime = QString::fromStdString(PrivateRuntimeDir());
  ASSERT_FALSE(runtime.isEmpty());
  const QString victim = QString::fromStdString(isolated.root()) + QStringLiteral("/precious.txt");
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
  };
  // Laid out like a report, a caption line and then text, so its content is no reason to refuse
  // it.
  ASSERT_TRUE(write(victim, "caption\nprecious"));
  // A link of our report's name, a FIFO, and a name not of our pattern.
  ASSERT_TRUE(QFile::link(victim, CrashReportPathForSlot(0)));
  ASSERT_EQ(mkfifo(QFile::encodeName(CrashReportPathForSlot(1)).constData(), 0600), 0);
  const QString other = runtime + QStringLiteral("/notes.txt");
  ASSERT_TRUE(write(other, "caption\nnotes"));
  ASSERT_TRUE(write(CrashReportPathForSlot(2), "Caption\nWhat happened"));
  // Besides the planted files, the list has a detour and a slot never written. For a runtime
  // folder /r/x the detour reads /r/x/../x/crash-report-2.txt, which leads back into the same
  // folder.
  const QString refused[] = {victim, CrashReportPathForSlot(0), CrashReportPathForSlot(1), other,
                             runtime + QStringLiteral("/../") + QFileInfo(runtime).fileName() +
                                 QStringLiteral("/crash-report-2.txt"),
                             CrashReportPathForSlot(7)};
  for (const QString& path : refused) {
    QString caption, text;
    EXPECT_FALSE(TakeOwnCrashReport(path, &caption, &text)) << path.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(victim));
  // Asks about the link itself; exists() would follow it to the target.
  EXPECT_TRUE(QFileInfo(CrashReportPathForSlot(0)).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(other));
  EXPECT_TRUE(QFileInfo::exists(CrashReportPathForSlot(2)));
  QString caption, text;
  // The same slot that outlived the refusals is now accepted by its direct path: the first line
  // becomes the caption, the rest the text, and the file is gone afterwards.
  ASSERT_TRUE(TakeOwnCrashReport(CrashReportPathForSlot(2), &caption, &text));
  EXPECT_EQ(caption, QStringLiteral("Caption"));
  EXPECT_EQ(text, QStringLiteral("What happened"));
  EXPECT_FALSE(QFileInfo::exists(CrashReportPathForSlot(2)));
}

TEST(StartUpTidying, StaleTemporariesGoAndALinkedDataFolderKeepsItsMode) {
  test::IsolatedEnv isolated;
  const std::string root = isolated.root();
  // The autosave folder is a link to a folder the user shares on purpose.
  const std::string shared = root + "/shared-data";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  // mkdir's mode is reduced by the process umask, so the exact mode is set again here.
  ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
  QDir().mkpath(QFileInfo(QString::fromStdString(root + "/data/x")).absolutePath());
  const QString autosave = SOrveProject::GetTempDir();
  // Clears whatever stands at that path, since a link cannot be made over an existing name.
  QDir(autosave).removeRecursively();
  // The last character is chopped because a link's own name cannot end in a slash.
  ASSERT_TRUE(QFile::link(QString::fromStdString(shared), autosave.chopped(1)));
  const QString output = QString::fromStdString(root + "/out/");
  ASSERT_TRUE(QDir().mkpath(output));
  SetOutputFolder(output);
  auto touch = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
  };
  ASSERT_TRUE(touch(output + ".trip.5e1f.part.mp4"));
  ASSERT_TRUE(touch(output + "trip.mp4"));
  // This name and the next differ only in their last part, yet only this one may be removed.
  ASSERT_TRUE(touch(QString::fromStdString(shared) + "/.orve_tp_0.orveproj.Ab12Cd"));
  ASSERT_TRUE(touch(QString::fromStdString(shared) + "/.orve_tp_0.orveproj.keep"));

  TidyProgramFolders();
  // The output folder is a global setting and would otherwise carry over into later tests.
  SetOutputFolder(QString());
  struct stat st;
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // never changed through the link
  EXPECT_FALSE(QFileInfo::exists(output + ".trip.5e1f.part.mp4"));
  EXPECT_TRUE(QFileInfo::exists(output + "trip.mp4"));
  // Tidying does reach through the link to remove stale files; only the folder's mode is left
  // alone.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(shared) + "/.orve_tp_0.orveproj.Ab12Cd"));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(shared) + "/.orve_tp_0.orveproj.keep"));

  // A real folder of ours is closed to others.
  QFile::remove(autosave.chopped(1));
  ASSERT_TRUE(QDir().mkpath(autosave));
  // Opened to others first, so the 0700 checked below can only come from the tidying.
  ASSERT_EQ(chmod(QFile::encodeName(autosave).constData(), 0755), 0);
  TidyProgramFolders();
  ASSERT_EQ(stat(QFile::encodeName(autosave).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace orv
