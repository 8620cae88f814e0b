#pragma once
// The main window: the browse pane, the player side with its video area and
// player bar, and the clip strip. It owns the player, the clip list, the
// project, the clip clipboard and the open file's media information, builds
// them in a fixed order and tears them down in a fixed order, restores its
// settings per instance slot, adopts the autosave project of a copy that died,
// and opens a media file or project named on the command line.
//
// Controls that later work fills carry the names other code looks them up by
// (findChild<...>("BtnPlay")).
#include <QHash>
#include <QIcon>
#include <QList>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "dialogs/BtnListPresets.h"
#include "foundation/Placement.h"
#include "mainwin/CommandTable.h"
#include "mainwin/BrowseRules.h"
#include "mainwin/MainOptions.h"
#include "mainwin/PreviewEntry.h"
#include "mainwin/SlotRecords.h"
#include "mainwin/WindowSettings.h"

class QAction;
class QColor;
class QFont;
class QComboBox;
class QLabel;
class QMenu;
class QScrollArea;
class QSlider;
class QTabWidget;
class QTreeWidget;
class QToolButton;
class QCheckBox;
class QDialog;
class QTreeWidgetItem;

namespace orv {

class IBaseFilter;
class SettingsBatch;
class KsMediaInfo;
class SClipList;
class SDXMediaPlayClass;
class SOrveCBoard;
class SOrveProject;
class TKsTrackBar;
class TOrveSplashWin;
class TMovieTimeBar;
class ProjectPlayer;
class MixerDevices;
class TKestMixer;
class TFullScrBgWin;
class SDXFilterManualLinkClass;
struct TMsgBoxPlacement;
struct PlaybackGraphView;
class SClipItem;
class SDXMediaSeekKeyClass;
class PlayerInputHooks;
class KsMISameChk;
class SReadDirChangesThread;
class TJDirTree2;
class ImageButtonBase;
class TEditBtnListWin;

// The folder watcher's change message.
inline constexpr int kFolderChangeMessage = 1189;

// The media extensions of the browse pane, upper case, each followed by ";".
QString MediaFileFilter();

// Where a restored normal-state rectangle goes, as a pure function of what the
// window system reports: answers whether `rect` (made work-area relative in
// *fixed) should become the window's normal placement.
bool FixNormalPlacement(const QRect& windowRect, const QRect& normalRect, const QRect& workArea, const QSize& screen,
                        QRect* fixed);

// The program's icon.
QIcon ProgramIcon();

// Shows the media prober's messages in boxes; a message about a file the
// window is probing names that file.
void ShowProberMessagesNamingFiles();

// Makes the project's temporary file name this copy's own (see MainWin.cpp).
void ClaimTempProjectName(SOrveProject* project);

// Popup menus whose items are made but wait to go into the menu until it
// first opens, with those items.
using UnfilledMenus = QHash<QMenu*, QList<QAction*>>;

class TORVEWin : public QMainWindow {
 public:
  // slot: this copy's instance slot; owner: its owner value for the slot
  // records (the process id).
  TORVEWin(int slot, uint32_t owner, QWidget* parent = nullptr);
  ~TORVEWin() override;

  // Construction and teardown steps are reported here in order (tests).
  static std::function<void(const char* step)> TraceHook;
  // Paints the frames of the player's video renderer; bound by the program
  // to the playback back end. Answers false when there is no frame.
  static std::function<bool(IBaseFilter* renderer, int64_t* count, QImage* frame)> VideoFrameSource;
  // Has the player's video renderer call `notify` (on its own thread) as soon
  // as it has a new frame, or stops that with an empty function; once it
  // returns, the function set before is never called again. Bound by the
  // program to the playback back end; unset, the window looks for new frames
  // on its timer only.
  static std::function<bool(IBaseFilter* renderer, std::function<void()> notify)> VideoFrameNotify;
  // The media back end comes up beside the window: its initialisation (on a
  // fresh home that builds the plugin registry, which takes seconds) runs
  // on a thread of its own from the first call of MediaBackEndReady, which
  // the window makes once it is painted. MediaBackEndReady answers whether
  // that has finished, MediaBackEndStart completes it on this thread.
  // Until then the window shows without what needs the back end (the sound
  // outputs, the Filter tab's lists), and fills those in once it is up.
  // Unset, the back end counts as up from the start.
  static std::function<bool()> MediaBackEndReady;
  static std::function<void()> MediaBackEndStart;
  // Runs once, when the start's first pass has painted the window: work the
  // program leaves until the window is on screen.
  static std::function<void()> AfterFirstPaint;
  // Set by the program: the window's first picture comes before the work
  // it does not show (the folder tree and file list filled, the keys and
  // popups bound), which the start's first pass does once the window is
  // painted, or any input that reaches the window before it. Unset (tests),
  // the constructor does all of it.
  static bool DeferUnseenWork;
  // Does the work held back for the first picture now; nothing once done.
  void FinishUnseenWork();
  bool UnseenWorkPending() const { return unseenWorkPending_; }
  bool MediaUp() const { return mediaUp_; }

