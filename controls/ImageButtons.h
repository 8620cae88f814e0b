#pragma once
// Picture buttons: each shows one of its stored pictures by state (disabled,
// mouse over, pressed, latched down) and can repeat an action while a mouse
// button is held: first 500 ms after the press, then every
// TimerMouseDownInterval milliseconds after the previous repeat has finished,
// until the release.

#include <array>
#include <functional>
#include <memory>

#include <QImage>
#include <QWidget>

namespace orv {

// The repeat timer of a button. The program uses a QTimer underneath; tests
// hand in one they fire themselves.
class ButtonRepeatTimer {
 public:
  virtual ~ButtonRepeatTimer() = default;
  virtual void SetInterval(int ms) = 0;
  virtual int Interval() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  // Called on every tick while enabled; set by the button.
  std::function<void()> OnTimer;
  int Tag = 0;
};

// Makes the repeat timer of a button at its first press that needs one.
using ButtonRepeatTimerFactory = std::function<std::unique_ptr<ButtonRepeatTimer>(QObject* owner)>;

// What the two buttons share: state, mouse handling, repeat and painting.
class ImageButtonBase : public QWidget {
 public:
  static constexpr int kFirstRepeatMs = 500;
  static constexpr int kReleasedTag = 999;

  bool Down() const { return down_; }
  int PicDefIndex() const { return picDefIndex_; }
  // Store and show the new look only when the value changes; SetPicDefIndex
  // ignores values outside 0 to 2.
  void SetDown(bool value);
  void SetPicDefIndex(int value);
  int TimerMouseDownInterval = 100;

  // The picture shown now.
  const QImage& Picture() const { return picture_; }
  // Shows the picture of the present state (after the stored pictures were
  // drawn into or replaced).
  void ResetCurrentPic();

  // The repeat timer; null until the first press that needs one.
  ButtonRepeatTimer* RepeatTimer() const { return timer_.get(); }
  // Replaces how the repeat timer is made (before the first press).
  void SetRepeatTimerFactory(ButtonRepeatTimerFactory factory) { timerFactory_ = std::move(factory); }

  // The repeated action; without one no repeat timer is used.
  std::function<void(QWidget* sender)> OnTimerMouseDown;
  std::function<void(QWidget* sender, Qt::MouseButton button)> OnMouseDown;
  std::function<void(QWidget* sender, Qt::MouseButton button)> OnMouseUp;
  std::function<void(QWidget* sender)> OnClick;
  std::function<void(QWidget* sender)> OnMouseEnter;
  std::function<void(QWidget* sender)> OnMouseLeave;

  QSize sizeHint() const override;

 protected:
  explicit ImageButtonBase(QWidget* parent);
  ~ImageButtonBase() override;
  virtual const QImage& PictureForState() const = 0;
  void ShowPicture(const QImage& picture);

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  bool mouseOver_ = false;
  bool pressed_ = false;
  bool down_ = false;
  int picDefIndex_ = 0;

 private:
  void TimerTick();

  QImage picture_;
  std::unique_ptr<ButtonRepeatTimer> timer_;
  ButtonRepeatTimerFactory timerFactory_;
};

class TJImageBtn : public ImageButtonBase {
 public:
  explicit TJImageBtn(QWidget* parent = nullptr) : ImageButtonBase(parent) {}

  const QImage& PicDef() const { return picDef_; }
  const QImage& PicDef1() const { return picDef1_; }
  const QImage& PicDef2() const { return picDef2_; }
  const QImage& PicOver() const { return picOver_; }
  const QImage& PicDown() const { return picDown_; }
  const QImage& PicDis() const { return picDis_; }
  // Shows the picture at once, then stores it.
  void SetPicDef(const QImage& picture);
  // Store only; what is shown changes at the next state change.
  void SetPicDef1(const QImage& picture) { picDef1_ = picture; }
  void SetPicDef2(const QImage& picture) { picDef2_ = picture; }
  void SetPicOver(const QImage& picture) { picOver_ = picture; }
  void SetPicDown(const QImage& picture) { picDown_ = picture; }
  void SetPicDis(const QImage& picture) { picDis_ = picture; }

 protected:
  const QImage& PictureForState() const override;

 private:
  QImage picDef_, picDef1_, picDef2_, picOver_, picDown_, picDis_;
};

class TJImageBtn2 : public ImageButtonBase {
 public:
  enum Look { kDef = 0, kOver = 1, kDown = 2, kDis = 3 };
  explicit TJImageBtn2(QWidget* parent = nullptr) : ImageButtonBase(parent) {}

  // Pictures of set 0 to 2 (Pic0_Def ... Pic2_Dis).
  const QImage& Pic(int set, Look look) const;
  // Setting Pic0_Def shows it at once, then stores it; every other picture
  // is only stored. Sets outside 0 to 2 are ignored.
  void SetPic(int set, Look look, const QImage& picture);

 protected:
  const QImage& PictureForState() const override;

 private:
  std::array<std::array<QImage, 4>, 3> pics_;
};

}  // namespace orv
