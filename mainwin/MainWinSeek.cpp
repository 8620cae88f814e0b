// The main window's seek bars: the whole-file bar and the 10-second bar with
// the key marks, the position and selection-end timers, seeking from either
// bar onto keyframes, stepping from keyframe to keyframe by button, menu, key
// or wheel, the single-frame step, the focus hand-over to a seek bar after an
// open, and the width limit of the 10-second bar.
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "controls/KsTrackBar.h"
#include "foundation/TimeFuncs.h"
#include "mainwin/CommandTable.h"
#include "mainwin/MainWin.h"
#include "player/PlayerControlMath.h"
#include "player/PlayerInputHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"

namespace orv {

namespace {

constexpr int kSeekBarMax = 10000;
constexpr int kKeyRefreshMs = 2500;
constexpr int kTimerRefreshLimit = 12;

// Watches a control for the few events the window needs from it.
class EventTap : public QObject {
 public:
  EventTap(QObject* parent, std::function<bool(QObject*, QEvent*)> fn) : QObject(parent), fn_(std::move(fn)) {}
  bool eventFilter(QObject* watched, QEvent* event) override { return fn_(watched, event); }

 private:
  std::function<bool(QObject*, QEvent*)> fn_;
};

// The keys the seek bars handle themselves (without Shift, Ctrl or Alt). Up
// and Down are the volume keys the Play menu shows.
bool SeekBarOwnKey(const QKeyEvent* key) {
  if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return false;
  switch (key->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Right:
      return true;
    default:
      return false;
  }
}

int32_t TruncMs(double seconds) { return static_cast<int32_t>(std::clamp(std::trunc(seconds * 1000), -2.0e9, 2.0e9)); }

}  // namespace

void TORVEWin::BuildSeekBarControls() {
  SeekTrack->SetMax(kSeekBarMax);
  Seek2Track->SetMax(kSeekBarMax);
  // Flat bars with the selection in purple (0x7F3F9F in blue-green-red
  // order); the 10-second bar draws one black tick per second.
  for (TKsTrackBar* bar : {SeekTrack, Seek2Track}) {
    bar->SetCtl3D(false);
    bar->SetColorChlSelSpc1(QColor(0x9F, 0x3F, 0x7F));
  }
  Seek2Track->SetDrawTick(true);
  Seek2Track->SetColorTick(Qt::black);
  SeekTrack->setFocusPolicy(Qt::StrongFocus);
  Seek2Track->setFocusPolicy(Qt::StrongFocus);
  // Mouse presses on the 10-second bar mark a drag: the bar keeps its centre
  // until the button is let go.
  auto* tap = new EventTap(this, [this](QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
      // The bars keep the keys the player gives them (position, frame and
      // second steps); every other key a menu shows runs that menu command.
      if (SeekBarOwnKey(static_cast<QKeyEvent*>(event))) event->accept();
      return false;
    }
    if (watched != Seek2Track) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      Seek2Track->setProperty("dragging", true);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      Seek2Track->setProperty("dragging", false);
    }
    return false;
  });
  Seek2Track->installEventFilter(tap);
  SeekTrack->installEventFilter(tap);
  seekTap_ = tap;

  auto timer = [this](const char* name, int interval) {
    auto* t = new QTimer(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    return t;
  };
  SeekTrkFocusTimer = timer("SeekTrkFocusTimer", 200);
  NextFrameStopTimer = timer("NextFrameStopTimer", 350);

  RegisterSeekCommands(Commands());
}

