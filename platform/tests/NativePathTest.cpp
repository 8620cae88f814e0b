// File names as byte strings: every byte string maps to a QString and back to
// the same bytes, valid UTF-8 maps as Qt maps it, and the file queries, the
// folder listing and removal reach a file whose name is not valid UTF-8.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <QFileInfo>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NativePath.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

TEST(NativePath, EveryByteStringComesBackUnchanged) {
  const struct {
    QByteArray bytes;
    bool raw;  // holds bytes that are not valid UTF-8
  } cases[] = {
      {QByteArray("/v/plain.mp4"), false},
      {QByteArray("/v/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC.mkv"), false},  // valid 2-, 3- and 4-byte forms
      {QByteArray("\xEF\xBB\xBF" "bom-kept"), false},                             // a leading byte-order mark stays
      {QByteArray("/v/clip-\xFF\xFE.mp4"), true},                                   // bytes no UTF-8 sequence starts with
      {QByteArray("/v/latin1-caf\xE9.avi"), true},                                  // a lead byte without continuation
      {QByteArray("/v/cut-\xE2\x82"), true},                                        // a sequence cut at the end
      {QByteArray("/v/\xC0\xAF-overlong"), true},                                   // overlong "/"
      {QByteArray("/v/\xED\xB3\xBF-surrogate"), true},                              // UTF-8 of U+DCFF itself is invalid
      {QByteArray("/v/\xF4\x90\x80\x80-past-max"), true},                           // past U+10FFFF
      {QByteArray("/v/\x80\xBF lone continuations"), true},
  };
  for (const auto& c : cases) {
    const QString path = PathFromNative(c.bytes);
    EXPECT_EQ(NativePath(path), c.bytes) << c.bytes.toHex().toStdString();
    EXPECT_EQ(DisplayPath(path) != path, c.raw) << c.bytes.toHex().toStdString();
  }
  // All 256 single bytes, and every pair of high bytes.
  for (int a = 1; a < 256; ++a) {
    const QByteArray one(1, char(a));
    EXPECT_EQ(NativePath(PathFromNative(one)), one) << a;
    for (int b = 0x80; b < 256; ++b) {
      const QByteArray two = one + char(b);
      EXPECT_EQ(NativePath(PathFromNative(two)), two) << a << " " << b;
    }
  }
}

TEST(NativePath, ValidTextMapsAsQtMapsItAndRawBytesShowAsReplacement) {
  const QString text = QStringLiteral("/v/caf\u00e9 \u20ac \U0001F3AC.mkv");
  EXPECT_EQ(NativePath(text), text.toUtf8());
  EXPECT_EQ(PathFromNative(text.toUtf8()), text);
  EXPECT_EQ(PathFromNative(QByteArray("\xEF\xBF\xBD")), QString(QChar(QChar::ReplacementCharacter)));  // a real U+FFFD
  const QString raw = PathFromNative(QByteArray("clip-\xFF\xFE.mp4"));
  EXPECT_EQ(raw.size(), 11);
  EXPECT_EQ(DisplayPath(raw), QStringLiteral("clip-\ufffd\ufffd.mp4"));
  // A lone surrogate that stands for no byte is written as U+FFFD.
  EXPECT_EQ(NativePath(QString(QChar(char16_t(0xD800)))), QByteArray("\xEF\xBF\xBD"));
  const char* argv[] = {"OrvEditor", "/v/clip-\xFF\xFE.mp4", nullptr};
  const QStringList args = ArgumentsFromArgv(2, argv);
  ASSERT_EQ(args.size(), 2);
  EXPECT_EQ(NativePath(args[1]), QByteArray("/v/clip-\xFF\xFE.mp4"));
}