  // Player and owned objects.
  SDXMediaPlayClass* Player() const { return player_.get(); }
  SClipList* ClipList() const { return clipList_.get(); }
  SOrveProject* Project() const { return project_.get(); }
  KsMediaInfo* MediaInfo() const { return mediaInfo_.get(); }
  MainOptions* Options() const { return options_.get(); }
  InstanceSlotRecords& SlotRecords() { return slotRecords_; }
  bool StartupDone() const { return startupDone_; }
  bool RememberFolder() const { return rememberFolder_; }

  void CreatePlayer();
  void SetPlayerTexts();
  void CloseMedia(bool resetActiveClip, int settleMode);
  void OpenInPlayer(const QString& fileName, bool moveTree);
  void LoadKeyframeIndex();
  void SaveStateForRestart();
  // The system ends the program (logout, a service manager, kill): closes
  // without a question, since nobody is there to answer it, also when a
  // close is already waiting on one. What a normal close would have asked
  // about stays in the autosave project for the next start to adopt.
  void CloseForTermination();
  void SaveSettings();
  void LoadSettings();
  void SaveViewSettings();
  void LoadViewSettings();
  int CheckedAspectIndex() const;

  void ToggleFilePane(QObject* sender);
  // Adds the window's frame, or removes it (only while maximized).
  void SetTitleBarVisible(bool visible);
  void ToggleClipStrip();

  void HandleFormShow();
  void HandleFirstTimer();
  // What the window needs from the media back end, run once it is up.
  void StartMedia();
  void FillAudioRendererCombo();
  // The close query; answers whether the window may close.
  bool HandleCloseQuery();
  void FormDestroy();
  void HandleFormKeyDown(int key, Qt::KeyboardModifiers mods);
  // Arrow keys on the clip strip; answers whether the key was taken.
  bool ClipStripArrowKey(int key, Qt::KeyboardModifiers mods);

  // The state handler of the player (also run by tests).
  void DXMPStateChange(SDXMediaPlayClass* sender, int32_t state);
  void DXMPVideoFormatNotice(int32_t formatBit);
  // Preview Selection and both Produce buttons by what there is to act on.
  void EnableProduceButtons();
  void DXMPAspectNotice(int32_t x, int32_t y);
  void DXMPProcAmpState(SDXMediaPlayClass* sender, int32_t kind);

  // The application's minimize and restore (the title bar shown while
  // minimized, hidden again after in the compact view); the hide-title
  // command.
  void AppMinimize();
  void AppRestore();
  void HideTitle();

  // ---- Commands, texts, look and layout: operations ----
  // The command table. Each area registers its rows from its controls' build
  // function under its marker in BuildForm (RegisterXxxCommands(Commands()));
  // the constructor binds the whole table once the form stands.
  CommandTable& Commands() { return *commands_; }
  // Control names of rows that found no control to bind to (or could not
  // fire their event there).
  const QStringList& UnboundCommands() const { return unboundCommands_; }
  // Runs the command a menu item fires, with the item as sender; false when
  // no row names the item.
  bool RunMenuItemCommand(const QString& item);
  // Lays the player bar out for the player side's width.
  void RelayoutPlayerBar();
  // The splash over the window while a media file named on the command
  // line opens; the offer to set up playback filters that are missing.
  void ShowStartSplash();
  void OfferFilterSetup();
  // Answers whether recommended playback filters are missing (bound where
  // the player's filter choice is made; unbound: none missing).
  std::function<bool()> RecommendedFiltersMissing;
  // The millisecond counter that tells quick repeats (a held Next, quick
  // clicks) from single commands; TimerStamp unless a test gives its own.
  std::function<uint32_t()> StampClock;
  // Look and layout of the player bar and the browse pane.
  void LayoutSeek2Track();
  void LayoutBarButtons();
  void ApplyBrowseColors();
  // Font weight and text colour of an item of the folder tree or the file
  // list by its selection and the browse colour scheme.
  void BrowseItemLook(bool tree, bool selected, QFont* font, QColor* text) const;
  void CheckBrowseColorItem();
  void SetBrowseColor(QObject* sender);
  void SetHandCursors();
  int BrowseScheme() const { return settings_.browseScheme; }
  // The button list's hide flags and tints (26 player-bar buttons).
  BtnListInts& BtnListHide() { return btnListHide_; }
  BtnListInts& BtnListColors() { return btnListColors_; }
  // The player-bar button of a list index (none outside 0 to 25).
  ImageButtonBase* GetBtnListButton(int index) const;
  // The button-list editor: the current preset, the buttons' tints from the
  // untinted pictures taken once, and the bar laid out by given hide flags.
  void EditButtonList();
  void BuildBtnListPictures();
  bool TintBtnListPicture(int index, int state, uint32_t color, QImage* target);
  void ApplyBtnListColor(int index, const BtnListInts& colors);
  void ApplyBtnListColors(const BtnListInts& colors);
  void LayoutBarButtons(const BtnListInts& hide);
  void SavePresetName();
  void LoadPresetName();
  const QString& PresetPath() const { return presetPath_; }
  // Runs the editor; unbound: modally. Tests act on the open editor here.
  std::function<void(TEditBtnListWin* editor)> RunEditBtnListWin;
  // Every caption, hint and shortcut from the current language file; safe
  // to run again at any time (after a language change).
  void SetTexts();
  // ---- end of commands operations ----

