/*
 * Builds the key frame index of the open media file, puts key marks on the track bar and turns
 * seek requests into positions that show a key frame. Load or AdoptIndex gives the holder an
 * index, and its lookups try the marks on the track bar before asking that index. The free
 * functions work in seconds outside and whole milliseconds inside, and go through the holder to
 * find a key and then through Finish to compute the target. They share one cache of the last key,
 * which lets a repeated previous or next step move on instead of finding the same key.
 * SnapSeekToKeyframe combines these steps to decide whether a free seek should be moved to a key
 * at all.
 */
#include "player/SeekKeyHolder.h"

#include <algorithm>
#include <cmath>

#include "controls/KsTrackBar.h"
#include "mediainfo/Mp4Handle.h"
#include "mediainfo/SeekKeyAVI.h"
#include "mediainfo/SeekKeyFFM.h"
#include "mediainfo/SeekKeyWMV.h"
#include "mediainfo/SeekKeyMP4.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// Limits the walk in each direction, so one fill makes at most 200 lookups however dense the keys
// are.
constexpr int kMarksPerWalk = 100;
// Milliseconds that must be covered beyond each visible edge before the existing marks are kept.
constexpr int kMarkMargin = 100;

void ReleaseGuarded(SMP4v2Handle* h) {
  if (h == nullptr) return;
  try {
    h->Release();
  } catch (...) {
    // A failing release of a shared handle must never reach the caller.
  }
}

}  // namespace

SDXMediaSeekKeyClass::SDXMediaSeekKeyClass() { Clear(); }

SDXMediaSeekKeyClass::~SDXMediaSeekKeyClass() { Clear(); }

void SDXMediaSeekKeyClass::Clear() {
  // The index goes first, since an MP4 index was given this handle and must not outlive the
  // reference released below.
  Reset();
  ReleaseGuarded(Mp4Handle);
  Mp4Handle = nullptr;
}

// Drops the index and what was learned from it but leaves Mp4Handle alone, because Load resets
// before each attempt and still has to pass the handle on.
void SDXMediaSeekKeyClass::Reset() {
  Index.reset();
  FileName.clear();
  Opened = 0;
  LastCenter = WindowFrom = WindowTo = -1;
  HalfWindowMs = 10000;
  AviIndexMissing = AviKeyFlagsUnreliable = 0;
}

// The holder takes a reference of its own, given back by Clear or by the next call here. Load
// hands over the handle as it stands at that moment, so it has to be set before an MP4 file is
// loaded.
void SDXMediaSeekKeyClass::SetMp4Handle(SMP4v2Handle* handle) {
  ReleaseGuarded(Mp4Handle);
  Mp4Handle = handle;
  if (Mp4Handle != nullptr) Mp4Handle->AddRef();
}

// Tries the index made for the container and, if that does not open, the generic one. An unknown
// container type without forceGeneric gets no index. On failure the holder ends up reset, with an
// empty FileName and Opened at 0.
void SDXMediaSeekKeyClass::Load(const QString& fileName, int32_t containerType, int32_t durationMs,
                                int32_t forceGeneric, int32_t containerSubKind) {
  // Reset clears FileName, so a reference to that member would be empty by the time it is assigned
  // back.
  const QString name = fileName;  // the caller may pass our own FileName
  if (containerSubKind == 100707) forceGeneric = 1;  // ISO brand outside the known lists
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reset();
    FileName = name;
    // Half the tick count, rounded up, taken as seconds: 20 ticks give 21 / 2 = 10, so 10000 ms.
    if (TrackBar != nullptr) HalfWindowMs = ((TrackBar->TickCount() + 1) / 2) * 1000;
    std::unique_ptr<SMediaSeekKeyRootClass> index;
    if (forceGeneric == 1) {
      index = std::make_unique<SMediaSeekKeyFFMClass>();
    } else {
      switch (containerType) {
        case 1:
          index = std::make_unique<SMediaSeekKeyAVIClass>();
          break;
        case 7: {
          auto mp4 = std::make_unique<SMediaSeekKeyMP4Class>();
          mp4->SetMp4Handle(Mp4Handle);
          index = std::move(mp4);
          break;
        }
        case 2:
          index = std::make_unique<SMediaSeekKeyWMVClass>();
          break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 8:
        case 9:
          index = std::make_unique<SMediaSeekKeyFFMClass>();
          break;
        default:
          break;
      }
    }
    if (!index) break;
    if (OnMessage) {
      // The callback is copied into the lambda, so the index does not reach back into the holder
      // when it reports.
      auto message = OnMessage;
      index->OnMessage = [message](const char16_t* text) { message(QString::fromUtf16(text)); };
    }
    index->Open(FileName);
    Opened = index->Opened != 0 ? 1 : 0;
    index->DurationMs = durationMs;
    const int32_t kind = index->Kind;
    Index = std::move(index);
    if (Opened) {
      AviIndexMissing = Index->AviIndexMissing;
      AviKeyFlagsUnreliable = Index->AviKeyFlagsUnreliable;
      return;
    }
    // The generic index has already failed here, and a second attempt would only repeat it.
    if (kind == kSeekKeyFfm) break;
    forceGeneric = 1;  // one retry with the generic index
  }
  Reset();
}

