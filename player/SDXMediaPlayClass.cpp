#include "player/SDXMediaPlayClass.h"

#include "player/CrashGuard.h"
#include "player/PlayerControlMath.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <mutex>
#include <utility>

#include "container/avi/AviReader.h"
#include "foundation/MessageBoxes.h"
#include "foundation/TimeFuncs.h"
#include "mediainfo/ContainerDetect.h"
#include "platform/dshow/GraphManager.h"
#include "platform/dshow/RendererFrame.h"
#include "platform/dshow/WindowMessages.h"
#include "platform/dshow/gst/PlaybackFilterInterfaces.h"
#include "player/PlayerInputHooks.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

// The filters of `graph` with each of their pins and the pin it is
// connected to, as identities: two equal lists mean that no filter came or
// went and no link changed in between.
std::vector<const void*> GraphLinks(IFilterGraph* graph) {
  std::vector<const void*> links;
  IEnumFilters* e = nullptr;
  if (!graph || FAILED(graph->EnumFilters(&e)) || !e) return links;
  IBaseFilter* f = nullptr;
  uint32_t got = 0;
  while (e->Next(1, &f, &got) == S_OK && got == 1) {
    links.push_back(f);
    PinList pins = FilterPins(f);
    for (IPin* pin : pins) {
      IPin* peer = nullptr;
      if (FAILED(pin->ConnectedTo(&peer))) peer = nullptr;
      links.push_back(pin);
      links.push_back(peer);
      if (peer) peer->Release();
    }
    f->Release();
  }
  e->Release();
  return links;
}

std::mutex gDeviceLock;
std::function<std::vector<AudioRendererDevice>()>& DeviceSource() {
  static std::function<std::vector<AudioRendererDevice>()> source;
  return source;
}

// Shows the hourglass while it lives (only where a GUI application exists
// and `wanted`).
class BusyCursor {
 public:
  explicit BusyCursor(bool wanted = true)
      : on_(wanted && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (on_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~BusyCursor() {
    if (on_) QGuiApplication::restoreOverrideCursor();
  }

 private:
  bool on_;
};

// Receives the graph's notification message on the user-interface thread.
class GraphNotifyTarget : public QObject {
 public:
  explicit GraphNotifyTarget(SDXMediaPlayClass* player) : player_(player) {}
  bool event(QEvent* e) override {
    if (e->type() == kGraphNotifyEvent) {
      player_->ProcessGraphEvents();
      return true;
    }
    if (e->type() == kVideoFilterNotifyEvent) {
      auto* m = static_cast<WindowMessageEvent*>(e);
      player_->HandleVideoFilterNotice(m->wParam(), m->lParam());
      return true;
    }
    return QObject::event(e);
  }

 private:
  SDXMediaPlayClass* player_;
};

// The handler FourCC of the first video stream of an AVI file; 0 when the
// file cannot be read or has no video.
uint32_t AviVideoHandler(const QString& path) {
  IAVIReadHandler* reader = nullptr;
  uint32_t handler = 0;
  if (CreateAVIReadHandlerSTD(&reader, path, {}, {}) == S_OK && reader) {
    if (IAVIReadStream* stream = reader->GetStream(streamtypeVIDEO, 0)) {
      AVISTREAMINFOW info{};
      if (stream->Info(&info, sizeof info) >= 0) handler = info.fccHandler;
      delete stream;
    }
  }
  ReleaseAVIReadHandler(&reader);
  return handler;
}

template <typename T>
void GuardedRelease(T*& p) {
  try {
    SafeRelease(p);
  } catch (...) {
    p = nullptr;
  }
}

// Whether the caller's reference to `p` is its only one.
bool OnlyReference(IUnknown* p) {
  try {
    p->AddRef();
    return p->Release() == 1;
  } catch (...) {
    return true;
  }
}

}  // namespace

void SetAudioRendererDeviceSource(std::function<std::vector<AudioRendererDevice>()> source) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  DeviceSource() = std::move(source);
}

std::vector<AudioRendererDevice> EnumAudioRendererDevices() {
  std::function<std::vector<AudioRendererDevice>()> source;
  {
    std::lock_guard<std::mutex> lock(gDeviceLock);
    source = DeviceSource();
  }
  return source ? source() : std::vector<AudioRendererDevice>{};
}

