// Construction of the main window: the form with its controls, menus and
// timers, then the look, the stored settings, the language, the player,
// the clip list and the project in a fixed order; and its first showing,
// with the start-up timer that waits for the media back end, adopts the
// autosave project and opens what the command line names.
#include "mainwin/MainWin.h"
#include "mainwin/MainWinInternal.h"
#include "player/PlayerSplitterHooks.h"

#include "mediainfo/ui/ShowMediaDifferences.h"

#include "dialogs/SplashAbout.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <QGroupBox>

#include "controls/KsTrackBar.h"
#include "controls/MovieTimeBar.h"
#include "controls/DirTree.h"
#include "controls/ReadDirChangesThread.h"
#include "filters/FilterChoice.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "foundation/TimeFuncs.h"
#include "mainwin/ProgramEntry.h"
#include "project/SafeFile.h"
#include "mainwin/ViewMath.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "platform/SettingsStore.h"
#include "player/PlayerFilterChoice.h"
#include "player/PlayerInputHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/ClipBoard.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/Project.h"
#include "project/ProjectPlayer.h"
#include "platform/NativePath.h"

namespace orv {

QPointer<TORVEWin> ORVEWin;
std::function<void(const char*)> TORVEWin::TraceHook;
std::function<bool()> TORVEWin::MediaBackEndReady;
std::function<void()> TORVEWin::MediaBackEndStart;
std::function<void()> TORVEWin::AfterFirstPaint;
bool TORVEWin::DeferUnseenWork = false;
std::function<bool(IBaseFilter*, int64_t*, QImage*)> TORVEWin::VideoFrameSource;
std::function<bool(IBaseFilter*, std::function<void()>)> TORVEWin::VideoFrameNotify;

QString MediaFileFilter() {
  return QStringLiteral(
      ".AVI;.WMV;.WM;.ASF;.WMA;.MP4;.M4A;.M4V;.MOV;.3GP;.3G2;.MPG;.MPEG;.MPE;.MPV;.M1V;.M2V;.VOB;.PS;"
      ".TS;.TP;.M2T;.M2TS;.MTS;.RM;.RMVB;.RA;.RAM;.MKV;.MKA;.WEBM;.FLV;.OGG;.OGM;.OGV;.SPX;.OPUS;"
      ".MP3;.WAV;.AAC;.FLAC;.AC3;.EAC3;.DTS;");
}

namespace {

QToolButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  b->setAutoRaise(true);
  return b;
}

QWidget* Named(QWidget* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

}  // namespace

// The project picks the first free temporary name, but copies starting at
// the same moment would pick the same one and later delete each other's
// autosave. Creating the file exclusively makes the pick unique.
void ClaimTempProjectName(SOrveProject* project) {
  QDir().mkpath(SOrveProject::GetTempDir());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    QFile f(project->GetTempFileName());
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    if (!orv::FileInfo::exists(f.fileName())) return;  // cannot be made; saving reports that later
    project->PickTempFileName();
  }
}

void TORVEWin::Trace(const char* step) {
  if (TraceHook) TraceHook(step);
}

