// The preview window's player and commands: opening and playing the produced
// file over the play ranges, the position and selection displays, the seek
// bar, the player's state, the timers and the single-frame step, the
// renderer's frames, the Play tab, the range steps in milliseconds, the
// buttons that follow the extract's state, adding or changing the clip and
// saving the produced range.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "player/QueuedFrameCall.h"
#include "controls/KsTrackBar.h"
#include "foundation/MessageBoxes.h"
#include "foundation/OutputPaths.h"
#include "foundation/Paths.h"
#include "foundation/TimeFuncs.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "platform/NativePath.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/PdceNames.h"
#include "project/PreviewExtract.h"
#include "project/PreviewRanges.h"
#include "project/PreviewWin.h"
#include "project/PreviewWinInternal.h"

namespace orv {

namespace {
using preview_internal::L;
}  // namespace

void TPreviewClipWin::CloseMedia(int settleMode) {
  if (VideoFrameTimer) VideoFrameTimer->stop();
  UnwatchVideoFrames();
  // The splitter hooks are process-wide: this window's close clears their
  // skip flags, as the main window's does.
  ResetLavHookState();
  if (keyHolder_) keyHolder_->Clear();
  if (player_) player_->Close(settleMode);
  frame_ = QImage();
  frameCount_ = -1;
  if (PanVideo) PanVideo->update();
  if (PlayPosTimer) PlayPosTimer->stop();
  if (ChkPlayEndTimer) ChkPlayEndTimer->stop();
  if (NextFrameStopTimer) NextFrameStopTimer->stop();
}

void TPreviewClipWin::OpenAndPlay(const QString& file) {
  CloseMedia(2);
  RedrawClipBorders();
  {
    // Not the page-change action: that would open the file a second time.
    QSignalBlocker block(PageCtl);
    PageCtl->setCurrentWidget(TabPlay);
  }
  LimitKeyScan = (PreviewMode == 1 || PreviewMode == 2) && ExtractType() == 0 && LastPlayRange == 1 ? 1 : 0;
  PanTrackbarM->update();

  SDXMediaPlayClass* p = player_.get();
  if (!file.isEmpty() && orv::FileInfo(file).isFile()) {
    KsMediaInfo* info = sourceInfo_.get();
    if (sourceInfo_->FileName != file) {
      if (playInfo_->FileName != file) {
        playInfo_->Clear();
        ProbeMediaFile(file, playInfo_.get(), this);
      }
      info = playInfo_.get();
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    p->FileRotation = info->GetVideoRotation();
    int32_t code = 0;
    if (info->HasHevcVideo()) code |= 1;
    if (info->HasPcmAudio()) code |= 2;
    p->Open(file, code, false);
    InstallLavHooks(p);
    QApplication::restoreOverrideCursor();
    if (!SeekTrack->hasFocus()) SeekTrack->setFocus();

    // The keyframe index of the produced file.
    if (p->IsOpened() && p->Seekable && !p->SeekLocked) {
      const bool wasPlaying = p->IsPlaying();
      if (wasPlaying) p->Pause(true);
      keyHolder_->SetMp4Handle(info->Mp4Handle);
      const bool generic = (info->MediaT == kFamilyMp4 && info->MediaE != kSubTypeMp4) ||
                           (info->MediaT == kFamilyAsf && info->Seekable == 0);
      keyHolder_->Load(file, p->ContainerKind, static_cast<int32_t>(p->Duration * 1000 + 0.4), generic ? 1 : 0,
                       p->ContainerSubKind);
      keyHolder_->SetPanel(LimitKeyScan ? this : nullptr);
      keyHolder_->FillTrackBar(static_cast<int32_t>(p->LastPosition * 1000 + 0.4));
      if (wasPlaying) p->Play();
    }
  }
  RedrawClipBorders();
  if (p->IsOpened()) {
    FrameStepMs = std::max(16, static_cast<int32_t>(p->FrameDuration * 1000));
    PixelCount = static_cast<int64_t>(p->VideoWidth) * p->VideoHeight;
    if (PreviewMode == 0) {
      StartRangeEnd = std::min(static_cast<int32_t>(p->Duration * 1000 + 0.4), 2000);
      PlayRangesReady = 1;
    }
    frameCount_ = -1;
    WatchVideoFrames();
    VideoFrameTimer->start();
  }
  // A sample of one piece has no junction: it plays whole.
  if (LastPlayRange == 1 && !JoinRangeOffered()) LastPlayRange = 2;
  if (LastPlayRange == 0 || LastPlayRange == 1) PlayRange(LastPlayRange);
  if (LimitKeyScan) {
    LimitKeyScan = 0;
    keyHolder_->SetPanel(nullptr);
  }
  if (p->IsOpened()) p->Play();
  OnPlayerState(p->StateCode);
}

bool TPreviewClipWin::ComputePlayRangesNow() {
  SDXMediaPlayClass* p = player_.get();
  if (!p->IsOpened() || p->Duration < 0.1) return false;
  if (PlayRangesReady) return true;
  const int32_t durationMs = static_cast<int32_t>(p->Duration * 1000 + 0.4);
  const PreviewPlayRanges r = ComputePlayRanges(durationMs, ClipLengths, ClipLengthCount, PixelCount);
  if (!r.ok) return false;
  StartRangeEnd = r.startRangeEnd;
  JoinRangeEnd = r.joinEnd;
  // The end-to-start range starts on a keyframe: the next one when it lies
  // no later than 1.5 s before the junction, else the player's snap rule.
  double t = r.joinStart / 1000.0;
  keyHolder_->FillTrackBar(r.joinStart);
  double key = 0;
  const double limit = std::max((r.junction - 1500) / 1000.0, t);
  if (SeekNextKeyframe(p, keyHolder_.get(), false, 1, t, &key) != 0 && key <= limit) {
    t = key;
  } else {
    double target = t;
    SnapSeekToKeyframe(p, keyHolder_.get(), true, false, t + 0.1, &target);
    // A Windows Media file without a key index moves onto its key sample.
    if (target == t) p->AdjustToWmvKeyframe(&target);
    t = target;
  }
  JoinRangeStart = static_cast<int32_t>(t * 1000 + 0.5);
  PlayRangesReady = 1;
  return true;
}

void TPreviewClipWin::PlayRange(int range) {
  SDXMediaPlayClass* p = player_.get();
  if (range == 1) {
    if (!JoinRangeOffered()) {
      BtnPlaySelES3Sec->setEnabled(false);
      return;
    }
    if (PreviewMode == 0 || ExtractType() != 0) return;
  }
  if (!p->IsOpened()) return;
  if (range != 2 && !ComputePlayRangesNow()) return;
  double from = 0, to = p->Duration;
  if (range == 0) to = StartRangeEnd / 1000.0;
  if (range == 1) {
    from = JoinRangeStart / 1000.0;
    to = JoinRangeEnd / 1000.0;
  }
  if (p->SelStart != from || p->SelEnd != to) {
    const bool wasPlaying = p->IsPlaying();
    if (wasPlaying) p->Pause(true);
    p->SelStart = from;
    p->SelEnd = to;
    UpdateSelectionBar();
    p->GoToSelStart();
    if (wasPlaying) p->Play();
  } else {
    p->GoToSelStart();
    UpdatePositionDisplay();
  }
  LastPlayRange = range;
}

void TPreviewClipWin::UpdateSelectionBar() {
  SDXMediaPlayClass* p = player_.get();
  if (p->Duration <= 0) return;
  p->UpdateSelectionBar();
}

void TPreviewClipWin::UpdatePositionDisplay() {
  SDXMediaPlayClass* p = player_.get();
  double pos = 0;
  if (p->IsOpened() && p->GetPosition(&pos)) p->LastPosition = pos;
  if (p->Duration > 0 && SeekTrack->Tag == 0) {
    SeekTrack->SetPosition(static_cast<int>(p->LastPosition * 10000 / p->Duration));
  }
  const int32_t ms = static_cast<int32_t>(p->LastPosition * 1000 + 0.4);
  CurrentTimeCap->setText(FormatTimeHMS(ms) + FormatMsecFraction(ms));
}

void TPreviewClipWin::SeekTrackChanged() {
  SDXMediaPlayClass* p = player_.get();
  // Only moves of the mouse (1) and wheel steps (3) seek; a drag the ASF
  // Reader holds back (2) seeks once, when the button is let go.
  if (!p->IsOpened() || p->Duration <= 0 || (SeekTrack->Tag != 1 && SeekTrack->Tag != 3)) return;
  double target = SeekTrack->Position() * 0.0001 * p->Duration;
  double now = p->LastPosition;
  p->GetPosition(&now);
  // A click names its spot alone, as in the main window: the snap is judged
  // from the spot, so one spot gives one time whatever the position before.
  const double from = SeekTrack->JumpingToClick ? target : now;
  const bool playing = p->IsPlaying();
  if (SnapSeekToKeyframe(p, keyHolder_.get(), playing, playing && SeekTrack->Tag == 3, from, &target) == 0)
    p->AdjustToWmvKeyframe(&target);
  p->SetPosition(target);
  UpdatePositionDisplay();
}

void TPreviewClipWin::OnPlayerState(int32_t state) {
  SDXMediaPlayClass* p = player_.get();
  const bool open = p->IsOpened();
  // Just opened: the graph's renderer tells of its pictures.
  if (state == 7) WatchVideoFrames();
  BtnPlaySelS2Sec->setEnabled(open);
  BtnPlaySelFull->setEnabled(open);
  BtnPlaySelES3Sec->setEnabled(open && PreviewMode != 0 && ExtractType() == 0 && JoinRangeOffered());
  PlayPosTimer->stop();
  ChkPlayEndTimer->stop();
  if (state == 2 || state == 4) {
    keyHolder_->FillTrackBar(static_cast<int32_t>(p->LastPosition * 1000 + 0.4));
    UpdatePositionDisplay();
  }
  if (state == 5 || state == 8) {
    PlayPosTimer->setInterval(150);
    PlayPosTimer->start();
    if (state == 5) ChkPlayEndTimer->start(50);
  }
}

void TPreviewClipWin::PlayPosTick() {
  posTimerFull_ = !posTimerFull_;
  // The player's periodic work (colour controls once the renderer takes
  // them, pending layout) and the display update take turns.
  if (posTimerFull_) player_->OnTimer();
  UpdatePositionDisplay();
  if (player_->IsPlaying() || player_->StateCode == 8) PlayPosTimer->start();
}

void TPreviewClipWin::ChkPlayEndTick() {
  int32_t interval = 100;
  if (player_->GetTimerInterval(&interval)) ChkPlayEndTimer->start(std::max(interval, 1));
}

void TPreviewClipWin::OnNextFrameKey() {
  // A held key scrubs; single presses step one frame.
  if (player_->NextFrameCommand(StampClock ? StampClock() : TimerStamp(), &lastNextFrameTick_, NextFrameStopTimer))
    UpdatePositionDisplay();
}

void TPreviewClipWin::NextFrameStopTick() {
  if (player_) player_->EndScrub();
}

void TPreviewClipWin::WatchVideoFrames() {
  if (!player_ || !player_->VideoRenderer || !VideoFrameNotify) return;
  // The call is cleared from the renderer before the renderer or the window
  // goes.
  VideoFrameNotify(player_->VideoRenderer, QueueOneCallPerBurst(this, &framePosted_, [this] { UpdateVideoFrame(); }));
}

void TPreviewClipWin::UnwatchVideoFrames() {
  if (player_ && player_->VideoRenderer && VideoFrameNotify) VideoFrameNotify(player_->VideoRenderer, {});
}

void TPreviewClipWin::UpdateVideoFrame() {
  if (!VideoFrameSource || !player_->VideoRenderer) return;
  int64_t count = 0;
  QImage frame;
  if (!VideoFrameSource(player_->VideoRenderer, &count, &frame) || count == frameCount_) return;
  frameCount_ = count;
  frame_ = frame;
  PanVideo->update();
  // The picture of a paused seek or step comes after the seek returned and
  // the display showed the sought time: the clock and the bar move onto the
  // start of the picture as it arrives.
  if (player_->ShowsStandingPicture()) UpdatePositionDisplay();
}

void TPreviewClipWin::PageChanged() {
  if (PageCtl->currentWidget() != TabPlay) {
    if (player_->IsPlaying()) player_->Pause(false);
    return;
  }
  if (player_->IsOpened()) {
    if (!player_->IsPlaying()) player_->Play();
  } else if (ExtractReady() && orv::FileInfo::exists(ResultPath())) {
    OpenAndPlay(ResultPath());
  }
}

// --- range editing and buttons ----------------------------------------------------

void TPreviewClipWin::StepUpDown(int which, bool up) {
  if (Producing()) return;
  const int32_t step = (which == 0 || which == 2) ? 1000 : FrameStepMs;
  if (which <= 1) {
    StepRangeStart(&StartMs, EndMs, step, up);
  } else {
    StepRangeEnd(StartMs, &EndMs, DurationMs, step, up);
  }
  UpdateRangeLabels();
  UpdateButtons();
}

void TPreviewClipWin::UpdateButtons() {
  const bool producing = Producing() != 0;
  const bool ready = ExtractReady() != 0;
  const bool sameRange = StartMs == ProducedStart && EndMs == ProducedEnd;
  BtnExtractProduce->setEnabled(!producing && (!ready || SelectedDurationType() != ExtractType() || !sameRange));
  BtnExtractPlay->setEnabled(ready && orv::FileInfo::exists(ResultPath()) && !producing && sameRange);
  BtnExtractStop->setEnabled(producing);
  BtnExtractClose->setEnabled(!producing);
  BtnPlayClose->setEnabled(!producing);
  BtnExtractSave->setEnabled(ready);
  BtnPlaySave->setEnabled(ready);
  bool addClip = ready;
  if (PreviewMode == 2) addClip = ready && (ProducedStart != OrigStart || ProducedEnd != OrigEnd);
  if (PreviewMode == 0) addClip = false;
  BtnExtractAddClip->setEnabled(addClip);
  BtnPlayAddClip->setEnabled(addClip);
}

void TPreviewClipWin::AddClipAndClose() {
  if (!ExtractReady() || PreviewMode == 0) return;
  player_->Pause(false);
  // The main window applies ProducedStart and ProducedEnd.
  if (PreviewMode == 1) AddClipOnClose = 1;
  if (PreviewMode == 2) ModifyClipOnClose = 1;
  CloseWindow();
}

void TPreviewClipWin::Save() {
  if (!ExtractReady() || ResultPath().isEmpty()) return;
  player_->Pause(false);
  const QString ext = orv::FileInfo(ResultPath()).suffix();
  QString folder;
  if (settings_.OutputPathType == 1) folder = GetVideosPath();
  if (settings_.OutputPathType == 2) folder = settings_.UserOutputDir;
  if (folder.trimmed().isEmpty()) folder = orv::FileInfo(SourceFile.trimmed()).absolutePath();
  QString name = AddTrailingBackslash(folder) + ExtractFileName(SourceFile.trimmed());
  bool shared = false;
  if (!IsLocalDrivePath(name, true)) {
    name = MakeOutputFilePath(name);
    shared = true;
  }
  const QString proposal = MakeUniqueOutputName(CutFileExtension(name), ext);
  const QString chosen = AskSavePath(orv::FileInfo(proposal.isEmpty() ? name : proposal).absolutePath(),
                                     proposal.isEmpty() ? QString() : ExtractFileName(proposal), ext);
  extract_->SavePath.clear();
  if (chosen.isEmpty()) return;
  // The produced file never goes over its own source, nor over a folder.
  switch (CheckDestination(chosen, {SourceFile.trimmed()})) {
    case DestinationCheck::IsSource:
      ShowMessage(L("Orve1", "DestIsSource") + "\n" + chosen);
      return;
    case DestinationCheck::IsFolder:
      ShowMessage(L("Orve1", "DestIsFolder") + "\n" + chosen);
      return;
    default:
      break;  // an existing file was confirmed in the dialog
  }
  if (SameFile(chosen, ResultPath())) return;
  extract_->SavePath = chosen;
  if (shared) SetOutputFolderFromPath(chosen);
  if (ExtractType() == 1) {
    CloseMedia(0);
    playInfo_->Clear();
    MoveOnClose = 1;
    CloseWindow();
    return;
  }
  StartExtract(false, 1, true);
}


}  // namespace orv
