#pragma once
// Widget tests need one QApplication for the whole test program; the first
// test that asks creates it (the build runs every test with the offscreen
// platform, so nothing appears on a screen).

#include <ostream>

#include <functional>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QPoint>
#include <QSize>

#include "testsupport/WaitBounds.h"

// Readable test messages for points and sizes.
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }

namespace orv::test {

// The test program's QApplication, made on the first call.
QApplication* EnsureUiApp();

// Runs the event loop until `done` answers true or the hang bound for `ms`
// has passed; the last answer of `done`.
inline bool RunEventsUntil(const std::function<bool()>& done, int ms) {
  const int bound = HangBoundMs(ms);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < bound) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    QThread::msleep(5);
  }
  return done();
}

// Runs the event loop for `ms`, letting queued work and timers run.
inline void RunEventsFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// While it lives, offers every modal window to `answer` every 10 ms until
// `answer` says it dealt with one; after the hang bound of two seconds
// without that it closes the modal window, so a test fails instead of
// waiting for a click.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::function<bool(QWidget*)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  int answered() const { return answered_; }

 private:
  void Poll() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      if (answer_(modal)) {
        ++answered_;
        polls_ = 0;
        return;
      }
    }
    if (++polls_ > HangBoundMs(200)) {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      polls_ = 0;
    }
  }
  std::function<bool(QWidget*)> answer_;
  QTimer timer_;
  int polls_ = 0;
  int answered_ = 0;
};

}  // namespace orv::test
