#pragma once
// A net under a wait that should end by itself: unless released first, it
// runs `rescue` once the hang bound of `ms` has passed (on its own thread),
// so that a test whose wait does not end as it should fails instead of
// hanging. The test asks Caught() afterwards: the net only caught something
// when the awaited event did not come, however slow the machine.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "testsupport/WaitBounds.h"

namespace orv::test {

class HangNet {
 public:
  HangNet(int ms, std::function<void()> rescue)
      : thread_([this, ms, rescue = std::move(rescue)] {
          std::unique_lock<std::mutex> lock(lock_);
          if (changed_.wait_for(lock, std::chrono::milliseconds(HangBoundMs(ms)), [this] { return released_; }))
            return;
          caught_ = true;
          lock.unlock();
          rescue();
        }) {}
  ~HangNet() { Release(); }
  HangNet(const HangNet&) = delete;
  HangNet& operator=(const HangNet&) = delete;

  // Takes the net away; true when it never had to catch anything.
  bool Release() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return !Caught();
  }
  bool Caught() {
    std::lock_guard<std::mutex> guard(lock_);
    return caught_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  bool caught_ = false;
  std::thread thread_;
};

}  // namespace orv::test
