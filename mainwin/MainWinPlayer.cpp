// The main window's player: making it and wiring its owner notices (state,
// selection, dropped files, frame skipping), the texts it shows, the produce
// buttons that follow its state, opening a file in it with the keyframe
// index, closing the media and taking the renderer's frames into the video
// area.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include "player/QueuedFrameCall.h"
#include "controls/KsTrackBar.h"
#include "controls/MovieTimeBar.h"
#include "filters/FilterChoice.h"
#include "foundation/Language.h"
#include "foundation/ProductTitle.h"
#include "foundation/TimeFuncs.h"
#include "mainwin/MainWin.h"
#include "mainwin/MainWinInternal.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/ViewMath.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "platform/NativePath.h"
#include "player/PlayerFilterChoice.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/ClipList.h"
#include "project/ProjectPlayer.h"

namespace orv {

namespace {

// The clip list's and project's view of the main window's player.
class PlayerAdapter : public ProjectPlayer {
 public:
  PlayerAdapter(SDXMediaPlayClass* p, std::function<void()> showPosition)
      : p_(p), showPosition_(std::move(showPosition)) {}
  QString FileName() const override { return p_->FileName; }
  double Duration() const override { return p_->Duration; }
  double SelStart() const override { return p_->SelStart; }
  double SelEnd() const override { return p_->SelEnd; }
  void SetSelEnd(double seconds) override { p_->SelEnd = seconds; }
  double LastPosition() const override { return p_->LastPosition; }
  bool SetPosition(double seconds) override { return p_->SetPosition(seconds); }
  void NotifySeeked() override {
    if (p_->OnSeeked) p_->OnSeeked(p_);
  }
  void UpdateSelectionBar() override { p_->UpdateSelectionBar(); }
  void UpdatePositionDisplay() override { showPosition_(); }
  void Close() override { p_->Close(0); }

