#pragma once
// The folder tree's watcher: keeps the folder nodes on display current while
// folders are created, removed or renamed outside the tree. It watches the
// folders the tree shows (set before Start) for folder names only, queues a
// record per change (at most 1001, the oldest dropped) and posts event 1200
// to the tree, which takes one record per event.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QStringList>

#include "controls/ReadDirChangesThread.h"

namespace orv {

inline constexpr int kDriveFolderChangedEvent = 1200;

class SReadDirChangesThrdMyPC {
 public:
  SReadDirChangesThrdMyPC();
  // Stops the thread and waits for it to end.
  ~SReadDirChangesThrdMyPC();
  SReadDirChangesThrdMyPC(const SReadDirChangesThrdMyPC&) = delete;
  SReadDirChangesThrdMyPC& operator=(const SReadDirChangesThrdMyPC&) = delete;

  // Receiver of event 1200 and the folders to watch; set before Start.
  QObject* OwnerWindow = nullptr;
  QStringList Folders;

  void Start();
  void Stop();
  // Stops the thread and waits until it has queued what it still held.
  void Finish();
  // Waits until the folders are watched or the thread has ended, at most
  // timeoutMs; true when it started watching.
  bool WaitStarted(int timeoutMs);
  // How many of the folders are watched.
  int WatchedCount() const { return watched_.load(); }

  bool PopChange(int32_t* action, QString* name, QString* oldName) { return queue_.Pop(action, name, oldName); }

 private:
  void Execute();
  void SetStarted();

  FolderWatch watch_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<int> watched_{0};
  std::mutex startedLock_;
  std::condition_variable startedChanged_;
  bool started_ = false;
  FolderChangeQueue queue_{&OwnerWindow, kDriveFolderChangedEvent};
};

}  // namespace orv
