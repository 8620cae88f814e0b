// The probe dispatcher: container detection, prober choice, FFmpeg twin.

#include "mediainfo/ProbeDispatcher.h"

#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/AviProber.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/FFmpegProber.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/Mp4Handle.h"
#include "mediainfo/Mp4Prober.h"
#include "mediainfo/ProbeCache.h"
#include "mediainfo/WmProber.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace orv {

namespace {

std::mutex& IndicatorMutex() {
  static std::mutex m;
  return m;
}
std::function<void(bool)>& Indicator() {
  static std::function<void(bool)> indicator;
  return indicator;
}

// Shows the busy indicator for the lifetime of the object, so that every
// return path restores it.
class BusyScope {
 public:
  BusyScope() {
    // The indicator is part of the window (a cursor): a probe on a worker
    // thread, such as a production's joinability check, shows nothing.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) return;
    std::lock_guard<std::mutex> lock(IndicatorMutex());
    indicator_ = Indicator();
    if (indicator_) indicator_(true);
  }
  ~BusyScope() {
    if (indicator_) indicator_(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::function<void(bool)> indicator_;
};

// The record takes over the description of its twin; the answer is true only
// when the twin's own probe succeeded and the copy did too, so a file that
// could not be read never counts as probed.
bool ReplaceByTwin(KsMediaInfo* info, bool twinProbed) {
  std::unique_ptr<KsMediaInfo> twin = std::move(info->Twin);
  if (!twin) return false;
  twin->Parent = nullptr;
  const bool copied = CopyMediaInfo(info, twin.get());
  return twinProbed && copied;
}

}  // namespace

void SetProbeBusyIndicator(std::function<void(bool busy)> indicator) {
  std::lock_guard<std::mutex> lock(IndicatorMutex());
  Indicator() = std::move(indicator);
}

namespace {

bool ProbeByContainer(const QString& path, KsMediaInfo* info, QObject* owner) {
  const int32_t type = DetectContainerType(path, nullptr);
  switch (type) {
    case kDetectAvi: {
      try {
        ProbeFFmpegFile(path, info->EnsureTwin(), nullptr);
      } catch (const std::bad_alloc&) {
        return false;
      }
      // The AVI prober's answer stands: an AVI file is produced through the
      // AVI reader, so one that reader cannot describe is not probed.
      return ProbeAviFile(path, info);
    }
    case kDetectAsf:
    case kDetectIsoMedia: {
      bool twinProbed = false;
      try {
        twinProbed = ProbeFFmpegFile(path, info->EnsureTwin(), nullptr);
      } catch (const std::bad_alloc&) {
        return false;
      }
      // A probe ahead is only for the FFmpeg input it leaves; a skipped one
      // leaves nothing, and no record with an empty twin is remembered.
      if (!twinProbed && FfmProbingAhead::Active()) return false;
      if (type == kDetectAsf) return ProbeWmFile(path, info, owner);
      if (type == kDetectIsoMedia) {
        // The MP4 prober describes what the MP4 producer can copy itself;
        // anything else (sub-type 14, H.265, QuickTime, unreadable) is
        // described by the FFmpeg twin.
        const bool probed = ProbeMp4File(path, info);
        if (probed && info->MediaE != kSubTypeMp4ViaFFmpeg && !info->HasHevcVideo()) return true;
      }
      // ISO files the MP4 prober leaves to it are described through their
      // FFmpeg twin; when the twin could not read the file either, the
      // answer is false, not an empty record reported as probed.
      return ReplaceByTwin(info, twinProbed);
    }
    default:
      return ProbeFFmpegFile(path, info, owner);
  }
}

// The latest batch of probes ahead: its records wait for their files' own
// probes.
std::atomic<uint64_t> g_latestAheadBatch{0};

// A record of the MP4 prober holds its file open: the MP4 producer copies
// through that handle. A remembered record keeps no file open, so a record
// taken over opens its file again (its boxes are read, nothing is probed).
bool HoldMp4FileAgain(const QString& path, KsMediaInfo* info) {
  SMP4v2Handle* handle = nullptr;
  try {
    handle = NewMP4v2Handle();
    MP4LogSetLevel(0);
    const bool opened = handle->Open(path) && handle->File != MP4_INVALID_FILE_HANDLE;
    if (opened) SetMp4HandleRef(info->Mp4Handle, handle);
    handle->Release();
    return opened;
  } catch (const std::exception&) {
    if (handle) handle->Release();
    return false;
  }
}

// Probes path into info and remembers the record. A probe ahead (aheadBatch
// not 0) leaves its record for the file's own probe to take over when that
// probe would have shown no message.
bool ProbeAndRemember(const QString& path, KsMediaInfo* info, QObject* owner, uint64_t aheadBatch) {
  BusyScope busy;
  if (info->FileName != path) info->Clear();
  CountMediaProbe();
  // The file as it was when the probe began: a record is remembered only
  // when the file did not change while it was read.
  MediaFileStamp before;
  const bool stamped = TakeMediaFileStamp(path, &before);
  const uint64_t mutedBefore = MutedProberMessageCount();
  const bool probed = ProbeByContainer(path, info, owner);
  if (probed && stamped) {
    const bool handOver = aheadBatch != 0 && MutedProberMessageCount() == mutedBefore;
    RememberProbe(path, before, *info, handOver ? aheadBatch : 0);
  }
  return probed;
}

}  // namespace

bool ProbeMediaFile(const QString& path, KsMediaInfo* info, QObject* owner) {
  if (!info) return false;
  // The probe ahead of this file read it as this probe would, and showed
  // nothing because there was nothing to show: its record is taken over.
  MediaFileStamp before, after;
  const bool stamped = TakeMediaFileStamp(path, &before);
  if (stamped && TakeProbeAhead(path, g_latestAheadBatch.load(), info)) {
    FfmEndParkedInputWait(path);
    if (info->MediaL != kProberMp4) return true;
    // The file opened again must be the one the record describes: unchanged
    // from before the take to after the opening.
    if (HoldMp4FileAgain(path, info) && TakeMediaFileStamp(path, &after) && after == before) return true;
    // The file no longer opens as it did: it is probed as it is now.
  }
  return ProbeAndRemember(path, info, owner, 0);
}

void ProbeMediaFilesAhead(const QStringList& paths) {
  // No more than the list of probed inputs kept for later holds (128; the
  // probes themselves keep the batch's inputs within the list's bytes): a
  // longer batch would drop the inputs of its own first files to keep its
  // last ones.
  constexpr qsizetype kMaxAhead = 96;
  BusyScope busy;
  // Only as many transport streams and ASF files as may be parked: the
  // inputs of others would not be kept for their files' own probes.
  QStringList files;
  size_t heavy = 0;
  for (const QString& path : paths) {
    if (files.size() == kMaxAhead) break;
    if (files.contains(path)) continue;
    const int32_t type = DetectContainerType(path, nullptr);
    const bool isHeavy = type == kDetectMpegTs || type == kDetectAsf;
    if (isHeavy && heavy == FfmMaxParkedHeavyInputs()) continue;
    heavy += isHeavy;
    if (type == kDetectMpegTs || type == kDetectMatroska || type == kDetectIsoMedia || type == kDetectAsf) files << path;
  }
  // A single file's own probe comes next anyway.
  if (files.size() < 2) return;
  // Each probe decodes on one processor; a few at a time keep the memory of
  // the decoders in use small.
  constexpr unsigned kMaxAtOnce = 4;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = std::min({kMaxAtOnce, processors, static_cast<unsigned>(files.size())});
  std::atomic<qsizetype> next{0};
  FfmProbeAheadBatch batch;
  const uint64_t serial = ++g_latestAheadBatch;
  const auto probeSome = [&files, &next, &batch, serial]() noexcept {
    ProberMessagesMuted muted;
    FfmProbingAhead ahead(&batch);
    for (qsizetype i = next++; i < files.size(); i = next++) {
      try {
        KsMediaInfo info;
        ProbeAndRemember(files[i], &info, nullptr, serial);
      } catch (...) {
        // Nothing is lost: the file's own probe reads it again.
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(workers);
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(probeSome);
  } catch (...) {
    // Fewer threads: the ones started and this one share the files.
  }
  probeSome();
  for (std::thread& t : threads) t.join();
}

}  // namespace orv
