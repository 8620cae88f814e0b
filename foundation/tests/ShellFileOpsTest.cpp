/*
 * Checks deleting, trashing, copying and moving against real files in temporary folders, and
 * compares what lies on disk afterwards. The operations put their questions and progress reports
 * to a FileOpQuestions object; the scripted one used here gives prepared answers, so a test can
 * tell a refusal by the user (cancelled set) from a failure (error text set). Small folder trees
 * are written first and read back as maps from relative path to content. Two tests use /dev/shm as
 * a second file system and clear up there by hand. The last test runs the real Qt dialogs over a
 * disabled owner.
 */
#include "foundation/ShellFileOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "foundation/tests/UiTestApp.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Overwrite = FileOpQuestions::Overwrite;

// Answers the questions from a script and records what was asked.
class ScriptedQuestions : public FileOpQuestions {
 public:
  bool trashAnswer = true;
  std::vector<Overwrite> overwriteAnswers;  // used in order; Cancel when exhausted
  int cancelAtTick = -1;                    // Progress answers false from this call on
  QWidget* owner = nullptr;

  QStringList trashAsked;
  // Questions pile up here across operations, and their number picks the next answer, so a reused
  // object goes on in the script where it stopped.
  QStringList overwriteAsked;
  int ticks = 0;
  bool ownerWasDisabled = false;
  int finished = 0;

  bool ConfirmTrash(const QStringList& paths) override {
    trashAsked = paths;
    return trashAnswer;
  }
  Overwrite AskOverwrite(const QString& target, const QString&) override {
    if (owner && !owner->isEnabled()) ownerWasDisabled = true;
    overwriteAsked.append(target);
    // The target is appended first, so the first question has index 0. With two answers given, a
    // third question has index 2, finds none and cancels.
    const size_t i = static_cast<size_t>(overwriteAsked.size() - 1);
    return i < overwriteAnswers.size() ? overwriteAnswers[i] : Overwrite::Cancel;
  }
  bool Progress(qint64, qint64, const QString&) override {
    // The call is counted before the comparison: 1 refuses the first report, 3 lets two through
    // and refuses the third.
    ++ticks;
    return cancelAtTick < 0 || ticks < cancelAtTick;
  }
  void Finished() override { ++finished; }
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Write(const std::string& path, const std::string& content) {
  // An ofstream does not make missing folders; without this the write would fail silently.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every regular file under `root`, by path relative to it, with its content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders are not recorded, so an empty folder left behind does not show in the map and has to
    // be checked with exists. The test follows links, so a link to a file counts as a file with
    // its target's content.
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = test::ReadFileText(e.path().string());
  }
  return files;
}

// The stale entry shows that the list is replaced, not added to, and the blank list after it that
// a call returning false still empties the output.
TEST(ShellFileOpsLists, BlanksAreTrimmedAndEmptyEntriesLeftOut) {
  QStringList out{QStringLiteral("stale")};
  EXPECT_TRUE(BuildMultiPathList(out, {QStringLiteral("  /a/b "), QStringLiteral("   "), QStringLiteral("/c")}));
  EXPECT_EQ(out, (QStringList{QStringLiteral("/a/b"), QStringLiteral("/c")}));
  EXPECT_FALSE(BuildMultiPathList(out, {QStringLiteral(" "), QString()}));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_FALSE(BuildMultiPathList(out, {}));
}

// The flag starts out true, so the check proves that the delete clears it: a blank list is a
// failure, not a refusal. The last copy has a real source but a blank target folder, and must fail
// with an error text.
TEST(ShellFileOpsLists, BlankListsFailWithoutAskingAnything) {
  ScriptedQuestions ask;
  bool cancelled = true;
  EXPECT_FALSE(ShellDeleteFiles(nullptr, {QStringLiteral("  ")}, true, &cancelled, &ask));
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(ask.trashAsked.isEmpty());
  EXPECT_FALSE(ShellCopyFiles(nullptr, {QStringLiteral(" ")}, nullptr, QStringLiteral("/tmp"), false, &cancelled, &ask));
  EXPECT_EQ(ask.ticks, 0);
  test::TempDir dir;
  const QString file = Q(dir.write("a", "x"));
  EXPECT_FALSE(ShellCopyFiles(nullptr, {file}, nullptr, QStringLiteral("  "), false, &cancelled, &ask));
  EXPECT_FALSE(ShellFileOpError().isEmpty());
}

