/*
 * Checks a track bar in three ways: the answers of its list of key times, the exact pixels it
 * paints, and the flags that tell whether a repaint took place. The painting tests share a bar of
 * fixed size and colours, build the expected picture by hand from the background forward, and
 * mostly compare whole images, so a shift of one pixel fails. Where key times go in out of order,
 * they are sorted before neighbours are looked up or marks are drawn. The last test carries the
 * bar's flags from step to step, so the order of its steps matters.
 */
#include "controls/KsTrackBar.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "controls/ColorValues.h"
#include "controls/tests/RenderHelpers.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RenderWidget;

// The values go in from 200000 down to 1000, so the sort has real work to do. The dropped 201st
// entry shows twice: had 5 been stored, it would also have sorted to index 0 in place of 1000.
TEST(KsTrackBar, KeyListHoldsAtMost200AndAnswersInsideItsSpan) {
  test::EnsureUiApp();
  TKsTrackBar bar;
  for (int i = 0; i < 200; ++i) bar.KeyTimeAdd(1000 * (200 - i));
  bar.KeyTimeAdd(5);  // the 201st is ignored
  EXPECT_EQ(bar.KeyTimeCount, 200);
  bar.KeyTimeSort();
  EXPECT_EQ(bar.KeyTime(0), 1000);
  EXPECT_EQ(bar.KeyTime(199), 200000);

  bar.KeyTimeClear();
  EXPECT_EQ(bar.GetPrevKeyTime(500), -1);
  EXPECT_EQ(bar.GetNextKeyTime(500), -1);
  for (int t : {3000, 1000, 2000}) bar.KeyTimeAdd(t);
  bar.KeyTimeSort();
  struct Case {
    int ms, prev, next;
  };
  // Neighbours are strict: 1000 has 2000 after it and nothing before it. Outside the span 1000 to
  // 3000 both answers are -1, so 999 does not find 1000 as its next key, nor 3001 find 3000 as its
  // previous one.
  const Case cases[] = {{999, -1, -1},    {1000, -1, 2000},  {1500, 1000, 2000}, {2500, 2000, 3000},
                        {3000, 2000, -1}, {3001, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(bar.GetPrevKeyTime(c.ms), c.prev) << c.ms;
    EXPECT_EQ(bar.GetNextKeyTime(c.ms), c.next) << c.ms;
  }
}

// A 220 x 30 bar without 3D edges: channel (8, 7)-(212, 23), usable width 196
// from x 12; key marks from row 11 to 19; one second per 9.8 pixels around
// the centre tick at x 110.
struct BarFixture {
  TKsTrackBar bar;
  QColor background = QColor(1, 2, 3);
  QColor frame = QColor(200, 100, 50);
  BarFixture() {
    bar.resize(220, 30);
    bar.SetCtl3D(false);
    bar.SetColor(background);
    bar.SetColorFocusRect(frame);
    // With this maximum a value v lands at x 12 + v * 196 / 10000, for example 2500 at 61 and 5000
    // at 110.
    bar.SetMax(10000);
    // Nobody draws the thumb, so every pixel is known.
    bar.OnCustomDraw = [](TKsTrackBar*, TKsTrackBarItem item, const QRect&, TCustomDrawState, bool& fix, bool& def) {
      if (item == ksTbItemThumb) fix = def = false;
    };
  }
  // The base that tests paint over, so later fills must follow the bar's own drawing order. The
  // channel rectangle covers x 8 to 211 and y 7 to 22.
  QImage Expected(const QColor& channel) const {
    QImage image(220, 30, QImage::Format_RGB32);
    image.fill(background);
    for (int x = 0; x < 220; ++x) image.setPixel(x, 0, frame.rgb()), image.setPixel(x, 29, frame.rgb());
    for (int y = 0; y < 30; ++y) image.setPixel(0, y, frame.rgb()), image.setPixel(219, y, frame.rgb());
    Fill(image, QRect(8, 7, 204, 16), channel);
    return image;
  }
  static void Fill(QImage& image, const QRect& r, const QColor& c) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) image.setPixel(x, y, c.rgb());
  }
  // Row y2 is left out, unlike the bottom row in Fill: 11 to 19 paints rows 11 to 18.
  static void Column(QImage& image, int x, int y1, int y2, const QColor& c) {
    for (int y = y1; y < y2; ++y) image.setPixel(x, y, c.rgb());
  }
};