TORVEWin::TORVEWin(int slot, uint32_t owner, QWidget* parent)
    : QMainWindow(parent), slot_(slot), slotRecords_(slot, owner, QStringLiteral("Kestrune_ORVE")) {
  setObjectName(QStringLiteral("ORVEWin"));
  ORVEWin = this;
  startBatch_ = std::make_unique<SettingsBatch>();
  mediaUp_ = !MediaBackEndReady;
  unseenWorkPending_ = DeferUnseenWork;
  StartPlayerBarPictures();
  settings_.browseScheme = LoadBrowseScheme(slot_ < 0 ? 0 : slot_);
  SetupLookSheet();
  // The form with its controls, menus and timers (all timers disabled).
  BuildForm();
  BindCommands();
  Trace("form");
  firstShow_ = true;
  startupDone_ = false;
  rememberFolder_ = true;
  QApplication::setWindowIcon(ProgramIcon());
  setWindowIcon(QApplication::windowIcon());
  BeginTimerPeriod1ms();
  Trace("timer-period");
  mediaInfo_ = std::make_unique<KsMediaInfo>();
  // Every probe the window starts shows the busy cursor while it runs.
  InstallProbeBusyCursor();
  {
    QFont f = font();
    SetDefaultUIFont(f);
    setFont(f);
  }
  options_ = std::make_unique<MainOptions>();
  Trace("options");
  restoreBounds_ = QRect(50, 50, width(), height());
  SetupLook();
  LoadSettings();
  LoadPresetName();
  Trace("load-settings");
  InitLanguage();
  SetCaptions();
  SetHandCursors();
  ApplyBrowseColors();
  Trace("language");
  clipBoard_ = std::make_unique<SOrveCBoard>();
  Trace("clipboard");
  CreatePlayer();
  KeyHolderSource = [this] { return seekKeys_.get(); };
  RecommendedFiltersMissing = [this] {
    SDXFilterManualLinkClass* choices = FilterChoices();
    return choices && choices->IsLavFilterMissing();
  };
  Trace("player");
  CreateClipList();
  Trace("clip-list");
  project_ = std::make_unique<SOrveProject>();
  project_->ClipList = clipList_.get();
  project_->OnAutosaveFailure = [this](const QString& why) { TellAutosaveFailure(why); };
  ClaimTempProjectName(project_.get());
  Trace("project");
  StartBrowsePane();
  if (MmLanguage)
    BuildLanguageMenu(MmLanguage, [this](QAction* item) {
      SelectLanguageFile(item->data().toString());
      InitLanguage();
      SetCaptions();
      if (player_) SetPlayerTexts();
    });
  // The splitter hooks start with the stored frame-skip options.
  SetLavSkipOptions(1, options_->AlwaysSkipFrame4, options_->AllowFrameSkip4, options_->AllowFrameSkip2,
                    options_->SkipFrameKeyItvType);
  fileFilter_ = MediaFileFilter();
  PageCtlFile->setCurrentIndex(0);
  if (mediaUp_ && RecommendedFiltersMissing()) {
    // Missing playback filters: the Filter tab first, its set-up link larger.
    if (auto* link = findChild<QLabel*>(QStringLiteral("MoreFiltersLink"))) {
      QFont f = link->font();
      f.setPointSizeF(f.pointSizeF() + 2);
      f.setBold(true);
      link->setFont(f);
    }
    if (QWidget* tab = EnsureFilterTab()) PageCtlFile->setCurrentWidget(tab);
  }
  PageCtlOpt->setCurrentIndex(0);
  PageCtlFilter->setCurrentIndex(0);
  ScrBoxVideo->setAcceptDrops(true);
  qApp->installEventFilter(this);
  ShowStartSplash();
  Trace("ready");
}

TORVEWin::~TORVEWin() {
  FormDestroy();
  if (ORVEWin == this) ORVEWin = nullptr;
}