  // ---- Volume, full screen, View and Filter tabs, zoom and speed: operations ----
  // The player calls of these controls. Each forwards to the player; tests
  // put recording fakes in their place.
  struct ViewPlayerCalls {
    std::function<void(SDXMediaPlayClass*)> ApplyVolume, ApplyMute, ShowPlayerVolume;
    std::function<void(SDXMediaPlayClass*, int32_t percent)> ShowWaveVolume;
    std::function<void(SDXMediaPlayClass*, int32_t b, int32_t c, int32_t h, int32_t s)> SetColorControls;
    std::function<void(SDXMediaPlayClass*, bool rotate, int32_t mode, bool user, int32_t aspect, bool mirror,
                       bool flip)>
        SetRotation;
    std::function<void(SDXMediaPlayClass*, uint32_t mask)> SetRotateFormats;
    std::function<void(SDXMediaPlayClass*, bool letterbox)> SetKeepAspect;
    std::function<void(SDXMediaPlayClass*, double c1, double c2)> LayoutVideo;
    std::function<bool(SDXMediaPlayClass*, double* c1, double* c2)> GetScrollCentre;
    std::function<bool(SDXMediaPlayClass*)> UseLargeVideoMode;
    std::function<void(SDXMediaPlayClass*)> PlaceVideoWindow;
    // Applies the player's rate; answers whether the graph must be built again.
    std::function<bool(SDXMediaPlayClass*)> ApplyRate;
    std::function<void(SDXMediaPlayClass*)> ShowRateOsd;
    std::function<void(SDXMediaPlayClass*)> Reopen;
    // The skip flags of fast playback (frame skipping) and the options for them.
    std::function<void(SDXMediaPlayClass*, bool* f1, bool* f2)> GetSkipState;
    std::function<void(SDXMediaPlayClass*, bool always4, bool allow4, bool allow2)> ApplySkipOptions;
    std::function<void(const QString& url)> OpenUrl;
    // The Filter tab's filter-choice object of the player and the class id
    // of a renderer code.
    std::function<SDXFilterManualLinkClass*(SDXMediaPlayClass*)> FilterChoice;
    std::function<QString(SDXMediaPlayClass*, int32_t code)> GetRendererClsid;
  };
  ViewPlayerCalls& PlayerCalls() { return playerCalls_; }
  // The mixer devices the wave volume works on; the program binds the sound
  // server's, tests a fake. Unbound: no mixer.
  static std::function<std::unique_ptr<MixerDevices>()> MixerDevicesSource;

  // Volume and launchers.
  void VolumeMediaChange();
  void MmVolumeUpClick();
  void MmVolumeDownClick();
  void MmAudioMuteClick(QObject* sender);
  void VolumeWaveOutChange();
  void KestMixerControlChange();
  void FindWaveOutLine();
  void ShowWaveMute();
  void ReadWaveVolume();
  void SetWaveVolume();
  void ShowHelp();
  static QString HelpAddress(const QString& topic);
  void ShowAbout();
  void ShowOptions();
  void GetMsgBoxPlacement(TMsgBoxPlacement* placement, QWidget* control, bool overVideo, bool towardCursor);
  void ShowOkMessage(const QString& text, bool overVideo);
  int WaveDestination() const { return waveDest_; }
  int WaveSource() const { return waveSource_; }
  TKestMixer* KestMixer() const { return kestMixer_; }

  // Full screen.
  void SetPlayerFullScreen(bool on);
  bool IsPlayerFullScreen() const;
  TFullScrBgWin* FullScreenWindow() const { return fullScrWin_; }
  void MmFullScreenClick();
  void MmCloseFullScrClick();

  // View tab and video area.
  void ScrBoxVideoMouseDown(Qt::MouseButton button, QPoint pos);
  void ScrBoxVideoMouseMove(QPoint pos);
  void ScrBoxVideoMouseUp(Qt::MouseButton button, QPoint pos);
  void TrackBarVBrightnessChange(TKsTrackBar* sender);
  void BtnVProcAmpDefaultClick();
  void Btn_Rotate_RClick(QObject* sender);
  void ChkRotate_RGBClick(QObject* sender);
  void ChkARMode_LetterBoxClick(QObject* sender);
  void BtnVRotateDefaultClick();
  void PanCurrSpeedClick();
  void PanCurrZoomClick();
  void PanSpeedZoomHover(QWidget* panel, bool inside);