// Links stand both in the list itself and deep inside the folder being removed, since either could
// lead a recursive delete into the kept folder.
TEST(ShellFileOpsDelete, PermanentDeleteRemovesFilesFoldersAndLinksNotTheirTargets) {
  test::TempDir dir;
  Write(dir.file("folder/inner/x.txt"), "x");
  Write(dir.file("kept/precious.txt"), "keep");
  const std::string file = dir.write("plain.txt", "p");
  fs::create_directory_symlink(dir.file("kept"), dir.file("link"));
  fs::create_directory_symlink(dir.file("kept"), dir.file("folder/inner/link"));
  ScriptedQuestions ask;
  EXPECT_TRUE(ShellDeleteFiles(nullptr, {Q(file), Q(dir.file("folder")), Q(dir.file("link"))}, false, nullptr, &ask));
  EXPECT_TRUE(ask.trashAsked.isEmpty());  // the caller asked already
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir.file("folder")));
  EXPECT_FALSE(fs::is_symlink(dir.file("link")));
  EXPECT_EQ(test::ReadFileText(dir.file("kept/precious.txt")), "keep");
}

// A refusal returns false with cancelled set and leaves the file. Consent moves both files into
// the trash below the data home, the content under files and the origin under info.
TEST(ShellFileOpsDelete, TrashDeleteAsksAndRecordsWhereTheFileCameFrom) {
  test::IsolatedEnv env;
  const std::string file = env.home() + "/clip 1.mp4";
  Write(file, "media");
  Write(env.home() + "/dir/clip 1.mp4", "second");
  EXPECT_TRUE(DriveHasRecycleBin(Q(file)));

  ScriptedQuestions no;
  no.trashAnswer = false;
  bool cancelled = false;
  EXPECT_FALSE(ShellDeleteFiles(nullptr, {Q(file)}, true, &cancelled, &no));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(no.trashAsked, QStringList{Q(file)});
  EXPECT_TRUE(fs::exists(file));

  ScriptedQuestions yes;
  EXPECT_TRUE(ShellDeleteFiles(nullptr, {Q(file), Q(env.home() + "/dir/clip 1.mp4")}, true, &cancelled, &yes));
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(fs::exists(file));
  const std::string trash = env.dataHome() + "/Trash";
  EXPECT_EQ(test::ReadFileText(trash + "/files/clip 1.mp4"), "media");
  EXPECT_EQ(test::ReadFileText(trash + "/files/clip 1.mp4.2"), "second");  // same name: next free one
  // The recorded path is percent-encoded: the space in "clip 1.mp4" becomes %20, which gives
  // clip%201.mp4. The comparison stops before the date, which changes from run to run.
  const std::string info = test::ReadFileText(trash + "/info/clip 1.mp4.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + env.home() + "/clip%201.mp4\nDeletionDate="), std::string::npos) << info;
}

// A file that cannot go to the trash must stay where it is: it is neither
// deleted for good nor moved anywhere else.
TEST(ShellFileOpsDelete, FileThatCannotGoToTheTrashStays) {
  test::IsolatedEnv env;
  const std::string blocker = env.root() + "/not-a-folder";
  Write(blocker, "");
  // No folder can be made below a regular file, whoever runs the test, so the failure does not
  // rest on permissions that root would pass.
  env.set("XDG_DATA_HOME", blocker + "/data");  // the home trash cannot be made
  const std::string file = env.home() + "/only copy.mkv";
  Write(file, "irreplaceable");
  ScriptedQuestions ask;
  bool cancelled = true;
  EXPECT_FALSE(ShellDeleteFiles(nullptr, {Q(file)}, true, &cancelled, &ask));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(test::ReadFileText(file), "irreplaceable");
  EXPECT_FALSE(ShellFileOpError().isEmpty());
  // This path is relative to the working directory, where the file would land if a missing trash
  // folder were used as an empty prefix.
  EXPECT_FALSE(fs::exists("files/only copy.mkv"));
}

TEST(ShellFileOpsDelete, FileOnAFileSystemWithoutTrashStays) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  test::IsolatedEnv env;
  const std::string uid = std::to_string(::getuid());
  // A trash that is already there could let the delete succeed, so the test steps aside.
  if (fs::exists("/dev/shm/.Trash-" + uid) || fs::exists("/dev/shm/.Trash"))
    GTEST_SKIP() << "/dev/shm has a trash";
  // The process id keeps parallel runs apart. The file lies outside the temporary folders, so the
  // test removes it itself at the end.
  const std::string file = "/dev/shm/orv-trash-test-" + std::to_string(::getpid());
  Write(file, "data");
  EXPECT_FALSE(DriveHasRecycleBin(Q(file)));
  ScriptedQuestions ask;
  EXPECT_FALSE(ShellDeleteFiles(nullptr, {Q(file)}, true, nullptr, &ask));
  EXPECT_EQ(test::ReadFileText(file), "data");
  EXPECT_FALSE(fs::exists("/dev/shm/.Trash-" + uid));  // no trash made on a foreign file system
  fs::remove(file);
}