// --- Construction --------------------------------------------------------------------

SDXMediaPlayClass::SDXMediaPlayClass(int32_t filterChoiceId) {
  Texts[9] = QStringLiteral("Video");
  Texts[10] = QStringLiteral("Audio");
  Texts[11] = QStringLiteral("Subtitles");
  ScreenSaverCtrl = std::make_unique<SSysScrSaverCtrlClass>();
  Osd = std::make_unique<SDXMP_OSDClass>(this);  // on-screen display
  FilterChoiceOwned = std::make_unique<ListFilterChoice>();
  FilterChoice = FilterChoiceOwned.get();
  FilterChoiceId = filterChoiceId;
  if (QCoreApplication::instance()) {
    notifyTarget_ = new GraphNotifyTarget(this);
    notifyWindow_ = RegisterWindowTarget(notifyTarget_);
  }
  Close(0);
}

SDXMediaPlayClass::~SDXMediaPlayClass() {
  // The owner closes the player first; a graph left open is torn down here all the same.
  if (Graph) Close(0);
  if (notifyWindow_) UnregisterWindowTarget(notifyWindow_);
  delete notifyTarget_;
}

void SDXMediaPlayClass::Wait(int ms) {
  if (SleepFn) SleepFn(ms);
  else QThread::msleep(static_cast<unsigned long>(ms));
}

bool SDXMediaPlayClass::WaitFor(const std::function<bool()>& ready, int boundMs) {
  for (int waited = 0; !ready(); waited += kReadyPollMs) {
    if (waited >= boundMs) return false;
    Wait(kReadyPollMs);
  }
  return true;
}

bool SDXMediaPlayClass::VideoSizeKnown() {
  if (!Graph || !VideoRenderer) return true;  // no renderer: nothing to learn
  IBasicVideo2* bv = QueryAs<IBasicVideo2>(Graph, IID_IBasicVideo2);
  if (!bv) return true;
  int32_t w = 0, h = 0;
  const HRESULT hr = bv->GetVideoSize(&w, &h);
  bv->Release();
  // A graph that cannot tell the size at all will not learn it by waiting.
  return hr == E_NOTIMPL || (SUCCEEDED(hr) && w > 1 && h > 1);
}

bool SDXMediaPlayClass::GraphStateSettled() {
  FILTER_STATE s = State_Stopped;
  return !MediaControl || MediaControl->GetState(0, &s) == S_OK;
}

// --- Open, Close, Reopen ----------------------------------------------------------------

bool SDXMediaPlayClass::Open(const QString& fileName, int32_t openParam, bool keepSettings) {
  BusyCursor busy;
  const std::optional<KeptView> kept = std::exchange(keptView_, std::nullopt);
  int32_t rateWarning = RateWarningShown;
  int32_t v = VideoStreamChoice, a = AudioStreamChoice, s = SubtitleStreamChoice;
  const QStringList failed = FailedStreams;
  Close(1);
  if (keepSettings) {
    FailedStreams = failed;
    RateWarningShown = rateWarning;
    VideoStreamChoice = v;
    AudioStreamChoice = a;
    SubtitleStreamChoice = s;
  }
  OpenParam = openParam;
  bool result = false;
  if (!fileName.isEmpty()) {
    ContainerSubKind = -1;
    ContainerKind = DetectContainerType(fileName, &ContainerSubKind);
    IsAvi = ContainerKind == 1;
    IsAsf = ContainerKind == 2;
    if (BuildGraph(fileName)) {
      // The exact path: Reopen must open this very file again, whatever
      // blanks its name starts or ends with. Labels trim it for display.
      FileName = fileName;
      SetState(7);
      SetState(1);
      DecidePauseAroundLayout();
      result = true;
      // What plays is played; what cannot is named once per file (a re-open
      // that keeps the settings does not repeat it).
      if (!UnplayableStreams.isEmpty() && ShowOpenErrors && !keepSettings)
        AppMessage(QStringLiteral("Player"),
                   fileName + QStringLiteral("\r\n\r\n") +
                       QStringLiteral("These streams cannot be played, no decoder takes them :") +
                       QStringLiteral("\r\n") + UnplayableStreams.join(QStringLiteral("\r\n")),
                   2);
    }
  }
  if (result) {
    // A re-opened file shows the selection and goes on from the position it
    // had before it plays, not from its start until the next position tick.
    if (kept) {
      ReopenPosition = kept->position;
      ReopenSelStart = kept->selStart;
      ReopenSelEnd = kept->selEnd;
      RestoreReopenedView();
    }
    // Autoplay starts once the graph has settled in its state (it normally
    // has: the build leaves it stopped).
    WaitFor([this] { return GraphStateSettled(); }, 200);
    if (AutoPlay) {
      if (FullScreenWanted) SetFullScreen(true);
      Play();
    }
    LayoutPending = true;
    AsfStartFixPending = true;
  }
  return result;
}

