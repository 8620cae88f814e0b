#pragma once
// Production threads. Each run has one: it is created suspended, filled by the
// request, set running with Resume, creates its producer, relays the
// producer's reports to the window's callbacks by blocking calls into the
// user-interface thread, checks the destination at the end, reports the end of
// the run through OnFinished and then frees itself.
//
// The thread holds copies of everything it needs and never refers to the
// request that started it. A request reaches a running thread only through
// the shared PdceRunLink, which is cleared before the thread object goes.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Com.h"
#include "produce/PdceRoot.h"
#include "produce/UiDispatcher.h"

namespace orv {

class SMP4v2Handle;
class SPdceRootThread;

struct PdceRunLink {
  // Recursive: a window's callback run from the request's Stop may ask the
  // request again on the same thread.
  std::recursive_mutex Mutex;
  SPdceRootThread* Thread = nullptr;  // null once the run is over
  bool Ended = false;                 // the thread object is gone
};

class SPdceRootThread {
 public:
  SPdceRootThread();
  virtual ~SPdceRootThread();
  SPdceRootThread(const SPdceRootThread&) = delete;
  SPdceRootThread& operator=(const SPdceRootThread&) = delete;

  // Lets the suspended thread run, once. From then on the object belongs to
  // its thread, which frees it after OnFinished. False (the object still
  // belongs to the caller) when no thread could be started.
  bool Resume();

  void AddClip(const QString& fileName, int32_t startTime, int32_t reportAdjust, int32_t totalTime,
               int32_t endTime);
  void ClearClips();

  virtual void BindProducer(SPdceRoot* producer);
  // Production thread: relay one report and wait until the window handled it.
  virtual void ProducerLog(const QString& text);
  virtual void ProducerProgress(int permille);
  virtual void ProducerClipDone(SPdceClipInfo* clip);
  // User-interface thread: call the window's callback, when set.
  virtual void DoLog();
  virtual void DoProgress();
  virtual void DoClipDone();
  virtual void DoFinished();
  // Production thread, after the run: destination checks, then OnFinished.
  virtual void Finish();
  // User-interface thread: logs Orve1/"StopByUser" directly, sets Stopped and
  // asks the producer (while it exists) to stop. Does nothing once the run
  // can no longer be stopped: its producer has begun to commit the output,
  // or has ended.
  virtual void StopByUser();

  // The link through which a request may reach this thread while it runs.
  std::shared_ptr<PdceRunLink> Link() const { return link_; }
  // The producer of the run (null outside Execute).
  SPdceRoot* Producer() const { return producer_; }

  PdceClipList Clips;
  QString PendingText;
  int32_t PendingPermille = 0;
  SPdceClipInfo* PendingClip = nullptr;
  QString SourcePath;
  QString DestinationPath;
  HRESULT Result = E_FAIL;
  std::atomic<int32_t> Stopped{0};
  int32_t Method = 0;
  int32_t Rotation = 0;
  int32_t Family = 0;
  int32_t SubType = 0;
  std::function<void(const QString&)> OnLog;
  std::function<void(int)> OnProgress;
  std::function<void(SPdceClipInfo*)> OnClipDone;
  std::function<void(SPdceRootThread*)> OnFinished;
  // Where the callbacks run; without one they run on the production thread.
  std::shared_ptr<UiDispatcher> Dispatcher;

 protected:
  // The run: create, bind and run the producer, Finish, free the producer.
  // An exception inside the producer still ends the run through OnFinished,
  // with a failure.
  virtual void Execute();
  virtual std::unique_ptr<SPdceRoot> CreateProducer() = 0;
  virtual HRESULT RunProducer(SPdceRoot* producer) { return producer->Run(); }

 private:
  void ThreadMain();
  void Synchronize(void (SPdceRootThread::*method)());
  void HandleProducerFault(SPdceRoot* producer);

  std::mutex producerMutex_;  // held while the producer is stopped or let go
  SPdceRoot* producer_ = nullptr;
  bool producerEnded_ = false;  // under producerMutex_
  std::shared_ptr<PdceRunLink> link_;
  bool resumed_ = false;
  bool finishedDelivered_ = false;
};

// The thread of a lossless run.
class SPdceLLessThread : public SPdceRootThread {
 public:
  ~SPdceLLessThread() override;
  void BindProducer(SPdceRoot* producer) override;
  // Holds one more reference to the handle, releasing the one held before.
  void SetMp4Handle(SMP4v2Handle* handle);
  SMP4v2Handle* Mp4Handle() const { return mp4Handle_; }

  int32_t FamilyMismatch = 0;
  int32_t ClipDifferences = 0;
  int32_t PrevVideoBitrate = 0;
  int32_t PrevAudioBitrate = 0;
  int32_t PassNumber = 0;
  int32_t NextVideoBitrate = 0;
  int32_t NextAudioBitrate = 0;

 private:
  SMP4v2Handle* mp4Handle_ = nullptr;
};

}  // namespace orv
