// Transport of the player: jumps to the start, the end and the selection,
// steps, marking the selection, and the interval of the owner's position tick.

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

#include "player/PlayerControlMath.h"
#include "player/SDXMediaPlayClass.h"
#include "controls/KsTrackBar.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/RendererFrame.h"

namespace orv {

namespace {

// How long one look for the last picture waits for its seek to settle; a
// graph that takes longer counts as showing no picture there.
constexpr qint64 kEndSeekSettleMs = 10000;
// Looks for the last picture stop after this many seeks (a file whose
// pictures end long before its sound takes about twice the binary
// logarithm of its length in pictures).
constexpr int kEndSeekLimit = 64;

// Seeks a standing graph to `seconds` and tells whether a picture of that
// seek came: its span on the time line then (length: the picture's own, or
// `frame` when the renderer does not know it). A seek past the pictures'
// end brings none; the renderer forgets the picture it showed before as the
// seek flushes it.
bool PictureAfterSeek(SDXMediaPlayClass* p, double seconds, double frame, double* start, double* length) {
  if (!p->SetPosition(seconds)) return false;
  QElapsedTimer waited;
  waited.start();
  FILTER_STATE state{};
  while (p->MediaControl->GetState(100, &state) == VFW_S_STATE_INTERMEDIATE && waited.elapsed() < kEndSeekSettleMs) {
  }
  auto* renderer = QueryAs<IRendererFrame>(p->VideoRenderer, IID_IRendererFrame);
  if (!renderer) return false;
  int64_t s = 0, l = 0;
  const HRESULT hr = renderer->GetCurrentFrameTime(&s, &l);
  renderer->Release();
  if (hr != S_OK || s < 0) return false;
  *start = s / 1e7;
  *length = l > 0 ? l / 1e7 : frame;
  return true;
}

}  // namespace

double SDXMediaPlayClass::LastPictureStart() {
  if (EndPictureStart >= 0) return EndPictureStart;
  const bool stands = (StateCode == 2 || StateCode == 3 || StateCode == 4) && RequestedState != 5 && !Seeking;
  if (!stands || !VideoRenderer || !MediaControl || !(Duration > 0)) return Duration;
  // Only a renderer that tells the times of its pictures can show where they end.
  auto* renderer = QueryAs<IRendererFrame>(VideoRenderer, IID_IRendererFrame);
  if (!renderer) return Duration;
  int64_t shownStart = 0, shownLength = 0;
  const bool timed = renderer->GetCurrentFrameTime(&shownStart, &shownLength) != E_NOTIMPL;
  renderer->Release();
  if (!timed) return Duration;
  const double frame = FrameDuration > 0.001 ? FrameDuration : 0.04;
  // Back from the end in growing steps until a seek shows a picture: the
  // last one mostly lies under the end's last half picture already.
  double start = 0, length = 0, none = Duration;
  double at = std::max(0.0, Duration - frame * 0.5), step = frame;
  int seeks = 0;
  bool found = false;
  while (seeks < kEndSeekLimit) {
    ++seeks;
    if (PictureAfterSeek(this, at, frame, &start, &length)) {
      found = true;
      break;
    }
    none = at;
    if (at <= 0) break;
    at = std::max(0.0, at - step);
    step *= 2;
  }
  if (!found) {
    // No picture anywhere: the targets stay as they are.
    EndPictureStart = Duration;
    return Duration;
  }
  // A seek shows the picture holding its time or, when none does, the next
  // one after it; one that shows none lies after the last picture's start.
  // Between the picture found and that time, halving by pictures: a later
  // picture, as long as this one, would hold the time that showed none
  // once less than a picture is left between them.
  double last = start, after = start + length, len = length;
  while (none - after >= len && seeks < kEndSeekLimit) {
    ++seeks;
    const double pictures = std::floor((none - after) / len);
    const double mid = after + std::floor(pictures / 2) * len + len / 2;
    if (PictureAfterSeek(this, mid, frame, &start, &length) && start + length > after) {
      last = std::max(last, start);
      after = start + length;
      len = length;
    } else {
      none = mid;
    }
  }
  EndPictureStart = last;
  return last;
}

double SDXMediaPlayClass::WithinPictures(double seconds) {
  const bool stands = (StateCode == 2 || StateCode == 3 || StateCode == 4) && RequestedState != 5;
  if (!stands || !VideoRenderer || !(Duration > 0)) return seconds;
  // Unless the last picture is known, only a target within the last half
  // picture before the end asks for it.
  const double frame = FrameDuration > 0.001 ? FrameDuration : 0.04;
  if (EndPictureStart < 0 && seconds < Duration - frame * 0.5) return seconds;
  const double last = LastPictureStart();
  return last < Duration && seconds > last ? last : seconds;
}

bool SDXMediaPlayClass::GoToStart() {
  if (!CanGoToStart() || !SetPosition(0)) return false;
  if (OnSeeked) OnSeeked(this);
  UpdatePositionDisplay();
  return true;
}

bool SDXMediaPlayClass::GoToEnd() {
  // The end shows the last picture, at its start.
  if (!CanStep() || !SetPosition(WithinPictures(Duration))) return false;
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
  const bool ok = SetPosition(WithinPictures(StepForwardTarget(pos, unit, FrameDuration, Duration)));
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
