#pragma once
// The player's listening posts on its owner's controls: event filters on the
// main seek bar, the 10-second bar and the video panel take the keys, clicks,
// drags and wheel steps meant for the player. A press on a bar pauses a
// playing graph for the drag and jumps the bar to the click; letting go plays
// on and reports the seek. Wheel steps are gathered and applied 50 ms after
// the last one, on the user-interface thread.

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>

class QWidget;

namespace orv {

class SDXMediaPlayClass;
class TKsTrackBar;

// The player's messages as event types, with their message numbers (all in
// Qt's user range): the graph's notice that events are queued, the wheel
// timer's "apply the gathered steps", and the video transform filter's notice.
inline constexpr QEvent::Type kGraphNotifyEvent = static_cast<QEvent::Type>(0x8001);
inline constexpr QEvent::Type kWheelFlushEvent = static_cast<QEvent::Type>(0x4A1);
inline constexpr QEvent::Type kVideoFilterNotifyEvent = static_cast<QEvent::Type>(0x8539);

class PlayerInputHooks : public QObject {
 public:
  static constexpr int32_t kChannelMainBar = 101;
  static constexpr int32_t kChannelFineBar = 102;
  static constexpr int kWheelDelayMs = 50;

  // Installs the filters on the controls given (any may be null).
  PlayerInputHooks(SDXMediaPlayClass* player, TKsTrackBar* seekBar, TKsTrackBar* seekBar2, QWidget* videoPanel);
  ~PlayerInputHooks() override;

  // Watches the scroll box that holds the video panel: when a scroll ends the
  // player places the picture again for the part now shown.
  void WatchScrollBox(QWidget* scrollBox);

  void QueueWheelStep(int delayMs, int32_t channel, int32_t delta);
  void FlushWheelScroll();
  void KillWheelTimer() { wheelTimer_.stop(); }
  void WheelStepSeekBar(int32_t delta);
  void WheelStepSeekBar2(int32_t delta);

  // The bar position of a click at x on a bar `width` pixels wide (0..max).
  static int ClickPosition(int x, int width, int max);

  bool WheelForward = true;  // a notch forward moves forward in time
  // The owner's position display, run after a bar was let go and after wheel
  // steps; the player's own display when unset.
  std::function<void()> UpdatePositionDisplay;
  int32_t WheelChannel = 0;
  int32_t WheelDelta = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* e) override;

 private:
  bool OnKey(QObject* watched, int key, Qt::KeyboardModifiers mods);
  bool PanelFullScreen() const;
  TKsTrackBar* BarOf(QObject* watched) const;
  void OnBarPress(TKsTrackBar* bar);
  void JumpToClick(TKsTrackBar* bar, int x);
  void OnBarRelease(TKsTrackBar* bar);
  void ShowPosition();

  SDXMediaPlayClass* player_;
  QPointer<TKsTrackBar> seekBar_, seekBar2_;
  QPointer<QWidget> videoPanel_, scrollBox_;
  QTimer wheelTimer_;
  // The bar the latest press jumped to the spot clicked, and the position it
  // jumped to; none after the bar was let go.
  QPointer<TKsTrackBar> jumpBar_;
  int jumpPosition_ = 0;
};

}  // namespace orv
