#pragma once
// Keeps the screen saver away while a file plays. The player calls Suppress
// when playback starts and Restore when it pauses or stops. A one-second
// timer on the user-interface thread counts ticks; every 30 ticks while
// suppression is wanted it tells the desktop that the user is active, which
// restarts the desktop's idle countdown. After Restore the timer runs out its
// 30 ticks without acting and stops, so a Play soon after keeps the timer.
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

namespace orv {

// Restarts the desktop's idle countdown (org.freedesktop.ScreenSaver on the
// session bus); false when no session bus is there to tell.
bool DesktopIdleRefresh();

class SSysScrSaverCtrlClass {
 public:
  enum : int32_t { kRequestNone = 0, kRequestSuppress = 1, kRequestRestore = 2 };
  static constexpr int32_t kRefreshTicks = 30;

  // refresh: how the idle countdown is restarted (tests pass a counter).
  explicit SSysScrSaverCtrlClass(std::function<bool()> refresh = DesktopIdleRefresh);
  ~SSysScrSaverCtrlClass();
  SSysScrSaverCtrlClass(const SSysScrSaverCtrlClass&) = delete;
  SSysScrSaverCtrlClass& operator=(const SSysScrSaverCtrlClass&) = delete;

  void Suppress();
  void Restore();
  // One second passed; the timer calls it, tests call it directly.
  void OnTick();

  bool TimerRunning() const { return timer_ != nullptr; }
  int32_t Request() const { return request_; }
  int32_t TickCount() const { return tickCount_; }

 private:
  bool StartTimer();
  void StopTimer();

  std::function<bool()> refresh_;
  std::unique_ptr<QTimer> timer_;
  int32_t request_ = kRequestNone;
  int32_t tickCount_ = 0;
};

}  // namespace orv
