/*
 * Turns inotify events for one or more folders into change records. Opening a folder first sets
 * its watch and then takes a listing of it. Waiting polls the inotify descriptor beside a wake-up
 * descriptor, drains the event queue and translates each event, while a listing per folder is kept
 * in step with what was seen. The first half of a rename is held back between events and even
 * between reads until its partner or something else settles it. After a queue overflow the kept
 * listings are compared with fresh ones instead. Once the last folder is gone or reading fails,
 * the object is finished and cannot be opened again.
 */
#include "platform/FolderWatch.h"
#include "platform/NativePath.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

// IN_ONLYDIR makes the watch fail for a path that is not a folder, and IN_EXCL_UNLINK silences
// files that were deleted but are still held open. IN_IGNORED, IN_UNMOUNT and IN_Q_OVERFLOW are
// missing here because the kernel delivers them unasked.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// How long the second half of a rename may take to arrive before the first
// half counts as a move out of the folder.
constexpr int kRenamePartnerWaitMs = 20;

QString ErrnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

// Non-blocking, so that neither the write in Wake nor the read in Wait can hang. A failure here
// leaves a negative descriptor, which Open reports.
FolderWatch::FolderWatch() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// May be called again for further folders, which share one inotify descriptor. It changes folders_
// without a lock, so it belongs on the thread that calls Wait.
bool FolderWatch::Open(const QString& folder, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (ended_) return fail(QStringLiteral("the watch has ended"));
  if (folder.isEmpty()) return fail(QStringLiteral("no folder"));
  if (wakeFd_ < 0) return fail(QStringLiteral("no wake-up descriptor"));
  const bool first = inotifyFd_ < 0;
  if (first) {
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) return fail(ErrnoText());
  }
  Folder entry;
  entry.path = orv::NativePath(folder);
  // "/tmp" becomes "/tmp/", while the root "/" stays as it is, so names can simply be appended.
  entry.withSlash = folder.endsWith('/') ? folder : folder + '/';
  const int watch = ::inotify_add_watch(inotifyFd_, entry.path.constData(), kWatchMask);
  if (watch < 0) {
    // The text is taken before close, which may overwrite errno.
    const QString why = ErrnoText();
    if (first) {
      ::close(inotifyFd_);
      inotifyFd_ = -1;
    }
    return fail(why);
  }
  // What the folder holds now: the base of the comparison after an overflow.
  entry.known = List(entry.path);
  // The watch was set before the listing was taken, so a change made in between still arrives as
  // an event. In the other order it would go unseen.
  folders_[watch] = std::move(entry);
  return true;
}

// The eventfd counter keeps the signal: a wake-up sent while nobody waits ends the next Wait at
// once, and several sent before a Wait count as one.
void FolderWatch::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// True does not mean that something changed: a timeout, a wake-up and an interrupting signal give
// it too. When it is false, `changes` may still have gained records that came before the end, so
// look at them first. A negative timeout waits without limit.
bool FolderWatch::Wait(int timeoutMs, std::vector<FolderChange>* changes) {
  if (inotifyFd_ < 0 || ended_) return false;
  pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0) return errno == EINTR;
  if (fds[1].revents & POLLIN) {
    // Reading resets the counter to zero; otherwise every later poll would return immediately.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
  }
  if (fds[0].revents & POLLIN) {
    if (!ReadBatch(changes)) return false;
  }
  return !ended_;
}

// Reads until the non-blocking descriptor has nothing left, so one call can append the records of
// many reads.
bool FolderWatch::ReadBatch(std::vector<FolderChange>* changes) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotifyFd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        ended_ = true;
        return false;
      }
    }
    if (got > 0) {
      bool overflow = false;
      Translate(buffer, static_cast<size_t>(got), changes, &overflow, &ended_);
      if (overflow) {
        // The fresh listing replaces both the rest of this buffer and what is still queued.
        Rescan(changes);
        return !ended_;
      }
      if (ended_) return false;
      continue;  // the queue may hold more
    }
    // Nothing more for now. A move whose partner has not arrived yet gets a
    // short grace period: the second half of a rename can come in the next read.
    if (!pending_.active) return true;
    pollfd fd = {inotifyFd_, POLLIN, 0};
    if (::poll(&fd, 1, kRenamePartnerWaitMs) > 0) continue;
    FlushPendingAsRemoval(changes);
    return true;
  }
}

