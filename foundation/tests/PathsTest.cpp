/*
 * Checks the path helpers against real folders: user folder lookup, display names, text clean-up,
 * folder creation, the writability probe and system error texts. IsolatedEnv supplies the home,
 * data and config folders that the lookups are compared with, and TempDir supplies scratch
 * folders. Some checks depend on earlier steps in the same test, such as a folder removed so that
 * its creation can be seen.
 */
#include "foundation/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NativePath.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

TEST(Paths, UserFoldersComeFromTheDesktopsDirectoriesAndAreCreated) {
  test::IsolatedEnv env;
  // Removed first, so that its presence further down shows that GetVideosPath created it.
  std::filesystem::remove_all(env.home() + "/Videos");
  EXPECT_EQ(GetDocumentsPath(), Q(env.home() + "/Documents"));
  EXPECT_EQ(GetVideosPath(), Q(env.home() + "/Videos"));
  EXPECT_TRUE(std::filesystem::is_directory(env.home() + "/Videos"));
  EXPECT_EQ(GetAppDataPath(), Q(env.dataHome()));
  EXPECT_EQ(GetFolderPathByCsidl(CSIDL_MYVIDEO), Q(env.home() + "/Videos"));
  // An extra high bit joined to the id does not change which folder is found.
  EXPECT_EQ(GetFolderPathByCsidl(CSIDL_APPDATA | 0x8000), Q(env.dataHome()));
  EXPECT_EQ(GetKnownFolderPath(FOLDERID_Downloads), Q(env.home() + "/Downloads"));
  EXPECT_TRUE(std::filesystem::is_directory(env.home() + "/Downloads"));
  // A folder this system has no counterpart for answers the home folder.
  EXPECT_EQ(GetFolderPathByCsidl(0x0037), Q(env.home()));
  EXPECT_EQ(GetSpecialFolderDisplayName(CSIDL_MYVIDEO), "Videos");
  // An unknown id has an empty display name, although its path falls back to the home folder.
  EXPECT_EQ(GetSpecialFolderDisplayName(0x0037), "");

  EXPECT_EQ(GetAppDataSubfolder("Orv Editor"), Q(env.dataHome() + "/Orv Editor"));
  EXPECT_TRUE(std::filesystem::is_directory(env.dataHome() + "/Orv Editor"));
  EXPECT_EQ(GetDocumentsSubfolder("Orv Editor"), Q(env.home() + "/Documents/Orv Editor"));

  const QString temp = GetSystemTempDir();
  EXPECT_TRUE(temp.endsWith('/'));
  EXPECT_TRUE(QFileInfo(temp).isDir());
  EXPECT_TRUE(GetAppDir().endsWith('/'));
  // Depends on the test program's file name: renaming foundation_tests breaks this check.
  EXPECT_TRUE(QFileInfo(GetAppDir() + "foundation_tests").isFile());
}

TEST(Paths, DisplayPathNamesOnlyTheUserFolderItself) {
  test::IsolatedEnv env;
  const QString videos = Q(env.home() + "/Videos");
  EXPECT_EQ(GetDisplayPath(videos + "/trip/a.mp4"), "Videos/trip/a.mp4");
  EXPECT_EQ(GetDisplayPath(videos), "Videos");
  EXPECT_EQ(GetDisplayPath(Q(env.home() + "/Documents/b.orveproj")), "Documents/b.orveproj");
  // A sibling whose name starts with the same letters is another folder.
  EXPECT_EQ(GetDisplayPath(videos + "Old/a.mp4"), videos + "Old/a.mp4");
  // The blank at the end of the path is dropped, even though no user folder matches.
  EXPECT_EQ(GetDisplayPath("/srv/media/a.mp4 "), "/srv/media/a.mp4");
  // A desktop that names the home folder itself as a user folder does not
  // rename every path of the home folder.
  test::TempDir unused;
  const std::string dirs = unused.write("user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/\"\n");
  std::filesystem::copy_file(dirs, env.configHome() + "/user-dirs.dirs",
                             std::filesystem::copy_options::overwrite_existing);
  // Makes sure the rewritten desktop entry is in effect; otherwise the check below would pass
  // without testing anything.
  ASSERT_EQ(ExcludeTrailingBackslashes(GetFolderPathByCsidl(CSIDL_DESKTOPDIRECTORY)), Q(env.home()));
  EXPECT_EQ(GetDisplayPath(Q(env.home() + "/x.mp4")), Q(env.home() + "/x.mp4"));
}

TEST(Paths, PathTexts) {
  struct Case {
    const char* in;
    const char* add;
    const char* exclude;
    const char* removed;
    const char* replaced;
  };
  // The "/a/b//" row shows that an existing separator is not doubled, while excluding strips every
  // trailing one. In the last row the text ends in a blank, not a separator, so adding appends "/"
  // after the blank and excluding changes nothing. Removing and replacing also trim the outer
  // blanks: the five characters after the 1 either vanish or become five underscores.
  const Case cases[] = {
      {"", "", "", "", ""},
      {"/", "/", "", "", "_"},
      {"///", "///", "", "", "___"},
      {"/a/b", "/a/b/", "/a/b", "ab", "_a_b"},
      {"/a/b//", "/a/b//", "/a/b", "ab", "_a_b__"},
      {" My: \"Disc\" <1>|*?\\ ", " My: \"Disc\" <1>|*?\\ /", " My: \"Disc\" <1>|*?\\ ", "My Disc 1",
       "My_ _Disc_ _1_____"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AddTrailingBackslash(c.in), c.add);
    EXPECT_EQ(ExcludeTrailingBackslashes(c.in), c.exclude);
    EXPECT_EQ(RemovePathChars(c.in), c.removed);
    EXPECT_EQ(ReplacePathChars(c.in, '_'), c.replaced);
  }
  // Control characters such as \x01 count as blanks at the ends, while the blank between x and y
  // stays.
  EXPECT_EQ(TrimBlanks(QString("\t\r\n x y \x01")), "x y");
}

