#include "platform/MountTableWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace orv {

MountTableWatch::MountTableWatch() : fd_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {
  // The first change is counted from the first read on.
  Changed(0);
}

MountTableWatch::~MountTableWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool MountTableWatch::Changed(int timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p = {fd_, POLLPRI, 0};
  const bool changed = ::poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLPRI | POLLERR));
  // Reading the table to its end acknowledges the change.
  ::lseek(fd_, 0, SEEK_SET);
  char buffer[4096];
  while (::read(fd_, buffer, sizeof buffer) > 0) {
  }
  return changed;
}

}  // namespace orv
