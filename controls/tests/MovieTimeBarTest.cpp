#include "controls/MovieTimeBar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>

#include "controls/tests/RenderHelpers.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RenderWidget;

TEST(MovieTimeBar, ConvertsWithTheDefaultScale) {
  test::EnsureUiApp();
  TMovieTimeBar bar;
  EXPECT_EQ(bar.TickInterval(), 5);
  EXPECT_EQ(bar.TickSubTicks(), 20);
  EXPECT_EQ(bar.TickTimeSec(), 60);
  struct Case {
    int32_t ms;
    int x;
  };
  // Times on an exact pixel boundary fall to the pixel before where the
  // extended-precision thousandth makes the product fall short.
  const Case cases[] = {{0, 1}, {1, 1}, {599, 1}, {600, 2}, {601, 2}, {30000, 50}, {60000, 100}, {3600000, 6000}};
  for (const Case& c : cases) EXPECT_EQ(bar.GetPosXFromTimeMS(c.ms), c.x) << c.ms;
  EXPECT_EQ(bar.GetPosXFromTimeMS(int64_t{3600000}), 6000);
  EXPECT_EQ(bar.GetTimeMSFromPosX(1), 0);
  EXPECT_EQ(bar.GetTimeMSFromPosX(101), 60000);
  EXPECT_EQ(bar.GetTimeMSFromPosX(0), -600);
}

TEST(MovieTimeBar, OnlyExactPixelBoundariesCanFallBackOnePixel) {
  test::EnsureUiApp();
  TMovieTimeBar bar;
  int fellBack = 0;
  for (int32_t k = 0; k <= 12000; ++k) {
    const int32_t boundary = k * 600;
    const int x = bar.GetPosXFromTimeMS(boundary);
    ASSERT_TRUE(x == k + 1 || (k > 0 && x == k)) << boundary << " -> " << x;
    if (x == k) ++fellBack;
    // Between two boundaries the truncation is exact.
    for (int32_t r : {1, 299, 599}) ASSERT_EQ(bar.GetPosXFromTimeMS(boundary + r), k + 1) << boundary + r;
  }
  EXPECT_GT(fellBack, 0);
  EXPECT_LT(fellBack, 12000);
}

