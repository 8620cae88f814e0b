// A Windows Media file added to the clip list has its header read from the
// file once: the probe's second reader, later probes and a join's readers take
// what the first reading found while the file stays unchanged, and describe
// the file field for field as readings of their own do. A file written in the
// last two seconds, or changed since, is read again.

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/tests/RecordText.h"
#include "platform/asf/AsfFile.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QString>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }


int64_t g_laterNs = 0;
int64_t Later() { return g_laterNs; }

class WmProbeOnce : public ::testing::Test {
 protected:
  void SetUp() override { test::OpenShippedEnglish(); }
  void TearDown() override { asf::SetHeaderSettleClock(nullptr); }

  // The files are copied by the test just before: a clock an hour ahead
  // lets them count as settled.
  static void FilesSettled(bool settled) {
    using namespace std::chrono;
    g_laterNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
    asf::SetHeaderSettleClock(settled ? &Later : nullptr);
  }

  // A copy of a fixture of its own (a file of its own, written now).
  std::string Copy(const std::string& fixture, const std::string& name) {
    const std::string path = dir.file(name);
    QFile::remove(Q(path));
    EXPECT_TRUE(QFile::copy(Q(fixture), Q(path)));
    return path;
  }

  // Probes the file as the clip list does when it is added; *reads is set
  // to the number of header readings from the file that the probe made.
  static std::string Probe(const std::string& path, uint64_t* reads) {
    const uint64_t before = asf::HeaderReadCount();
    KsMediaInfo info;
    EXPECT_TRUE(ProbeMediaFile(Q(path), &info, nullptr));
    *reads = asf::HeaderReadCount() - before;
    return test::DescribeRecord(info);
  }

  test::TempDir dir;
};

std::vector<std::string> Made(const std::string& picture, const std::vector<std::string>& video, bool sound) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=size=" + picture + ":rate=15:duration=2"};
  if (sound) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=2"});
  a.insert(a.end(), video.begin(), video.end());
  if (sound) a.insert(a.end(), {"-c:a", "wmav2", "-b:a", "32k"});
  return a;
}

struct Kind {
  const char* label;
  std::string (*make)();
  // Readers of the probe that read the header of a file just written: the
  // Windows Media prober's, the FFmpeg twin's, and for WMV 7/8 pictures the
  // one that gives the twin's opening its first pictures' times.
  uint64_t freshReads = 3;
};

const Kind kKinds[] = {
    {"wmv2 + wmav2", [] { return test::MakeFixture(Made("96x64", {"-c:v", "wmv2", "-g", "15"}, true), "wmv"); }},
    {"wmv1 + wmav2", [] { return test::MakeFixture(Made("80x64", {"-c:v", "wmv1", "-g", "15"}, true), "wmv"); }},
    {"msmpeg4 + wmav2",
     [] { return test::MakeFixture(Made("64x48", {"-c:v", "msmpeg4", "-g", "15"}, true), "asf"); }, 2},
    {"wmav2 alone",
     [] {
       return test::MakeFixture({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=2", "-ac", "2",
                                 "-c:a", "wmav2", "-b:a", "64k"},
                                "wma");
     },
     2},
    {"wmv2 + wmav2 muxed by GStreamer", [] { return test::WmvMuxedByGStreamer(); }},
    {"wmv2 + stereo wmav2 muxed by GStreamer", [] { return test::WmvMuxedByGStreamerWithStereo(48000); }},
};

TEST_F(WmProbeOnce, AnAddedFileIsReadOnceAndDescribedAsByReadingsOfTheirOwn) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.label);
    const std::string fixture = k.make();
    ASSERT_FALSE(fixture.empty());
    const std::string path = Copy(fixture, "clip.wmv");
    // Just written: each of the probe's readers reads the header itself.
    FilesSettled(false);
    uint64_t reads = 0;
    const std::string own = Probe(path, &reads);
    EXPECT_EQ(reads, k.freshReads);
    // Settled: the first reader reads it, the second takes that reading.
    FilesSettled(true);
    EXPECT_EQ(Probe(path, &reads), own);
    EXPECT_EQ(reads, 1u);
    // Added again (or its clips joined): no reading from the file.
    EXPECT_EQ(Probe(path, &reads), own);
    EXPECT_EQ(reads, 0u);
  }
}

// Each change makes the file another one to the reading it was read by.
TEST_F(WmProbeOnce, AFileChangedSinceItWasReadIsReadAgain) {
  const std::string first = kKinds[0].make();
  const std::string other = test::MakeFixture(Made("96x64", {"-c:v", "wmv2", "-g", "15", "-b:v", "300k"}, true), "wmv");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(other.empty());
  struct Change {
    const char* label;
    void (*apply)(const std::string& path, const std::string& other);
    bool otherFile;  // the file now holds the other fixture
  };
  const Change changes[] = {
      {"replaced by another file",
       [](const std::string& path, const std::string& o) {
         QFile::remove(Q(path));
         QFile::copy(Q(o), Q(path));
       },
       true},
      {"written over in place",
       [](const std::string& path, const std::string& o) {
         QFile in(Q(o)), out(Q(path));
         if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate))
           out.write(in.readAll());
       },
       true},
      {"its time stamp moved",
       [](const std::string& path, const std::string&) {
         const struct timespec times[2] = {{0, UTIME_NOW}, {1000000000, 0}};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       },
       false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    const std::string path = Copy(first, "changed.wmv");
    FilesSettled(true);
    uint64_t reads = 0;
    const std::string before = Probe(path, &reads);
    EXPECT_EQ(reads, 1u);
    c.apply(path, other);
    const std::string after = Probe(path, &reads);
    EXPECT_EQ(reads, 1u);
    // What a reading of its own finds in the file as it is now.
    const std::string expected = Probe(Copy(c.otherFile ? other : first, "fresh.wmv"), &reads);
    std::string renamed = expected;
    for (size_t at = 0; (at = renamed.find("fresh.wmv", at)) != std::string::npos; at += 11)
      renamed.replace(at, 9, "changed.wmv");
    EXPECT_EQ(after, renamed);
    EXPECT_EQ(after == before, !c.otherFile);
  }
}

}  // namespace
}  // namespace orv
