#include "mediainfo/ProbeDispatcher.h"

#include "foundation/Language.h"
#include "mediainfo/CompareMediaInfo.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"
#include "testsupport/Fixtures.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

namespace orv {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::vector<std::string> Av(const std::vector<std::string>& codecArgs) {
  std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc=duration=0.4:size=64x48:rate=25",
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.4"};
  a.insert(a.end(), codecArgs.begin(), codecArgs.end());
  return a;
}

const std::vector<std::string> kH264Aac{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                        "-c:a", "aac"};

// A file that claims to be MP4 (an "ftyp" box) but holds nothing readable.
std::string BrokenMp4() {
  std::vector<unsigned char> bytes{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                   'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<unsigned char>(0xA5 ^ i));
  return test::MakeByteFixture(bytes, "mp4");
}

TEST(ProbeMediaFile, IsoFilesTheMp4ProducerTakesKeepTheirMp4Record) {
  const std::string mp4 = test::MakeFixture(Av(kH264Aac), "mp4");
  KsMediaInfo info;
  int busy = 0;
  std::vector<bool> calls;
  SetProbeBusyIndicator([&](bool on) {
    calls.push_back(on);
    busy += on ? 1 : -1;
  });
  EXPECT_TRUE(ProbeMediaFile(Q(mp4), &info, nullptr));
  SetProbeBusyIndicator({});
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(info.MediaL, kProberMp4);
  EXPECT_EQ(info.MediaT, kFamilyMp4);
  EXPECT_EQ(info.MediaE, kSubTypeMp4);
  ASSERT_NE(info.Twin, nullptr);
  EXPECT_EQ(info.Twin->MediaL, kProberFFmpeg);
  EXPECT_NE(info.Mp4Handle, nullptr);
  EXPECT_EQ(info.FileName, Q(mp4));
  EXPECT_EQ(info.VideoStreams, 1);
  EXPECT_EQ(info.AudioStreams, 1);
}

TEST(ProbeMediaFile, OtherContainersGoStraightToTheFFmpegProber) {
  const std::string mkv = test::MakeFixture(Av(kH264Aac), "mkv");
  KsMediaInfo info;
  info.FileName = QStringLiteral("/elsewhere/old.mkv");
  info.EnsureTwin()->MediaL = kProberFFmpeg;
  EXPECT_TRUE(ProbeMediaFile(Q(mkv), &info, nullptr));
  EXPECT_EQ(info.MediaL, kProberFFmpeg);
  EXPECT_EQ(info.MediaT, kFamilyMatroska);
  EXPECT_EQ(info.Twin, nullptr);  // the old file's twin went with it
  EXPECT_FALSE(ProbeMediaFile(Q(mkv), nullptr, nullptr));
}

// A file the twin could not read is not a probed file, whatever the copy of
// that empty description answers.
TEST(ProbeMediaFile, UnreadableFilesAreNotProbed) {
  KsMediaInfo info;
  EXPECT_FALSE(ProbeMediaFile(Q(BrokenMp4()), &info, nullptr));
  EXPECT_EQ(info.MediaT, kFamilyNone);
  test::TempDir dir;
  EXPECT_FALSE(ProbeMediaFile(Q(dir.file("missing.mkv")), &info, nullptr));
  EXPECT_EQ(info.MediaT, kFamilyNone);
}

class CompareMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OpenShippedEnglish();
  }
  void TearDown() override { FreeLanguage(); }
};

TEST_F(CompareMedia, SameStreamsInDifferentContainersJoin) {
  KsMediaInfo mp4;
  KsMediaInfo mkv;
  ASSERT_TRUE(ProbeMediaFile(Q(test::MakeFixture(Av(kH264Aac), "mp4")), &mp4, nullptr));
  ASSERT_TRUE(ProbeMediaFile(Q(test::MakeFixture(Av(kH264Aac), "mkv")), &mkv, nullptr));
  KsMISameChk check;
  EXPECT_TRUE(CompareMediaInfo(&mp4, &mkv, &check));
  // Read by different probers: the MP4 record is compared through its twin.
  EXPECT_EQ(check.Base, mp4.Twin.get());
  EXPECT_EQ(check.New, &mkv);

  MediaDiffRows rows;
  check.BaseCaption = QStringLiteral("Clips");
  check.NewCaption = QStringLiteral("New file");
  BuildMediaDifferenceRows(&check, &rows);
  ASSERT_GE(rows.Count(), 4);
  EXPECT_EQ(rows.Names[0], QString());
  EXPECT_EQ(rows.BaseValues[0], QStringLiteral("Clips"));
  EXPECT_EQ(rows.Names[1], QStringLiteral("File name"));
  EXPECT_EQ(rows.Names[2], QStringLiteral("Media Format"));
  EXPECT_NE(rows.BaseValues[2], rows.NewValues[2]);
  EXPECT_EQ(rows.SameFlags[2], QStringLiteral("1"));  // the container alone never differs
  EXPECT_EQ(rows.Names[3], QStringLiteral("Stream Count"));
  EXPECT_EQ(rows.SameFlags[3], QStringLiteral("1"));

  // Comparing a record with itself touches nothing.
  KsMISameChk untouched;
  EXPECT_TRUE(CompareMediaInfo(&mp4, &mp4, &untouched));
  EXPECT_EQ(untouched.Base, nullptr);
  EXPECT_FALSE(CompareMediaInfo(&mp4, nullptr, &untouched));
}

