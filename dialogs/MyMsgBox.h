#pragma once
// The program's own question box: a caption, a message, one to three buttons
// with texts of the caller's choosing, an optional picture with a system beep,
// buttons shown disabled, and a placement near the control or mouse position
// the question is about.

#include <cstdint>

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include "foundation/Placement.h"

class QKeyEvent;
class QLabel;
class QPushButton;
class QWidget;

namespace orv {

enum : int { MsgBoxResult1 = 134501, MsgBoxResult2 = 134502, MsgBoxResult3 = 134503 };

// Flags of ShowMyMsgBox: the low byte chooses the picture and beep (the first
// of 1, 2, 4, 8 that is set), the second byte disables buttons, and
// MsgBoxDefault2 makes the second button the default one (Return, and the
// focus when the box opens) where the first would destroy something.
enum : uint32_t {
  MsgBoxAsk = 0x01,
  MsgBoxInfo = 0x02,
  MsgBoxWarning = 0x04,
  MsgBoxError = 0x08,
  MsgBoxDisable1 = 0x100,
  MsgBoxDisable2 = 0x200,
  MsgBoxDisable3 = 0x400,
  MsgBoxDefault2 = 0x10000,
};

enum class MsgBoxPicture { None, Ask, Info, Error };
enum class MsgBoxBeep { None, Question, Information, Warning, Error };

struct MsgBoxLook {
  MsgBoxPicture picture = MsgBoxPicture::None;
  MsgBoxBeep beep = MsgBoxBeep::None;
};
MsgBoxLook MsgBoxLookForFlags(uint32_t flags);

// Sizes and positions of the box, computed from its parts.
struct MsgBoxLayoutInput {
  QSize button[3];            // fitted button sizes
  bool visible[3] = {true, true, true};
  QRect message;              // the message label (left, top, size)
  int buttonPanelHeight = 45;
  QSize screen;
};
struct MsgBoxLayout {
  int formWidth = 0;
  int clientHeight = 0;
  int buttonLeft[3] = {0, 0, 0};
};
MsgBoxLayout ComputeMsgBoxLayout(const MsgBoxLayoutInput& in);

// Placement requests. Each resets the request first; the *At forms take the
// mouse position and the control's client area in screen coordinates.
void ResetMsgBoxPlacement(TMsgBoxPlacement* placement);
void PlaceAtCursorAt(TMsgBoxPlacement* placement, QPoint mouse);
void PlaceAtControlRect(TMsgBoxPlacement* placement, const QRect* controlClient);
void PlaceTowardCursorAt(TMsgBoxPlacement* placement, const QRect* controlClient, QPoint mouse);
void PlaceAtCursor(TMsgBoxPlacement* placement);
void PlaceAtControl(TMsgBoxPlacement* placement, QWidget* control);
void PlaceTowardCursor(TMsgBoxPlacement* placement, QWidget* control);

class TMyMsgBoxWin : public QDialog {
 public:
  explicit TMyMsgBoxWin(QWidget* owner);

  // Sets the texts, hides buttons without text, lays out, sets the picture,
  // disables buttons; beeps when the flags ask for it.
  void Prepare(const QString& caption, const QString& message, const QString& b1, const QString& b2,
               const QString& b3, uint32_t flags);
  int Result() const { return result_; }

  QLabel* Msg = nullptr;
  QLabel* Image = nullptr;
  QWidget* PanOk = nullptr;
  QPushButton* Btn[3] = {nullptr, nullptr, nullptr};
  MsgBoxLook Look;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int result_ = 0;
};

// Shows the box modally; answers 134501..134503 for the pressed button, 0 when
// it was closed otherwise or nothing was shown (no owner, no message or no
// first button text).
int ShowMyMsgBox(QWidget* owner, const QString& caption, const QString& message, const QString& b1,
                 const QString& b2, const QString& b3, uint32_t flags, const TMsgBoxPlacement* placement);
int ShowMyMsgBox1(QWidget* owner, const QString& caption, const QString& message, const QString& b1,
                  uint32_t flags, const TMsgBoxPlacement* placement);
int ShowMyMsgBox2(QWidget* owner, const QString& caption, const QString& message, const QString& b1,
                  const QString& b2, uint32_t flags, const TMsgBoxPlacement* placement);
int ShowMyMsgBox3(QWidget* owner, const QString& caption, const QString& message, const QString& b1,
                  const QString& b2, const QString& b3, uint32_t flags, const TMsgBoxPlacement* placement);

}  // namespace orv