// Takes over an index that was opened elsewhere. A null or unopened one is destroyed and leaves
// the holder without an index, though FileName keeps the new name.
void SDXMediaSeekKeyClass::AdoptIndex(std::unique_ptr<SMediaSeekKeyRootClass> index, const QString& fileName,
                                      int32_t durationMs) {
  Reset();
  FileName = fileName;
  if (TrackBar != nullptr) HalfWindowMs = ((TrackBar->TickCount() + 1) / 2) * 1000;
  if (!index || index->Opened == 0) return;
  index->DurationMs = durationMs;
  Index = std::move(index);
  Opened = 1;
  AviIndexMissing = Index->AviIndexMissing;
  AviKeyFlagsUnreliable = Index->AviKeyFlagsUnreliable;
}

// Marks the keys around center, reaching twice the half window to each side so that small moves
// need no new walk. With a half window of 10000 and center 60000 the walks aim for 40000 to 80000.
// A later center of 65000 needs 54900 to 75100, which lies inside, so the marks stay.
void SDXMediaSeekKeyClass::FillTrackBar(int32_t center) {
  if (KeyMarkMode >= 2 || !Usable()) return;
  const int64_t half = HalfWindowMs;
  if (TrackBar->KeyTimeCount > 0) {
    if (center == LastCenter) return;
    const int64_t lo = std::max<int64_t>(0, center - half - kMarkMargin);
    const int64_t hi = center + half + kMarkMargin;
    if (WindowFrom >= 0 && lo >= WindowFrom && WindowTo >= 0 && hi <= WindowTo) return;
    TrackBar->KeyTimeClear();
  }
  LastCenter = center;
  const auto from = static_cast<int32_t>(std::max<int64_t>(0, center - 2 * half));
  const auto to = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, center + 2 * half));
  // When every frame is a key, two marks at the ends of the range stand for all of them and no
  // walk is needed.
  if (Index->AllKeyFrames != 0) {
    WindowFrom = from;
    WindowTo = to;
    TrackBar->KeyTimeAdd(from);
    TrackBar->KeyTimeAdd(std::min(to, Index->DurationMs));
    return;
  }
  Index->CollectKeyTimes(from, center, to, kSeekKeyMaxTimes);

  auto nextFrame = [this](int32_t ms) {
    const int32_t n = Index->NextFrameTime(ms);
    // Without a later frame the time still moves on by 1 ms, so the backward walk can start beyond
    // center at the end of the file.
    return n < 0 ? ms + 1 : n;
  };
  int32_t d = nextFrame(center);
  // The backward walk has to start after the frame at center, otherwise a key on that very frame
  // could be missed.
  if (Index->FrameTime(center) >= d) d = nextFrame(d);
  bool found = false;
  for (int i = 0; i < kMarksPerWalk; ++i) {
    const int32_t k = Index->PrevKeyTime(d);
    if (k < 0) {
      // With no key found the whole range counts as searched. After a find, d stays on the
      // earliest key reached, and that becomes the window's edge.
      if (!found) d = from;
      break;
    }
    found = true;
    TrackBar->KeyTimeAdd(k);
    // An index that returns the time it was asked about makes no progress, so the walk ends.
    if (k == d) break;
    d = k;
    if (k <= from) break;
  }
  // The edge is where the walk really ended, which after 100 dense keys can be later than from.
  // The reuse test above then trusts only the stretch that has marks.
  WindowFrom = d;
  // The backward walk adds its marks latest first. The forward walk below adds rising times, so
  // one sort at this point is enough.
  TrackBar->KeyTimeSort();

  int32_t a = center;
  found = false;
  for (int i = 0; i < kMarksPerWalk; ++i) {
    const int32_t k = Index->NextKeyTime(a);
    if (k < 0) {
      if (!found) a = to;
      break;
    }
    found = true;
    TrackBar->KeyTimeAdd(k);
    if (k == a) break;
    a = k;
    if (k >= to) break;
  }
  WindowTo = a;
}

