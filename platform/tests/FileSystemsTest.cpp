/*
 * Checks which paths count as local, how large a file is and which device a path belongs to. The
 * drive rule is tested twice: against a fixed mount table, where each answer is known, and against
 * the real system, where only agreement between related paths can be expected. Paths that do not
 * exist yet are answered from the nearest folder that does, while sizes need a real file and give
 * -1 otherwise.
 */
#include "platform/FileSystems.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/TempDir.h"

namespace orv {
namespace {

// Shaped like /proc/self/mountinfo, including optional fields and an escaped blank.
const QByteArray kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:25 / /mnt/nas rw,relatime shared:5 - nfs4 srv:/export rw\n"
    "31 30 8:17 / /mnt/nas/usb rw - vfat /dev/sdb1 rw\n"
    "32 22 0:26 / /mnt/share rw - cifs //srv/share rw\n"
    "33 22 11:0 / /media/cd rw - iso9660 /dev/sr0 ro\n"
    "34 22 11:1 / /media/bluray rw - udf /dev/sr1 ro\n"
    "35 22 0:27 / /home/u/remote rw - fuse.sshfs u@h: rw\n"
    "36 22 0:28 / /mnt/my\\040disk rw - xfs /dev/sdc1 rw\n"
    "37 22 0:29 / /mnt/stack rw - ext4 /dev/sdd1 rw\n"
    "38 22 0:30 / /mnt/stack rw - smb3 //srv/x rw\n"
    "39 22 0:31 / /mnt/old rw - smbfs //srv/y rw\n"
    "40 22 0:32 / /mnt/sshfs rw - sshfs u@h: rw\n"
    "41 22 0:33 / /mnt/nfs3 rw - nfs srv:/e rw\n"
    "garbage\n";

TEST(IsLocalDrive, LongestMountPointDecides) {
  // /mnt/nasty is not under /mnt/nas, since a mount point matches whole path parts only, so it
  // falls to the ext4 root. /mnt/nas/usb is the longer match and makes a local disk inside a
  // network mount local. /mnt/stack is mounted twice, and the later smb3 line hides the ext4 one.
  const struct {
    const char* path;
    bool local;
  } cases[] = {
      {"/home/u/Videos/a.mp4", true},  {"/", true},
      {"/mnt/nas/a.mkv", false},       {"/mnt/nas", false},
      {"/mnt/nasty/a.mkv", true},      {"/mnt/nas/usb/a.mkv", true},
      {"/mnt/share/a", false},         {"/media/cd/VIDEO_TS/x", false},
      {"/media/bluray/x", false},      {"/home/u/remote/x", false},
      {"/mnt/my disk/x", true},        {"/mnt/stack/x", false},
      {"/mnt/old/x", false},           {"/mnt/sshfs/x", false},
      {"/mnt/nfs3/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLocalDriveInMountInfo(QString::fromUtf8(c.path), kMountInfo), c.local) << c.path;
  }
  // With no mount entry to match, the answer is not local.
  EXPECT_FALSE(IsLocalDriveInMountInfo(QStringLiteral("/x"), QByteArray()));
}

TEST(IsLocalDrive, AnswersForRealPaths) {
  test::TempDir dir;
  // The test folder lies on whatever the machine gives; it must at least be mounted.
  const bool local = IsLocalDrive(QString::fromStdString(dir.path()));
  EXPECT_EQ(IsLocalDrive(QString::fromStdString(dir.path() + "/not/yet/made.mp4")), local);
  // A link is followed to where it leads.
  std::filesystem::create_directory_symlink(dir.path(), dir.file("link"));
  EXPECT_EQ(IsLocalDrive(QString::fromStdString(dir.file("link") + "/x.mp4")), local);
  EXPECT_FALSE(IsLocalDrive(QString()));
}

TEST(FileSizes, SizesOfFilesFoldersAndMissingPaths) {
  test::TempDir dir;
  const std::string file = dir.write("a.bin", std::string(12345, 'x'));
  EXPECT_EQ(FileSizeOfPath(QString::fromStdString(file)), 12345);
  EXPECT_EQ(FileSizeOfPath(QString::fromStdString(dir.write("empty", ""))), 0);
  EXPECT_EQ(FileSizeOfPath(QString::fromStdString(dir.path())), -1);
  EXPECT_EQ(FileSizeOfPath(QString::fromStdString(dir.file("missing"))), -1);
  EXPECT_EQ(FileSizeOfPath(QString()), -1);
  // A FIFO exists but is no regular file, so it gives -1 and not 0. A blocking open for reading
  // would hang here, as nothing writes to it.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(FileSizeOfPath(QString::fromStdString(dir.file("fifo"))), -1);
  EXPECT_EQ(FileSizeOfDescriptor(-1), -1);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(FileSizeOfDescriptor(fd), 12345);
  close(fd);
}

TEST(DeviceOfPath, NearestExistingFolderCounts) {
  test::TempDir dir;
  struct stat st;
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  uint64_t dev = 0;
  ASSERT_TRUE(DeviceOfPath(QString::fromStdString(dir.path() + "/a/b/c.mp4"), &dev));
  EXPECT_EQ(dev, static_cast<uint64_t>(st.st_dev));
  ASSERT_EQ(stat("/proc", &st), 0);
  // /proc is a file system of its own, so this fails if the lookup climbs past /proc/self to the
  // root.
  ASSERT_TRUE(DeviceOfPath(QStringLiteral("/proc/self/nothing-here"), &dev));
  EXPECT_EQ(dev, static_cast<uint64_t>(st.st_dev));
  EXPECT_FALSE(DeviceOfPath(QString(), &dev));
}

}  // namespace
}  // namespace orv