void SDXMediaPlayClass::DecidePauseAroundLayout() {
  PauseAroundLayout = false;
  if (StateCode == 0 && FileName.isEmpty()) return;
  QString ext = orv::FileInfo(FileName).suffix().toUpper();
  // The old MPEG-4 variants in AVI decode wrongly when the window is re-laid
  // out under a running graph, as does every Windows Media file.
  if (ext == QLatin1String("AVI")) PauseAroundLayout = IsOldMpeg4Handler(AviVideoHandler(FileName));
  if (ext == QLatin1String("ASF") || ext == QLatin1String("WMV") || ext == QLatin1String("WM"))
    PauseAroundLayout = true;
}

bool SDXMediaPlayClass::BuildGraph(const QString& fileName) {
  SetState(6);
  HRESULT hr = E_FAIL;
  try {
    hr = RenderManual(fileName);
  } catch (...) {
    hr = E_FAIL;
  }
  HasSplitterChoice = HasVideoDecoderChoice = HasAudioDecoderChoice = FiltersAvailable = true;
  if (FAILED(hr)) {
    const QStringList unplayable = UnplayableStreams;
    if (FilterChoice) {
      HasSplitterChoice = FilterChoice->HasSplitterCandidates(ContainerKind, ContainerSubKind);
      HasVideoDecoderChoice = FilterChoice->HasVideoCandidates(VideoSubtypeKind);
      HasAudioDecoderChoice = FilterChoice->HasAudioCandidates(AudioSubtypeKind);
      FiltersAvailable = HasSplitterChoice && HasVideoDecoderChoice && HasAudioDecoderChoice;
    }
    ShowStatusText(QString());
    Close(1);
    if (!ShowRestartMessage(QStringLiteral("Player"), nullptr) && ShowOpenErrors) {
      QString text = fileName + QStringLiteral("\r\n\r\n") + QStringLiteral("Fail to open the file.");
      if (!unplayable.isEmpty())
        text += QStringLiteral("\r\n\r\n") + QStringLiteral("No decoder takes these streams :") +
                QStringLiteral("\r\n") + unplayable.join(QStringLiteral("\r\n"));
      if (!FiltersAvailable) text += QStringLiteral("\r\n\r\n") + QStringLiteral("Please, install filters.");
      AppMessage(QString(), text, 2);
    }
    return false;
  }
  MediaPosition = QueryAs<IMediaPosition>(Graph, IID_IMediaPosition);
  MediaSeeking = QueryAs<IMediaSeeking>(Graph, IID_IMediaSeeking);
  MediaControl = QueryAs<IMediaControl>(Graph, IID_IMediaControl);
  BasicVideo = QueryAs<IBasicVideo>(Graph, IID_IBasicVideo);
  if (IsAsf) OpenWmSyncReader(fileName);
  double d = 0;
  if (MediaPosition && SUCCEEDED(MediaPosition->get_Duration(&d))) {
    Duration = d;
    SelEnd = d;
    if (Duration > 0) SeekLocked = false;
    UpdateSelectionBar();
    TotalText = QStringLiteral(" / ") + FormatPlayerTime(static_cast<uint32_t>(std::max(0.0, Duration * 1000)));
    if (PositionLabel) PositionLabel->setText(FormatPlayerTime(0u) + TotalText);
  }
  // The picture size is read once the renderer knows its format.
  WaitFor([this] { return VideoSizeKnown(); }, 300);
  ReadVideoSize();
  ReadFrameRate(fileName);
  LayoutVideo(-1, -1);
  Seekable = CanSeekBothWays();
  ApplyColorControls();
  ApplyRate(false, nullptr);
  ApplyVolume();
  if (Osd && VideoRenderer) Osd->Attach(Graph, VideoRenderer);  // on-screen display
  return true;
}