// A relative or empty path is answered with false, while an absolute one need not exist yet.
TEST(ShellFileOpsTrash, RelativeAndMissingPaths) {
  test::IsolatedEnv env;
  EXPECT_FALSE(DriveHasRecycleBin(QStringLiteral("relative/path")));
  EXPECT_FALSE(DriveHasRecycleBin(QString()));
  EXPECT_TRUE(DriveHasRecycleBin(Q(env.home() + "/not/yet/there.mp4")));  // judged by its file system
}

// A folder "clips" copied into a folder that holds a "clips" already.
class ShellCopyFolder : public ::testing::Test {
 protected:
  // a.mp4 and sub/c.mp4 exist on both sides and lead to questions; b.mp4 is only in the source and
  // d.mp4 only in the target. The contents name their side, so a map shows which one won.
  void SetUp() override {
    Write(src + "/a.mp4", "new a");
    Write(src + "/b.mp4", "new b");
    Write(src + "/sub/c.mp4", "new c");
    Write(dest + "/clips/a.mp4", "old a");
    Write(dest + "/clips/sub/c.mp4", "old c");
    Write(dest + "/clips/d.mp4", "old d");
  }
  // Without a target list the folder keeps its own name, so the results appear in target/clips.
  // The trailing slash must make no difference to that.
  bool Run(bool move, ScriptedQuestions& ask, bool* cancelled) {
    return ShellCopyFiles(nullptr, {Q(src)}, nullptr, Q(dest + "/"), move, cancelled, &ask);
  }

  // Must stay declared before src and dest: members are initialised in declaration order, and both
  // call dir.file.
  test::TempDir dir;
  std::string src = dir.file("clips");
  std::string dest = dir.file("target");
};

TEST_F(ShellCopyFolder, CopyAsksForEachExistingFileAndKeepsDeclinedOnes) {
  ScriptedQuestions ask;
  ask.overwriteAnswers = {Overwrite::Yes, Overwrite::No};
  bool cancelled = true;
  EXPECT_TRUE(Run(false, ask, &cancelled));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(ask.overwriteAsked, (QStringList{Q(dest + "/clips/a.mp4"), Q(dest + "/clips/sub/c.mp4")}));
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(Tree(dest + "/clips"), (M{{"a.mp4", "new a"}, {"b.mp4", "new b"}, {"d.mp4", "old d"}, {"sub/c.mp4", "old c"}}));
  EXPECT_EQ(Tree(src), (M{{"a.mp4", "new a"}, {"b.mp4", "new b"}, {"sub/c.mp4", "new c"}}));
  // Finished comes once for the whole operation, not once per file.
  EXPECT_EQ(ask.finished, 1);
}

// The first collision is a.mp4, and Cancel there must end the run before anything has left the
// source, so its three files remain even for a move.
TEST_F(ShellCopyFolder, CancelAtTheQuestionLosesNothing) {
  for (bool move : {false, true}) {
    ScriptedQuestions ask;
    ask.overwriteAnswers = {Overwrite::Cancel};
    bool cancelled = false;
    EXPECT_FALSE(Run(move, ask, &cancelled)) << move;
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(ShellFileOpError().isEmpty());  // a cancel is no failure to show
    EXPECT_EQ(Tree(dest + "/clips").at("a.mp4"), "old a");
    EXPECT_EQ(Tree(dest + "/clips").at("sub/c.mp4"), "old c");
    EXPECT_EQ(Tree(src).size(), 3u) << move;
  }
}

