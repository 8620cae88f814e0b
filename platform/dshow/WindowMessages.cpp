#include "platform/dshow/WindowMessages.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariant>

namespace orv {
namespace {

// The carrier: posted to the application object, forwarded by the module
// that registered the handle. The magic tells our carrier from any other
// event of the same type.
constexpr QEvent::Type kCarrierType = static_cast<QEvent::Type>(QEvent::MaxUser - 1);
constexpr uint64_t kCarrierMagic = 0x4F52564D53474556ull;
// The application property that hands out handles, shared by every module.
constexpr const char* kNextHandleProperty = "orvNextWindowHandle";

class CarrierEvent : public QEvent {
 public:
  CarrierEvent(HWND window, uint32_t message, uint64_t wParam, int64_t lParam)
      : QEvent(kCarrierType), magic(kCarrierMagic), window(window), message(message), wParam(wParam), lParam(lParam) {}
  uint64_t magic;
  HWND window;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// This module's registrations; used on the application's thread only.
class Router : public QObject {
 public:
  explicit Router(QCoreApplication* app) : QObject(app) { app->installEventFilter(this); }

  HWND Add(QObject* target) {
    QCoreApplication* app = QCoreApplication::instance();
    uint64_t next = app->property(kNextHandleProperty).toULongLong();
    if (next == 0) next = 1;
    const HWND h = next;
    app->setProperty(kNextHandleProperty, QVariant::fromValue<qulonglong>(next + 1));
    targets_.insert(h, QPointer<QObject>(target));
    QObject::connect(target, &QObject::destroyed, this, [this, h] { targets_.remove(h); });
    return h;
  }
  void Remove(HWND h) { targets_.remove(h); }
  bool Has(HWND h) const {
    auto it = targets_.constFind(h);
    return it != targets_.constEnd() && !it->isNull();
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != kCarrierType || watched != QCoreApplication::instance()) return false;
    auto* c = static_cast<CarrierEvent*>(e);
    if (c->magic != kCarrierMagic) return false;
    auto it = targets_.constFind(c->window);
    if (it == targets_.constEnd()) return false;  // another module's handle, or gone
    if (QObject* t = it->data()) {
      // The carrier already went through the queue; a target on another
      // thread gets the message through its own thread's queue.
      if (t->thread() == QThread::currentThread()) {
        WindowMessageEvent m(c->message, c->wParam, c->lParam);
        QCoreApplication::sendEvent(t, &m);
      } else {
        QCoreApplication::postEvent(t, new WindowMessageEvent(c->message, c->wParam, c->lParam));
      }
    }
    return true;
  }

 private:
  QHash<HWND, QPointer<QObject>> targets_;
};

QPointer<Router>& RouterSlot() {
  static QPointer<Router> router;
  return router;
}

Router* GetRouter(bool create) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return nullptr;
  QPointer<Router>& r = RouterSlot();
  if (!r && create) r = new Router(app);
  return r.data();
}

}  // namespace

HWND RegisterWindowTarget(QObject* target) {
  if (!target) return 0;
  Router* r = GetRouter(true);
  return r ? r->Add(target) : 0;
}

void UnregisterWindowTarget(HWND window) {
  if (Router* r = GetRouter(false)) r->Remove(window);
}

bool IsWindowTarget(HWND window) {
  Router* r = GetRouter(false);
  return r && window && r->Has(window);
}

bool PostWindowMessage(HWND window, uint32_t message, uint64_t wParam, int64_t lParam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || window == 0 || message < QEvent::User || message > QEvent::MaxUser) return false;
  QCoreApplication::postEvent(app, new CarrierEvent(window, message, wParam, lParam));
  return true;
}

}  // namespace orv
