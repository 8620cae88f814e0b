#pragma once
// The stream-copy engine a producer runs on its own thread, which a stop from
// the user-interface thread can abort at any moment of the run.

#include <memory>
#include <mutex>

namespace orv {

class SFFMpegFmtClass;
class SPdceRoot;

class AbortableEngine {
 public:
  AbortableEngine();
  ~AbortableEngine();
  AbortableEngine(const AbortableEngine&) = delete;
  AbortableEngine& operator=(const AbortableEngine&) = delete;

  // Makes the run's engine and holds it: its messages go to `owner`'s log
  // sink and its progress to `owner`'s progress sink. The engine clears its
  // abort flag when it starts an output, so a stop that came before is
  // applied again on each progress report. Run thread.
  SFFMpegFmtClass* Start(SPdceRoot* owner);
  // Aborts the held engine, if any. Any thread.
  void Abort();
  // Frees the held engine. Run thread.
  void Finish();

 private:
  std::mutex mutex_;
  std::unique_ptr<SFFMpegFmtClass> engine_;
};

}  // namespace orv
