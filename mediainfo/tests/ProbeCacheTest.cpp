// Remembered probes: a file unchanged since its probe is described without
// being read again; any change that could alter its description (content,
// size, times, a different file under the same name) makes it probed again.

#include "mediainfo/ProbeCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <chrono>
#include <functional>
#include <string>

#include "mediainfo/ContainerDetect.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Clip(int width, int seconds) {
  const std::string d = std::to_string(seconds);
  return test::MakeFixture({"-f", "lavfi", "-i", "testsrc=duration=" + d + ":size=" + std::to_string(width) + "x48:rate=25",
                            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                           "mkv");
}

int64_t g_laterNs = 0;
int64_t Later() { return g_laterNs; }

// Puts the clock that tells settled files an hour ahead, so that files the
// test has just written count as settled, and gives the wall clock back.
struct HourLater {
  HourLater() {
    using namespace std::chrono;
    g_laterNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
    SetContainerDetectClock(&Later);
  }
  ~HourLater() { SetContainerDetectClock(nullptr); }
};

bool CopyInto(const std::string& from, const std::string& to) {
  QFile::remove(Q(to));
  return QFile::copy(Q(from), Q(to));
}

void SetTimes(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ProbeCache, AnUnchangedFileIsDescribedWithoutReadingItAgain) {
  HourLater later;
  test::TempDir dir;
  const std::string file = dir.file("a.mkv");
  ASSERT_TRUE(CopyInto(Clip(64, 1), file));
  KsMediaInfo first;
  ASSERT_TRUE(ProbeMediaFile(Q(file), &first, nullptr));
  const uint64_t probes = MediaProbeCount();
  KsMediaInfo again;
  ASSERT_TRUE(ProbeMediaFileCached(Q(file), &again));
  EXPECT_EQ(MediaProbeCount(), probes);
  EXPECT_EQ(again.FileName, Q(file));
  EXPECT_EQ(again.MediaT, first.MediaT);
  EXPECT_EQ(again.Duration, first.Duration);
  EXPECT_EQ(again.CodeVS, first.CodeVS);
  ASSERT_NE(again.Stream(0), nullptr);
  EXPECT_EQ(again.Stream(0)->Width, 64);
}

TEST(ProbeCache, AChangedFileIsProbedAgainAndDescribedAsItIsNow) {
  const std::string small = Clip(64, 1), wide = Clip(96, 1), longer = Clip(64, 2);
  struct Case {
    const char* what;
    std::function<void(const std::string& file, const std::string& dir)> change;
    int width;  // of the first stream afterwards
  };
  const Case cases[] = {
      {"other content of another size", [&](const std::string& f, const std::string&) { ASSERT_TRUE(CopyInto(longer, f)); }, 64},
      {"other content, times set back to the old ones",
       [&](const std::string& f, const std::string&) {
         ASSERT_TRUE(CopyInto(wide, f));
         SetTimes(f, 1000000000);
       },
       96},
      {"only the modification time", [&](const std::string& f, const std::string&) { SetTimes(f, 1200000000); }, 64},
      {"another file renamed over it",
       [&](const std::string& f, const std::string& d) {
         const std::string other = d + "/other.mkv";
         ASSERT_TRUE(CopyInto(wide, other));
         ASSERT_EQ(::rename(other.c_str(), f.c_str()), 0);
       },
       96},
  };
  HourLater later;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string file = dir.file("a.mkv");
    ASSERT_TRUE(CopyInto(small, file));
    SetTimes(file, 1000000000);
    KsMediaInfo before;
    ASSERT_TRUE(ProbeMediaFile(Q(file), &before, nullptr));
    c.change(file, dir.path());
    const uint64_t probes = MediaProbeCount();
    KsMediaInfo after;
    ASSERT_TRUE(ProbeMediaFileCached(Q(file), &after));
    EXPECT_EQ(MediaProbeCount(), probes + 1);
    ASSERT_NE(after.Stream(0), nullptr);
    EXPECT_EQ(after.Stream(0)->Width, c.width);
    // The new description is remembered in its turn.
    KsMediaInfo third;
    ASSERT_TRUE(ProbeMediaFileCached(Q(file), &third));
    EXPECT_EQ(MediaProbeCount(), probes + 1);
  }
}

// A file changed in the last two seconds may still be written to within
// its time stamps' resolution: its description is not remembered, and it is
// read again until it has settled.
TEST(ProbeCache, AFileChangedJustNowIsReadAgain) {
  test::TempDir dir;
  const std::string file = dir.file("a.mkv");
  ASSERT_TRUE(CopyInto(Clip(64, 1), file));
  KsMediaInfo first;
  ASSERT_TRUE(ProbeMediaFile(Q(file), &first, nullptr));
  uint64_t probes = MediaProbeCount();
  KsMediaInfo again;
  ASSERT_TRUE(ProbeMediaFileCached(Q(file), &again));
  EXPECT_EQ(MediaProbeCount(), probes + 1);
  // Settled (an hour later by the clock), it is remembered.
  HourLater later;
  ASSERT_TRUE(ProbeMediaFileCached(Q(file), &again));
  probes = MediaProbeCount();
  ASSERT_TRUE(ProbeMediaFileCached(Q(file), &again));
  EXPECT_EQ(MediaProbeCount(), probes);
  EXPECT_EQ(again.Duration, first.Duration);
}

TEST(ProbeCache, AFileThatIsGoneIsNotDescribedFromMemory) {
  test::TempDir dir;
  const std::string file = dir.file("a.mkv");
  ASSERT_TRUE(CopyInto(Clip(64, 1), file));
  KsMediaInfo info;
  ASSERT_TRUE(ProbeMediaFile(Q(file), &info, nullptr));
  ASSERT_EQ(::unlink(file.c_str()), 0);
  KsMediaInfo after;
  EXPECT_FALSE(ProbeMediaFileCached(Q(file), &after));
}

}  // namespace
}  // namespace orv