TEST(KsTrackBar, PaintsChannelSelectionTicksAndKeyMarks) {
  test::EnsureUiApp();
  BarFixture f;
  f.bar.SetSelStart(2500);
  f.bar.SetSelEnd(5000);
  f.bar.SetDrawTick(true);
  f.bar.SetColorTick(QColor(9, 9, 9));
  f.bar.KeyRangeStart = 0;
  f.bar.KeyRangeCenter = 5000;
  f.bar.KeyRangeEnd = 10000;
  // 9000 goes in first, so the sort is what makes 1000 the first entry with the end mark. 12000
  // would land at 110 + 68 = 178, still on the channel; the window's end at 10000 is what hides
  // it.
  for (int t : {9000, 1000, 5000, 12000}) f.bar.KeyTimeAdd(t);
  f.bar.KeyTimeSort();
  const QImage image = RenderWidget(f.bar);

  QImage expected = f.Expected(ColorFromBgr(0x4F4F4F));
  // Selection 2500..5000: x 61 to 111, less one pixel on each side.
  BarFixture::Fill(expected, QRect(QPoint(62, 8), QPoint(109, 21)), ColorFromBgr(0x3F2F1F));
  // 21 ticks every 9.8 pixels from x 12, rows 17 to 20.
  for (int k = 0; k <= 20; ++k) BarFixture::Column(expected, 12 + static_cast<int>(k * 9.8f), 17, 21, QColor(9, 9, 9));
  // 1000 is the list's first entry: an end mark at x 71; 5000 a normal mark at
  // the centre; 9000 a normal mark at 149; 12000 (last) lies beyond the window.
  const QColor endPen = ColorFromBgr(0x6DC700), normalPen = ColorFromBgr(0xF9CB00);
  // 1000 is four seconds before the centre: -39.2 pixels, cut toward zero to -39, gives x 71. An
  // end mark is one row taller at the top and at the bottom than a normal one.
  BarFixture::Column(expected, 71, 10, 20, endPen);
  BarFixture::Column(expected, 72, 11, 16, endPen);
  BarFixture::Column(expected, 73, 12, 15, endPen);
  BarFixture::Column(expected, 74, 13, 14, endPen);
  // Ticks also stand at x 110 and 149. The marks must come after them: rows 17 and 18 take the
  // mark's colour, while rows 19 and 20 keep the tick's.
  for (int x : {110, 149}) {
    BarFixture::Column(expected, x, 11, 19, normalPen);
    BarFixture::Column(expected, x + 1, 12, 15, normalPen);
    BarFixture::Column(expected, x + 2, 13, 14, normalPen);
  }
  EXPECT_EQ(image, expected);
  EXPECT_TRUE(f.bar.KeyDrawed);
  EXPECT_EQ(f.bar.ChannelLeft, 8);
  EXPECT_EQ(f.bar.ThumbWidth, 11);
}

TEST(KsTrackBar, FocusedColoursAndSelectionColourChoice) {
  test::EnsureUiApp();
  BarFixture f;
  f.bar.SetSelStart(0);
  f.bar.SetSelEnd(10000);
  f.bar.show();
  f.bar.activateWindow();
  // Focus arrives through the event loop, so events are processed and the focus is asserted before
  // colours are compared. An unfocused bar paints its channel in 0x4F4F4F instead of 0x6F6F6F.
  QApplication::setActiveWindow(&f.bar);
  f.bar.setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(f.bar.hasFocus());
  struct Case {
    TKsTBClrChlSelItem item;
    QColor sel;
  };
  const Case cases[] = {{ktbccsiNrm, ColorFromBgr(0x7F3F1F)}, {ktbccsiSpc1, ColorFromBgr(255)}, {ktbccsiSpc2, ColorFromBgr(0xFF0000)}};
  for (const Case& c : cases) {
    f.bar.SetColorChlSelItem(c.item);
    QImage expected = f.Expected(ColorFromBgr(0x6F6F6F));
    // The whole channel is selected: less the one-pixel inset.
    BarFixture::Fill(expected, QRect(QPoint(9, 8), QPoint(210, 21)), c.sel);
    EXPECT_EQ(RenderWidget(f.bar), expected) << int(c.item);
  }
}

