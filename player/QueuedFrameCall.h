#pragma once
// The notification a window gives the video renderer: it runs on the
// renderer's thread and queues one call on the window's thread, and no more
// while that call waits, however many pictures come in between.

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <functional>

namespace orv {

// `posted` is the window's own flag; a queued call dies with `context`.
inline std::function<void()> QueueOneCallPerBurst(QObject* context, std::atomic<bool>* posted,
                                                  std::function<void()> call) {
  return [context, posted, call = std::move(call)] {
    if (posted->exchange(true)) return;
    QMetaObject::invokeMethod(
        context,
        [posted, call] {
          *posted = false;
          call();
        },
        Qt::QueuedConnection);
  };
}

}  // namespace orv
