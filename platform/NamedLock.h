#pragma once
// Named locks between processes of one user: an exclusive flock on a file
// named after the lock in the user's private runtime folder. A lock is held
// until it is released or its holder ends, however it ends (the kernel drops a
// dead process's flocks), so a crashed copy never blocks a name.
//
// The lock is tied to the open file: child processes that a holder starts do
// NOT inherit it (close-on-exec) unless SetInheritable(true) was called first.
// An inherited lock stays taken until the holder and every child that
// inherited it have released it or ended.

#include <string>

namespace orv {

// The private per-user runtime folder: $XDG_RUNTIME_DIR when it is an absolute
// path to a folder owned by this user and closed to everyone else; otherwise
// "kestrune-<uid>" in $TMPDIR (default /tmp), made 0700 on demand and used
// only when it is a real folder (not a link) owned by this user and closed to
// everyone else; when someone else holds that name, the folder
// "kestrune-runtime-<host>" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), with the same tests. Empty when none can be had.
std::string PrivateRuntimeDir();

// The folder `name` of this program's own inside the private runtime folder,
// made 0700 on demand and used only when it is a real folder (not a link)
// owned by this user and closed to everyone else. The runtime folder may be
// the session's, which other programs share; what lies in this folder is
// this program's alone. Empty when none can be had.
std::string PrivateRuntimeSubfolder(const std::string& name);

// Removes the lock files in `folder` (one of PrivateRuntimeSubfolder's, so
// that every file there is this program's) named `prefix` followed by
// exactly `hexDigits` lower-case hex digits and that nobody holds (those of
// a holder that ended without giving its lock back): each is taken and given
// back as a lock that goes with its file, so a holder is never disturbed and
// a process that opens one meanwhile takes the name again (see TryLock).
// Answers how many went.
int RemoveUnheldLocks(const std::string& folder, const std::string& prefix, size_t hexDigits);

class NamedLock {
 public:
  enum class Result { Taken, Busy, Failed };

  NamedLock() = default;
  ~NamedLock() { Release(); }
  NamedLock(NamedLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Tries to take the lock without waiting. Busy: another holder has it.
  // Failed: the name is not a plain file name (empty, ".", "..", holds "/"),
  // there is no private runtime folder, or its file cannot be opened.
  // A lock already held by this object is released first. With
  // removeOnRelease the lock's file is deleted when the lock is given back
  // (for names made once per use, which would otherwise pile up); a process
  // that opened the file just before holds a file no longer at the name and
  // takes the name again.
  Result TryLock(const std::string& name, bool removeOnRelease = false);
  // The same with the lock's file in `folder` (empty: Failed) instead of the
  // private runtime folder.
  Result TryLockIn(const std::string& folder, const std::string& name, bool removeOnRelease = false);

  // Gives the lock back; harmless when not held. Only unlinks a prepared path
  // and closes a descriptor, so it may be called from a crash handler.
  void Release();
  bool IsHeld() const { return fd_ >= 0; }

  // Whether programs started after this call inherit the lock (see above).
  bool SetInheritable(bool inherit);

 private:
  int fd_ = -1;
  std::string path_;  // set while a lock whose file goes with it is held
};

}  // namespace orv