  // Filter tab layout and buttons.
  void BtnPlayFilterInfoClickCommon(QWidget* sender);
  void PlayFilterPopupPopup();
  void Btn_FilterInfoClickCommon(QWidget* sender);
  void Btn_ReopenClickCommon(QWidget* sender);
  void ChkLoadDirectVobSubClick();
  void MoreFiltersLinkClick();
  void ImgRefreshFilterListClick();

  // Filter tab operations.
  // The tab's rows are made when the tab first shows or its controls are
  // first needed (the lists filled once the media back end is up), not with
  // the window: the window paints sooner. Answers the tab page.
  QWidget* EnsureFilterTab();
  // The names of the tab's information buttons, made or not.
  static QStringList FilterInfoButtonNames();
  void SetupFilterTab();
  void FillFilterCombos();
  void MarkFiltersInUse();
  void RefreshSplitterPage();
  void RefreshVideoPage();
  void RefreshAudioPage();
  void SplitterComboChange(QComboBox* combo);
  void VideoComboChange(QComboBox* combo);
  void AudioComboChange(QComboBox* combo);
  void VideoRendererComboChange();
  void AudioRendererComboChange();
  QString GetInfoButtonClsid(QObject* button);
  void UpdateUserFilterPopup();
  void ShowUserFilterProperties();
  void ShowUserFilterInfo();
  void RecommendFilters(QObject* button);
  // The run-time items of the playback-filter menu.
  void PlaybackFilterItemClick(QAction* item);
  void FilterPropertiesItemClick(QAction* item);
  SDXFilterManualLinkClass* FilterChoices() const;

  // Zoom and speed.
  void SetZoom(int32_t zoom, bool remember, double centre1, double centre2);
  void ShowZoomText();
  void VideoZoomIn();
  void VideoZoomOut();
  void ZmZoom100Click(QObject* item);
  void MmZoomToggleClick();
  void CheckZoomItems(QMenu* menu);
  // A menu's items in their order, also those of a popup not opened yet.
  QList<QAction*> MenuItems(QMenu* menu) const;
  void SetRate(bool remember, float rate);
  void ShowSpeedText();
  void MmSpeedUpClick();
  void MmSpeedDownClick();
  void MmSpeed1Click(QObject* item);
  void MmSpeedToggleClick();
  void MmSpeedAllowFrameSkip2Click(QObject* item);
  void ApplySkipOptions();
  void CheckSpeedItems(QMenu* menu);
  // Enabled and checked states of the play menus as they open.
  void MmPlayMClick();
  void CheckKeyMarkItems(const QString& prefix);
  void PopupPlayPopup();
  void PopupVideoPopup();
  void MmPlayCtrlClick();
  void MmMediaCloseClick();
  int32_t LastSpeed() const { return lastSpeed_; }
  int32_t LastFitZoom() const { return lastFitZoom_; }
  int32_t LastZoom() const { return lastZoom_; }
  // ---- end of volume operations ----

  // ---- Seek bars and timers, clip strip and clip commands: operations ----
  // Seek bars: the whole-file bar and the 10-second bar with key marks.
  SDXMediaSeekKeyClass* SeekKeys() const { return seekKeys_.get(); }
  void UpdatePositionDisplay();
  void PlayPosTimerTimer();
  void ChkPlayEndTimerTimer();
  void SeekTrkFocusTimerTimer();
  void NextFrameStopTimerTimer();
  void DXMPDelayWorkTimerTimer();
  // The bars' change handlers; they seek only while Tag is 1 (a user move)
  // or 3 (a wheel step).
  void SeekTrackChange();
  void Seek2TrackChange();
  void SeekTrackEnter();
  void RefreshKeyMarks(bool fromTimer);
  bool StepToPrevKey(QObject* sender, int count);
  bool StepToNextKey(QObject* sender, int count);
  void NextFrame();
  void MmShowKeyframeClick();
  void ArmSeekBarFocus();
  bool FocusSeekBar();
  void RepaintFocusedSeekBar();
  void ScrBoxVideoClick();
  // The video area changed size (the window shown or resized, a pane shown
  // or hidden beside it): the video is laid out again for it.
  void ScrBoxVideoResize();
  bool DXMPWheelKeyStep(SDXMediaPlayClass* sender, int32_t delta);
  // Hands the wheel-direction option to the player's bar hooks.
  void ApplyWheelDirection();
  void DXMPAdjustSeekToKey(SDXMediaPlayClass* sender, double* position, bool* changed);
  // Checks the width-limit items that match the option; SetSeek2TrackLimit
  // stores a new limit (0 = none).
  void MmLimit10SecSeekBarWidthClick();
  void SetSeek2TrackLimit(int32_t width);
  // Set by the browse pane while it opens the focused file of the file list.
  void SetOpenFromFileList(bool on) { openFromFileList_ = on; }

