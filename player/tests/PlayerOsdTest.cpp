// The on-screen display over a real video panel (offscreen) on the scripted
// graph: its size by screen, how long each kind of text stays, where it lies
// over the picture, the hide timer, and that nothing is left to fire once
// the graph is closed. Frame capture through the renderer's picture
// interface: retries while the picture is on its way, a clean failure when
// none comes, and the demultiplexer test on the graph's filters.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QThread>
#include <cstring>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/RendererFrame.h"
#include "player/FrameCapture.h"
#include "player/PlayerOsd.h"
#include "player/tests/PlayerTestRig.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

using test::ClsidOf;

void RunEventsFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// Pixels of the bitmap in exactly this colour.
int CountColour(const QImage& img, const QColor& c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (c.rgb() & 0xFFFFFF) && qAlpha(img.pixel(x, y)) == 255) ++n;
  return n;
}

class PlayerOsd : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    ScriptedGraphSettings settings;
    settings.videoWidth = 320;
    settings.videoHeight = 240;
    InstallScriptedBackEnd(settings);
    test::RegisterUsualFilters();
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
    box_ = new QScrollArea(window_.get());
    box_->setFrameShape(QFrame::NoFrame);
    box_->setGeometry(0, 0, 800, 600);
    auto* content = new QWidget;
    panel_ = new QWidget(content);
    box_->setWidget(content);
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    test::UnregisterUsualFilters();
    EXPECT_EQ(LiveScriptedGraphs(), 0);
    EXPECT_EQ(LiveScriptedFilters(), 0);
  }
  void Open(SDXMediaPlayClass& p) {
    p.AutoPlay = false;
    p.SleepFn = [](int) {};
    auto* c = static_cast<ListFilterChoice*>(p.OwnedFilterChoice());
    c->SetList(FormatKey::SplitterMP4, {PlayerClsid::LavSplitter, kDirectShowDefault}, 0);
    c->SetList(FormatKey::VideoH264, {PlayerClsid::LavVideoDecoder, kDirectShowDefault}, 0);
    c->SetList(FormatKey::AudioAAC, {PlayerClsid::LavAudioDecoder, kDirectShowDefault}, 0);
    p.VideoScrollBox = box_;
    p.VideoPanel = panel_;
    ASSERT_TRUE(p.Open(test::Mp4File(), 0, false));
    ASSERT_NE(p.VideoRenderer, nullptr);
  }
  test::IsolatedEnv env_;
  std::unique_ptr<QWidget> window_;
  QScrollArea* box_ = nullptr;
  QWidget* panel_ = nullptr;
};

TEST(OsdLayout, TextAndBitmapSizeFollowTheScreenWidth) {
  struct Row {
    int32_t screen, points, width, height;
  } rows[] = {{1280, 20, 1200, 80}, {1799, 20, 1200, 80}, {1800, 30, 1800, 100}, {1920, 30, 1800, 100},
              {3840, 30, 1800, 100}};
  for (const Row& r : rows) {
    const OsdBitmapLayout l = OsdLayoutForScreen(r.screen);
    EXPECT_EQ(l.fontPoints, r.points) << r.screen;
    EXPECT_EQ(l.width, r.width) << r.screen;
    EXPECT_EQ(l.height, r.height) << r.screen;
    SDXMP_OSDClass osd(nullptr, r.screen);
    EXPECT_EQ(osd.FontPoints, r.points) << r.screen;
    EXPECT_EQ(osd.BitmapWidth, r.width) << r.screen;
    EXPECT_EQ(osd.BitmapHeight, r.height) << r.screen;
  }
}

TEST_F(PlayerOsd, EachKindStaysForItsTimeAndShortTimesLastASecond) {
  SDXMediaPlayClass player(1);
  Open(player);
  struct Row {
    int32_t kind, duration, hideAfter;
  } rows[] = {{0, 0, 1500}, {1, 0, 1500}, {2, 0, 3000}, {3, 0, 9000}, {7, 0, 2000},
              {2, 500, 1000}, {0, 4000, 4000}, {3, -5, 1000}};
  for (const Row& r : rows) {
    player.ShowOsdText(QStringLiteral("Rate x2.00"), r.kind, r.duration);
    EXPECT_TRUE(player.Osd->IsShown()) << r.kind << " " << r.duration;
    EXPECT_TRUE(player.Osd->HideTimerActive());
    EXPECT_EQ(player.Osd->HideTimerInterval(), r.hideAfter) << r.kind << " " << r.duration;
  }
  player.Close(0);
}