// Looks in the track bar's marks first and asks the index only when they have no answer. A found
// key becomes the new center of the marks, so repeated steps keep finding them filled. Returns -1
// when nothing is found or the holder is not usable.
int32_t SDXMediaSeekKeyClass::PrevKeyTime(int32_t ms) {
  if (!Usable()) return -1;
  if (Index->AllKeyFrames != 0) return std::max(0, ms - Index->FrameMs);
  int32_t r = TrackBar->GetPrevKeyTime(ms);
  if (r < 0) {
    const int64_t half2 = 2 * static_cast<int64_t>(HalfWindowMs);
    Index->CollectKeyTimes(static_cast<int32_t>(std::max<int64_t>(0, ms - half2)), ms,
                           static_cast<int32_t>(std::min<int64_t>(INT32_MAX, ms + half2)), kSeekKeyMaxTimes);
    int32_t n = Index->NextFrameTime(ms);
    // Past the last frame the search starts from the asked time itself.
    if (n < 0) n = ms;
    r = Index->PrevKeyTime(n + 1);
  }
  if (r >= 0) FillTrackBar(r);
  return r;
}

// Mirrors PrevKeyTime: marks first, then the index, then a refill around the key found. When every
// frame is a key the answer is simply one frame length later.
int32_t SDXMediaSeekKeyClass::NextKeyTime(int32_t ms) {
  if (!Usable()) return -1;
  if (Index->AllKeyFrames != 0) return ms + Index->FrameMs;
  int32_t r = TrackBar->GetNextKeyTime(ms);
  if (r < 0) {
    const int64_t half2 = 2 * static_cast<int64_t>(HalfWindowMs);
    Index->CollectKeyTimes(static_cast<int32_t>(std::max<int64_t>(0, ms - half2)), ms,
                           static_cast<int32_t>(std::min<int64_t>(INT32_MAX, ms + half2)), kSeekKeyMaxTimes);
    r = Index->NextKeyTime(ms);
  }
  if (r >= 0) FillTrackBar(r);
  return r;
}

int32_t SDXMediaSeekKeyClass::KeyToTime(int32_t ms) {
  if (!Usable()) return -1;
  if (Index->AllKeyFrames != 0) return ms + Index->FrameMs;
  return Index->FindKeyTime(ms);
}

int32_t SDXMediaSeekKeyClass::IsAllKeyframes() const { return Index ? Index->AllKeyFrames : 0; }

float SDXMediaSeekKeyClass::GetFrameRate() const { return Index ? Index->FrameRate : 1.0f; }

// Reaches only the index held now. Load creates a new one, so the panel has to be set again after
// it.
void SDXMediaSeekKeyClass::SetPanel(QObject* panel) {
  if (Index) Index->Panel = panel;
}

// ---------------------------------------------------------------------------
// Seek functions

SeekKeyRepeatCache& SeekKeyCache() {
  // One cache serves all players and holders, which is why the seek functions compare LastDuration
  // before they rely on the stored key.
  static SeekKeyRepeatCache cache;
  return cache;
}

