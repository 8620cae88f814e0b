#pragma once
// The black, frameless, always-on-top window that covers the screen while the
// player shows its video in full screen. The video panel is moved into it and
// back; keys and left clicks on the window go on to the video panel, the
// mouse wheel to the seek bar, and once the window has settled a loss of
// activation (the user switching to another program) becomes an Escape press
// for the video panel, which the player takes as the request to leave full
// screen. It knows nothing of the player beyond the panel and the seek bar.
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace orv {

class TFullScrBgWin : public QWidget {
 public:
  explicit TFullScrBgWin(QWidget* owner);
  ~TFullScrBgWin() override;

  // Gives the window the focus and brings it to the front.
  void ForceForeground();
  // Forces itself forward on the first timer ticks, then watches for a loss
  // of activation; the wheel goes to seekBar meanwhile.
  void StartFullScreen(QWidget* seekBar);
  // Ends the watch and forgets the seek bar; harmless when repeated.
  void StopFullScreen();
  // Moves the video panel in: client-aligned, or centred at the largest size
  // of width x height that fits (client-aligned when that cannot be fitted).
  // The scroll box is not used.
  void TakeVideoPanel(QWidget* panel, QWidget* scrollBox, int width, int height, bool clientAligned);
  // Moves the panel back where it was taken from, with its old place and size.
  void ReturnVideoPanel(QWidget* panel, QWidget* scrollBox);
  // Gives the window the geometry of its screen.
  void CoverScreen();
  // Closes the window (the system menu's close is refused).
  void CloseWindow();

  // The deactivation handlers (the application's and this window's own).
  void AppDeactivate();
  void FormDeactivate();
  void TimerInitTimer();

  QWidget* PanelMain = nullptr;
  QTimer* TimerInit = nullptr;
  int TimerTag = 9999;  // ticks so far; 9999 = stopped
  // The video panel: receives forwarded keys, left clicks and Escape.
  QPointer<QWidget> KeyTargetWnd;
  // Set by the player when it moves its panel in: one forward tick, not six.
  bool HostsVideoPanel = false;
  bool DeactivateWatch() const { return watch_; }
  int ForwardTicks() const { return forwardTicks_; }
  QWidget* SeekBar() const { return seekBar_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void PostEscape();
  void ForwardKey(int key, Qt::KeyboardModifiers mods, const QString& text);
  void LayOutPanel();

  bool watch_ = false;
  int forwardTicks_ = 1;
  QPointer<QWidget> seekBar_;
  QMetaObject::Connection appDeactivate_;
  bool closeAllowed_ = false;
  bool forwardingClick_ = false;
  // The hosted panel and where it came from.
  QPointer<QWidget> hosted_;
  bool hostedAligned_ = true;
  QSize hostedSize_;
  QPointer<QWidget> savedParent_;
  int savedLayoutIndex_ = -1;
  QRect savedGeometry_;
  Qt::FocusPolicy savedFocus_ = Qt::NoFocus;
};

}  // namespace orv
