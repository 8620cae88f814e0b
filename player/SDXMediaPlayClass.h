#pragma once
// The media player: one object per player panel. It plays one file at a time
// in a filter graph that it builds itself, filter by filter (renderers first,
// then the source and splitter chosen for the container, then the decoders
// chosen for the selected video and audio streams), owns that graph and every
// reference taken from it, drives the labels its owner hands it and reports
// back only through its owner notices.
//
// Everything runs on the user-interface thread.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <Qt>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controls/KsTrackBar.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/GraphControl.h"
#include "player/PlayerFilterChoice.h"
#include "player/PlayerOsd.h"
#include "player/ScreenSaverCtrl.h"
#include "player/WmKeyReader.h"

class QLabel;
class QObject;
class QTimer;
class QPainter;
class QImage;
class QWidget;

namespace orv {

class SDXMediaPlayClass;
class IVideoProcAmp;
class IKestPresenterStats;

// The program's full-screen background window, as the player drives it: the
// owner installs a factory (SDXMediaPlayClass::CreateFullScreenWindow) that
// makes one; the player creates it at the first full-screen use.
class PlayerFullScreenWindow {
 public:
  virtual ~PlayerFullScreenWindow() = default;
  // The window that takes the keys while full screen (the video panel).
  virtual void SetKeyTarget(QWidget* target) = 0;
  // StartFullScreen brings the window to the front in one round instead of several.
  virtual void SetForceForegroundOnce(bool once) = 0;
  virtual void ShowAndUpdate() = 0;
  virtual void ForceForeground() = 0;
  // Re-parents the panel into the window: aligned to its client area, or
  // sized to the picture (FitVideoSize) and centred.
  virtual void TakeVideoPanel(QWidget* panel, int32_t videoWidth, int32_t videoHeight, bool clientAligned) = 0;
  // Puts the panel back into the scroll box with its former placement.
  virtual void ReturnVideoPanel(QWidget* panel, QWidget* scrollBox) = 0;
  virtual void StartFullScreen(QWidget* seekBar) = 0;
  virtual void StopFullScreen() = 0;
  virtual void Close() = 0;
  virtual bool IsShown() const = 0;
};

// Where the renderer puts the picture inside the video panel: the part of
// the picture shown (fractions 0..1 of its width and height), the panel
// rectangle it fills and whether the picture keeps its aspect there.
struct VideoPlacement {
  double sourceLeft = 0, sourceTop = 0, sourceRight = 1, sourceBottom = 1;
  int32_t destLeft = 0, destTop = 0, destWidth = 0, destHeight = 0;
  bool keepAspect = false;
};

// One item of a menu the player builds (the "Select Stream" menu); the owner
// shows it with whatever menu widget it uses.
struct PlayerMenuItem {
  QString caption;
  int tag = 0;
  bool checked = false;
  bool enabled = true;
  std::function<void(PlayerMenuItem&)> onClick;
  std::vector<PlayerMenuItem> items;
};

// Class ids the player creates or compares, as CLSID texts.
namespace PlayerClsid {
inline const char* const AsfReader = "{187463A0-5BB7-11d3-ACBE-0080C75E246E}";
inline const char* const AviSplitter = "{1B544C20-FD0B-11CE-8C63-00AA0044B51E}";
inline const char* const LavSplitter = "{171252A0-8820-4AFE-9DF8-5C92B2D66B04}";
inline const char* const HaaliSplitter = "{564FD788-86C9-4444-971E-CC4A243DA150}";
inline const char* const LavVideoDecoder = "{EE30215D-164F-4A92-A4EB-9D4C13390F9F}";
inline const char* const LavAudioDecoder = "{E8E73B6B-4CB3-44A4-BE99-4F7BCB96E491}";
inline const char* const WmVideoDmo = "{82D353DF-90BD-4382-8BC2-3F6192B76E34}";
inline const char* const Mpeg4sDmo = "{2A11BAE2-FE6E-4249-864B-9E9ED6E8DBC2}";
inline const char* const WmAudioDmo = "{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}";
inline const char* const Mp3Dmo = "{BBEEA841-0A63-4F52-A7AB-A9B3A84ED38A}";
inline const char* const ScreenVideoDmo = "{7BAFB3B1-D8F4-4279-9253-27DA423108DE}";
inline const char* const MsMpeg4Dmo = "{F371728A-6052-4D47-827C-D039335DFE0A}";
inline const char* const MsMpeg4v3Dmo = "{CBA9E78B-49A3-49EA-93D4-6BCBA8C4DE07}";
inline const char* const DmoWrapper = "{94297043-BD82-4DFD-B0DE-8177739C6D20}";
// The video decoder that is refused above rate 1.00 and looked up after rendering.
inline const char* const RateLimitedVideoDecoder = "{04FE9017-F873-410E-871E-AB91661A4EF7}";
inline const char* const VideoRenderer = "{70E102B0-5556-11CE-97C0-00AA0044B51E}";
}  // namespace PlayerClsid

// One output device of the audio renderer category, in enumeration order.
struct AudioRendererDevice {
  QString friendlyName;
  CLSID clsid = GUID_NULL;
  std::function<HRESULT(IBaseFilter**)> create;
};
// The devices the player walks for its audio renderer; the program installs
// the back end's enumeration, tests their own. Without one there is no device.
void SetAudioRendererDeviceSource(std::function<std::vector<AudioRendererDevice>()> source);
std::vector<AudioRendererDevice> EnumAudioRendererDevices();

// Whether the filter has a connected input pin and a connected output pin.
bool BothPinsConnected(IBaseFilter* filter);

class SDXMediaPlayClass {
 public:
  explicit SDXMediaPlayClass(int32_t filterChoiceId);
  virtual ~SDXMediaPlayClass();
  SDXMediaPlayClass(const SDXMediaPlayClass&) = delete;
  SDXMediaPlayClass& operator=(const SDXMediaPlayClass&) = delete;

