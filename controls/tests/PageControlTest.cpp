/*
 * Checks the page area and the tab painting of TJPageControl against what Qt itself gives. The
 * expected geometry is measured on a real QTabWidget with the same size and tab titles, so no
 * frame width of a style is written into the tests. Painting is checked by grabbing the tab bar
 * into an image and reading single pixels.
 */
#include "controls/PageControl.h"

#include <gtest/gtest.h>

#include <QStackedWidget>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

#include "controls/tests/RenderHelpers.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// The page area a plain tab widget of the same size and pages would give.
QRect PlainPageArea(const QSize& size) {
  QTabWidget plain;
  plain.resize(size);
  plain.addTab(new QWidget, "Folders");
  plain.addTab(new QWidget, "Files");
  plain.show();
  // Showing the widget and running the events lets the pending layout settle; before that the
  // stack's geometry is not final.
  QCoreApplication::processEvents();
  return plain.findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)->geometry();
}

TEST(PageControl, PagesCoverTheBorder) {
  test::EnsureUiApp();
  TJPageControl pages;
  pages.resize(300, 200);
  QWidget* first = new QWidget;
  pages.addTab(first, "Folders");
  pages.addTab(new QWidget, "Files");
  pages.show();
  QCoreApplication::processEvents();
  const QRect plain = PlainPageArea(QSize(300, 200));
  const QRect stack = pages.findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)->geometry();
  // Four pixels more on every side: a plain area 290 wide must come out 298 wide.
  EXPECT_EQ(stack, plain.adjusted(-4, -4, 4, 4));
  // Owner drawing and a new size together force another layout, which must keep the enlarged area.
  pages.SetOwnerDraw(true);
  pages.resize(320, 220);
  QCoreApplication::processEvents();
  EXPECT_EQ(pages.findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly)->geometry(),
            PlainPageArea(QSize(320, 220)).adjusted(-4, -4, 4, 4));
}

TEST(PageControl, OwnDrawnTabs) {
  test::EnsureUiApp();
  TJPageControl pages;
  pages.resize(300, 200);
  pages.addTab(new QWidget, "Folders");
  pages.addTab(new QWidget, "Files");
  pages.setTabEnabled(1, false);
  const QColor inactive(10, 60, 10), active(60, 10, 10), yellow(255, 255, 0);
  pages.TabColor = inactive;
  pages.TabActiveColor = active;
  pages.SetOwnerDraw(true);
  pages.show();
  QCoreApplication::processEvents();
  QTabBar* bar = pages.tabBar();
  const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect tab0 = bar->tabRect(0), tab1 = bar->tabRect(1);
  // The active tab: its colour, the yellow bar on its top three rows.
  EXPECT_EQ(image.pixel(tab0.left() + 1, tab0.top()), active.rgb());
  // The bar keeps two pixels clear at each side: left + 2 and right - 2 are yellow, right - 1 has
  // the tab's colour again.
  EXPECT_EQ(image.pixel(tab0.left() + 2, tab0.top()), yellow.rgb());
  EXPECT_EQ(image.pixel(tab0.right() - 2, tab0.top() + 2), yellow.rgb());
  EXPECT_EQ(image.pixel(tab0.right() - 1, tab0.top() + 2), active.rgb());
  EXPECT_EQ(image.pixel(tab0.left() + 2, tab0.top() + 3), active.rgb());
  // Texts start 5 (active) and 4 pixels into the tab; a disabled page's in grey.
  const QRect text0 = test::BoundsOfColor(image, QColor(Qt::black), tab0);
  ASSERT_FALSE(text0.isNull());
  // Only pixels of exactly the text colour count, so blended glyph edges can move the bounds
  // inward; hence "at least" instead of an equal position.
  EXPECT_GE(text0.left(), tab0.left() + 5);
  EXPECT_GE(text0.top(), tab0.top() + 5);
  EXPECT_EQ(image.pixel(tab1.left(), tab1.bottom()), inactive.rgb());
  const QRect text1 = test::BoundsOfColor(image, QColor(0x80, 0x80, 0x80), tab1);
  ASSERT_FALSE(text1.isNull());
  EXPECT_GE(text1.left(), tab1.left() + 4);
  EXPECT_TRUE(test::BoundsOfColor(image, yellow, tab1).isNull());

  // A handler draws instead: no colours, no bar.
  int calls = 0;
  pages.OnDrawTab = [&](TJPageControl* sender, QPainter&, int, const QRect&, bool) {
    EXPECT_EQ(sender, &pages);
    ++calls;
  };
  const QImage handled = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // One grab paints each of the two tabs once, the disabled one included. No events run between
  // setting the handler and the grab, so no other paint adds to the count.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(test::BoundsOfColor(handled, yellow).isNull());
  EXPECT_TRUE(test::BoundsOfColor(handled, active).isNull());
}

}  // namespace
}  // namespace orv
