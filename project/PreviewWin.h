#pragma once
// The preview window: a modal window with a player of its own. It plays a file
// a production has just written (with the borders of its clips marked above
// the seek bar), or first produces a range of a file without re-encoding into
// a private temporary file and plays that, so that the user sees the cut as a
// production makes it. From there the range can be changed in milliseconds,
// produced again, added as a clip or applied to the clip, saved, or left.
//
// The main window creates it, calls one of PreviewClipList, PreviewSelection
// or PreviewClip, runs it modally (exec) and then reads the result fields.
// The window never waits for the production thread.

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "project/TaskbarProgress.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QToolButton;

namespace orv {

class IBaseFilter;
class KsMediaInfo;
class PlayerFilterChoice;
class PlayerInputHooks;
class SClipItem;
class SDXMediaPlayClass;
class SDXMediaSeekKeyClass;
class SPreviewExtract;
class TKsTrackBar;

// --- Layout rules, pure so that they can be checked alone ---------------------

// Size of the window: three quarters of the screen width (two thirds on a
// screen much wider than high) and three quarters of its height, never larger
// than the main window (its height less 60).
QSize PreviewWindowSize(int screenWidth, int screenHeight, int mainWidth, int mainHeight);

// One axis of the window's place: `pos` (centred on the main window) kept on
// the desktop and on the work area.
int KeepPreviewOnScreen(int pos, int size, int desktopLo, int desktopHi, int workLo, int workHi, int screenSize);

// The white extract panel inside its page: centred, height 230 to 600.
QRect CentreExtractPanel(int clientWidth, int clientHeight, int panelWidth);

// One coloured segment of the clip-border strip, in strip pixels [from, to).
struct ClipBorderSegment {
  int from = 0;
  int to = 0;
  bool odd = false;  // ochre; even clips are green
  bool operator==(const ClipBorderSegment&) const = default;
};
// The segments over a strip `width` pixels wide whose seek bar has a thumb of
// `thumb` pixels; empty (strip hidden) without lengths, with less than 100 ms
// in all, or with fewer than 10 pixels.
std::vector<ClipBorderSegment> ClipBorderSegments(const int32_t* lengths, int count, int width, int thumb);

// A tab text padded with a blank on each side until it is longer than 11
// characters.
QString PadPreviewTabText(const QString& text);

// --- What the preview takes over from the main window --------------------------

struct PreviewPlayerSettings {
  PlayerFilterChoice* FilterChoice = nullptr;  // the main player's (shared, borrowed); own when null
  int32_t Volume = 9000;
  bool Muted = false;
  int32_t AudioDeviceIndex = 0;
  int32_t RendererWanted = 4096;
  bool MouseWheelReverse = false;
  int AddClipMode = 0;  // 1: the add-clip command inserts
  // The main window's rotation buttons, aspect item and letterbox box.
  int32_t RotateModeOn = 0, RotateMode = 0, FlipMode = 0, MirrorMode = 0, AspectRatioMode = 0;
  int32_t KeepAspect = 0;
  // The main window's four colour-control bars (0 to 200, 100 unchanged).
  int32_t Brightness = 100, Contrast = 100, Hue = 100, Saturation = 100;
  int32_t LoadSubtitleFilter = 0;
  // Output folder of the save proposal: 1 the videos folder, 2 UserOutputDir,
  // other: the source's folder.
  int OutputPathType = 0;
  QString UserOutputDir;
};

class TPreviewClipWin : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxClipLengths = 100;

  explicit TPreviewClipWin(QWidget* owner = nullptr, PreviewPlayerSettings settings = {},
                           std::shared_ptr<SITaskbarProgress> taskbar = {});
  ~TPreviewClipWin() override;

  // Mode 0: a produced file with `count` clip lengths (ms), played at once.
  void PreviewClipList(const QString& file, int64_t pixelCount, int count, const int32_t* lengths);
  // Mode 1: the range [startMs, endMs] of an open file of durationMs.
  void PreviewSelection(const QString& file, int64_t pixelCount, int32_t durationMs, int32_t startMs, int32_t endMs);
  // Mode 2: the range of one clip (borrowed until the window is freed).
  void PreviewClip(int64_t pixelCount, SClipItem* clip);
  // The caller's copy of its open-file record goes here before the mode entry.
  KsMediaInfo* SourceMediaInfo() const { return sourceInfo_.get(); }

