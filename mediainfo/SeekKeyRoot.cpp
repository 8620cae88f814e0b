/*
 * Gives every query of a keyframe index a neutral answer: Open fails, times are -1 and collecting
 * does nothing, so a derived kind overrides just what its format can answer. Constructor,
 * destructor and Reset share one non-virtual routine that restores the closed state, and both log
 * entry points pass their text through DoLog to the OnMessage callback.
 */
#include "mediainfo/SeekKeyRoot.h"

#include <new>
#include <vector>

namespace orv {

SMediaSeekKeyRootClass::SMediaSeekKeyRootClass() { ResetRoot(); }

SMediaSeekKeyRootClass::~SMediaSeekKeyRootClass() {
  // A base destructor cannot reach the derived Close; derived classes close
  // themselves in their own destructors.
  ResetRoot();
}

void SMediaSeekKeyRootClass::ResetRoot() {
  FileName.clear();
  Opened = 0;
  AllKeyFrames = 0;
  FrameMs = 33;
  DurationMs = 0;
  FrameRate = 1.0f;
  AviIndexMissing = 0;
  AviKeyFlagsUnreliable = 0;
  Panel = nullptr;
}

void SMediaSeekKeyRootClass::Reset() { ResetRoot(); }

// Reset is virtual, so this one Close also releases whatever a derived kind frees in its own
// Reset.
void SMediaSeekKeyRootClass::Close() { Reset(); }

bool SMediaSeekKeyRootClass::Open(const QString&) { return false; }

void SMediaSeekKeyRootClass::CollectKeyTimes(int32_t, int32_t, int32_t, int32_t) {}

int32_t SMediaSeekKeyRootClass::FindKeyTime(int32_t) { return -1; }
int32_t SMediaSeekKeyRootClass::FrameTime(int32_t) { return -1; }
int32_t SMediaSeekKeyRootClass::NextFrameTime(int32_t) { return -1; }
int32_t SMediaSeekKeyRootClass::PrevKeyTime(int32_t) { return -1; }
int32_t SMediaSeekKeyRootClass::NextKeyTime(int32_t) { return -1; }

void SMediaSeekKeyRootClass::AddLog(const QString& text) {
  if (!OnMessage) return;
  // utf16() of a QString is always terminated, also for an empty text.
  DoLog(reinterpret_cast<const char16_t*>(text.utf16()));
}

void SMediaSeekKeyRootClass::DoLog(const char16_t* text) {
  if (OnMessage) OnMessage(text);
}

void SMediaSeekKeyRootClass::AddLogA(const char* text) {
  if (!OnMessage) return;
  QString wide;
  try {
    // A null text is logged as an empty one; when memory runs out the message is dropped.
    wide = QString::fromUtf8(text ? text : "");
  } catch (const std::bad_alloc&) {
    return;
  }
  DoLog(reinterpret_cast<const char16_t*>(wide.utf16()));
}

}  // namespace orv