TEST(Paths, ForceDirectoriesAndNearestCurrentFolder) {
  test::TempDir dir;
  const QString base = Q(dir.path());
  EXPECT_TRUE(ForceDirectoriesPath(base + "/one/two/"));
  EXPECT_TRUE(QFileInfo(base + "/one/two").isDir());
  EXPECT_TRUE(ForceDirectoriesPath(base + "/one"));
  dir.write("file", "x");
  // "file" is a regular file, so no folder can be created beneath it.
  EXPECT_FALSE(ForceDirectoriesPath(base + "/file/sub"));
  EXPECT_FALSE(ForceDirectoriesPath(""));
  EXPECT_FALSE(ForceDirectoriesPath(" x "));

  // The current folder belongs to the whole process; it is put back at the end so that later tests
  // do not start inside this test's scratch folder.
  const QString before = QDir::currentPath();
  // "three" and "four" do not exist, so the nearest existing parent, "one/two", is entered. The
  // comparison uses canonical paths because the system may report the current folder with symbolic
  // links resolved.
  EXPECT_TRUE(SetCurrentDirNearest(base + "/one/two/three/four"));
  EXPECT_EQ(QDir::currentPath(), QFileInfo(base + "/one/two").canonicalFilePath());
  EXPECT_TRUE(SetCurrentDirNearest(base + "/one/"));
  EXPECT_EQ(QDir::currentPath(), QFileInfo(base + "/one").canonicalFilePath());
  EXPECT_FALSE(SetCurrentDirNearest(""));
  // A folder whose name is not UTF-8 is entered by its own bytes.
  const QByteArray rawBytes = QByteArray::fromStdString(dir.path()) + "/raw-\xFF";
  ASSERT_EQ(::mkdir(rawBytes.constData(), 0700), 0);
  EXPECT_TRUE(SetCurrentDirNearest(orv::PathFromNative(rawBytes) + "/missing/deeper"));
  // Compared as bytes, because 0xFF is never valid in UTF-8 and an ordinary text conversion would
  // lose it.
  EXPECT_EQ(orv::NativePath(orv::CurrentFolder()), rawBytes);
  QDir::setCurrent(before);
}

TEST(Paths, CanWriteToFolderCreatesItsOwnFileAndLeavesOthersAlone) {
  test::IsolatedEnv env;
  test::TempDir dir;
  const QString folder = Q(dir.path());
  // Files under the first test names belong to someone else.
  dir.write("Tp40620.tmp", "user data");
  dir.write("Tp40621.tmp", "more data");
  const std::string victim = dir.file("victim");
  // The link points to a file that does not exist. A probe that followed it would create "victim",
  // which is checked below.
  ASSERT_EQ(::symlink(victim.c_str(), dir.file("Tp40622.tmp").c_str()), 0);

  int error = 12345;
  // The trailing blanks must be ignored, and the three names already taken must be passed over.
  EXPECT_TRUE(CanWriteToFolder(folder + "  ", &error));
  EXPECT_EQ(error, 12345);  // untouched on success
  EXPECT_EQ(test::ReadFileText(dir.file("Tp40620.tmp")), "user data");
  EXPECT_EQ(test::ReadFileText(dir.file("Tp40621.tmp")), "more data");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("Tp40622.tmp")));
  EXPECT_FALSE(std::filesystem::exists(victim));
  EXPECT_FALSE(std::filesystem::exists(dir.file("Tp40623.tmp")));  // the test file is gone again
  size_t count = 0;
  // Entry paths are not empty, so each adds one: two files and the link, with nothing left by the
  // probe.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) count += entry.path().empty() ? 0 : 1;
  EXPECT_EQ(count, 3u);

  EXPECT_FALSE(CanWriteToFolder(folder + "/missing", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(GetSystemErrorText(error).isEmpty());

  // Root passes permission checks whatever the mode, so the refusal can only be seen as another
  // user. Mode 0500 allows listing and entering but not creating files; 0700 is put back
  // afterwards so that the folder can be emptied again.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    EXPECT_FALSE(CanWriteToFolder(folder, &error));
    EXPECT_EQ(error, EACCES);
    ::chmod(dir.path().c_str(), 0700);
  }
}

TEST(Paths, SystemErrorTexts) {
  const QString text = GetSystemErrorText(EACCES);
  // Trimmed first, because the line ending alone would make the text look non-empty.
  EXPECT_FALSE(text.trimmed().isEmpty());
  EXPECT_TRUE(text.endsWith("\r\n"));
  EXPECT_EQ(GetSystemErrorText(987654), "");
}

TEST(Paths, LocalDriveTest) {
  test::TempDir dir;
  // a.mp4 is never created, so the answer does not need the file to exist.
  EXPECT_TRUE(IsLocalDrivePath(Q(dir.path()) + "/a.mp4", true));
  EXPECT_TRUE(IsLocalDrivePath(Q(dir.path()), false));
  EXPECT_FALSE(IsLocalDrivePath("relative/a.mp4", true));
  EXPECT_FALSE(IsLocalDrivePath("", true));
}

}  // namespace
}  // namespace orv
