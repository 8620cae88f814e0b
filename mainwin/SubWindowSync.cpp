#include "mainwin/SubWindowSync.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include "mainwin/MainWin.h"

namespace orv {
namespace {

// The visible top-level windows the main window owns.
QList<QWidget*> OwnedWindows(QWidget* mainWindow) {
  QList<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == mainWindow || !w->isVisible() || !w->isWindow()) continue;
    QWidget* owner = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    if (owner == mainWindow) out << w;
  }
  return out;
}

// Set while the windows are brought into one state, so the state changes
// this causes are not taken over again.
bool following = false;

}  // namespace

// A closed (hidden) window keeps its minimized state flag: it counts as
// minimized only while it is still shown.
bool IsMainFormMinimized() { return ORVEWin && ORVEWin->isVisible() && ORVEWin->isMinimized(); }

bool FilterSubWindowSysCommand(QWidget* window, QEvent* event) {
  if (following || !window || !event || event->type() != QEvent::WindowStateChange || !ORVEWin ||
      window == ORVEWin.data())
    return false;
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
  const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
  const bool nowMinimized = window->windowState() & Qt::WindowMinimized;
  if (nowMinimized && !wasMinimized) {
    following = true;
    ORVEWin->showMinimized();
    FollowMainWindowState(ORVEWin, true);
    following = false;
    return true;
  }
  if (!nowMinimized && wasMinimized && IsMainFormMinimized()) {
    // Restoring one window restores the application; a maximized main
    // window comes back maximized.
    following = true;
    ORVEWin->setWindowState(ORVEWin->windowState() & ~Qt::WindowMinimized);
    FollowMainWindowState(ORVEWin, false);
    following = false;
    return true;
  }
  return false;
}

bool WaitWhileMainFormMinimized() {
  const QPointer<TORVEWin> main = ORVEWin.data();
  while (main && main->isVisible() && main->isMinimized()) {
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    // Once the application quits, every new event loop returns at once
    // with -1: nothing would ever restore the window, so stop waiting.
    if (loop.exec() < 0) return false;
    // Closed (from the task list, or at logout) while minimized.
    if (!main || !main->isVisible()) return false;
  }
  return true;
}

void FollowMainWindowState(QWidget* mainWindow, bool minimized) {
  if (!mainWindow) return;
  const bool was = following;
  following = true;
  for (QWidget* w : OwnedWindows(mainWindow)) {
    if (minimized && !w->isMinimized())
      w->setWindowState(w->windowState() | Qt::WindowMinimized);
    else if (!minimized && w->isMinimized())
      w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  }
  following = was;
}

}  // namespace orv