  // --- Media lifecycle --------------------------------------------------------
  bool Open(const QString& fileName, int32_t openParam, bool keepSettings);
  void Close(int mode);
  void Reopen();
  bool BuildGraph(const QString& fileName);
  HRESULT CreateGraph();
  void SetState(int32_t code);
  void ShowStatusText(const QString& text);
  void UpdateZoomLabel();

  // --- Graph building ----------------------------------------------------------
  HRESULT RenderManual(const QString& file);
  bool ShowRestartMessage(const QString& caption, bool* wantRestart);
  HRESULT ConnectFilters(IBaseFilter* from, IBaseFilter* to, bool intelligent);
  HRESULT ConnectPinToFilter(IPin* outPin, IBaseFilter* to, bool intelligent);
  HRESULT RenderFreeOutputs(IBaseFilter* filter, bool recurse);
  void RemoveDownstream(IBaseFilter* filter, bool alsoFilter);
  void RemoveDownstreamOfPin(IPin* pin);
  void RemoveFilterUnlessOwn(IBaseFilter* filter);
  void ReAddFilter(IBaseFilter* filter);
  void GetConnectedPins(IBaseFilter* filter, IPin** inputPin, IPin** outputPin);
  void GetNeighbourFilters(IBaseFilter* filter, IBaseFilter** upFilter, IBaseFilter** downFilter);
  bool HasUpstreamFilter(IBaseFilter* filter);
  bool IsFilterInGraph(IBaseFilter* filter, QString* name);
  bool FindFilterByClsid(const QString& clsidText, IBaseFilter** filter);

  // --- Source and splitter -------------------------------------------------------
  HRESULT AddSourceAndSplitter(const QString& file);
  IBaseFilter* AddAsfReader(const QString& file);
  IBaseFilter* AddFileSource(const QString& file);
  // --- Windows Media key samples (PlayerWmKeys.cpp) ------------------------------
  void OpenWmSyncReader(const QString& fileName);
  int64_t WmKeySampleTime(int64_t ms) const;
  void AdjustToWmvKeyframe(double* seconds) const;
  int64_t NextWmvKeyPosition(int64_t ms) const;
  IBaseFilter* AddChosenSplitter(const QString& file, IBaseFilter* source);
  int32_t GetSelectedStreamType(IBaseFilter* splitter, bool video);
  HRESULT CheckH264PictureSize(IBaseFilter* splitter);
  HRESULT CheckVideoOutput(IBaseFilter* splitter);
  IBaseFilter* FindFilterAfterSource(IBaseFilter* source);
  // The graph name of a file source: the file's name, shortened to 40 characters.
  static QString SourceDisplayName(const QString& file);

