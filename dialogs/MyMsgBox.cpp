/*
 * Builds and runs a modal question box with one to three buttons, and keeps its geometry
 * arithmetic in plain functions that need no window. ShowMyMsgBox creates a fresh box, has Prepare
 * fill and size it, places it from the caller's request and blocks until it closes. Prepare
 * measures the label and buttons, hands the sizes to ComputeMsgBoxLayout and applies the answer. A
 * click stores the button's code before closing the dialog, so a result of 0 means no button was
 * pressed. Callers fill the placement request beforehand with one of the Place functions.
 */
#include "dialogs/MyMsgBox.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "foundation/MessageBoxes.h"

namespace orv {

namespace {
constexpr int kMsgLeft = 60;
constexpr int kMsgTop = 15;
constexpr int kPanOkHeight = 45;
constexpr int kButtonTop = 8;
constexpr int kGap = 15;
// Lower bound for the vertical centre in the mouse and control placements: a mouse at y 120 gives
// a centre of 300.
constexpr int kMinCentreY = 300;
}  // namespace

// A warning shares the information picture and differs from it only in the beep kind.
MsgBoxLook MsgBoxLookForFlags(uint32_t flags) {
  if (flags & MsgBoxAsk) return {MsgBoxPicture::Ask, MsgBoxBeep::Question};
  if (flags & MsgBoxInfo) return {MsgBoxPicture::Info, MsgBoxBeep::Information};
  if (flags & MsgBoxWarning) return {MsgBoxPicture::Info, MsgBoxBeep::Warning};
  if (flags & MsgBoxError) return {MsgBoxPicture::Error, MsgBoxBeep::Error};
  return {};
}

// The width is the larger of the button row plus 50 and the message's right side plus 25. With two
// 80 wide buttons the row is 80 + 80 + 15 = 175; a message at left 60, 200 wide, gives max(225,
// 285) = 285, so the buttons start at 55 and 150. The first button always counts, whatever its
// visible entry says.
MsgBoxLayout ComputeMsgBoxLayout(const MsgBoxLayoutInput& in) {
  MsgBoxLayout out;
  int total = in.button[0].width();
  if (in.visible[1]) total += in.button[1].width() + kGap;
  if (in.visible[2]) total += in.button[2].width() + kGap;
  out.formWidth = std::min(std::max(total + 50, in.message.left() + in.message.width() + 25), in.screen.width() - 20);
  // A message lower than 32 gets the room of one 32 high (32 + 15 = 47), which keeps the 32 pixel
  // picture clear of the button panel.
  const int msgPart = in.message.height() < 32 ? 47 : in.message.height() + 15;
  out.clientHeight = std::min(in.message.top() + msgPart + in.buttonPanelHeight, in.screen.height() - 50);
  out.buttonLeft[0] = (out.formWidth - total) / 2;
  out.buttonLeft[1] = out.buttonLeft[0] + in.button[0].width() + kGap;
  // Without a second button the third takes its slot.
  out.buttonLeft[2] = out.buttonLeft[1] + (in.visible[1] ? in.button[1].width() + kGap : 0);
  return out;
}

void ResetMsgBoxPlacement(TMsgBoxPlacement* placement) {
  if (placement) placement->Reset();
}

void PlaceAtCursorAt(TMsgBoxPlacement* placement, QPoint mouse) {
  if (!placement) return;
  placement->Reset();
  placement->CenterX = mouse.x();
  placement->CenterY = std::max(mouse.y(), kMinCentreY);
}

// Without a control the request stays in its reset state. Otherwise the centre lies 25 above the
// control's middle.
void PlaceAtControlRect(TMsgBoxPlacement* placement, const QRect* controlClient) {
  if (!placement) return;
  placement->Reset();
  if (!controlClient) return;
  placement->CenterX = controlClient->left() + controlClient->width() / 2;
  placement->CenterY = std::max(controlClient->top() + controlClient->height() / 2 - 25, kMinCentreY);
}

// Starts from the control's centre and goes a third of the way to the mouse: centre x 600 and
// mouse x 900 give 700. Without a control the mouse position itself is used.
void PlaceTowardCursorAt(TMsgBoxPlacement* placement, const QRect* controlClient, QPoint mouse) {
  if (!placement) return;
  if (!controlClient) return PlaceAtCursorAt(placement, mouse);
  placement->Reset();
  const int cx = controlClient->left() + controlClient->width() / 2;
  const int cy = controlClient->top() + controlClient->height() / 2 - 25;
  placement->CenterX = cx + (mouse.x() - cx) / 3;
  placement->CenterY = std::max(cy + (mouse.y() - cy) / 3, kMinCentreY);
}

namespace {
QRect ClientOnScreen(const QWidget* control) { return QRect(control->mapToGlobal(QPoint(0, 0)), control->size()); }
}  // namespace

void PlaceAtCursor(TMsgBoxPlacement* placement) { PlaceAtCursorAt(placement, QCursor::pos()); }

void PlaceAtControl(TMsgBoxPlacement* placement, QWidget* control) {
  if (!control) return PlaceAtControlRect(placement, nullptr);
  const QRect r = ClientOnScreen(control);
  PlaceAtControlRect(placement, &r);
}

void PlaceTowardCursor(TMsgBoxPlacement* placement, QWidget* control) {
  if (!control) return PlaceTowardCursorAt(placement, nullptr, QCursor::pos());
  const QRect r = ClientOnScreen(control);
  PlaceTowardCursorAt(placement, &r, QCursor::pos());
}

TMyMsgBoxWin::TMyMsgBoxWin(QWidget* owner) : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  Msg = new QLabel(this);
  Msg->setTextFormat(Qt::PlainText);
  Msg->move(kMsgLeft, kMsgTop);
  Image = new QLabel(this);
  Image->setGeometry(10, 10, 32, 32);
  Image->hide();
  PanOk = new QWidget(this);
  for (int i = 0; i < 3; ++i) {
    Btn[i] = new QPushButton(PanOk);
    // Keeps a button from becoming the default just by taking the focus, so Return goes to the one
    // chosen with setDefault.
    Btn[i]->setAutoDefault(false);
    const int code = MsgBoxResult1 + i;
    connect(Btn[i], &QPushButton::clicked, this, [this, code] {
      // Must be set before accept, since ShowMyMsgBox reads it once exec returns.
      result_ = code;
      accept();
    });
  }
  Btn[0]->setDefault(true);
}

