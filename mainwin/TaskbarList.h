#pragma once
// Progress of a long job on the program's launcher entry, with an overlay
// picture for working, success and failure. The desktop back end is the
// launcher-entry D-Bus signal that docks listen to; where there is no session
// bus the object has no back end and every call quietly does nothing.
#include <QIcon>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace orv {

// What the taskbar object drives: the three calls of the shell's interface.
class TaskbarBackEnd {
 public:
  virtual ~TaskbarBackEnd() = default;
  virtual void SetProgressState(QWidget* window, int state) = 0;
  // Null icon: no overlay.
  virtual void SetOverlayIcon(QWidget* window, const QIcon* icon) = 0;
  virtual void SetProgressValue(QWidget* window, uint64_t done, uint64_t total) = 0;
};

// Makes the back end of each new taskbar object; null answers "absent".
// An empty factory restores the desktop one. Answers the one it replaces.
using TaskbarBackEndFactory = std::function<std::unique_ptr<TaskbarBackEnd>()>;
TaskbarBackEndFactory SetTaskbarBackEndFactory(TaskbarBackEndFactory factory);

// The id of the desktop entry the launcher progress names
// ("<name>.desktop").
QString ProgramDesktopId();
// Tells the desktop which entry the program's windows belong to; called
// before the first window is made. The entry itself is written by
// EnsureProgramDesktopEntry once the window is painted.
void NameProgramDesktopEntry();

class SITaskbarList {
 public:
  enum : int { kNoProgress = 0, kNormal = 2, kError = 4 };

  // window none: the application's main window.
  explicit SITaskbarList(QWidget* window = nullptr);
  ~SITaskbarList();
  SITaskbarList(const SITaskbarList&) = delete;
  SITaskbarList& operator=(const SITaskbarList&) = delete;

  void CreateTaskbarList();
  bool HasBackEnd() const { return taskbar_ != nullptr; }

  void SetState(int state);
  void SetOverlay(const QIcon* icon);
  void SetIcons(const QIcon& success, const QIcon& fail, const QIcon& working);
  void SetPictures(const QImage& success, const QImage& fail, const QImage& working);
  void SetProgressValue(uint32_t done, uint32_t total);
  void SetProgress(uint32_t value);
  void Clear();
  void SetWorking();
  void SetError();
  void SetFailed();
  void SetDone();

  uint32_t Done() const { return done_; }
  uint32_t Total() const { return total_; }

 private:
  QWidget* window_ = nullptr;
  std::unique_ptr<TaskbarBackEnd> taskbar_;
  uint32_t done_ = 0;
  uint32_t total_ = 1000;
  QIcon successIcon_, failIcon_, workingIcon_;
};

}  // namespace orv