  // --- Audio renderer and streams ------------------------------------------------
  void AddAudioRenderer(bool addToGraph);
  void DropUnconnectedAudioRenderer();
  void FindAudioRenderer();
  void FindVideoRenderer();
  void CollectStreamInfo();
  void BuildStreamMenu(PlayerMenuItem& menuItem, std::function<void(PlayerMenuItem&)> onClick);
  void OnFilterMenuClick(const PlayerMenuItem& sender);
  // Enables stream `index` of the splitter's stream selection whose type the
  // path below its kind's pin cannot take (or whose pin has no path): that
  // path is taken down while the graph is stopped and built for the new type
  // as the open builds it. False (nothing done) when the path takes the type
  // or the splitter has no pin of that kind. A new track no decoder takes is
  // named as the open names such a stream; the other streams play on.
  bool SwitchStreamRebuildingPath(IAMStreamSelect* select, int32_t index, const AM_MEDIA_TYPE& type);

  // --- Decoders ------------------------------------------------------------------
  HRESULT AddStreamDecoder(IBaseFilter* splitter, bool video);
  IPin* GetSelectedStreamPin(IBaseFilter* splitter, bool video, GUID* subtype);
  bool IsInputConnected(IBaseFilter* filter);
  void RenderRemainingStreams(IBaseFilter* splitter);
  // The picture and sound streams of the open file that cannot play: those
  // the splitter offers no pin for (no decoder here takes them) and the
  // selected ones whose pin stayed unconnected. Answers whether any picture
  // or sound stream of the splitter is connected.
  bool CollectUnplayableStreams(IBaseFilter* splitter);
  // A stream whose path failed while the graph ran (its decoder gave up, a
  // filter refused its format): takes the failures the graph recorded, cuts
  // each failed stream's path out of the graph so that the other streams
  // play on (or, with none left, stops playback), and names each stream
  // once per file with what happened. True when the failure just reported
  // belongs to such a stream (or waits for the box naming earlier ones), so
  // that it does not count toward the fourth-error stop.
  bool HandleStreamFaults();
  // The splitter's output pin at the head of the path `pin` belongs to (a
  // reference), or null when the path does not lead back to the splitter.
  IPin* SplitterPinOfPath(IPin* pin);
  // How the user is told of the stream a splitter output pin carries: the
  // splitter's own line for it, else its kind and format.
  QString StreamNameOfPin(IPin* pin);
  // Takes everything below the splitter's output `pin` out of the graph
  // (the player's own filters stay, unconnected; a renderer left without
  // input leaves), with the graph stopped meanwhile and back in its state.
  void CutStreamPath(IPin* pin);
  bool IsSplitterAsChosen();
  bool IsVideoDecoderAsChosen();
  bool IsAudioDecoderAsChosen();
  bool ShowFilterProperties(const QString& clsidText, bool show, QWidget* ownerWindow);
  static bool IsDecoderDmo(const QString& clsidText);
  static QString RefineDmoClsid(const QString& clsidText, uint32_t fourcc);
  static IBaseFilter* CreateDmoDecoder(const QString& clsidText);

  // --- Video renderer (PlayerVideoWindow.cpp) --------------------------------------
  // The renderer chain of RendererWanted (legacy codes below 10 are mapped
  // first); sets RendererInUse.
  void AddVideoRenderer();
  void DropUnconnectedVideoRenderer();
  void PlaceVideoWindow(QWidget* panel, bool fullScreen);
  void RepaintVideo(QWidget* scrollBox, QWidget* panel, bool fromPaint);
  void RefreshPicture();
  void SetColorControls(int32_t brightness, int32_t contrast, int32_t hue, int32_t saturation);
  void ApplyColorControls();
  void SetKeepAspect(int32_t on);
  bool UseLargeVideoMode();
  HRESULT ReadVideoSize();
  HRESULT ReadFrameRate(const QString& fileName);
  bool IsRendererFullScreen();
  void SetRendererFullScreen(bool on);
  // The CLSID text of a renderer code; a code below 1 means the one in use
  // (or wanted, without a renderer).
  QString GetRendererClsid(int32_t code) const;
  // Paints `frame` into the video panel's painter with the current placement.
  void PaintVideoFrame(QPainter& painter, const QImage& frame) const;