TEST_F(CompareMedia, UnreadableFilesNeverJoin) {
  KsMediaInfo a;
  KsMediaInfo b;
  ProbeMediaFile(Q(BrokenMp4()), &a, nullptr);
  ProbeMediaFile(Q(BrokenMp4()), &b, nullptr);
  KsMISameChk check;
  EXPECT_FALSE(CompareMediaInfo(&a, &b, &check));
  KsMediaInfo good;
  ASSERT_TRUE(ProbeMediaFile(Q(test::MakeFixture(Av(kH264Aac), "mkv")), &good, nullptr));
  EXPECT_FALSE(CompareMediaInfo(&good, &a, &check));
  EXPECT_FALSE(CompareMediaInfo(&a, &good, &check));
}

// Records of different probers are compared through FFmpeg twins, made and
// probed on demand and kept.
TEST_F(CompareMedia, DifferentProbersCompareThroughTwins) {
  const std::string mkvPath = test::MakeFixture(Av(kH264Aac), "mkv");
  KsMediaInfo other;  // stands for a record of another prober
  other.FileName = Q(test::MakeFixture(Av(kH264Aac), "mp4"));
  other.MediaL = kProberAvi;
  KsMediaInfo mkv;
  ASSERT_TRUE(ProbeMediaFile(Q(mkvPath), &mkv, nullptr));
  KsMISameChk check;
  EXPECT_TRUE(CompareMediaInfo(&other, &mkv, &check));
  ASSERT_NE(other.Twin, nullptr);
  EXPECT_EQ(check.Base, other.Twin.get());
  EXPECT_EQ(check.New, &mkv);
  EXPECT_EQ(other.Twin->MediaT, kFamilyMp4);
  EXPECT_EQ(mkv.Twin, nullptr);  // the FFmpeg record is its own view
}

// The stream-count rows, from the counts alone.
TEST_F(CompareMedia, StreamCountRows) {
  struct Case {
    int bv, ba, bCounted, nv, na, nCounted;
    std::vector<QString> count;  // base, new, flag
    std::vector<QString> av;     // empty: no A/V row
  } cases[] = {
      {1, 1, 2, 1, 0, 1, {"2", "1", "0"}, {}},
      {1, 1, 3, 1, 1, 4, {"3", "4", "1"}, {}},
      {1, 1, 3, 1, 0, 1, {"3", "1", "1"}, {"2", "1", "0"}},
  };
  for (const Case& c : cases) {
    KsMediaInfo b;
    KsMediaInfo n;
    b.MediaL = n.MediaL = kProberFFmpeg;
    b.MediaT = n.MediaT = kFamilyMatroska;
    b.VideoStreams = c.bv;
    b.AudioStreams = c.ba;
    b.CountedStreams = c.bCounted;
    n.VideoStreams = c.nv;
    n.AudioStreams = c.na;
    n.CountedStreams = c.nCounted;
    KsMISameChk check;
    check.Base = &b;
    check.New = &n;
    MediaDiffRows rows;
    BuildMediaDifferenceRows(&check, &rows);
    ASSERT_EQ(rows.Count(), c.av.empty() ? 4 : 5);
    EXPECT_EQ(rows.BaseValues[3], c.count[0]);
    EXPECT_EQ(rows.NewValues[3], c.count[1]);
    EXPECT_EQ(rows.SameFlags[3], c.count[2]);
    if (!c.av.empty()) {
      EXPECT_EQ(rows.Names[4], QStringLiteral("A/V Stream Count"));
      EXPECT_EQ(rows.BaseValues[4], c.av[0]);
      EXPECT_EQ(rows.NewValues[4], c.av[1]);
      EXPECT_EQ(rows.SameFlags[4], c.av[2]);
    }
  }
  MediaDiffRows none;
  KsMISameChk empty;
  BuildMediaDifferenceRows(&empty, &none);
  EXPECT_EQ(none.Count(), 0);
}

}  // namespace
}  // namespace orv