// Three quarters of a frame in milliseconds, at least 7: a FrameDuration of 0.04 s gives 30. A
// null player gets 7.
int32_t KeySeekMargin(const SDXMediaPlayClass* player) {
  const double m = player != nullptr ? std::trunc(player->FrameDuration * 750) : 0;
  return m < 7 ? 7 : static_cast<int32_t>(std::min(m, 1.0e9));
}

// While playing, the target lies past the key by the margin plus a share of the frame duration,
// capped at 300 ms. With 0.04 s frames and a margin of 30, a key at 5000 gives 5000 + 30 + 40 =
// 5070. Kind 6 adds 240 instead of 40, and kind 7 adds 80.
int32_t KeySeekTarget(const SDXMediaPlayClass* player, bool playing, int32_t keyMs, int32_t marginMs) {
  // Paused, the graph shows the picture of the position itself: the key's own
  // time, so that the position and a mark set there are the key's time.
  if (!playing) return keyMs;
  const int64_t base = static_cast<int64_t>(keyMs) + marginMs;
  if (player == nullptr) return static_cast<int32_t>(std::min<int64_t>(base, INT32_MAX));
  // Windows Media files land on the sample their reader finds.
  if (player->IsAsf)
    return static_cast<int32_t>(std::clamp<int64_t>(player->NextWmvKeyPosition(keyMs), INT32_MIN, INT32_MAX));
  const double factor = player->ContainerKind == 6 ? 6000 : player->ContainerKind == 7 ? 2000 : 1000;
  const double later = std::clamp(std::trunc(player->FrameDuration * factor), 0.0, 300.0);
  return static_cast<int32_t>(std::min<int64_t>(base + static_cast<int64_t>(later), INT32_MAX));
}

namespace {

// A negative start means the player's current position. Cutting to whole milliseconds also drops
// the half millisecond Finish adds when paused, so 5.0005 s reads as key 5000 again.
bool StartMs(SDXMediaPlayClass* player, double fromSec, int32_t* ms) {
  if (fromSec < 0 && !player->GetPosition(&fromSec)) return false;
  *ms = static_cast<int32_t>(std::clamp(std::trunc(fromSec * 1000), -2.0e9, 2.0e9));
  return true;
}

double ToSeconds(const SDXMediaPlayClass* player, int32_t ms) { return std::min(ms * 0.001, player->Duration); }

// Key times are whole milliseconds rounded down, so a key's picture starts
// within the millisecond after its index time. A paused target half a
// millisecond in shows that picture rather than the one before it, and a mark
// taken there still rounds back to the key's millisecond.
constexpr double kPausedKeyLeadSec = 0.0005;

// The shared tail of previous and next: remember the key, move to the target
// that shows it and write the seconds out.
int32_t Finish(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, int32_t key, int32_t margin,
               bool clampToZero, double* outSec) {
  // The key and its offset are stored so that the next call can tell that it starts from the place
  // this one chose. When paused the offset is 0, and only the key's own millisecond matches.
  SeekKeyRepeatCache& c = SeekKeyCache();
  c.LastKeyMs = key;
  int32_t g = key;
  if (holder->IsAllKeyframes() == 0) g = KeySeekTarget(player, playing, key, margin);
  c.LastAdjustMs = g - c.LastKeyMs;
  double t = ToSeconds(player, g);
  if (clampToZero) {
    t = std::max(t, 0.0);
  } else if (t < 0.001) {
    // Next and nearest report a target at the very start as nothing found and leave outSec
    // untouched; previous passes clampToZero and may land on 0.
    return 0;
  }
  // The lead must not push the target past the end of the file.
  if (!playing) t = std::min(t + kPausedKeyLeadSec, std::max(player->Duration, t));
  *outSec = t;
  return 1;
}

}  // namespace

