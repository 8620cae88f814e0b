#include "dialogs/MyMsgBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// Shows a box and answers it with `act` once it is the modal window.
int AnswerBox(const std::function<void(TMyMsgBoxWin*)>& act, const QString& b2, const QString& b3,
              uint32_t flags = 0, TMyMsgBoxWin** seen = nullptr) {
  test::EnsureUiApp();
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  test::ModalAnswerer answerer([&](QWidget* w) {
    auto* box = dynamic_cast<TMyMsgBoxWin*>(w);
    if (!box) return false;
    if (seen) *seen = box;
    act(box);
    return true;
  });
  return ShowMyMsgBox(&owner, QStringLiteral("Orv"), QStringLiteral("Keep the clip?"), QStringLiteral("Yes"), b2,
                      b3, flags, nullptr);
}

TEST(MyMsgBox, ResultsOfEachButtonAndZeroOnEscapeOrClose) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(AnswerBox([i](TMyMsgBoxWin* b) { b->Btn[i]->click(); }, "No", "Later"), MsgBoxResult1 + i);
  }
  EXPECT_EQ(AnswerBox([](TMyMsgBoxWin* b) { QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(b, &esc); }, "No", ""), 0);
  EXPECT_EQ(AnswerBox([](TMyMsgBoxWin* b) { b->close(); }, "No", ""), 0);
  // Return answers the first button, or the second where the flag makes it
  // the default (a question whose first answer destroys something).
  const auto pressReturn = [](TMyMsgBoxWin* b) { QTest::keyClick(b, Qt::Key_Return); };
  EXPECT_EQ(AnswerBox(pressReturn, "No", "Cancel"), MsgBoxResult1);
  EXPECT_EQ(AnswerBox(pressReturn, "No", "Cancel", MsgBoxAsk | MsgBoxDefault2), MsgBoxResult2);
}

TEST(MyMsgBox, PreparedBoxSizesItsButtons) {
  test::EnsureUiApp();
  QWidget owner;
  TMyMsgBoxWin box(&owner);
  box.Prepare("Orv Editor", "The file was changed by another program.\nReload it now?", "Reload", "Keep mine",
              "A much longer third answer", MsgBoxAsk | MsgBoxDisable3);
  EXPECT_EQ(box.Btn[0]->width(), 90);
  EXPECT_GT(box.Btn[2]->width(), 90);
  EXPECT_EQ(box.Btn[1]->x(), box.Btn[0]->x() + 90 + 15);
  EXPECT_FALSE(box.Btn[2]->isEnabled());
  EXPECT_EQ(box.Msg->pos(), QPoint(60, 15));
  const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    box.show();
    QApplication::processEvents();
    box.grab().save(dir + "/msgbox.png");
  }
}

TEST(MyMsgBox, NothingShownWithoutOwnerMessageOrFirstButton) {
  test::EnsureUiApp();
  QWidget owner;
  EXPECT_EQ(ShowMyMsgBox1(nullptr, "c", "m", "OK", 0, nullptr), 0);
  EXPECT_EQ(ShowMyMsgBox1(&owner, "c", "", "OK", 0, nullptr), 0);
  EXPECT_EQ(ShowMyMsgBox2(&owner, "c", "m", "", "No", 0, nullptr), 0);
}

TEST(MyMsgBox, TwoButtonsHideThirdAndFlagsDisable) {
  TMyMsgBoxWin* seen = nullptr;
  bool hidden3 = false, enabled1 = true, visible2 = false, picture = false;
  AnswerBox(
      [&](TMyMsgBoxWin* b) {
        hidden3 = b->Btn[2]->isHidden();
        visible2 = !b->Btn[1]->isHidden();
        enabled1 = b->Btn[0]->isEnabled();
        picture = !b->Image->isHidden();
        b->Btn[1]->click();
      },
      "No", "", 0x0101, &seen);
  EXPECT_TRUE(hidden3);
  EXPECT_TRUE(visible2);
  EXPECT_FALSE(enabled1);
  EXPECT_TRUE(picture);
}

