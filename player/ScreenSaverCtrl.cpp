#include "player/ScreenSaverCtrl.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace orv {

bool DesktopIdleRefresh() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // Sent without waiting for the answer: the user-interface thread never
  // blocks on a desktop service that is slow or absent.
  return bus.send(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                 QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                 QStringLiteral("org.freedesktop.ScreenSaver"),
                                                 QStringLiteral("SimulateUserActivity")));
}

SSysScrSaverCtrlClass::SSysScrSaverCtrlClass(std::function<bool()> refresh) : refresh_(std::move(refresh)) {}

SSysScrSaverCtrlClass::~SSysScrSaverCtrlClass() {
  tickCount_ = 0;
  request_ = kRequestNone;
  // Never called from a tick: the timer goes at once rather than through the
  // event loop, which may have ended already when the player is freed.
  timer_.reset();
}

void SSysScrSaverCtrlClass::Suppress() {
  tickCount_ = 0;
  request_ = kRequestSuppress;
  StartTimer();
}

void SSysScrSaverCtrlClass::Restore() {
  tickCount_ = 0;
  request_ = kRequestRestore;
  StartTimer();
}

bool SSysScrSaverCtrlClass::StartTimer() {
  if (timer_) return true;
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(1000);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { OnTick(); });
  timer_->start();
  return true;
}

void SSysScrSaverCtrlClass::StopTimer() {
  if (!timer_) return;
  timer_->stop();
  // The tick that stops the timer runs inside its timeout signal: the object
  // goes once control is back in the event loop.
  timer_.release()->deleteLater();
}

void SSysScrSaverCtrlClass::OnTick() {
  if (++tickCount_ < kRefreshTicks) return;
  if (request_ == kRequestSuppress) {
    if (refresh_) refresh_();
    tickCount_ = 0;
    return;
  }
  StopTimer();
}

}  // namespace orv