// Meant to run once per box and before it is shown: buttons hidden here are not shown again by a
// later call.
void TMyMsgBoxWin::Prepare(const QString& caption, const QString& message, const QString& b1, const QString& b2,
                           const QString& b3, uint32_t flags) {
  setWindowTitle(caption);
  Msg->setText(message);
  Msg->adjustSize();
  const QString texts[3] = {b1, b2, b3};
  for (int i = 0; i < 3; ++i) Btn[i]->setText(texts[i]);
  if (b3.isEmpty()) Btn[2]->hide();
  if (b2.isEmpty()) Btn[1]->hide();

  MsgBoxLayoutInput in;
  for (int i = 0; i < 3; ++i) {
    // Fitting comes before the size is read, as the layout needs the final widths.
    FitButtonToCaption(this, Btn[i]);
    in.button[i] = Btn[i]->size();
    // Asks isHidden because isVisible is false for every child until the dialog itself is shown.
    in.visible[i] = !Btn[i]->isHidden();
  }
  in.message = Msg->geometry();
  in.buttonPanelHeight = kPanOkHeight;
  const QScreen* screen = QGuiApplication::primaryScreen();
  in.screen = screen ? screen->availableGeometry().size() : QSize(1920, 1080);
  const MsgBoxLayout layout = ComputeMsgBoxLayout(in);
  setFixedSize(layout.formWidth, layout.clientHeight);
  // The layout's height already includes this panel, so it fills the bottom strip.
  PanOk->setGeometry(0, layout.clientHeight - kPanOkHeight, layout.formWidth, kPanOkHeight);
  for (int i = 0; i < 3; ++i) Btn[i]->move(layout.buttonLeft[i], kButtonTop);

  Look = MsgBoxLookForFlags(flags);
  QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
  if (Look.picture == MsgBoxPicture::Ask) icon = QStyle::SP_MessageBoxQuestion;
  if (Look.picture == MsgBoxPicture::Error) icon = QStyle::SP_MessageBoxCritical;
  if (Look.picture != MsgBoxPicture::None) {
    Image->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(32, 32));
    Image->show();
  }
  // Every beep kind makes the same system sound; the kind itself is only kept in Look.
  if (Look.beep != MsgBoxBeep::None) QApplication::beep();
  Btn[0]->setEnabled(!(flags & MsgBoxDisable1));
  Btn[1]->setEnabled(!(flags & MsgBoxDisable2));
  Btn[2]->setEnabled(!(flags & MsgBoxDisable3));
  // With no second button the flag is ignored and the first stays the default.
  if ((flags & MsgBoxDefault2) && !Btn[1]->isHidden()) {
    Btn[0]->setDefault(false);
    Btn[1]->setDefault(true);
    Btn[1]->setFocus();
  }
}