TEST(MovieTimeBar, ExplicitTickTimeAndLongTimes) {
  test::EnsureUiApp();
  TMovieTimeBar bar;
  // Ten seconds per 100 pixels: 100 ms a pixel.
  EXPECT_EQ(bar.GetPosXFromTimeMS(10, int32_t{1050}), 11);
  EXPECT_EQ(bar.GetPosXFromTimeMS(10, int64_t{1050}), 11);
  EXPECT_EQ(bar.GetPosXFromTimeMS(int32_t{1050}), 2);  // the bar's own 60 s unchanged
  // 30 days of clips in one strip stay in range; times past the int32 pixel
  // range are clamped instead of wrapping.
  EXPECT_EQ(bar.GetPosXFromTimeMS(int64_t{30} * 24 * 3600 * 1000 + 1), 30 * 24 * 6000 + 1);
  EXPECT_EQ(bar.GetPosXFromTimeMS(int64_t{1} << 62), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(bar.GetPosXFromTimeMS(1, std::numeric_limits<int64_t>::min()), std::numeric_limits<int32_t>::min() + 1);
}

TEST(MovieTimeBar, SettersKeepTheScaleValid) {
  test::EnsureUiApp();
  TMovieTimeBar bar;
  bar.SetTickInterval(0);
  EXPECT_EQ(bar.TickInterval(), 1);
  EXPECT_EQ(bar.GetTimeMSFromPosX(21), 60000);  // 20 pixels a minute now
  bar.SetTickSubTicks(-3);
  EXPECT_EQ(bar.TickSubTicks(), 1);
  EXPECT_EQ(bar.GetTimeMSFromPosX(2), 60000);
  bar.SetTickInterval(10);
  bar.SetTickSubTicks(10);
  EXPECT_EQ(bar.GetPosXFromTimeMS(int32_t{60000}), 100);
  bar.SetTickTimeSec(0);
  EXPECT_EQ(bar.TickTimeSec(), 1);
  bar.SetTickTimeSec(-5);
  EXPECT_EQ(bar.TickTimeSec(), 1);
  EXPECT_EQ(bar.GetTimeMSFromPosX(101), 1000);
}

// Expected pixel of the default ruler at (x, y) outside the labels.
QRgb ExpectedRulerPixel(int x, int y, int height, QRgb tick, QRgb background) {
  if (x % 5 != 0) return background;
  const int i = (x / 5) % 20;
  int top = height - 20 - 2;
  if (i != 0) top += i % 5 == 0 ? 12 : 16;
  return (y >= top && y < height - 2) ? tick : background;
}

TEST(MovieTimeBar, PaintsTicksAndLabels) {
  test::EnsureUiApp();
  TMovieTimeBar bar;
  bar.resize(303, 30);
  const QColor background(10, 20, 30);
  const QColor tick(0x77, 0x77, 0x66);
  test::SetBackground(bar, background);
  bar.SetColorTick(tick);
  bar.SetColorTimeText(Qt::white);
  int painted = 0;
  bar.OnPaint = [&](TMovieTimeBar* sender) {
    EXPECT_EQ(sender, &bar);
    ++painted;
  };
  const QImage image = RenderWidget(bar);
  EXPECT_EQ(painted, 1);

  const QFontMetrics metrics(bar.font());
  const int labelWidth = metrics.horizontalAdvance("0:00:00");
  // Major ticks at 0, 100, 200 and 300; their labels start 5 right of them at y 5.
  QRect labels[4];
  for (int m = 0; m < 4; ++m) labels[m] = QRect(m * 100 + 5, 5, labelWidth + 2, metrics.height());
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 303; ++x) {
      bool inLabel = false;
      for (const QRect& r : labels) inLabel = inLabel || r.contains(x, y);
      if (inLabel && image.pixel(x, y) != tick.rgb()) continue;
      ASSERT_EQ(image.pixel(x, y), ExpectedRulerPixel(x, y, 30, tick.rgb(), background.rgb())) << x << "," << y;
    }
  }
  // The fourth label would start right of the edge: clipped away.
  for (int m = 0; m < 3; ++m) {
    const QRect text = test::BoundsOfColor(image, Qt::white, labels[m]);
    EXPECT_FALSE(text.isNull()) << m;
    EXPECT_GE(text.left(), m * 100 + 5);
  }
}

TEST(MovieTimeBar, LabelsCountHoursWithoutBound) {
  test::EnsureUiApp();
  TMovieTimeBar bar;
  bar.resize(250, 30);
  test::SetBackground(bar, Qt::black);
  bar.SetColorTimeText(Qt::white);
  bar.SetColorTick(Qt::black);
  bar.SetTickTimeSec(25 * 3600);
  const QImage image = RenderWidget(bar);

  // The second label, drawn by hand at the same place, looks the same.
  QImage expected(250, 30, QImage::Format_RGB32);
  expected.fill(Qt::black);
  {
    QPainter p(&expected);
    p.setFont(bar.font());
    p.setPen(Qt::white);
    p.drawText(QRect(105, 5, 10000, 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, "25:00:00");
  }
  const QRect area(100, 0, 100, 30);
  EXPECT_EQ(image.copy(area), expected.copy(area));
}

TEST(MovieTimeBar, PictureBehindTheTicks) {
  test::EnsureUiApp();
  TMovieTimeBar bar;
  bar.resize(40, 30);
  test::SetBackground(bar, Qt::black);
  bar.SetColorTick(Qt::green);
  bar.SetColorTimeText(Qt::white);
  // Four rows high, so that it ends above the first label (row 5).
  QImage picture(10, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  bar.SetPicture(picture);
  // At its own size in the top left corner.
  QImage image = RenderWidget(bar);
  EXPECT_EQ(image.pixel(9, 3), QColor(Qt::red).rgb());
  EXPECT_EQ(image.pixel(10, 3), QColor(Qt::black).rgb());
  EXPECT_EQ(image.pixel(9, 4), QColor(Qt::black).rgb());
  // Stretched over the whole ruler.
  bar.SetPicStretch(true);
  image = RenderWidget(bar);
  EXPECT_EQ(image.pixel(39, 29), QColor(Qt::red).rgb());
  EXPECT_EQ(image.pixel(1, 1), QColor(Qt::red).rgb());
}

}  // namespace
}  // namespace orv
