#include "produce/UiDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace orv {
namespace {

class DirectDispatcher : public UiDispatcher {
 public:
  void Call(const std::function<void()>& fn) override { fn(); }
};

class QtDispatcher : public UiDispatcher {
 public:
  explicit QtDispatcher(QObject* context) : context_(context) {}

  void Call(const std::function<void()>& fn) override {
    QObject* target = context_.data();
    if (!target) return;
    if (QThread::currentThread() == target->thread()) {
      fn();
      return;
    }
    // If the target goes away while the call waits in its queue, Qt releases
    // the waiting thread without running the call.
    QMetaObject::invokeMethod(target, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
  }

 private:
  QPointer<QObject> context_;
};

}  // namespace

std::shared_ptr<UiDispatcher> MakeDirectDispatcher() { return std::make_shared<DirectDispatcher>(); }

std::shared_ptr<UiDispatcher> MakeQtDispatcher(QObject* context) {
  return std::make_shared<QtDispatcher>(context);
}

std::shared_ptr<UiDispatcher> DefaultUiDispatcher() {
  if (QCoreApplication* app = QCoreApplication::instance()) return MakeQtDispatcher(app);
  return MakeDirectDispatcher();
}

}  // namespace orv