void TMyMsgBoxWin::keyPressEvent(QKeyEvent* event) {
  // As in the platform's own boxes, a button's underlined letter answers
  // without Alt as well (Alt with it is the button's own shortcut).
  if (!(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))) {
    for (QPushButton* button : Btn) {
      if (button->isHidden() || !button->isEnabled()) continue;
      // A text such as "&Yes" yields Alt+Y, of which only the key part is compared. The first
      // shown and enabled button with that letter wins, and the key goes no further.
      const QKeySequence letter = QKeySequence::mnemonic(button->text());
      if (!letter.isEmpty() && letter[0].key() == event->key()) {
        button->click();
        return;
      }
    }
  }
  QDialog::keyPressEvent(event);
}

int ShowMyMsgBox(QWidget* owner, const QString& caption, const QString& message, const QString& b1,
                 const QString& b2, const QString& b3, uint32_t flags, const TMsgBoxPlacement* placement) {
  // A box without a first button text could not be answered, so it is refused here; Prepare does
  // not check for it.
  if (!owner || message.isEmpty() || b1.isEmpty()) return 0;
  TMyMsgBoxWin box(owner);
  box.Prepare(caption, message, b1, b2, b3, flags);
  // Comes after Prepare, which fixes the size, so the box is placed with its final dimensions.
  PlaceFormAt(&box, placement);
  box.exec();  // Escape and the close button reject without a result
  return box.Result();
}

// The empty texts make Prepare hide the second and third buttons.
int ShowMyMsgBox1(QWidget* owner, const QString& caption, const QString& message, const QString& b1,
                  uint32_t flags, const TMsgBoxPlacement* placement) {
  return ShowMyMsgBox(owner, caption, message, b1, QString(), QString(), flags, placement);
}

int ShowMyMsgBox2(QWidget* owner, const QString& caption, const QString& message, const QString& b1,
                  const QString& b2, uint32_t flags, const TMsgBoxPlacement* placement) {
  return ShowMyMsgBox(owner, caption, message, b1, b2, QString(), flags, placement);
}

int ShowMyMsgBox3(QWidget* owner, const QString& caption, const QString& message, const QString& b1,
                  const QString& b2, const QString& b3, uint32_t flags, const TMsgBoxPlacement* placement) {
  return ShowMyMsgBox(owner, caption, message, b1, b2, b3, flags, placement);
}

}  // namespace orv