void TORVEWin::BuildForm() {
  setWindowTitle(GetProductTitle(true));
  resize(1000, 680);
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("PanMain"));
  setCentralWidget(central);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* split = new QSplitter(Qt::Horizontal, central);
  split->setObjectName(QStringLiteral("SplFile"));
  split->setChildrenCollapsible(false);
  connect(split, &QSplitter::splitterMoved, this,
          [this, split] { Commands().Invoke(QStringLiteral("SplFileCanResize"), split); });
  outer->addWidget(split, 1);

  // Both sides go into the splitter while they are empty: a side added later
  // has the splitter work out the sizes of everything the other side holds
  // by then, which the rest of the build makes stale again.
  // Browse pane: file and filter tabs above, view options below. Each page
  // goes into its tab before its controls are made: a page moved into a tab
  // with its controls has every one of them restyled by the window's style
  // sheet once more.
  PanFileMM = Named(new QWidget(split), "PanFileMM");
  auto* right = new QWidget(split);
  right->setObjectName(QStringLiteral("PanRight"));
  auto* paneLayout = new QVBoxLayout(PanFileMM);
  paneLayout->setContentsMargins(2, 2, 2, 2);
  PageCtlFile = new QTabWidget(PanFileMM);
  PageCtlFile->setObjectName(QStringLiteral("PageCtlFile"));
  auto* tabFile = Named(new QWidget, "TabFile");
  PageCtlFile->addTab(tabFile, QStringLiteral("File"));
  auto* fileLayout = new QVBoxLayout(tabFile);
  fileLayout->setContentsMargins(0, 0, 0, 0);
  // The folder tree goes above the list when the browse pane's controls are
  // made (BuildBrowsePaneControls).
  FileListV = new QTreeWidget(tabFile);
  FileListV->setObjectName(QStringLiteral("FileListV"));
  FileListV->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date")});
  fileLayout->addWidget(FileListV, 2);
  auto* tabFilter = Named(new QWidget, "TabFilter");
  tabFilter_ = tabFilter;
  PageCtlFile->addTab(tabFilter, QStringLiteral("Filter"));
  auto* filterLayout = new QVBoxLayout(tabFilter);
  PageCtlFilter = new QTabWidget(tabFilter);
  PageCtlFilter->setObjectName(QStringLiteral("PageCtlFilter"));
  PageCtlFilter->addTab(Named(new QWidget, "TabFtrSplitter"), QStringLiteral("Splitter"));
  PageCtlFilter->addTab(Named(new QWidget, "TabFtrVideo"), QStringLiteral("Video"));
  PageCtlFilter->addTab(Named(new QWidget, "TabFtrAudio"), QStringLiteral("Audio"));
  filterLayout->addWidget(PageCtlFilter, 1);
  auto* moreFilters = new QLabel(QStringLiteral("Setup more filters (or update)"), tabFilter);
  moreFilters->setObjectName(QStringLiteral("MoreFiltersLink"));
  filterLayout->addWidget(moreFilters);
  paneLayout->addWidget(PageCtlFile, 3);

  PageCtlOpt = new QTabWidget(PanFileMM);
  PageCtlOpt->setObjectName(QStringLiteral("PageCtlOpt"));
  auto* tabView = Named(new QWidget, "TabView");
  PageCtlOpt->addTab(tabView, QStringLiteral("View"));
  auto* viewLayout = new QVBoxLayout(tabView);
  // The renderer lists and the subtitle switch belong to rows of the Filter
  // tab; the settings and the player use them from the start, so they are
  // made now and wait, hidden, on the tab's page until its rows are made.
  CB_VideoRenderer = new QComboBox(tabFilter);
  CB_VideoRenderer->setObjectName(QStringLiteral("CB_VideoRenderer"));
  CB_AudioRenderer = new QComboBox(tabFilter);
  CB_AudioRenderer->setObjectName(QStringLiteral("CB_AudioRenderer"));
  ChkLoadDirectVobSub = new QCheckBox(QStringLiteral("Load VSFilter/DirectVobSub"), tabFilter);
  ChkLoadDirectVobSub->setObjectName(QStringLiteral("ChkLoadDirectVobSub"));
  for (QWidget* w : {static_cast<QWidget*>(CB_VideoRenderer), static_cast<QWidget*>(CB_AudioRenderer),
                     static_cast<QWidget*>(ChkLoadDirectVobSub)})
    w->hide();
  // The four picture bars (brightness, contrast, hue, saturation) under the
  // group's caption.
  auto* colours = new QGroupBox(QStringLiteral("Video"), tabView);
  colours->setObjectName(QStringLiteral("VProcAmpGpBox"));
  auto* coloursLayout = new QGridLayout(colours);
  const char* bars[] = {"TrackBarVBrightness", "TrackBarVContrast", "TrackBarVHue", "TrackBarVSaturation"};
  for (int i = 0; i < 4; ++i) {
    auto* bar = new TKsTrackBar(colours);
    bar->setObjectName(QString::fromLatin1(bars[i]));
    bar->setMinimumHeight(18);
    coloursLayout->addWidget(bar, i, 0);
  }
  viewLayout->addWidget(colours);
  auto* rotate = new QWidget(tabView);
  auto* rotateLayout = new QHBoxLayout(rotate);
  rotateLayout->setContentsMargins(0, 0, 0, 0);
  for (const char* n : {"Btn_Rotate_R", "Btn_Rotate_MR", "Btn_Rotate_ML", "Btn_Rotate_L", "Btn_Rotate_F",
                        "Btn_Rotate_M", "Btn_Rotate_FM", "Btn_Rotate_N"}) {
    auto* b = MakeButton(rotate, n, QString::fromLatin1(n + 11));
    b->setCheckable(true);
    rotateLayout->addWidget(b);
  }
  viewLayout->addWidget(rotate);
  auto* formats = new QWidget(tabView);
  auto* formatsLayout = new QHBoxLayout(formats);
  formatsLayout->setContentsMargins(0, 0, 0, 0);
  for (const char* n : {"ChkRotate_RGB", "ChkRotate_YUY2", "ChkRotate_NV12", "ChkRotate_YV12"}) {
    auto* c = new QCheckBox(QString::fromLatin1(n + 10), formats);
    c->setObjectName(QString::fromLatin1(n));
    formatsLayout->addWidget(c);
  }
  viewLayout->addWidget(formats);
  auto* aspect = new QGroupBox(QStringLiteral("Aspect Ratio"), tabView);
  aspect->setObjectName(QStringLiteral("AspectRatioGp"));
  auto* aspectLayout = new QGridLayout(aspect);
  const char* ratios[] = {"None", "1:1", "5:4", "4:3", "3:2", "16:10", "16:9", "21:9", "3:4", "9:16"};
  for (int i = 0; i < 10; ++i) {
    auto* r = new QRadioButton(QString::fromLatin1(ratios[i]), aspect);
    r->setObjectName(QStringLiteral("AspectRatioItem%1").arg(i));
    r->setChecked(i == 0);
    aspectLayout->addWidget(r, i / 5, i % 5);
  }
  viewLayout->addWidget(aspect);
  auto* letterbox = new QCheckBox(QStringLiteral("Letterbox"), tabView);
  letterbox->setObjectName(QStringLiteral("ChkARMode_LetterBox"));
  viewLayout->addWidget(letterbox);
  viewLayout->addStretch(1);
  paneLayout->addWidget(PageCtlOpt, 2);

  // Player side: video, seek bars, player bar; the clip strip below.
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(0);
  PanPlay1M = Named(new QWidget(right), "PanPlay1M");
  PanPlay1M->setMinimumWidth(600);
  auto* playLayout = new QVBoxLayout(PanPlay1M);
  playLayout->setContentsMargins(0, 0, 0, 0);
  playLayout->setSpacing(2);
  ScrBoxVideo = new QScrollArea(PanPlay1M);
  ScrBoxVideo->setObjectName(QStringLiteral("ScrBoxVideo"));
  ScrBoxVideo->setWidgetResizable(true);
  ScrBoxVideo->setFrameShape(QFrame::NoFrame);
  PanFixVideoScroll = Named(new QWidget, "PanFixVideoScroll");
  auto* fixLayout = new QVBoxLayout(PanFixVideoScroll);
  fixLayout->setContentsMargins(0, 0, 0, 0);
  PanVideo = new VideoPanelWidget(PanFixVideoScroll);
  PanVideo->setObjectName(QStringLiteral("PanVideo"));
  fixLayout->addWidget(PanVideo);
  ScrBoxVideo->setWidget(PanFixVideoScroll);
  playLayout->addWidget(ScrBoxVideo, 1);
  SeekTrack = new TKsTrackBar(PanPlay1M);
  SeekTrack->setObjectName(QStringLiteral("SeekTrack"));
  SeekTrack->setMinimumHeight(22);
  Seek2Track = new TKsTrackBar(PanPlay1M);
  Seek2Track->setObjectName(QStringLiteral("Seek2Track"));
  Seek2Track->setMinimumHeight(18);
  playLayout->addWidget(SeekTrack);
  auto* bar = Named(new QWidget(PanPlay1M), "PanPlay1B");
  BuildPlayerBar(bar);
  playLayout->addWidget(bar);
  rightLayout->addWidget(PanPlay1M, 1);

  PanScrBoxClipM = Named(new QWidget(right), "PanScrBoxClipM");
  auto* clipLayout = new QVBoxLayout(PanScrBoxClipM);
  clipLayout->setContentsMargins(0, 0, 0, 0);
  clipLayout->setSpacing(0);
  auto* clipBar = Named(new QWidget(PanScrBoxClipM), "PanClipListTop");
  auto* clipBarLayout = new QHBoxLayout(clipBar);
  clipBarLayout->setContentsMargins(4, 0, 4, 0);
  auto* projectLabel = new QLabel(clipBar);
  projectLabel->setObjectName(QStringLiteral("LblProjectName"));
  clipBarLayout->addWidget(projectLabel);
  clipBarLayout->addStretch(1);
  clipBarLayout->addWidget(MakeButton(clipBar, "BtnNewProject", QStringLiteral("New")));
  clipBarLayout->addWidget(MakeButton(clipBar, "BtnOpenProject", QStringLiteral("Open")));
  clipBarLayout->addWidget(MakeButton(clipBar, "BtnSaveProject", QStringLiteral("Save")));
  clipBarLayout->addWidget(MakeButton(clipBar, "BtnProduceMda", QStringLiteral("Produce")));
  clipBarLayout->addSpacing(12);
  clipBarLayout->addWidget(MakeButton(clipBar, "BtnTimeZoomOut", QStringLiteral("\u2212")));
  clipBarLayout->addWidget(MakeButton(clipBar, "BtnTimeZoomFit", QStringLiteral("\u2194")));
  clipBarLayout->addWidget(MakeButton(clipBar, "BtnTimeZoomIn", QStringLiteral("+")));
  clipBarLayout->addSpacing(12);
  clipBarLayout->addWidget(MakeButton(clipBar, "BtnClipListClose", QStringLiteral("\u00d7")));
  clipLayout->addWidget(clipBar);
  ScrBoxClips = new QScrollArea(PanScrBoxClipM);
  ScrBoxClips->setObjectName(QStringLiteral("ScrBoxClips"));
  ScrBoxClips->setFixedHeight(110);
  ScrBoxClips->setFocusPolicy(Qt::StrongFocus);
  clipLayout->addWidget(ScrBoxClips);
  rightLayout->addWidget(PanScrBoxClipM);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);

  // The debug button and its memo stay hidden and disabled.
  for (const char* name : {"BtnHideDM", "MemoDebug"}) {
    QWidget* debug = name[0] == 'B' ? static_cast<QWidget*>(MakeButton(central, name, QString()))
                                    : Named(new QLabel(central), name);
    debug->hide();
    debug->setEnabled(false);
  }

  // Timers: all start disabled.
  auto timer = [this](const char* name, int interval) {
    auto* t = new QTimer(this);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    return t;
  };
  FirstTimer = timer("FirstTimer", 20);
  FirstTimer->setSingleShot(true);
  PlayPosTimer = timer("PlayPosTimer", 150);
  ChkPlayEndTimer = timer("ChkPlayEndTimer", 50);
  DXMPDelayWorkTimer = timer("DXMPDelayWorkTimer", 100);
  FileUpdateTimer = timer("FileUpdateTimer", 1000);
  VideoFrameTimer = timer("VideoFrameTimer", 20);
  connect(VideoFrameTimer, &QTimer::timeout, this, [this] { UpdateVideoFrame(); });
  BuildMenus();

  // ---- Commands, texts, look and layout: controls ----
  BuildCommandControls();

  // ---- Volume, full screen, View and Filter tabs, zoom and speed: controls ----
  BuildViewControls();

  // ---- Seek bars and timers, clip strip and clip commands: controls ----
  BuildSeekAndClipControls();

  // ---- Browse pane, opening files, file-list updates, project commands, production entry: controls ----
  BuildBrowsePaneControls();

}

