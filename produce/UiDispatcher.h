#pragma once
// How a production thread reaches the user-interface thread: a blocking call
// that runs a function there and returns after it ran. The program uses a
// blocking queued call into the thread of a Qt object; tests use a direct call
// on the production thread.
//
// Only the production thread waits: the user-interface thread never waits for
// a production thread.

#include <functional>
#include <memory>

class QObject;

namespace orv {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Runs `fn` on the user-interface thread and returns after it ran.
  virtual void Call(const std::function<void()>& fn) = 0;
};

// Runs every call at once on the calling thread.
std::shared_ptr<UiDispatcher> MakeDirectDispatcher();

// Runs calls on the thread of `context` by a blocking queued call; a call made
// on that thread itself runs at once. Once `context` is destroyed, calls are
// dropped instead of waiting for a thread that no longer listens.
std::shared_ptr<UiDispatcher> MakeQtDispatcher(QObject* context);

// The application object's thread when a Qt application object exists,
// otherwise the direct dispatcher.
std::shared_ptr<UiDispatcher> DefaultUiDispatcher();

}  // namespace orv