  // --- Video window layout and full screen (PlayerVideoWindow.cpp) ----------------
  // The largest size of the video's proportions inside container's client
  // area (a scroll area's without its scroll bars).
  static bool FitVideoSize(QWidget* control, QWidget* container, int32_t videoWidth, int32_t videoHeight,
                           int32_t* width, int32_t* height);
  // The point of the video shown in the middle of the scroll box (fractions
  // of the scroll ranges); a direction without scrolling is left untouched.
  void GetScrollCentre(double* horizontal, double* vertical);
  // Sizes and places the video panel for ZoomPercent; a centre outside (0, 1]
  // keeps the present one.
  void LayoutVideo(double horizontalCentre, double verticalCentre);
  bool IsFullScreen();
  void SetFullScreen(bool on);

  // --- Mute and the audio renderer (PlayerAudioMute.cpp) -----------------------------
  void ApplyMute(bool restart);
  void ProbeAudioConnection();
  void RemoveAudioRenderer(bool restart);
  void RestoreAudioRenderer(bool restart);

  // --- Rate (PlayerRate.cpp) ------------------------------------------------------
  bool CanSeekForward();
  bool SetGraphRate(double rate);
  // Applies Rate (written by the owner first); may lower it. `refused` is set
  // when a filter in use cannot play the rate and the file should be re-opened.
  bool ApplyRate(bool restartAudio, int32_t* refused);
  bool RestoreRate(bool pausing);
  void ApplyRateCapped(bool fromSkip, double rate);
  void ReapplyTargetRate();
  void ShowRateOsd();

  // --- Graph events, position display, volume texts (PlayerEvents.cpp) ----------------
  // The owner's position tick.
  void OnTimer();
  void UpdatePositionDisplay();
  // Draws the selection on a main seek bar and its 10-second bar (either may be null).
  void ShowSelection(TKsTrackBar* seekBar, TKsTrackBar* seekBar2) const;
  // The graph's state within timeoutMs (0: no limit on retries of 10 ms).
  HRESULT GetGraphState(FILTER_STATE* state, int32_t timeoutMs);
  void ShowWaveVolume(int32_t value);
  void ShowPlayerVolume();
  void ShowOsdText(const QString& text, int32_t kind, int32_t durationMs);

  // --- Playback control (the part the lifecycle needs) ---------------------------
  bool IsOpened() const { return StateCode != 0; }
  bool IsPlaying() const { return StateCode == 5; }
  bool IsStoppedOrPaused() const;
  bool IsActive() const { return StateCode == 4 || StateCode == 5 || StateCode == 8; }
  bool Play();
  bool Pause(bool quiet);
  bool Stop(int mode, bool rewind, bool quiet);
  HRESULT RunGraph(bool force);
  HRESULT PauseGraph(bool force);
  // The start of the picture the video renderer shows when the clock at
  // `clock` is in it (or just past it); the clock's position otherwise.
  // `shownEnd`, when given, receives the end of the picture shown (left as
  // it is when no picture is shown).
  double ShownPicturePosition(double clock, double* shownEnd = nullptr);
  // The start of the picture the video renderer shows when `clock` lies in
  // it (from a millisecond before its start); `clock` otherwise.
  double ShownPictureStart(double clock);
  HRESULT StopGraph();
  // Runs a stopped or paused graph as a scrub (state 8) at the normal rate;
  // EndScrub pauses it again (state 4) and gives back the fast rate.
  bool BeginScrub();
  bool EndScrub();
  // One "next frame" command at the millisecond stamp `now`: one that comes
  // less than 90 ms after the one before (`*lastStamp`, which it updates: a
  // held key or button, quick clicks) runs the graph as a scrub and restarts
  // `stopTimer` at 100 ms, whose timeout is to call EndScrub; a slower one
  // steps one frame. Answers whether it stepped.
  bool NextFrameCommand(uint32_t now, uint32_t* lastStamp, QTimer* stopTimer);
  // Seeks to s again unless the last re-seek went there: a graph paused or
  // run from a position shows exactly that frame.
  bool ReapplyPosition(double seconds);
  // Whether the graph stands where a seek made while it did not run put it:
  // it has not run or stopped since, its filters and their links are those
  // of then, and `seconds` is that seek's position. A run from there needs
  // no seek of its own: the graph shows exactly that frame already, and a
  // second seek to it would only decode the pictures from the keyframe on
  // once more before playback starts.
  bool StandsAtSoughtPosition(double seconds);
  // Whether the graph stands (paused, or stopped after a pause) and is not
  // about to run: its position is then the start of the picture it shows.
  bool ShowsStandingPicture() const {
    return (StateCode == 2 || StateCode == 3 || StateCode == 4) && RequestedState != 5;
  }
  // A drag of a seek bar: begin pauses a playing graph (the state stays
  // playing), end runs it again.
  bool DragPause(bool begin);
  // Seeks for a loop: the owner may move the target onto a keyframe.
  bool SeekForLoop(double seconds);
  // Plays on from the selection start (or the start) at the end of media.
  bool LoopFromSelStart();
  // The position. On a graph that stands (paused, stopped or ended) it is
  // the start of the picture on the screen when the graph's clock lies in
  // that picture: a seek into the middle of a picture (a click on the seek
  // bar) stands at the picture's start, which the marks then take.
  bool GetPosition(double* seconds);
  // The graph's own clock, as the seeks left it.
  bool GetClock(double* seconds);
  bool SetPosition(double seconds);
  bool CanSeekBothWays();
  void ApplyVolume();

