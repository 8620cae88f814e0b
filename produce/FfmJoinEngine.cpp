/*
 * Holds the process-wide engine factory behind a mutex and falls back to the stream-copy engine
 * when none is set.
 */
#include "produce/FfmJoinEngine.h"

#include <mutex>

namespace orv {
namespace {

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}

FfmJoinEngineFactory& Factory() {
  static FfmJoinEngineFactory f;
  return f;
}

}  // namespace

void SetFfmJoinEngineFactory(FfmJoinEngineFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory() = std::move(factory);
}

std::unique_ptr<FfmJoinEngine> CreateFfmJoinEngine() {
  FfmJoinEngineFactory factory;
  {
    // Only the copy is locked; a factory that itself calls SetFfmJoinEngineFactory therefore
    // cannot deadlock.
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  return factory ? factory() : MakeStreamCopyJoinEngine();
}

}  // namespace orv
