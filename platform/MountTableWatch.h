#pragma once
// Notice of changes of the mount table (volumes mounted or unmounted, media
// inserted or taken out of a drive that mounts them): the kernel marks
// /proc/self/mountinfo with an exceptional condition whenever it changes.

namespace orv {

class MountTableWatch {
 public:
  MountTableWatch();
  ~MountTableWatch();
  MountTableWatch(const MountTableWatch&) = delete;
  MountTableWatch& operator=(const MountTableWatch&) = delete;

  // A descriptor that becomes ready for an exceptional condition (POLLPRI)
  // when the table changes; -1 when it cannot be watched.
  int Descriptor() const { return fd_; }
  // Whether the table changed since the last call (waits up to timeoutMs);
  // the change is acknowledged.
  bool Changed(int timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace orv
