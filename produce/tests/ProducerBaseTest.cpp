// The producer base: log indentation and the checks every producer runs
// around its work.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <fstream>

#include "produce/PdceChecks.h"
#include "produce/tests/ProduceTestSupport.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

// Exercises a producer's log output and the checks that run around its work, without producing
// anything: Run does nothing, and the log sink collects the lines in a vector. Each test builds a
// fresh producer, sets its log level, paths or a clip list, calls one function directly, and
// compares the return value and the exact lines. The files and folders involved are real ones in a
// temporary directory, so the checks meet the actual file system.
class LineProducer : public SPdceRoot {
 public:
  LineProducer() {
    // The sink captures this, so a copied producer would still write into the lines of the one it
    // was copied from.
    LogSink = [this](const QString& line) { lines.push_back(line); };
  }
  HRESULT Run() override { return S_OK; }
  std::vector<QString> lines;
};

class ProducerBase : public ::testing::Test {
 protected:
  // Needed before every test because the disk space test compares against a literal English
  // message.
  void SetUp() override { test::UseEnglishLanguage(); }
};

TEST_F(ProducerBase, LogLinesAreIndentedFourSpacesPerLevel) {
  LineProducer p;
  p.WriteLogLine("zero");
  p.LogAnsi("");
  p.LogLevel = 2;
  p.Log("two");
  p.LogLevel = 1;
  // The 3 is added to the current level: 1 + 3 = 4 levels, so 16 spaces. The call must put the
  // level back to 1 afterwards.
  p.LogIndented("detail", 3);
  EXPECT_EQ(p.LogLevel, 1);
  p.LogAnsi("utf-8 \xc3\xa4");
  // A negative level counts as no indentation.
  p.LogLevel = -1;
  p.Log("negative level");
  EXPECT_EQ(p.lines, (std::vector<QString>{"zero", "", "        two", QString(16, ' ') + "detail",
                                           QString::fromUtf8("    utf-8 \xc3\xa4"), "negative level"}));

  // Without a sink nothing is formatted or sent, and the level stays.
  LineProducer silent;
  silent.LogSink = nullptr;
  silent.LogIndented("x", 3);
  EXPECT_EQ(silent.LogLevel, 0);
  EXPECT_TRUE(silent.lines.empty());
}

TEST_F(ProducerBase, MissingClipFilesAreListedByNumber) {
  test::TempDir dir;
  // Only this file is created; dir.file merely gives a path, so clips 2 and 3 point at nothing.
  std::string there = dir.write("there.mkv", "x");
  PdceClipList clips;
  for (QString name : {QString::fromStdString(there), QString::fromStdString(dir.file("gone2.mkv")),
                       QString::fromStdString(dir.file("gone3.mkv"))}) {
    auto c = std::make_unique<SPdceClipInfo>();
    c->FileName = name;
    clips.push_back(std::move(c));
  }
  LineProducer p;
  EXPECT_FALSE(CheckClipFilesExist(&p, &clips));
  QString head = test::Lang("Base", "Failure") + ". " + test::Lang("Orve1", "FileNotExist");
  // Numbers count from 1 over the whole list, present files included, so the missing ones are 2
  // and 3. The check goes on after the first missing file, and each one gives a line of bare
  // indentation and then the message with the file name without its folder.
  EXPECT_EQ(p.lines, (std::vector<QString>{"    ", "    " + head + " - 2 : gone2.mkv", "    ",
                                           "    " + head + " - 3 : gone3.mkv"}));
  EXPECT_EQ(p.LogLevel, 0);

  clips.resize(1);
  p.lines.clear();
  EXPECT_TRUE(CheckClipFilesExist(&p, &clips));
  EXPECT_TRUE(p.lines.empty());
}

