// Layout arithmetic of the video panel: fitting, zoom percentages, the kept
// scroll centre and the centred panel.

#include <gtest/gtest.h>

#include "player/PlayerLayout.h"

namespace orv {
namespace {

TEST(PlayerLayout, FitVideoSizeKeepsProportionsWithSinglePrecisionRatios) {
  struct Row {
    int cw, ch, vw, vh;
    bool ok;
    int w, h;
  } rows[] = {
      {800, 600, 1920, 1080, true, 800, 449},  // 800/1920 in single precision falls just short
      {800, 600, 640, 480, true, 800, 600},
      {800, 600, 480, 640, true, 450, 600},
      {1000, 300, 640, 480, true, 400, 300},
      {800, 600, 9, 480, false, -7, -7},  // no video size: nothing changes
      {800, 600, 640, 9, false, -7, -7},
  };
  for (const Row& r : rows) {
    int w = -7, h = -7;
    EXPECT_EQ(FitVideoSize(r.cw, r.ch, r.vw, r.vh, &w, &h), r.ok) << r.vw << "x" << r.vh;
    EXPECT_EQ(w, r.w) << r.vw << "x" << r.vh;
    EXPECT_EQ(h, r.h) << r.vw << "x" << r.vh;
  }
  int w = 0;
  EXPECT_FALSE(FitVideoSize(800, 600, 640, 480, &w, nullptr));
}

TEST(PlayerLayout, ScrollCentreOnlyWhereThereIsSomethingToScroll) {
  double c = 0.5;
  EXPECT_FALSE(ScrollCentre(800, 0, 640, &c));
  EXPECT_DOUBLE_EQ(c, 0.5);
  EXPECT_TRUE(ScrollCentre(801, 100, 1600, &c));  // the half is an integer: 400
  EXPECT_DOUBLE_EQ(c, 500.0 / 1600);
  EXPECT_FALSE(ScrollCentre(800, 0, 0, &c));
}

TEST(PlayerLayout, ZoomModesPlaceThePanel) {
  VideoLayoutInput in;
  in.clientWidth = 800;
  in.clientHeight = 600;

  // Fit without enlarging: a video that fits shows at 100 %, centred.
  in.videoWidth = 640;
  in.videoHeight = 480;
  VideoLayout l = ComputeVideoLayout(in);
  EXPECT_EQ(l.mode, 100);
  EXPECT_EQ(l.width, 640);
  EXPECT_EQ(l.height, 480);
  EXPECT_EQ(l.left, 80);
  EXPECT_EQ(l.top, 60);

  // A larger one is fitted.
  in.videoWidth = 1920;
  in.videoHeight = 1080;
  l = ComputeVideoLayout(in);
  EXPECT_EQ(l.mode, kZoomFit);
  EXPECT_EQ(l.width, 800);
  EXPECT_EQ(l.height, 449);
  EXPECT_EQ(l.left, 0);
  EXPECT_EQ(l.top, 75);

  // 200 %: the panel is cut to the client area, the range is the whole
  // picture and the scroll position stays on the centre shown before.
  in.zoomPercent = 200;
  in.videoWidth = 640;
  in.videoHeight = 480;
  in.hRange = 1280;
  in.hPosition = 240;  // centre (400 + 240) / 1280 = 0.5
  in.vRange = 960;
  in.vPosition = 60;  // centre (300 + 60) / 960 = 0.375
  l = ComputeVideoLayout(in);
  EXPECT_EQ(l.width, 800);
  EXPECT_EQ(l.height, 600);
  EXPECT_EQ(l.hRange, 1280);
  EXPECT_EQ(l.vRange, 960);
  EXPECT_EQ(l.hPosition, 240);
  EXPECT_EQ(l.vPosition, 60);
  EXPECT_EQ(l.left, 0);
  EXPECT_EQ(l.top, 0);

  // A quarter of the horizontal range; the vertical centre is kept.
  in.hCentre = 0.25;
  in.vCentre = -1;
  l = ComputeVideoLayout(in);
  EXPECT_EQ(l.hPosition, 0);  // 1280 * 0.25 - 400 is negative
  EXPECT_EQ(l.vPosition, 60);
  in.hCentre = 0.75;
  l = ComputeVideoLayout(in);
  EXPECT_EQ(l.hPosition, 480);  // 1280 * 0.75 - 400 = 560 is past the last position, 1280 - 800
}

}  // namespace
}  // namespace orv