TEST(KsTrackBar, EmptySelectionAtMinStillFillsTheChannelStart) {
  test::EnsureUiApp();
  BarFixture f;
  QImage expected = f.Expected(ColorFromBgr(0x4F4F4F));
  // The last filled column is 11 plus the scaled end, here 11 + 0. The fill begins at 9 instead of
  // 13 because a selection starting at the minimum is extended to the channel's start.
  BarFixture::Fill(expected, QRect(QPoint(9, 8), QPoint(11, 21)), ColorFromBgr(0x3F2F1F));
  EXPECT_EQ(RenderWidget(f.bar), expected);
  EXPECT_FALSE(f.bar.KeyDrawed);
  // A range of zero is drawn with a scale over a range of one.
  f.bar.SetMax(0);
  f.bar.SetSelEnd(1);
  expected = f.Expected(ColorFromBgr(0x4F4F4F));
  // One unit over a range of one scales to the full 196 pixels. The fill still ends at 207, short
  // of the 210 reached when the selection ends exactly at the maximum.
  BarFixture::Fill(expected, QRect(QPoint(9, 8), QPoint(11 + 196, 21)), ColorFromBgr(0x3F2F1F));
  EXPECT_EQ(RenderWidget(f.bar), expected);
}

TEST(KsTrackBar, AllKeysDrawsA200msGridInsideTheWindow) {
  test::EnsureUiApp();
  BarFixture f;
  f.bar.AllKeys = true;
  f.bar.KeyRangeStart = 3000;
  f.bar.KeyRangeCenter = 5000;
  f.bar.KeyRangeEnd = 7000;
  f.bar.KeyTimeAdd(0);
  f.bar.KeyTimeAdd(60000);
  const QImage image = RenderWidget(f.bar);
  int columns = 0;
  // Row 18 meets just the first column of a normal mark, since its other two columns end higher
  // up, so each mark counts once. The list's own ends, 0 and 60000, lie outside the window and add
  // no end marks.
  for (int x = 0; x < 220; ++x) columns += image.pixel(x, 18) == ColorFromBgr(0xF9CB00).rgb();
  EXPECT_EQ(columns, 21);  // 3000, 3200, ..., 7000
  EXPECT_EQ(image.pixel(110 + static_cast<int>(-2000 * 0.001L * 9.8f), 18), ColorFromBgr(0xF9CB00).rgb());
}

TEST(KsTrackBar, CustomDrawCanLeaveAnItemUndrawn) {
  test::EnsureUiApp();
  BarFixture f;
  // Clearing this one flag for each item is enough: even the frame and the channel stay away,
  // leaving plain background.
  f.bar.OnCustomDraw = [](TKsTrackBar*, TKsTrackBarItem, const QRect&, TCustomDrawState, bool& fix, bool&) { fix = false; };
  QImage expected(220, 30, QImage::Format_RGB32);
  expected.fill(f.background);
  EXPECT_EQ(RenderWidget(f.bar), expected);
}

TEST(KsTrackBar, RepaintFlags) {
  test::EnsureUiApp();
  TKsTrackBar bar;
  bar.SetTickOffset(4);  // unchanged: nothing
  EXPECT_FALSE(bar.Repainted);
  // While held, a real change is only noted as pending. Releasing the hold paints nothing by
  // itself; the next RepaintForKey does.
  bar.HoldRepaint = true;
  bar.SetTickOffset(5);
  EXPECT_TRUE(bar.RepaintPending);
  EXPECT_FALSE(bar.Repainted);
  bar.HoldRepaint = false;
  bar.RepaintForKey();  // the owed repaint happens
  EXPECT_TRUE(bar.Repainted);
  EXPECT_FALSE(bar.RepaintPending);

  // Empty list: only KeyDrawed or RepaintPending repaint.
  bar.Repainted = false;
  bar.RepaintForKey();
  EXPECT_FALSE(bar.Repainted);
  bar.KeyDrawed = true;
  // The backup remembers that marks were on screen. Without it, clearing KeyDrawed would leave the
  // old marks standing, as the empty list gives no other cause to repaint.
  bar.BackupKeyDrawed();
  bar.KeyDrawed = false;
  bar.RepaintForKey();
  EXPECT_TRUE(bar.Repainted);

  // A key inside the window can show; one outside cannot.
  bar.KeyTimeAdd(15000);
  bar.KeyRangeStart = 0;
  bar.KeyRangeEnd = 10000;
  bar.Repainted = false;
  bar.RepaintForKey();
  EXPECT_FALSE(bar.Repainted);
  bar.KeyRangeEnd = 20000;
  bar.RepaintForKey();
  EXPECT_TRUE(bar.Repainted);
  // Reset by hand so that the repaint just seen cannot pass for a new one. The key at 15000 is
  // still inside the window, so hiding the keys is what prevents the repaint.
  bar.Repainted = false;
  bar.ShowKeys = false;
  bar.RepaintForKey();
  EXPECT_FALSE(bar.Repainted);
}

}  // namespace
}  // namespace orv