  // Clip strip and clip-list events.
  void CreateClipList();
  void FreeClipList();
  void ClipListModifiedChange();
  void ClipListChange();
  void ActiveClipChange(SClipItem* clip);
  void MakeClipThumbnail(SClipItem* clip);
  // Tells a clip of the open file where its copy really begins (the key at
  // or before its start), so that its texts show the clip from there.
  void NoteClipKeyStart(SClipItem* clip);
  void TakeSnapshot();
  void ReleaseSnapshot();
  void ShowClipStrip();
  void ScrClipsTimerTimer();

  // Clip commands. toEnd: the "Add clip to list end" variant.
  void AddClip(bool toEnd, bool showEffect);
  void MmAddClipAddModeClick(bool insertMode);
  void UpdateAddClipTexts();
  void StartAddClipEffect(SClipItem* clip);
  void StopAddClipEffect();
  void AddClipEffectTimerTimer();
  void MmCopyClipClick();
  void MmUnlinkClipClick();
  void MmEditSelClipClick();
  void MmCopySelClipsClick();
  void MmCutSelClipsClick();
  void MmPasteClipsClick();
  void MmDeleteSelClipsClick();
  void MmClearClipListClick();
  void MmClipPropertiesClick();
  void MmClipClick();
  void MmSelStartClick();
  void MmSelEndClick();
  // Files dropped from the desktop on the video area or the clip strip.
  void DropFiles(QWidget* target, const QList<QUrl>& urls);
  SOrveCBoard* ClipBoard() const { return clipBoard_.get(); }
  // The clip questions (delete, clear); answers the pressed button's result.
  // Tests answer them without a box.
  static std::function<int(const QString& message)> ClipQuestionHook;
  // ---- end of seek bars and timers operations ----

  // ---- Browse pane, opening files, file-list updates, project commands, production entry: operations ----
  // Browse pane. Paths of list items are the shown folder and the item's
  // exact caption.
  TJDirTree2* DirTree() const { return JDirTree; }
  QTreeWidget* FileList() const { return FileListV; }
  QString ShownFolder() const;
  QString FocusedFilePath() const;
  void UpdateFolderInfo();
  void ShowFileInBrowser(const QString& fileName, bool moveTree);
  void OpenFocusedFile();
  void OpenSelectedFilesAsClips();
  void CopyOrMoveSelectedFiles(bool move);
  void DeleteSelectedFiles();
  void RefreshFileList();
  void ReconstructFocusedFile();
  // A column header was clicked: same column reverses, another starts ascending.
  void FileListColumnClick(int column);
  // The size and date columns show their headers and values whole; when the
  // columns are wider than the list, the name column gives way for them.
  void FitFileListColumns();
  int SortColumn() const { return sortColumn_; }
  int SortDirection() const { return sortDirection_; }
  // Caption editing of the file list (rename in place).
  void FileListEditing(QTreeWidgetItem* item);
  void FileListEdited(QTreeWidgetItem* item, const QString& typed);
  bool EditingCaption() const { return editingItem_ != nullptr; }
  void UpdateFilePopup();
  void JDirTreeChangeUser();
  void JDirTreeFileListRefreshed();

  // Opening a media file.
  bool OpenMediaFile(const QString& fileName, bool moveTree, bool lastOfBatch = true, bool addAsClip = false);
  QString ProbeForOpen(KsMediaInfo* record, const QString& fileName);
  QString OfferReconstruction(const QString& fileName, int kind);
  QString ReconstructMedia(const QString& fileName, int autoRun);
  bool CheckJoinable(KsMediaInfo* record, const QString& fileName);

  // File-list updates from the folder watcher.
  void WatchFolder(const QString& folder);
  SReadDirChangesThread* FolderWatcher() const { return folderWatcher_.get(); }
  void FolderChangeMessage();
  void AddFileToFileList(const QString& fileName);
  void RemoveListedFile(const QString& fileName);
  void RenameListedFile(const QString& oldName, const QString& newName);
  void QueueFileUpdate(const QString& fileName);
  bool ProcessFileUpdates();
  bool RefreshListedFile(const QString& fileName);
  void FileUpdateTimerTimer();
  const PendingFileUpdates& PendingUpdates() const { return pendingUpdates_; }

  // Project commands.
  void StartBrowsePane();
  void ProjectNameChange();
  // Says, once the window's work of the moment is done, that the autosave
  // could not be written; nothing once the window closes.
  void TellAutosaveFailure(const QString& why);
  QString ProjectLabelText() const;
  QString ChooseProjectSaveFile(bool saveAs, const QString& currentName);
  QString ChooseProjectOpenFile();
  bool SaveProject(bool saveAs);
  void LoadProject(const QString& fileName);
  // sender: the control of the command; the window itself when closing.
  bool ConfirmProjectClose(QObject* sender, int reason);
  // Whether giving up the project asks the user: clips not saved, or a
  // named project whose clips were all deleted.
  bool ProjectCloseWouldAsk() const;
  bool OpenProjectFile(const QString& fileName);
  void NewProjectCommand(QObject* sender);
  void OpenProjectCommand(QObject* sender);
  void UpdateProjectMenu(QMenu* menu);
  bool CanPreviewSelection() const;
  bool CanProduce() const;