void TORVEWin::RegisterSeekCommands(CommandTable& t) {
  t.Add("PlayPosTimerTimer", {"PlayPosTimer"}, CmdEvent::Timer, [this](QObject*) { PlayPosTimerTimer(); });
  t.Add("ChkPlayEndTimerTimer", {"ChkPlayEndTimer"}, CmdEvent::Timer, [this](QObject*) { ChkPlayEndTimerTimer(); });
  t.Add("SeekTrkFocusTimerTimer", {"SeekTrkFocusTimer"}, CmdEvent::Timer,
        [this](QObject*) { SeekTrkFocusTimerTimer(); });
  t.Add("NextFrameStopTimerTimer", {"NextFrameStopTimer"}, CmdEvent::Timer,
        [this](QObject*) { NextFrameStopTimerTimer(); });
  t.Add("DXMPDelayWorkTimerTimer", {"DXMPDelayWorkTimer"}, CmdEvent::Timer,
        [this](QObject*) { DXMPDelayWorkTimerTimer(); });
  t.Add("SeekTrackChange", {"SeekTrack"}, CmdEvent::Change,
        [this](QObject*) { RunAsUserMove(SeekTrack, [this] { SeekTrackChange(); }); });
  t.Add("Seek2TrackChange", {"Seek2Track"}, CmdEvent::Change,
        [this](QObject*) { RunAsUserMove(Seek2Track, [this] { Seek2TrackChange(); }); });
  t.Add("SeekTrackEnter", {"SeekTrack", "Seek2Track"}, CmdEvent::Enter, [this](QObject*) { SeekTrackEnter(); });
  // The buttons step on a left mouse-down and again on their repeat while held.
  auto left = [](std::function<void(QObject*)> op) {
    return CmdOperation([op](CmdArgs& a) {
      if (a.button == Qt::LeftButton) op(a.sender);
    });
  };
  t.Add("MmPrevKeyClick", {"BtnPrevKey:RepeatMouseDown", "MmPrevKey", "PpPrevKey"}, CmdEvent::Click,
        [this](QObject* sender) { StepToPrevKey(sender, 1); });
  t.Add("BtnPrevKeyMouseDown", {"BtnPrevKey"}, CmdEvent::MouseDown,
        left([this](QObject* sender) { StepToPrevKey(sender, 1); }));
  t.Add("MmNextKeyClick", {"BtnNextKey:RepeatMouseDown", "MmNextKey", "PpNextKey"}, CmdEvent::Click,
        [this](QObject* sender) { StepToNextKey(sender, 1); });
  t.Add("BtnNextKeyMouseDown", {"BtnNextKey"}, CmdEvent::MouseDown,
        left([this](QObject* sender) { StepToNextKey(sender, 1); }));
  t.Add("MmNextClick", {"BtnNext:RepeatMouseDown", "MmNext", "PpNext"}, CmdEvent::Click,
        [this](QObject*) { NextFrame(); });
  t.Add("BtnNextMouseDown", {"BtnNext"}, CmdEvent::MouseDown, left([this](QObject*) { NextFrame(); }));
  t.Add("MmShowKeyframeClick", {"BtnShowKeyframe", "MmShowKeyframe", "PpShowKeyframe"}, CmdEvent::Click,
        [this](QObject*) { MmShowKeyframeClick(); });
  t.Add("ScrBoxVideoClick", {"ScrBoxVideo", "PanFixVideoScroll", "PanVideo"}, CmdEvent::Click,
        [this](QObject*) { ScrBoxVideoClick(); });
  t.Add("ScrBoxVideoResize", {"ScrBoxVideo"}, CmdEvent::Resize, [this](QObject*) { ScrBoxVideoResize(); });
  t.Add("MmLimit10SecSeekBarWidthClick", {"MmLimit10SecSeekBarWidth", "PpLimit10SecSeekBarWidth"}, CmdEvent::Click,
        [this](QObject*) { MmLimit10SecSeekBarWidthClick(); });
  QStringList widthItems;
  for (const char* p : {"Mm", "Pp"})
    for (const char* w : {"W400", "W600", "W800", "W1000", "W1200", "WMax"})
      widthItems << QLatin1String(p) + QStringLiteral("Limit10SecSeekBar") + QLatin1String(w);
  t.Add("MmLimit10SecSeekBarW400Click", widthItems, CmdEvent::Click, [this](QObject* sender) {
    if (sender) SetSeek2TrackLimit(sender->property("tag").toInt());
  });
}

