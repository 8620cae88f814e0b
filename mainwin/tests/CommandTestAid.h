/*
 * Raises a command event on a control from test code, choosing the means by the control's run-time
 * type. FireControl tries actions, menus, timers and the mixer first, then special widgets, and
 * last sends plain widget events. Mouse, wheel and key input passes through SendInput, which
 * stamps it; focus, resize and leave events carry no stamp and go out directly. Delivery is
 * immediate, so a caller can look at its recorded calls as soon as FireControl returns.
 */
#pragma once
// Fires a control the way a user would, for the event a command row names:
// a menu item is triggered, a button clicked, a timer started, a widget sent
// the mouse, wheel, focus, resize or key event. Answers false for events that
// cannot be fired this way (Custom rows, picture-button repeats).
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>

#include "controls/ImageButtons.h"
#include "controls/KestMixer.h"
#include "controls/KsTrackBar.h"
#include "mainwin/CommandTable.h"

namespace orv::test {

// Each event its own time stamp, as from the window system.
inline quint64 NextStamp() {
  // One counter for the whole program, since the function is inline; the first stamp given out is
  // 1001.
  static quint64 stamp = 1000;
  return ++stamp;
}

// The caller keeps ownership of the event, so it may live on the stack.
inline void SendInput(QWidget* w, QInputEvent* e) {
  e->setTimestamp(NextStamp());
  QCoreApplication::sendEvent(w, e);
}

inline void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button) {
  const QPointF at(1, 1);
  // The last button argument is the state after the event: a press includes its button, a release
  // no longer does.
  QMouseEvent e(type, at, w->mapToGlobal(at), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                Qt::NoModifier);
  SendInput(w, &e);
}

// True means that the event was raised, not that a handler ran. A null control gives false, as
// every cast fails. Menus must be handled before the widget part, because a QMenu is a QWidget
// too.
inline bool FireControl(QObject* control, CmdEvent event) {
  if (auto* action = qobject_cast<QAction*>(control)) {
    if (event != CmdEvent::Click) return false;
    const bool was = action->isEnabled();
    // trigger() does nothing on a disabled action, so it is enabled for the call and then put
    // back.
    action->setEnabled(true);
    action->trigger();
    action->setEnabled(was);
    return true;
  }
  if (auto* menu = qobject_cast<QMenu*>(control)) {
    if (event != CmdEvent::Click && event != CmdEvent::Popup) return false;
    // Only the signal is emitted; no menu opens on the screen.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    return true;
  }
  if (auto* timer = qobject_cast<QTimer*>(control)) {
    if (event != CmdEvent::Timer) return false;
    // Emits at once, without waiting for the interval or needing a running timer.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    return true;
  }
  if (auto* mixer = dynamic_cast<TKestMixer*>(control)) {
    if (event != CmdEvent::Change || !mixer->OnControlChange) return false;
    mixer->OnControlChange(mixer, 0, 0);
    return true;
  }
  auto* w = qobject_cast<QWidget*>(control);
  if (!w) return false;
  if (auto* image = dynamic_cast<ImageButtonBase*>(w)) {
    switch (event) {
      case CmdEvent::Click:
        SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton);
        SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton);
        return true;
      case CmdEvent::MouseDown:
        SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton);
        // The release names the right button, so the left press is not completed to the press and
        // release pair that the Click case sends.
        SendMouse(w, QEvent::MouseButtonRelease, Qt::RightButton);
        return true;
      case CmdEvent::RepeatMouseDown:
        if (!image->OnTimerMouseDown) return false;
        image->OnTimerMouseDown(image);
        return true;
      default: break;
    }
  }
  if (event == CmdEvent::Change) {
    if (auto* bar = dynamic_cast<TKsTrackBar*>(w)) {
      // The bar reports only the user's moves: a key press moves it.
      QKeyEvent e(QEvent::KeyPress, bar->Position() == bar->Max() ? Qt::Key_Left : Qt::Key_Right, Qt::NoModifier);
      SendInput(bar, &e);
      return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // The change signal needs a different index, hence at least two entries.
      if (combo->count() < 2) {
        combo->addItem(QStringLiteral("a"));
        combo->addItem(QStringLiteral("b"));
      }
      combo->setCurrentIndex(combo->currentIndex() == 0 ? 1 : 0);
      return true;
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      if (tabs->count() < 2) return false;
      tabs->setCurrentIndex(tabs->currentIndex() == 0 ? 1 : 0);
      return true;
    }
    return false;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    if (event == CmdEvent::Click) {
      const bool was = button->isEnabled();
      button->setEnabled(true);
      button->click();
      button->setEnabled(was);
      return true;
    }
    if (event == CmdEvent::MouseDown) {
      QMetaObject::invokeMethod(button, "pressed");
      return true;
    }
  }
  // The click goes to the last button inside, for instance the second of two radio buttons.
  if (auto* group = qobject_cast<QGroupBox*>(w); group && event == CmdEvent::Click) {
    auto items = group->findChildren<QAbstractButton*>();
    if (items.isEmpty()) return false;
    items.last()->click();
    return true;
  }
  QWidget* target = w;
  // Scroll areas take mouse and wheel input on their viewport; resize, focus and key events below
  // go to the widget itself.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) target = area->viewport();
  switch (event) {
    case CmdEvent::Click:
      SendMouse(target, QEvent::MouseButtonPress, Qt::LeftButton);
      SendMouse(target, QEvent::MouseButtonRelease, Qt::LeftButton);
      return true;
    case CmdEvent::MouseDown: SendMouse(target, QEvent::MouseButtonPress, Qt::LeftButton); return true;
    case CmdEvent::MouseUp: SendMouse(target, QEvent::MouseButtonRelease, Qt::LeftButton); return true;
    case CmdEvent::MouseMove: SendMouse(target, QEvent::MouseMove, Qt::NoButton); return true;
    case CmdEvent::DblClick: SendMouse(target, QEvent::MouseButtonDblClick, Qt::LeftButton); return true;
    case CmdEvent::MouseEnter: {
      QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
      SendInput(target, &e);
      return true;
    }
    case CmdEvent::MouseLeave: {
      QEvent e(QEvent::Leave);
      QCoreApplication::sendEvent(target, &e);
      return true;
    }
    case CmdEvent::MouseWheel: {
      // An angle of 120 is one notch of a usual wheel, turned away from the user.
      QWheelEvent e(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      SendInput(target, &e);
      return true;
    }
    case CmdEvent::Resize: {
      // Only announces a size one pixel larger each way; the widget's real size stays the same.
      QResizeEvent e(w->size() + QSize(1, 1), w->size());
      QCoreApplication::sendEvent(w, &e);
      return true;
    }
    case CmdEvent::Enter: {
      // The real keyboard focus does not move, so the window need not be active.
      QFocusEvent e(QEvent::FocusIn);
      QCoreApplication::sendEvent(w, &e);
      return true;
    }
    case CmdEvent::Exit: {
      QFocusEvent e(QEvent::FocusOut);
      QCoreApplication::sendEvent(w, &e);
      return true;
    }
    case CmdEvent::KeyDown: {
      QKeyEvent e(QEvent::KeyPress, Qt::Key_F24, Qt::NoModifier);
      SendInput(w, &e);
      return true;
    }
    // Also reached by events that do not fit the control, such as Popup on something other than a
    // menu.
    default: return false;
  }
}

}  // namespace orv::test
