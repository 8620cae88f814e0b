/*
 * Keeps one engine per run behind a mutex, so a stop from another thread reaches either a live
 * engine or none.
 */
#include "produce/AbortableEngine.h"

#include <QString>

#include "container/ffmpeg/FFMpegFmt.h"
#include "produce/PdceRoot.h"

namespace orv {

AbortableEngine::AbortableEngine() = default;

AbortableEngine::~AbortableEngine() { Finish(); }

SFFMpegFmtClass* AbortableEngine::Start(SPdceRoot* owner) {
  auto engine = std::make_unique<SFFMpegFmtClass>();
  engine->MessageHandler = [owner](const char16_t* text) {
    if (owner->LogSink) owner->LogSink(text ? QString::fromUtf16(text) : QString());
  };
  engine->ProgressHandler = [this, owner](int permille) {
    if (owner->Stopped.load()) Abort();
    if (owner->ProgressSink) owner->ProgressSink(permille);
  };
  SFFMpegFmtClass* raw = engine.get();
  // Declared before the lock, so it is destroyed after the mutex is released: freeing a replaced
  // engine does not keep a concurrent Abort waiting. Finish relies on the same order for its
  // local.
  std::unique_ptr<SFFMpegFmtClass> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  previous = std::move(engine_);
  engine_ = std::move(engine);
  return raw;
}

void AbortableEngine::Abort() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (engine_) engine_->Abort();
}

void AbortableEngine::Finish() {
  std::unique_ptr<SFFMpegFmtClass> done;
  std::lock_guard<std::mutex> lock(mutex_);
  done = std::move(engine_);
}

}  // namespace orv