  // Where the window gets the picture of its video renderer (the program
  // installs the playback back end's frame source). Without one the video
  // area stays black.
  static std::function<bool(IBaseFilter* renderer, int64_t* count, QImage* frame)> VideoFrameSource;
  // Has the player's video renderer call `notify` (on its own thread) as soon
  // as it has a new picture, or stops that with an empty function; once it
  // returns, the function set before is never called again. Unset, the window
  // looks for new pictures on its timer only.
  static std::function<bool(IBaseFilter* renderer, std::function<void()> notify)> VideoFrameNotify;

  // --- Results read by the main window after the modal run ----------------
  int MoveOnClose = 0;        // move ResultPath to SavePath
  int AddClipOnClose = 0;     // add [StartMs, EndMs] of SourceFile as a clip
  int ModifyClipOnClose = 0;  // give the clip [StartMs, EndMs]
  int ShowOutputOnClose = 0;  // SavePath / ResultPath was written: show it
  int32_t OutputLength = 0;
  QString ResultPath() const;
  QString SavePath() const;

  // --- State ----------------------------------------------------------------
  int PreviewMode = 0;
  QString SourceFile;
  int64_t PixelCount = 76800;
  int32_t DurationMs = 0;
  int32_t StartMs = 0, EndMs = 0;
  int32_t OrigStart = 0, OrigEnd = 0;
  int32_t ProducedStart = 0, ProducedEnd = 0;
  SClipItem* Clip = nullptr;
  int32_t ClipLengths[kMaxClipLengths] = {};
  int ClipLengthCount = 0;
  int PlayRangesReady = 0;
  int32_t StartRangeEnd = 2000;
  int32_t JoinRangeStart = 0, JoinRangeEnd = 4000;
  int LastPlayRange = 2;
  int JoinRangeAllowed = 1;
  // The end-to-start range needs a junction: a sample of one piece (a short
  // range whose start and end pieces overlap) has none.
  bool JoinRangeOffered() const { return JoinRangeAllowed && ClipLengthCount != 1; }
  int32_t FrameStepMs = 17;
  int LimitKeyScan = 0;
  QString CaptionBase;
  int Producing() const;
  int ExtractReady() const;
  int ExtractType() const;

  // --- Commands ---------------------------------------------------------------
  // `fromReworkTimer`: the further pass a Windows Media run asked for.
  void StartExtract(bool autoStarted, int durationType, bool savePending = false, bool fromReworkTimer = false);
  void StopExtract();
  void OpenAndPlay(const QString& file);
  bool ComputePlayRangesNow();
  // 0 start range, 1 end-to-start range, 2 whole file.
  void PlayRange(int range);
  // One step of an up-down: 0 start seconds, 1 start ms, 2 end seconds, 3 end ms.
  void StepUpDown(int which, bool up);
  void UpdateButtons();
  void AddClipAndClose();
  void Save();
  void RedrawClipBorders();
  void OnPlayerState(int32_t state);
  void OnNextFrameKey();
  void NextFrameStopTick();
  void SelectDurationType(int type);
  int SelectedDurationType() const;

  // How the window asks (the save dialog) and tells; tests replace them.
  std::function<QString(const QString& folder, const QString& fileName, const QString& ext)> AskSavePath;
  std::function<void(const QString& text)> ShowMessage;
  // The millisecond counter that tells a held key from single presses;
  // TimerStamp unless a test gives its own.
  std::function<uint32_t()> StampClock;
  // Where temporary files go (the system temporary folder when empty).
  QString TempRoot;

