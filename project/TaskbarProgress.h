#pragma once
// Progress of a production on the main window's taskbar button. The main
// window gives the production windows its own implementation; until then the
// windows use this one, which shows nothing.

#include <QString>
#include <memory>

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

}  // namespace orv