  // --- Transport, steps and selection (PlayerTransport.cpp) ----------------------
  bool IsRunning() const { return StateCode == 5; }
  bool CanGoToStart() const { return !SeekLocked && StateCode != 0 && StateCode != 5; }
  bool CanStep() const { return CanGoToStart() && Seekable; }
  bool CanMarkSelStart() const { return !SeekLocked && Seekable && StateCode != 0; }
  bool CanMarkSelEnd() const { return !SeekLocked && StateCode != 0; }
  bool HasSelection() const { return Duration > 0 && SelStart < SelEnd; }
  bool GoToStart();
  bool GoToEnd();
  bool GoToSelStart();
  bool GoToSelEnd();
  // unit: 1 one second, 2 one frame, (s << 16) | 3 s seconds.
  bool StepBack(int32_t unit, bool updateDisplay);
  bool StepForward(int32_t unit, bool updateDisplay);
  bool MarkSelStart();
  bool MarkSelEnd();
  // The selection on SeekBar and SeekBar2, then OnSelectionChange.
  void UpdateSelectionBar();
  // The selection drawn on a 10-second bar from its key window; the bar's
  // selection colour item follows the main bar's.
  void ShowFineBarSelection(TKsTrackBar* mainBar, TKsTrackBar* fineBar) const;
  // The interval of the owner's position tick; false when it may idle.
  bool GetTimerInterval(int32_t* intervalMs);

  // --- Keys (PlayerInput.cpp) ------------------------------------------------------
  // The player's keys: Home/End jump, Page keys step a second, arrows step a
  // frame (a second with Ctrl), any other key toggles play and pause. Answers
  // true (pass the key on) only for an unlisted key with a modifier down.
  bool HandlePlayerKey(int qtKey, Qt::KeyboardModifiers modifiers);
  // Takes every queued graph event (the graph's notification message).
  void ProcessGraphEvents();
  // A notice of the video transform filter (wParam 1 format bit, 2 aspect).
  void HandleVideoFilterNotice(uint64_t wParam, int64_t lParam);
  void HandleEndOfMedia();

