// How the player hears from its graph and keeps its owner's controls current:
// graph events turned into state changes, the owner's position tick, the
// position label and both seek bars, the notices of the video transform
// filter and the on-screen volume texts.

#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <algorithm>
#include <cmath>

#include "controls/KsTrackBar.h"
#include "foundation/TimeFuncs.h"
#include "platform/dshow/GraphManager.h"
#include "player/PlayerControlMath.h"
#include "player/PlayerLayout.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// A graph-state query with "no limit" still gives up after this long, so a
// graph that never settles cannot hang the user interface.
constexpr int32_t kGraphStateCeilingMs = 10000;

}  // namespace

HRESULT SDXMediaPlayClass::GetGraphState(FILTER_STATE* state, int32_t timeoutMs) {
  if (state) *state = State_Stopped;
  if (!MediaControl) return E_FAIL;
  const int32_t limit = timeoutMs > 0 ? std::min(timeoutMs, kGraphStateCeilingMs) : kGraphStateCeilingMs;
  QElapsedTimer t;
  t.start();
  HRESULT hr = E_FAIL;
  while (true) {
    FILTER_STATE s = State_Stopped;
    hr = MediaControl->GetState(10, &s);
    if (hr >= 0) {
      if (state) *state = s;
      return hr;
    }
    if (t.elapsed() > limit) return hr;
    QThread::yieldCurrentThread();
  }
}

void SDXMediaPlayClass::ProcessGraphEvents() {
  if (!MediaEvent) return;
  int32_t code = 0;
  intptr_t p1 = 0, p2 = 0;
  while (MediaEvent && MediaEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    MediaEvent->FreeEventParams(code, p1, p2);
    switch (code) {
      case EC_COMPLETE:
        HandleEndOfMedia();
        break;
      case EC_USERABORT:
        Stop(2, true, false);
        break;
      case EC_ERRORABORT:
        // A stream whose own path failed is named and taken out, so that the
        // others play on; its failures do not count. Of the others the first
        // three are ignored; the fourth stops playback.
        if (!HandleStreamFaults() && ++ErrorAbortCount >= 4) Stop(2, false, false);
        break;
      case EC_STREAM_ERROR_STOPPED:
        Stop(2, false, false);
        break;
      case EC_OPENING_FILE:
      case EC_BUFFERING_DATA:
        Buffering = p1 == 1;
        SetState(StateCode);
        break;
      case EC_STEP_COMPLETE:
        UpdatePositionDisplay();
        break;
      case EC_STATE_CHANGE: {
        int32_t* counter = p1 == State_Stopped ? &StopRequests : p1 == State_Paused ? &PauseRequests : &RunRequests;
        if (*counter > 0) {
          --*counter;  // the player asked for this change
          break;
        }
        *counter = 0;
        FILTER_STATE s = State_Stopped;
        if (FAILED(GetGraphState(&s, 3000))) break;
        if (s == State_Stopped) {
          Play();
          Pause(false);
        } else if (s == State_Paused) {
          SetState(4);
        } else if (s == State_Running) {
          SetState(5);
        }
        break;
      }
      default:
        break;
    }
  }
}

void SDXMediaPlayClass::HandleVideoFilterNotice(uint64_t wParam, int64_t lParam) {
  if (wParam == 1) {
    if (OnVideoFormatNotice) OnVideoFormatNotice(this, static_cast<int32_t>(lParam));
  } else if (wParam == 2) {
    const uint32_t v = static_cast<uint32_t>(lParam);
    if (OnAspectNotice) OnAspectNotice(this, static_cast<int32_t>(v >> 16), static_cast<int32_t>(v & 0xFFFF));
  }
}