TEST_F(PlayerOsd, TextIsPaintedOverTheVideoAndHiddenByItsTimer) {
  SDXMediaPlayClass player(1);
  Open(player);
  SDXMP_OSDClass& osd = *player.Osd;
  player.ShowOsdText(QStringLiteral("Rate x2.00"), 2, 500);
  ASSERT_TRUE(osd.IsShown());
  EXPECT_EQ(osd.ShownText(), QStringLiteral("Rate x2.00"));
  // The line in the kind's colour with its shadow 3 pixels lower right; the
  // rest of the bitmap (its lower right corner) lets the video through.
  const QImage& bmp = osd.Bitmap();
  ASSERT_EQ(bmp.size(), QSize(osd.BitmapWidth, osd.BitmapHeight));
  EXPECT_GT(CountColour(bmp, osd.Color2), 50);
  EXPECT_GT(CountColour(bmp, osd.ShadowColor), 20);
  EXPECT_EQ(CountColour(bmp, osd.Color3), 0);
  EXPECT_EQ(qAlpha(bmp.pixel(bmp.width() - 1, bmp.height() - 1)), 0);
  EXPECT_EQ(qAlpha(bmp.pixel(5, 5)), 0) << "the text starts 30 pixels in";
  // Painted over the panel's top-left corner, on top of what the panel paints.
  QWidget* overlay = osd.Overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->parentWidget(), panel_);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(overlay->pos(), QPoint(player.Placement.destLeft, player.Placement.destTop));
  const QImage shot = panel_->grab().toImage();
  EXPECT_GT(CountColour(shot, osd.Color2), 50) << "the text shows in the panel";

  // Shown until its second is up (the timer's span, not the wall clock's),
  // gone after it.
  EXPECT_TRUE(osd.HideTimerActive());
  EXPECT_EQ(osd.HideTimerInterval(), 1000);
  QElapsedTimer t;
  t.start();
  while (osd.IsShown() && t.elapsed() < test::HangBoundMs(3000)) RunEventsFor(20);
  EXPECT_FALSE(osd.IsShown());
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(CountColour(panel_->grab().toImage(), osd.Color2), 0);

  // A new text cancels the pending hide of the one before.
  player.ShowOsdText(QStringLiteral("Player Volume : 50"), 0, 0);
  player.ShowOsdText(QStringLiteral("Wave Volume : 70"), 3, 0);
  EXPECT_EQ(osd.HideTimerInterval(), 9000);
  EXPECT_GT(CountColour(osd.Bitmap(), osd.Color3), 50);
  EXPECT_EQ(CountColour(osd.Bitmap(), osd.TextColor), 0);
  player.Close(0);
}

TEST_F(PlayerOsd, TheBitmapIsCutOffWhereThePictureIsSmaller) {
  SDXMediaPlayClass player(1);
  Open(player);
  panel_->resize(2600, 1500);
  struct Row {
    QRect video;
    QRect overlay;
  } rows[] = {{QRect(0, 0, 640, 360), QRect(0, 0, 640, 80)},
              {QRect(10, 20, 2560, 1440), QRect(10, 20, 1200, 80)},
              {QRect(0, 0, 320, 40), QRect(0, 0, 320, 40)}};
  for (const Row& r : rows) {
    player.Placement.destLeft = r.video.left();
    player.Placement.destTop = r.video.top();
    player.Placement.destWidth = r.video.width();
    player.Placement.destHeight = r.video.height();
    player.ShowOsdText(QStringLiteral("Skip frames"), 1, 0);
    ASSERT_NE(player.Osd->Overlay(), nullptr);
    EXPECT_EQ(player.Osd->Overlay()->geometry(), r.overlay) << r.video.width();
  }
  player.Close(0);
}

TEST_F(PlayerOsd, NothingShowsWithoutARendererAndNothingFiresAfterClose) {
  // A display that was never attached, or a player without a file, shows nothing.
  SDXMP_OSDClass loose(nullptr, 1280);
  loose.Show(QStringLiteral("x"), 0, 0);
  EXPECT_FALSE(loose.IsShown());
  EXPECT_FALSE(loose.HideTimerActive());
  SDXMediaPlayClass player(1);
  player.VideoPanel = panel_;
  player.ShowOsdText(QStringLiteral("x"), 0, 0);
  EXPECT_FALSE(player.Osd->IsShown());
  EXPECT_EQ(player.Osd->Overlay(), nullptr);

  // Closing the graph while a text shows stops the hide timer and removes
  // the overlay before the renderer goes; nothing runs afterwards.
  Open(player);
  player.ShowOsdText(QStringLiteral("Rate x4.00"), 2, 0);
  ASSERT_TRUE(player.Osd->HideTimerActive());
  player.Close(0);
  EXPECT_FALSE(player.Osd->HideTimerActive());
  EXPECT_FALSE(player.Osd->IsShown());
  EXPECT_EQ(player.Osd->Overlay(), nullptr);
  EXPECT_EQ(panel_->findChild<QWidget*>(QStringLiteral("OsdOverlay")), nullptr);
  player.ShowOsdText(QStringLiteral("x"), 0, 0);
  EXPECT_FALSE(player.Osd->IsShown()) << "released: silent until the next graph";

  // The panel going away while a text shows leaves the timer harmless.
  Open(player);
  player.ShowOsdText(QStringLiteral("Rate x4.00"), 0, 0);
  delete panel_;
  panel_ = nullptr;
  QElapsedTimer t;
  t.start();
  while (player.Osd->HideTimerActive() && t.elapsed() < test::HangBoundMs(3000)) RunEventsFor(20);
  EXPECT_FALSE(player.Osd->HideTimerActive()) << "the hide ran without its panel";
  player.Close(0);
}