// Called once the player exists: the keyframe holder on the 10-second bar,
// the player's listening posts on both bars, and the owner notices of this area.
void TORVEWin::WireSeekBarsToPlayer() {
  seekKeys_ = std::make_unique<SDXMediaSeekKeyClass>();
  seekKeys_->TrackBar = Seek2Track;
  seekKeys_->KeyMarkMode = 0;
  SDXMediaPlayClass* p = player_.get();
  p->SeekBar = SeekTrack;
  p->SeekBar2 = Seek2Track;
  seekHooks_ = std::make_unique<PlayerInputHooks>(p, SeekTrack, Seek2Track, PanVideo);
  // A zoomed picture scrolled with the box's bars is placed again, so the
  // panel shows the part the bars point at.
  seekHooks_->WatchScrollBox(ScrBoxVideo);
  seekHooks_->WheelForward = !options_->MouseWheelReverse;
  seekHooks_->UpdatePositionDisplay = [this] { UpdatePositionDisplay(); };
  p->OnSeeked = [this](SDXMediaPlayClass*) { RefreshKeyMarks(false); };
  p->OnKeyNextFrame = [this](SDXMediaPlayClass*) { NextFrame(); };
  p->OnAdjustSeekToKey = [this](SDXMediaPlayClass* s, double* pos, bool* changed) {
    DXMPAdjustSeekToKey(s, pos, changed);
  };
  p->OnWheelKeyStep = [this](SDXMediaPlayClass* s, int32_t delta) { return DXMPWheelKeyStep(s, delta); };
  SetSeekKeyButtons();
}

void TORVEWin::UpdatePositionDisplay() {
  if (!player_) return;
  double pos = player_->LastPosition;
  if (player_->GetPosition(&pos)) player_->LastPosition = pos;
  const double duration = player_->Duration;
  if (SeekTrack->Tag == 0) {
    const double part = duration > 0 ? std::clamp(pos / duration, 0.0, 1.0) : 0.0;
    SeekTrack->SetPosition(static_cast<int>(std::trunc(part * kSeekBarMax)));
  }
  // The 10-second bar centres on the position, but not under a dragging mouse:
  // its moves are measured from the centre it had when the drag began.
  if (Seek2Track->Tag == 0 && !Seek2Track->property("dragging").toBool()) {
    const int32_t ms = TruncMs(pos);
    const int32_t half = seekKeys_ ? seekKeys_->HalfWindowMs : 10000;
    Seek2Track->KeyRangeCenter = ms;
    Seek2Track->KeyRangeStart = ms - half;
    Seek2Track->KeyRangeEnd = ms + half;
    Seek2Track->SetPosition(Seek2Track->Max() / 2);
    player_->ShowFineBarSelection(SeekTrack, Seek2Track);
    Seek2Track->RepaintUpdate();
  }
  // The 10-second bar's selection moves with its centre.
  player_->ShowSelection(SeekTrack, Seek2Track);
  if (player_->PositionLabel)
    player_->PositionLabel->setText(FormatPlayerTime(uint32_t(std::max(0, TruncMs(pos)))) +
                                    player_->TotalText);
}

void TORVEWin::SetSeekKeyButtons() {
  const bool keys = seekKeys_ && seekKeys_->KeyMarkMode < 2 && player_ && player_->IsOpened() &&
                    player_->Seekable && player_->VideoStreamCount > 0;
  for (const char* name : {"BtnPrevKey", "BtnNextKey"})
    if (auto* b = findChild<QWidget*>(QLatin1String(name))) b->setEnabled(keys);
  for (const char* name : {"MmPrevKey", "MmNextKey"})
    if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setEnabled(keys);
}

void TORVEWin::SeekBarsStateChange(int32_t state) {
  keyRefreshMs_ = 0;
  SetSeekKeyButtons();
  if (state == 2 || state == 4) {
    RefreshKeyMarks(false);
    UpdatePositionDisplay();
  }
}

void TORVEWin::SeekBarsClosed() {
  if (seekKeys_) seekKeys_->Clear();
  Seek2Track->KeyTimeClear();
  Seek2Track->RepaintUpdate();
  NextFrameStopTimer->stop();
}

// ---------------------------------------------------------------------------
// Timers

void TORVEWin::PlayPosTimerTimer() {
  if (!PlayPosTimer->isActive()) return;
  PlayPosTimer->stop();
  if (player_) {
    // The position display and the player's periodic work take turns.
    if (PlayPosTimer->property("Tag").toInt() == 0) {
      PlayPosTimer->setProperty("Tag", 1);
      UpdatePositionDisplay();
    } else {
      PlayPosTimer->setProperty("Tag", 0);
      player_->OnTimer();
    }
  }
  if (seekKeys_ && (seekKeys_->KeyMarkMode == 1 ||
                    (seekKeys_->KeyMarkMode == 0 && seekKeys_->MarkRefreshCount < kTimerRefreshLimit))) {
    keyRefreshMs_ += PlayPosTimer->interval();
    if (keyRefreshMs_ >= kKeyRefreshMs) {
      keyRefreshMs_ = 0;
      RefreshKeyMarks(true);
    }
  }
  // The periodic work may have paused the player, which stopped the timer's
  // state; only a running player keeps it going.
  if (player_ && (player_->StateCode == 5 || player_->StateCode == 8)) PlayPosTimer->start();
}