void TORVEWin::SetCaptions() { SetTexts(); }

// ---------------------------------------------------------------------------
// Showing and start-up

void TORVEWin::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  HandleFormShow();
}

void TORVEWin::HandleFormShow() {
  if (firstShow_) {
    firstShow_ = false;
    FirstTimer->start();
  } else {
    CloseSplashAfter(splash_, 0);
  }
}

bool TORVEWin::IsOnScreen() const { return windowHandle() && windowHandle()->isExposed(); }

void TORVEWin::FinishUnseenWork() {
  if (!unseenWorkPending_) return;
  unseenWorkPending_ = false;
  BindKeysAndPopups();
  StartBrowsePane();
  Trace("unseen-work");
}

void TORVEWin::StartMedia() {
  if (mediaUp_) return;
  if (MediaBackEndStart) MediaBackEndStart();
  mediaUp_ = true;
  Trace("media");
  // The filter lists are filled now: the Filter tab's rows are made first.
  EnsureFilterTab();
  FillAudioRendererCombo();
  if (player_) {
    AudioRendererComboChange();
    const bool subtitles =
        player_->FilterChoice && player_->FilterChoice->Link() && player_->FilterChoice->Link()->IsDirectVobSubInstalled();
    ChkLoadDirectVobSub->setEnabled(subtitles);
    if (auto* info = findChild<QWidget*>(QStringLiteral("Btn_VideoInfoDVS"))) info->setEnabled(subtitles);
    player_->LoadSubtitleFilter = subtitles && settings_.subtitleFilter ? 1 : 0;
    FillFilterCombos();
  }
  if (RecommendedFiltersMissing && RecommendedFiltersMissing()) {
    // Missing playback filters: the set-up link larger (the offer below brings the Filter tab forward).
    if (auto* link = findChild<QLabel*>(QStringLiteral("MoreFiltersLink"))) {
      QFont f = link->font();
      f.setPointSizeF(f.pointSizeF() + 2);
      f.setBold(true);
      link->setFont(f);
    }
  }
}

