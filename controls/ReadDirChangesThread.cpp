/*
 * Runs a folder watch on a worker thread and hands its findings to the owner through a locked
 * queue, with one posted event per record. Execute opens the watch, then loops: wait, release
 * removals held by a finished pause, queue the new changes. Pause and stop requests arrive as
 * atomics, followed by a wake of the wait. The folder, owner and wait time have to be set before
 * Start, since the worker reads them without a lock.
 */
#include "controls/ReadDirChangesThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QDebug>

#include <vector>

namespace orv {

SReadDirChangesThread::SReadDirChangesThread() = default;

SReadDirChangesThread::~SReadDirChangesThread() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void SReadDirChangesThread::SetWatchDir(const QString& folder) {
  QString dir = folder;
  if (dir.size() > 1 && dir.endsWith('/')) dir.chop(1);
  watchDir_ = dir;
}

void SReadDirChangesThread::Start() {
  // A thread that has run to its end stays joinable until joined, so a second Start does nothing
  // even then.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void SReadDirChangesThread::Stop() {
  // Set before the wake, so that the woken loop finds the request instead of waiting again.
  stopRequested_ = true;
  watch_.Wake();
}

void SReadDirChangesThread::SetPaused(bool paused) {
  if (paused) {
    paused_ = true;
    return;
  }
  if (!paused_.load()) return;
  // Counted before the flag clears, so that a watcher that sees the pause
  // over also sees that held removals are due.
  ++unpauseCount_;
  paused_ = false;
  // The held removals are queued at once, not at the next wake-up.
  watch_.Wake();
}

bool SReadDirChangesThread::PopChange(int32_t* action, QString* name, QString* oldName) {
  return queue_.Pop(action, name, oldName);
}

void FolderChangeQueue::Push(FolderChange change) {
  std::lock_guard<std::mutex> guard(lock_);
  // The dropped record's event stays posted: after 1003 pushes with no Pop there are 1003 events
  // for 1001 records, and the last two Pops return false.
  if (queue_.size() >= kMaxQueued) queue_.pop_front();
  queue_.push_back(std::move(change));
  QCoreApplication::postEvent(*owner_, new QEvent(static_cast<QEvent::Type>(eventType_)));
}

bool FolderChangeQueue::Pop(int32_t* action, QString* name, QString* oldName) {
  std::lock_guard<std::mutex> guard(lock_);
  if (queue_.empty()) {
    *action = 0;
    name->clear();
    oldName->clear();
    return false;
  }
  FolderChange& change = queue_.front();
  *action = change.Action;
  *name = std::move(change.Name);
  *oldName = std::move(change.OldName);
  queue_.pop_front();
  return true;
}

QString SReadDirChangesThread::WatchError() const {
  std::lock_guard<std::mutex> guard(errorLock_);
  return watchError_;
}

void SReadDirChangesThread::Execute() {
  auto fail = [this](const QString& why) {
    {
      // The reason is stored before the flag is raised, so whoever sees WatchFailed can already
      // read it.
      std::lock_guard<std::mutex> guard(errorLock_);
      watchError_ = why;
    }
    watchFailed_ = true;
    qWarning("Folder watch of %s failed: %s", qUtf8Printable(watchDir_), qUtf8Printable(why));
  };
  if (OwnerWindow && !watchDir_.isEmpty()) {
    QString error;
    if (!watch_.Open(watchDir_, &error)) {
      fail(error);
    } else {
      armed_ = true;
      std::vector<FolderChange> changes;
      while (!stopRequested_) {
        changes.clear();
        const bool alive = watch_.Wait(WaitMs, &changes);
        // Runs even when the wait brought no changes, as after the wake from SetPaused.
        RequeuePausedRemovals();
        for (const FolderChange& c : changes) {
          if (stopRequested_) break;
          QueueChange(c.Action, c.Name, c.OldName);
        }
        if (!alive) {
          fail(QStringLiteral("the folder is no longer there"));
          break;
        }
      }
    }
  }
  finished_ = true;
}

void SReadDirChangesThread::QueueChange(int32_t action, const QString& name, const QString& oldName) {
  if (paused_ && action == kFolderItemRemoved) {
    if (pausedRemovals_.size() >= kMaxHeldRemovals) pausedRemovals_.pop_front();
    pausedRemovals_.push_back(name);
    return;
  }
  // Removals held back by a pause that has ended go before anything newer.
  RequeuePausedRemovals();
  queue_.Push(FolderChange{action, name, oldName, false});
}

void SReadDirChangesThread::RequeuePausedRemovals() {
  if (paused_) return;
  const uint32_t count = unpauseCount_.load();
  // Two pauses ending before the worker looks take the count from 0 to 2, yet cause one release.
  if (count == unpauseCountSeen_) return;
  unpauseCountSeen_ = count;
  std::deque<QString> held;
  held.swap(pausedRemovals_);
  for (QString& name : held) queue_.Push(FolderChange{kFolderItemRemoved, std::move(name), QString(), false});
}

}  // namespace orv
