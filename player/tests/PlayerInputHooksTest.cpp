// Keys and wheel steps reaching the player through the event filters on its
// owner's seek bars, offscreen.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWheelEvent>

#include "controls/KsTrackBar.h"
#include "player/PlayerInputHooks.h"
#include "player/tests/PlayerTestRig.h"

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
  while (hooks.WheelChannel != 0 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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