 private:
  SDXMediaPlayClass* p_;
  std::function<void()> showPosition_;
};

}  // namespace

void TORVEWin::CreatePlayer() {
  player_ = std::make_unique<SDXMediaPlayClass>(1);
  SetPlayerTexts();
  SDXMediaPlayClass* p = player_.get();
  p->PositionLabel = CurrentTimeCap;
  p->StatusLabel = PlayStateMsg;
  p->ZoomLabel = PlayZoomMsg;
  p->VideoScrollBox = ScrBoxVideo;
  p->VideoPanel = PanVideo;
  static_cast<VideoPanelWidget*>(PanVideo)->player = p;
  playerAdapter_ = std::make_unique<PlayerAdapter>(p, [this] { UpdatePositionDisplay(); });
  CloseMedia(true, 0);
  p->AutoPlay = true;
  p->ZoomPercent = lastFitZoom_;
  p->Volume = PlayerVolumeForBar(VolumeMedia->Position());
  p->RendererWanted = CB_VideoRenderer->currentData().toInt();
  AudioRendererComboChange();
  // The subtitle switch is offered only when the subtitle filter is installed.
  const bool subtitles = p->FilterChoice && p->FilterChoice->Link() && p->FilterChoice->Link()->IsDirectVobSubInstalled();
  ChkLoadDirectVobSub->setEnabled(subtitles);
  if (auto* info = findChild<QWidget*>(QStringLiteral("Btn_VideoInfoDVS"))) info->setEnabled(subtitles);
  p->LoadSubtitleFilter = subtitles && ChkLoadDirectVobSub->isChecked() ? 1 : 0;
  p->OnStateChange = [this](SDXMediaPlayClass* s, int32_t state) { DXMPStateChange(s, state); };
  p->OnReopened = [this](SDXMediaPlayClass* s) {
    InstallLavHooks(s);
    ShowSpeedText();
  };
  p->OnPlayEnded = [](SDXMediaPlayClass*) {};
  p->OnProcAmpState = [this](SDXMediaPlayClass* s, int32_t kind) { DXMPProcAmpState(s, kind); };
  p->OnVideoFormatNotice = [this](SDXMediaPlayClass*, int32_t bit) { DXMPVideoFormatNotice(bit); };
  p->OnAspectNotice = [this](SDXMediaPlayClass*, int32_t x, int32_t y) { DXMPAspectNotice(x, y); };
  p->OnSelectionChange = [this](SDXMediaPlayClass*) {
    // The window keeps the seek bars itself, so it draws the selection on them.
    player_->ShowSelection(SeekTrack, Seek2Track);
    EnableProduceButtons();
  };
  p->OnDropFiles = [this](SDXMediaPlayClass*, QWidget* target, void* drop) {
    // The drop ends before the files open, so the desktop is not held.
    const QList<QUrl> urls = *static_cast<const QList<QUrl>*>(drop);
    QPointer<QWidget> into(target);
    QTimer::singleShot(0, this, [this, into, urls] {
      if (into) DropFiles(into, urls);
    });
  };
  // Frame skipping of fast playback lives in the splitter hooks; the rate
  // text shows whether skipping is on, so it is refreshed when that changes.
  const auto skipping = [](SDXMediaPlayClass* s) {
    bool f1 = false, f2 = false;
    GetLavSkipState(s, &f1, &f2);
    return f1 || f2;
  };
  p->OnSetSkipRate = [this, skipping](SDXMediaPlayClass* s, int32_t force, float rate) {
    if (s != player_.get()) return;
    if (force) {
      SetLavSkipRate(s, force, rate);
      return;
    }
    const bool before = skipping(s);
    SetLavSkipRate(s, 0, rate);
    if (skipping(s) != before) ShowSpeedText();
  };
  p->OnSkipNeeded = [this, skipping](SDXMediaPlayClass* s, float rate) {
    if (s != player_.get()) return false;
    const bool before = skipping(s);
    const bool needed = LavSkipNeeded(s, rate);
    if (skipping(s) != before) ShowSpeedText();
    return needed;
  };
  p->OnGetSkipState = [this](SDXMediaPlayClass* s, bool* f1, bool* f2) {
    if (s != player_.get()) return;
    bool a = false, b = false;
    GetLavSkipState(s, &a, &b);
    if (f1) *f1 = a;
    if (f2) *f2 = b;
  };
  p->OnUpdateSkip = [this, skipping](SDXMediaPlayClass* s, int32_t arg, float rate, bool* out1, bool* out2) {
    if (s != player_.get()) return false;
    const bool before = skipping(s);
    bool a = false, b = false;
    const bool answer = UpdateLavHooks(s, arg != 0, out1 ? out1 : &a, out2 ? out2 : &b, rate);
    if (skipping(s) != before) ShowSpeedText();
    return answer;
  };
  BindViewPlayer();
  // The seeking notices (OnSeeked, OnKeyNextFrame, OnAdjustSeekToKey,
  // OnWheelKeyStep) belong to the seek bars and are set there.
  WireSeekBarsToPlayer();
}

void TORVEWin::SetPlayerTexts() {
  if (!player_) return;
  player_->RestartText = QStringLiteral("This program need re-running because of previous important error.");
  // The player's own texts, in its order; a word the language file lacks
  // keeps its English form.
  static const char* const kWords[] = {"Media",   "Playback", "Information", "Change",    "Filter",
                                       "Decoder", "Video",    "Audio",       nullptr,     "Properties",
                                       "Current", "Supported", "Codec",      "Close",     "Apply",
                                       "Refresh", "Priority"};
  auto& t = player_->Texts;
  t[0] = QStringLiteral(" ");
  t[1] = QStringLiteral(" :");
  t[2] = QStringLiteral(" ...");
  for (size_t i = 0; i < std::size(kWords); ++i) {
    const QString word = kWords[i] ? QString::fromLatin1(kWords[i]) : QStringLiteral("Subtitles");
    const QString text = GetLangText(kWords[i] ? QStringLiteral("Base") : QStringLiteral("S1508"), word);
    t[3 + i] = text.isEmpty() ? word : text;
  }
  SetupFilterTab();
}

void TORVEWin::DXMPStateChange(SDXMediaPlayClass* sender, int32_t state) {
  if (sender != player_.get()) return;
  SDXMediaPlayClass* p = player_.get();
  const bool opened = p->IsOpened();
  auto enable = [this](const char* name, bool on) {
    if (auto* b = findChild<QWidget*>(QLatin1String(name))) b->setEnabled(on);
  };
  enable("BtnMediaClose", opened);
  enable("BtnPlay", p->IsStoppedOrPaused());
  enable("BtnPause", p->IsRunning());
  enable("BtnHome", p->CanGoToStart());
  for (const char* name : {"BtnEnd", "BtnPrior", "BtnNext"}) enable(name, p->CanStep());
  enable("BtnFullScreen", opened && p->VideoStreamCount > 0);
  enable("BtnShowKeyframe", opened);
  for (const char* name : {"BtnSelStart", "BtnGoToSelStart", "BtnGoToSelEnd"}) enable(name, p->CanMarkSelStart());
  enable("BtnSelEnd", p->CanMarkSelEnd());
  enable("BtnAddClip", opened);
  EnableProduceButtons();
  PlayPosTimer->stop();
  ChkPlayEndTimer->stop();
  if (state == 5 || state == 8) {
    PlayPosTimer->setInterval(150);
    PlayPosTimer->start();
    if (state == 5) ChkPlayEndTimer->start(50);
  }
  // Just opened: the Filter tab marks the filters the graph uses, and the
  // graph's renderer (a new one after a re-open) tells of its frames.
  if (state == 7) {
    MarkFiltersInUse();
    WatchVideoFrames();
  }
  SeekBarsStateChange(state);
}

void TORVEWin::EnableProduceButtons() {
  // Nothing is produced or previewed before start-up has finished (a
  // project or file of the command line is still coming in).
  const bool preview = startupDone_ && CanPreviewSelection(), produce = startupDone_ && CanProduce();
  if (auto* b = findChild<QWidget*>(QStringLiteral("BtnPreviewSelection"))) b->setEnabled(preview);
  for (const char* name : {"BtnProduceMda", "BtnProduceMda2"})
    if (auto* b = findChild<QWidget*>(QLatin1String(name))) b->setEnabled(produce);
}

void TORVEWin::CloseMedia(bool resetActiveClip, int settleMode) {
  setWindowTitle(GetProductTitle(true));
  PlayZoomMsg->setToolTip(QString());
  PlayStateMsg->setToolTip(QString());
  VideoFrameTimer->stop();
  UnwatchVideoFrames();
  ReleaseSnapshot();
  if (IsPlayerFullScreen()) SetPlayerFullScreen(false);
  ResetLavHookState();
  SeekBarsClosed();
  if (player_) player_->Close(settleMode);
  if (mediaInfo_) mediaInfo_->Clear();
  MarkFiltersInUse();
  if (resetActiveClip && clipList_) clipList_->SetActiveClip(nullptr);
  frameCount_ = -1;
  static_cast<VideoPanelWidget*>(PanVideo)->frame = QImage();
  PanVideo->update();
  PlayPosTimer->stop();
  ChkPlayEndTimer->stop();
  snapshotsEnabled_ = false;
  ShowSpeedText();
}

void TORVEWin::OpenInPlayer(const QString& fileName, bool moveTree) {
  SeekBarsClosed();
  if (!player_ || !orv::FileInfo(fileName).isFile()) {
    mediaInfo_->Clear();
    return;
  }
  StartMedia();
  bool wantRestart = false;
  if (player_->ShowRestartMessage(GetProductTitle(false), &wantRestart)) {
    if (wantRestart) {
      RestartAfterClose = true;
      close();
    }
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (mediaInfo_->FileName != fileName) ProbeMediaFile(fileName, mediaInfo_.get(), this);
  ShowFileInBrowser(fileName, moveTree);
  int32_t flags = 0;
  if (mediaInfo_->HasHevcVideo()) flags |= 1;
  if (mediaInfo_->HasPcmAudio()) flags |= 2;
  if (mediaInfo_->Seekable == 0) flags |= 0x100;
  player_->FileRotation = mediaInfo_->GetVideoRotation();
  player_->Open(fileName, flags, false);
  InstallLavHooks(player_.get());
  QApplication::restoreOverrideCursor();
  ArmSeekBarFocus();
  if (!player_->FileName.isEmpty() && player_->Graph) {
    const QString name = orv::FileInfo(fileName).fileName();
    setWindowTitle(name + QStringLiteral(" : ") + GetProductTitle(true));
    PlayZoomMsg->setToolTip(name);
    PlayStateMsg->setToolTip(name);
    LoadKeyframeIndex();
    frameCount_ = -1;
    WatchVideoFrames();
    VideoFrameTimer->start();
    ShowSpeedText();
  } else {
    mediaInfo_->Clear();
    if (!player_->FiltersAvailable) {
      // The Filter tab opens on the page of the first kind that is missing.
      PageCtlFile->setCurrentWidget(EnsureFilterTab());
      const char* page = !player_->HasSplitterChoice       ? "TabFtrSplitter"
                         : !player_->HasVideoDecoderChoice ? "TabFtrVideo"
                                                           : "TabFtrAudio";
      if (QWidget* w = findChild<QWidget*>(QLatin1String(page))) PageCtlFilter->setCurrentWidget(w);
    }
  }
}

void TORVEWin::LoadKeyframeIndex() {
  if (seekKeys_) seekKeys_->Reset();
  Seek2Track->KeyTimeClear();
  if (!seekKeys_ || !player_ || player_->FileName.isEmpty() || !player_->Graph || player_->SeekLocked ||
      !player_->Seekable)
    return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool wasPlaying = player_->IsPlaying();
  if (wasPlaying) player_->Pause(true);
  // MP4-family files other than plain MP4, and Windows Media files without
  // an index, take the generic index.
  const bool generic = (mediaInfo_->MediaT == kFamilyMp4 && mediaInfo_->MediaE != kSubTypeMp4) ||
                       (mediaInfo_->MediaT == kFamilyAsf && mediaInfo_->Seekable == 0);
  seekKeys_->SetMp4Handle(mediaInfo_->Mp4Handle);
  seekKeys_->Load(player_->FileName, player_->ContainerKind, SecondsToClipMs(player_->Duration), generic ? 1 : 0,
                  player_->ContainerSubKind);
  Seek2Track->ShowKeys = seekKeys_->Opened != 0 && seekKeys_->KeyMarkMode < 2;
  RefreshKeyMarks(false);
  if (wasPlaying) {
    player_->Play();
  } else {
    UpdatePositionDisplay();
  }
  QApplication::restoreOverrideCursor();
}

void TORVEWin::WatchVideoFrames() {
  if (!player_ || !player_->VideoRenderer || !VideoFrameNotify) return;
  // The call is cleared from the renderer before the renderer or the window
  // goes.
  VideoFrameNotify(player_->VideoRenderer, QueueOneCallPerBurst(this, &framePosted_, [this] { UpdateVideoFrame(); }));
}

void TORVEWin::UnwatchVideoFrames() {
  if (player_ && player_->VideoRenderer && VideoFrameNotify) VideoFrameNotify(player_->VideoRenderer, {});
}

void TORVEWin::UpdateVideoFrame() {
  if (!player_ || !player_->VideoRenderer || !VideoFrameSource) return;
  int64_t count = 0;
  QImage frame;
  if (!VideoFrameSource(player_->VideoRenderer, &count, &frame) || count == frameCount_) return;
  frameCount_ = count;
  static_cast<VideoPanelWidget*>(PanVideo)->frame = frame;
  PanVideo->update();
  // A standing player's position is the start of the picture it shows, and
  // the picture of a paused seek or step comes after the seek returned (and
  // after the display was updated from the sought time): the clock and the
  // bars move onto the picture as it arrives. A running player's position
  // tick keeps them current.
  if (player_->ShowsStandingPicture()) UpdatePositionDisplay();
}

}  // namespace orv