TEST_F(ProducerBase, DestinationThatIsASourceIsRefused) {
  test::TempDir dir;
  std::string src = dir.write("clip.mkv", "original");
  std::string link = dir.file("hard.mkv");
  // The link's path differs from the source's in its text, so comparing paths alone would not find
  // the match.
  ASSERT_EQ(::link(src.c_str(), link.c_str()), 0);
  PdceClipList clips;
  auto c = std::make_unique<SPdceClipInfo>();
  c->FileName = QString::fromStdString(src);
  clips.push_back(std::move(c));

  struct Case {
    std::string destination;
    bool refused;
  } cases[] = {
      {src, true},
      {dir.path() + "/./clip.mkv", true},  // another spelling of the same file
      {link, true},                        // a hard link: same device and inode
      {dir.file("new.mkv"), false},        // not there yet
  };
  for (const auto& tc : cases) {
    LineProducer p;
    p.DestinationPath = QString::fromStdString(tc.destination);
    EXPECT_EQ(CheckDestinationNotSource(&p, &clips), !tc.refused) << tc.destination;
    if (tc.refused) {
      // Must stop the test here on a mismatch, since the next line indexes lines[1].
      ASSERT_EQ(p.lines.size(), 2u);
      EXPECT_TRUE(p.lines[1].startsWith(test::Lang("Base", "Failure") + " : ")) << p.lines[1].toStdString();
    }
  }
  // A tool job's single source counts as well.
  LineProducer tool;
  tool.SourcePath = QString::fromStdString(src);
  tool.DestinationPath = QString::fromStdString(link);
  // A null clip list is accepted; SourcePath alone is then compared with the destination.
  EXPECT_FALSE(CheckDestinationNotSource(&tool, nullptr));
  // The check may only compare: opening the link for writing with truncation would have emptied
  // the source.
  EXPECT_EQ(test::ReadFileText(src), "original");
}

TEST_F(ProducerBase, DiagnosisNamesAFolderThatCannotBeWritten) {
  test::TempDir dir;
  LineProducer p;
  // The parent folders do not exist, so creating the file fails whatever rights the user running
  // the test has.
  p.DestinationPath = QString::fromStdString(dir.file("no/such/folder/out.mkv"));
  LogDestinationDiagnosis(&p);
  ASSERT_GE(p.lines.size(), 3u);
  EXPECT_EQ(p.lines[0], " ");
  EXPECT_EQ(p.lines[1], test::Lang("Orve1", "Destination") + " " + test::Lang("Base", "Path") + " :  " +
                            QString::fromStdString(dir.file("no/such/folder/")));
  EXPECT_EQ(p.lines[2], test::Lang("Orve1", "Destination") + " " + test::Lang("Base", "File") + " :  " +
                            p.DestinationPath);
  ASSERT_EQ(p.lines.size(), 4u);  // the system's reason
  EXPECT_FALSE(p.lines[3].isEmpty());

  LineProducer ok;
  ok.DestinationPath = QString::fromStdString(dir.file("out.mkv"));
  LogDestinationDiagnosis(&ok);
  EXPECT_TRUE(ok.lines.empty());
  EXPECT_TRUE(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).isEmpty());  // test file removed
}

TEST_F(ProducerBase, FreeSpaceCheckOnAFullFileSystem) {
  test::TempDir dir;
  std::string mountDir = dir.file("small");
  QDir().mkpath(QString::fromStdString(mountDir));
  test::SmallFileSystem fs(mountDir, "64k");
  if (!fs.ok()) GTEST_SKIP() << "needs a private tmpfs: " << fs.why();

  LineProducer p;
  p.DestinationPath = QString::fromStdString(mountDir + "/out.ts");
  EXPECT_TRUE(CheckFreeDiskSpace(&p));
  EXPECT_TRUE(p.lines.empty());

  {
    std::ofstream fill(mountDir + "/fill.bin", std::ios::binary);
    std::vector<char> block(4096, 'f');
    // Writes until the stream fails for lack of space; at most 16 blocks of 4096 bytes fit in 64
    // KB. The stream closes at the end of this scope, before the free space is measured.
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  int64_t forCaller = -1, total = -1;
  ASSERT_TRUE(FreeDiskBytes(QString::fromStdString(mountDir), &forCaller, &total));
  // Confirms that the file system really is full; otherwise the refusal expected next would prove
  // nothing.
  ASSERT_LT(forCaller, 10);
  EXPECT_FALSE(CheckFreeDiskSpace(&p));
  QString message = "There is not enough free disk space.  Drive = " + QString::fromStdString(mountDir) +
                    "/,  Free disk space = 0 MB.";
  // One call logs the message three times, each after a line of a single space.
  EXPECT_EQ(p.lines, (std::vector<QString>{" ", message, " ", message, " ", message}));

  LineProducer none;
  EXPECT_TRUE(CheckFreeDiskSpace(&none));  // no destination: no test
}

}  // namespace
}  // namespace orv
