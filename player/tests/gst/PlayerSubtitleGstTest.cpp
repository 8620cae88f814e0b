// The subtitle filter in real GStreamer graphs: with the owner's switch set
// the player adds the overlay, the graph puts it between the video decoder
// and the renderer, and the text of the .srt file beside the media file is
// drawn at the bottom of the pictures its cue covers, also after a seek and
// with the picture turned by the video transform filter. Without a sidecar
// file the filter stays out of the path and playback is unchanged.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "filters/FilterChoice.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/gst/GstGraph.h"
#include "platform/dshow/gst/SubtitleOverlay.h"
#include "player/SDXMediaPlayClass.h"
#include "player/tests/gst/GstPlayerTest.h"
#include "testsupport/Fixtures.h"
#include "testsupport/TempDir.h"
#include "videofilter/KestVideoConfig.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

// A plain blue picture (320x240, 3 s), so any drawn text stands out.
std::string BlueClip() {
  return test::MakeFixture({"-f", "lavfi", "-i", "color=c=blue:size=320x240:rate=25:duration=3", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-f", "mp4"},
                           "mp4");
}

const char kCue[] = "1\n00:00:00,500 --> 00:00:02,500\nHELLO\n\n";

// Pixels of rows [top, bottom) where the two pictures differ clearly.
int DifferingPixels(const QImage& a, const QImage& b, int top, int bottom) {
  if (a.isNull() || a.size() != b.size()) return -1;
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 90) ++n;
    }
  return n;
}

// Pixels that are far from the blue background (text, outline).
int NonBluePixels(const QImage& img) {
  if (img.isNull()) return -1;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = img.pixel(x, y);
      if (qRed(p) > 80 || qGreen(p) > 80 || qBlue(p) < 150) ++n;
    }
  return n;
}


class SubtitleGst : public test::GstPlayerTest {
 protected:
  void SetUp() override {
    GstPlayerTest::SetUp();
    // The media file with its sidecar, and the same file alone.
    const std::string blue = test::ReadFileText(BlueClip());
    ASSERT_FALSE(blue.empty());
    withText_ = QString::fromStdString(dir_.write("clip.mp4", blue));
    dir_.write("clip.srt", kCue);
    plain_ = QString::fromStdString(dir_.write("alone.mp4", blue));
  }
  static void Prepare(SDXMediaPlayClass& p, bool subtitles) {
    p.SleepFn = [](int) {};
    p.AutoPlay = false;
    p.PlayOnFromSelStart = false;
    p.LoadSubtitleFilter = subtitles ? 1 : 0;
    p.VideoFilterModulePath = QStringLiteral(KESTVF_LIBRARY_PATH);
  }
  // Opens, runs a moment and pauses.
  static void OpenPaused(SDXMediaPlayClass& p, const QString& file) {
    ASSERT_TRUE(p.Open(file, 0, false));
    ASSERT_TRUE(p.Play());
    RunEventsFor(100);
    ASSERT_TRUE(p.Pause(false));
  }
  static QImage PictureAt(SDXMediaPlayClass& p, double seconds) { return SettledPictureAt(p, seconds); }

  test::TempDir dir_;
  QString withText_, plain_;
};

TEST_F(SubtitleGst, TheOverlayTakesTheSubtitleFilterRoleUnderANameOfItsOwn) {
  EXPECT_EQ(GuidToString(CLSID_OrvSubtitleOverlay), std::string(kSubtitleFilterClsid));
  const QString name = FilterDisplayName(CLSID_OrvSubtitleOverlay);
  EXPECT_EQ(name, QString::fromUtf16(kSubtitleOverlayName));
  // The stored-settings guard is only for the outside filter family.
  EXPECT_FALSE(name.toLower().contains(QLatin1String("directvobsub")));
  EXPECT_FALSE(name.toLower().contains(QLatin1String("vsfilter")));
  EXPECT_TRUE(IsFilterInstalled(QString::fromLatin1(kSubtitleFilterClsid)));
  SDXMediaPlayClass player(1);
  ASSERT_NE(player.FilterChoice, nullptr);
  ASSERT_NE(player.FilterChoice->Link(), nullptr);
  EXPECT_TRUE(player.FilterChoice->Link()->IsDirectVobSubInstalled());
}

