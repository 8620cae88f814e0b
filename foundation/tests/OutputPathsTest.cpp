/*
 * Checks where output files go: the source's file name is kept and its folder is replaced by the
 * current output folder. That folder is shared state, set directly by SetOutputFolder or derived
 * from a source path by SetOutputFolderFromPath, and read by MakeOutputFilePath and OutputFolder.
 */
#include "foundation/OutputPaths.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <filesystem>

#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

class OutputPathsTest : public ::testing::Test {
 protected:
  // The output folder outlives a test, so it is emptied here to keep one test's folder from
  // reaching the next.
  void TearDown() override { SetOutputFolder({}); }
  test::IsolatedEnv env_;
};

TEST_F(OutputPathsTest, EmptyOutputFolderBecomesTheDefaultNeverTheRoot) {
  for (const char* empty : {"", "   "}) {
    SetOutputFolder(empty);
    const QString expectedFolder = Q(env_.home() + "/Documents/Orv Editor/");
    EXPECT_EQ(MakeOutputFilePath("/elsewhere/clip one.mp4"), expectedFolder + "clip one.mp4");
    EXPECT_EQ(OutputFolder(), expectedFolder);
    EXPECT_TRUE(QFileInfo(expectedFolder).isDir());
  }
}

TEST_F(OutputPathsTest, FolderGetsItsSeparatorAndSourceKeepsItsName) {
  test::TempDir out;
  SetOutputFolder(Q(out.path()));
  EXPECT_EQ(MakeOutputFilePath("/mnt/other/VIDEO_TS/VTS_01_1.VOB"), Q(out.path() + "/VTS_01_1.VOB"));
  EXPECT_EQ(OutputFolder(), Q(out.path() + "/"));
}

TEST_F(OutputPathsTest, LocalSourcesMoveTheOutputFolder) {
  test::TempDir src;
  SetOutputFolder("/kept/");
  SetOutputFolderFromPath("relative/clip.mp4");
  // A relative path names no local drive folder, so the earlier folder stays.
  EXPECT_EQ(OutputFolder(), "/kept/");
  SetOutputFolderFromPath(Q(src.path() + "/sub/clip.mp4"));
  // The test never creates "sub": the folder is taken from the path's text, up to and including
  // the last separator.
  EXPECT_EQ(OutputFolder(), Q(src.path() + "/sub/"));
}

TEST_F(OutputPathsTest, VobOnALocalDriveKeepsItsPlainName) {
  test::TempDir src;
  std::filesystem::create_directories(src.file("VIDEO_TS"));
  const QString vob = Q(src.file("VIDEO_TS/VTS_01_1.VOB"));
  EXPECT_FALSE(IsDiscVobPath(vob));
  SetOutputFolder("/out/");
  EXPECT_EQ(MakeOutputFilePath(vob), "/out/VTS_01_1.VOB");
  EXPECT_EQ(GetDriveDisplayName("relative", true), "");
}

}  // namespace
}  // namespace orv
