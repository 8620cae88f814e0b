/*
 * Checks the arithmetic that places dialogs and message boxes, sizes buttons and scrolls lists.
 * The table tests feed plain sizes, rectangles and cursor points to the position functions, so
 * their results do not depend on the real screen. The PlacementWidgets tests then run the widget
 * versions on real widgets, where fonts, window origins and the actual cursor come into play. The
 * two placement tables also print each result, so a failing row can be compared with its
 * neighbours.
 */
#include "foundation/Placement.h"

#include <cstdio>
#include <iostream>

#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <gtest/gtest.h>

#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

TEST(PlacementMsgBox, ResetMarksEveryValueUnset) {
  TMsgBoxPlacement p;
  p.CenterX = 5;
  // Zero is a real coordinate, so Reset must replace it with the marker as well; the marker is the
  // lowest int32_t value.
  p.MaxBottom = 0;
  p.Reset();
  for (int32_t v : {p.CenterX, p.MinLeft, p.MaxRight, p.CenterY, p.MinTop, p.MaxBottom}) {
    EXPECT_EQ(static_cast<uint32_t>(v), 0x80000000u);
  }
}

TEST(PlacementButton, SizeFollowsCaptionWithMinimums) {
  struct Case { QSize text; QSize expected; };
  // The margins are 24 across and 12 down: 100 x 16 gives 124 x 28. A width of 65 would give 89,
  // so the minimum of 90 applies, while 66 reaches 90 exactly.
  const Case cases[] = {
      {{65, 12}, {90, 25}},    // small caption: both minimums
      {{66, 13}, {90, 25}},    // at the limits: extent + margins
      {{100, 16}, {124, 28}},  // large caption
      {{0, 0}, {90, 25}},
  };
  for (const Case& c : cases) EXPECT_EQ(ButtonSizeForCaption(c.text), c.expected) << c.text.width();
}

// Table of PlaceFormBeside results on a 1920 x 1080 screen.
TEST(PlacementBeside, ExamplesOnFullHdScreen) {
  struct Case {
    const char* what;
    QSize form;
    QRect ref;
    bool cx, cy;
    QPoint expected;
  };
  const QSize screen(1920, 1080);
  // Beside a reference on the left, x is the largest of three values: the screen middle less the
  // form width, the reference's left plus 30, and its right plus 30 less the form width. For the
  // wide reference these are 560, 130 and 1000 + 30 - 400 = 630, so 630 wins. Beside a reference
  // on the right, x is the smaller of 960 and its left less 30. Centring divides toward zero: 500
  // + (301 - 400) / 2 = 500 - 49 = 451.
  const Case cases[] = {
      {"reference in right half: left at middle of screen", {400, 300}, {1500, 100, 300, 200}, false, false, {960, 240}},
      {"reference in right half, middle too far right: 30 before it", {400, 300}, {970, 100, 300, 200}, false, false, {940, 240}},
      {"reference at left, form ends at screen middle", {400, 300}, {100, 100, 300, 200}, false, false, {560, 240}},
      {"reference wide: form clears its right edge by 30", {400, 300}, {100, 100, 900, 200}, false, false, {630, 240}},
      {"form reaches past the middle: stays at reference + 30", {900, 300}, {100, 100, 300, 200}, false, false, {130, 240}},
      {"reference in lower half: top at middle", {400, 300}, {100, 700, 300, 200}, false, false, {560, 540}},
      {"low form ends at middle", {400, 100}, {100, 100, 300, 200}, false, false, {560, 440}},
      {"low form clears a tall reference's bottom by 30", {400, 100}, {100, 100, 300, 450}, false, false, {560, 480}},
      {"centred over the reference, rounding toward zero", {400, 300}, {500, 300, 301, 201}, true, true, {451, 251}},
      {"centred, odd difference of one", {401, 301}, {500, 300, 400, 300}, true, true, {500, 300}},
      {"near the right edge: 20 pixels inside", {400, 300}, {1700, 100, 300, 200}, true, false, {1500, 240}},
      {"near the bottom: 50 pixels inside", {400, 300}, {100, 900, 300, 200}, false, true, {560, 730}},
      {"form larger than the screen: 20, 20", {2000, 1200}, {100, 100, 300, 200}, false, false, {20, 20}},
      {"maximized reference: centred on it, not in the far corner", {400, 300}, {0, 0, 1920, 1080}, false, false, {760, 390}},
      {"maximized below a panel: centred on its work area", {400, 300}, {0, 28, 1920, 1052}, false, false, {760, 404}},
      {"reference as wide as the screen only: centred across, beside it down", {400, 300}, {0, 100, 1920, 200}, false, false, {760, 240}},
  };
  // The header goes through cout and the rows through printf; the two keep their order because the
  // standard streams are synchronized by default.
  std::cout << "  form      | reference          | centre | placed at   | case\n";
  for (const Case& c : cases) {
    const QPoint got = PlaceBesidePosition(c.form, c.ref, screen, c.cx, c.cy);
    EXPECT_EQ(got, c.expected) << c.what;
    std::printf("  %4dx%-4d | %4d,%4d %4dx%-4d | %d %d    | %5d,%5d | %s\n", c.form.width(), c.form.height(),
                c.ref.x(), c.ref.y(), c.ref.width(), c.ref.height(), c.cx, c.cy, got.x(), got.y(), c.what);
  }
}

