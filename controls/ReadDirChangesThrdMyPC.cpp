#include "controls/ReadDirChangesThrdMyPC.h"

#include <chrono>

namespace orv {

SReadDirChangesThrdMyPC::SReadDirChangesThrdMyPC() = default;

SReadDirChangesThrdMyPC::~SReadDirChangesThrdMyPC() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void SReadDirChangesThrdMyPC::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void SReadDirChangesThrdMyPC::Stop() {
  stopRequested_ = true;
  watch_.Wake();
}

bool SReadDirChangesThrdMyPC::WaitStarted(int timeoutMs) {
  std::unique_lock<std::mutex> lock(startedLock_);
  startedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return started_; });
  return started_ && watched_.load() > 0;
}

void SReadDirChangesThrdMyPC::SetStarted() {
  {
    std::lock_guard<std::mutex> guard(startedLock_);
    started_ = true;
  }
  startedChanged_.notify_all();
}

void SReadDirChangesThrdMyPC::Execute() {
  if (OwnerWindow) {
    for (const QString& folder : Folders) {
      if (watch_.Open(folder, nullptr)) ++watched_;
    }
  }
  SetStarted();
  if (watched_ == 0) return;
  std::vector<FolderChange> changes;
  bool alive = true;
  while (alive) {
    // Once asked to stop, whatever the kernel holds is still taken (without
    // waiting), so that the owner can hand it over to the next watcher.
    const bool last = stopRequested_;
    changes.clear();
    alive = watch_.Wait(last ? 0 : SReadDirChangesThread::kWaitMs, &changes);
    for (FolderChange& c : changes) {
      // Folder names only: files are not this watcher's business.
      if (!c.IsFolder || c.Action == kFolderItemModified) continue;
      queue_.Push(std::move(c));
    }
    if (last) break;
  }
}

void SReadDirChangesThrdMyPC::Finish() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace orv