// A renderer whose picture arrives after `late` requests (never when -1).
// Each request moves `clock`, when given, on by 10 ms: the time one asking
// takes, so that a capture's wait is counted in requests, not measured.
class FrameRenderer : public test::RendererFrameStub {
 public:
  FrameRenderer(int late, QImage picture) : late_(late), picture_(std::move(picture)) {}
  HRESULT GetCurrentFrame(QImage* frame) override {
    ++requests;
    if (clock) *clock += 10;
    if (late_ < 0 || requests <= late_) return VFW_E_NOT_PAUSED;
    *frame = picture_;
    return S_OK;
  }
  int requests = 0;
  uint32_t* clock = nullptr;

 private:
  int late_;
  QImage picture_;
};

TEST_F(PlayerOsd, CaptureAsksAgainWhileThePictureIsOnItsWayAndGivesUpCleanly) {
  QImage picture(6, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) picture.setPixel(x, y, qRgb(40 * x, 60 * y, 200));
  // The capture's clock is the renderer's: 10 ms pass per request. With a
  // 150 ms time-out a picture that never comes is asked for 16 times (the
  // 16th request ends 160 ms after the first began).
  struct Row {
    int late;
    bool ok;
    int requests;
    int32_t tryMs, totalMs;
  } rows[] = {{0, true, 1, 10, 10}, {3, true, 4, 10, 40}, {14, true, 15, 10, 150}, {-1, false, 16, 10000, 10000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.late);
    SDXMediaPlayClass player(1);
    player.CaptureTimeoutMs = 150;
    uint32_t now = 100000;
    player.CaptureClock = [&now] { return now; };
    auto* renderer = new FrameRenderer(r.late, picture);
    renderer->AddRef();
    renderer->clock = &now;
    player.VideoRenderer = renderer;
    uint8_t* image = reinterpret_cast<uint8_t*>(1);
    int32_t size = -1, tryMs = -1, totalMs = -1;
    EXPECT_EQ(player.GetCurrentImage(&image, &size, &tryMs, &totalMs), r.ok);
    EXPECT_EQ(renderer->requests, r.requests) << "asked again until the time-out, and no more";
    EXPECT_EQ(tryMs, r.tryMs);
    EXPECT_EQ(totalMs, r.totalMs);
    if (r.ok) {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(image) % 64, 0u);
      EXPECT_EQ(size, 40 + 6 * 4 * 4);
      BITMAPINFOHEADER h;
      std::memcpy(&h, image, sizeof h);
      EXPECT_EQ(h.biWidth, 6);
      EXPECT_EQ(h.biHeight, 4);
      EXPECT_EQ(h.biBitCount, 32);
      EXPECT_EQ(PackedDibLength(h), size);
      // Bottom-up rows of B, G, R, X: the first row is the picture's last.
      const uint8_t* px = image + 40;
      EXPECT_EQ(px[0], 200);
      EXPECT_EQ(px[1], 180);
      EXPECT_EQ(px[2], 0);
      SDXMediaPlayClass::FreeImage(&image);
      EXPECT_EQ(image, nullptr);
    } else {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(size, 0);
    }
    player.VideoRenderer = nullptr;
    renderer->Release();
  }
}

TEST_F(PlayerOsd, CaptureFailsWithoutAPictureInterfaceAndTheDemultiplexerIsFoundByName) {
  SDXMediaPlayClass player(1);
  uint8_t* image = nullptr;
  int32_t size = 0, tryMs = 0, totalMs = 0;
  EXPECT_FALSE(player.GetCurrentImage(&image, &size, &tryMs, &totalMs)) << "no file";
  EXPECT_EQ(tryMs, 10000);
  EXPECT_FALSE(player.HasMpeg2Demultiplexer());
  Open(player);
  // The scripted renderer offers no picture.
  EXPECT_FALSE(player.GetCurrentImage(&image, &size, &tryMs, &totalMs));
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(totalMs, 10000);
  EXPECT_FALSE(player.GetCurrentImage(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(player.HasMpeg2Demultiplexer());
  // Found by its name, lower-cased and trimmed.
  auto* demux = new FrameRenderer(-1, QImage());
  demux->AddRef();
  ASSERT_TRUE(SUCCEEDED(player.Graph->AddFilter(demux, u"  Some MPEG-2 Demultiplexer ")));
  EXPECT_TRUE(player.HasMpeg2Demultiplexer());
  player.Graph->RemoveFilter(demux);
  demux->Release();
  EXPECT_FALSE(player.HasMpeg2Demultiplexer());
  player.Close(0);
}

}  // namespace
}  // namespace orv