HRESULT SDXMediaPlayClass::CreateGraph() {
  HRESULT hr = CreateFilterGraph(&Graph);
  if (SUCCEEDED(hr)) {
    MediaEvent = QueryAs<IMediaEventEx>(Graph, IID_IMediaEventEx);
    if (!MediaEvent) hr = E_NOINTERFACE;
  }
  if (SUCCEEDED(hr) && notifyWindow_) {
    // The player's own notification target takes the graph's message, also
    // when the owner hands no video panel.
    MediaEvent->SetNotifyWindow(notifyWindow_, WM_GRAPHNOTIFY, 0);
    MediaEvent->CancelDefaultHandling(EC_STATE_CHANGE);
  }
  if (FAILED(hr)) Close(0);
  return hr;
}

void SDXMediaPlayClass::Close(int mode) {
  // A player with no graph and nothing open has nothing slow to tear down:
  // no hourglass (the first one loads the cursor theme, which held the
  // window's start while the new player closed itself).
  BusyCursor busy(Graph != nullptr || StateCode != 0);
  bool wasOpen = StateCode != 0;
  if (MediaEvent) MediaEvent->SetNotifyWindow(0, 0, 0);
  try {
    double pos = 0;
    // Move off the very start before stopping; a file whose length is unknown
    // (or shorter than the step back from its end) is left where it is.
    if (MediaPosition && SUCCEEDED(MediaPosition->get_CurrentPosition(&pos)) && pos < 1.0) {
      if (Duration > 1.0) MediaPosition->put_CurrentPosition(1.0);
      else if (Duration > 0.01) MediaPosition->put_CurrentPosition(Duration - 0.01);
    }
  } catch (...) {
  }
  Stop(1, false, false);
  if (MediaControl) {
    try {
      ++StopRequests;
      MediaControl->Stop();
    } catch (...) {
    }
  }
  GuardedRelease(SourceFilter);
  GuardedRelease(VideoDecoder);
  GuardedRelease(AudioDecoder);
  GuardedRelease(SubtitleFilter);
  GuardedRelease(VideoTransformFilter);
  GuardedRelease(RateAudioFilter);
  GuardedRelease(BasicVideo);
  GuardedRelease(MediaControl);
  GuardedRelease(MediaSeeking);
  GuardedRelease(MediaPosition);
  GuardedRelease(MediaEvent);
  GuardedRelease(Splitter);
  if (Osd) Osd->Release();  // on-screen display: its timer stops before the renderer goes
  ReleaseRendererInterfaces();
  GuardedRelease(PresenterStats);  // own auxiliary filters (PlayerKestLink.cpp)
  GuardedRelease(VideoRenderer);
  GuardedRelease(AudioRenderer);
  // The graph lets go of the file and its windows when its last reference
  // goes, which is normally the player's: the release tears it down here. A
  // graph someone else holds as well is kept until the end of the close.
  IGraphBuilder* sharedGraph = nullptr;
  if (Graph && !OnlyReference(Graph)) std::swap(sharedGraph, Graph);
  GuardedRelease(Graph);

  ErrorAbortCount = 0;
  Buffering = false;
  PauseAroundLayout = false;
  ProcAmpState = 0;
  ProcAmpRetries = 0;
  LargeVideoMode = -1;
  AudioPassThrough = 0;
  Seeking = false;
  LastReseekPos = -0.1;
  StandingPos = -1;
  StandingLinks.clear();
  KeepAudioRenderer = false;
  AudioRendererName.clear();
  MaxRate = 4.0f;
  RateWarningShown = 0;
  UnplayableStreams.clear();
  FailedStreams.clear();
  RunRequests = PauseRequests = StopRequests = 0;
  RateCheckPos = 0;
  RateCheckTime = 0;
  FileName.clear();
  ContainerKind = ContainerSubKind = -1;
  IsAvi = IsAsf = UsesAsfReader = false;
  WmSyncReader.reset();
  WmVideoStream = 0;
  VideoSubtypeKind = AudioSubtypeKind = -1;
  SourceWidth = SourceHeight = VideoWidth = VideoHeight = 1;
  FrameRate = RendererFrameRate = 1.0f;
  FrameDuration = 0.0166;
  Duration = LastPosition = SelStart = SelEnd = 0;
  SeekLocked = true;
  Seekable = false;
  InLayout = false;
  LayoutPending = AsfStartFixPending = false;
  ReopenPosition = ReopenSelStart = ReopenSelEnd = 0;
  StreamInfoCount = 0;
  VideoStreamCount = AudioStreamCount = SubtitleStreamCount = 0;
  QuietStateChange = false;
  OpenParam = 0;
  HaaliRefused = 0;
  SplitterClsidInUse.clear();
  VideoDecoderClsidInUse.clear();
  AudioDecoderClsidInUse.clear();
  SubtitleFilterClsidInUse.clear();

  UpdateSelectionBar();
  TotalText = QStringLiteral(" / ") + FormatPlayerTime(0u);
  if (PositionLabel) PositionLabel->setText(FormatPlayerTime(0u) + TotalText);
  SetState(0);
  if (wasOpen) {
    if (OnAspectNotice) OnAspectNotice(this, 0, 0);
    // The next file (or whoever renames, moves or deletes this one) comes once
    // the graph has let go of it: at once when the player's reference was the
    // last; a graph still held elsewhere is given a bounded while to be let go.
    WaitFor([&] { return !sharedGraph || OnlyReference(sharedGraph); }, mode == 1 ? 300 : mode == 2 ? 500 : 10);
  }
  GuardedRelease(sharedGraph);
  if (VideoPanel) VideoPanel->update();
  if (OnProcAmpState) OnProcAmpState(this, ProcAmpState);
}