// Steps back count keys from fromSec, or from the current position when that is negative. If the
// keys run out early, the earliest one reached is used. Returns 0 with outSec unchanged when no
// key is found.
int32_t SeekPrevKeyframe(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, int32_t count,
                         double fromSec, double* outSec) {
  if (player == nullptr || holder == nullptr || outSec == nullptr) return 0;
  const int32_t margin = KeySeekMargin(player);
  int32_t ms = 0;
  if (!StartMs(player, fromSec, &ms)) return 0;
  SeekKeyRepeatCache& c = SeekKeyCache();
  // A start between the last key and the target chosen for it still belongs to that key, so the
  // search begins before the key. With key 5000, offset 70 and margin 30, a start of 5050 becomes
  // 4970; without this the same key would be found again.
  if (c.LastDuration == player->Duration && ms >= c.LastKeyMs &&
      static_cast<int64_t>(ms) <= static_cast<int64_t>(c.LastKeyMs) + c.LastAdjustMs)
    ms = c.LastKeyMs - margin;
  c.LastDuration = player->Duration;
  // Cleared before the search, so a failed one leaves no old key behind to match.
  c.LastKeyMs = 0;
  c.LastAdjustMs = 0;
  ms = std::max(0, ms);
  int32_t g = holder->PrevKeyTime(ms);
  if (g < 0) return 0;
  for (int32_t i = 1; i < count; ++i) {
    // Going 3 ms before the key just found keeps the search from returning it again.
    const int32_t h = holder->PrevKeyTime(g - 3);
    if (h < 0) break;
    g = h;
  }
  return Finish(player, holder, playing, g, margin, true, outSec);
}

int32_t SeekNextKeyframe(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, int32_t count,
                         double fromSec, double* outSec) {
  if (player == nullptr || holder == nullptr || outSec == nullptr) return 0;
  const int32_t margin = KeySeekMargin(player);
  int32_t ms = 0;
  if (!StartMs(player, fromSec, &ms)) return 0;
  SeekKeyRepeatCache& c = SeekKeyCache();
  // A start just after the last key is pulled back to at most key plus margin, so a key lying
  // within the added offset is not skipped: 5050 becomes 5030 for key 5000 and margin 30.
  if (c.LastDuration == player->Duration && ms >= c.LastKeyMs &&
      static_cast<int64_t>(ms) <= static_cast<int64_t>(c.LastKeyMs) + c.LastAdjustMs)
    ms = static_cast<int32_t>(std::min<int64_t>(ms, static_cast<int64_t>(c.LastKeyMs) + margin));
  c.LastDuration = player->Duration;
  c.LastKeyMs = 0;
  c.LastAdjustMs = 0;
  int32_t g = holder->NextKeyTime(ms);
  if (g < 0) return 0;
  for (int32_t i = 1; i < count; ++i) {
    const int32_t h = holder->NextKeyTime(g + 3);
    if (h < 0) break;
    g = h;
  }
  return Finish(player, holder, playing, g, margin, false, outSec);
}

int32_t SeekNearestKeyframe(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, double fromSec,
                            double* outSec) {
  if (player == nullptr || holder == nullptr || outSec == nullptr) return 0;
  const int32_t margin = KeySeekMargin(player);
  int32_t ms = 0;
  if (!StartMs(player, fromSec, &ms)) return 0;
  SeekKeyRepeatCache& c = SeekKeyCache();
  c.LastDuration = player->Duration;
  c.LastKeyMs = 0;
  c.LastAdjustMs = 0;
  // A failed lookup gives -1 and is treated as time 0.
  const int32_t d = std::max(0, holder->KeyToTime(ms));
  return Finish(player, holder, playing, d, margin, false, outSec);
}

// Hundreds of pixels per second: 1920 x 1080 at 30 fps gives 20736 * 30 = 622080. The result is at
// least 1, also for a zero size or a rate that is not a number, and the upper cap keeps the
// conversion to int64_t in range.
int64_t SnapDecodeLoad(int32_t width, int32_t height, double fps) {
  const int64_t pixels = (static_cast<int64_t>(width) * height) / 100;
  const double load = std::trunc(static_cast<double>(pixels) * fps);
  if (!(load >= 1)) return 1;
  return static_cast<int64_t>(std::min(load, 9.0e18));
}

// The longest stretch after a key that may be decoded to reach a target; it shrinks as the load
// grows. A load of 622080 allows about 3 seconds.
double SnapMaxGapSeconds(int64_t load) { return 1864374.0 / static_cast<double>(std::max<int64_t>(load, 1)); }