// Table of PlaceFormAt results: screen and desktop 1920 x 1080, cursor far away
// unless a case moves it.
TEST(PlacementAt, ExamplesWithAndWithoutRequest) {
  // Builds a request with only the named fields set; the others keep their unset marker and so
  // have no effect.
  auto with = [](auto fill) {
    TMsgBoxPlacement p;
    fill(p);
    return p;
  };
  struct Case {
    const char* what;
    QSize form;
    QRect owner;
    TMsgBoxPlacement placement;
    bool usePlacement;
    QPoint cursor;
    QPoint expected;
  };
  // Lies outside every form in the table, so the cursor rule does not apply to these rows.
  const QPoint away(-1000, -1000);
  // The steps build on each other: centre, then the Min limits, then the Max limits, then the
  // cursor, then the desktop edges. With MinLeft 800 and MaxRight 1000, x first rises to 800 and
  // then drops to 1000 - 400 = 600. With the cursor at y 500 inside a form spanning 390 to 690,
  // the bottom moves to 505 and the top to 205. The tall form is lifted to 205 - 700 = -495, off
  // the desktop, and so ends at 25.
  const Case cases[] = {
      {"screen centre", {400, 300}, {}, {}, false, away, {760, 390}},
      {"owner control: its centre, 25 above", {400, 300}, {100, 100, 800, 600}, {}, false, away, {300, 225}},
      {"empty request changes nothing", {400, 300}, {}, {}, true, away, {760, 390}},
      {"CenterX and CenterY", {400, 300}, {}, with([](auto& p) { p.CenterX = 500; p.CenterY = 400; }), true, away, {300, 250}},
      {"MinLeft and MinTop raise the corner", {400, 300}, {}, with([](auto& p) { p.MinLeft = 1000; p.MinTop = 500; }), true, away, {1000, 500}},
      {"MinLeft below the position does nothing", {400, 300}, {}, with([](auto& p) { p.MinLeft = 100; }), true, away, {760, 390}},
      {"MaxRight and MaxBottom pull it back", {400, 300}, {}, with([](auto& p) { p.MaxRight = 900; p.MaxBottom = 600; }), true, away, {500, 300}},
      {"MaxRight wins over MinLeft", {400, 300}, {}, with([](auto& p) { p.MinLeft = 800; p.MaxRight = 1000; }), true, away, {600, 390}},
      {"cursor inside: bottom edge 5 below it", {400, 300}, {}, {}, false, {900, 500}, {760, 205}},
      {"cursor on the last pixel row", {400, 300}, {}, {}, false, {900, 689}, {760, 394}},
      {"cursor just below the form", {400, 300}, {}, {}, false, {900, 690}, {760, 390}},
      {"off the left: desktop left + 25", {400, 300}, {}, with([](auto& p) { p.CenterX = 0; }), true, away, {25, 390}},
      {"off the right: 25 inside", {400, 300}, {}, with([](auto& p) { p.CenterX = 1900; }), true, away, {1495, 390}},
      {"off the top: desktop top + 25", {400, 300}, {}, with([](auto& p) { p.MaxBottom = 100; }), true, away, {760, 25}},
      {"tall form lifted above the cursor, off the top: top + 25", {400, 700}, {}, {}, false, {900, 200}, {760, 25}},
      {"off the bottom: 25 inside", {400, 300}, {}, with([](auto& p) { p.MinTop = 1000; }), true, away, {760, 755}},
  };
  for (const Case& c : cases) {
    PlaceAtInput in;
    in.formSize = c.form;
    in.screen = QRect(0, 0, 1920, 1080);
    in.desktop = in.screen;
    in.ownerClient = c.owner;
    in.cursor = c.cursor;
    // A null placement means no request; the "empty request" row passes a real but unset one and
    // must give the same position.
    in.placement = c.usePlacement ? &c.placement : nullptr;
    const QPoint got = PlaceFormAtPosition(in);
    EXPECT_EQ(got, c.expected) << c.what;
    std::printf("  %5d,%5d | %s\n", got.x(), got.y(), c.what);
  }
}