  // Production and preview entry.
  void ProduceMediaFile();
  void PreviewSelection();
  void PreviewSelectionCommand();
  void PreviewSelectedClip();
  bool AfterWorkWindow(const QString& source, const QString& destination);
  int PreviewPixelCount() const;

  // Seams. Questions of this area (ShowMyMsgBox's arguments; answers
  // 134501..134503 or 0), the modal run of a work window, the differences
  // dialog (answers whether New Project was pressed), the project file
  // dialogs (answers the chosen path or ""), and the preview window. Tests
  // replace them; empty ones show the program's own windows.
  static std::function<int(const QString& caption, const QString& text, const QString& b1, const QString& b2,
                           const QString& b3, uint32_t flags)>
      QuestionHook;
  // Where the last question of the clip, file and project commands was
  // placed (set before the question is shown or handed to a hook).
  TMsgBoxPlacement LastQuestionPlacement;
  static std::function<void(QDialog* window)> WorkWindowRunner;
  static std::function<bool(KsMISameChk* check)> DifferencesHook;
  static std::function<QString(bool save, const QString& title, const QString& folder, const QString& name)>
      ProjectDialogHook;
  static std::function<PreviewResult(QWidget* owner, const PreviewRequest& request)> PreviewWindowRunner;
  // The keyframe holder of the seek bars and the add-clip command of the clip
  // commands; until those are set, opening asks no index question and adds
  // the player's selection as a plain clip.
  std::function<SDXMediaSeekKeyClass*()> KeyHolderSource;
  std::function<void(bool showEffect)> AddClipHandler;
  // Adds the player's selection as a clip: through AddClipHandler, else the
  // "Add Clip" command of the table, else as a plain clip at the end.
  void AddSelectionAsClip(bool showEffect);
  // ---- end of browse pane operations ----

  // Before the first showing: the stored width of the browse pane goes into
  // the splitter once the window is styled and its texts are set.
  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildForm();
  void BuildMenus();
  // The window's style sheet, set before the form is built so that each
  // control takes it as it is made (setting it afterwards restyles every
  // control of the form once more).
  void SetupLookSheet();
  // The folder tree's and the file list's colours of the browse scheme, as
  // rules of the window's style sheet.
  QString BrowseSchemeRules() const;
  int lookSheetScheme_ = 0;  // the browse scheme the window's style sheet holds
  void SetupLook();
  void SetCaptions();
  void UpdateVideoFrame();
  // Has the player's renderer tell the window of each new frame (WatchVideoFrames
  // on the renderer the player has now), or stops it (UnwatchVideoFrames).
  void WatchVideoFrames();
  void UnwatchVideoFrames();
  void Trace(const char* step);
  WindowSettingsEnv SettingsEnv() const;

  int slot_;
  InstanceSlotRecords slotRecords_;

  bool firstShow_ = true;
  bool firstPainted_ = false;  // the start's first pass has painted the window
  bool unseenWorkPending_ = false;  // see DeferUnseenWork
  UnfilledMenus unfilledMenus_;
  // The stored pane width waits for the first showing (see setVisible).
  bool paneWidthPending_ = false;
  // Passes of the start-up timer that waited for the window to be exposed
  // before doing the held-back work.
  int unseenWorkWaits_ = 0;
  static constexpr int kUnseenWorkMaxWaits = 50;
  bool IsOnScreen() const;
  // What building the window stores (keys made on a first start, the filter
  // lists, the folder it starts in) reaches the settings file in one write
  // (a flushed one, slow on a busy disk) once the window is painted.
  std::unique_ptr<SettingsBatch> startBatch_;
  bool startupDone_ = false;
  bool mediaUp_ = false;
  bool rememberFolder_ = true;
  bool destroyed_ = false;
  bool hadCaptionWhenMinimized_ = true;
  bool closing_ = false;
  bool terminating_ = false;  // closing at the system's request (CloseForTermination)
  int32_t lastSpeed_ = 200, lastFitZoom_ = 9998, lastZoom_ = 100;
  double zoomCentreX_ = 0.5, zoomCentreY_ = 0.5;
  QRect restoreBounds_;
  WindowSettings settings_;

  std::unique_ptr<MainOptions> options_;
  std::unique_ptr<KsMediaInfo> mediaInfo_;
  std::unique_ptr<SDXMediaPlayClass> player_;
  std::unique_ptr<ProjectPlayer> playerAdapter_;
  std::unique_ptr<SClipList> clipList_;
  std::unique_ptr<SOrveProject> project_;
  std::unique_ptr<SOrveCBoard> clipBoard_;

