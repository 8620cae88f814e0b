// The main window's production and preview entry: the produce command runs
// the produce wizard on the clip list (or on a one-clip list of the player's
// selection), the preview commands run the preview window on the selection or
// the selected clip, and their results come back into the file list, the
// player and the clip list.
#include <QAction>
#include <QApplication>
#include <QFileInfo>

#include <cmath>

#include "foundation/CopyThreshold.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TimeFuncs.h"
#include "mainwin/MainWin.h"
#include "mediainfo/MediaInfo.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/PdceWizardW.h"
#include "mainwin/SubWindowSync.h"
#include "project/ProjectPlayer.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

int32_t PlayerMs(double seconds) { return int32_t(std::trunc(seconds * 1000 + 0.4)); }

}  // namespace

std::function<PreviewResult(QWidget*, const PreviewRequest&)> TORVEWin::PreviewWindowRunner;

PreviewResult TORVEWin::RunPreviewWindow(const PreviewRequest& request) {
  // The preview plays as it opens: not while the main window is minimized
  // (a production that ended while the user was away). A window closed
  // meanwhile, or an application that quits, opens no preview.
  if (!WaitWhileMainFormMinimized() || closing_) return PreviewResult{};
  return PreviewWindowRunner(this, request);
}

int TORVEWin::PreviewPixelCount() const {
  if (!player_ || !player_->IsOpened()) return 76800;
  if (player_->SourceWidth > 1 || player_->SourceHeight > 1) return player_->SourceWidth * player_->SourceHeight;
  // The renderer has not told its size yet: the probed picture size.
  if (mediaInfo_ && mediaInfo_->FileName == player_->FileName) {
    for (const auto& s : mediaInfo_->Streams)
      if (s && s->Type == kStreamVideo && s->Width > 0 && s->Height > 0) return s->Width * s->Height;
  }
  return player_->SourceWidth * player_->SourceHeight;
}

// Runs a command of the table by its handler name; nothing when no area
// registered it.
bool TORVEWin::TriggerCommand(const char* handler) { return Commands().Invoke(QLatin1String(handler)); }

void TORVEWin::ProduceMediaFile() {
  if (!CanProduce()) return;
  std::unique_ptr<SClipList> oneClip;
  SClipList* list = clipList_.get();
  int listMode = 1;
  if (clipList_->GetCount() == 0) {
    // The player's selection as the one clip of a list of its own.
    SDXMediaPlayClass* p = player_.get();
    oneClip = std::make_unique<SClipList>();
    auto clip = std::make_unique<SClipItem>();
    clip->SetFileName(p->FileName);
    if (mediaInfo_ && !mediaInfo_->FileName.isEmpty()) {
      clip->SetMediaL(mediaInfo_->MediaL);
      clip->SetMediaT(mediaInfo_->MediaT);
      clip->SetMediaE(mediaInfo_->MediaE);
      clip->SetKeyVS(mediaInfo_->KeyVS);
      clip->SetCodeVS(int32_t(mediaInfo_->CodeVS));
      clip->SetV_FPS(int32_t(mediaInfo_->V_FPS));
      clip->SetC_MT1(mediaInfo_->C_MT1);
      clip->SetU_Codecs(mediaInfo_->U_Codecs);
    }
    clip->SetTotalTime(PlayerMs(p->Duration));
    clip->SetStartTime(PlayerMs(p->SelStart));
    clip->SetEndTime(EndSecondsToClipMs(p->SelEnd, p->Duration));
    NoteClipKeyStart(clip.get());  // the wizard shows it from the key its copy begins at
    if (!oneClip->Add(clip.get())) return;
    clip.release();
    list = oneClip.get();
    listMode = 0;
  } else if (PanScrBoxClipM->isHidden()) {
    ToggleClipStrip();
  }
  if (player_) player_->Pause(false);

  QString dest;
  bool succeeded = false, openOutput = false;
  std::vector<int32_t> lengths;
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PdceWindowOptions options;
    if (options_) {
      options.CompletedAutoClose = options_->CompletedAutoClose;
      options.OpenOutputFile = options_->OpenOutputFile;
      options.OutputPathType = options_->OutputPathType;
      options.UserOutputDir = options_->UserOutputDir;
    }
    TPdceWizardW wizard(this, options);
    wizard.IsMainFormMinimized = IsMainFormMinimized;
    CopyMediaInfo(wizard.MediaInfo(), mediaInfo_.get());
    wizard.SetClipList(list, listMode);
    QApplication::restoreOverrideCursor();
    RunWorkWindow(&wizard);
    dest = wizard.DestPath;
    succeeded = wizard.Succeeded != 0;
    if (succeeded) {
      openOutput = wizard.OpenOutputChecked();
      const int n = std::min(wizard.ClipLengthCount, int(TPdceWizardW::kMaxClipLengths));
      lengths.assign(wizard.ClipLengths, wizard.ClipLengths + std::max(n, 0));
    }
  }
  oneClip.reset();
  AddFileToFileList(dest);
  if (openOutput && orv::FileInfo(dest).isFile()) ShowOutputPreview(dest, lengths);
}

void TORVEWin::ShowOutputPreview(const QString& file, const std::vector<int32_t>& lengths) {
  if (!PreviewWindowRunner) return;
  PreviewRequest request;
  request.mode = PreviewRequest::OutputList;
  request.file = file;
  request.pixelCount = PreviewPixelCount();
  request.lengths = lengths;
  RunPreviewWindow(request);
}

