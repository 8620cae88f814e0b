#include "platform/FolderWatch.h"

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

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// How long the second half of a rename may take to arrive before the first
// half counts as a move out of the folder.
constexpr int kRenamePartnerWaitMs = 20;

}  // namespace

FolderWatch::FolderWatch() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool FolderWatch::Open(const QString& folder, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (inotifyFd_ >= 0) return fail(QStringLiteral("already watching"));
  if (folder.isEmpty()) return fail(QStringLiteral("no folder"));
  folder_ = QFile::encodeName(folder);
  folderWithSlash_ = folder.endsWith('/') ? folder : folder + '/';
  inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd_ < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  if (wakeFd_ < 0) return fail(QStringLiteral("no wake-up descriptor"));
  watch_ = ::inotify_add_watch(inotifyFd_, folder_.constData(), kWatchMask);
  if (watch_ < 0) {
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(inotifyFd_);
    inotifyFd_ = -1;
    return fail(why);
  }
  // What the folder holds now: the base of the comparison after an overflow.
  known_ = List();
  return true;
}

void FolderWatch::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

bool FolderWatch::Wait(int timeoutMs, std::vector<FolderChange>* changes) {
  if (inotifyFd_ < 0 || ended_) return false;
  pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0) return errno == EINTR;
  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
  }
  if (fds[0].revents & POLLIN) {
    if (!ReadBatch(changes)) return false;
  }
  return !ended_;
}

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
    std::memcpy(&event, data + offset, sizeof event);
    const size_t total = sizeof(inotify_event) + event.len;
    if (offset + total > size) break;
    const QByteArray name(data + offset + sizeof(inotify_event), static_cast<qsizetype>(::strnlen(data + offset + sizeof(inotify_event), event.len)));
    offset += total;

    if (event.mask & IN_Q_OVERFLOW) {
      *overflow = true;
      return;
    }
    // The first half of a move is settled by whatever comes next.
    const bool partner = pending_.active && (event.mask & IN_MOVED_TO) && event.cookie == pending_.cookie;
    if (pending_.active && !partner) FlushPendingAsRemoval(changes);

    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
      *ended = true;
      return;
    }
    if (name.isEmpty()) continue;
    if (event.mask & IN_CREATE) {
      Remember(name);
      Emit(changes, kFolderItemAdded, name);
    } else if (event.mask & IN_DELETE) {
      known_.erase(name);
      Emit(changes, kFolderItemRemoved, name);
    } else if (event.mask & IN_MOVED_FROM) {
      pending_ = {true, event.cookie, name};
    } else if (event.mask & IN_MOVED_TO) {
      if (partner) {
        known_.erase(pending_.name);
        Remember(name);
        Emit(changes, kFolderItemRenamed, name, pending_.name);
        pending_ = {};
      } else {
        Remember(name);
        Emit(changes, kFolderItemAdded, name);
      }
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      Remember(name);
      // A write shows as many events; one record for a run of them.
      const QString path = FullPath(name);
      if (!changes->empty() && changes->back().Action == kFolderItemModified && changes->back().Name == path) continue;
      Emit(changes, kFolderItemModified, name);
    }
  }
}

void FolderWatch::FlushPendingAsRemoval(std::vector<FolderChange>* changes) {
  if (!pending_.active) return;
  known_.erase(pending_.name);
  Emit(changes, kFolderItemRemoved, pending_.name);
  pending_ = {};
}

void FolderWatch::Rescan(std::vector<FolderChange>* changes) {
  ++rescans_;
  pending_ = {};
  // Whatever the kernel still holds is older than the listing below.
  alignas(inotify_event) char buffer[64 * 1024];
  while (::read(inotifyFd_, buffer, sizeof buffer) > 0) {
  }
  std::map<QByteArray, Known> now = List();
  for (const auto& [name, before] : known_) {
    if (now.find(name) == now.end()) Emit(changes, kFolderItemRemoved, name);
  }
  for (const auto& [name, after] : now) {
    auto it = known_.find(name);
    if (it == known_.end() || it->second.inode != after.inode) {
      if (it != known_.end()) Emit(changes, kFolderItemRemoved, name);
      Emit(changes, kFolderItemAdded, name);
    } else if (it->second.mtimeNs != after.mtimeNs) {
      Emit(changes, kFolderItemModified, name);
    }
  }
  known_ = std::move(now);
}

std::map<QByteArray, FolderWatch::Known> FolderWatch::List() const {
  std::map<QByteArray, Known> items;
  DIR* dir = ::opendir(folder_.constData());
  if (!dir) return items;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name == "." || name == "..") continue;
    Known known;
    if (Stat(name, &known)) items[name] = known;
  }
  ::closedir(dir);
  return items;
}

bool FolderWatch::Stat(const QByteArray& name, Known* known) const {
  struct stat st;
  const QByteArray path = folder_.endsWith('/') ? folder_ + name : folder_ + '/' + name;
  if (::lstat(path.constData(), &st) != 0) return false;
  known->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  known->inode = st.st_ino;
  return true;
}

void FolderWatch::Remember(const QByteArray& name) {
  Known known;
  if (Stat(name, &known)) {
    known_[name] = known;
  } else {
    known_.erase(name);
  }
}

QString FolderWatch::FullPath(const QByteArray& name) const { return folderWithSlash_ + QFile::decodeName(name); }

void FolderWatch::Emit(std::vector<FolderChange>* changes, int32_t action, const QByteArray& name,
                       const QByteArray& oldName) {
  FolderChange change;
  change.Action = action;
  change.Name = FullPath(name);
  if (!oldName.isEmpty()) change.OldName = FullPath(oldName);
  changes->push_back(std::move(change));
}

}  // namespace orv
