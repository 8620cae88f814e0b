/*
 * Checks how a box type becomes system flags, how text, caption, owner and answer travel through
 * the replaceable presenter, and how the Qt box turns a pressed button into an id. Two tests
 * install ScriptedBoxes, so AppMessageBox and AppMessage return a scripted answer and the test
 * reads back what the presenter received. The Qt test calls ShowQtMessageBox directly and has an
 * answerer click the button. The presenter is shared by the whole process, so each ScriptedBoxes
 * puts the previous one back.
 */
#include "foundation/MessageBoxes.h"

#include <QAbstractButton>
#include <QFont>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "foundation/tests/UiTestApp.h"

namespace orv {
namespace {

struct Shown {
  QWidget* owner = nullptr;
  QString text, caption;
  uint32_t flags = 0;
  int calls = 0;
};

// Installs a presenter that records the box and answers `answer`.
class ScriptedBoxes {
 public:
  explicit ScriptedBoxes(int answer) {
    // The presenter holds a pointer to this object, so the object must stay where it is until the
    // destructor has restored the previous presenter.
    previous_ = SetMessageBoxPresenter([this, answer](QWidget* o, const QString& t, const QString& c, uint32_t f) {
      shown.owner = o;
      shown.text = t;
      shown.caption = c;
      shown.flags = f;
      ++shown.calls;
      return answer;
    });
  }
  ~ScriptedBoxes() { SetMessageBoxPresenter(previous_); }
  Shown shown;

 private:
  MessageBoxPresenter previous_;
};

TEST(MessageBoxes, FlagsByType) {
  struct Case { int type; uint32_t flags; };
  // Types 7, 0 and -1 give the same 0x23 as type 5: a question icon (0x20) with Yes, No and Cancel
  // (0x03).
  const Case cases[] = {{1, 0x10}, {2, 0x40}, {3, 0x21}, {4, 0x24}, {5, 0x23}, {7, 0x23}, {0, 0x23}, {-1, 0x23}};
  for (const Case& c : cases) EXPECT_EQ(MessageBoxFlagsForType(c.type), c.flags) << c.type;
}

TEST(MessageBoxes, AppMessageBoxRoutesTextCaptionAndAnswer) {
  test::EnsureUiApp();
  ScriptedBoxes boxes(IDYES);
  QWidget window;
  QWidget child(&window);
  EXPECT_EQ(AppMessageBox(4, &child, QStringLiteral("Replace?"), QStringLiteral("Orv")), IDYES);
  EXPECT_EQ(boxes.shown.owner, &window);  // owned by the child's window
  EXPECT_EQ(boxes.shown.text, QStringLiteral("Replace?"));
  EXPECT_EQ(boxes.shown.caption, QStringLiteral("Orv"));
  EXPECT_EQ(boxes.shown.flags, 0x24u);
}

TEST(MessageBoxes, DestroyedOwnerGivesApplicationLevelBox) {
  test::EnsureUiApp();
  ScriptedBoxes boxes(IDOK);
  auto* window = new QWidget;
  QPointer<QWidget> owner(window);
  // Deleting the window clears the QPointer, so the call below passes a null owner, not a dangling
  // one.
  delete window;
  EXPECT_EQ(AppMessageBox(2, owner, QStringLiteral("Done"), QStringLiteral("Orv")), IDOK);
  EXPECT_EQ(boxes.shown.calls, 1);
  EXPECT_EQ(boxes.shown.owner, nullptr);
  // AppMessage takes the caption first and the text second, the reverse of AppMessageBox.
  EXPECT_EQ(AppMessage(QStringLiteral("Cap"), QStringLiteral("Txt"), 7), IDOK);
  EXPECT_EQ(boxes.shown.flags, 0x23u);  // type 7: Yes, No and Cancel
  EXPECT_EQ(boxes.shown.caption, QStringLiteral("Cap"));
}

// The default presenter maps the flags to buttons and the pressed button back
// to the system's ids; the box is answered by a timer, never by a person.
TEST(MessageBoxes, QtBoxAnswersPressedButtonIds) {
  test::EnsureUiApp();
  struct Case { uint32_t flags; QMessageBox::StandardButton press; int expected; int buttonCount; };
  const Case cases[] = {
      {MB_ICONERROR, QMessageBox::Ok, IDOK, 1},
      {MB_ICONQUESTION | MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL, 2},
      {MB_ICONQUESTION | MB_YESNO, QMessageBox::No, IDNO, 2},
      {MB_ICONQUESTION | MB_YESNOCANCEL, QMessageBox::Yes, IDYES, 3},
      {MB_ICONQUESTION | MB_YESNOCANCEL, QMessageBox::Cancel, IDCANCEL, 3},
  };
  for (const Case& c : cases) {
    // No box has -1 buttons, so the count check fails if the answerer never meets a message box.
    int buttons = -1;
    test::ModalAnswerer answerer([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return false;
      buttons = static_cast<int>(box->buttons().size());
      // The click closes the box, so the buttons are counted before it.
      box->button(c.press)->click();
      return true;
    });
    EXPECT_EQ(ShowQtMessageBox(nullptr, QStringLiteral("t"), QStringLiteral("c"), c.flags), c.expected);
    EXPECT_EQ(buttons, c.buttonCount);
  }
}

TEST(MessageBoxes, DefaultFontIsNinePoints) {
  test::EnsureUiApp();
  // Starts at 11 so that a result of 9 can only come from the call.
  QFont font(QStringLiteral("Tahoma"), 11);
  SetDefaultUIFont(font);
  EXPECT_EQ(font.pointSize(), 9);
  EXPECT_FALSE(font.family().isEmpty());
}

}  // namespace
}  // namespace orv
