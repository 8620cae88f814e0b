#include "controls/ImageButtons.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <QEnterEvent>
#include <QMouseEvent>

#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// A repeat timer the test fires by hand.
class FakeTimer : public ButtonRepeatTimer {
 public:
  void SetInterval(int ms) override { interval = ms; }
  int Interval() const override { return interval; }
  void SetEnabled(bool e) override { enabled = e; }
  bool Enabled() const override { return enabled; }
  // A tick as the timer would deliver it (also one that arrives late).
  void Fire() {
    if (OnTimer) OnTimer();
  }
  int interval = 0;
  bool enabled = false;
};

QImage Pic(QRgb colour) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

QRgb Shown(const ImageButtonBase& b) { return b.Picture().isNull() ? 0 : b.Picture().pixel(0, 0) & 0xFFFFFFu; }

void Enter(QWidget& w) {
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&w, &e);
}
void Leave(QWidget& w) {
  QEvent e(QEvent::Leave);
  QCoreApplication::sendEvent(&w, &e);
}
void Press(QWidget& w) {
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}
void Release(QWidget& w) {
  QMouseEvent e(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}

struct Button {
  TJImageBtn btn;
  FakeTimer* timer = nullptr;
  int repeats = 0;
  Button() {
    btn.resize(4, 3);
    btn.SetPicDef1(Pic(1));
    btn.SetPicDef2(Pic(2));
    btn.SetPicOver(Pic(3));
    btn.SetPicDown(Pic(4));
    btn.SetPicDis(Pic(5));
    btn.SetPicDef(Pic(6));
    btn.SetRepeatTimerFactory([this](QObject*) {
      auto t = std::make_unique<FakeTimer>();
      timer = t.get();
      return t;
    });
  }
};

TEST(ImageButtons, PictureFollowsTheState) {
  test::EnsureUiApp();
  Button b;
  EXPECT_EQ(Shown(b.btn), 6u);  // PicDef shows at once
  Enter(b.btn);
  EXPECT_EQ(Shown(b.btn), 3u);
  Press(b.btn);
  EXPECT_EQ(Shown(b.btn), 4u);
  Leave(b.btn);  // leaving ends the pressed look
  EXPECT_EQ(Shown(b.btn), 6u);
  Release(b.btn);
  b.btn.SetDown(true);
  EXPECT_EQ(Shown(b.btn), 4u);
  b.btn.SetDown(false);

  // Alternative normal pictures win over hover, press and Down.
  b.btn.SetPicDefIndex(1);
  EXPECT_EQ(Shown(b.btn), 1u);
  Enter(b.btn);
  Press(b.btn);
  EXPECT_EQ(Shown(b.btn), 1u);
  b.btn.SetPicDefIndex(3);
  b.btn.SetPicDefIndex(-1);
  EXPECT_EQ(b.btn.PicDefIndex(), 1);
  b.btn.setEnabled(false);
  EXPECT_EQ(Shown(b.btn), 5u);
  b.btn.setEnabled(true);
  b.btn.SetPicDefIndex(0);
  EXPECT_EQ(Shown(b.btn), 4u);  // still over and pressed

  // A stored picture changes nothing shown until the next state change.
  Release(b.btn);
  EXPECT_EQ(Shown(b.btn), 3u);
  b.btn.SetPicOver(Pic(7));
  EXPECT_EQ(Shown(b.btn), 3u);
  b.btn.ResetCurrentPic();
  EXPECT_EQ(Shown(b.btn), 7u);
}

TEST(ImageButtons, TwoStateButtonShowsTheChosenSet) {
  test::EnsureUiApp();
  TJImageBtn2 btn;
  for (int set = 0; set < 3; ++set)
    for (int look = 0; look < 4; ++look) btn.SetPic(set, TJImageBtn2::Look(look), Pic(static_cast<QRgb>(10 * set + look + 1)));
  EXPECT_EQ(Shown(btn), 1u);  // Pic0_Def, shown when it was set
  btn.SetPicDefIndex(2);
  EXPECT_EQ(Shown(btn), 21u);
  Enter(btn);
  EXPECT_EQ(Shown(btn), 22u);
  Press(btn);
  EXPECT_EQ(Shown(btn), 23u);
  btn.setEnabled(false);
  EXPECT_EQ(Shown(btn), 24u);
  btn.setEnabled(true);
  Release(btn);
  Leave(btn);
  btn.SetDown(true);
  EXPECT_EQ(Shown(btn), 23u);
  btn.SetPicDefIndex(1);
  EXPECT_EQ(Shown(btn), 13u);
}

TEST(ImageButtons, HeldButtonRepeats) {
  test::EnsureUiApp();
  Button b;
  b.btn.TimerMouseDownInterval = 30;
  int downs = 0;
  b.btn.OnMouseDown = [&](QWidget*, Qt::MouseButton) { ++downs; };
  b.btn.OnTimerMouseDown = [&](QWidget* sender) {
    EXPECT_EQ(sender, &b.btn);
    ++b.repeats;
    // The timer is off while the action runs.
    EXPECT_FALSE(b.timer->enabled);
  };
  Press(b.btn);
  EXPECT_EQ(downs, 1);
  ASSERT_NE(b.timer, nullptr);
  EXPECT_EQ(b.timer->interval, 500);
  EXPECT_TRUE(b.timer->enabled);
  EXPECT_EQ(b.timer->Tag, 0);
  b.timer->Fire();
  b.timer->Fire();
  EXPECT_EQ(b.repeats, 2);
  EXPECT_EQ(b.timer->interval, 30);
  EXPECT_TRUE(b.timer->enabled);
  // Leaving with the button held ends the look, not the repeat.
  Leave(b.btn);
  b.timer->Fire();
  EXPECT_EQ(b.repeats, 3);
  Release(b.btn);
  EXPECT_EQ(b.timer->Tag, 999);
  EXPECT_FALSE(b.timer->enabled);
  b.timer->Fire();  // a late tick is ignored
  EXPECT_EQ(b.repeats, 3);

  // The timer is reused; a release before the first tick never repeats.
  FakeTimer* first = b.timer;
  Press(b.btn);
  EXPECT_EQ(b.timer, first);
  EXPECT_EQ(b.timer->interval, 500);
  EXPECT_EQ(b.timer->Tag, 0);
  Release(b.btn);
  b.timer->Fire();
  EXPECT_EQ(b.repeats, 3);

  // A click whose action takes long (a frame step on a busy machine) lets
  // the timer's tick through while it runs: the release has already ended
  // the repeat, so the click acts once.
  int clicks = 0;
  b.btn.OnClick = [&](QWidget*) {
    ++clicks;
    b.timer->Fire();
  };
  Press(b.btn);
  Release(b.btn);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(b.repeats, 3);

  // A button disabled while held (its action started something that
  // disables it) never sees the release: the repeat ends with the disable.
  Press(b.btn);
  b.btn.setEnabled(false);
  b.timer->Fire();
  EXPECT_EQ(b.repeats, 3);
  b.btn.setEnabled(true);
  b.timer->Fire();
  EXPECT_EQ(b.repeats, 3);

  // The press's own action disables the button: no repeat is started.
  b.btn.OnMouseDown = [&](QWidget*, Qt::MouseButton) { b.btn.setEnabled(false); };
  Press(b.btn);
  EXPECT_FALSE(b.timer->enabled);
  b.btn.setEnabled(true);
  b.timer->Fire();
  EXPECT_EQ(b.repeats, 3);
}

TEST(ImageButtons, RepeatStopsWhenTheActionFailsAndNeedsAHandler) {
  test::EnsureUiApp();
  Button b;
  Press(b.btn);
  Release(b.btn);
  EXPECT_EQ(b.btn.RepeatTimer(), nullptr);  // no handler, no timer

  b.btn.OnTimerMouseDown = [&](QWidget*) {
    ++b.repeats;
    throw std::runtime_error("step failed");
  };
  Press(b.btn);
  b.timer->Fire();
  EXPECT_EQ(b.repeats, 1);
  EXPECT_FALSE(b.timer->enabled);
  b.timer->Fire();
  EXPECT_EQ(b.repeats, 1);
}

TEST(ImageButtons, RealTimerFiresAfterTheFirstDelay) {
  test::EnsureUiApp();
  TJImageBtn btn;
  int repeats = 0;
  btn.TimerMouseDownInterval = 10;
  btn.OnTimerMouseDown = [&](QWidget*) { ++repeats; };
  Press(btn);
  ASSERT_NE(btn.RepeatTimer(), nullptr);
  EXPECT_EQ(btn.RepeatTimer()->Interval(), 500);
  EXPECT_TRUE(btn.RepeatTimer()->Enabled());
  Release(btn);
  EXPECT_FALSE(btn.RepeatTimer()->Enabled());
  EXPECT_EQ(repeats, 0);
}

}  // namespace
}  // namespace orv
