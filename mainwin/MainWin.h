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
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "dialogs/BtnListPresets.h"
#include "mainwin/CommandTable.h"
#include "mainwin/BrowseRules.h"
#include "mainwin/MainOptions.h"
#include "mainwin/PreviewEntry.h"
#include "mainwin/SlotRecords.h"
#include "mainwin/WindowSettings.h"

class QAction;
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
class KsMediaInfo;
class SClipList;
class SDXMediaPlayClass;
class SOrveCBoard;
class SOrveProject;
class TKsTrackBar;
class TMovieTimeBar;
class ProjectPlayer;
class KsMISameChk;
class SDXMediaSeekKeyClass;
class SReadDirChangesThread;
class TJDirTree2;

// The folder watcher's change message.
inline constexpr int kFolderChangeMessage = 1189;

// The media extensions of the browse pane, upper case, each followed by ";".
QString MediaFileFilter();

// Where a restored normal-state rectangle goes, as a pure function of what the
// window system reports: answers whether `rect` (made work-area relative in
// *fixed) should become the window's normal placement.
bool FixNormalPlacement(const QRect& windowRect, const QRect& normalRect, const QRect& workArea, const QSize& screen,
                        QRect* fixed);

// Makes the project's temporary file name this copy's own (see MainWin.cpp).
void ClaimTempProjectName(SOrveProject* project);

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
  void SaveSettings();
  void LoadSettings();
  void SaveViewSettings();
  void LoadViewSettings();

  void ToggleFilePane(QObject* sender);
  void ToggleClipStrip();

  void HandleFormShow();
  void HandleFirstTimer();
  // The close query; answers whether the window may close.
  bool HandleCloseQuery();
  void FormDestroy();
  void HandleFormKeyDown(int key, Qt::KeyboardModifiers mods);
  // Arrow keys on the clip strip; answers whether the key was taken.
  bool ClipStripArrowKey(int key, Qt::KeyboardModifiers mods);

  // The state handler of the player (also run by tests).
  void DXMPStateChange(SDXMediaPlayClass* sender, int32_t state);
  void DXMPVideoFormatNotice(int32_t formatBit);
  void DXMPAspectNotice(int32_t x, int32_t y);
  void DXMPProcAmpState(SDXMediaPlayClass* sender, int32_t kind);

  // Restore bounds of the maximized window.
  QRect RestoreBounds() const { return restoreBounds_; }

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
  // Closes the splash window once start-up is done (set by the program).
  static std::function<void()> CloseSplash;
  // Look and layout of the player bar and the browse pane.
  void LayoutSeek2Track();
  void LayoutBarButtons();
  void ApplyBrowseColors();
  void CheckBrowseColorItem();
  void SetBrowseColor(QObject* sender);
  void SetHandCursors();
  int BrowseScheme() const { return settings_.browseScheme; }
  // The button list's hide flags and tints (26 player-bar buttons).
  BtnListInts& BtnListHide() { return btnListHide_; }
  BtnListInts& BtnListColors() { return btnListColors_; }
  // Every caption, hint and shortcut from the current language file; safe
  // to run again at any time (after a language change).
  void SetTexts();
  // ---- end of commands operations ----

  // ---- Volume, full screen, View and Filter tabs, zoom and speed: operations ----
  // ---- end of volume operations ----

  // ---- Seek bars and timers, clip strip and clip commands: operations ----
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
  int SortColumn() const { return sortColumn_; }
  int SortDirection() const { return sortDirection_; }
  // Caption editing of the file list (rename in place).
  void FileListEditing(QTreeWidgetItem* item);
  void FileListEdited(QTreeWidgetItem* item, const QString& typed);
  bool EditingCaption() const { return editingItem_ != nullptr; }
  void UpdateFilePopup();
  QMenu* FilePopup() const { return PopupFile; }
  bool OpeningFromFileList() const { return openingFromFileList_; }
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
  QString ProjectLabelText() const;
  QString ChooseProjectSaveFile(bool saveAs, const QString& currentName);
  QString ChooseProjectOpenFile();
  bool SaveProject(bool saveAs);
  void LoadProject(const QString& fileName);
  // sender: the control of the command; the window itself when closing.
  bool ConfirmProjectClose(QObject* sender, int reason);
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

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildForm();
  void BuildMenus();
  void SetupLook();
  void SetCaptions();
  void UpdateVideoFrame();
  void Trace(const char* step);
  WindowSettingsEnv SettingsEnv() const;
  void OnClipListChange();

  int slot_;
  InstanceSlotRecords slotRecords_;

  bool firstShow_ = true;
  bool startupDone_ = false;
  bool rememberFolder_ = true;
  bool destroyed_ = false;
  bool closing_ = false;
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
  void BuildCommandControls();
  void BuildPlayerBar(QWidget* bar);
  BtnListInts btnListHide_{}, btnListColors_{};
  void RegisterFormCommands(CommandTable& table);
  void FillStreamMenu(QMenu* menu);
  void ApplyShortcuts();
  QString MenuCaption(const QString& name) const;
  void SetMenuCaption(const QString& name, const QString& text);
  void SetControlCaption(const QString& name, const QString& text);
  void SetHint(const QString& name, const QString& text);
  std::unique_ptr<CommandTable> commands_ = std::make_unique<CommandTable>();
  QStringList unboundCommands_;
  // Menu item name -> the controls that carry its popup.
  std::map<QString, QList<QWidget*>> popupCarriers_;
  // ---- end of commands state ----

  // ---- Volume, full screen, View and Filter tabs, zoom and speed: state ----
  // ---- end of volume state ----

  // ---- Seek bars and timers, clip strip and clip commands: state ----
  // ---- end of seek bars and timers state ----

  // ---- Browse pane, opening files, file-list updates, project commands, production entry: state ----
  void BuildBrowsePaneControls();
  void RegisterBrowseCommands(CommandTable& table);
  int Ask(const QString& text, const QString& b1, const QString& b2, const QString& b3, uint32_t flags,
          bool towardCursor = true);
  void RunWorkWindow(QDialog* window);
  void AddSelectionAsClipFallback(bool showEffect);
  QTreeWidgetItem* FindListedItem(const QString& name, bool lastFirst) const;
  bool BelongsToShownList(const QString& path) const;
  void SetItemDetails(QTreeWidgetItem* item, const QString& path);
  bool TriggerCommand(const char* handler);
  void ShowOutputPreview(const QString& file, const std::vector<int32_t>& lengths);
  void AfterPreview(const PreviewResult& result, bool addClipDue);
  TJDirTree2* JDirTree = nullptr;
  QLabel* FolderInfo = nullptr;
  QLabel* ProjectName = nullptr;
  QMenu* PopupFile = nullptr;
  QMenu* PopupProject = nullptr;
  int sortColumn_ = 0;
  int sortDirection_ = 1;
  bool openingFromFileList_ = false;
  QTreeWidgetItem* editingItem_ = nullptr;
  QString editingCaption_;
  std::unique_ptr<SReadDirChangesThread> folderWatcher_;
  PendingFileUpdates pendingUpdates_;
  // ---- end of browse pane state ----
};

// The one main window, or null.
extern QPointer<TORVEWin> ORVEWin;

}  // namespace orv