void TORVEWin::HandleFirstTimer() {
  if (startupDone_) return;
  FirstTimer->stop();
  // The window is painted once; the passes that follow while the media back
  // end comes up (seconds on a fresh home) leave it to its own updates.
  if (!firstPainted_) {
    firstPainted_ = true;
    repaint();
    // Done now, the held-back work's settings writes (the folder it shows)
    // join the build's one write.
    if (IsOnScreen()) FinishUnseenWork();
    startBatch_.reset();
    if (AfterFirstPaint) AfterFirstPaint();
  }
  // The held-back work waits until the window is on screen (on a busy
  // machine the server's expose can come after this pass), unless it never
  // gets there: a window started on a desk not in view is not exposed.
  if (unseenWorkPending_ && !IsOnScreen() && ++unseenWorkWaits_ < kUnseenWorkMaxWaits) {
    FirstTimer->start();
    return;
  }
  FinishUnseenWork();
  // The window is on screen; the rest of the start waits for the media
  // back end without holding the window.
  if (!mediaUp_) {
    if (MediaBackEndReady && !MediaBackEndReady()) {
      FirstTimer->start();
      return;
    }
    StartMedia();
  }
  LoadViewSettings();
  const QString orphan = TrimBlanks(slotRecords_.FindOrphanTempProject());
  if (!orphan.isEmpty()) project_->SetTempFileName(orphan);
  project_->LoadTemp();
  // Clips taken over from a copy that is gone live only in its autosave
  // unless a project file holds them: they count as not saved, so that a
  // close asks about them and a termination keeps them.
  if (!orphan.isEmpty() && clipList_->GetCount() > 0 && !clipList_->Modified() &&
      !IsRegularFile(project_->ProjectFileName()))
    clipList_->SetModified(true);
  slotRecords_.RegisterInstanceSlot(project_->GetTempFileName());
  startupDone_ = true;
  EnableProduceButtons();
  if (!project_->KeptAutosave().isEmpty()) {
    // An autosave that could not be read was kept aside: say where, and why.
    // One that could not even be moved keeps its autosave name, which no
    // slot claims now: the clean-up of unclaimed autosaves must pass it over.
    if (project_->KeptAutosave() != project_->GetTempFileName() &&
        orv::FileInfo(project_->KeptAutosave()).fileName().startsWith(QStringLiteral("orve_tp_")))
      slotRecords_.KeepTempProject(project_->KeptAutosave());
    CloseSplashAfter(splash_, 0);
    AppMessage(GetProductTitle(false),
               GetLangText(QStringLiteral("Orve1"), QStringLiteral("AutosaveKept")) + QStringLiteral("\r\n") +
                   project_->KeptAutosave() +
                   QStringLiteral("\r\n\r\n") + project_->LastError(),
               2);
  }
  OfferFilterSetup();

  const QString candidate = FirstCommandLineArgument(StartCommandLine);
  StartCommandLine.clear();
  if (candidate.isEmpty()) return;
  // A name the user gave that cannot be opened is said, not dropped.
  const QString why = WhyNotAFile(candidate);
  if (!why.isEmpty()) {
    // The splash stays on top and would hide the message.
    CloseSplashAfter(splash_, 0);
    AppMessage(GetProductTitle(false), why + QStringLiteral("\r\n\r\n") + candidate, 2);
    return;
  }
  orv::FileInfo info(candidate);
  if (!info.suffix().toLower().contains(QLatin1String("orveproj"))) {
    if (clipList_->GetCount() == 0) {
      if (!PanFileMM->isHidden()) ToggleFilePane(FirstTimer);
      if (!PanScrBoxClipM->isHidden()) ToggleClipStrip();
    }
    SetSplashMessage(splash_, info.fileName() + QStringLiteral(" ..."));
    CloseSplashAfter(splash_, 10);
    rememberFolder_ = false;
    OpenMediaFile(info.absoluteFilePath(), true);
  } else {
    CloseSplashAfter(splash_, 10);
    OpenProjectFile(info.absoluteFilePath());
  }
}

}  // namespace orv
