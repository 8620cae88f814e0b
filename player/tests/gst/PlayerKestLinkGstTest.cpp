// The video transform filter of libkestvf.so in a real GStreamer graph: the
// player links it between the H.264 decoder and the renderer (at build time
// or on the first change), and the pictures the renderer receives equal what
// ffmpeg makes of the same frame with its own turn and flip filters.

#include <gtest/gtest.h>

#include "player/tests/gst/GstPlayerTest.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "foundation/MessageBoxes.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"
#include "videofilter/KestVideoConfig.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

// 640x360 H.264 with a picture that is different in each corner, so any
// wrong turn or flip shows.
QString Landscape() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "25", "-f", "mp4"},
      "mp4"));
}

// The first frame of `file` after ffmpeg's filter `vf`, as 32-bit BGRx rows.
QImage Reference(const QString& file, const char* vf, int w, int h) {
  const std::string raw = test::MakeFixture(
      {"-i", file.toStdString(), "-vf", vf, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra"}, "bgra");
  QFile f(QString::fromStdString(raw));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  if (bytes.size() != w * h * 4) return {};
  return QImage(reinterpret_cast<const uchar*>(bytes.constData()), w, h, w * 4, QImage::Format_RGB32).copy();
}

// Mean absolute difference over the three colour channels.
double MeanAbsDiff(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1e9;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

class KestLinkGst : public test::GstPlayerTest {
 protected:
  void Prepare(SDXMediaPlayClass& p) {
    p.SleepFn = [](int) {};
    p.AutoPlay = false;
    p.PlayOnFromSelStart = false;
    p.VideoFilterModulePath = QStringLiteral(KESTVF_LIBRARY_PATH);
  }
  // The picture the renderer holds once the graph settled at position 0.
  static QImage FirstPicture(SDXMediaPlayClass& p) { return SettledPictureAt(p, 0); }
  // How far the picture at position 0 is from `want`.
  static double DiffAtStart(SDXMediaPlayClass& p, const QImage& want) { return MeanAbsDiff(FirstPicture(p), want); }
};

struct TurnCase {
  const char* name;
  int32_t rotateModeOn, rotateMode, flip, mirror;
  const char* ffmpegFilter;
  bool transposed;
};
const TurnCase kTurns[] = {
    {"right", 1, 1, 0, 0, "transpose=1", true},
    {"left", 1, 2, 0, 0, "transpose=2", true},
    {"flip", 0, 0, 1, 0, "vflip", false},
    {"mirror", 0, 0, 0, 1, "hflip", false},
    {"flip and mirror", 0, 0, 1, 1, "hflip,vflip", false},
};

// Set before the file opens: the build links the filter between decoder and renderer.
TEST_F(KestLinkGst, SettingsGivenBeforeOpeningTurnTheDecodedPicturesAsFfmpegDoes) {
  const QString file = Landscape();
  for (const TurnCase& c : kTurns) {
    SCOPED_TRACE(c.name);
    SDXMediaPlayClass player(1);
    Prepare(player);
    player.SetRotation(c.rotateModeOn, c.rotateMode, c.flip, c.mirror, 0, false);
    ASSERT_TRUE(player.Open(file, 0, false));
    ASSERT_NE(player.VideoTransformFilter, nullptr);
    const int w = c.transposed ? 360 : 640, h = c.transposed ? 640 : 360;
    // The size the video is laid out with is the turned one from the start.
    EXPECT_EQ(QSize(player.VideoWidth, player.VideoHeight), QSize(w, h));
    IKestVideoConfig* config = QueryAs<IKestVideoConfig>(player.VideoTransformFilter, IID_IKestVideoConfig);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->IsConnected(), S_OK);
    config->Release();
    ASSERT_TRUE(player.Play());
    RunEventsFor(100);
    ASSERT_TRUE(player.Pause(false));
    EXPECT_EQ(FirstPicture(player).size(), QSize(w, h));
    const QImage want = Reference(file, c.ffmpegFilter, w, h);
    ASSERT_FALSE(want.isNull());
    EXPECT_LT(DiffAtStart(player, want), 3.0);
    const QImage got = FirstPicture(player);
    // The same picture unturned is far from it: the comparison sees a wrong turn.
    if (!c.transposed) {
      EXPECT_GT(MeanAbsDiff(got, Reference(file, "null", 640, 360)), 10.0);
    }
    int32_t vw = 0, vh = 0;
    EXPECT_TRUE(SUCCEEDED(player.BasicVideo->GetVideoSize(&vw, &vh)));
    EXPECT_EQ(QSize(vw, vh), QSize(w, h));
    player.Close(0);
  }
}

// Without any setting the filter waits unconnected; the first turn links it
// (stop, relink, restart), and the next renegotiates its output once.
TEST_F(KestLinkGst, FirstTurnLinksTheWaitingFilterAndAFormatChangeReachesTheOwnerOnce) {
  const QString file = Landscape();
  SDXMediaPlayClass player(1);
  Prepare(player);
  std::vector<int32_t> formatNotices;
  player.OnVideoFormatNotice = [&](SDXMediaPlayClass*, int32_t f) { formatNotices.push_back(f); };
  ASSERT_TRUE(player.Open(file, 0, false));
  ASSERT_NE(player.VideoTransformFilter, nullptr) << "added unconnected at the end of the build";
  EXPECT_FALSE(player.HasUpstreamFilter(player.VideoTransformFilter));
  ASSERT_TRUE(player.Play());
  RunEventsFor(100);
  ASSERT_TRUE(player.Pause(false));
  EXPECT_EQ(FirstPicture(player).size(), QSize(640, 360));

  ASSERT_TRUE(player.SetRotation(1, 1, 0, 0, 0, true));
  EXPECT_TRUE(player.HasUpstreamFilter(player.VideoTransformFilter));
  EXPECT_EQ(player.StateCode, 4) << "paused again after the relink";
  // The relinked graph gets its picture: the pause, requested without
  // waiting, completes rather than staying on its way.
  FILTER_STATE fs = State_Stopped;
  EXPECT_TRUE(RunEventsUntil([&] { return player.MediaControl->GetState(0, &fs) == S_OK; }, 5000));
  EXPECT_EQ(fs, State_Paused);
  EXPECT_EQ(QSize(player.VideoWidth, player.VideoHeight), QSize(360, 640));
  EXPECT_EQ(FirstPicture(player).size(), QSize(360, 640));
  EXPECT_LT(DiffAtStart(player, Reference(file, "transpose=1", 360, 640)), 3.0);

  // Back to the unturned picture: a format change (360x640 -> 640x360).
  formatNotices.clear();
  ASSERT_TRUE(player.SetRotation(0, 0, 0, 0, 0, true));
  EXPECT_EQ(QSize(player.VideoWidth, player.VideoHeight), QSize(640, 360)) << "the layout follows the change";
  RunEventsFor(200);
  EXPECT_LT(DiffAtStart(player, Reference(file, "null", 640, 360)), 3.0);
  const auto nonZero = std::count_if(formatNotices.begin(), formatNotices.end(), [](int32_t f) { return f != 0; });
  EXPECT_EQ(nonZero, 1) << "the new output format is announced once";
  // A flip keeps the size: handed over while connected, no relink.
  ASSERT_TRUE(player.SetRotation(0, 0, 1, 0, 0, true));
  EXPECT_LT(DiffAtStart(player, Reference(file, "vflip", 640, 360)), 3.0);
  player.Close(0);
}

// A file without a picture: the filter has nothing to link to, and the
// change is reported as not applied rather than answered with success.
TEST_F(KestLinkGst, ATurnThatCannotBeLinkedIsReported) {
  const QString file = QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "libmp3lame", "-f", "mp3"},
      "mp3"));
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(file, 0, false));
  ASSERT_NE(player.VideoTransformFilter, nullptr);
  EXPECT_FALSE(player.LinkVideoTransformFilter(false));
  EXPECT_FALSE(player.SetRotation(1, 1, 0, 0, 0, true));
  player.Close(0);
}

}  // namespace
}  // namespace orv
