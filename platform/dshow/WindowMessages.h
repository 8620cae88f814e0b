#pragma once
// Window messages between modules: a filter (possibly in a module loaded at
// run time) posts a numbered message with two parameters to a "window"
// handle; the message arrives as a queued WindowMessageEvent, whose type is
// the message number, at the Qt object registered under that handle.
//
// A handle names a registration, not an object: posting to a handle whose
// target was unregistered or destroyed delivers nothing ("the window no longer
// exists"). The check happens when the message is delivered, so a target
// destroyed between posting and delivery gets nothing either.
//
// Every module links its own copy of this code; they meet through the one
// QCoreApplication of the process: a post goes to the application object as a
// carrier event, and the module that registered the handle forwards it to its
// target on the application's thread.

#include <QEvent>
#include <cstdint>

class QObject;

namespace orv {

using HWND = uint64_t;  // 0: no window
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(uint32_t message, uint64_t wParam, int64_t lParam)
      : QEvent(static_cast<QEvent::Type>(message)), message_(message), wParam_(wParam), lParam_(lParam) {}
  uint32_t message() const { return message_; }
  uint64_t wParam() const { return wParam_; }
  int64_t lParam() const { return lParam_; }

 private:
  uint32_t message_;
  uint64_t wParam_;
  int64_t lParam_;
};

// Registers target (on the application's thread, with a QCoreApplication
// running) and answers its new handle, never 0; 0 without an application.
// The registration ends when the target is destroyed.
HWND RegisterWindowTarget(QObject* target);
void UnregisterWindowTarget(HWND window);
// Whether the handle is registered by this module.
bool IsWindowTarget(HWND window);
// Posts from any thread; false when there is no application or window is 0.
// Message numbers must lie in Qt's user event range (1000..65535).
bool PostWindowMessage(HWND window, uint32_t message, uint64_t wParam, int64_t lParam);

}  // namespace orv
