#include "produce/PdceLLessFfm.h"

#include <QFileInfo>
#include <cmath>

#include "foundation/Language.h"
#include "foundation/TimeTexts.h"
#include "produce/PdceChecks.h"
#include "produce/StagedOutput.h"
#include "platform/NativePath.h"

namespace orv {
namespace {


}  // namespace

SPdceLLessFfm::~SPdceLLessFfm() { ReleaseEngine(); }

void SPdceLLessFfm::Stop() {
  std::lock_guard<std::mutex> lock(engineMutex_);
  SPdceRoot::Stop();
  if (engine_) engine_->Abort();
}

bool SPdceLLessFfm::CreateEngine() {
  std::unique_ptr<FfmJoinEngine> engine = CreateFfmJoinEngine();
  if (!engine) return false;
  engine->MessageHandler = [this](const QString& text) {
    if (LogSink) LogSink(text);
  };
  engine->ProgressHandler = [this](int permille) { OnEngineProgress(permille); };
  engine->ClipCheckHandler = [this](FfmJoinCut* cut) { OnClipCheck(cut); };
  engine->ContainerKind = Family;
  engine->ContainerSubKind = SubType;
  engine->NalConvert = FamilyMismatch;
  engine->NalParamSetsOnKeyframes = ClipDifferences;
  engine->RotationDegrees = Rotation;
  std::lock_guard<std::mutex> lock(engineMutex_);
  engine_ = std::move(engine);
  // A stop that came while the engine was made found none to abort.
  if (Stopped.load()) engine_->Abort();
  return true;
}

void SPdceLLessFfm::ReleaseEngine() {
  std::unique_ptr<FfmJoinEngine> engine;
  {
    std::lock_guard<std::mutex> lock(engineMutex_);
    engine = std::move(engine_);
  }
}

HRESULT SPdceLLessFfm::Run() {
  LastPermille = 0;
  ReportProgress(0);
  Log(GetLangText("Base", "Initialization") + " ...");

  bool ok = false;
  bool engineMade = false;
  bool nothingToDo = false;
  // The run writes a temporary file of its own; the destination changes only
  // when the run succeeded, so nothing is ever deleted at the destination.
  OutputCreated = 0;
  StagedOutput staged;
  if (!Clips) {
    // nothing to work on
  } else if (Clips->empty()) {
    // An empty list is done at once: nothing to copy, no output file.
    nothingToDo = true;
  } else if (CheckClipFilesExist(this, Clips) && CheckDestinationNotSource(this, Clips) && !Stopped.load() &&
             CheckClipsJoinable(this, Clips) && !Stopped.load()) {
    QString reason;
    if (staged.Begin(DestinationPath, &reason) != StagedOutput::Result::Ready) {
      LogAnsi("");
      LogFailure(" : " + reason);
    } else {
      engineMade = CreateEngine();
      if (!engineMade) {
        if (!Stopped.load()) LogFailure(" : The stream-copy engine is not available.");
      }
    }
  }

  if (engineMade) {
    Log(JoinLangWords(GetLangText("Base", "Completed"), GetLangText("Base", "Initialization")));
    TotalMs = 1;
    for (const auto& clip : *Clips) TotalMs += static_cast<int64_t>(clip->EndTime) - clip->StartTime;
    if (TotalMs < 1) TotalMs = 1;
    DoneMs = 0;
    ok = true;
    engine_->ClipSources.clear();
    for (const auto& clip : *Clips) engine_->ClipSources.push_back(clip->FileName);
    int n = 0;
    for (const auto& clip : *Clips) {
      ++n;
      // A stop before any clip, or between clips, copies nothing more.
      if (Stopped.load()) {
        ok = false;
        break;
      }
      SourcePath = clip->FileName;
      ClipMs = static_cast<int32_t>(static_cast<int64_t>(clip->EndTime) - clip->StartTime);
      FfmJoinCut cut;
      cut.StartMs = clip->StartTime;
      cut.EndMs = clip->EndTime;
      cut.TotalMs = clip->TotalTime;
      cut.ReportAdjust = clip->ReportAdjust;
      LogAnsi("");
      WriteLogLine(GetLangText("Orve1", "Clip") + " " + QString::number(n));
      LogIndented(ClipRangeText(clip->StartTime, clip->EndTime) + orv::FileInfo(clip->FileName).fileName(), 3);
      int converted = engine_->Convert(SourcePath, staged.TempPath(), n == 1, &cut);
      if (!converted) {
        ok = false;
        break;
      }
      clip->AdjustedStart = cut.AdjustedStartMs;
      clip->EndTime = cut.AdjustedEndMs;
      ReportClipDone(clip.get());
      DoneMs += ClipMs;
    }
    // The trailer (the index of most containers) is part of the output: a
    // file that could not be finished is a failed run.
    if (!engine_->Finish()) ok = false;
    ReleaseEngine();
    // A disk that filled up may have cut the output short unnoticed.
    if (ok && !Stopped.load() && !CheckFreeDiskSpace(this)) ok = false;
  }

  // A stop that comes once the commit began is too late: the output is
  // complete, and the stop is refused.
  bool succeeded = (ok || nothingToDo) && !Stopped.load();
  if (succeeded && !nothingToDo) {
    QString reason;
    if (!ClaimCommit()) {
      succeeded = false;
    } else if (!staged.Commit(&reason)) {
      LogAnsi("");
      LogFailure(" : " + reason);
      succeeded = false;
    }
  }
  staged.Discard();
  if (succeeded) ReportProgress(1000);
  HRESULT result = succeeded ? S_OK : E_FAIL;
  LogAnsi("");
  Log(GetLangText("Base", FAILED(result) ? "Failure" : "Completed"));
  return result;
}

void SPdceLLessFfm::OnEngineProgress(int enginePermille) {
  double v = static_cast<double>(DoneMs) + static_cast<double>(ClipMs) * enginePermille * 0.001;
  int64_t doneMs = static_cast<int64_t>(std::trunc(v));
  int64_t overall = doneMs * 1000 / TotalMs;
  if (overall > LastPermille) {
    LastPermille = static_cast<int32_t>(overall);
    ReportProgress(LastPermille);
  }
}

void SPdceLLessFfm::OnClipCheck(FfmJoinCut* cut) {
  if (!cut) return;
  int64_t start = cut->StartMs, end = cut->EndMs;
  int64_t adjStart = cut->AdjustedStartMs, adjEnd = cut->AdjustedEndMs;
  bool moved = adjStart < start - 3000 || adjEnd > end + 2000 || adjStart > start + 1000 || adjEnd < end - 1000;
  int64_t total = cut->TotalMs, longest = cut->LongestStreamMs;
  bool disagree = cut->HasStreamDurations && (total < longest - 5000 || total > longest + 5000);
  if (cut->KeyframeMissing) {
    // No keyframe before the wanted start: the clip had to start at the file start.
    LogIndented(ClipRangeText(cut->AdjustedStartMs, cut->AdjustedEndMs) + GetLangText("Orve1", "NoKeyframeBefore"), 3);
  } else if (moved && cut->ReportAdjust) {
    LogIndented(ClipRangeText(cut->AdjustedStartMs, cut->AdjustedEndMs) + GetLangText("Orve1", "AdjustedTime"), 3);
  }
  if (disagree) LogIndented("* " + GetLangText("Orve1", "CheckResult"), 3);
}

}  // namespace orv
