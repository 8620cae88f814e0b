/*
 * Holds one process-wide set of main window services, created on first use, and puts a quiet
 * fallback behind every service that is left empty.
 */
#include "project/TaskbarProgress.h"

#include <QPointer>
#include <QTimer>

namespace orv {
namespace {

WorkWindowHost& Host() {
  static WorkWindowHost host;
  return host;
}

}  // namespace

WorkWindowHost SetWorkWindowHost(WorkWindowHost host) {
  WorkWindowHost old = std::move(Host());
  Host() = std::move(host);
  return old;
}

// The last line also covers an installed factory that answers null, so a caller can use the result
// without a check.
std::shared_ptr<SITaskbarProgress> MakeTaskbarProgress() {
  std::shared_ptr<SITaskbarProgress> taskbar;
  if (Host().MakeTaskbar) taskbar = Host().MakeTaskbar();
  return taskbar ? taskbar : std::make_shared<SITaskbarProgress>();
}

bool MainFormMinimized() { return Host().IsMainFormMinimized && Host().IsMainFormMinimized(); }

bool RequestProgramRestart() {
  if (!Host().RestartProgram) return false;
  Host().RestartProgram();
  return true;
}

void RunWhenMainFormShown(QObject* context, std::function<void()> action) {
  if (!context) return;
  if (!MainFormMinimized()) {
    action();
    return;
  }
  QPointer<QObject> guard(context);
  // Each check that still finds the window minimized queues another one and hands the action on.
  QTimer::singleShot(500, context, [guard, action = std::move(action)]() mutable {
    if (guard) RunWhenMainFormShown(guard.data(), std::move(action));
  });
}

}  // namespace orv
