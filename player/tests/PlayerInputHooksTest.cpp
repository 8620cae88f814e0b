// Keys and wheel steps reaching the player through the event filters on its
// owner's seek bars, offscreen.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>

#include "controls/KsTrackBar.h"
#include "player/PlayerInputHooks.h"
#include "player/tests/PlayerTestRig.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

void Wheel(QWidget* w, int delta) {
  QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &e);
}

// Runs the event loop until the gathered wheel steps are applied.
void WaitForFlush(const PlayerInputHooks& hooks) {
  QElapsedTimer t;
  t.start();
  while (hooks.WheelChannel != 0 && t.elapsed() < test::HangBoundMs(5000)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(PlayerInputHooks, WheelStepsAreGatheredAndApplied) {
  test::EnsureUiApp();
  SDXMediaPlayClass player(1);
  TKsTrackBar bar, bar2;
  bar.SetMax(10000);
  bar2.SetMax(10000);
  bar2.SetPosition(5000);
  PlayerInputHooks hooks(&player, &bar, &bar2, nullptr);

  struct Row {
    double duration;
    int notches;
    int steps;
  } rows[] = {{3600, 1, 30}, {130, 1, 392}, {3600, 2, 60}};
  for (const Row& r : rows) {
    player.Duration = r.duration;
    bar.SetPosition(1000);
    for (int i = 0; i < r.notches; ++i) Wheel(&bar, 120);
    EXPECT_EQ(bar.Position(), 1000) << "applied only after the gathering delay";
    WaitForFlush(hooks);
    EXPECT_EQ(bar.Position(), 1000 + r.steps) << r.duration << " x" << r.notches;
  }

  // Wheel direction reversed: a notch forward moves back.
  hooks.WheelForward = false;
  player.Duration = 3600;
  bar.SetPosition(1000);
  Wheel(&bar, 120);
  WaitForFlush(hooks);
  EXPECT_EQ(bar.Position(), 1000 - 24);
  hooks.WheelForward = true;

  // The 10-second bar takes its own steps while the player is not playing;
  // a step on the other bar first applies what was gathered.
  Wheel(&bar2, 120);
  Wheel(&bar, 120);
  EXPECT_EQ(bar2.Position(), 5060);
  WaitForFlush(hooks);
  EXPECT_EQ(bar.Position(), 1000 - 24 + 30);

  // The owner may take the step itself.
  player.OnWheelKeyStep = [](SDXMediaPlayClass*, int32_t) { return true; };
  const int before = bar.Position();
  Wheel(&bar, 120);
  WaitForFlush(hooks);
  EXPECT_EQ(bar.Position(), before);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

void Mouse(QWidget* w, QEvent::Type type, int x) {
  const QPointF at(x, w->height() / 2.0);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

TEST(PlayerInputHooks, AClickJumpsTheBarWithoutTenPixelsOfEachSide) {
  struct Row {
    int x, width, max, position;
  } rows[] = {
      {5, 220, 10000, 250},     // 5 pixels from the edge: taken as it is
      {15, 220, 10000, 250},    // 15: reduced by 10
      {110, 220, 10000, 5000},  // the middle of the scale
      {210, 220, 10000, 10000},
      {300, 220, 10000, 10000},  // beyond the scale: the end
      {5, 20, 10000, 2500},      // a bar of 20 pixels keeps its width
  };
  for (const Row& r : rows)
    EXPECT_EQ(PlayerInputHooks::ClickPosition(r.x, r.width, r.max), r.position) << r.x << " on " << r.width;
}

// The owner's change handler sees the jump at once with the drag marker set;
// letting go clears the marker, reports the seek and releases the 10-second
// bar's drawing; a double click on the main bar is swallowed.
TEST(PlayerInputHooks, PressJumpsReleaseReportsTheSeek) {
  test::EnsureUiApp();
  SDXMediaPlayClass player(1);
  TKsTrackBar bar, bar2;
  bar.resize(220, 24);
  bar2.resize(220, 24);
  bar.SetMax(10000);
  bar2.SetMax(10000);
  PlayerInputHooks hooks(&player, &bar, &bar2, nullptr);
  QList<int> changes;  // the Tag each change ran under
  bar.OnChange = [&](TKsTrackBar* b) { changes << b->Tag; };
  int seeked = 0, shown = 0;
  player.OnSeeked = [&](SDXMediaPlayClass*) { ++seeked; };
  hooks.UpdatePositionDisplay = [&] { ++shown; };

  Mouse(&bar, QEvent::MouseButtonPress, 60);
  EXPECT_EQ(bar.Position(), 2500);
  EXPECT_EQ(changes, QList<int>{1});
  EXPECT_EQ(bar.Tag, 1);
  EXPECT_TRUE(bar2.HoldRepaint);
  EXPECT_EQ(seeked, 0);
  Mouse(&bar, QEvent::MouseButtonRelease, 60);
  EXPECT_EQ(bar.Tag, 0);
  EXPECT_FALSE(bar2.HoldRepaint);
  EXPECT_EQ(seeked, 1);
  EXPECT_EQ(shown, 1);

  // The second click of a double click neither jumps nor starts a drag.
  Mouse(&bar, QEvent::MouseButtonDblClick, 160);
  EXPECT_EQ(bar.Position(), 2500);
  EXPECT_EQ(bar.Tag, 0);

  // On a file of the ASF Reader the drag holds its seek back (Tag 2) and
  // letting go reports the release point as a plain change: the seek lands
  // where the bar was let go, not a step past it.
  player.UsesAsfReader = true;
  changes.clear();
  Mouse(&bar, QEvent::MouseButtonPress, 110);
  EXPECT_EQ(bar.Position(), 5000);
  EXPECT_EQ(changes, QList<int>{2});
  Mouse(&bar, QEvent::MouseButtonRelease, 110);
  EXPECT_EQ(bar.Position(), 5000);
  EXPECT_EQ(changes, (QList<int>{2, 1}));
  EXPECT_EQ(bar.Tag, 0);

  // The 10-second bar: a press jumps it, letting go always reports the seek.
  player.UsesAsfReader = false;
  seeked = 0;
  Mouse(&bar2, QEvent::MouseButtonPress, 210);
  EXPECT_EQ(bar2.Position(), 10000);
  EXPECT_EQ(bar2.Tag, 1);
  Mouse(&bar2, QEvent::MouseButtonRelease, 210);
  EXPECT_EQ(bar2.Tag, 0);
  EXPECT_EQ(seeked, 1);
}

// One wheel step on the main bar is a finished seek: the owner hears of it and
// the 10-second bar draws its key marks again.
TEST(PlayerInputHooks, AWheelStepOnTheMainBarReportsTheSeekAndReleasesTheFineBar) {
  test::EnsureUiApp();
  SDXMediaPlayClass player(1);
  player.Duration = 3600;
  TKsTrackBar bar, bar2;
  bar.SetMax(10000);
  bar2.SetMax(10000);
  PlayerInputHooks hooks(&player, &bar, &bar2, nullptr);
  int seeked = 0, shown = 0;
  player.OnSeeked = [&](SDXMediaPlayClass*) { ++seeked; };
  hooks.UpdatePositionDisplay = [&] { ++shown; };
  Wheel(&bar, 120);
  WaitForFlush(hooks);
  EXPECT_EQ(bar.Position(), 30);
  EXPECT_FALSE(bar2.HoldRepaint);
  EXPECT_EQ(seeked, 1);
  EXPECT_EQ(shown, 1);
  // A step on the 10-second bar updates the display too.
  Wheel(&bar2, 120);
  WaitForFlush(hooks);
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace orv
