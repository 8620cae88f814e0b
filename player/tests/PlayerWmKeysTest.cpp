// The Windows Media key-sample lookups the player makes with its own
// synchronous reader: which reader and stream an ASF file gets, the sample a
// seek from a time lands on, and the answers of the keyframe-step probe.
#include <gtest/gtest.h>

#include <QApplication>

#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"

namespace orv {
namespace {

QString TwoSecondWmv() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "wmv2", "-g", "25", "-c:a", "wmav2", "-shortest",
       "-f", "asf"},
      "wmv"));
}

class PlayerWmKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char* argv[] = {const_cast<char*>("player_tests"), nullptr};
      new QApplication(argc, argv);
    }
  }
};

TEST_F(PlayerWmKeys, ReaderOpensOnTheVideoStreamOfAnAsfFileOnly) {
  test::TempDir dir;
  const QString audioOnly = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "wmav2", "-f", "asf"}, "wma"));
  const QString mp3 = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "libmp3lame", "-f", "mp3"},
      "mp3"));
  struct Case {
    const char* name;
    QString file;
    bool opens;
  } cases[] = {{"wmv", TwoSecondWmv(), true},
               {"audio only", audioOnly, false},
               {"not asf", mp3, false},
               {"missing", QString::fromStdString(dir.file("none.wmv")), false}};
  for (const Case& c : cases) {
    SDXMediaPlayClass player(1);
    player.IsAsf = true;
    player.OpenWmSyncReader(c.file);
    EXPECT_EQ(player.WmSyncReader != nullptr, c.opens) << c.name;
    EXPECT_EQ(player.WmVideoStream != 0, c.opens) << c.name;
    if (!c.opens) {
      EXPECT_EQ(player.WmKeySampleTime(0), -1) << c.name;
    }
  }
}

TEST_F(PlayerWmKeys, KeySampleTimesAndTheKeyframeStepProbe) {
  SDXMediaPlayClass player(1);
  player.IsAsf = true;
  player.UsesAsfReader = true;
  player.OpenWmSyncReader(TwoSecondWmv());
  ASSERT_NE(player.WmVideoStream, 0);
  // Video samples every 40 ms from 46 ms: a lookup lands on the first one
  // at or after the time asked, whatever audio lies before it.
  EXPECT_EQ(player.WmKeySampleTime(0), 46);
  EXPECT_EQ(player.WmKeySampleTime(500), 526);
  EXPECT_EQ(player.WmKeySampleTime(526), 526);
  EXPECT_EQ(player.WmKeySampleTime(60000), -1);  // beyond the end

  struct Probe {
    const char* name;
    bool asf, reader, keepReader;
    int64_t ms, want;
  } probes[] = {{"not asf", false, true, true, 700, 700},
                {"asf without the ASF Reader", true, false, true, 700, 1700},
                {"no synchronous reader", true, true, false, 700, 716},
                {"first probe lands", true, true, true, 700, 750},
                {"lookup past the end", true, true, true, 60000, 61000}};
  for (const Probe& p : probes) {
    SDXMediaPlayClass q(1);
    q.IsAsf = p.asf;
    q.UsesAsfReader = p.reader;
    if (p.keepReader) q.OpenWmSyncReader(TwoSecondWmv());
    EXPECT_EQ(q.NextWmvKeyPosition(p.ms), p.want) << p.name;
  }

}

// A start is moved back only while playing, and only when the sample found
// (a second earlier without the ASF Reader) plus the decoding allowance of
// the picture size lies before it.
TEST_F(PlayerWmKeys, StartMovesBackOntoADecodableSample) {
  struct Case {
    const char* name;
    int32_t state;
    bool reader;
    int32_t width, height;
    float fps;
    double want;
  } cases[] = {{"paused", 4, false, 100000, 100000, 1000, 1.5},
               {"without the ASF Reader", 5, false, 100000, 100000, 1000, 0.526},
               {"ten seconds allowance", 5, false, 1920, 1080, 29.97f, 1.5},
               {"with the ASF Reader", 5, true, 100000, 100000, 1000, 1.5}};
  for (const Case& c : cases) {
    SDXMediaPlayClass p(1);
    p.IsAsf = true;
    p.UsesAsfReader = c.reader;
    p.OpenWmSyncReader(TwoSecondWmv());
    p.StateCode = c.state;
    p.VideoWidth = c.width;
    p.VideoHeight = c.height;
    p.FrameRate = c.fps;
    double s = 1.5;
    p.AdjustToWmvKeyframe(&s);
    EXPECT_DOUBLE_EQ(s, c.want) << c.name;
    p.StateCode = 0;
  }
}

}  // namespace
}  // namespace orv
