#pragma once
// What the production windows (produce wizard, tool window, preview) borrow
// from the main window, process-wide: the taskbar progress of the main
// window's button, whether the main window is minimized, and the request to
// end the program and start it again. The program installs the main window's
// services once at start; without them (tests, tools) the taskbar shows
// nothing, the main window never counts as minimized and no restart is asked.

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace orv {

class SITaskbarProgress {
 public:
  virtual ~SITaskbarProgress() = default;
  virtual void SetProgress(int /*permille*/) {}
  virtual void SetWorking() {}
  virtual void SetDone() {}
  virtual void SetFailed() {}
};

// Options of the production windows that the options object will provide.
struct PdceWindowOptions {
  int CompletedAutoClose = 2;  // 0 checked, 1 unchecked, other: the stored state
  int OpenOutputFile = 0;      // likewise
  int OutputPathType = 0;      // 1 the videos folder, 2 UserOutputDir, other: next to the source
  QString UserOutputDir;
};

struct WorkWindowHost {
  // A taskbar object for the main window's button, with its three overlay
  // pictures (success, failure, working).
  std::function<std::shared_ptr<SITaskbarProgress>()> MakeTaskbar;
  std::function<bool()> IsMainFormMinimized;
  // Sets the restart request and closes the main window: the program saves
  // its state, ends and starts again.
  std::function<void()> RestartProgram;
};
// Installs the services (an empty member keeps its quiet default); answers
// the ones it replaces.
WorkWindowHost SetWorkWindowHost(WorkWindowHost host);

// A taskbar object from the installed services, else one that shows nothing.
std::shared_ptr<SITaskbarProgress> MakeTaskbarProgress();
bool MainFormMinimized();
// Asks for the end and restart of the program; false when nobody listens.
bool RequestProgramRestart();
// Runs `action` on `context`'s thread once the main window is not minimized:
// at once when it is not, else on the first 500 ms check that finds it
// restored. Nothing runs when `context` is gone by then.
void RunWhenMainFormShown(QObject* context, std::function<void()> action);

}  // namespace orv