// The call succeeds although one file was declined. Moved files leave the source, but sub stays
// because it still holds c.mp4.
TEST_F(ShellCopyFolder, MoveWithNoKeepsTheDeclinedSourceAndItsFolder) {
  ScriptedQuestions ask;
  ask.overwriteAnswers = {Overwrite::Yes, Overwrite::No};
  EXPECT_TRUE(Run(true, ask, nullptr));
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(Tree(dest + "/clips"), (M{{"a.mp4", "new a"}, {"b.mp4", "new b"}, {"d.mp4", "old d"}, {"sub/c.mp4", "old c"}}));
  EXPECT_EQ(Tree(src), (M{{"sub/c.mp4", "new c"}}));
}

// One answer covers both collisions, and the emptied source folder has to go as well.
TEST_F(ShellCopyFolder, MoveYesToAllAsksOnceAndEmptiesTheSource) {
  ScriptedQuestions ask;
  ask.overwriteAnswers = {Overwrite::YesToAll};
  EXPECT_TRUE(Run(true, ask, nullptr));
  EXPECT_EQ(ask.overwriteAsked.size(), 1);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(Tree(dest + "/clips").at("sub/c.mp4"), "new c");
  ScriptedQuestions none;
  // The move removed the source, so this makes it again with a single file, which NoToAll then
  // leaves uncopied without failing the call.
  Write(src + "/a.mp4", "newer a");
  none.overwriteAnswers = {Overwrite::NoToAll};
  EXPECT_TRUE(Run(false, none, nullptr));
  EXPECT_EQ(Tree(dest + "/clips").at("a.mp4"), "new a");
}

// Cancelling through the progress window at every possible point: each file
// is afterwards complete at its source or at its target, never lost.
TEST_F(ShellCopyFolder, CancelDuringProgressLeavesEveryFileSomewhere) {
  for (bool move : {false, true}) {
    for (int at = 1; at <= 6; ++at) {
      // Each round needs new folders, since the one before may have moved or replaced files. Only
      // a.mp4 exists at the target here, so one Yes is enough.
      test::TempDir round;
      const std::string s = round.file("clips"), d = round.file("target");
      Write(s + "/a.mp4", "new a");
      Write(s + "/b.mp4", "new b");
      Write(s + "/sub/c.mp4", "new c");
      Write(d + "/clips/a.mp4", "old a");
      ScriptedQuestions ask;
      ask.overwriteAnswers = {Overwrite::Yes};
      ask.cancelAtTick = at;
      bool cancelled = false;
      // The result is not checked, because a late tick may not be reached; what counts is where
      // the files are afterwards.
      ShellCopyFiles(nullptr, {Q(s)}, nullptr, Q(d), move, &cancelled, &ask);
      const auto from = Tree(s), to = Tree(d + "/clips");
      for (const std::string name : {"a.mp4", "b.mp4", "sub/c.mp4"}) {
        // The fifth character from the end is the file's letter: sub/c.mp4 has 9 characters, so
        // index 4 gives c and the expected content is "new c". An old a.mp4 at the target
        // therefore does not count as a copy.
        const bool atSource = from.count(name) && from.at(name) == "new " + name.substr(name.size() - 5, 1);
        const bool atTarget = to.count(name) && to.at(name) == "new " + name.substr(name.size() - 5, 1);
        EXPECT_TRUE(atSource || atTarget) << name << " move " << move << " cancel at " << at;
      }
      ASSERT_TRUE(to.count("a.mp4"));  // the replaced file: old or new, never gone
      EXPECT_TRUE(to.at("a.mp4") == "old a" || to.at("a.mp4") == "new a") << to.at("a.mp4");
      for (const auto& e : fs::recursive_directory_iterator(d))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    }
  }
}