  // Named children the window itself drives.
  QTimer* FirstTimer = nullptr;
  QTimer* PlayPosTimer = nullptr;
  QTimer* ChkPlayEndTimer = nullptr;
  QTimer* DXMPDelayWorkTimer = nullptr;
  QTimer* FileUpdateTimer = nullptr;
  QTimer* VideoFrameTimer = nullptr;
  // Whether a call of UpdateVideoFrame for a new frame is queued and has not
  // yet run (the renderer's thread queues one at a time).
  std::atomic<bool> framePosted_{false};
  QWidget* PanFileMM = nullptr;
  QWidget* PanPlay1M = nullptr;
  QWidget* PanScrBoxClipM = nullptr;
  QScrollArea* ScrBoxVideo = nullptr;
  QScrollArea* ScrBoxClips = nullptr;
  QWidget* PanFixVideoScroll = nullptr;
  QWidget* PanVideo = nullptr;
  QLabel* CurrentTimeCap = nullptr;
  QLabel* PlayStateMsg = nullptr;
  QLabel* PlayZoomMsg = nullptr;
  TKsTrackBar* SeekTrack = nullptr;
  TKsTrackBar* Seek2Track = nullptr;
  TKsTrackBar* VolumeMedia = nullptr;
  QTabWidget* PageCtlFile = nullptr;
  QTabWidget* PageCtlOpt = nullptr;
  QTabWidget* PageCtlFilter = nullptr;
  QTreeWidget* FileListV = nullptr;
  QComboBox* CB_VideoRenderer = nullptr;
  QComboBox* CB_AudioRenderer = nullptr;
  QCheckBox* ChkLoadDirectVobSub = nullptr;
  QAction* MmCloseFullScr = nullptr;
  QAction* MmHideTitle = nullptr;
  QMenu* MmLanguage = nullptr;
  QImage lastFrame_;
  int64_t frameCount_ = -1;
  QString fileFilter_;

  // ---- Commands, texts, look and layout: state ----
  void BindCommands();
  // The keys of the menu items and the popups of the controls that carry them.
  void BindKeysAndPopups();
  bool keysBound_ = false;
  void BuildCommandControls();
  void BuildPlayerBar(QWidget* bar);
  // The player bar's button pictures, drawn on a thread of their own while
  // the window is built (StartPlayerBarPictures, from the constructor) and
  // taken by BuildPlayerBar.
  struct PlayerBarPictures;
  void StartPlayerBarPictures();
  std::shared_ptr<PlayerBarPictures> playerBarPictures_;
  BtnListInts btnListHide_{}, btnListColors_{};
  // The tint each button's pictures carry now (0: as drawn).
  BtnListInts btnListShownColors_{};
  BtnListPictureCache btnListPictures_;
  QString presetPath_;
  QPointer<TOrveSplashWin> splash_;
  void RegisterFormCommands(CommandTable& table);
  void FillStreamMenu(QMenu* menu);
  void ApplyShortcuts();
  QString MenuCaption(const QString& name) const;
  void SetMenuCaption(const QString& name, const QString& text);
  void SetControlCaption(const QString& name, const QString& text);
  void SetHint(const QString& name, const QString& text);
  // The control captions and hints of the controls inside `scope` only.
  void SetControlTextsWithin(QWidget* scope);
  void CopyFilterMenuButtonText();
  // While set: captions and hints go only to the controls inside it.
  QWidget* textScope_ = nullptr;
  // While SetTexts sets the menu captions and hints: the named menus, menu
  // items and controls, each name's list in the order findChildren gives,
  // taken in one walk of the window's objects instead of a walk per caption.
  struct NamedTargets;
  const NamedTargets* namedTargets_ = nullptr;
  std::unique_ptr<CommandTable> commands_ = std::make_unique<CommandTable>();
  QStringList unboundCommands_;
  // Menu item name -> the controls that carry its popup.
  std::map<QString, QList<QWidget*>> popupCarriers_;
  // ---- end of commands state ----

