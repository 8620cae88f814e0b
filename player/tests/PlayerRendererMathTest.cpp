// Renderer arithmetic: stored codes, the snapped right edge, colour-control
// values and the display size after the picture aspect.

#include <gtest/gtest.h>

#include "player/PlayerRendererMath.h"

namespace orv {
namespace {

TEST(PlayerRendererMath, LegacyRendererCodes) {
  struct Row {
    int32_t in, out;
  } rows[] = {{0, 4096},  {1, 4099},  {2, 4103},    {3, 4105},    {4, 4112},   {5, 4128},
              {9, 4128},  {-1, 4128}, {-999, 4128}, {10, 10},     {4096, 4096}, {4160, 4160}};
  for (const Row& r : rows) EXPECT_EQ(MapLegacyRendererCode(r.in), r.out) << r.in;
}

TEST(PlayerRendererMath, EvrRightEdgeSnapsToFourPixels) {
  struct Row {
    int32_t width;
    float right, want;
  } rows[] = {
      {640, 0.5f, 320.0f / 640},     // 320: a multiple of four
      {640, 321.0f / 640, 320.0f / 640},  // remainder 1 rounds down
      {640, 322.0f / 640, 320.0f / 640},  // remainder 2 rounds down
      {640, 323.0f / 640, 324.0f / 640},  // remainder 3 rounds up
      {643, 1.0f, 1.0f},             // 643 -> 644 clamps to 1
      {640, -0.3f, 0.0f},
  };
  for (const Row& r : rows) EXPECT_FLOAT_EQ(SnapEvrRightEdge(r.width, r.right), r.want) << r.width << " " << r.right;
  EXPECT_FLOAT_EQ(SnapEvrRightEdge(642, 1.0f), 640.0f / 642);
}

TEST(PlayerRendererMath, ProcAmpValuesStayInsideTheRange) {
  // A brightness range of -100..100 around 0, and a contrast range 0..10 around 1.
  EXPECT_FLOAT_EQ(ProcAmpValue(100, -100, 100, 0), 0.0f);
  EXPECT_FLOAT_EQ(ProcAmpValue(150, -100, 100, 0), 50.0f);
  EXPECT_FLOAT_EQ(ProcAmpValue(200, -100, 100, 0), 99.99f);  // never the maximum itself
  EXPECT_FLOAT_EQ(ProcAmpValue(0, -100, 100, 0), -99.99f);   // never the minimum itself
  EXPECT_FLOAT_EQ(ProcAmpValue(50, -100, 100, 0), -50.0f);
  EXPECT_FLOAT_EQ(ProcAmpValue(200, 0, 10, 1), 9.99f);
  EXPECT_FLOAT_EQ(ProcAmpValue(50, 0, 10, 1), 0.5f);
  EXPECT_FLOAT_EQ(ProcAmpValue(999, -100, 100, 0), 99.99f);  // out-of-range controls are clamped first
}

TEST(PlayerRendererMath, DisplaySizeAfterAspect) {
  struct Row {
    int32_t sw, sh, ax, ay, w, h;
  } rows[] = {
      {720, 576, 16, 9, 1024, 576},   // wide PAL: the width grows
      {720, 576, 4, 3, 768, 576},
      {1920, 1080, 16, 9, 1920, 1080},  // square pixels: unchanged
      {1440, 1080, 4, 3, 1440, 1080},
      {720, 480, 1, 1, 720, 720},     // a narrower aspect grows the height instead
      {720, 576, 99999, 99999, 720, 576},
      {720, 576, 0, 9, 720, 576},
      {0, 0, 16, 9, 1, 1},
  };
  for (const Row& r : rows) {
    int32_t w = 0, h = 0;
    DisplaySizeForAspect(r.sw, r.sh, r.ax, r.ay, &w, &h);
    EXPECT_EQ(w, r.w) << r.sw << "x" << r.sh << " " << r.ax << ":" << r.ay;
    EXPECT_EQ(h, r.h) << r.sw << "x" << r.sh << " " << r.ax << ":" << r.ay;
  }
  int32_t x = 1024, y = 576;
  ReduceAspect(&x, &y);
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 9);
  x = 40;
  y = 33;
  ReduceAspect(&x, &y);
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 33);
}

}  // namespace
}  // namespace orv
