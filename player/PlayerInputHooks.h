#pragma once
// The player's listening posts on its owner's controls: event filters on the
// main seek bar, the 10-second bar and the video panel take the keys and
// wheel steps meant for the player. Wheel steps are gathered and applied 50 ms
// after the last one, on the user-interface thread.

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>

class QWidget;

namespace orv {

class SDXMediaPlayClass;
class TKsTrackBar;

// The event that applies the gathered wheel steps (the wheel timer's message).
inline constexpr QEvent::Type kWheelFlushEvent = static_cast<QEvent::Type>(QEvent::User + 0x4A1);

class PlayerInputHooks : public QObject {
 public:
  static constexpr int32_t kChannelMainBar = 101;
  static constexpr int32_t kChannelFineBar = 102;
  static constexpr int kWheelDelayMs = 50;

  // Installs the filters on the controls given (any may be null).
  PlayerInputHooks(SDXMediaPlayClass* player, TKsTrackBar* seekBar, TKsTrackBar* seekBar2, QWidget* videoPanel);
  ~PlayerInputHooks() override;

  void QueueWheelStep(int delayMs, int32_t channel, int32_t delta);
  void FlushWheelScroll();
  void KillWheelTimer() { wheelTimer_.stop(); }
  void WheelStepSeekBar(int32_t delta);
  void WheelStepSeekBar2(int32_t delta);

  bool WheelForward = true;  // a notch forward moves forward in time
  int32_t WheelChannel = 0;
  int32_t WheelDelta = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* e) override;

 private:
  bool OnKey(QObject* watched, int key, Qt::KeyboardModifiers mods);

  SDXMediaPlayClass* player_;
  QPointer<TKsTrackBar> seekBar_, seekBar2_;
  QPointer<QWidget> videoPanel_;
  QTimer wheelTimer_;
};

}  // namespace orv
