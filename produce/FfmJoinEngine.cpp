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

bool HasFfmJoinEngine() {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  return static_cast<bool>(Factory());
}

std::unique_ptr<FfmJoinEngine> CreateFfmJoinEngine() {
  FfmJoinEngineFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  return factory ? factory() : nullptr;
}

bool InstallStreamCopyJoinEngine() {
  // The stream-copy engine cannot write outputs yet (no remux loop and no
  // packet writing), so there is nothing to install.
  return false;
}

}  // namespace orv
