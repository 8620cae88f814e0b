/*
 * Checks the byte threshold kept in the user's settings for two kinds of copy, how it is adjusted
 * from the time a copy took, and the helpers that measure files. Tests that touch the settings
 * create an IsolatedEnv first, so that they start from the defaults of 838860800 and 314572800
 * bytes. The GetCopyInfo and GetFileSize tests work on real files in a temporary folder.
 */
#include "foundation/CopyThreshold.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SettingsStore.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

TEST(CopyThreshold, DefaultsFloorAndLargeValues) {
  test::IsolatedEnv env;
  EXPECT_EQ(ReadCopyThreshold(true), 838860800);
  EXPECT_EQ(ReadCopyThreshold(false), 314572800);
  // Reading alone must already have created the key; nothing has been written yet.
  EXPECT_TRUE(SettingsKeyExists(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Common")));

  // 5 GiB + 7 splits into a high half of 1 and a low half of 0x40000007.
  WriteCopyThreshold(true, 5 * kGiB + 7);  // above 4 GiB: both halves count
  EXPECT_EQ(ReadCopyThreshold(true), 5 * kGiB + 7);
  EXPECT_EQ(ReadCopyThreshold(false), 314572800);  // the other kind keeps its own
  WriteCopyThreshold(false, 0x80000000LL);         // a low half with its top bit set reads unsigned
  EXPECT_EQ(ReadCopyThreshold(false), 0x80000000LL);
  WriteCopyThreshold(true, 1000);
  EXPECT_EQ(ReadCopyThreshold(true), kCopyThresholdFloor);
  WriteCopyThreshold(true, -5 * kGiB);  // the high half reads signed
  EXPECT_EQ(ReadCopyThreshold(true), kCopyThresholdFloor);

  // A value of the wrong type keeps its default.
  SettingsKey key;
  ASSERT_TRUE(key.Open(SettingsRoot::CurrentUser, QStringLiteral("Software\\Kestrune\\Common"), false));
  QStringList names;
  ASSERT_TRUE(key.GetValueNames(&names));
  // Two halves for each of the two kinds.
  ASSERT_EQ(names.size(), 4);
  for (const QString& name : names) ASSERT_TRUE(key.WriteString(name, QStringLiteral("12")));
  EXPECT_EQ(ReadCopyThreshold(true), 838860800);
  EXPECT_EQ(ReadCopyThreshold(false), 314572800);
}

TEST(CopyThreshold, LearnsFromTimedCopies) {
  // The expected values follow a target of ten times the measured bytes per second less 50 MiB,
  // approached by at most 300 MiB up or 100 MiB down per copy. 1 GiB in 20 s: 536870910 - 52428800
  // = 484442110, but 838860800 may fall only to 734003200. 200 MiB in 10 s: 209715200 - 52428800 =
  // 157286400, within reach of one step.
  const struct {
    const char* what;
    uint32_t elapsedMs;
    int64_t total;
    // Passed in by the caller and not stored beforehand: the row with 400 MiB teaches nothing, so
    // the default of 838860800 reads back.
    int64_t old;
    int64_t expected;  // what reads back afterwards
  } cases[] = {
      // 53687091 B/s: target 484442110; the fall is capped at 100 MiB.
      {"1 GiB in 20 s from the default", 20000, kGiB, 838860800, 734003200},
      {"40 MiB teaches nothing", 1000, 40 * kMiB, 838860800, 838860800},
      {"exactly the floor teaches nothing", 1000, kCopyThresholdFloor, 400 * kMiB, 838860800},
      {"0 ms counts as 0.1 s: rises by 300 MiB", 0, kGiB, 838860800, 838860800 + 300 * kMiB},
      {"a rise stops at the target", 10000, kGiB, 838860800, 1073741820 - 52428800},
      {"a fall stops at the target", 10000, 200 * kMiB, 200 * kMiB, 157286400},
      {"never below the floor", 100000, 60 * kMiB, 100 * kMiB, kCopyThresholdFloor},
      {"a huge copy in no time stays in range", 0, std::numeric_limits<int64_t>::max(), 5 * kGiB, 5 * kGiB + 300 * kMiB},
  };
  for (const auto& c : cases) {
    // Fresh settings for each row; otherwise a row that teaches nothing would read the result of
    // the one before.
    test::IsolatedEnv env;
    UpdateCopyThreshold(true, c.elapsedMs, c.total, c.old);
    EXPECT_EQ(ReadCopyThreshold(true), c.expected) << c.what;
    EXPECT_EQ(ReadCopyThreshold(false), 314572800) << c.what;
  }
}

TEST(CopyThreshold, FirstLargeCopyBetweenLocalDrivesCrossesTheThreshold) {
  test::IsolatedEnv env;
  EXPECT_GT(kGiB, ReadCopyThreshold(true));
}

TEST(GetCopyInfo, CountsCopiesAndMovesToOtherDevicesOnly) {
  test::TempDir dir;
  const QString a = QString::fromStdString(dir.write("a.mp4", std::string(1000, 'a')));
  const QString b = QString::fromStdString(dir.write("b.mkv", std::string(234, 'b')));
  const QString folder = QString::fromStdString(dir.path());
  const QString sub = QString::fromStdString(dir.path() + "/sub");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);

  bool fixed = true;
  // GetCopyInfo adds to this total and does not reset it: 1000 + 234 = 1234.
  int64_t total = 0;
  GetCopyInfo(a, sub, false, &fixed, &total);
  GetCopyInfo(b, sub, false, &fixed, &total);
  EXPECT_EQ(total, 1234);

  // Unreadable sizes are skipped, not counted as -1.
  GetCopyInfo(QString::fromStdString(dir.file("missing.mp4")), sub, false, &fixed, &total);
  GetCopyInfo(sub, folder, false, &fixed, &total);
  EXPECT_EQ(total, 1234);

  // A move on one device is a rename; only a move to another device copies.
  GetCopyInfo(a, sub, true, &fixed, &total);
  // The target folder does not exist yet, but must still be recognised as lying on the same
  // device.
  GetCopyInfo(a, sub + "/not-yet/there", true, &fixed, &total);
  EXPECT_EQ(total, 1234);
  struct stat here, there;
  ASSERT_EQ(stat(dir.path().c_str(), &here), 0);
  ASSERT_EQ(stat("/proc", &there), 0);
  // The move below adds the 1000 bytes of a.mp4 only if /proc is another device, so that is made
  // sure first.
  ASSERT_NE(here.st_dev, there.st_dev);
  GetCopyInfo(a, QStringLiteral("/proc"), true, &fixed, &total);
  EXPECT_EQ(total, 2234);
}

TEST(GetFileSize, ByDescriptorAndByName) {
  test::TempDir dir;
  const std::string file = dir.write("x.bin", std::string(4097, 'x'));
  EXPECT_EQ(GetFileSizeByName(QString::fromStdString(file)), 4097);
  EXPECT_EQ(GetFileSizeByName(QString::fromStdString(dir.path())), -1);
  EXPECT_EQ(GetFileSizeByName(QString::fromStdString(dir.file("none"))), -1);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(GetFileSize64(fd), 4097);
  close(fd);
  EXPECT_EQ(GetFileSize64(-1), -1);
}

}  // namespace
}  // namespace orv
