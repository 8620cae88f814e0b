/*
 * Cuts a short sample out of a source file, or its whole marked range, by running a lossless work
 * request over one to three pieces of it. Start probes the source if needed, claims an output
 * file, turns the range into clip items and hands them to the request. The request reports back
 * through callbacks, ending in Finished, which decides between ready, failed and a further pass
 * and then tells the owner through OnEnded. Producing guards against a second run while one is
 * active, and created_ records which files may be deleted.
 */
#include "project/PreviewExtract.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>

#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/ProduceMask.h"
#include "produce/WorkRoot.h"
#include "project/ClipItem.h"
#include "project/PdceRun.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

const char kFolderPrefix[] = "orve_temp_";
const char kFilePrefix[] = "orvepreviewtemp2026";

// Creates the file only when no file of that name exists, so that a name is
// never taken from someone else.
bool ClaimNewFile(const QString& path) {
  int fd = ::open(orv::NativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Failure for another reason, such as a missing folder, looks the same as a taken name, so
  // MakeTempFile simply moves on to the next number.
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

SPreviewExtract::SPreviewExtract(QObject* ui, std::shared_ptr<SITaskbarProgress> taskbar)
    : QObject(ui), ui_(ui), taskbar_(std::move(taskbar)) {
  // With a fallback object in place, the later progress calls need no null check.
  if (!taskbar_) taskbar_ = MakeTaskbarProgress();
  AskYesNo = [](const QString&) { return false; };
}

// The requests go before the files, so that their output is removed only after they have been
// destroyed. rmdir removes an empty folder only, so a folder holding anything else stays.
SPreviewExtract::~SPreviewExtract() {
  try {
    work_.reset();
    retired_.reset();
  } catch (...) {
  }
  DeleteTempFiles();
  if (!tempFolder_.isEmpty()) QDir().rmdir(tempFolder_);
}

// Type 1 gives the whole range as one piece. Otherwise the order is opening 5 s, closing 5 s,
// opening again: 0 to 60000 gives 0-5000, 55000-60000 and 0-5000. A range of 0 to 8000 gives
// 0-5000 and 3000-8000, which join to 0-8000 and absorb the repeat. A joined piece keeps the flag
// of its first part.
std::vector<PreviewPiece> SPreviewExtract::MakePieces(int32_t startMs, int32_t endMs, int durationType) {
  if (durationType == 1) return {{startMs, endMs, 1}};
  // The sums are done in 64 bits so that times near the 32-bit limits cannot overflow before they
  // are clamped to the range.
  const int32_t firstEnd = static_cast<int32_t>(std::min<int64_t>(int64_t(startMs) + 5000, endMs));
  const int32_t lastStart = static_cast<int32_t>(std::max<int64_t>(int64_t(endMs) - 5000, startMs));
  // A piece that overlaps or touches the one before it joins it: a range of
  // up to 10 s is played once as a whole instead of repeating its pictures.
  std::vector<PreviewPiece> pieces;
  for (const PreviewPiece& p :
       {PreviewPiece{startMs, firstEnd, 1}, PreviewPiece{lastStart, endMs, 0}, PreviewPiece{startMs, firstEnd, 0}}) {
    if (!pieces.empty() && p.start <= pieces.back().end && p.end >= pieces.back().start) {
      pieces.back().start = std::min(pieces.back().start, p.start);
      pieces.back().end = std::max(pieces.back().end, p.end);
    } else {
      pieces.push_back(p);
    }
  }
  return pieces;
}

QString SPreviewExtract::GetTempFolder() {
  if (!tempFolder_.isEmpty() && orv::FileInfo(tempFolder_).isDir()) return tempFolder_;
  // A folder of our own, made with mode 0700 and a name nobody can predict.
  QByteArray pattern = orv::NativePath(AddTrailingBackslash(TempRoot.isEmpty() ? GetSystemTempDir() : TempRoot) + kFolderPrefix + "XXXXXX");
  // mkdtemp writes the chosen name over the X characters in the buffer, so the path is read back
  // from pattern afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    tempFolder_.clear();
    return {};
  }
  tempFolder_ = AddTrailingBackslash(orv::PathFromNative(pattern)).trimmed();
  return tempFolder_;
}

// Drops the previous temporary file, then claims the first free numbered name. Without a temporary
// folder the file goes beside the source: a.mpg gives a.mpg_preview_temp.ts, then
// a.mpg_preview_temp2.ts for the extension ts. The result is empty when no name could be claimed.
QString SPreviewExtract::MakeTempFile(const QString& extIn) {
  if (!TempFile.isEmpty()) {
    if (created_.contains(TempFile)) {
      orv::RemoveFile(TempFile);
      created_.remove(TempFile);
    }
    TempFile.clear();
  }
  const QString ext = extIn.isEmpty() ? QString("tmp") : extIn;
  const QString folder = GetTempFolder();
  for (int n = 1; n < 100000; ++n) {
    QString candidate = folder.isEmpty()
                            ? SourceFile.trimmed() + "_preview_temp" + (n > 1 ? QString::number(n) : QString()) + "." + ext
                            : folder + kFilePrefix + QString::number(n) + "." + ext;
    if (ClaimNewFile(candidate)) {
      // The claimed empty file is replaced by the output.
      created_.insert(candidate);
      TempFile = candidate;
      break;
    }
  }
  return TempFile;
}

void SPreviewExtract::DeleteTempFiles() {
  if (!TempFile.isEmpty()) {
    // Only paths claimed by MakeTempFile are in created_, so a TempFile set to something else is
    // forgotten but not deleted.
    if (created_.contains(TempFile)) orv::RemoveFile(TempFile);
    TempFile.clear();
  }
  for (const QString& path : created_) orv::RemoveFile(path);
  created_.clear();
}

bool SPreviewExtract::Start(int durationType, bool fromReworkTimer) {
  if (Producing) return false;
  try {
    work_.reset();
  } catch (...) {
  }
  if (ExtractReady) DeleteTempFiles();
  Producing = 1;
  ExtractReady = 0;
  taskbar_->SetProgress(0);
  taskbar_->SetWorking();
  ClipLengthCount = 0;
  ExtractType = durationType;

  KsMediaInfo ownInfo;
  KsMediaInfo* info = SourceMediaInfo ? SourceMediaInfo : &ownInfo;
  // A record that already describes this source is reused without probing; otherwise the owner's
  // record, if one was given, is overwritten.
  if (info->FileName != SourceFile.trimmed()) {
    info->Clear();
    ProbeMediaFile(SourceFile.trimmed(), info, nullptr);
  }
  uint8_t family = 0, subType = 0;
  GetProduceContainer(info, &family, &subType);
  MakeTempFile(ContainerFileExt(family, subType));
  ResultPath = TempFile;
  if (SavePending) {
    if (SavePath.isEmpty()) {
      SavePending = 0;
    } else {
      // A save path never enters created_ here, so DeleteTempFiles leaves the saved result in
      // place.
      ResultPath = SavePath;
    }
  }
  if (!fromReworkTimer) {
    PassCount = 0;
  } else if (family == 2 && ReworkPending) {
    ++PassCount;
    if (OnLog) {
      OnLog("Updated WMV file information (" + QString::number(PassCount) + ") ...");
      OnLog(QString());
    }
  }

  // The request holds bare pointers to the clips that pieces_ owns, so the old request was reset
  // above before its clips are freed here.
  pieces_.clear();
  work_ = std::make_unique<SWorkLLess>();
  int index = 0;
  for (const PreviewPiece& p : MakePieces(StartMs, EndMs, durationType)) {
    auto clip = std::make_unique<SClipItem>();
    clip->SetFileName(SourceFile.trimmed());
    clip->SetMediaL(info->MediaL);
    clip->SetMediaT(info->MediaT);
    clip->SetMediaE(info->MediaE);
    clip->SetKeyVS(info->KeyVS);
    clip->SetCodeVS(static_cast<int32_t>(info->CodeVS));
    clip->SetV_FPS(static_cast<int32_t>(info->V_FPS));
    clip->SetC_MT1(info->C_MT1);
    clip->SetU_Codecs(info->U_Codecs);
    clip->SetTotalTime(DurationMs);
    clip->SetStartTime(p.start);
    clip->SetEndTime(p.end);
    work_->ClipItems[index] = clip.get();
    work_->ClipFlags[index] = p.reportAdjust;
    pieces_.push_back(std::move(clip));
    ++index;
  }
  work_->SetMp4Handle(info->Mp4Handle);
  work_->DestinationPath = ResultPath;
  work_->Family = family;
  work_->SubType = subType;
  work_->Rotation = info->GetVideoRotation();
  if (ReworkPending) {
    work_->PrevVideoBitrate = ReworkVideoBitrate;
    work_->PrevAudioBitrate = ReworkAudioBitrate;
    work_->PassNumber = PassCount;
  }
  work_->OnLog = [this](const QString& text) {
    if (OnLog) OnLog(text);
  };
  work_->OnProgress = [this](int p) {
    taskbar_->SetProgress(p);
    if (OnProgress) OnProgress(p);
  };
  work_->OnClipDone = [this](SPdceClipInfo* clip) {
    if (clip) ClipDone(*clip);
  };
  work_->OnFinished = [this](SPdceRootThread* thread) { Finished(thread); };
  work_->Dispatcher = MakeQtDispatcher(ui_);
  // A failed start is reported by the return value; OnEnded is not called from here.
  if (!work_->Start()) {
    if (OnLog) OnLog(GetLangText("Base", "Failure"));
    Producing = 0;
    taskbar_->SetFailed();
    return false;
  }
  return true;
}

void SPreviewExtract::ClipDone(const SPdceClipInfo& info) {
  AddProducedLength(ClipLengths, &ClipLengthCount, kMaxClipLengths, info.EndTime - info.AdjustedStart);
}

// Shared by all instances and called first in Finished, before the run's state changes.
std::function<void(SPdceRootThread*)> SPreviewExtract::RunEndProbe;

void SPreviewExtract::Finished(SPdceRootThread* thread) {
  if (RunEndProbe) RunEndProbe(thread);
  ExtractReady = thread && thread->Result >= 0 ? 1 : 0;
  bool furtherPass = false;
  // When another pass is wanted, this pass's temporary output is discarded and the bitrates are
  // kept for the next Start. The owner then receives false and true from OnEnded.
  if (ExtractReady && FurtherPassWanted(thread, &ReworkVideoBitrate, &ReworkAudioBitrate)) {
    furtherPass = true;
    ReworkPending = 1;
    DeleteTempFiles();
    ExtractReady = 0;
  }
  if (ExtractReady) {
    taskbar_->SetDone();
  } else {
    taskbar_->SetFailed();
  }
  // The request goes once its callback has returned.
  RetireWork(this, work_, retired_);
  // Cleared before OnEnded, because Start refuses to run while it is set and the handler may want
  // to start the next pass.
  Producing = 0;
  if (OnEnded) OnEnded(ExtractReady != 0, furtherPass);
}

void SPreviewExtract::Stop() {
  if (!Producing || !work_) return;
  StopWork(work_.get(), AskYesNo, AskError);
}

}  // namespace orv
