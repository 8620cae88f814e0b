#pragma once
// The watcher of the folder shown in the browse pane: a worker thread that
// queues a change record for every item added, removed, modified or renamed
// directly in the folder and posts event 1189 to its owner, which takes one
// record per event with PopChange. While paused, removals are held back
// (at most 501) and queued, oldest first and before anything newer, when
// the pause ends.

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <QObject>
#include <QString>

#include "platform/FolderWatch.h"

namespace orv {

// The event the watcher posts to its owner for every queued record.
inline constexpr int kFolderChangedEvent = 1189;

// The records a watcher thread hands to its owner: at most 1001, the oldest
// dropped; one event posted to the owner for every record queued.
class FolderChangeQueue {
 public:
  static constexpr size_t kMaxQueued = 1001;
  FolderChangeQueue(QObject** owner, int eventType) : owner_(owner), eventType_(eventType) {}
  void Push(FolderChange change);
  // Takes the oldest record; false (action 0, empty names) when none is queued.
  bool Pop(int32_t* action, QString* name, QString* oldName);

 private:
  std::mutex lock_;
  std::deque<FolderChange> queue_;
  QObject** owner_;
  int eventType_;
};

class SReadDirChangesThread {
 public:
  static constexpr size_t kMaxHeldRemovals = 501;
  static constexpr int kWaitMs = 1000;

  // Created idle; Start runs it.
  SReadDirChangesThread();
  // Stops the thread and waits for it to end.
  ~SReadDirChangesThread();
  SReadDirChangesThread(const SReadDirChangesThread&) = delete;
  SReadDirChangesThread& operator=(const SReadDirChangesThread&) = delete;

  // Receiver of event 1189; set before Start.
  QObject* OwnerWindow = nullptr;
  // How long one wait for changes lasts before the thread looks at its stop
  // request again (a stop wakes it at once all the same); set before Start.
  int WaitMs = kWaitMs;

  // Before Start: the folder to watch; one trailing "/" is removed (the root
  // stays "/").
  void SetWatchDir(const QString& folder);
  const QString& WatchDir() const { return watchDir_; }

  // Runs the watcher. Without an owner or a folder it ends at once.
  void Start();
  // Asks the thread to end; it wakes at once.
  void Stop();

  // Callable from the owner's thread at any time.
  void SetPaused(bool paused);

  // Takes the oldest record; false (action 0, empty names) when none is queued.
  bool PopChange(int32_t* action, QString* name, QString* oldName);

  // The watch could not be set up (the reason in WatchError), or it ended
  // because the folder went away.
  bool WatchFailed() const { return watchFailed_.load(); }
  QString WatchError() const;
  // Whether the watch is set up (changes from now on are reported).
  bool Armed() const { return armed_.load(); }
  // Whether the thread has finished.
  bool Finished() const { return finished_.load(); }

 private:
  void Execute();
  void QueueChange(int32_t action, const QString& name, const QString& oldName);
  void RequeuePausedRemovals();

  QString watchDir_;
  FolderWatch watch_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> watchFailed_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> armed_{false};
  mutable std::mutex errorLock_;
  QString watchError_;

  // The queue the owner pops from.
  FolderChangeQueue queue_{&OwnerWindow, kFolderChangedEvent};

  // Pause state: written by the owner, read by the watcher.
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> unpauseCount_{0};
  // Only the watcher thread touches these two.
  uint32_t unpauseCountSeen_ = 0;
  std::deque<QString> pausedRemovals_;
};

}  // namespace orv