TEST(NativePath, FilesWithRawByteNamesAreListedQueriedAndRemoved) {
  test::TempDir dir;
  const QByteArray name("clip-\xFF\xFE.mp4");
  const std::string file = dir.write(name.toStdString(), "12345");
  ::mkdir((dir.path() + "/sub-\xE9").c_str(), 0700);
  dir.write(".hidden-\xFF", "x");
  const QString folder = PathFromNative(QByteArray::fromStdString(dir.path()));
  const QString path = folder + QLatin1Char('/') + PathFromNative(name);
  EXPECT_EQ(NativePath(path).toStdString(), file);

  const FileInfo info(path);
  EXPECT_TRUE(info.exists());
  EXPECT_TRUE(info.isFile());
  EXPECT_FALSE(info.isDir());
  EXPECT_TRUE(info.isReadable());
  EXPECT_EQ(info.size(), 5);
  EXPECT_TRUE(info.lastModified().isValid());
  char* resolved = realpath(file.c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(NativePath(info.canonicalFilePath()), QByteArray(resolved));
  free(resolved);
  EXPECT_EQ(info.fileName(), PathFromNative(name));
  EXPECT_EQ(info.suffix(), QStringLiteral("mp4"));
  // Qt's own query cannot reach the file: the reason for this layer.
  EXPECT_FALSE(QFileInfo(path).exists());

  QStringList files, folders;
  for (const FolderEntry& e : ListFolder(folder)) (e.IsFolder ? folders : files) << e.Name;
  EXPECT_EQ(files, QStringList{PathFromNative(name)});
  EXPECT_EQ(folders, QStringList{PathFromNative(QByteArray("sub-\xE9"))});
  EXPECT_EQ(ListFolder(folder, true).size(), 3);

  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(FileInfo(path).exists());
  EXPECT_FALSE(RemoveFile(path));
}

// A relative name is taken against the current folder, and "." and ".."
// are removed as text, as Qt does; a raw byte in the name or in the current
// folder is kept (Qt passes both through its lossy encoding), so the answer
// reaches the file the relative name reaches.
TEST(NativePath, RelativeNamesWithRawBytesBecomeAbsoluteByteForByte) {
  test::TempDir dir;
  const QByteArray startBytes = QByteArray::fromStdString(dir.path()) + "/start-\xFF";
  ASSERT_EQ(::mkdir(startBytes.constData(), 0700), 0);
  ASSERT_EQ(::mkdir((startBytes + "/sub-\xE9").constData(), 0700), 0);
  const QByteArray fileBytes = startBytes + "/clip-\xFE.mp4";
  {
    const int fd = ::open(fileBytes.constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  char* keep = ::getcwd(nullptr, 0);
  ASSERT_NE(keep, nullptr);
  const QString start = PathFromNative(startBytes);
  ASSERT_TRUE(SetCurrentFolder(start));
  EXPECT_EQ(NativePath(CurrentFolder()), startBytes);

  const struct {
    QByteArray name, file, folder;
  } cases[] = {
      {"clip-\xFE.mp4", fileBytes, startBytes},
      {"./clip-\xFE.mp4", fileBytes, startBytes},
      {"sub-\xE9/../clip-\xFE.mp4", fileBytes, startBytes},
      {"sub-\xE9/out-\xFF.mkv", startBytes + "/sub-\xE9/out-\xFF.mkv", startBytes + "/sub-\xE9"},
      {"sub-\xE9/", startBytes + "/sub-\xE9/", startBytes + "/sub-\xE9"},
      {".", startBytes, startBytes.left(startBytes.lastIndexOf('/'))},
      {startBytes + "/sub-\xE9/./../clip-\xFE.mp4", fileBytes, startBytes},  // absolute, not clean
      {"/", "/", "/"},
  };
  for (const auto& c : cases) {
    const FileInfo info(PathFromNative(c.name));
    EXPECT_EQ(NativePath(info.absoluteFilePath()), c.file) << c.name.toStdString();
    EXPECT_EQ(NativePath(info.absolutePath()), c.folder) << c.name.toStdString();
  }
  EXPECT_TRUE(FileInfo(FileInfo(PathFromNative("sub-\xE9/../clip-\xFE.mp4")).absoluteFilePath()).isFile());
  EXPECT_FALSE(SetCurrentFolder(start + QStringLiteral("/missing")));
  EXPECT_EQ(NativePath(CurrentFolder()), startBytes);

  // In a folder of plain text, plain names come out as Qt gives them.
  ASSERT_TRUE(SetCurrentFolder(PathFromNative(QByteArray::fromStdString(dir.path()))));
  for (const char* plain : {"a/b/../c.mp4", "x/", "./y", "..", "/p/./q/", "/p//q", "/p/q/.."}) {
    const QString name = QString::fromLatin1(plain);
    EXPECT_EQ(FileInfo(name).absoluteFilePath(), QFileInfo(name).absoluteFilePath()) << plain;
    EXPECT_EQ(FileInfo(name).absolutePath(), QFileInfo(name).absolutePath()) << plain;
  }
  EXPECT_TRUE(FileInfo(QString()).absoluteFilePath().isEmpty());
  EXPECT_TRUE(FileInfo(QString()).absolutePath().isEmpty());
  EXPECT_EQ(::chdir(keep), 0);
  std::free(keep);
}

}  // namespace
}  // namespace orv
