// Transport of the player: jumps to the start, the end and the selection,
// steps, marking the selection, and the interval of the owner's position tick.

#include <algorithm>
#include <cmath>

#include "player/PlayerControlMath.h"
#include "player/SDXMediaPlayClass.h"
#include "controls/KsTrackBar.h"

namespace orv {

bool SDXMediaPlayClass::GoToStart() {
  if (!CanGoToStart() || !SetPosition(0)) return false;
  if (OnSeeked) OnSeeked(this);
  UpdatePositionDisplay();
  return true;
}

bool SDXMediaPlayClass::GoToEnd() {
  if (!CanStep() || !SetPosition(Duration)) return false;
  if (OnSeeked) OnSeeked(this);
  UpdatePositionDisplay();
  return true;
}

bool SDXMediaPlayClass::GoToSelStart() {
  double pos = 0;
  if (GetPosition(&pos) && AtSelStart(pos, SelStart)) return true;
  const bool ok = SetPosition(SelStart);
  if (OnSeeked) OnSeeked(this);
  UpdatePositionDisplay();
  return ok;
}

bool SDXMediaPlayClass::GoToSelEnd() {
  Pause(false);
  double pos = 0;
  if (GetPosition(&pos) && AtSelStart(pos, SelEnd)) return true;
  const bool ok = SetPosition(SelEnd);
  if (OnSeeked) OnSeeked(this);
  UpdatePositionDisplay();
  return ok;
}

bool SDXMediaPlayClass::StepBack(int32_t unit, bool updateDisplay) {
  double pos = 0;
  if (!CanStep() || !GetPosition(&pos)) return false;
  const bool ok = SetPosition(StepBackTarget(pos, unit, FrameDuration));
  if (updateDisplay) UpdatePositionDisplay();
  return ok;
}

bool SDXMediaPlayClass::StepForward(int32_t unit, bool updateDisplay) {
  double pos = 0;
  if (!CanStep() || !GetPosition(&pos)) return false;
  const bool ok = SetPosition(StepForwardTarget(pos, unit, FrameDuration, Duration));
  if (updateDisplay) UpdatePositionDisplay();
  return ok;
}

bool SDXMediaPlayClass::MarkSelStart() {
  double pos = 0;
  if (!CanMarkSelStart() || !GetPosition(&pos)) return false;
  if (pos >= Duration) return false;
  if (!(SelEnd - 0.01 > pos)) SelEnd = Duration;
  SelStart = pos;
  UpdateSelectionBar();
  return true;
}

bool SDXMediaPlayClass::MarkSelEnd() {
  if (!CanMarkSelEnd()) return false;
  const bool wasPlaying = IsPlaying();
  if (wasPlaying) Pause(false);
  // A graph that cannot seek may not report its position: the end is then
  // read off the main seek bar, which follows the playback.
  double end = 0;
  bool known = false;
  if (Seekable) known = GetPosition(&end);
  else if (SeekBar && SeekBar->Max() > 0) {
    end = SeekBar->Position() * Duration / SeekBar->Max();
    known = true;
  }
  if (!known || !(end > 0)) {
    // Nothing was marked: a file that played goes on playing.
    if (wasPlaying) Play();
    return false;
  }
  if (!(end > SelStart)) SelStart = 0;
  SelEnd = end;
  if (wasPlaying) Play();
  UpdateSelectionBar();
  return true;
}

void SDXMediaPlayClass::UpdateSelectionBar() {
  ShowSelection(SeekBar, SeekBar2);
  if (OnSelectionChange) OnSelectionChange(this);
}

void SDXMediaPlayClass::ShowFineBarSelection(TKsTrackBar* mainBar, TKsTrackBar* fineBar) const {
  if (!mainBar || !fineBar) return;
  if (!HasSelection()) {
    fineBar->SetSelStart(0);
    fineBar->SetSelEnd(0);
    return;
  }
  fineBar->Repainted = false;
  const int32_t halfMs = fineBar->KeyRangeCenter - fineBar->KeyRangeStart;
  auto at = [&](double seconds) {
    const int32_t ms = static_cast<int32_t>(std::clamp(std::trunc(seconds * 1000), -2e9, 2e9));
    return FineBarSelectionPos(ms, fineBar->KeyRangeStart, fineBar->KeyRangeCenter, fineBar->KeyRangeEnd,
                               fineBar->Max(), halfMs);
  };
  fineBar->SetSelStart(at(SelStart));
  fineBar->SetSelEnd(at(SelEnd));
  fineBar->SetColorChlSelItem(mainBar->ColorChlSelItem());
  // The setters repaint only on a change; the key marks must show either way.
  if (!fineBar->Repainted) fineBar->RepaintForKey();
}

bool SDXMediaPlayClass::GetTimerInterval(int32_t* intervalMs) {
  if (intervalMs == nullptr) return false;
  if (!IsPlaying()) {
    *intervalMs = kIdleTickMs;
    return false;
  }
  double pos = 0;
  if (!GetPosition(&pos)) {
    *intervalMs = 100;
    return true;
  }
  const int32_t ms = TickIntervalForLeft(SelEnd - pos - FrameDuration * 0.5);
  if (ms > 0) {
    *intervalMs = ms;
    return true;
  }
  // The selection end is reached: the end-of-media handling decides whether
  // playback loops on.
  HandleEndOfMedia();
  if (IsPlaying()) {
    *intervalMs = 50;
    return true;
  }
  *intervalMs = kIdleTickMs;
  return false;
}

}  // namespace orv
