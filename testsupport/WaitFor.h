#pragma once
// A wait in tests that polls its condition, bounded as WaitBounds.h says.

#include <QElapsedTimer>
#include <QThread>

#include <functional>

#include "testsupport/WaitBounds.h"

namespace orv::test {

// Polls `done` every 50 ms until it holds or the bound for `ms` has passed;
// whether it held.
inline bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < HangBoundMs(ms)) {
    if (done()) return true;
    QThread::msleep(50);
  }
  return done();
}

}  // namespace orv::test