void TORVEWin::ChkPlayEndTimerTimer() {
  if (!ChkPlayEndTimer->isActive()) return;
  ChkPlayEndTimer->stop();
  if (!player_) return;
  int32_t interval = 100;
  if (player_->GetTimerInterval(&interval)) {
    ChkPlayEndTimer->setInterval(std::max(interval, 1));
    ChkPlayEndTimer->start();
  }
}

void TORVEWin::DXMPDelayWorkTimerTimer() {
  if (!DXMPDelayWorkTimer->isActive()) return;
  DXMPDelayWorkTimer->stop();
  if (seekHooks_) seekHooks_->FlushWheelScroll();
}

void TORVEWin::NextFrameStopTimerTimer() {
  if (!NextFrameStopTimer->isActive()) return;
  NextFrameStopTimer->stop();
  if (player_) player_->EndScrub();
}

// ---------------------------------------------------------------------------
// Key marks

void TORVEWin::RefreshKeyMarks(bool fromTimer) {
  if (!seekKeys_ || !player_) return;
  if (!fromTimer) {
    seekKeys_->MarkRefreshCount = 0;
    if (player_->IsPlaying() && player_->Rate > 3.999f) return;
  } else {
    ++seekKeys_->MarkRefreshCount;
    if (player_->Rate > 3.0001f) return;
  }
  double pos = 0;
  if (!player_->GetPosition(&pos)) return;
  seekKeys_->FillTrackBar(TruncMs(pos));
  Seek2Track->RepaintForKey();
}

void TORVEWin::MmShowKeyframeClick() {
  if (!seekKeys_) return;
  keyRefreshMs_ = 0;
  seekKeys_->KeyMarkMode = seekKeys_->KeyMarkMode >= 2 ? 0 : seekKeys_->KeyMarkMode + 1;
  const int mode = seekKeys_->KeyMarkMode;
  if (auto* b = findChild<QWidget*>(QStringLiteral("BtnShowKeyframe"))) b->setProperty("PictureSet", mode);
  SetSeekKeyButtons();
  Seek2Track->ShowKeys = mode < 2;
  Seek2Track->RepaintUpdate();
  if (mode < 2) RefreshKeyMarks(false);
  UpdatePositionDisplay();
}

// ---------------------------------------------------------------------------
// Seeking from the bars

void TORVEWin::SeekTrackChange() {
  if (!player_ || (SeekTrack->Tag != 1 && SeekTrack->Tag != 3)) return;
  SDXMediaPlayClass* p = player_.get();
  double target = SeekTrack->Position() * 0.0001 * p->Duration;
  const bool playing = p->IsPlaying();
  if (seekKeys_) {
    if (playing && p->Rate > 3.999f) {
      double key = 0;
      if (SeekNearestKeyframe(p, seekKeys_.get(), playing, target, &key)) target = key;
    } else {
      // A click names its spot alone: the snap is judged from the spot itself,
      // not from the position before, so one spot gives one time (while
      // paused the picture at the spot, which the position then stands at
      // the start of). Drags and wheel steps move from the position.
      const double from = SeekTrack->JumpingToClick ? target : -1.0;
      // Without a keyframe target a Windows Media start moves back onto a decodable sample.
      if (!SnapSeekToKeyframe(p, seekKeys_.get(), playing, playing && SeekTrack->Tag == 3, from, &target))
        p->AdjustToWmvKeyframe(&target);
    }
  }
  p->SetPosition(target);
  UpdatePositionDisplay();
}