  // --- Own auxiliary filters: video transform, audio tempo, subtitles, fast-rate control
  // (PlayerKestLink.cpp) ---------------------------------------------------------------
  void AddVideoTransformFilter(bool force);
  // False without graph or filter, and when the filter could not be
  // connected (the previous path is rendered again without it).
  // What linking an auxiliary filter begins with: the graph stopped when
  // `restart` (answers whether it was playing), and the filters the filter
  // goes between (its neighbours, or those of the renderer when it is not
  // in the path yet). Both are held references.
  bool BeginAuxiliaryLink(IBaseFilter* filter, IBaseFilter* renderer, bool restart, IBaseFilter** up,
                          IBaseFilter** down);
  bool LinkVideoTransformFilter(bool restart);
  bool ApplyVideoFilterFormatChange();
  // False when the change could not reach the picture (the filter did not connect).
  bool SetRotation(int32_t rotateModeOn, int32_t rotateMode, int32_t flip, int32_t mirror, int32_t aspectRatioMode,
                   bool relink);
  void SetRotateFormats(uint32_t mask);
  uint32_t MaskRotateFormats(uint32_t mask) const;
  void AddRateAudioFilter();
  bool LinkRateAudioFilter(bool restart);
  void SetAudioFilterRate(double rate);
  void RefreshAudioFilter();
  void AddSubtitleFilter();
  void DisableUnconnectedSubtitleFilter();
  // Takes the renderer's statistics interface when it offers one.
  void AttachPresenterStats();
  void PresenterPrepareSeek();
  bool AdaptFastRate();
  // The video transform library; empty: libkestvf.so in the program's folder.
  QString VideoFilterModulePath;
  void* VideoFilterModule = nullptr;  // loaded once, kept for the process
  IKestPresenterStats* PresenterStats = nullptr;
  // --- end of own auxiliary filters ------------------------------------------------

  // --- Fields ------------------------------------------------------------------------
  int32_t ErrorAbortCount = 0;
  bool Buffering = false;
  bool PauseAroundLayout = false;
  int32_t ProcAmpState = 0;

  IBaseFilter* SourceFilter = nullptr;
  IBaseFilter* VideoDecoder = nullptr;
  IBaseFilter* AudioDecoder = nullptr;
  IBaseFilter* SubtitleFilter = nullptr;
  IBaseFilter* VideoTransformFilter = nullptr;
  IBaseFilter* RateAudioFilter = nullptr;
  int32_t FilterChoiceId = 0;
  bool Seeking = false;
  double LastReseekPos = -0.1;
  // The position a seek made while the graph did not run went to (-1: none
  // since the graph last ran or stopped), and the graph's filters and links
  // then (see StandsAtSoughtPosition).
  double StandingPos = -1;
  std::vector<const void*> StandingLinks;
  int32_t RatePercent = 100;
  int32_t RestoreRatePercent = 100;
  float TargetRate = 1.0f;
  bool KeepAudioRenderer = false;
  QString AudioRendererName;
  float MaxRate = 4.0f;
  int32_t RateWarningShown = 0;
  int32_t RunRequests = 0, PauseRequests = 0, StopRequests = 0;

  // The owner's controls (never owned; any may be null). VideoScrollBox is a
  // QScrollArea whose widget holds VideoPanel; the layout sizes that widget
  // (or ScrollFixPanel when given) to set the scroll range and places the
  // panel itself, so the panel must not sit in a layout of its parent.
  QPointer<QLabel> PositionLabel, StatusLabel, ZoomLabel;
  QPointer<QWidget> VideoScrollBox, VideoPanel, ScrollFixPanel;
  QPointer<TKsTrackBar> SeekBar, SeekBar2;
  // Makes the full-screen background window (null: no full screen through it).
  std::function<std::unique_ptr<PlayerFullScreenWindow>()> CreateFullScreenWindow;
  std::unique_ptr<PlayerFullScreenWindow> FullScreenWin;
  // Told of every text put on the on-screen display (kind, duration in ms, 0 the default).
  std::function<void(const QString&, int32_t, int32_t)> OsdShow;
  VideoPlacement Placement;
  int32_t Brightness = 100, Contrast = 100, Hue = 100, Saturation = 100;
  int32_t ProcAmpRetries = 0;
  int32_t KeepAspect = 0;
  int32_t LargeVideoMode = -1;
  int32_t AudioPassThrough = 0;
  double RateCheckPos = 0;
  uint32_t RateCheckTime = 0;

  IGraphBuilder* Graph = nullptr;
  IBaseFilter* Splitter = nullptr;
  IMediaEventEx* MediaEvent = nullptr;
  IMediaPosition* MediaPosition = nullptr;
  IMediaSeeking* MediaSeeking = nullptr;
  IMediaControl* MediaControl = nullptr;
  IBasicVideo* BasicVideo = nullptr;
  IBaseFilter* VideoRenderer = nullptr;
  IBaseFilter* AudioRenderer = nullptr;

