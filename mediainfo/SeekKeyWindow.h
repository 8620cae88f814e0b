#pragma once
// Base of the keyframe indexes that find keyframes by reading the file
// (formats without a keyframe table to query). They keep a window of at most
// kSeekKeyMaxTimes key times around the position shown, in two buffers so
// that a new window can reuse what the old one found while it fills.

#include "mediainfo/SeekKeyRoot.h"

#include <cstdint>
#include <functional>

namespace orv {

class SMediaSeekKeyWindowClass : public SMediaSeekKeyRootClass {
 public:
  int32_t FindKeyTime(int32_t ms) override;
  int32_t FrameTime(int32_t ms) override;
  int32_t NextFrameTime(int32_t ms) override;
  int32_t PrevKeyTime(int32_t ms) override;
  int32_t NextKeyTime(int32_t ms) override;

  // The first keyframe at or after ms, read from the file; -1 when none.
  virtual int32_t SearchKeyTime(int32_t ms) = 0;

  int32_t KeyTimeBuffers[2][kSeekKeyMaxTimes] = {};
  int32_t* KeyTimes = KeyTimeBuffers[0];  // the current window, rising times
  int32_t KeyTimeCount = 0;

 protected:
  // Fills a new window: at most half of maxCount times up to the centre (the
  // latest ones), then the times past it until the window is full.
  struct WindowFiller {
    int32_t* times;
    int32_t& count;
    int32_t maxCount;
    int32_t half;
    int32_t center;
    bool beforeCentre = true;
    bool passedCentre = false;

    // Answers true when the window is full. A time past the centre ends the
    // part before it; with `marksPassing` it also counts as having passed the
    // centre (the reading stops at the next time beyond the wanted range).
    bool Insert(int32_t t, bool marksPassing = true);
  };

  // The window size a collection may fill: 8 while a panel shows the index,
  // never more than the buffers hold.
  int32_t WindowLimit(int32_t maxCount) const;
  // Makes the other buffer the current, empty window and answers the old
  // one, which stays readable until the next swap.
  void SwapWindow(const int32_t** old, int32_t* oldCount);
  // Empties the window.
  void ClearWindow();

  // Where a refill reads the file: from lo on; reading goes past hi only
  // until the centre is passed (and never more than 30 s past the centre);
  // with skipBelowLo, times below lo are passed over.
  struct ReadStretch {
    int32_t lo;
    int32_t hi;
    bool skipBelowLo;
    WindowFiller& fill;
  };
  // How far from an overlapping old window the reading starts and ends: a
  // reused window is continued from its last time + resumeAfterLast, and a
  // stretch in front of it ends at its first time + endBeforeFirst.
  struct ReuseMargins {
    int32_t resumeAfterLast;
    int32_t endBeforeFirst;
  };

  // Refills the window for CollectKeyTimes: swaps the buffers, reuses what
  // the old window holds of the wanted stretch, lets `read` read keyframes
  // from the file into the new window (only while it has room), then appends
  // the old times that follow the ones read.
  void RefillWindow(int32_t from, int32_t center, int32_t to, int32_t maxCount, ReuseMargins margins,
                    const std::function<void(const ReadStretch&)>& read);
};

}  // namespace orv