void SDXMediaPlayClass::Reopen() {
  if (StateCode == 0) return;
  BusyCursor busy;
  double pos = 0;
  GetPosition(&pos);
  keptView_ = KeptView{pos, SelStart, SelEnd};
  QString file = FileName;
  Open(file, OpenParam, true);
  keptView_.reset();
  if (OnReopened) OnReopened(this);
}

// --- State --------------------------------------------------------------------------------

void SDXMediaPlayClass::SetState(int32_t code) {
  StateCode = RequestedState = code;
  QString text;
  switch (code) {
    case 0:
      DisplayedState = 0;
      break;
    case 1:
    case 2:
    case 3:
      text = QStringLiteral("Stopped");
      DisplayedState = 1;
      UpdatePositionDisplay();
      break;
    case 4:
    case 8:
      text = QStringLiteral("Paused");
      DisplayedState = 4;
      UpdatePositionDisplay();
      break;
    case 5:
      text = Buffering ? QStringLiteral("Buffering...") : QStringLiteral("Playing...");
      DisplayedState = 5;
      break;
    case 6:
      text = QStringLiteral("Opening...");
      DisplayedState = 6;
      break;
    default:
      break;
  }
  ShowStatusText(text);
  if (!QuietStateChange && OnStateChange) OnStateChange(this, StateCode);
}

void SDXMediaPlayClass::ShowStatusText(const QString& text) {
  if (QuietStateChange) return;
  if (StatusLabel) {
    QString label;
    if (!FileName.trimmed().isEmpty()) {
      if (StatusShowsFileName)
        label = orv::FileInfo(FileName.trimmed()).fileName() + QStringLiteral(" : ") + text.trimmed();
      else
        label = text.trimmed();
    }
    StatusLabel->setText(label);
    StatusLabel->repaint();
  }
  UpdateZoomLabel();
}

void SDXMediaPlayClass::UpdateZoomLabel() {
  if (!ZoomLabel) return;
  int percent = 100;
  if (VideoPanel && VideoWidth > 1) {
    int width = VideoPanel->width();
    if (auto* scroll = qobject_cast<QScrollArea*>(VideoScrollBox.data())) {
      int range = scroll->horizontalScrollBar()->maximum() + scroll->viewport()->width();
      if (scroll->viewport()->width() < range && scroll->horizontalScrollBar()->maximum() > 0) width = range;
    }
    percent = static_cast<int>(width * 100.0 / VideoWidth + 0.5);
  }
  bool empty = !StatusLabel || StatusLabel->text().trimmed().isEmpty() || VideoWidth <= 1;
  ZoomLabel->setText(empty ? QString() : QStringLiteral("(%1%)").arg(percent));
  ZoomLabel->repaint();
}