// The old target must survive until the new content is complete. The second run, without a cancel,
// shows that the same copy otherwise goes through.
TEST(ShellCopyFiles, CancelInsideALargeFileKeepsTheOldTarget) {
  test::TempDir dir;
  // 3 << 20 is 3145728 bytes, three megabytes, so there are enough progress reports to stop in the
  // middle of the file.
  const std::string big(3 << 20, 'n');
  const std::string source = dir.write("big.mkv", big);
  Write(dir.file("out/big.mkv"), "old");
  ScriptedQuestions ask;
  ask.overwriteAnswers = {Overwrite::Yes};
  ask.cancelAtTick = 3;  // after the first megabyte
  bool cancelled = false;
  EXPECT_FALSE(ShellCopyFiles(nullptr, {Q(source)}, nullptr, Q(dir.file("out")), false, &cancelled, &ask));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(test::ReadFileText(dir.file("out/big.mkv")), "old");
  // A single entry means that no partial file was left beside big.mkv.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator()), 1);
  ScriptedQuestions yes;
  yes.overwriteAnswers = {Overwrite::Yes};
  EXPECT_TRUE(ShellCopyFiles(nullptr, {Q(source)}, nullptr, Q(dir.file("out")), false, nullptr, &yes));
  EXPECT_EQ(test::ReadFileText(dir.file("out/big.mkv")), big);
  EXPECT_GE(yes.ticks, 4);  // progress per megabyte
}

// With a target list, each source goes to the target at the same position, under the name given
// there, and the folder argument stays empty. A list shorter than the sources is refused.
TEST(ShellCopyFiles, TargetListCopiesOneToOneAndKeepsModes) {
  test::TempDir dir;
  const std::string a = dir.write("a.mp4", "A"), b = dir.write("b.mp4", "B");
  // The execute bit sets this mode apart from that of an ordinary new file, so the comparison
  // below proves that it was carried over.
  fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  const QStringList targets{Q(dir.file("x.mp4")), Q(dir.file("y.mp4"))};
  ScriptedQuestions ask;
  EXPECT_TRUE(ShellCopyFiles(nullptr, {Q(a), Q(b)}, &targets, QString(), false, nullptr, &ask));
  EXPECT_EQ(test::ReadFileText(dir.file("x.mp4")), "A");
  EXPECT_EQ(test::ReadFileText(dir.file("y.mp4")), "B");
  EXPECT_EQ(fs::status(dir.file("x.mp4")).permissions(), fs::status(a).permissions());
  EXPECT_EQ(QFileInfo(Q(dir.file("x.mp4"))).lastModified(), QFileInfo(Q(a)).lastModified());
  const QStringList tooFew{Q(dir.file("z.mp4"))};
  EXPECT_FALSE(ShellCopyFiles(nullptr, {Q(a), Q(b)}, &tooFew, QString(), false, nullptr, &ask));
}

// Copying a.mp4 into its own folder would make source and target the same file, so it is refused
// without an overwrite question. Moving f into f/sub would put the folder inside itself; both
// files must still be there afterwards.
TEST(ShellCopyFiles, RefusesCopiesOntoOrIntoThemselves) {
  test::TempDir dir;
  const std::string file = dir.write("f/a.mp4", "A");
  Write(dir.file("f/sub/b.mp4"), "B");
  ScriptedQuestions ask;
  EXPECT_FALSE(ShellCopyFiles(nullptr, {Q(dir.file("f/a.mp4"))}, nullptr, Q(dir.file("f")), false, nullptr, &ask));
  EXPECT_TRUE(ask.overwriteAsked.isEmpty());
  EXPECT_EQ(test::ReadFileText(dir.file("f/a.mp4")), "A");
  EXPECT_FALSE(ShellCopyFiles(nullptr, {Q(dir.file("f"))}, nullptr, Q(dir.file("f/sub")), true, nullptr, &ask));
  EXPECT_EQ(Tree(dir.file("f")).size(), 2u);
}

// Following the link would put a second copy of big.mp4's content into the target. The new link
// must store the same path as the old one.
TEST(ShellCopyFiles, LinksAreCopiedAsLinks) {
  test::TempDir dir;
  Write(dir.file("elsewhere/big.mp4"), "target");
  Write(dir.file("f/a.mp4"), "A");
  fs::create_symlink(dir.file("elsewhere/big.mp4"), dir.file("f/link.mp4"));
  ScriptedQuestions ask;
  EXPECT_TRUE(ShellCopyFiles(nullptr, {Q(dir.file("f"))}, nullptr, Q(dir.file("out")), false, nullptr, &ask));
  EXPECT_TRUE(fs::is_symlink(dir.file("out/f/link.mp4")));
  EXPECT_EQ(fs::read_symlink(dir.file("out/f/link.mp4")), fs::path(dir.file("elsewhere/big.mp4")));
}