void TORVEWin::Seek2TrackChange() {
  if (!player_ || (Seek2Track->Tag != 1 && Seek2Track->Tag != 3)) return;
  SDXMediaPlayClass* p = player_.get();
  const int half = Seek2Track->Max() / 2;
  if (half <= 0) return;
  const int64_t centre = Seek2Track->KeyRangeCenter;
  const int64_t position = Seek2Track->Position();
  int64_t ms = 0;
  if (position < half) {
    ms = std::max<int64_t>(0, centre - (half - position) * 10000 / half);
  } else {
    ms = centre + (position - half) * 10000 / half;
  }
  double target = std::min(ms * 0.001, p->Duration);
  const bool playing = p->IsPlaying();
  if (seekKeys_) {
    if (playing && p->Rate > 9.999f) {
      double key = 0;
      if (SeekNearestKeyframe(p, seekKeys_.get(), playing, target, &key)) target = key;
    } else {
      SnapSeekToKeyframe(p, seekKeys_.get(), playing, false, -1.0, &target);
    }
  }
  p->SetPosition(target);
  UpdatePositionDisplay();
}

// ---------------------------------------------------------------------------
// Keyframe steps

bool TORVEWin::StepToPrevKey(QObject*, int count) {
  if (!player_ || !seekKeys_) return false;
  SDXMediaPlayClass* p = player_.get();
  const bool playing = p->IsPlaying();
  double t = 0;
  if (!SeekPrevKeyframe(p, seekKeys_.get(), playing, count, -1.0, &t)) return false;
  if (playing) {
    // While playing, a key just behind the position would be reached again
    // at once: go back until the key lies at least a second behind.
    double pos = 0;
    if (!p->GetPosition(&pos)) return false;
    for (int i = 0; i < 10 && t > pos - 1.0; ++i) {
      double earlier = 0;
      if (!SeekPrevKeyframe(p, seekKeys_.get(), playing, 1, t, &earlier)) break;
      t = earlier;
    }
  }
  Seek2Track->HoldRepaint = true;
  p->SetPosition(t);
  Seek2Track->HoldRepaint = false;
  UpdatePositionDisplay();
  return true;
}

bool TORVEWin::StepToNextKey(QObject*, int count) {
  if (!player_ || !seekKeys_) return false;
  SDXMediaPlayClass* p = player_.get();
  double t = 0;
  if (!SeekNextKeyframe(p, seekKeys_.get(), p->IsPlaying(), count, -1.0, &t)) return false;
  Seek2Track->HoldRepaint = true;
  p->SetPosition(t);
  Seek2Track->HoldRepaint = false;
  UpdatePositionDisplay();
  return true;
}

void TORVEWin::ApplyWheelDirection() {
  // Both bars' wheel steps follow the option from the moment it changes.
  if (seekHooks_ && options_) seekHooks_->WheelForward = !options_->MouseWheelReverse;
}

bool TORVEWin::DXMPWheelKeyStep(SDXMediaPlayClass* sender, int32_t delta) {
  // Asked before every gathered wheel step of the main bar: the player's own
  // steps then follow the direction option as it is now.
  if (seekHooks_ && player_ && sender == player_.get()) seekHooks_->WheelForward = !options_->MouseWheelReverse;
  if (!player_ || sender != player_.get() || options_->MouseWheelMode != 1 || !seekKeys_ ||
      seekKeys_->KeyMarkMode >= 2 || !player_->Seekable)
    return false;
  if (!options_->MouseWheelReverse) delta = -delta;
  const int64_t size = std::abs(static_cast<int64_t>(delta));
  const int count = size <= 300 ? 1 : static_cast<int>(1 + (size - 150) / 150);
  return delta < 0 ? StepToPrevKey(nullptr, count) : StepToNextKey(nullptr, count);
}

void TORVEWin::DXMPAdjustSeekToKey(SDXMediaPlayClass* sender, double* position, bool* changed) {
  if (!player_ || sender != player_.get() || !seekKeys_ || !position) return;
  seekKeys_->FillTrackBar(TruncMs(*position));
  SeekKeyCache() = SeekKeyRepeatCache{};
  double key = 0;
  if (SeekPrevKeyframe(player_.get(), seekKeys_.get(), true, 1, *position + 0.001, &key) && key > *position) {
    *position = key;
    if (changed) *changed = true;
  }
}

void TORVEWin::NextFrame() {
  if (!player_) return;
  // A held button or quick clicks scrub; slower commands step one frame.
  if (player_->NextFrameCommand(StampClock ? StampClock() : TimerStamp(), &lastNextFrameStamp_, NextFrameStopTimer))
    UpdatePositionDisplay();
}

// ---------------------------------------------------------------------------
// Focus after an open

