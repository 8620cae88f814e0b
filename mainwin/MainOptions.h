#pragma once
// The options the main window reads, with their defaults. The options object
// with its dialog lives elsewhere; the window reaches it through this small
// interface, which keeps the defaults until a store is bound.
#include <QString>

#include <cstdint>
#include <functional>

namespace orv {

struct MainOptions {
  QString ServiceName, ServiceProvider;
  int32_t MouseWheelMode = 0;
  bool MouseWheelReverse = false;
  int32_t CompletedAutoClose = 2;
  int32_t OpenOutputFile = 0;
  int32_t AddClipMode = 0;
  bool AlwaysSkipFrame4 = false;
  bool AllowFrameSkip4 = true;
  bool AllowFrameSkip2 = false;
  int32_t SkipFrameKeyItvType = 1;
  int32_t InitPathType = 0;
  QString UserInitDir;
  int32_t OutputPathType = 0;
  QString UserOutputDir;
  int32_t Limit10SecSeekBarWidth = 0;

  // Bound by the options object when it exists; unbound, nothing is stored.
  std::function<void(MainOptions*)> LoadFn, SaveFn;
  void Load() {
    if (LoadFn) LoadFn(this);
  }
  void Save() {
    if (SaveFn) SaveFn(this);
  }
};

}  // namespace orv
