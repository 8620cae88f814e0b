// Frame capture and the on-screen display on the GStreamer back end,
// headless: the picture the player hands out for a position is the frame
// ffmpeg decodes for that position, and a renderer without a picture fails
// the capture at once instead of waiting.

#include <gtest/gtest.h>

#include "player/tests/gst/GstPlayerTest.h"

#include <QApplication>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/MessageBoxes.h"
#include "platform/dshow/FilterRegistry.h"
#include "platform/dshow/gst/GstGraph.h"
#include "player/FrameCapture.h"
#include "player/SDXMediaPlayClass.h"
#include "testsupport/Fixtures.h"

// Library constructors of the GStreamer stack allocate once per process when
// their plugins load; those blocks are not ours to free. The font
// configuration library keeps caches once a widget has measured text.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orv {
namespace {

constexpr int kWidth = 160, kHeight = 120;

// Two seconds of H.264 at 25 frames a second, a keyframe every second; the
// moving shapes make neighbouring frames differ clearly.
QString TinyH264Mp4() {
  return QString::fromStdString(test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-g", "25", "-f", "mp4"},
      "mp4"));
}

// Frame n as ffmpeg decodes it: top-down rows of B, G, R, A.
std::string FfmpegFrame(const QString& file, int n) {
  std::string out;
  const int rc = test::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", file.toStdString(), "-vf",
                                   "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f", "rawvideo",
                                   "-pix_fmt", "bgra", "-"},
                                  &out);
  EXPECT_EQ(rc, 0);
  return out;
}

// PSNR of the colour channels of a packed 32-bit bitmap against a top-down
// BGRA picture of the same size.
double Psnr(const uint8_t* dib, int32_t dibSize, const std::string& reference) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  if (h.biWidth != kWidth || std::abs(h.biHeight) != kHeight || h.biBitCount != 32) return 0;
  if (dibSize < int32_t(sizeof h) + kWidth * kHeight * 4 || reference.size() != size_t(kWidth * kHeight * 4)) return 0;
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const int dibRow = h.biHeight > 0 ? kHeight - 1 - y : y;
    const uint8_t* a = dib + sizeof h + size_t(dibRow) * kWidth * 4;
    const auto* b = reinterpret_cast<const uint8_t*>(reference.data()) + size_t(y) * kWidth * 4;
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a[x * 4 + c]) - double(b[x * 4 + c]);
        sum += d * d;
      }
  }
  const double mse = sum / (kWidth * kHeight * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class PlayerCaptureGst : public test::GstPlayerTest {
 protected:
  static void Prepare(SDXMediaPlayClass& p) {
    p.SleepFn = [](int) {};
    p.AutoPlay = false;
    p.PlayOnFromSelStart = false;
  }
  // Seeks and waits for the picture of the new position: another picture
  // than before that then stays the same for a while (a loaded machine is slow).
  static void SeekAndSettle(SDXMediaPlayClass& p, double seconds) {
    QImage before, img, prev;
    GstVideoRendererFrames(p.VideoRenderer, nullptr, &before);
    ASSERT_TRUE(p.SetPosition(seconds));
    for (int i = 0; i < 40; ++i) {
      RunEventsFor(100);
      GstVideoRendererFrames(p.VideoRenderer, nullptr, &img);
      if (!img.isNull() && img != before && img == prev) break;
      prev = img;
    }
  }
};

TEST_F(PlayerCaptureGst, TheCapturedPictureIsTheFrameFfmpegDecodesAtThatTime) {
  const QString file = TinyH264Mp4();
  SDXMediaPlayClass player(1);
  Prepare(player);
  ASSERT_TRUE(player.Open(file, 0, false));
  ASSERT_TRUE(player.Play());
  RunEventsFor(100);
  uint8_t* image = nullptr;
  int32_t size = 0, tryMs = 0, totalMs = 0;
  ASSERT_TRUE(player.GetCurrentImage(&image, &size, &tryMs, &totalMs));
  EXPECT_EQ(player.StateCode, 4) << "the capture pauses playback";
  SDXMediaPlayClass::FreeImage(&image);
  // Frames inside the first and the second second, a keyframe among them.
  for (int n : {7, 25, 38}) {
    SCOPED_TRACE(n);
    const std::string wanted = FfmpegFrame(file, n);
    SeekAndSettle(player, n / 25.0);
    ASSERT_TRUE(player.GetCurrentImage(&image, &size, &tryMs, &totalMs));
    ASSERT_NE(image, nullptr);
    const double same = Psnr(image, size, wanted);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(image) % 64, 0u);
    EXPECT_EQ(size, 40 + kWidth * kHeight * 4);
    EXPECT_LT(totalMs, 10000);
    const double next = Psnr(image, size, FfmpegFrame(file, n + 1));
    EXPECT_GT(same, 40.0) << "next frame: " << next;
    std::printf("frame %d: %.1f dB, its neighbour %.1f dB\n", n, same, next);
    EXPECT_GT(same, next + 10.0) << "frame " << n << ", not its neighbour";
    SDXMediaPlayClass::FreeImage(&image);
  }
  player.Close(0);
}

TEST_F(PlayerCaptureGst, ARendererWithoutAPictureFailsAtOnce) {
  // A renderer that never streamed: no picture, and none on its way.
  IBaseFilter* renderer = nullptr;
  CLSID clsid{};
  ASSERT_TRUE(GuidFromString(PlayerClsid::VideoRenderer, &clsid));
  ASSERT_TRUE(SUCCEEDED(CreateFilterInstance(clsid, &renderer)));
  ASSERT_NE(renderer, nullptr);
  SDXMediaPlayClass player(1);
  player.VideoRenderer = renderer;
  // The capture's clock counts its readings and moves on 10 ms with each: a
  // capture that waited for a picture would read it until its time-out.
  int readings = 0;
  uint32_t now = 100000;
  player.CaptureClock = [&] {
    ++readings;
    return now += 10;
  };
  uint8_t* image = nullptr;
  int32_t size = -1, tryMs = 0, totalMs = 0;
  EXPECT_FALSE(player.GetCurrentImage(&image, &size, &tryMs, &totalMs));
  EXPECT_LE(readings, 2) << "no wait for a picture that cannot come";
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(tryMs, 10000);
  EXPECT_EQ(totalMs, 10000);
  player.VideoRenderer = nullptr;
  renderer->Release();
}

}  // namespace
}  // namespace orv
