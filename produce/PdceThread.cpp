#include "produce/PdceThread.h"

#include <QFile>
#include <system_error>
#include <thread>

#include "foundation/Language.h"
#include "mediainfo/Mp4Handle.h"
#include "produce/PdceChecks.h"
#include "produce/StagedOutput.h"
#include "platform/NativePath.h"

namespace orv {

SPdceRootThread::SPdceRootThread() : link_(std::make_shared<PdceRunLink>()) { link_->Thread = this; }

SPdceRootThread::~SPdceRootThread() {
  std::lock_guard lock(link_->Mutex);
  link_->Thread = nullptr;
}

bool SPdceRootThread::Resume() {
  if (resumed_) return false;
  // Marked first: once the thread runs it may finish and free this object
  // before std::thread returns here.
  resumed_ = true;
  try {
    std::thread([this] { ThreadMain(); }).detach();
  } catch (const std::system_error&) {
    resumed_ = false;
    return false;
  }
  return true;
}

void SPdceRootThread::ThreadMain() {
  Execute();
  std::shared_ptr<PdceRunLink> link = link_;
  // Cut the request's way in before the object starts to go, so no stop can
  // reach a half-destroyed thread.
  {
    std::lock_guard lock(link->Mutex);
    link->Thread = nullptr;
  }
  delete this;
  std::lock_guard lock(link->Mutex);
  link->Ended = true;
}

void SPdceRootThread::AddClip(const QString& fileName, int32_t startTime, int32_t reportAdjust,
                              int32_t totalTime, int32_t endTime) {
  auto clip = std::make_unique<SPdceClipInfo>();
  clip->Index = static_cast<int32_t>(Clips.size());
  clip->FileName = fileName;
  clip->StartTime = startTime;
  clip->EndTime = endTime;
  clip->TotalTime = totalTime;
  clip->ReportAdjust = reportAdjust;
  Clips.push_back(std::move(clip));
}

void SPdceRootThread::ClearClips() {
  while (!Clips.empty()) Clips.pop_back();
}

void SPdceRootThread::BindProducer(SPdceRoot* producer) {
  {
    std::lock_guard<std::mutex> lock(producerMutex_);
    producer_ = producer;
  }
  if (!producer) return;
  producer->LogSink = [this](const QString& text) { ProducerLog(text); };
  producer->ProgressSink = [this](int permille) { ProducerProgress(permille); };
  producer->ClipDoneSink = [this](SPdceClipInfo* clip) { ProducerClipDone(clip); };
  producer->Family = Family;
  producer->SubType = SubType;
  producer->SourcePath = SourcePath;
  producer->DestinationPath = DestinationPath;
  producer->Clips = &Clips;
  producer->Method = Method;
  producer->Rotation = Rotation;
}

void SPdceRootThread::Synchronize(void (SPdceRootThread::*method)()) {
  if (Dispatcher) {
    Dispatcher->Call([this, method] { (this->*method)(); });
  } else {
    (this->*method)();
  }
}

void SPdceRootThread::ProducerLog(const QString& text) {
  if (!OnLog) return;
  PendingText = text;
  Synchronize(&SPdceRootThread::DoLog);
}

void SPdceRootThread::ProducerProgress(int permille) {
  if (!OnProgress) return;
  PendingPermille = permille;
  Synchronize(&SPdceRootThread::DoProgress);
}

void SPdceRootThread::ProducerClipDone(SPdceClipInfo* clip) {
  if (!OnClipDone) return;
  PendingClip = clip;
  Synchronize(&SPdceRootThread::DoClipDone);
}

void SPdceRootThread::DoLog() {
  if (OnLog) OnLog(PendingText);
}

void SPdceRootThread::DoProgress() {
  if (OnProgress) OnProgress(PendingPermille);
}

void SPdceRootThread::DoClipDone() {
  if (OnClipDone) OnClipDone(PendingClip);
}

void SPdceRootThread::DoFinished() {
  if (OnFinished) OnFinished(this);
}

void SPdceRootThread::Finish() {
  if (SPdceRoot* producer = producer_) {
    if (FAILED(Result)) {
      LogDestinationDiagnosis(producer);
      LogFileSizeLimit(producer);
    }
    if (!CheckFreeDiskSpace(producer)) {
      Result = E_FAIL;
      // A write that ran into a full disk may have cut the output short.
      if (producer->OutputCreated && !producer->DestinationPath.isEmpty()) {
        orv::RemoveFile(producer->DestinationPath);
      }
    }
  }
  finishedDelivered_ = true;
  Synchronize(&SPdceRootThread::DoFinished);
}

void SPdceRootThread::StopByUser() {
  {
    // A stop that comes too late is refused, so that the window never says
    // "stopped" of a run whose output is in place.
    std::lock_guard<std::mutex> lock(producerMutex_);
    if (producerEnded_ || (producer_ && !producer_->ClaimStop())) return;
    Stopped.store(1);
  }
  if (OnLog) OnLog(GetLangText("Orve1", "StopByUser"));
  std::lock_guard<std::mutex> lock(producerMutex_);
  if (producer_) {
    try {
      producer_->Stop();
    } catch (...) {
    }
  }
}

void SPdceRootThread::HandleProducerFault(SPdceRoot* producer) {
  Result = E_FAIL;
  try {
    if (producer && producer->OutputCreated && !producer->DestinationPath.isEmpty()) {
      orv::RemoveFile(producer->DestinationPath);
    }
    ProducerLog(QString());
    ProducerLog(GetLangText("Base", "Failure") + " : Unexpected error inside the producer.");
  } catch (...) {
  }
}

void SPdceRootThread::Execute() {
  std::unique_ptr<SPdceRoot> producer;
  TakeFileSizeLimitReached();  // nothing of an earlier run on this thread
  try {
    producer = CreateProducer();
    if (producer) {
      BindProducer(producer.get());
      // A stop that came before there was a producer to tell.
      if (Stopped.load()) producer->Stop();
      // Refused here, before any producer writes: whatever it writes (a
      // temporary file renamed over the destination, or the destination in
      // place) would replace a file it reads.
      if (!CheckDestinationNotSource(producer.get(), &Clips)) {
        producer->LogAnsi("");
        producer->Log(GetLangText("Base", "Failure"));
        Result = E_FAIL;
      } else {
        Result = RunProducer(producer.get());
      }
      {
        std::lock_guard<std::mutex> lock(producerMutex_);
        producerEnded_ = true;
      }
      // However the producer counted it, a stopped run is a failed run.
      if (Stopped.load() && SUCCEEDED(Result)) Result = E_FAIL;
    }
  } catch (...) {
    HandleProducerFault(producer.get());
  }
  try {
    Finish();
  } catch (...) {
    Result = E_FAIL;
    if (!finishedDelivered_) {
      try {
        finishedDelivered_ = true;
        Synchronize(&SPdceRootThread::DoFinished);
      } catch (...) {
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(producerMutex_);
    producer_ = nullptr;
  }
  producer.reset();
}

SPdceLLessThread::~SPdceLLessThread() { SetMp4Handle(nullptr); }

void SPdceLLessThread::BindProducer(SPdceRoot* producer) {
  SPdceRootThread::BindProducer(producer);
  if (auto* lless = dynamic_cast<SPdceLLess*>(producer)) {
    lless->FamilyMismatch = FamilyMismatch;
    lless->ClipDifferences = ClipDifferences;
    lless->PrevVideoBitrate = PrevVideoBitrate;
    lless->PrevAudioBitrate = PrevAudioBitrate;
    lless->PassNumber = PassNumber;
  }
}

void SPdceLLessThread::SetMp4Handle(SMP4v2Handle* handle) { SetMp4HandleRef(mp4Handle_, handle); }

}  // namespace orv