// --- Playback control (what the lifecycle needs) -----------------------------------------

bool SDXMediaPlayClass::IsStoppedOrPaused() const {
  return StateCode == 1 || StateCode == 2 || StateCode == 3 || StateCode == 4 || StateCode == 8;
}

bool SDXMediaPlayClass::GetClock(double* seconds) {
  return MediaPosition && SUCCEEDED(MediaPosition->get_CurrentPosition(seconds));
}

bool SDXMediaPlayClass::GetPosition(double* seconds) {
  if (!GetClock(seconds)) return false;
  if (ShowsStandingPicture() && !Seeking) *seconds = ShownPictureStart(*seconds);
  return true;
}

double SDXMediaPlayClass::ShownPictureStart(double clock) {
  IRendererFrame* renderer = VideoRenderer ? QueryAs<IRendererFrame>(VideoRenderer, IID_IRendererFrame) : nullptr;
  if (!renderer) return clock;
  int64_t start = 0, length = 0;
  const HRESULT hr = renderer->GetCurrentFrameTime(&start, &length);
  renderer->Release();
  const double shownLength = length > 0 ? length / 1e7 : FrameDuration;
  if (hr != S_OK || start < 0 || !(shownLength > 0)) return clock;
  return PictureHoldingClock(clock, start / 1e7, shownLength);
}