void TORVEWin::ArmSeekBarFocus() {
  if (openFromFileList_) focusByOpen_ = true;
  SeekTrkFocusTimer->stop();
  SeekTrkFocusTimer->setProperty("Tag", 0);
  SeekTrkFocusTimer->setInterval(200);
  SeekTrkFocusTimer->start();
}

void TORVEWin::SeekTrkFocusTimerTimer() {
  if (!SeekTrkFocusTimer->isActive()) return;
  SeekTrkFocusTimer->stop();
  if (focusByOpen_) focusByTimer_ = true;
  if (!FocusSeekBar()) focusByTimer_ = false;
  const int tag = SeekTrkFocusTimer->property("Tag").toInt() + 1;
  SeekTrkFocusTimer->setProperty("Tag", tag);
  if (tag >= 2) {
    focusByOpen_ = false;
  } else {
    SeekTrkFocusTimer->start();
  }
}

bool TORVEWin::FocusSeekBar() {
  if (Seek2Track->hasFocus()) {
    Seek2Track->RepaintUpdate();
    return false;
  }
  if (SeekTrack->hasFocus()) {
    SeekTrack->RepaintUpdate();
    return false;
  }
  if (!SeekTrack->isVisible() || !SeekTrack->isEnabled()) return false;
  SeekTrack->setFocus(Qt::OtherFocusReason);
  SeekTrack->RepaintUpdate();
  return true;
}

void TORVEWin::SeekTrackEnter() {
  const bool fromTimer = focusByTimer_;
  focusByTimer_ = false;
  // The browse pane selects the open file when a bar is entered by the user.
  if (player_ && !player_->FileName.isEmpty() && !openFromFileList_ && !fromTimer)
    ShowFileInBrowser(player_->FileName, false);
}

void TORVEWin::RepaintFocusedSeekBar() {
  if (Seek2Track->hasFocus()) {
    Seek2Track->RepaintUpdate();
  } else if (SeekTrack->hasFocus()) {
    SeekTrack->RepaintUpdate();
  }
}

void TORVEWin::ScrBoxVideoClick() {
  // The release that ends a drag of the zoomed video is no click.
  if (videoDragState_ >= 2 || videoDragReleased_ || !player_ || !player_->IsOpened()) return;
  FocusSeekBar();
  if (player_->IsPlaying()) {
    player_->Pause(false);
  } else {
    player_->Play();
  }
}

void TORVEWin::ScrBoxVideoResize() {
  // The resize reaches this handler before the scroll box has fitted its
  // viewport to the new size, and the layout measures the viewport: it runs
  // once the event is through (resizes in a row give one layout). The
  // player's own layout changes the box's content, never the box itself; its
  // lock keeps a layout from starting inside another.
  if (videoRelayoutPending_) return;
  videoRelayoutPending_ = true;
  QTimer::singleShot(0, this, [this] {
    videoRelayoutPending_ = false;
    SDXMediaPlayClass* p = player_.get();
    if (!p || !playerCalls_.LayoutVideo) return;
    if (p->InLayout) {
      // A layout under way lets events through while it pauses playback, and
      // it measured the box before this resize: lay out again after it.
      QTimer::singleShot(50, this, [this] { ScrBoxVideoResize(); });
      return;
    }
    playerCalls_.LayoutVideo(p, -1, -1);
  });
}

// ---------------------------------------------------------------------------
// Width limit of the 10-second bar

void TORVEWin::MmLimit10SecSeekBarWidthClick() {
  const int32_t w = options_->Limit10SecSeekBarWidth;
  const char* suffix = "W1200";
  if (w <= 100 || w > 1200) suffix = "WMax";
  else if (w <= 400) suffix = "W400";
  else if (w <= 600) suffix = "W600";
  else if (w <= 800) suffix = "W800";
  else if (w <= 1000) suffix = "W1000";
  for (const char* menu : {"Mm", "Pp"})
    if (auto* a = findChild<QAction*>(QLatin1String(menu) + QStringLiteral("Limit10SecSeekBar") + QLatin1String(suffix)))
      a->setChecked(true);
}

void TORVEWin::SetSeek2TrackLimit(int32_t width) {
  options_->Limit10SecSeekBarWidth = width;
  options_->Save();
  LayoutSeek2Track();
}

}  // namespace orv

namespace orv {

void TORVEWin::BuildSeekAndClipControls() {
  BuildSeekBarControls();
  BuildClipStripControls();
}

}  // namespace orv
