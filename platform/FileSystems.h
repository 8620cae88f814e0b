#pragma once
// Questions about the file system a path lies on, and file sizes.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

// Whether the path lies on a local drive: a mounted file system that is
// neither a network one (nfs, nfs4, cifs, smb3, smbfs, sshfs, fuse.sshfs) nor
// an optical one (iso9660, udf). The path need not exist; links are followed
// as far as it does. False when no mount can be found for it.
bool IsLocalDrive(const QString& path);

// The same decision for an absolute, link-free path over the text of a
// /proc/self/mountinfo: the mount with the longest mount point that holds the
// path decides (on equal mount points, the later one, which lies on top).
bool IsLocalDriveInMountInfo(const QString& resolvedPath, const QByteArray& mountInfo);

// One line of a /proc/self/mountinfo: where a file system is mounted, its
// type and its source (a device such as /dev/sdb1, or a server path).
struct MountEntry {
  QString MountPoint;
  QByteArray Type;
  QString Source;
};

// The mounts of a /proc/self/mountinfo text, in its order (later mounts lie
// on top of earlier ones at the same point); malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(const QByteArray& mountInfo);
// The text of /proc/self/mountinfo; empty when it cannot be read.
QByteArray ReadMountInfo();

// The device a path lies on (st_dev); for a path that does not exist yet, the
// device of its nearest existing folder. False when none can be found.
bool DeviceOfPath(const QString& path, uint64_t* device);

// Whether two paths name the same existing file (device and inode; links
// are followed). False when either cannot be looked at.
bool IsSameFile(const QString& a, const QString& b);

// Size of the regular file open on a descriptor; -1 for an invalid
// descriptor, a non-regular file or an error.
int64_t FileSizeOfDescriptor(int fd);

// Writes all n bytes at offset `at` of the descriptor (pwrite, again after
// a signal and after a short write); 0, or the errno of the failed call
// (ENOSPC when the file takes no byte at all).
int PwriteAll(int fd, const void* data, size_t n, uint64_t at);

// Size of the regular file at a path; -1 when it cannot be opened for reading
// or is not a regular file (folders included).
int64_t FileSizeOfPath(const QString& path);

// Opens a source for reading only when it is a regular file, and checks that
// on the descriptor it answers, so that a named pipe, a device or a file
// swapped in between cannot block or feed the caller. The open itself is
// non-blocking (a FIFO without a writer would hang a blocking one); the
// answered descriptor is blocking and close-on-exec. Answers the descriptor,
// or a negative errno: -EISDIR for a folder, -EINVAL for any other file that
// is not a regular one, the open's own error otherwise (-ENOENT, -EACCES...).
int OpenRegularFileForReading(const QString& path);

}  // namespace orv
