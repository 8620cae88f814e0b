// The preview window's side of the extract production: starting it with the
// log's heading, stopping it, its log and progress, and what follows its end
// (playing the result, a further pass, closing after a save).
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "platform/NativePath.h"
#include "project/PdceRun.h"
#include "project/PreviewExtract.h"
#include "project/PreviewWin.h"
#include "project/PreviewWinInternal.h"

namespace orv {

namespace {
using preview_internal::L;
}  // namespace

// These five getters read extract_ directly, so they follow the current or latest run and hold no
// state of their own.
int TPreviewClipWin::Producing() const { return extract_->Producing; }
int TPreviewClipWin::ExtractReady() const { return extract_->ExtractReady; }
int TPreviewClipWin::ExtractType() const { return extract_->ExtractType; }
QString TPreviewClipWin::ResultPath() const { return extract_->ResultPath; }
QString TPreviewClipWin::SavePath() const { return extract_->SavePath; }

// An id without a button gives an empty text, so the title and the log lines then end after the
// colon.
QString TPreviewClipWin::DurationTypeText(int type) const {
  QAbstractButton* b = durationButtons_->button(type);
  return b ? b->text() : QString();
}

// Returns without effect while a run is in progress. Otherwise it resets the page and the per-run
// state, hands the range to extract_ and starts it; the end of the run is handled in ExtractEnded.
void TPreviewClipWin::StartExtract(bool autoStarted, int durationType, bool savePending, bool fromReworkTimer) {
  if (Producing()) return;
  // The player may still have the previous result open, so it lets go before the next run begins.
  CloseMedia(0);
  PageCtl->setTabVisible(1, true);
  PageCtl->setTabVisible(2, true);
  PageCtl->setCurrentWidget(TabExtract);
  autoStarted_ = autoStarted;
  ClipLengthCount = 0;
  // Makes ComputePlayRangesNow work out the ranges again instead of keeping those of the previous
  // result.
  PlayRangesReady = 0;
  // Snapshot of the range this run produces. UpdateButtons compares it with StartMs and EndMs:
  // once a step changes 5000 to 6000, Play goes off and Produce comes on.
  ProducedStart = StartMs;
  ProducedEnd = EndMs;
  StatusDetailExtract->clear();
  ProgressBarExtract->setValue(0);
  ProgressExtractCap->setText("0.0 %");
  setWindowTitle(CaptionBase + " : " + DurationTypeText(durationType));
  StatusDetailExtract->appendPlainText(L("Base", "Mode") + " :" + " " +
                                       JoinLangWords(L("Orve1", "Produce"), L("Orve1", "WithoutReEnc")));
  StatusDetailExtract->appendPlainText(ExtractDurationTypeGp->title() + " :" + " " + DurationTypeText(durationType));
  StatusDetailExtract->appendPlainText(PreviewMode == 2 ? L("Orve1", "Clip") + " " + L("Base", "Duration")
                                                        : L("Base", "Selected") + " " + L("Base", "Duration"));
  StatusDetailExtract->appendPlainText(QString(12, ' ') + FormatTimeShort(EndMs - StartMs) + " (" +
                                       FormatTimeHMS(StartMs) + " - " + FormatTimeHMS(EndMs) + ")  " +
                                       ExtractFileName(SourceFile));
  StatusDetailExtract->appendPlainText(QString());
  PanExtractMain->repaint();

  // RealMedia with SIPR audio cannot be cut into the end-to-start range.
  if (sourceInfo_->MediaT == kFamilyRealMedia) {
    for (const auto& s : sourceInfo_->Streams) {
      // Only cleared here. JoinRangeOffered is then false, so OpenAndPlay falls back from range 1
      // to the whole file.
      if (s && s->CodecId == AV_CODEC_ID_SIPR) JoinRangeAllowed = 0;
    }
  }
  extract_->SourceFile = SourceFile;
  extract_->DurationMs = DurationMs;
  extract_->StartMs = StartMs;
  extract_->EndMs = EndMs;
  extract_->TempRoot = TempRoot;
  // A further pass goes on with the run it repeats, into the same file.
  if (!fromReworkTimer) {
    // Save sets SavePath just before it calls with savePending, so the path must survive here; a
    // plain run drops one left from earlier.
    extract_->SavePending = savePending ? 1 : 0;
    if (!savePending) extract_->SavePath.clear();
  }
  const bool started = extract_->Start(durationType, fromReworkTimer);
  if (!started) UpdateButtons();
  UpdateButtons();
}

void TPreviewClipWin::StopExtract() {
  PageCtl->setCurrentWidget(TabExtract);
  if (!Producing()) return;
  try {
    extract_->Stop();
  } catch (...) {
  }
}

void TPreviewClipWin::ExtractLog(const QString& text) { StatusDetailExtract->appendPlainText(text); }

void TPreviewClipWin::ExtractProgress(int p) {
  ProgressBarExtract->setValue(ProgressPosition(p));
  ProgressExtractCap->setText(ProgressCaption(p));
  ProgressExtractCap->repaint();
}

void TPreviewClipWin::ExtractEnded(bool ready, bool furtherPass) {
  ClipLengthCount = extract_->ClipLengthCount;
  // Copies all kMaxClipLengths entries, whatever the count; only the first ClipLengthCount of them
  // are meaningful.
  std::copy(extract_->ClipLengths, extract_->ClipLengths + kMaxClipLengths, ClipLengths);
  PlayRangesReady = 0;
  StatusDetailExtract->verticalScrollBar()->setValue(StatusDetailExtract->verticalScrollBar()->maximum());
  const bool savePending = extract_->SavePending != 0;
  if (ready && (autoStarted_ || ChkExtractAutoPlay->isChecked()) && !savePending &&
      orv::FileInfo::exists(ResultPath())) {
    // Playing waits while the main window is minimized.
    RunWhenMainFormShown(this, [this] {
      // Checked again because this call may run much later, when the file could be gone.
      if (orv::FileInfo::exists(ResultPath())) OpenAndPlay(ResultPath());
    });
  }
  UpdateButtons();
  if (furtherPass) {
    ReWorkTimer->start();
    // Leaves before the pending save is settled: SavePending and SavePath stay set for the
    // repeated pass, which StartExtract does not reset.
    return;
  }
  if (savePending) {
    // The output went straight to the chosen file: nothing is to be moved.
    extract_->SavePending = 0;
    extract_->SavePath.clear();
    // After a failed save the window stays open, with the pending state already dropped.
    if (ready) {
      ShowOutputOnClose = 1;
      // At least one second: no lengths or a first length of 640 give 1000, while 7000 stays 7000.
      OutputLength = std::max(ClipLengthCount > 0 ? ClipLengths[0] : 0, 1000);
      // Relies on UpdateButtons having run above: in mode 2 it enables this button only if the
      // produced range differs from OrigStart and OrigEnd, so an unchanged clip is not modified.
      if (PreviewMode == 2) ModifyClipOnClose = BtnExtractAddClip->isEnabled() ? 1 : 0;
      RunWhenMainFormShown(this, [this] { CloseWindow(); });
    }
  }
}


}  // namespace orv
