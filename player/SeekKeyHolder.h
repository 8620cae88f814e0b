#pragma once
// The keyframe holder kept beside each player: it owns the keyframe index of
// the open file, answers previous, next and landing keyframe times in integer
// milliseconds and keeps a window of keyframe marks on a seek bar around the
// position the user looks at. Beside it, the seek functions turn "previous /
// next / nearest keyframe" and "seek to a time" into a target in seconds that
// makes the renderer show the keyframe, with a process-wide repeat cache so
// that repeated presses keep stepping instead of landing on the same key.
//
// Everything runs on the user-interface thread.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "mediainfo/SeekKeyRoot.h"

class QObject;

namespace orv {

class SDXMediaPlayClass;
class SMP4v2Handle;
class TKsTrackBar;

class SDXMediaSeekKeyClass {
 public:
  SDXMediaSeekKeyClass();
  virtual ~SDXMediaSeekKeyClass();
  SDXMediaSeekKeyClass(const SDXMediaSeekKeyClass&) = delete;
  SDXMediaSeekKeyClass& operator=(const SDXMediaSeekKeyClass&) = delete;

  void Clear();
  void Reset();
  void SetMp4Handle(SMP4v2Handle* handle);
  // Builds and opens the index of fileName; the outcome is Opened.
  void Load(const QString& fileName, int32_t containerType, int32_t durationMs, int32_t forceGeneric,
            int32_t containerSubKind);
  // Takes an index that is already open (an owner that built one itself, and
  // the tests); the same bookkeeping as a successful Load.
  void AdoptIndex(std::unique_ptr<SMediaSeekKeyRootClass> index, const QString& fileName, int32_t durationMs);
  void FillTrackBar(int32_t centerMs);
  int32_t PrevKeyTime(int32_t ms);
  int32_t NextKeyTime(int32_t ms);
  int32_t KeyToTime(int32_t ms);
  int32_t IsAllKeyframes() const;
  float GetFrameRate() const;
  void SetPanel(QObject* panel);

  std::unique_ptr<SMediaSeekKeyRootClass> Index;
  int32_t LastCenter = -1;
  int32_t WindowFrom = -1, WindowTo = -1;
  int32_t HalfWindowMs = 10000;
  TKsTrackBar* TrackBar = nullptr;  // borrowed
  SMP4v2Handle* Mp4Handle = nullptr;  // one reference held
  QString FileName;
  int32_t Opened = 0;
  int32_t KeyMarkMode = 0;
  int32_t MarkRefreshCount = 0;
  int32_t AviIndexMissing = 0, AviKeyFlagsUnreliable = 0;
  std::function<void(const QString&)> OnMessage;

 private:
  bool Usable() const { return TrackBar != nullptr && Opened != 0 && Index != nullptr; }
};

// The repeat cache of the seek functions, shared by every player.
struct SeekKeyRepeatCache {
  double LastDuration = -1;
  int32_t LastKeyMs = 0;
  int32_t LastAdjustMs = 0;
};
SeekKeyRepeatCache& SeekKeyCache();

// The position in ms to seek to so that the keyframe at keyMs is the frame
// shown: the key itself while paused; while playing, past it by the margin and
// the frames the graph passes before it shows a picture.
int32_t KeySeekTarget(const SDXMediaPlayClass* player, bool playing, int32_t keyMs, int32_t marginMs);
// Three quarters of a frame in ms, at least 7.
int32_t KeySeekMargin(const SDXMediaPlayClass* player);

int32_t SeekPrevKeyframe(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, int32_t count,
                         double fromSec, double* outSec);
int32_t SeekNextKeyframe(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, int32_t count,
                         double fromSec, double* outSec);
int32_t SeekNearestKeyframe(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, double fromSec,
                            double* outSec);
int32_t SnapSeekToKeyframe(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, bool force,
                           double fromSec, double* targetSec);

// The decoding load of a picture size and rate (pixels / 100 x fps, at least
// 1) and the longest gap from a keyframe that decoding while playing covers.
int64_t SnapDecodeLoad(int32_t width, int32_t height, double fps);
inline constexpr int64_t kSnapLightLoad = 191808;
double SnapMaxGapSeconds(int64_t load);

}  // namespace orv
