/*
 * Checks a clip tile by painting it into an image and comparing pixels: where the thumbnail lands,
 * where the two texts are repeated, and when the dotted frame appears. The pictures carry their
 * own coordinates as colours, so a wrong crop or offset shows up at the exact pixel. The last test
 * shows the tile on screen instead and counts paint calls, to tell real changes from setters
 * called with the value already held.
 */
#include "controls/MovieClip.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>

#include "controls/tests/RenderHelpers.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RenderWidget;

// A picture whose every pixel tells where it came from.
QImage CodedPicture(int w, int h) {
  // Red holds x and green holds y, so sizes must stay within 256. The fixed blue of 200 keeps
  // picture pixels apart from both the grey background and black.
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x, y, 200));
  return image;
}

const QColor kBackground(48, 48, 48);

struct Placement {
  int srcW, srcH;
  bool stretch;
  QRect target;   // where the picture lands
  QPoint source;  // the picture pixel that lands on target's top left
  bool blackBox;  // the rest of the box is black
};

TEST(MovieClip, ThumbnailPlacement) {
  test::EnsureUiApp();
  // The box is 60 x 45 at (8, 12), and halves are cut down. For 100 x 80 the crop starts at ((100
  // - 60) / 2, (80 - 45) / 2) = (20, 17); for 40 x 30 the picture starts at (8 + 10, 12 + 7) =
  // (18, 19). The last case does both: cropped across, centred down. Stretching is tried only with
  // a picture that fits exactly, so no scaled colours need predicting.
  const Placement cases[] = {
      {60, 45, true, QRect(8, 12, 60, 45), QPoint(0, 0), false},
      {60, 45, false, QRect(8, 12, 60, 45), QPoint(0, 0), false},
      {100, 80, false, QRect(8, 12, 60, 45), QPoint(20, 17), false},  // the centre part
      {40, 30, false, QRect(18, 19, 40, 30), QPoint(0, 0), true},     // centred in black
      {100, 30, false, QRect(8, 19, 60, 30), QPoint(20, 0), true},
  };
  for (const Placement& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << (c.stretch ? " stretched" : ""));
    TMovieClip tile;
    tile.resize(200, 70);
    test::SetBackground(tile, kBackground);
    tile.SetPicStretch(c.stretch);
    tile.SetPicture(CodedPicture(c.srcW, c.srcH));
    const QImage image = RenderWidget(tile);
    const QRect box(8, 12, 60, 45);
    for (int y = 0; y < 70; ++y) {
      // The scan stops at x 78, where the text column begins.
      for (int x = 0; x < 78; ++x) {
        QRgb expected = kBackground.rgb();
        if (c.target.contains(x, y)) {
          // Turns a tile position back into a picture position: for 100 x 80, tile pixel (8, 12)
          // must show picture pixel (20, 17).
          expected = qRgb(x - c.target.left() + c.source.x(), y - c.target.top() + c.source.y(), 200);
        } else if (box.contains(x, y) && c.blackBox) {
          expected = qRgb(0, 0, 0);
        }
        ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
      }
    }
  }
}

TEST(MovieClip, TextsRepeatOnWideTiles) {
  test::EnsureUiApp();
  TMovieClip tile;
  tile.resize(1300, 70);
  test::SetBackground(tile, kBackground);
  const QColor c1(238, 238, 238), c2(187, 187, 170);
  tile.SetColorText1(c1);
  tile.SetColorText2(c2);
  tile.SetText1("clip.mp4");
  tile.SetText2("0:00:01 - 0:00:05 (00:04)");
  const QImage image = RenderWidget(tile);
  const QFontMetrics metrics(tile.font());
  // Each line has its own colour, so its bounds can be found without the other line getting in the
  // way.
  for (const auto& [color, top, text] : {std::tuple{c1, 16, QString("clip.mp4")},
                                         std::tuple{c2, 39, QString("0:00:01 - 0:00:05 (00:04)")}}) {
    const int w = metrics.horizontalAdvance(text) + 2;
    const QRect first(78, top, w, metrics.height());
    const QRect second(878, top, w, metrics.height());
    const QRect a = test::BoundsOfColor(image, color, first);
    const QRect b = test::BoundsOfColor(image, color, second);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    EXPECT_GE(a.left(), 78);
    EXPECT_GE(a.top(), top);
    // The second copy is the first moved 800 pixels right.
    EXPECT_EQ(b, a.translated(800, 0));
    // Equal bounds alone could hide different glyphs, so the pixels are compared as well.
    EXPECT_EQ(image.copy(a), image.copy(b));
    // No third copy at 1678, no text anywhere else.
    EXPECT_EQ(test::BoundsOfColor(image, color), a | b);
  }
}

TEST(MovieClip, DottedFrameOnlyWhenSelectedInAFocusedStrip) {
  test::EnsureUiApp();
  TMovieClip tile;
  tile.resize(100, 70);
  test::SetBackground(tile, kBackground);
  const QColor yellow(255, 255, 0);
  EXPECT_EQ(tile.ColorSelected(), yellow);
  // Selection and parent focus are first tried one at a time, and neither draws the frame alone.
  tile.SetSelected(true);
  EXPECT_TRUE(test::BoundsOfColor(RenderWidget(tile), yellow).isNull());
  tile.SetSelected(false);
  tile.SetParentFocused(true);
  EXPECT_TRUE(test::BoundsOfColor(RenderWidget(tile), yellow).isNull());

  tile.SetSelected(true);
  const QImage image = RenderWidget(tile);
  // The open polyline (2,2) (97,2) (97,67) (2,67) (2,2), every other pixel
  // along the way, starting with the first.
  int step = 0;
  std::vector<QPoint> path;
  // Each leg stops before its end corner, which the next leg supplies, so no corner counts twice.
  // The alternation runs on around the corners: (97,2) is step 95 and stays empty, (97,67) is step
  // 160 and is drawn.
  for (int x = 2; x < 97; ++x) path.emplace_back(x, 2);
  for (int y = 2; y < 67; ++y) path.emplace_back(97, y);
  for (int x = 97; x > 2; --x) path.emplace_back(x, 67);
  for (int y = 67; y > 2; --y) path.emplace_back(2, y);
  QImage expected(100, 70, QImage::Format_RGB32);
  expected.fill(kBackground);
  for (const QPoint& p : path) {
    if (step++ % 2 == 0) expected.setPixel(p, yellow.rgb());
  }
  EXPECT_EQ(image, expected);
}

TEST(MovieClip, RepaintsOnlyOnRealChanges) {
  test::EnsureUiApp();
  TMovieClip tile;
  tile.resize(200, 70);
  int painted = 0;
  tile.OnPaint = [&](TMovieClip*) { ++painted; };
  tile.show();
  // Repaints are queued as events, so several rounds are run before the count is read.
  auto settle = [] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  settle();
  ASSERT_GT(painted, 0);
  tile.SetText1("a.mp4");
  settle();
  int before = painted;
  // All three setters repeat the current state: the same text, not selected, and stretching, which
  // is on from the start.
  tile.SetText1("a.mp4");
  tile.SetSelected(false);
  tile.SetPicStretch(true);
  settle();
  EXPECT_EQ(painted, before);
  tile.SetText1("A.mp4");  // exact comparison
  settle();
  EXPECT_GT(painted, before);
  before = painted;
  tile.SetColorText2(Qt::red);
  settle();
  EXPECT_GT(painted, before);
}

}  // namespace
}  // namespace orv
