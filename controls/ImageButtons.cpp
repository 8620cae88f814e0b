#include "controls/ImageButtons.h"

#include <exception>

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace orv {

namespace {

class QtRepeatTimer : public ButtonRepeatTimer {
 public:
  explicit QtRepeatTimer(QObject* owner) : timer_(owner) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (OnTimer) OnTimer();
    });
  }
  void SetInterval(int ms) override { timer_.setInterval(ms); }
  int Interval() const override { return timer_.interval(); }
  void SetEnabled(bool enabled) override {
    if (enabled) {
      timer_.start();
    } else {
      timer_.stop();
    }
  }
  bool Enabled() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

}  // namespace

ImageButtonBase::ImageButtonBase(QWidget* parent) : QWidget(parent) {
  timerFactory_ = [](QObject* owner) { return std::make_unique<QtRepeatTimer>(owner); };
}

ImageButtonBase::~ImageButtonBase() = default;

void ImageButtonBase::SetDown(bool value) {
  if (value == down_) return;
  down_ = value;
  ResetCurrentPic();
}

void ImageButtonBase::SetPicDefIndex(int value) {
  if (value < 0 || value > 2 || value == picDefIndex_) return;
  picDefIndex_ = value;
  ResetCurrentPic();
}

void ImageButtonBase::ResetCurrentPic() { ShowPicture(PictureForState()); }

void ImageButtonBase::ShowPicture(const QImage& picture) {
  picture_ = picture;
  updateGeometry();
  update();
}

QSize ImageButtonBase::sizeHint() const { return picture_.isNull() ? QSize(16, 16) : picture_.size(); }

void ImageButtonBase::paintEvent(QPaintEvent*) {
  // Transparent: only the picture is drawn, at its own size.
  if (picture_.isNull()) return;
  QPainter canvas(this);
  canvas.drawImage(QPoint(0, 0), picture_);
}

void ImageButtonBase::enterEvent(QEnterEvent*) {
  mouseOver_ = true;
  ResetCurrentPic();
  if (OnMouseEnter) OnMouseEnter(this);
}

void ImageButtonBase::leaveEvent(QEvent*) {
  // Leaving ends the pressed look; the repeat goes on until the release.
  mouseOver_ = false;
  pressed_ = false;
  ResetCurrentPic();
  if (OnMouseLeave) OnMouseLeave(this);
}

void ImageButtonBase::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    // A button disabled while held gets no release: its repeat ends here,
    // or it would go on acting as if the button were still held.
    if (!isEnabled()) {
      if (timer_) {
        timer_->Tag = kReleasedTag;
        timer_->SetEnabled(false);
      }
    }
    ResetCurrentPic();
  }
}

void ImageButtonBase::mousePressEvent(QMouseEvent* event) {
  pressed_ = true;
  ResetCurrentPic();
  if (OnMouseDown) OnMouseDown(this, event->button());
  // An action that disabled the button (a step that locks seeking) leaves
  // nothing to repeat: a disabled button would never see its release.
  if (OnTimerMouseDown && isEnabled()) {
    if (!timer_) {
      timer_ = timerFactory_(this);
      timer_->OnTimer = [this] { TimerTick(); };
    }
    timer_->Tag = 0;
    timer_->SetInterval(kFirstRepeatMs);
    timer_->SetEnabled(true);
  }
}

void ImageButtonBase::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasPressed = pressed_;
  pressed_ = false;
  ResetCurrentPic();
  // The repeat ends before the click's action runs: an action that waits
  // (a frame step on a busy machine) must not let a repeat fire as if the
  // button were still held.
  if (timer_) {
    timer_->Tag = kReleasedTag;
    timer_->SetEnabled(false);
  }
  if (OnMouseUp) OnMouseUp(this, event->button());
  if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) {
    OnClick(this);
  }
}

void ImageButtonBase::TimerTick() {
  if (!timer_ || !timer_->Enabled()) return;  // a tick after the release
  timer_->SetEnabled(false);
  if (timer_->Tag == kReleasedTag) return;
  timer_->SetInterval(TimerMouseDownInterval);
  if (OnTimerMouseDown) {
    try {
      OnTimerMouseDown(this);
    } catch (...) {
      return;  // a failing action ends the repeat
    }
  }
  // The next repeat comes one interval after the action has finished.
  timer_->SetEnabled(true);
}

void TJImageBtn::SetPicDef(const QImage& picture) {
  // Shown at once, whatever the state, until the next state change.
  ShowPicture(picture);
  picDef_ = picture;
}

const QImage& TJImageBtn::PictureForState() const {
  if (!isEnabled()) return picDis_;
  if (picDefIndex_ == 1) return picDef1_;
  if (picDefIndex_ == 2) return picDef2_;
  if (mouseOver_) return pressed_ ? picDown_ : picOver_;
  if (down_) return picDown_;
  return picDef_;
}

const QImage& TJImageBtn2::Pic(int set, Look look) const {
  if (set < 0 || set > 2) set = 0;
  return pics_[static_cast<size_t>(set)][static_cast<size_t>(look)];
}

void TJImageBtn2::SetPic(int set, Look look, const QImage& picture) {
  if (set < 0 || set > 2) return;
  if (set == 0 && look == kDef) ShowPicture(picture);
  pics_[static_cast<size_t>(set)][static_cast<size_t>(look)] = picture;
}

const QImage& TJImageBtn2::PictureForState() const {
  const int set = picDefIndex_ >= 0 && picDefIndex_ <= 2 ? picDefIndex_ : 0;
  const auto& pics = pics_[static_cast<size_t>(set)];
  if (!isEnabled()) return pics[kDis];
  if (mouseOver_) return pressed_ ? pics[kDown] : pics[kOver];
  return down_ ? pics[kDown] : pics[kDef];
}

}  // namespace orv