void FolderWatch::Translate(const char* data, size_t size, std::vector<FolderChange>* changes, bool* overflow,
                            bool* ended) {
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= size) {
    inotify_event event;
    // Copied out, since `data` is a plain byte pointer with no promise of alignment.
    std::memcpy(&event, data + offset, sizeof event);
    const size_t total = sizeof(inotify_event) + event.len;
    if (offset + total > size) break;
    const char* rawName = data + offset + sizeof(inotify_event);
    // The kernel pads names with zero bytes, and event.len includes the padding. "a.txt" with len
    // 16 gives a name of 5 bytes, while the offset moves by 16 + 16 = 32.
    const QByteArray name(rawName, static_cast<qsizetype>(::strnlen(rawName, event.len)));
    offset += total;

    if (event.mask & IN_Q_OVERFLOW) {
      *overflow = true;
      return;
    }
    // The first half of a move is settled by whatever comes next.
    const bool partner = pending_.active && (event.mask & IN_MOVED_TO) && event.cookie == pending_.cookie;
    if (pending_.active && !partner) FlushPendingAsRemoval(changes);

    auto found = folders_.find(event.wd);
    // Events still queued for a folder already dropped end here, among them the IN_IGNORED that
    // follows inotify_rm_watch.
    if (found == folders_.end()) continue;
    Folder& folder = found->second;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
      // A watched folder went away: its watch is over.
      folders_.erase(found);
      // A moved folder would otherwise stay watched under its new path, while the stored path
      // names the old one.
      if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) ::inotify_rm_watch(inotifyFd_, event.wd);
      if (folders_.empty()) {
        *ended = true;
        return;
      }
      continue;
    }
    // Events without a name concern the watched folder itself, such as a change of its attributes.
    if (name.isEmpty()) continue;
    const bool isFolder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & IN_CREATE) {
      Remember(folder, name);
      Emit(changes, kFolderItemAdded, folder, name, isFolder);
    } else if (event.mask & IN_DELETE) {
      folder.known.erase(name);
      Emit(changes, kFolderItemRemoved, folder, name, isFolder);
    } else if (event.mask & IN_MOVED_FROM) {
      // The name stays in `known` until the move is settled, so an overflow in the meantime still
      // shows it as removed.
      pending_ = {true, event.cookie, event.wd, name, isFolder};
    } else if (event.mask & IN_MOVED_TO) {
      auto from = folders_.find(pending_.watch);
      if (partner && from != folders_.end()) {
        from->second.known.erase(pending_.name);
        Remember(folder, name);
        Emit(changes, kFolderItemRenamed, folder, name, isFolder, &from->second, pending_.name);
      } else {
        Remember(folder, name);
        Emit(changes, kFolderItemAdded, folder, name, isFolder);
      }
      pending_ = {};
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      Remember(folder, name);
      // A write shows as many events; one record for a run of them.
      const QString path = folder.withSlash + orv::PathFromNative(name);
      // Only the latest record is compared: create, write, write, close gives one addition and one
      // modification.
      if (!changes->empty() && changes->back().Action == kFolderItemModified && changes->back().Name == path) continue;
      Emit(changes, kFolderItemModified, folder, name, isFolder);
    }
  }
}

void FolderWatch::FlushPendingAsRemoval(std::vector<FolderChange>* changes) {
  if (!pending_.active) return;
  auto from = folders_.find(pending_.watch);
  if (from != folders_.end()) {
    from->second.known.erase(pending_.name);
    Emit(changes, kFolderItemRemoved, from->second, pending_.name, pending_.isFolder);
  }
  pending_ = {};
}

void FolderWatch::Rescan(std::vector<FolderChange>* changes) {
  ++rescans_;
  pending_ = {};
  // Whatever the kernel still holds is older than the listing below.
  alignas(inotify_event) char buffer[64 * 1024];
  // Draining must come before listing. Events discarded after it could describe changes that the
  // listing missed.
  while (::read(inotifyFd_, buffer, sizeof buffer) > 0) {
  }
  for (auto& [watch, folder] : folders_) {
    std::map<QByteArray, Known> now = List(folder.path);
    for (const auto& [name, before] : folder.known) {
      if (now.find(name) == now.end()) Emit(changes, kFolderItemRemoved, folder, name, before.isFolder);
    }
    for (const auto& [name, after] : now) {
      auto it = folder.known.find(name);
      // Same name but another inode, say 12 before and 15 now, means the item was replaced: a
      // removal, then an addition. A rename lost in the overflow likewise shows as those two
      // records, under its two names.
      if (it == folder.known.end() || it->second.inode != after.inode) {
        if (it != folder.known.end()) Emit(changes, kFolderItemRemoved, folder, name, it->second.isFolder);
        Emit(changes, kFolderItemAdded, folder, name, after.isFolder);
      } else if (it->second.mtimeNs != after.mtimeNs) {
        Emit(changes, kFolderItemModified, folder, name, after.isFolder);
      }
    }
    folder.known = std::move(now);
  }
}

std::map<QByteArray, FolderWatch::Known> FolderWatch::List(const QByteArray& folder) {
  std::map<QByteArray, Known> items;
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return items;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    Known known;
    // An item that vanishes between readdir and lstat is left out.
    if (Stat(folder, name, &known)) items[name] = known;
  }
  ::closedir(dir);
  return items;
}

bool FolderWatch::Stat(const QByteArray& folder, const QByteArray& name, Known* known) {
  struct stat st;
  const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
  // lstat describes a symbolic link itself, so a link to a folder does not count as a folder.
  if (::lstat(path.constData(), &st) != 0) return false;
  known->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  known->inode = st.st_ino;
  known->isFolder = S_ISDIR(st.st_mode);
  return true;
}

// Records the item as it is now, which may be later than the event being handled. If it is already
// gone, its entry is dropped.
void FolderWatch::Remember(Folder& folder, const QByteArray& name) {
  Known known;
  if (Stat(folder.path, name, &known)) {
    folder.known[name] = known;
  } else {
    folder.known.erase(name);
  }
}

void FolderWatch::Emit(std::vector<FolderChange>* changes, int32_t action, const Folder& folder, const QByteArray& name,
                       bool isFolder, const Folder* oldFolder, const QByteArray& oldName) {
  FolderChange change;
  change.Action = action;
  change.Name = folder.withSlash + orv::PathFromNative(name);
  if (oldFolder) change.OldName = oldFolder->withSlash + orv::PathFromNative(oldName);
  change.IsFolder = isFolder;
  changes->push_back(std::move(change));
}

}  // namespace orv
