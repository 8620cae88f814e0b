/*
 * Guards a production from both sides: some checks inspect clips, destination and disk space and
 * answer true to let the run go on, while the log functions explain a run that failed. They share
 * no state of their own; findings go to the producer's log. What cannot be determined, such as a
 * missing producer, an unreadable file or a failed system query, counts as passed, so a check
 * blocks only on a problem it has established. The exception is a stop during the join check,
 * which answers false.
 */
#include "produce/PdceChecks.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <sys/statvfs.h>

#include <algorithm>

#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "mediainfo/CompareMediaInfo.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeCache.h"
#include "mediainfo/SameCheck.h"
#include "platform/FileSystems.h"
#include "platform/NativePath.h"
#include "produce/StagedOutput.h"

namespace orv {

bool CheckClipFilesExist(SPdceRoot* producer, const PdceClipList* clips) {
  if (!producer || !clips) return true;
  bool allThere = true;
  int number = 0;
  for (const auto& clip : *clips) {
    // Counted before the null test, so the logged number stays the clip's position in the list
    // even when an entry is empty.
    ++number;
    if (!clip) continue;
    if (orv::FileInfo(clip->FileName).isFile()) continue;
    // Raised for this one report and lowered again below; leaving the loop body in between would
    // shift the level of all later log lines.
    ++producer->LogLevel;
    producer->LogAnsi("");
    producer->WriteLogLine(GetLangText("Base", "Failure") + ". " + GetLangText("Orve1", "FileNotExist") + " - " +
                           QString::number(number) + " : " + orv::FileInfo(clip->FileName).fileName());
    --producer->LogLevel;
    allThere = false;
  }
  return allThere;
}

bool IsOutputOneOfSources(const QString& destination, const QString& source, const PdceClipList* clips) {
  if (destination.isEmpty()) return false;
  // The file that would really be written: the name the staged output
  // renames to. A destination through a folder that does not exist names no
  // file the system could write; it is compared as its text reads
  // ("DIR/missing/../NAME" as "DIR/NAME"), so that a spelling of a source is
  // refused as one whatever a later step makes of it.
  QString written = ResolveOutputPath(destination);
  if (written.isEmpty()) written = ResolveOutputPath(orv::FileInfo(destination).absoluteFilePath());
  // With no name to compare, the answer is "not a source", which lets the caller go on.
  if (written.isEmpty()) return false;
  // The same file by device and inode (links and hard links included), or
  // the same path once every link in it is resolved.
  const auto same = [&](const QString& path) {
    if (path.isEmpty()) return false;
    if (IsSameFile(written, path)) return true;
    const QString real = orv::FileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so an empty result must not count
    // as a match.
    return !real.isEmpty() && real == written;
  };
  if (same(source)) return true;
  if (clips) {
    for (const auto& clip : *clips) {
      if (clip && same(clip->FileName)) return true;
    }
  }
  return false;
}

bool CheckDestinationNotSource(SPdceRoot* producer, const PdceClipList* clips) {
  if (!producer || producer->DestinationPath.isEmpty()) return true;
  const bool clash = IsOutputOneOfSources(producer->DestinationPath, producer->SourcePath, clips);
  if (!clash) return true;
  producer->LogAnsi("");
  producer->LogFailure(" : The output file is one of the source files.");
  return false;
}

bool CheckClipsJoinable(SPdceRoot* producer, const PdceClipList* clips) {
  // A single clip has nothing to differ from, and without a first clip there is no reference to
  // compare with.
  if (!producer || !clips || clips->size() < 2 || !clips->front()) return true;
  const QString& firstFile = clips->front()->FileName;
  // Clips of the first clip's own file are joinable with it: the files are
  // probed only when another file is among the clips.
  const bool otherFile = std::any_of(clips->begin() + 1, clips->end(),
                                     [&firstFile](const auto& clip) { return clip && clip->FileName != firstFile; });
  if (!otherFile) return true;
  // Files probed before (when their clips were added) and unchanged since are
  // not read again.
  KsMediaInfo base;
  if (!ProbeMediaFileCached(firstFile, &base)) return true;
  QStringList seen{firstFile};
  bool joinable = true;
  int number = 1;
  for (size_t i = 1; i < clips->size(); ++i) {
    ++number;
    const SPdceClipInfo* clip = (*clips)[i].get();
    // Each file is compared once, under the number of its first clip: for files A, B, A, B only
    // clip 2 is checked, and a difference in B is logged once.
    if (!clip || seen.contains(clip->FileName)) continue;
    // Probing can take long, so a stop is looked at before each new file. This false comes without
    // a failure line of its own.
    if (producer->Stopped.load()) return false;
    seen.append(clip->FileName);
    KsMediaInfo info;
    if (!ProbeMediaFileCached(clip->FileName, &info)) continue;
    KsMISameChk check;
    if (CompareMediaInfo(&base, &info, &check)) continue;
    // The loop goes on after a mismatch, so one run reports every differing file that can be read.
    joinable = false;
    // The captions are set before the rows are built from the same check object, and the failure
    // line below reuses them.
    check.BaseCaption = GetLangText("Orve1", "Clip") + QStringLiteral(" 1");
    check.NewCaption = GetLangText("Orve1", "Clip") + QLatin1Char(' ') + QString::number(number);
    MediaDiffRows rows;
    BuildMediaDifferenceRows(&check, &rows);
    producer->LogAnsi("");
    producer->LogFailure(QStringLiteral(" : The clips cannot be joined. ") + check.NewCaption + QStringLiteral(" (") +
                         orv::FileInfo(clip->FileName).fileName() + QStringLiteral(") differs from ") +
                         check.BaseCaption + QStringLiteral(" (") + orv::FileInfo(firstFile).fileName() +
                         QStringLiteral(") :"));
    for (int r = 0; r < rows.Count(); ++r) {
      // Only rows flagged "0" are logged, as the first clip's value followed by the other clip's.
      if (rows.SameFlags[r] != QLatin1String("0")) continue;
      producer->LogIndented(rows.Names[r] + QStringLiteral(" :  ") + rows.BaseValues[r] + QStringLiteral("  /  ") +
                                rows.NewValues[r],
                            1);
    }
  }
  return joinable;
}

void LogDestinationDiagnosis(SPdceRoot* producer) {
  if (!producer || producer->DestinationPath.isEmpty()) return;
  const QString& dest = producer->DestinationPath;
  int slash = dest.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return;
  // The slash is kept: "/media/out/a.avi" gives "/media/out/", and "/a.avi" gives "/" rather than
  // an empty name.
  QString folder = dest.left(slash + 1);
  int error = 0;
  // A writable folder is not the cause of the failure, so nothing is logged.
  if (CanWriteToFolder(folder, &error)) return;
  producer->LogAnsi(" ");
  producer->Log(GetLangText("Orve1", "Destination") + " " + GetLangText("Base", "Path") + " :  " + folder);
  producer->Log(GetLangText("Orve1", "Destination") + " " + GetLangText("Base", "File") + " :  " + dest);
  QString reason = GetSystemErrorText(error).trimmed();
  if (!reason.isEmpty()) producer->Log(reason);
}

void LogFileSizeLimit(SPdceRoot* producer) {
  const int64_t limit = TakeFileSizeLimitReached();
  if (!producer || limit <= 0) return;
  producer->LogAnsi(" ");
  producer->Log(QStringLiteral("The output file reached the file size limit that the system sets for this program (") +
                QString::number(limit) + QStringLiteral(" bytes, \"ulimit -f\"); it could not be written."));
}

bool FreeDiskBytes(const QString& folder, int64_t* freeForCaller, int64_t* freeTotal) {
  struct statvfs vfs {};
  QByteArray name = orv::NativePath(folder);
  if (folder.isEmpty() || ::statvfs(name.constData(), &vfs) != 0) return false;
  // statvfs counts free blocks in units of f_frsize; f_bsize stands in when that is zero. With a
  // unit of 4096, 1000 free blocks make 4,096,000 bytes. On failure above, both outputs are left
  // untouched.
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  *freeForCaller = static_cast<int64_t>(static_cast<uint64_t>(vfs.f_bavail) * unit);
  *freeTotal = static_cast<int64_t>(static_cast<uint64_t>(vfs.f_bfree) * unit);
  return true;
}

bool CheckFreeDiskSpace(SPdceRoot* producer) {
  if (!producer || producer->DestinationPath.isEmpty()) return true;
  // The folder is queried rather than the file, which need not exist yet.
  QString folder = AddTrailingBackslash(orv::FileInfo(producer->DestinationPath).absolutePath());
  int64_t forCaller = 0, total = 0;
  if (!FreeDiskBytes(folder, &forCaller, &total)) return true;
  // Free space comes in whole blocks, so with a 4096-byte unit fewer than 10 bytes means no free
  // block at all; a single free block passes.
  if (forCaller >= 10 && total >= 10) return true;
  QString message = "There is not enough free disk space.  Drive = " + folder + ",  Free disk space = " +
                    QString::number(total / 1024 / 1024) + " MB.";
  for (int i = 0; i < 3; ++i) {
    producer->LogAnsi(" ");
    producer->Log(message);
  }
  return false;
}

}  // namespace orv
