#include "player/PlayerInputHooks.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "controls/KsTrackBar.h"
#include "player/PlayerControlMath.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

PlayerInputHooks::PlayerInputHooks(SDXMediaPlayClass* player, TKsTrackBar* seekBar, TKsTrackBar* seekBar2,
                                   QWidget* videoPanel)
    : player_(player), seekBar_(seekBar), seekBar2_(seekBar2), videoPanel_(videoPanel) {
  wheelTimer_.setSingleShot(true);
  // The timeout only posts the flush, as the wheel timer's message did, so
  // that the steps apply after whatever the event loop already holds.
  connect(&wheelTimer_, &QTimer::timeout, this,
          [this] { QCoreApplication::postEvent(this, new QEvent(kWheelFlushEvent)); });
  for (QObject* o : {static_cast<QObject*>(seekBar), static_cast<QObject*>(seekBar2), static_cast<QObject*>(videoPanel)})
    if (o != nullptr) o->installEventFilter(this);
}

void PlayerInputHooks::WatchScrollBox(QWidget* scrollBox) {
  auto* sa = qobject_cast<QAbstractScrollArea*>(scrollBox);
  if (!sa || scrollBox_) return;
  scrollBox_ = scrollBox;
  // Files dropped on the video area are the owner's to open.
  scrollBox->installEventFilter(this);
  for (QScrollBar* bar : {sa->horizontalScrollBar(), sa->verticalScrollBar()}) {
    // A scroll ends when the thumb is let go, or with any move made without dragging.
    connect(bar, &QScrollBar::sliderReleased, this, [this] { player_->PlaceVideoWindow(player_->VideoPanel, false); });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int) {
      if (!bar->isSliderDown() && !player_->InLayout) player_->PlaceVideoWindow(player_->VideoPanel, false);
    });
  }
}

PlayerInputHooks::~PlayerInputHooks() {
  wheelTimer_.stop();
  for (QObject* o : {static_cast<QObject*>(seekBar_.data()), static_cast<QObject*>(seekBar2_.data()),
                     static_cast<QObject*>(videoPanel_.data())})
    if (o != nullptr) o->removeEventFilter(this);
}

bool PlayerInputHooks::event(QEvent* e) {
  if (e->type() == kWheelFlushEvent) {
    if (WheelChannel != 0) FlushWheelScroll();
    return true;
  }
  return QObject::event(e);
}

void PlayerInputHooks::QueueWheelStep(int delayMs, int32_t channel, int32_t delta) {
  KillWheelTimer();
  if (WheelChannel != 0 && WheelChannel != channel) FlushWheelScroll();
  WheelChannel = channel;
  if (channel == kChannelMainBar || channel == kChannelFineBar) {
    // Saturating: a flood of steps can never wrap the gathered delta.
    WheelDelta = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(WheelDelta) + delta, -1000000, 1000000));
  }
  wheelTimer_.start(std::max(delayMs, 1));
}

void PlayerInputHooks::FlushWheelScroll() {
  KillWheelTimer();
  const int32_t channel = WheelChannel;
  const int32_t delta = WheelDelta;
  WheelChannel = 0;
  WheelDelta = 0;
  if (channel == kChannelMainBar) {
    WheelStepSeekBar(delta);
  } else if (channel == kChannelFineBar) {
    WheelStepSeekBar2(delta);
  }
}

void PlayerInputHooks::WheelStepSeekBar(int32_t delta) {
  if (!seekBar_) return;
  if (player_->OnWheelKeyStep && player_->OnWheelKeyStep(player_, delta)) return;
  if (!WheelForward) delta = -delta;
  if (seekBar2_) seekBar2_->HoldRepaint = true;
  const int tag = seekBar_->Tag;
  seekBar_->Tag = 3;
  seekBar_->SetPosition(seekBar_->Position() + WheelStepsMainBar(player_->Duration, delta));
  if (seekBar_->OnChange) seekBar_->OnChange(seekBar_);
  seekBar_->Tag = tag;
  // The step is a finished seek: the 10-second bar draws its key marks again.
  if (seekBar2_) {
    if (player_->OnSeeked) player_->OnSeeked(player_);
    seekBar2_->HoldRepaint = false;
    ShowPosition();
  }
}

void PlayerInputHooks::WheelStepSeekBar2(int32_t delta) {
  if (!seekBar2_) return;
  if (!WheelForward) delta = -delta;
  seekBar2_->BackupKeyDrawed();
  const int tag = seekBar2_->Tag;
  seekBar2_->Tag = 3;
  seekBar2_->SetPosition(seekBar2_->Position() + WheelStepsFineBar(delta));
  if (seekBar2_->OnChange) seekBar2_->OnChange(seekBar2_);
  seekBar2_->Tag = tag;
  ShowPosition();
}

TKsTrackBar* PlayerInputHooks::BarOf(QObject* watched) const {
  if (watched != nullptr && watched == seekBar_.data()) return seekBar_.data();
  if (watched != nullptr && watched == seekBar2_.data()) return seekBar2_.data();
  return nullptr;
}

void PlayerInputHooks::ShowPosition() {
  if (UpdatePositionDisplay) UpdatePositionDisplay();
  else player_->UpdatePositionDisplay();
}

