// The main window's messages and keys: the folder watcher's queued message,
// wheel turns handed to the focused seek bar, minimize and restore with the
// title bar, the normal-state rectangle that follows a move, and the keys
// seen before the focused control (volume on the player side, arrows on the
// clip strip, then the shortcut table).
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "controls/KsTrackBar.h"
#include "mainwin/MainWin.h"
#include "mainwin/SubWindowSync.h"
#include "project/ClipList.h"

namespace orv {

bool FixNormalPlacement(const QRect& windowRect, const QRect& normalRect, const QRect& workArea, const QSize& screen,
                        QRect* fixed) {
  const QRect& r = windowRect;
  if ((r.left() < -10 || r.left() > screen.width() + 10) && workArea.left() != 0) return false;
  if ((r.top() < -10 || r.top() > screen.height() + 10) && workArea.top() != 0) return false;
  const QRect rel = r.translated(-workArea.left(), -workArea.top());
  if (rel == normalRect || rel.width() < 100 || rel.height() < 100) return false;
  *fixed = rel;
  return true;
}

bool TORVEWin::event(QEvent* event) {
  if (event->type() == QEvent::Type(kFolderChangeMessage)) {
    // One queued folder-watcher record per message.
    FolderChangeMessage();
    event->accept();
    return true;
  }
  if (event->type() == QEvent::Wheel) {
    // A wheel turn no control took goes to the seek bar that has the focus.
    TKsTrackBar* bar = Seek2Track->hasFocus() ? Seek2Track : SeekTrack->hasFocus() ? SeekTrack : nullptr;
    if (bar) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      const QPointF at = bar->mapFromGlobal(wheel->globalPosition());
      QWheelEvent routed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                         wheel->modifiers(), wheel->phase(), wheel->inverted());
      QApplication::sendEvent(bar, &routed);
      return true;
    }
  }
  if (event->type() == QEvent::WindowStateChange) {
    const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    if (isMinimized() && !wasMinimized) {
      AppMinimize();
      FollowMainWindowState(this, true);
    } else if (!isMinimized() && wasMinimized) {
      AppRestore();
      FollowMainWindowState(this, false);
    }
  }
  return QMainWindow::event(event);
}

void TORVEWin::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // The normal-state rectangle follows the window once start-up is done,
  // unless the window went far off a work area that does not start at 0.
  QScreen* s = screen();
  if (!startupDone_ || isMaximized() || isMinimized() || isFullScreen() || !s) return;
  const QRect work = s->availableGeometry();
  QRect fixed;
  if (FixNormalPlacement(geometry(), restoreBounds_.translated(-work.left(), -work.top()), work, s->size(), &fixed))
    restoreBounds_ = fixed.translated(work.left(), work.top());
}

void TORVEWin::AppMinimize() {
  // The same for every user, elevated or not.
  // A window without its title bar gets it back while minimized, so the
  // task list shows it with its caption.
  hadCaptionWhenMinimized_ = !(windowFlags() & Qt::FramelessWindowHint);
  if (!hadCaptionWhenMinimized_) {
    setWindowFlag(Qt::FramelessWindowHint, false);
    setWindowState(windowState() | Qt::WindowMinimized);
    show();
  }
}

void TORVEWin::AppRestore() {
  if (isMaximized() && !hadCaptionWhenMinimized_ && !menuBar()->isVisible()) HideTitle();
}

void TORVEWin::HideTitle() {
  if (windowFlags() & Qt::FramelessWindowHint) return;
  setWindowFlag(Qt::FramelessWindowHint, true);
  show();
}

bool TORVEWin::ClipStripArrowKey(int key, Qt::KeyboardModifiers mods) {
  const bool extend = mods & Qt::ShiftModifier;
  if (key == Qt::Key_Left || key == Qt::Key_Down) {
    if (clipList_) clipList_->MoveFocus(false, extend);
    return true;
  }
  if (key == Qt::Key_Right || key == Qt::Key_Up) {
    if (clipList_) clipList_->MoveFocus(true, extend);
    return true;
  }
  return false;
}

namespace {

// Input that can act on a control: a key, a shortcut, a click, a wheel turn,
// a context menu or a drop.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
    case QEvent::TouchBegin:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TORVEWin::eventFilter(QObject* watched, QEvent* event) {
  // Input that comes before the work held back for the first picture would
  // find the folder tree empty or a key unbound: that work is done first.
  if (unseenWorkPending_ && IsUserInput(event->type()) && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this)
    FinishUnseenWork();
  // The window paints as it handles its expose; the held-back work follows
  // that paint.
  if (unseenWorkPending_ && event->type() == QEvent::Expose &&
      watched == static_cast<QObject*>(windowHandle()))
    QTimer::singleShot(0, this, [this] {
      if (IsOnScreen()) FinishUnseenWork();
    });
  if (event->type() == QEvent::WindowStateChange && watched != this && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->isWindow())
    FilterSubWindowSysCommand(static_cast<QWidget*>(watched), event);
  if (event->type() == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    // Seen once, at the control that has the focus (or the window without
    // one), before that control handles it.
    QWidget* focus = QApplication::focusWidget();
    if (w && w->window() == this && (w == focus || (!focus && w == this))) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Up and Down are the volume keys on the player side, as its menus
      // show them, never a frame step.
      const bool playerSide = focus && (focus == SeekTrack || focus == Seek2Track || focus == ScrBoxVideo ||
                                        ScrBoxVideo->isAncestorOf(focus));
      if (playerSide && !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) &&
          (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        if (key->key() == Qt::Key_Up) MmVolumeUpClick();
        else MmVolumeDownClick();
        return true;
      }
      const bool onStrip = focus && (focus == ScrBoxClips || ScrBoxClips->isAncestorOf(focus));
      if (onStrip && ClipStripArrowKey(key->key(), QApplication::keyboardModifiers())) return true;
      HandleFormKeyDown(key->key(), key->modifiers());
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace orv
