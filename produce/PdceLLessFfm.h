#pragma once
// The join producer for every output that the AVI, MP4 and Windows Media
// producers do not take: copies the clips one after the other into one
// output through one stream-copy engine, turns the engine's per-clip progress
// into overall progress, logs each clip and the range the engine made of it,
// reports each finished clip with the range actually produced. The clips are
// checked for joinability before anything is written; the output is written
// under a temporary name and takes the destination's place only when the run
// succeeded (see StagedOutput).

#include <memory>
#include <mutex>

#include "produce/FfmJoinEngine.h"
#include "produce/PdceRoot.h"
#include "produce/PdceThread.h"

namespace orv {

class SPdceLLessFfm : public SPdceLLess {
 public:
  ~SPdceLLessFfm() override;
  HRESULT Run() override;
  // User-interface thread: also aborts the engine while one exists.
  void Stop() override;
  // The engine's progress handler: clip progress -> overall, only rising.
  void OnEngineProgress(int enginePermille);
  // The engine's clip-check handler: logs a range that moved noticeably and
  // durations that disagree.
  void OnClipCheck(FfmJoinCut* cut);

  int32_t ClipMs = 0;

 private:
  // Creates the engine; false (nothing created) when a stop came first.
  bool CreateEngine();
  void ReleaseEngine();

  std::mutex engineMutex_;  // guards engine_ against Stop from another thread
  std::unique_ptr<FfmJoinEngine> engine_;
};

class SPdceLLessFfmThread : public SPdceLLessThread {
 protected:
  std::unique_ptr<SPdceRoot> CreateProducer() override { return std::make_unique<SPdceLLessFfm>(); }
};

}  // namespace orv
