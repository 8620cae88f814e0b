#pragma once
// The secondary windows (produce wizard, tool window, preview window, options
// dialog, button-list editor) are minimized and restored together with the
// main window. The main window watches the window-state changes of every
// top-level window it owns and runs them through these functions.
class QEvent;
class QWidget;

namespace orv {

// True while the application's main window is minimized (false without one).
bool IsMainFormMinimized();

// A window-state change of a secondary window: minimizing it minimizes the
// whole application; restoring or maximizing it while the main window is
// minimized restores the application instead. Answers whether the change was
// taken over (the window then keeps no state of its own).
bool FilterSubWindowSysCommand(QWidget* window, QEvent* event);

// Runs the window's events while the main window is minimized, looking again
// every 500 ms; the preview window calls it before it starts playing. The
// wait also ends when the main window closes or the application quits; it
// then answers false (nothing is to be shown any more), true otherwise.
bool WaitWhileMainFormMinimized();

// The main window itself was minimized or restored: its secondary windows
// follow it.
void FollowMainWindowState(QWidget* mainWindow, bool minimized);

}  // namespace orv
