/*
 * Keeps probe records in one process-wide list, newest first, each tied to the stamp its file had
 * when the probe began. RememberProbe stores a copy of the record; ProbeMediaFileCached and
 * TakeProbeAhead copy it out again once a fresh stat gives an equal stamp. The list holds at most
 * one record per path, and one mutex guards it because probes run on several threads.
 */
#include "mediainfo/ProbeCache.h"

#include <sys/stat.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <new>

#include "mediainfo/ContainerDetect.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

// Enough for the clips of a long project; the oldest record goes first.
constexpr size_t kMaxRemembered = 1024;

struct Remembered {
  QString Path;
  MediaFileStamp Stamp;
  std::unique_ptr<KsMediaInfo> Info;
  uint64_t AheadBatch = 0;  // not 0: left by that batch for the file's own probe
};

std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}
std::list<Remembered>& Cache() {
  static std::list<Remembered> cache;
  return cache;
}
// Atomic because the worker threads of a batch probed ahead count their probes at the same time,
// outside the cache's mutex.
std::atomic<uint64_t> g_probeCount{0};

bool StampOfStat(const struct stat& st, MediaFileStamp* stamp) {
  if (!S_ISREG(st.st_mode)) return false;
  stamp->Device = uint64_t(st.st_dev);
  stamp->Inode = uint64_t(st.st_ino);
  stamp->Size = int64_t(st.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  stamp->ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp->ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

}  // namespace

bool TakeMediaFileStamp(const QString& path, MediaFileStamp* stamp) {
  struct stat st {};
  const QByteArray name = NativePath(path);
  return !path.isEmpty() && ::stat(name.constData(), &st) == 0 && StampOfStat(st, stamp);
}

bool TakeMediaFileStampOfFd(int fd, MediaFileStamp* stamp) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && StampOfStat(st, stamp);
}

void RememberProbe(const QString& path, const MediaFileStamp& stampBefore, const KsMediaInfo& info,
                   uint64_t aheadBatch) {
  // A file changed in the last two seconds may still be written to within
  // its time stamps' resolution: it is always read again.
  if (!IsSettledFileTime(stampBefore.ModifiedNs, stampBefore.ChangedNs)) return;
  MediaFileStamp after;
  if (!TakeMediaFileStamp(path, &after) || !(after == stampBefore)) return;
  // The copy is made before the mutex is taken, so other threads don't wait for it; when memory
  // runs out, the probe is just not remembered.
  std::unique_ptr<KsMediaInfo> copy(new (std::nothrow) KsMediaInfo());
  if (!copy) return;
  try {
    if (!CopyMediaInfo(copy.get(), &info)) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  // The remembered record keeps no file open.
  copy->ReleaseMp4Handles();
  std::lock_guard<std::mutex> lock(CacheMutex());
  auto& cache = Cache();
  // Dropping the older record of the path first keeps paths unique, which lets the lookups stop at
  // their first match.
  cache.remove_if([&path](const Remembered& r) { return r.Path == path; });
  cache.push_front(Remembered{path, stampBefore, std::move(copy), aheadBatch});
  if (cache.size() > kMaxRemembered) cache.pop_back();
}

bool ProbeMediaFileCached(const QString& path, KsMediaInfo* info) {
  if (!info) return false;
  MediaFileStamp now;
  if (TakeMediaFileStamp(path, &now)) {
    // Held while copying, as another thread could erase the record meanwhile. The block ends
    // before ProbeMediaFile is called, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(CacheMutex());
    for (const Remembered& r : Cache()) {
      if (r.Path != path) continue;
      if (!(r.Stamp == now)) break;
      try {
        if (CopyMediaInfo(info, r.Info.get())) return true;
      } catch (const std::bad_alloc&) {
      }
      break;
    }
  }
  return ProbeMediaFile(path, info, nullptr);
}

bool TakeProbeAhead(const QString& path, uint64_t aheadBatch, KsMediaInfo* info) {
  MediaFileStamp now;
  if (!info || aheadBatch == 0 || !TakeMediaFileStamp(path, &now)) return false;
  std::lock_guard<std::mutex> lock(CacheMutex());
  for (Remembered& r : Cache()) {
    if (r.Path != path) continue;
    if (r.AheadBatch != aheadBatch || !(r.Stamp == now)) return false;
    // Cleared before the copy, so a failed copy uses up the hand-over too. The record itself stays
    // for ProbeMediaFileCached.
    r.AheadBatch = 0;
    try {
      return CopyMediaInfo(info, r.Info.get());
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return false;
}

uint64_t MediaProbeCount() { return g_probeCount.load(); }
void CountMediaProbe() { g_probeCount.fetch_add(1); }

}  // namespace orv