TEST(PlacementScroll, TargetOffsetsByPosition) {
  struct Case { int top, bottom, height, header, position, expected; };
  // A positive result scrolls down. Position 0 puts the item 1 pixel below the header: 200 - 20 -
  // 1 = 179. Position 1 centres it: the top belongs at 400 / 2 - 16 / 2 = 192, so the list moves
  // by 8. Position 7 gives the same as position 2, -153.
  const Case cases[] = {
      {200, 216, 400, 20, 0, 179},  // with headers: 21 below the top
      {200, 216, 400, 0, 0, 199},   // without: 1 below
      {200, 216, 400, 20, 1, 200 - (200 - 8)},
      {200, 216, 400, 20, 2, 200 - (400 - 17 - 30)},
      {200, 216, 400, 20, 7, 200 - (400 - 17 - 30)},
      {10, 26, 400, 20, 0, -11},    // item above the target scrolls back
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FocusedItemScrollDelta(c.top, c.bottom, c.height, c.header, c.position), c.expected)
        << c.top << " pos " << c.position;
  }
}

TEST(PlacementWidgets, PlaceFormAtKeepsAParentedDialogOnItsOwner) {
  test::EnsureUiApp();
  QWidget owner;
  owner.setGeometry(100, 100, 800, 600);
  owner.show();
  QWidget form(&owner, Qt::Dialog);
  form.resize(200, 100);
  TMsgBoxPlacement p;
  // Centring on the owner would give x = 100 + (800 - 200) / 2 = 400, so this limit is what moves
  // the form to 600.
  p.MinLeft = 600;
  PlaceFormAt(&form, &p);
  const QPoint ownerOrigin = owner.mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(form.pos().x(), 600);
  // The real cursor may happen to be over the form, and the cursor rule then changes y; the
  // vertical check is made only when it is not.
  if (!form.geometry().contains(QCursor::pos())) {
    EXPECT_EQ(form.pos().y(), ownerOrigin.y() + (600 - 100) / 2 - 25);
  }
}

TEST(PlacementWidgets, FitButtonUsesFormFont) {
  test::EnsureUiApp();
  QWidget form;
  QPushButton shortButton(QStringLiteral("OK"), &form);
  FitButtonToCaption(&form, &shortButton);
  const QFontMetrics metrics(form.font());
  EXPECT_EQ(shortButton.width(), 90);
  // The expected height follows the font of the machine running the test: below 13 pixels the
  // minimum of 25 applies, otherwise the font height plus 12.
  EXPECT_EQ(shortButton.height(), metrics.height() < 13 ? 25 : metrics.height() + 12);
  QPushButton longButton(QStringLiteral("A rather long caption for a button (&N)"), &form);
  FitButtonToCaption(&form, &longButton);
  // The ampersand only marks the shortcut key and is not drawn, so the width is measured without
  // it.
  EXPECT_EQ(longButton.width(), metrics.horizontalAdvance("A rather long caption for a button (N)") + 24);
}

TEST(PlacementWidgets, ScrollFocusedItemBringsItemBelowHeader) {
  test::EnsureUiApp();
  QTreeWidget list;
  list.setHeaderLabels({QStringLiteral("Name")});
  // The scroll distance is in pixels; in per-item mode the scroll bar would count rows instead.
  list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  for (int i = 0; i < 200; ++i) list.addTopLevelItem(new QTreeWidgetItem({QString::number(i)}));
  list.resize(300, 400);
  list.show();
  // Row 120 of 200 has plenty of rows on both sides, so the ends of the scroll range do not cut
  // the movement short.
  list.setCurrentItem(list.topLevelItem(120));
  ScrollFocusedItem(&list, 0);
  const QRect item = list.visualRect(list.currentIndex());
  EXPECT_EQ(item.top(), 1);  // one pixel below the header, which the viewport starts under
  ScrollFocusedItem(&list, 1);
  const QRect middle = list.visualRect(list.currentIndex());
  const int viewportTop = list.viewport()->geometry().top();
  // visualRect counts from the viewport, which starts below the header, while the centre is taken
  // from the whole list's height; adding the viewport's top brings both to the same origin.
  EXPECT_EQ(viewportTop + middle.top(), list.height() / 2 - middle.height() / 2);
  list.setCurrentItem(nullptr);
  ScrollFocusedItem(&list, 0);  // no focused item: nothing happens, no crash
}

}  // namespace
}  // namespace orv
