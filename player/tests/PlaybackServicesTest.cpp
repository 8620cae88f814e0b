// The player's small services: the screen-saver keeper's tick rules, the
// picture buffers and packed-bitmap lengths, and the overlay state that all
// players share.

#include <gtest/gtest.h>

#include <QImage>
#include <cstring>

#include "player/FrameCapture.h"
#include "player/OverlaySurface.h"
#include "player/ScreenSaverCtrl.h"

namespace orv {
namespace {

struct Keeper {
  int refreshes = 0;
  SSysScrSaverCtrlClass ctrl{[this] {
    ++refreshes;
    return true;
  }};
  void Ticks(int n) {
    for (int i = 0; i < n && ctrl.TimerRunning(); ++i) ctrl.OnTick();
  }
};

TEST(ScreenSaverCtrl, RefreshesEveryThirtySecondsWhilePlaying) {
  Keeper k;
  k.ctrl.Suppress();
  EXPECT_TRUE(k.ctrl.TimerRunning());
  k.Ticks(95);
  EXPECT_EQ(k.refreshes, 3);  // at 30, 60 and 90 s
  EXPECT_TRUE(k.ctrl.TimerRunning());
}

TEST(ScreenSaverCtrl, PauseLetsTheTimerRunOutWithoutRefreshing) {
  Keeper k;
  k.ctrl.Suppress();
  k.Ticks(10);
  k.ctrl.Restore();
  k.Ticks(29);
  EXPECT_TRUE(k.ctrl.TimerRunning());
  k.Ticks(1);
  EXPECT_FALSE(k.ctrl.TimerRunning());  // stopped at the 30th tick after the pause
  EXPECT_EQ(k.refreshes, 0);
}

TEST(ScreenSaverCtrl, ASecondPlayRestartsTheCount) {
  Keeper k;
  k.ctrl.Suppress();
  k.Ticks(5);
  k.ctrl.Suppress();
  k.Ticks(29);
  EXPECT_EQ(k.refreshes, 0);
  k.Ticks(1);
  EXPECT_EQ(k.refreshes, 1);  // 30 s after the second call
}

TEST(FrameCapture, AlignedBuffersAndTheirLimits) {
  for (int64_t length : {int64_t(1), int64_t(40), int64_t(4096), int64_t(100000)}) {
    uint8_t* p = AlignedAlloc(length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_GE(p[-1], 1);
    EXPECT_LE(p[-1], 64);
    std::memset(p, 0xAB, size_t(length));
    FreeImage(&p);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(AlignedAlloc(0), nullptr);
  EXPECT_EQ(AlignedAlloc(kMaxImageRequest + 1), nullptr);
  FreeImage(nullptr);  // a null reference and a null pointer are left alone
  uint8_t* none = nullptr;
  FreeImage(&none);
}

BITMAPINFOHEADER Header(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t sizeImage,
                        uint32_t clrUsed = 0) {
  BITMAPINFOHEADER b{};
  b.biSize = 40;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = compression;
  b.biSizeImage = sizeImage;
  b.biClrUsed = clrUsed;
  return b;
}

TEST(FrameCapture, PackedBitmapLengths) {
  struct Case {
    const char* name;
    BITMAPINFOHEADER h;
    int64_t length;
  };
  const Case cases[] = {
      {"8-bit palette, 16 colours used", Header(16, 16, 8, 0, 256, 16), 40 + 64 + 256},
      {"8-bit palette, all colours", Header(16, 16, 8, 0, 256), 40 + 1024 + 256},
      {"32-bit bit fields", Header(4, 4, 32, 3, 64), 40 + 12 + 64},
      {"24-bit, image size 0: rows padded to 4 bytes", Header(3, 2, 24, 0, 0), 40 + 12 * 2},
      {"top-down rows, size 0", Header(3, -2, 24, 0, 0), 40 + 12 * 2},
      {"compressed with size 0: unmeasurable", Header(16, 16, 24, 0x34363248, 0), -1},
      {"zero width, size 0", Header(0, 16, 24, 0, 0), -1},
      {"over the request limit", Header(65536, 65536, 32, 0, 0), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PackedDibLength(c.h), c.length) << c.name;
}

TEST(FrameCapture, CopiesOnlyWhatIsThere) {
  const BITMAPINFOHEADER h = Header(4, 4, 32, 0, 0);
  std::vector<uint8_t> dib(40 + 64, 0x5A);
  std::memcpy(dib.data(), &h, sizeof h);
  uint8_t* image = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(CopyPackedDib(dib.data(), dib.size(), &image, &size));
  EXPECT_EQ(size, 104);
  EXPECT_EQ(std::memcmp(image, dib.data(), dib.size()), 0);
  FreeImage(&image);
  // A header that claims more than the renderer handed over is refused.
  EXPECT_FALSE(CopyPackedDib(dib.data(), dib.size() - 1, &image, &size));
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_FALSE(CopyPackedDib(dib.data(), 39, &image, &size));
}

TEST(FrameCapture, FramesBecomeBottomUpBitmaps) {
  QImage frame(3, 2, QImage::Format_RGB32);
  frame.setPixel(0, 0, qRgb(255, 0, 0));    // top-left red
  frame.setPixel(2, 1, qRgb(0, 0, 255));    // bottom-right blue
  uint8_t* image = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(PackDibFromImage(frame, &image, &size));
  EXPECT_EQ(size, 40 + 3 * 2 * 4);
  BITMAPINFOHEADER h;
  std::memcpy(&h, image, sizeof h);
  EXPECT_EQ(h.biWidth, 3);
  EXPECT_EQ(h.biHeight, 2);
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(PackedDibLength(h), size);
  const uint8_t* bottomRow = image + 40;
  const uint8_t* topRow = image + 40 + 12;
  EXPECT_EQ(topRow[2], 255);        // R of the top-left pixel, stored B, G, R, X
  EXPECT_EQ(bottomRow[8 + 0], 255);  // B of the bottom-right pixel
  FreeImage(&image);
  EXPECT_FALSE(PackDibFromImage(QImage(), &image, &size));
}

TEST(OverlaySurface, NoOverlayIsHeldAndTheLayerKeepsItsOwner) {
  QWidget* box = reinterpret_cast<QWidget*>(uintptr_t(0x1000));  // only compared with null
  ClaimOverlay(7, nullptr);
  EXPECT_FALSE(OverlayLayerLoaded());
  ClaimOverlay(7, box);
  EXPECT_TRUE(OverlayLayerLoaded());
  EXPECT_EQ(OverlayLayerOwner(), 7u);
  EXPECT_FALSE(OverlayHeld());  // no overlay support: nothing held, layer stays loaded
  ClaimOverlay(9, box);         // a second player's claim
  EXPECT_EQ(OverlayLayerOwner(), 7u);
  DropOverlay(9);  // leaves the first player's layer loaded
  EXPECT_TRUE(OverlayLayerLoaded());
  DropOverlay(7);
  EXPECT_FALSE(OverlayLayerLoaded());
  EXPECT_EQ(OverlayLayerOwner(), 0u);
}

}  // namespace
}  // namespace orv