  PlayerFilterChoice* FilterChoice = nullptr;  // in use; FilterChoiceOwned unless the owner shares another
  QString FileName;                            // the path exactly as opened
  int32_t ContainerKind = -1, ContainerSubKind = -1;
  bool IsAvi = false, IsAsf = false, UsesAsfReader = false;
  // The synchronous reader over an open ASF file, and its video stream (0: none).
  std::unique_ptr<WmKeyReader> WmSyncReader;
  uint16_t WmVideoStream = 0;
  int32_t VideoSubtypeKind = -1, AudioSubtypeKind = -1;
  bool HasSplitterChoice = true, HasVideoDecoderChoice = true, HasAudioDecoderChoice = true, FiltersAvailable = true;
  int32_t SourceWidth = 1, SourceHeight = 1, VideoWidth = 1, VideoHeight = 1;
  float FrameRate = 1.0f, RendererFrameRate = 1.0f;
  double FrameDuration = 0.0166;
  double Duration = 0, LastPosition = 0, SelStart = 0, SelEnd = 0;
  bool SeekLocked = true, Seekable = false, InLayout = false;
  QString TotalText;
  bool LayoutPending = false, AsfStartFixPending = false;
  double ReopenPosition = 0, ReopenSelStart = 0, ReopenSelEnd = 0;

  static constexpr int kMaxStreamInfo = 10;
  int32_t StreamInfoCount = 0;
  std::array<int32_t, kMaxStreamInfo> StreamInfoKind{};
  std::array<QString, kMaxStreamInfo> StreamInfoText;
  int32_t VideoStreamCount = 0, AudioStreamCount = 0, SubtitleStreamCount = 0;
  int32_t VideoStreamChoice = 0, AudioStreamChoice = 0, SubtitleStreamChoice = 0;

  uint32_t RotateFormats = 11;
  int32_t FileRotation = 0, RotateModeOn = 0, RotateMode = 0, FlipMode = 0, MirrorMode = 0, AspectRatioMode = 0;
  bool StatusShowsFileName = true;
  bool QuietStateChange = false;
  int32_t DisplayedState = 0, StateCode = 0, RequestedState = 0;
  int32_t ZoomPercent = 9999;
  int32_t OpenParam = 0;
  int32_t HaaliRefused = 0;
  bool FilterFaultSeen = false;
  // The streams of the open file that cannot play, one line each ("#1 audio
  // (cook)"); named to the user when the file opens (Close empties it).
  QStringList UnplayableStreams;
  // The streams of the open file whose path failed while it played, already
  // named to the user (a re-open that keeps the settings keeps it; Close
  // otherwise empties it).
  QStringList FailedStreams;
  bool HandlingStreamFaults = false;  // HandleStreamFaults runs (its message box may process events)
  bool StreamFaultsDeferred = false;  // a failure came while HandleStreamFaults ran: taken after its box
  bool PlayOnFromSelStart = true;
  float Rate = 1.0f;
  int32_t Volume = 9000;
  bool AutoPlay = true, FullScreenWanted = false, Muted = false, ShowOpenErrors = true;
  int32_t LoadSubtitleFilter = 0;
  int32_t RendererWanted = 4096, RendererInUse = 4096;
  int32_t AudioDeviceIndex = 0;
  QString AudioRendererClsid;
  QString RestartText;
  std::array<QString, 20> Texts;
  QString SplitterClsidInUse, VideoDecoderClsidInUse, AudioDecoderClsidInUse, SubtitleFilterClsidInUse;

