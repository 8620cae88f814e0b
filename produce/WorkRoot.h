#pragma once
// Production requests (work objects). A production window fills one in and
// calls Start on the user-interface thread: the request chooses the producer
// thread by the output family, hands copies of the clips, texts and callbacks
// to it and lets it run. Stop cancels the run without waiting for it.
//
// The window owns the request and may delete it once OnFinished arrived;
// deleting it neither stops nor frees the thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "produce/PdceThread.h"
#include "produce/UiDispatcher.h"

namespace orv {

class SClipItem;
class SClipList;
class SMP4v2Handle;

// The producer families a lossless request can choose.
enum class PdceProducerKind { None, Avi, Wmv, Mp4, Ffm };

class SWorkRoot {
 public:
  static constexpr int kMaxClipItems = 5;

  SWorkRoot();
  virtual ~SWorkRoot();
  SWorkRoot(const SWorkRoot&) = delete;
  SWorkRoot& operator=(const SWorkRoot&) = delete;

  // Copies the texts, method and rotation into the thread.
  virtual bool BindThread(SPdceRootThread* thread);
  // Sets Stopped and asks the running thread to stop; never raises. An
  // exception from the thread's stop becomes the line
  // "* Library or Thread Serious Error" and SeriousError = 1.
  virtual void Stop();
  // True when a thread was created and set running.
  virtual bool Start();

  // Copies ClipItems (up to the first null) into OwnClipList.
  void BuildClipList();
  // With SeriousError set, asks "Library or Thread serious error.  Terminate ?"
  // (caption "Error") through `askYesNo` and answers its reply; otherwise false.
  bool AskTerminateOnError(const std::function<bool(const QString& text, const QString& caption)>& askYesNo) const;
  // Whether the thread this request started is still there (its object not
  // yet freed). Never waits.
  bool ThreadRunning() const;

  int32_t Stopped = 0;
  // The thread while Start prepares it; cleared once it runs, because a
  // running thread frees itself.
  SPdceRootThread* Thread = nullptr;
  SClipList* ClipList = nullptr;                 // borrowed
  SClipItem* ClipItems[kMaxClipItems] = {};      // borrowed; used without ClipList
  int32_t ClipFlags[kMaxClipItems] = {1, 1, 1, 1, 1};
  std::unique_ptr<SClipList> OwnClipList;
  QString SourcePath;
  QString DestinationPath;
  int32_t Family = 0;
  int32_t SubType = 0;
  int32_t Method = 0;
  int32_t Rotation = 0;
  int32_t SeriousError = 0;
  std::function<void(const QString&)> OnLog;
  std::function<void(int)> OnProgress;
  std::function<void(SPdceClipInfo*)> OnClipDone;
  std::function<void(SPdceRootThread*)> OnFinished;
  // Where the callbacks run; DefaultUiDispatcher() when left empty.
  std::shared_ptr<UiDispatcher> Dispatcher;

 protected:
  // Copies the callbacks into the bound thread and lets it run; on false the
  // thread is freed. Either way Thread is null afterwards.
  bool LaunchThread(SPdceRootThread* thread);

 private:
  std::shared_ptr<PdceRunLink> link_;
};

class SWorkLLess : public SWorkRoot {
 public:
  ~SWorkLLess() override;
  bool BindThread(SPdceRootThread* thread) override;
  bool Start() override;

  // Holds one more reference to the handle, releasing the one held before.
  void SetMp4Handle(SMP4v2Handle* handle);
  SMP4v2Handle* Mp4Handle() const { return mp4Handle_; }

  // The clip tests, over ClipList or else OwnClipList; false without either.
  bool HasReaderMismatch() const;
  bool HasFamilyMismatch() const;
  bool HasClipDifferences() const;
  // Clip records of the thread from ClipList, or from ClipItems with
  // ClipFlags as their ReportAdjust. False without a thread or clips.
  bool FillThreadClips();
  // The family's first choice before the clip tests.
  PdceProducerKind FirstChoice() const;
  // The producer Start would use; None when none applies.
  PdceProducerKind ChooseProducer();

  static bool IsMp4SubType(int subType) { return subType == 8; }

  SPdceLLessThread* LLessThread = nullptr;
  int32_t PrevVideoBitrate = 0;
  int32_t PrevAudioBitrate = 0;
  int32_t PassNumber = 0;

 protected:
  const SClipList* TestedClips() const;

 private:
  SMP4v2Handle* mp4Handle_ = nullptr;
};

class SWorkTComm : public SWorkLLess {
 public:
  bool Start() override;
  int32_t ToolMode = -1;  // 0 AVI re-index, 1 Windows Media rewrite, 2 reconstruction
};

// Whether a producer of the kind is built into this program. A request that
// would need a missing producer is not started.
bool IsProducerAvailable(PdceProducerKind kind);

}  // namespace orv