void SDXMediaPlayClass::OnTimer() {
  double pos = 0;
  if (!(Duration > 0) || !GetPosition(&pos)) return;
  if (AsfStartFixPending) {
    if (pos == LastPosition) {
      AsfStartFixPending = false;
      if (IsAsf) SetPosition(pos + 0.033);
    } else if (pos > 1.0) {
      AsfStartFixPending = false;
    }
  }
  if (LayoutPending) {
    LayoutPending = false;
    if (ZoomPercent < kZoomFitAlt) LayoutVideo(-1, -1);
  }
  if (ProcAmpState == 0) ApplyColorControls();
  if (ReopenPosition > 0.1) RestoreReopenedView();
  // Fast playback looks at what the renderer achieved every 3 s of stream
  // and 3 s of wall time at the most; a failed look asks again next tick.
  if (PresenterStats) {
    if (RateCheckPos > pos) {
      RateCheckPos = pos;
    } else if (pos >= RateCheckPos + 3.0 && TimeElapsed(RateCheckTime) >= 3000 && AdaptFastRate()) {
      RateCheckPos = pos;
      RateCheckTime = TimerStamp();
    }
  }
  UpdatePositionDisplay();
}

void SDXMediaPlayClass::RestoreReopenedView() {
  // The selection comes back wherever the position stood (the start of the
  // file included); a start beyond the file's new length is not restored.
  if ((ReopenSelStart > 0.1 || Duration - 0.1 > ReopenSelEnd) && ReopenSelStart < Duration) {
    SelStart = ReopenSelStart;
    if (ReopenSelEnd < Duration && ReopenSelEnd > SelStart) SelEnd = ReopenSelEnd;
    UpdateSelectionBar();
  }
  const double position = ReopenPosition;
  ReopenPosition = 0;
  ReopenSelStart = 0;
  ReopenSelEnd = Duration;
  if (!(position > 0.1)) return;
  SetPosition(position);
  if (OnSeeked) OnSeeked(this);
  UpdatePositionDisplay();
}

void SDXMediaPlayClass::UpdatePositionDisplay() {
  double pos = 0;
  if (!(Duration > 0) || !GetPosition(&pos)) return;
  LastPosition = pos;
  const uint32_t ms = static_cast<uint32_t>(std::clamp(std::trunc(pos * 1000), 0.0, 4294967295.0));
  if (PositionLabel) PositionLabel->setText(FormatPlayerTime(ms) + TotalText);
  if (SeekBar && SeekBar->Tag == 0)
    SeekBar->SetPosition(static_cast<int>(std::clamp(std::trunc(10000 * pos / Duration), -2e9, 2e9)));
  if (SeekBar2 && SeekBar2->Tag == 0) {
    const int t = static_cast<int>(std::clamp(std::trunc(pos * 1000), -2e9, 2e9));
    // The key window spans 10 s each side unless the owner's key holder set
    // another width for the bar's tick count.
    const int half = SeekBar2->KeyRangeEnd > SeekBar2->KeyRangeCenter ? SeekBar2->KeyRangeEnd - SeekBar2->KeyRangeCenter
                                                                      : 10000;
    SeekBar2->KeyRangeStart = t - half;
    SeekBar2->KeyRangeCenter = t;
    SeekBar2->KeyRangeEnd = t + half;
    SeekBar2->SetPosition(SeekBar2->Max() / 2);
    ShowFineBarSelection(SeekBar, SeekBar2);
  }
}

void SDXMediaPlayClass::ShowSelection(TKsTrackBar* bar, TKsTrackBar* bar2) const {
  if (bar) {
    const bool selected = HasSelection();
    bar->SetSelStart(selected ? static_cast<int>(std::trunc(bar->Max() * (SelStart / Duration))) : 0);
    bar->SetSelEnd(selected ? static_cast<int>(std::trunc(bar->Max() * (SelEnd / Duration))) : 0);
    if (selected) bar->SetColorChlSelItem(ktbccsiNrm);
  }
  ShowFineBarSelection(bar, bar2);
}

void SDXMediaPlayClass::ShowOsdText(const QString& text, int32_t kind, int32_t durationMs) {
  if (StateCode == 0) return;
  if (Osd) Osd->Show(text, kind, durationMs);
  if (OsdShow) OsdShow(text, kind, durationMs);
}

void SDXMediaPlayClass::ShowWaveVolume(int32_t value) { ShowOsdText(WaveVolumeText(value), 0, 0); }

void SDXMediaPlayClass::ShowPlayerVolume() { ShowOsdText(PlayerVolumeText(Volume, Muted), 0, 0); }

}  // namespace orv