int PlayerInputHooks::ClickPosition(int x, int width, int max) {
  // The channel's ends: 10 pixels of each side are not part of the scale.
  if (x > 10) x -= 10;
  if (width > 20) width -= 20;
  if (width <= 0) return 0;
  const double part = static_cast<double>(x) / width * max;
  return static_cast<int>(std::clamp(std::trunc(part), static_cast<double>(std::min(0, max)), static_cast<double>(std::max(0, max))));
}

void PlayerInputHooks::JumpToClick(TKsTrackBar* bar, int x) {
  const int position = ClickPosition(x, bar->width(), bar->Max());
  if (position == bar->Position()) return;
  bar->SetPosition(position);
  jumpBar_ = bar;
  jumpPosition_ = position;
  // A jump is a move of the user: the owner seeks as for a drag (unless the
  // ASF Reader's Tag 2 holds the seek back until the button is let go).
  bar->JumpingToClick = true;
  if (bar->OnChange) bar->OnChange(bar);
  bar->JumpingToClick = false;
}

void PlayerInputHooks::OnBarPress(TKsTrackBar* bar) {
  jumpBar_ = nullptr;
  if (bar == seekBar_.data()) {
    if (seekBar2_) seekBar2_->HoldRepaint = true;
  } else {
    bar->BackupKeyDrawed();
  }
  if (bar->Tag == 0) player_->DragPause(true);
  bar->Tag = player_->UsesAsfReader ? 2 : 1;
}

void PlayerInputHooks::OnBarRelease(TKsTrackBar* bar) {
  if (bar->Tag == 2) {
    // The ASF Reader's drag was held back: the bar is moved by one while
    // still held, then put back as a plain change, so the owner seeks to
    // exactly where the bar was let go. A bar let go where the press jumped
    // it to is a click: the owner seeks to the spot clicked, as for a jump,
    // whatever the position before it.
    const int position = bar->Position();
    const bool clicked = jumpBar_ == bar && jumpPosition_ == position;
    bar->SetPosition(position < bar->Max() ? position + 1 : position - 1);
    bar->Tag = 1;
    bar->SetPosition(position);
    bar->JumpingToClick = clicked;
    if (bar->OnChange) bar->OnChange(bar);
    bar->JumpingToClick = false;
    bar->Tag = 2;
  }
  jumpBar_ = nullptr;
  if (bar->Tag != 0) player_->DragPause(false);
  bar->Tag = 0;
  if (bar == seekBar_.data()) {
    if (!seekBar2_) return;
    if (player_->OnSeeked) player_->OnSeeked(player_);
    seekBar2_->HoldRepaint = false;
  } else if (player_->OnSeeked) {
    player_->OnSeeked(player_);
  }
  ShowPosition();
}

bool PlayerInputHooks::PanelFullScreen() const {
  if (!videoPanel_) return false;
  if (player_->IsFullScreen()) return true;
  const QWidget* w = videoPanel_->window();
  return w != nullptr && w->isFullScreen();
}

bool PlayerInputHooks::OnKey(QObject* watched, int key, Qt::KeyboardModifiers mods) {
  if (watched == seekBar2_.data()) {
    if (key == Qt::Key_Home) {
      player_->StepBack(MakeStepSeconds(10), true);
      return true;
    }
    if (key == Qt::Key_End) {
      player_->StepForward(MakeStepSeconds(10), true);
      return true;
    }
  }
  if (key == Qt::Key_Escape) return false;  // the owner's full-screen handling takes it
  return !player_->HandlePlayerKey(key, mods);
}

bool PlayerInputHooks::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(event);
      if (watched != scrollBox_.data() || !player_->OnDropFiles || !d->mimeData()->hasUrls()) return false;
      d->acceptProposedAction();
      QList<QUrl> urls = d->mimeData()->urls();
      player_->OnDropFiles(player_, scrollBox_, &urls);
      return true;
    }
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(event);
      // The video panel takes keys only while it fills the screen; Escape
      // leaves full screen there.
      if (watched == videoPanel_.data()) {
        if (!PanelFullScreen()) return false;
        if (k->key() == Qt::Key_Escape) {
          player_->SetFullScreen(false);
          return true;
        }
      }
      return OnKey(watched, k->key(), k->modifiers());
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() != Qt::LeftButton) return false;
      if (TKsTrackBar* bar = BarOf(watched)) {
        // A double click on the main bar is swallowed; on the 10-second bar
        // it is one more press.
        if (event->type() == QEvent::MouseButtonDblClick && bar == seekBar_.data()) return true;
        OnBarPress(bar);
        JumpToClick(bar, static_cast<int>(m->position().x()));
        return false;  // the bar starts its drag of the thumb now under the mouse
      }
      // A click on the full-screen picture toggles play and pause.
      if (event->type() != QEvent::MouseButtonPress || watched != videoPanel_.data() || !PanelFullScreen())
        return false;
      if (player_->IsPlaying()) player_->Pause(false);
      else player_->Play();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      TKsTrackBar* bar = BarOf(watched);
      if (bar && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) OnBarRelease(bar);
      return false;
    }
    case QEvent::Wheel: {
      if (watched == videoPanel_.data()) return false;
      const int32_t delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
      if (delta == 0) return true;
      int32_t channel = kChannelMainBar;
      if (watched == seekBar2_.data() && !(player_->IsPlaying() && seekBar_)) channel = kChannelFineBar;
      QueueWheelStep(kWheelDelayMs, channel, delta);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace orv