// Returns 1 with target moved, or 0 when the seek should go where it was asked. Without force, a
// paused seek of up to 9 seconds stays exact, and a playing one stays exact if the load is light
// or a key lies close enough before it. Longer or forced seeks go to the next key when moving
// forward and to the previous one when moving back.
int32_t SnapSeekToKeyframe(SDXMediaPlayClass* player, SDXMediaSeekKeyClass* holder, bool playing, bool force,
                           double from, double* target) {
  if (player == nullptr || holder == nullptr || target == nullptr) return 0;
  if (from < 0 && !player->GetPosition(&from)) return 0;
  constexpr double kNear = 9.0;
  bool havePrevTarget = false;
  double prevTarget = 0;
  bool filled = false;
  const auto targetMs = [&] { return static_cast<int32_t>(std::clamp(std::trunc(*target * 1000), 0.0, 2.0e9)); };

  if (playing && !force) {
    if (std::fabs(*target - from) <= kNear) {
      double fps = player->FrameRate;
      // A rate below 1.001 counts as unknown: the index is asked next, then 30 is assumed.
      if (fps < 1.001) fps = holder->GetFrameRate();
      if (fps < 1.001) fps = 30;
      const int64_t load = SnapDecodeLoad(player->SourceWidth, player->SourceHeight, fps);
      if (player->ContainerKind != 8 && load <= kSnapLightLoad) return 0;
      holder->FillTrackBar(targetMs());
      filled = true;
      double maxGap = SnapMaxGapSeconds(load);
      double prev = 0;
      if (SeekPrevKeyframe(player, holder, playing, 1, *target, &prev) != 0) {
        // While playing, the returned position lies a little past its key, so it can be later than
        // the target that led to it.
        if (*target < prev) {
          *target = prev;
          return 1;
        }
        const double gap = *target - prev;
        if (player->ContainerKind == 8)
          maxGap = std::min(maxGap, player->SplitterClsidInUse == PlayerClsid::HaaliSplitter ? 1.8 : 2.3);
        if (gap <= maxGap) return 0;
        // Rather than going back to the key, this candidate stays as near the target as the gap
        // allows. With prev 10.0, target 14.0 and a gap limit of 3.0 it is 13.0.
        prevTarget = prev + maxGap;
        havePrevTarget = true;
      }
    }
  } else if (!force) {
    if (std::fabs(*target - from) <= kNear) return 0;
  }

  if (!filled) holder->FillTrackBar(targetMs());
  if (*target >= from) {
    if (*target > from + kNear || force) return SeekNextKeyframe(player, holder, playing, 1, *target, target);
    double next = 0;
    if (SeekNextKeyframe(player, holder, playing, 1, *target, &next) == 0) return 0;
    if (!havePrevTarget) {
      double p = 0;
      if (SeekPrevKeyframe(player, holder, playing, 1, *target, &p) != 0) {
        prevTarget = p;
        havePrevTarget = true;
      }
    }
    // The nearer candidate wins, but the earlier one only if it lies after from, so that a forward
    // seek never moves backward.
    if (havePrevTarget && prevTarget > from && *target - prevTarget < next - *target)
      *target = prevTarget;
    else
      *target = next;
    return 1;
  }
  if (*target < from - kNear || force) {
    if (havePrevTarget) {
      *target = prevTarget;
      return 1;
    }
    return SeekPrevKeyframe(player, holder, playing, 1, *target, target);
  }
  if (!havePrevTarget) {
    if (SeekPrevKeyframe(player, holder, playing, 1, *target, &prevTarget) == 0) return 0;
  }
  double next = 0;
  const bool haveNext = SeekNextKeyframe(player, holder, playing, 1, *target, &next) != 0;
  // On a short backward seek the later key must lie before from and the target in the last third
  // of the gap. With prevTarget 13, next 16 and from 18, a target of 15.5 goes to 16 while 14.5
  // goes to 13.
  if (haveNext && next < from && next - *target < (next - prevTarget) / 3)
    *target = next;
  else
    *target = prevTarget;
  return 1;
}

}  // namespace orv