// Opening a FIFO for reading waits for a writer, which would hang the copy. The pipe fails the
// call, yet a.mp4 from the same folder still arrives.
TEST(ShellCopyFiles, PipesAreRefusedInsteadOfBlocking) {
  test::TempDir dir;
  Write(dir.file("f/a.mp4"), "A");
  ASSERT_EQ(::mkfifo(dir.file("f/pipe").c_str(), 0600), 0);
  ScriptedQuestions ask;
  EXPECT_FALSE(ShellCopyFiles(nullptr, {Q(dir.file("f"))}, nullptr, Q(dir.file("out")), false, nullptr, &ask));
  EXPECT_TRUE(ShellFileOpError().contains(QStringLiteral("pipe"))) << ShellFileOpError().toStdString();
  EXPECT_EQ(test::ReadFileText(dir.file("out/f/a.mp4")), "A");
}

// A rename cannot cross file systems, so the content has to be copied before the source may be
// deleted.
TEST(ShellCopyFiles, MoveAcrossFileSystemsCopiesThenRemoves) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  test::TempDir dir;
  Write(dir.file("f/a.mp4"), "A");
  Write(dir.file("f/sub/b.mp4"), "B");
  const std::string dest = "/dev/shm/orv-move-test-" + std::to_string(::getpid());
  fs::create_directory(dest);
  ScriptedQuestions ask;
  EXPECT_TRUE(ShellCopyFiles(nullptr, {Q(dir.file("f"))}, nullptr, Q(dest), true, nullptr, &ask));
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(Tree(dest + "/f"), (M{{"a.mp4", "A"}, {"sub/b.mp4", "B"}}));
  EXPECT_FALSE(fs::exists(dir.file("f")));
  fs::remove_all(dest);
}

// The owner's state is noted inside AskOverwrite, so a file must already exist at the target to
// bring up a question. The owner has to be enabled again once the call returns.
TEST(ShellCopyFiles, OwnerIsDisabledWhileTheOperationRuns) {
  test::EnsureUiApp();
  test::TempDir dir;
  Write(dir.file("a.mp4"), "A");
  Write(dir.file("out/a.mp4"), "old");
  QWidget owner;
  ScriptedQuestions ask;
  ask.owner = &owner;
  ask.overwriteAnswers = {Overwrite::No};
  EXPECT_TRUE(ShellCopyFiles(&owner, {Q(dir.file("a.mp4"))}, nullptr, Q(dir.file("out")), false, nullptr, &ask));
  EXPECT_TRUE(ask.ownerWasDisabled);
  EXPECT_TRUE(owner.isEnabled());
}

// The program's own questions stay usable although the owner is disabled
// while the operation runs; a timer answers them.
TEST(ShellFileOpsQtQuestions, AnswerableOverADisabledOwner) {
  test::EnsureUiApp();
  test::TempDir dir;
  Write(dir.file("a.mp4"), "new");
  Write(dir.file("out/a.mp4"), "old");
  QWidget owner;
  owner.resize(300, 200);
  owner.show();
  bool boxEnabled = false;
  // The overwrite box is known by its YesToAll button; for another modal window the callback
  // returns false and touches nothing. The enabled state is read before the click, since the click
  // closes the box.
  test::ModalAnswerer answerer([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box || !box->button(QMessageBox::YesToAll)) return false;
    boxEnabled = box->isEnabled();
    box->button(QMessageBox::YesToAll)->click();
    return true;
  });
  QtFileOpQuestions questions(&owner);
  bool cancelled = true;
  EXPECT_TRUE(ShellCopyFiles(&owner, {Q(dir.file("a.mp4"))}, nullptr, Q(dir.file("out")), false, &cancelled, &questions));
  EXPECT_EQ(answerer.answered(), 1);
  EXPECT_TRUE(boxEnabled);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(test::ReadFileText(dir.file("out/a.mp4")), "new");
  EXPECT_TRUE(owner.isEnabled());

  // No operation is running now, so the owner is disabled by hand to give Progress the same
  // conditions. Qt hands a disabled state down to child widgets, and the progress window must not
  // be caught by it.
  owner.setEnabled(false);
  EXPECT_TRUE(questions.Progress(5, 10, Q(dir.file("a.mp4"))));
  QWidget* progress = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QProgressDialog*>(w)) progress = w;
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isEnabled());
  questions.Finished();
  owner.setEnabled(true);
}

}  // namespace
}  // namespace orv