bool SDXMediaPlayClass::SetPosition(double s) {
  if (SeekLocked || (!Seekable && s > 0) || Seeking) return false;
  Seeking = true;
  PresenterPrepareSeek();
  bool ok = MediaPosition && SUCCEEDED(MediaPosition->put_CurrentPosition(s));
  if (!ok && MediaSeeking) {
    int64_t pos = SecondsToRefTime(s);  // 64-bit and saturated: long files never wrap
    ok = SUCCEEDED(MediaSeeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  }
  Seeking = false;
  // A seek of a graph that does not run leaves it standing at the position.
  StandingPos = ok && RequestedState != 5 && s >= 0 ? s : -1;
  if (StandingPos >= 0) StandingLinks = GraphLinks(Graph);
  return ok;
}

bool SDXMediaPlayClass::CanSeekBothWays() {
  uint32_t caps = 0;
  if (!MediaSeeking || FAILED(MediaSeeking->GetCapabilities(&caps))) return false;
  return (caps & AM_SEEKING_CanSeekForwards) && (caps & AM_SEEKING_CanSeekBackwards);
}

HRESULT SDXMediaPlayClass::RunGraph(bool force) {
  if (!MediaControl) return E_FAIL;
  // The graph starts from the frame it shows; a Windows Media source keeps
  // its own position (a seek there costs a reload of the key sample).
  double pos = 0;
  if (!force && !IsAsf && GetClock(&pos)) {
    if (StandsAtSoughtPosition(pos)) LastReseekPos = pos;  // as if sought there again
    else ReapplyPosition(pos);
  }
  StandingPos = -1;
  RunRequests = std::max(RunRequests + 1, 1);
  HRESULT hr = MediaControl->Run();
  if (SUCCEEDED(hr)) RequestedState = 5;
  return hr;
}

HRESULT SDXMediaPlayClass::PauseGraph(bool force) {
  if (!MediaControl) return E_FAIL;
  double pos = -0.999;
  if (!force && !IsAsf) {
    double clock = 0;
    if (GetClock(&clock)) {
      double shownEnd = -1;
      pos = ShownPicturePosition(clock, &shownEnd);
      // A picture that ends at or before the position last applied, while
      // the clock still reads that position, is older than a seek still under
      // way (a step, then a quick second press that scrubs): the position
      // stands and the picture follows it, or the step would be undone.
      if (clock == LastReseekPos && pos < clock && shownEnd >= 0 && shownEnd <= clock + 0.001) pos = clock;
      // The picture on the screen can still be the one the graph was last
      // sought to (a short scrub, a busy machine) while the clock has moved
      // on; and a scrub, which starts with that seek, can end before the
      // graph reached it (the position read is then the seek's target while
      // the graph may already run past it). In both cases the position is
      // sought again, not taken as already applied.
      if (pos != clock || StateCode == 8) LastReseekPos = -0.1;
    }
  }
  ++PauseRequests;
  HRESULT hr = MediaControl->Pause();
  if (SUCCEEDED(hr)) RequestedState = 4;
  // The paused picture is the frame at the position the pause was asked at:
  // the start of the picture on the screen then, so that the position and
  // the picture agree (and a mark set there is a picture's start).
  if (pos > -0.1) ReapplyPosition(pos);
  return hr;
}

double SDXMediaPlayClass::ShownPicturePosition(double clock, double* shownEnd) {
  IRendererFrame* renderer = VideoRenderer ? QueryAs<IRendererFrame>(VideoRenderer, IID_IRendererFrame) : nullptr;
  if (!renderer) return clock;
  int64_t start = 0, length = 0;
  const HRESULT hr = renderer->GetCurrentFrameTime(&start, &length);
  renderer->Release();
  if (hr != S_OK) return clock;
  const double shownLength = length > 0 ? length / 1e7 : FrameDuration;
  if (shownEnd && start >= 0 && shownLength > 0) *shownEnd = start / 1e7 + shownLength;
  return PausedPosition(clock, start / 1e7, length > 0 ? length / 1e7 : -1, FrameDuration);
}

bool SDXMediaPlayClass::StandsAtSoughtPosition(double s) {
  // Positions are read back in 100-ns units.
  return StandingPos >= 0 && std::abs(s - StandingPos) < 1e-6 && GraphLinks(Graph) == StandingLinks;
}

bool SDXMediaPlayClass::ReapplyPosition(double s) {
  if (!MediaControl) return false;
  if (s == LastReseekPos) return true;
  LastReseekPos = s;
  // Seen as paused for the seek, so that it does not pause a running graph itself.
  const int32_t state = StateCode;
  StateCode = 4;
  const bool ok = SetPosition(s);
  StateCode = state;
  return ok;
}

HRESULT SDXMediaPlayClass::StopGraph() {
  if (!MediaControl) return E_FAIL;
  ++StopRequests;
  StandingPos = -1;
  HRESULT hr = MediaControl->Stop();
  if (SUCCEEDED(hr)) RequestedState = 1;
  return hr;
}

bool SDXMediaPlayClass::Play() {
  QuietStateChange = false;
  if (!IsStoppedOrPaused()) return false;
  double pos = 0;
  if (ScreenSaverCtrl) ScreenSaverCtrl->Suppress();
  UpdateSelectionBar();
  if (GetPosition(&pos) && SelEnd > 0 && pos >= SelEnd) {
    if (PlayOnFromSelStart) SeekForLoop(SelStart);
    else SetPosition(SelStart);
    if (OnSeeked) OnSeeked(this);
    if (!PlayOnFromSelStart) {
      UpdatePositionDisplay();
      return false;
    }
  }
  // Frames skipped at a fast rate play no sound: the audio renderer goes out
  // before the run, and the fast rate comes back once the graph runs.
  bool restoreAfterRun = false;
  if (OnGetSkipState) {
    bool skip1 = false, skip2 = false;
    OnGetSkipState(this, &skip1, &skip2);
    if ((skip1 || skip2) && AudioRenderer && HasUpstreamFilter(AudioRenderer)) {
      if (!KeepAudioRenderer) RemoveAudioRenderer(true);
      restoreAfterRun = true;
    }
  }
  // A rate that a pause brought back to normal is set again.
  if (!restoreAfterRun) RestoreRate(false);
  const bool fromStopped = StateCode == 1;
  const bool ran = SUCCEEDED(RunGraph(false));
  if (restoreAfterRun) RestoreRate(false);
  if (!ran) return false;
  // Outside code (decoders, splitters) runs from here on: the crash guard is armed.
  if (fromStopped) ArmCrashGuard(this);
  SetState(5);
  return true;
}

bool SDXMediaPlayClass::Pause(bool quiet) {
  if (StateCode != 5) return true;
  QuietStateChange = quiet;
  if (ScreenSaverCtrl) ScreenSaverCtrl->Restore();
  bool ok = MediaControl && SUCCEEDED(PauseGraph(false));
  if (ok) SetState(4);
  // A paused graph runs at the normal rate with every frame delivered; the
  // fast rate comes back with the next Play.
  RestoreRate(true);
  return ok;
}

bool SDXMediaPlayClass::BeginScrub() {
  if (StateCode == 8) return true;
  if (!IsStoppedOrPaused()) return false;
  // A scrub shows every frame: it runs at the normal rate.
  RestoreRate(false);
  if (SUCCEEDED(RunGraph(false))) {
    SetState(8);
    return true;
  }
  RestoreRate(true);
  return false;
}

bool SDXMediaPlayClass::NextFrameCommand(uint32_t now, uint32_t* lastStamp, QTimer* stopTimer) {
  const uint32_t since = TimeDiff(*lastStamp, now);
  *lastStamp = now;
  if (since < 90 && BeginScrub()) {
    stopTimer->stop();
    stopTimer->setInterval(100);
    stopTimer->start();
    return false;
  }
  StepForward(2, true);
  return true;
}

bool SDXMediaPlayClass::EndScrub() {
  if (StateCode != 8) return false;
  const bool ok = MediaControl && SUCCEEDED(PauseGraph(false));
  if (ok) SetState(4);
  RestoreRate(true);
  return ok;
}

bool SDXMediaPlayClass::DragPause(bool begin) {
  if (!MediaControl) return false;
  if (begin) return StateCode == 5 ? SUCCEEDED(PauseGraph(true)) : true;
  if (StateCode == 5 && FAILED(RunGraph(true))) {
    SetState(4);
    return false;
  }
  return true;
}

bool SDXMediaPlayClass::SeekForLoop(double s) {
  bool changed = false;
  if (OnAdjustSeekToKey) OnAdjustSeekToKey(this, &s, &changed);
  if (!changed) AdjustToWmvKeyframe(&s);
  return SetPosition(s);
}

bool SDXMediaPlayClass::LoopFromSelStart() {
  if (!Seekable) return false;
  const double target = HasSelection() ? SelStart : 0;
  LastReseekPos = -0.1;
  if (!SeekForLoop(target)) return false;
  if (OnSeeked) OnSeeked(this);
  UpdatePositionDisplay();
  if (!MediaControl || FAILED(RunGraph(true))) return false;
  SetState(5);
  return true;
}

bool SDXMediaPlayClass::Stop(int mode, bool rewind, bool quiet) {
  if (!IsActive()) return false;
  QuietStateChange = quiet;
  if (ScreenSaverCtrl) ScreenSaverCtrl->Restore();
  if (!MediaControl) return false;
  bool ok;
  if (mode == 1) {
    ok = SUCCEEDED(StopGraph());
    if (ok) {
      int32_t code = 0;
      if (MediaEvent) MediaEvent->WaitForCompletion(0, &code);
      SetState(1);
    }
  } else {
    ok = SUCCEEDED(PauseGraph(rewind));
    if (ok) SetState(2);
  }
  if (rewind) {
    double target = HasSelection() ? SelStart : 0;
    AdjustToWmvKeyframe(&target);
    SetPosition(target);
    if (OnSeeked) OnSeeked(this);
    UpdatePositionDisplay();
  }
  return ok;
}

void SDXMediaPlayClass::ApplyVolume() {
  if (!Graph) return;
  IBasicAudio* audio = QueryAs<IBasicAudio>(Graph, IID_IBasicAudio);
  if (!audio) return;
  Volume = std::clamp(Volume, -10000, 0);
  audio->put_Volume(Muted ? -10000 : Volume);
  audio->Release();
}

void SDXMediaPlayClass::HandleEndOfMedia() {
  if (StateCode == 5 && PlayOnFromSelStart) {
    // Loop: play on from the selection start (or the start).
    if (!LoopFromSelStart()) SetState(3);
  } else {
    Stop(2, true, false);
    SetState(3);
  }
  if (OnPlayEnded) OnPlayEnded(this);
}

}  // namespace orv