  // ---- Volume, full screen, View and Filter tabs, zoom and speed: state ----
  void BuildViewControls();
  void BuildFilterTabControls();
  // Finds the filter popups and marks where their lists of the player's
  // filters start.
  void BindFilterMenus();
  // What the form's construction did to the Filter tab's controls before
  // they were made, done to them once they are: the commands bound, the
  // texts set, the rows marked and refreshed.
  void CatchUpFilterTab();
  // Makes the Filter tab's rows when its page first shows, before it paints.
  void BuildFilterTabWhenShown();
  bool filterTabBuilt_ = false;
  QWidget* tabFilter_ = nullptr;
  bool commandsBound_ = false, textsSet_ = false, filterHintsSet_ = false, filtersMarked_ = false;
  bool pagesRefreshed_[3] = {false, false, false};
  void BuildZoomSpeedControls();
  void BindViewPlayerCalls();
  void RegisterViewCommands(CommandTable& table);
  // The player's side of these controls, once the player exists.
  void BindViewPlayer();
  PlaybackGraphView PlaybackView();
  ViewPlayerCalls playerCalls_;
  TKsTrackBar* VolumeWaveOut = nullptr;
  QToolButton* SpMedaiMute = nullptr;
  QToolButton* SpWaveOutMute = nullptr;
  TKestMixer* kestMixer_ = nullptr;
  int waveDest_ = -1, waveSource_ = -1;
  TFullScrBgWin* fullScrWin_ = nullptr;
  int videoDragState_ = 0;
  bool videoDragReleased_ = false;
  QPoint videoDragAnchor_;
  uint32_t zoomInStamp_ = 0, zoomOutStamp_ = 0, rateUpStamp_ = 0, rateDownStamp_ = 0;
  QMenu* ZoomPopup = nullptr;
  QMenu* SpeedPopup = nullptr;
  QMenu* PlayFilterPopup = nullptr;
  QMenu* UserFilterPopup = nullptr;
  QWidget* userFilterPopupComponent_ = nullptr;
  // ---- end of volume state ----

  // ---- Seek bars and timers, clip strip and clip commands: state ----
  void BuildSeekAndClipControls();
  void BuildSeekBarControls();
  void BuildClipStripControls();
  void WireSeekBarsToPlayer();
  void SeekBarsStateChange(int32_t state);
  bool videoRelayoutPending_ = false;
  void SeekBarsClosed();
  void SetSeekKeyButtons();
  bool GrabFrame(QImage* image, int32_t* tookMs);
  void WaitForNewPicture(const QImage& before);
  void RegisterSeekCommands(CommandTable& table);
  void RegisterClipCommands(CommandTable& table);
  bool AskClipQuestion(const QString& message);
  bool OpenDroppedClip(const QString& fileName, bool last);
  void SelectionMarksChanged(bool startMarked, double oldOther);

  std::unique_ptr<SDXMediaSeekKeyClass> seekKeys_;
  std::unique_ptr<PlayerInputHooks> seekHooks_;
  int32_t keyRefreshMs_ = 0;
  uint32_t lastNextFrameStamp_ = 0;
  bool openFromFileList_ = false, focusByOpen_ = false, focusByTimer_ = false;
  QTimer* SeekTrkFocusTimer = nullptr;
  QTimer* NextFrameStopTimer = nullptr;
  QTimer* ScrClipsTimer = nullptr;
  QTimer* AddClipEffectTimer = nullptr;
  QWidget* ClipListMain = nullptr;
  QWidget* ClipListBar = nullptr;
  TMovieTimeBar* MovieTimeBar = nullptr;
  QMenu* PopupClip = nullptr;
  QImage snapshot_;
  int32_t snapshotMs_ = -99999;
  bool snapshotsEnabled_ = false;
  QPointer<QWidget> effectTile_;
  // Event filters on the bars and the strip; removed before the window's
  // members go, so no event reaches a half-destroyed window.
  QPointer<QObject> seekTap_, stripTap_;
  // ---- end of seek bars and timers state ----

  // ---- Browse pane, opening files, file-list updates, project commands, production entry: state ----
  void BuildBrowsePaneControls();
  void RegisterBrowseCommands(CommandTable& table);
  int Ask(const QString& text, const QString& b1, const QString& b2, const QString& b3, uint32_t flags,
          bool towardCursor = true, bool overVideo = false);
  void RunWorkWindow(QDialog* window);
  void AddSelectionAsClipFallback(bool showEffect);
  QTreeWidgetItem* FindListedItem(const QString& name, bool lastFirst) const;
  bool BelongsToShownList(const QString& path) const;
  void SetItemDetails(QTreeWidgetItem* item, const QString& path);
  bool TriggerCommand(const char* handler);
  void ShowOutputPreview(const QString& file, const std::vector<int32_t>& lengths);
  void AfterPreview(const PreviewResult& result, bool addClipDue);
  // After a preview changed the clip's end: the clip and the selection end where the produced range ended.
  void KeepProducedEnd(int32_t endMs);
  PreviewResult RunPreviewWindow(const PreviewRequest& request);
  TJDirTree2* JDirTree = nullptr;
  QLabel* FolderInfo = nullptr;
  QLabel* ProjectName = nullptr;
  QMenu* PopupFile = nullptr;
  QMenu* PopupProject = nullptr;
  int sortColumn_ = 0;
  int sortDirection_ = 1;
  QTreeWidgetItem* editingItem_ = nullptr;
  bool fileDragPressed_ = false, fileDragging_ = false;
  QPoint fileDragFrom_;
  QString editingCaption_;
  std::unique_ptr<SReadDirChangesThread> folderWatcher_;
  PendingFileUpdates pendingUpdates_;
  // ---- end of browse pane state ----
};

// The one main window, or null.
extern QPointer<TORVEWin> ORVEWin;

}  // namespace orv