  // Owner notices; each receives the player first and is skipped while null.
  std::function<void(SDXMediaPlayClass*)> OnPlayEnded;
  std::function<void(SDXMediaPlayClass*, int32_t)> OnStateChange;
  std::function<void(SDXMediaPlayClass*)> OnReopened;
  std::function<void(SDXMediaPlayClass*)> OnSeeked;
  std::function<void(SDXMediaPlayClass*, int32_t)> OnProcAmpState;
  std::function<void(SDXMediaPlayClass*, int32_t)> OnVideoFormatNotice;
  std::function<void(SDXMediaPlayClass*, int32_t, int32_t)> OnAspectNotice;
  std::function<void(SDXMediaPlayClass*)> OnSelectionChange;
  std::function<void(SDXMediaPlayClass*)> OnKeyNextFrame;
  std::function<void(SDXMediaPlayClass*, double*, bool*)> OnAdjustSeekToKey;
  std::function<bool(SDXMediaPlayClass*, int32_t)> OnWheelKeyStep;
  std::function<void(SDXMediaPlayClass*, QWidget*, void*)> OnDropFiles;
  std::function<void(SDXMediaPlayClass*, int32_t, float)> OnSetSkipRate;
  std::function<bool(SDXMediaPlayClass*, float)> OnSkipNeeded;
  std::function<void(SDXMediaPlayClass*, bool*, bool*)> OnGetSkipState;
  std::function<bool(SDXMediaPlayClass*, int32_t, float, bool*, bool*)> OnUpdateSkip;

  // How the player waits (the pauses around opening and closing). Tests
  // record the waits instead of sleeping.
  std::function<void(int ms)> SleepFn;

  PlayerFilterChoice* OwnedFilterChoice() const { return FilterChoiceOwned.get(); }

  // --- On-screen display and frame capture (PlayerOsd.cpp, PlayerCapture.cpp) ---------
  // The display over the video; attached to the renderer at every graph build
  // and released when the graph closes.
  std::unique_ptr<SDXMP_OSDClass> Osd;
  // Pauses, then copies the picture the renderer shows as a packed bitmap in a
  // 64-byte aligned buffer (give it back with FreeImage). tryMs: how long the
  // successful request took, totalMs: since the first request; both 10000
  // unless a picture was taken.
  bool GetCurrentImage(uint8_t** image, int32_t* size, int32_t* tryMs, int32_t* totalMs);
  static void FreeImage(uint8_t** image);
  bool HasMpeg2Demultiplexer();
  // How long a capture waits for a renderer that has no picture yet.
  int32_t CaptureTimeoutMs = 10000;
  // The millisecond counter a capture measures that wait with (TimerStamp
  // unless set); tests hand in one they advance themselves.
  std::function<uint32_t()> CaptureClock;

 private:
  int32_t RatePercentNow() const;
  QString TypeNameForFault(IPin* pin, bool video) const;
  void DecidePauseAroundLayout();
  bool IsOwnFilter(IBaseFilter* f) const;
  // Counts the pins of `splitter` by major type (video, audio).
  void CountSplitterStreams(IBaseFilter* splitter, int32_t* video, int32_t* audio);
  void Wait(int ms);
  // Waits (through Wait, in steps of kReadyPollMs) until `ready` answers
  // true, at most boundMs; answers whether it did.
  bool WaitFor(const std::function<bool()>& ready, int boundMs);
  static constexpr int kReadyPollMs = 10;
  // Puts back the selection and the position of ReopenSelStart,
  // ReopenSelEnd and ReopenPosition, then clears them.
  void RestoreReopenedView();
  // What Reopen keeps of the file it opens again: the position, the
  // selection start and the selection end.
  struct KeptView {
    double position = 0, selStart = 0, selEnd = 0;
  };
  std::optional<KeptView> keptView_;
  bool VideoSizeKnown();
  bool GraphStateSettled();
  // Renderer chain step: creates the renderer of clsidText, adds it under
  // name + "." and keeps it as VideoRenderer; false (and nothing kept) on failure.
  bool TryAddRenderer(const char* clsidText, const QString& name);
  void ReleaseRendererInterfaces();
  int32_t RendererKind() const;
  IVideoProcAmp* ProcAmp = nullptr;  // the renderer's colour controls (EVR, VMR-9)

  std::unique_ptr<PlayerFilterChoice> FilterChoiceOwned;
  // Keeps the screen saver away while playing.
  std::unique_ptr<SSysScrSaverCtrlClass> ScreenSaverCtrl;
  QObject* notifyTarget_ = nullptr;  // receives the graph's notification message
  HWND notifyWindow_ = 0;
};

}  // namespace orv