// The cue covers 0.5-2.5 s: text at 1.0 s, none at 2.8 s, text again after
// seeking back, also at twice the speed; without the switch the pictures
// stay plain.
TEST_F(SubtitleGst, TheCueIsDrawnAtTheBottomWhileItRunsAndAgainAfterASeekBackAndAtAnotherRate) {
  QImage plainAt1, plainAt28;
  {
    SDXMediaPlayClass player(1);
    Prepare(player, false);
    OpenPaused(player, withText_);
    EXPECT_EQ(player.SubtitleFilter, nullptr);
    plainAt1 = PictureAt(player, 1.0);
    plainAt28 = PictureAt(player, 2.8);
    ASSERT_EQ(plainAt1.size(), QSize(320, 240));
    EXPECT_EQ(DifferingPixels(plainAt1, plainAt28, 0, 240), 0) << "no switch, no text";
    EXPECT_EQ(NonBluePixels(plainAt1), 0);
    player.Close(0);
  }
  SDXMediaPlayClass player(1);
  Prepare(player, true);
  OpenPaused(player, withText_);
  ASSERT_NE(player.SubtitleFilter, nullptr);
  EXPECT_TRUE(player.IsInputConnected(player.SubtitleFilter));
  EXPECT_EQ(FilterName(player.SubtitleFilter), QString::fromUtf16(kSubtitleOverlayName) + QLatin1Char('.'));
  // Decoder -> overlay -> renderer.
  IBaseFilter* up = nullptr;
  IBaseFilter* down = nullptr;
  player.GetNeighbourFilters(player.SubtitleFilter, &up, &down);
  EXPECT_EQ(up, player.VideoDecoder);
  EXPECT_EQ(down, player.VideoRenderer);
  SafeRelease(up);
  SafeRelease(down);

  // Text: a line of letters in the lower third, the rest of the picture as it was.
  auto texted = [&](const QImage& img) {
    const int lower = DifferingPixels(img, plainAt1, 160, 240);
    return lower > 100 && lower < 8000 && DifferingPixels(img, plainAt1, 0, 160) == 0;
  };
  auto plain = [&](const QImage& img) { return DifferingPixels(img, plainAt28, 0, 240) == 0; };
  const QImage at1 = PictureAt(player, 1.0);
  ASSERT_EQ(at1.size(), QSize(320, 240));
  EXPECT_TRUE(texted(at1)) << "text in the lower third and nowhere else";
  EXPECT_TRUE(plain(PictureAt(player, 2.8))) << "no cue at 2.8 s";
  EXPECT_TRUE(texted(PictureAt(player, 1.0))) << "the text follows the seek back";
  // At twice the speed the segments carry the rate; text and picture stay in step.
  ASSERT_TRUE(player.SetGraphRate(2.0));
  EXPECT_TRUE(plain(PictureAt(player, 2.8))) << "no cue at 2.8 s at rate 2";
  EXPECT_TRUE(texted(PictureAt(player, 1.0))) << "the cue at 1.0 s at rate 2";
  player.Close(0);
}

TEST_F(SubtitleGst, WithoutASidecarFileTheFilterStaysOutOfThePathAndPlaybackIsUnchanged) {
  SDXMediaPlayClass player(1);
  Prepare(player, true);
  OpenPaused(player, plain_);
  ASSERT_NE(player.SubtitleFilter, nullptr);
  EXPECT_FALSE(player.IsInputConnected(player.SubtitleFilter));
  EXPECT_EQ(FilterName(player.SubtitleFilter), QString::fromUtf16(kSubtitleOverlayName) + QStringLiteral(" (Disabled)"));
  IBaseFilter* up = nullptr;
  IBaseFilter* down = nullptr;
  player.GetNeighbourFilters(player.VideoRenderer, &up, &down);
  EXPECT_EQ(up, player.VideoDecoder);
  SafeRelease(up);
  SafeRelease(down);
  const QImage at1 = PictureAt(player, 1.0);
  ASSERT_EQ(at1.size(), QSize(320, 240));
  EXPECT_EQ(NonBluePixels(at1), 0);
  int64_t before = 0, after = 0;
  GstVideoRendererFrames(player.VideoRenderer, &before, nullptr);
  ASSERT_TRUE(player.Play());
  RunEventsFor(300);
  GstVideoRendererFrames(player.VideoRenderer, &after, nullptr);
  EXPECT_GT(after, before) << "it plays";
  player.Close(0);
}

// The overlay sits in front of the video transform filter: the picture turns
// with its text, whether the turn was set before opening or comes later.
TEST_F(SubtitleGst, TurningThePictureKeepsTheOverlayInThePath) {
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "turn set before opening" : "turn while paused");
    SDXMediaPlayClass player(1);
    Prepare(player, true);
    if (before) player.SetRotation(1, 1, 0, 0, 0, false);
    OpenPaused(player, withText_);
    if (!before) {
      EXPECT_EQ(PictureAt(player, 1.0).size(), QSize(320, 240));
      ASSERT_TRUE(player.SetRotation(1, 1, 0, 0, 0, true));
    }
    ASSERT_NE(player.VideoTransformFilter, nullptr);
    IBaseFilter* up = nullptr;
    IBaseFilter* down = nullptr;
    player.GetNeighbourFilters(player.VideoTransformFilter, &up, &down);
    EXPECT_EQ(up, player.SubtitleFilter);
    EXPECT_EQ(down, player.VideoRenderer);
    SafeRelease(up);
    SafeRelease(down);
    // A line of letters, not a whole picture gone wrong.
    auto texted = [](const QImage& img) { return NonBluePixels(img) > 100 && NonBluePixels(img) < 7680; };
    const QImage at1 = PictureAt(player, 1.0);
    EXPECT_EQ(at1.size(), QSize(240, 320));
    EXPECT_TRUE(texted(at1)) << "the text turned with the picture";
    EXPECT_EQ(NonBluePixels(PictureAt(player, 2.8)), 0);
    player.Close(0);
  }
}

}  // namespace
}  // namespace orv