  // Widgets tests and the screenshot look at.
  QTabWidget* PageCtl = nullptr;
  QWidget* TabMain = nullptr;
  QWidget* TabExtract = nullptr;
  QWidget* TabPlay = nullptr;
  QWidget* PanExtractBack = nullptr;
  QWidget* PanExtractMain = nullptr;
  QWidget* PanExtractSelection = nullptr;
  QProgressBar* ProgressBarExtract = nullptr;
  QLabel* ProgressExtractCap = nullptr;
  QPlainTextEdit* StatusDetailExtract = nullptr;
  QLabel* ExtractStartCap = nullptr;
  QLabel* ExtractStartTimeStrS = nullptr;
  QLabel* ExtractStartTimeStrMS = nullptr;
  QLabel* ExtractEndCap = nullptr;
  QLabel* ExtractEndTimeStrS = nullptr;
  QLabel* ExtractEndTimeStrMS = nullptr;
  QGroupBox* ExtractDurationTypeGp = nullptr;
  QCheckBox* ChkExtractAutoPlay = nullptr;
  QPushButton* BtnExtractProduce = nullptr;
  QPushButton* BtnExtractStop = nullptr;
  QPushButton* BtnExtractPlay = nullptr;
  QPushButton* BtnExtractAddClip = nullptr;
  QPushButton* BtnExtractSave = nullptr;
  QPushButton* BtnExtractClose = nullptr;
  QLabel* AboutProductName = nullptr;
  QLabel* HomeURL = nullptr;
  QScrollArea* ScrBoxVideo = nullptr;
  QWidget* PanVideo = nullptr;
  QWidget* PanPlayStateMain = nullptr;
  QLabel* PlayStateMsg = nullptr;
  QWidget* PanPlayBtnMainL = nullptr;
  QToolButton* BtnPlaySelS2Sec = nullptr;
  QToolButton* BtnPlaySelES3Sec = nullptr;
  QToolButton* BtnPlaySelFull = nullptr;
  QWidget* PanTrackbarM = nullptr;
  QWidget* PanTrackbarTspace = nullptr;
  QLabel* ImageTrackbarClipLens = nullptr;
  TKsTrackBar* SeekTrack = nullptr;
  TKsTrackBar* Seek2Track = nullptr;
  QWidget* PanPlayBtnMainR = nullptr;
  QLabel* CurrentTimeCap = nullptr;
  QToolButton* BtnPlayAddClip = nullptr;
  QToolButton* BtnPlaySave = nullptr;
  QToolButton* BtnPlayClose = nullptr;
  QTimer* FirstTimer = nullptr;
  QTimer* PlayPosTimer = nullptr;
  QTimer* ChkPlayEndTimer = nullptr;
  QTimer* NextFrameStopTimer = nullptr;
  QTimer* ReWorkTimer = nullptr;
  QTimer* VideoFrameTimer = nullptr;
  // Whether a call of UpdateVideoFrame for a new picture is queued and has
  // not yet run (the renderer's thread queues one at a time).
  std::atomic<bool> framePosted_{false};

  SDXMediaPlayClass* Player() const { return player_.get(); }
  // What the window took over from the main window.
  const PreviewPlayerSettings& Settings() const { return settings_; }
  SDXMediaSeekKeyClass* KeyHolder() const { return keyHolder_.get(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildForm();
  void SetupPlayer();
  // Fits the picture to the video box again after the box changed its size.
  void RelayoutVideo();
  void SetTexts();
  void LoadSettings();
  void SaveSettings();
  // Width of the white extract panel: its design width, or what its controls need.
  int ExtractPanelWidth() const;
  void ModeSetup();
  void PlaceWindow();
  void LayoutPlayButtons();
  void CloseMedia(int settleMode);
  void FirstTimerTick();
  void PlayPosTick();
  void ChkPlayEndTick();
  void UpdatePositionDisplay();
  void UpdateSelectionBar();
  void SeekTrackChanged();
  void PageChanged();
  void UpdateRangeLabels();
  void ExtractLog(const QString& text);
  void ExtractProgress(int permille);
  void ExtractEnded(bool ready, bool furtherPass);
  void UpdateVideoFrame();
  // Has the player's renderer tell the window of each new picture, or stops it.
  void WatchVideoFrames();
  void UnwatchVideoFrames();
  void CloseWindow();
  QString DurationTypeText(int type) const;

  PreviewPlayerSettings settings_;
  std::shared_ptr<SITaskbarProgress> taskbar_;
  static constexpr int kHookStateCount = 7;
  int32_t savedHookState_[kHookStateCount] = {};
  std::unique_ptr<KsMediaInfo> sourceInfo_;
  std::unique_ptr<KsMediaInfo> playInfo_;
  std::unique_ptr<SDXMediaPlayClass> player_;
  std::unique_ptr<SDXMediaSeekKeyClass> keyHolder_;
  std::unique_ptr<PlayerInputHooks> hooks_;
  std::unique_ptr<SPreviewExtract> extract_;
  QButtonGroup* durationButtons_ = nullptr;
  bool firstShow_ = true;
  bool autoStarted_ = true;
  bool posTimerFull_ = false;
  uint32_t lastNextFrameTick_ = 0;
  int64_t frameCount_ = -1;
  QImage frame_;
  bool maximizedSetting_ = false;
  bool videoRelayoutPending_ = false;
};

}  // namespace orv