void TORVEWin::PreviewSelectionCommand() {
  if (clipList_ && clipList_->ActiveClip()) {
    clipList_->SelectOnly(clipList_->ActiveClip());
    PreviewSelectedClip();
  } else {
    PreviewSelection();
  }
}

void TORVEWin::PreviewSelection() {
  if (!CanPreviewSelection() || !PreviewWindowRunner) return;
  SDXMediaPlayClass* p = player_.get();
  p->Pause(false);
  PreviewRequest request;
  request.mode = PreviewRequest::Selection;
  request.file = p->FileName;
  request.pixelCount = PreviewPixelCount();
  request.durationMs = PlayerMs(p->Duration);
  request.startMs = PlayerMs(p->SelStart);
  request.endMs = EndSecondsToClipMs(p->SelEnd, p->Duration);
  request.sourceInfo = mediaInfo_.get();
  const PreviewResult r = RunPreviewWindow(request);
  bool addClipDue = false;
  if (r.MoveOnClose) {
    AfterWorkWindow(r.ResultPath, r.SavePath);
  } else if (r.AddClipOnClose) {
    if (r.ProducedStart != r.OrigStart || r.ProducedEnd != r.OrigEnd) {
      p->SelStart = r.ProducedStart / 1000.0;
      p->SelEnd = r.ProducedEnd / 1000.0;
      if (playerAdapter_) playerAdapter_->UpdateSelectionBar();
      p->GoToSelStart();
      TriggerCommand("MmUnlinkClipClick");
    }
    addClipDue = true;
  }
  AfterPreview(r, addClipDue);
}

void TORVEWin::PreviewSelectedClip() {
  if (!clipList_ || !PreviewWindowRunner) return;
  SClipItem* clip = clipList_->AnchorClip();
  if (!clip) return;
  if (player_) player_->Pause(false);
  PreviewRequest request;
  request.mode = PreviewRequest::Clip;
  request.pixelCount = PreviewPixelCount();
  request.clip = clip;
  request.sourceInfo = mediaInfo_.get();
  PreviewResult r = RunPreviewWindow(request);
  if (r.MoveOnClose) {
    AfterWorkWindow(r.ResultPath, r.SavePath);
    if (r.OrigStart != r.ProducedStart || r.OrigEnd != r.ProducedEnd) r.ModifyClipOnClose = true;
  }
  if (r.ModifyClipOnClose && player_) {
    SDXMediaPlayClass* p = player_.get();
    SClipItem* activeBefore = clipList_->ActiveClip();
    TriggerCommand("MmEditSelClipClick");
    if (clipList_->ActiveClip()) {
      // Move the range so that its start never passes its end.
      if (r.OrigStart >= r.ProducedEnd && r.ProducedStart != r.OrigStart) {
        p->SetPosition(r.ProducedStart / 1000.0);
        TriggerCommand("MmSelStartClick");
      }
      if (r.ProducedEnd != r.OrigEnd) {
        p->SetPosition(r.ProducedEnd / 1000.0);
        TriggerCommand("MmSelEndClick");
        KeepProducedEnd(r.ProducedEnd);
      }
      if (r.OrigStart < r.ProducedEnd && r.ProducedStart != r.OrigStart) {
        p->SetPosition(r.ProducedStart / 1000.0);
        TriggerCommand("MmSelStartClick");
      }
      p->GoToSelStart();
      if (clipList_->ActiveClip() != activeBefore) TriggerCommand("MmUnlinkClipClick");
    }
  }
  AfterPreview(r, false);
}

// The seek to a produced end shows the picture that end lies in, and the end
// mark stands at that picture's start: the clip would lose the last picture
// the produced range holds. The end is the produced one, whose pictures the
// preview showed.
void TORVEWin::KeepProducedEnd(int32_t endMs) {
  SDXMediaPlayClass* p = player_.get();
  SClipItem* active = clipList_ ? clipList_->ActiveClip() : nullptr;
  if (!p || !active || active->EndTime() == endMs) return;
  const double end = endMs / 1000.0;
  if (!(end > p->SelStart) || end > p->Duration) return;
  p->SelEnd = end;
  p->UpdateSelectionBar();
  clipList_->SetActiveClipRange(active->StartTime(), EndSecondsToClipMs(p->SelEnd, p->Duration));
}

void TORVEWin::AfterPreview(const PreviewResult& r, bool addClipDue) {
  if (addClipDue) {
    AddSelectionAsClip(true);
  }
  if (r.ShowOutputOnClose && orv::FileInfo(r.ResultPath).isFile()) {
    AddFileToFileList(r.ResultPath);
    ShowOutputPreview(r.ResultPath, {r.OutputLength});
  }
}

bool TORVEWin::AfterWorkWindow(const QString& source, const QString& destination) {
  bool fixed = true;
  int64_t total = 0;
  GetCopyInfo(source, destination, true, &fixed, &total);
  const int64_t threshold = ReadCopyThreshold(fixed);
  const bool large = total > threshold;
  // Minimized while the shell works; afterwards the window comes back as
  // it was (a maximized window stays maximized).
  const Qt::WindowStates before = windowState();
  if (large) showMinimized();
  const uint32_t start = TimerStamp();
  bool aborted = false;
  const QStringList sources{source}, targets{destination};
  const bool moved = ShellCopyFiles(this, sources, &targets, QString(), true, &aborted);
  UpdateCopyThreshold(fixed, TimeElapsed(start), total, threshold);
  if (large && isMinimized()) {
    setWindowState(before & ~Qt::WindowMinimized);
    show();
    activateWindow();
  }
  if (moved && !aborted) AddFileToFileList(destination);
  return moved && !aborted;
}

}  // namespace orv