// A button's underlined letter answers the box with or without Alt, as in
// the platform's own boxes; the letter of a disabled button or of no button
// leaves the box open.
TEST(MyMsgBox, ButtonLettersAnswerWithAndWithoutAlt) {
  test::EnsureUiApp();
  struct Case {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    uint32_t flags;
    int result;
  } cases[] = {
      {"plain Y", Qt::Key_Y, Qt::NoModifier, 0, MsgBoxResult1},
      {"plain N", Qt::Key_N, Qt::NoModifier, 0, MsgBoxResult2},
      {"plain C", Qt::Key_C, Qt::NoModifier, 0, MsgBoxResult3},
      {"shifted N", Qt::Key_N, Qt::ShiftModifier, 0, MsgBoxResult2},
      {"Alt+Y", Qt::Key_Y, Qt::AltModifier, 0, MsgBoxResult1},
      {"Alt+N", Qt::Key_N, Qt::AltModifier, 0, MsgBoxResult2},
      {"Y of a disabled button", Qt::Key_Y, Qt::NoModifier, MsgBoxDisable1, 0},
      {"a letter no button has", Qt::Key_Q, Qt::NoModifier, 0, 0},
      {"Ctrl+Y", Qt::Key_Y, Qt::ControlModifier, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    bool stayedOpen = false;
    test::ModalAnswerer answerer([&](QWidget* w) {
      auto* box = dynamic_cast<TMyMsgBoxWin*>(w);
      if (!box) return false;
      // Shortcuts (Alt with the letter) reach only the active window.
      box->activateWindow();
      if (!QTest::qWaitForWindowActive(box)) return false;
      QTest::keyClick(box, c.key, c.modifiers);
      // A button's shortcut shows the button pressed and clicks it a moment
      // later; a key that answers nothing leaves the box open and no button
      // down, and Escape then ends it.
      bool answered = !box->isVisible();
      for (QPushButton* button : box->Btn) answered = answered || button->isDown();
      if (!answered) {
        stayedOpen = true;
        QTest::keyClick(box, Qt::Key_Escape);
      }
      return true;
    });
    const int result = ShowMyMsgBox3(&owner, QStringLiteral("Orv"), QStringLiteral("Keep the clip?"),
                                     QStringLiteral("Yes (&Y)"), QStringLiteral("No (&N)"),
                                     QStringLiteral("Cancel (&C)"), c.flags, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(stayedOpen, c.result == 0);
  }
}

TEST(MyMsgBox, PictureAndBeepByFirstFlag) {
  struct Case { uint32_t flags; MsgBoxPicture picture; MsgBoxBeep beep; };
  const Case cases[] = {
      {0x00, MsgBoxPicture::None, MsgBoxBeep::None},   {0x100, MsgBoxPicture::None, MsgBoxBeep::None},
      {0x01, MsgBoxPicture::Ask, MsgBoxBeep::Question}, {0x06, MsgBoxPicture::Info, MsgBoxBeep::Information},
      {0x04, MsgBoxPicture::Info, MsgBoxBeep::Warning}, {0x0C, MsgBoxPicture::Info, MsgBoxBeep::Warning},
      {0x08, MsgBoxPicture::Error, MsgBoxBeep::Error},  {0x0F, MsgBoxPicture::Ask, MsgBoxBeep::Question},
  };
  for (const Case& c : cases) {
    const MsgBoxLook look = MsgBoxLookForFlags(c.flags);
    EXPECT_EQ(look.picture, c.picture) << c.flags;
    EXPECT_EQ(look.beep, c.beep) << c.flags;
  }
}

TEST(MyMsgBox, LayoutTable) {
  struct Case {
    int w1, w2, w3;
    bool v2, v3;
    QRect msg;
    QSize screen;
    int formWidth, clientHeight, left1, left2, left3;
  };
  const Case cases[] = {
      // one button, short message: width from the message, 47 for a low message
      {90, 90, 90, false, false, QRect(60, 15, 100, 16), {1920, 1080}, 185, 107, 47, 152, 152},
      // three buttons: T = 90 + 105 + 139 = 334
      {90, 90, 124, true, true, QRect(60, 15, 100, 16), {1920, 1080}, 384, 107, 25, 130, 235},
      // a wide, tall message decides width and height
      {90, 90, 90, true, false, QRect(60, 15, 500, 80), {1920, 1080}, 585, 155, 195, 300, 300},
      // capped by the screen
      {90, 90, 90, false, false, QRect(60, 15, 3000, 2000), {1024, 768}, 1004, 718, 457, 562, 562},
  };
  for (const Case& c : cases) {
    MsgBoxLayoutInput in;
    in.button[0] = {c.w1, 25};
    in.button[1] = {c.w2, 25};
    in.button[2] = {c.w3, 25};
    in.visible[1] = c.v2;
    in.visible[2] = c.v3;
    in.message = c.msg;
    in.screen = c.screen;
    const MsgBoxLayout l = ComputeMsgBoxLayout(in);
    EXPECT_EQ(l.formWidth, c.formWidth) << c.msg.width();
    EXPECT_EQ(l.clientHeight, c.clientHeight) << c.msg.width();
    EXPECT_EQ(l.buttonLeft[0], c.left1);
    if (c.v2) { EXPECT_EQ(l.buttonLeft[1], c.left2); }
    if (c.v3) { EXPECT_EQ(l.buttonLeft[2], c.left3); }
  }
}

TEST(MyMsgBox, PlacementRequests) {
  TMsgBoxPlacement p;
  p.MinLeft = 5;
  PlaceAtCursorAt(&p, {700, 100});
  EXPECT_EQ(p.CenterX, 700);
  EXPECT_EQ(p.CenterY, 300);  // never above 300
  EXPECT_EQ(p.MinLeft, TMsgBoxPlacement::NotSet);
  PlaceAtCursorAt(&p, {700, 650});
  EXPECT_EQ(p.CenterY, 650);

  const QRect control(100, 400, 201, 101);  // centre (200, 450)
  PlaceAtControlRect(&p, &control);
  EXPECT_EQ(p.CenterX, 200);
  EXPECT_EQ(p.CenterY, 425);
  PlaceAtControlRect(&p, nullptr);
  EXPECT_EQ(p.CenterX, TMsgBoxPlacement::NotSet);

  // a third of the way from (200, 425) toward the mouse, truncated toward zero
  PlaceTowardCursorAt(&p, &control, {500, 600});
  EXPECT_EQ(p.CenterX, 300);
  EXPECT_EQ(p.CenterY, 483);
  PlaceTowardCursorAt(&p, &control, {0, 0});
  EXPECT_EQ(p.CenterX, 134);  // 200 - 66
  EXPECT_EQ(p.CenterY, 300);  // 425 - 141 = 284, raised to 300
  PlaceTowardCursorAt(&p, nullptr, {50, 60});
  EXPECT_EQ(p.CenterX, 50);
  EXPECT_EQ(p.CenterY, 300);
  PlaceAtCursorAt(nullptr, {1, 1});  // a missing request is left alone
}

TEST(MyMsgBox, BoxPlacementWithInjectedGeometry) {
  TMsgBoxPlacement p;
  p.CenterX = 500;
  PlaceAtInput in;
  in.formSize = {300, 120};
  in.screen = in.desktop = QRect(0, 0, 1920, 1080);
  in.cursor = {5, 5};
  in.placement = &p;
  EXPECT_EQ(PlaceFormAtPosition(in).x(), 350);
  p.MaxRight = 600;
  EXPECT_EQ(PlaceFormAtPosition(in).x(), 300);
  p.Reset();
  p.CenterX = 1900;  // would end past the desktop: moved to end 25 inside
  EXPECT_EQ(PlaceFormAtPosition(in).x(), 1920 - 300 - 25);
}

}  // namespace
}  // namespace orv
