/*
 * Builds and runs an options dialog: nested tab pages of radio groups, check boxes and path fields
 * that edit a shared options object. The constructor creates the widgets, captions them, loads the
 * option values and then restores the last size and pages, and the later steps rely on the earlier
 * ones. Edits wait in the widgets and in two pending folder strings until OkClick copies them into
 * the options and saves. Changing a choice also re-evaluates the Default button, which compares
 * and resets just the visible page. Size and active pages are stored once, on whichever way out
 * comes first.
 */
#include "dialogs/OptionsWin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dialogs/RadioGroup.h"
#include "foundation/FolderBrowse.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "platform/SettingsStore.h"

namespace orv {

namespace {

// These names are the link to sizes and pages stored by earlier runs; after a rename the old
// values are no longer found and the dialog opens with its defaults.
constexpr const char* kWidthValue = "OptWinW";
constexpr const char* kHeightValue = "OptWinH";
constexpr const char* kPagesKey = "OptAtvPages";
// These two serve both as the smallest size the user can drag to and as the fallback when no
// usable size is stored.
constexpr int kMinWidth = 550;
constexpr int kMinHeight = 440;
// Must stay ascending, because SeekBarWidthIndex takes the first entry that is large enough. The
// order also matches the first five items of the width radio group; the sixth item, index 5, means
// no limit and has no entry here.
const int32_t kWidths[5] = {400, 600, 800, 1000, 1200};

QString L(const char* section, const char* key) {
  return GetLangText(QString::fromLatin1(section), QString::fromLatin1(key));
}

QString Spaced(const QString& caption) { return QLatin1Char(' ') + caption + QLatin1Char(' '); }

// The tab starts without a caption. SetTexts names tabs by index, so the order of the AddSheet
// calls decides which caption a page gets, and also what a stored page index refers to.
QWidget* AddSheet(QTabWidget* tabs) {
  auto* sheet = new QWidget(tabs);
  tabs->addTab(sheet, QString());
  return sheet;
}

// A sheet holding a nested page control 5 pixels below its top.
QTabWidget* AddNestedPageControl(QWidget* sheet) {
  auto* lay = new QVBoxLayout(sheet);
  lay->setContentsMargins(0, 5, 0, 0);
  auto* tabs = new QTabWidget(sheet);
  lay->addWidget(tabs);
  return tabs;
}

// Only direct children are searched, so a page control nested further down is not mistaken for the
// one belonging to this level. Gives null for a null sheet or a sheet without nested pages, which
// ends the walk in the save and load loops.
QTabWidget* FirstChildPageControl(QWidget* sheet) {
  return sheet ? sheet->findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Blocks only the signals of the tab widget itself: the page still switches, but PageCtlChange
// does not run. A caller has to refresh the Default button afterwards, as the constructor does
// once at its end.
void SetActivePageSilently(QTabWidget* tabs, int index) {
  const QSignalBlocker block(tabs);
  tabs->setCurrentIndex(index);
}

// Makes the folder field and its browse button follow the "user path" radio button. Programmatic
// setChecked() calls do not emit clicked, so code that changes the radio buttons has to get here
// by itself.
void SetUserDirEditState(QRadioButton* user, QLineEdit* edit, QPushButton* browse) {
  const bool on = user->isChecked();
  edit->setEnabled(on);
  QPalette pal = edit->palette();
  // When enabled, the colour is taken from the style's standard palette and not from the field,
  // whose own palette may still hold the grey set by an earlier call.
  pal.setColor(QPalette::Base, on ? edit->style()->standardPalette().color(QPalette::Base) : QColor(0xC0, 0xC0, 0xC0));
  edit->setPalette(pal);
  browse->setEnabled(on);
}

}  // namespace

// Rounds a stored width up to the next offered one: 500 gives index 1 (600). Values up to 100,
// including 0 and negatives, and values above 1200 give 5, the "Max" item. A width between two
// choices is therefore stored as the larger one at the next OK, even if the user never touched the
// group.
int SeekBarWidthIndex(int32_t width) {
  if (width <= 100) return 5;
  for (int i = 0; i < 5; ++i)
    if (width <= kWidths[i]) return i;
  return 5;
}

// Index 5 and an empty selection (-1) both give 0, which SeekBarWidthIndex turns back into 5, so
// "Max" survives a save and load.
int32_t SeekBarWidthForIndex(int index) { return index >= 0 && index < 5 ? kWidths[index] : 0; }

// Builds the text only; showing it is left to the caller. The language is passed in as a flag for
// the main wording, while the "Path" label comes from the language table.
QString OutputFolderRefusal(const QString& folder, const QString& systemError, bool korean) {
  const QString wording = korean ? QStringLiteral("설정된 폴더에 파일을 만들 수 없습니다.\r\n\r\n 폴더(경로)를 변경하여야 합니다.")
                                 : QStringLiteral("Can not create file in selected folder.\r\n\r\n Must change folder(path).");
  QString text = L("Base", "Path") + QStringLiteral(" :  ") + folder + QStringLiteral("\r\n\r\n") + wording;
  // An empty systemError leaves out the last paragraph together with its blank line.
  if (!systemError.isEmpty()) text += QStringLiteral("\r\n\r\n") + systemError;
  return text;
}

// Keeps a reference to the options, so that object must outlive the dialog. SetTexts has to run
// before the Init calls because it fills the radio groups whose items they select, and
// LoadBoundsAndPages comes after the pages exist and have been put on their first tab.
TOptionsWin::TOptionsWin(QWidget* owner, TOrveOptsClass& options, OptionsWinHost host)
    : QDialog(owner), opts_(options), host_(std::move(host)) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  QFont f = font();
  SetDefaultUIFont(f);
  setFont(f);
  setMinimumSize(kMinWidth, kMinHeight);
  BuildForm();
  SetTexts();
  PendingUserInitDir.clear();
  PendingUserOutputDir.clear();
  InitCtrlPages();
  InitPdcePages();
  InitMetadataPage();
  BuildFileAssPage();
  // Page 0 is the starting point at both levels; LoadBoundsAndPages moves away from it only where
  // a valid stored index exists.
  SetActivePageSilently(PageCtl, 0);
  SetActivePageSilently(PageCtlCtrl, 0);
  SetActivePageSilently(PageCtlPdce, 0);
  LoadBoundsAndPages();
  // The page switches above were silent, so the Default button is brought in line with the
  // restored page here.
  PageCtlChange();
}

TOptionsWin::~TOptionsWin() = default;

// Creates the widgets and their connections but loads no option values. Captions from the language
// table follow in SetTexts; the texts set here are fixed ones.
void TOptionsWin::BuildForm() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(5, 5, 5, 0);
  PageCtl = new QTabWidget(this);
  root->addWidget(PageCtl, 1);
  TabControl = AddSheet(PageCtl);
  TabProduce = AddSheet(PageCtl);
  TabMetadata = AddSheet(PageCtl);
  TabFileAss = AddSheet(PageCtl);
  PageCtlCtrl = AddNestedPageControl(TabControl);
  TabCtrlPath = AddSheet(PageCtlCtrl);
  TabCtrlPlayback = AddSheet(PageCtlCtrl);
  TabCtrlPlaySpeed = AddSheet(PageCtlCtrl);
  TabCtrlClips = AddSheet(PageCtlCtrl);
  PageCtlPdce = AddNestedPageControl(TabProduce);
  TabPdcePath = AddSheet(PageCtlPdce);
  TabPdceSucc = AddSheet(PageCtlPdce);
  // Connected after the sheets are added, so the automatic selection of the first tab does not
  // trigger it. One handler serves both levels, since a switch at either changes which page
  // Default refers to.
  for (QTabWidget* t : {PageCtl, PageCtlCtrl, PageCtlPdce})
    connect(t, &QTabWidget::currentChanged, this, [this] { PageCtlChange(); });

  // Bottom panel: Default at the left, OK and Cancel at the right.
  auto* okPan = new QFrame(this);
  okPan->setFixedHeight(38);
  okPan->setFrameShape(QFrame::NoFrame);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  root->addWidget(bevel);
  root->addWidget(okPan);
  auto* okLay = new QHBoxLayout(okPan);
  okLay->setContentsMargins(0, 0, 0, 0);
  DefaultBut = new QPushButton(okPan);
  DefaultBut->setFixedSize(90, 25);
  Ok = new QPushButton(okPan);
  Ok->setFixedSize(110, 25);
  Ok->setDefault(true);
  Cancel = new QPushButton(okPan);
  Cancel->setFixedSize(110, 25);
  okLay->addWidget(DefaultBut);
  okLay->addStretch(1);
  okLay->addWidget(Ok);
  okLay->addWidget(Cancel);
  connect(DefaultBut, &QPushButton::clicked, this, [this] { DefaultButClick(); });
  connect(Ok, &QPushButton::clicked, this, [this] { OkClick(); });
  // reject() ends in done(), so Cancel still stores the size and active pages but does not apply
  // or save the option pages.
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Controls / Path.
  {
    auto* lay = new QVBoxLayout(TabCtrlPath);
    InitPathGp = new QGroupBox(TabCtrlPath);
    auto* g = new QGridLayout(InitPathGp);
    for (int i = 0; i < 5; ++i) {
      InitPath[i] = new QRadioButton(InitPathGp);
      g->addWidget(InitPath[i], i, 0, 1, 2);
      // clicked reports user clicks only. InitCtrlPages and DefaultCtrlPages check buttons from
      // code and therefore call UpdateUserInitDirState themselves.
      connect(InitPath[i], &QRadioButton::clicked, this, [this] { UpdateUserInitDirState(); });
    }
    EditUserInitDir = new QLineEdit(InitPathGp);
    // The path can be changed only through the browse button, so the shown text cannot drift from
    // PendingUserInitDir by typing.
    EditUserInitDir->setReadOnly(true);
    BtnUserInitPath = new QPushButton(QStringLiteral("...."), InitPathGp);
    BtnUserInitPath->setFixedWidth(40);
    g->addWidget(EditUserInitDir, 5, 0);
    g->addWidget(BtnUserInitPath, 5, 1);
    connect(BtnUserInitPath, &QPushButton::clicked, this, [this] { BrowseUserInitDir(); });
    lay->addWidget(InitPathGp);
    lay->addStretch(1);
  }
  // Controls / Playback.
  {
    auto* lay = new QVBoxLayout(TabCtrlPlayback);
    PlayMouseWheelGp = new RadioGroup(TabCtrlPlayback);
    PlayMouseWheelGp->OnClick = [this] { UpdateDefaultButton(); };
    ChkMouseWheelReverse = new QCheckBox(TabCtrlPlayback);
    connect(ChkMouseWheelReverse, &QCheckBox::clicked, this, [this] { UpdateDefaultButton(); });
    Limit10SecSeekBarWidthGp = new RadioGroup(TabCtrlPlayback, 3);
    // Unlike the other groups, a click here also lays out the main window's seek bar as a preview;
    // PreviewSeekBarWidth then refreshes the Default button itself.
    Limit10SecSeekBarWidthGp->OnClick = [this] { PreviewSeekBarWidth(); };
    LabelMouseWheel = new QLabel(TabCtrlPlayback);
    lay->addWidget(PlayMouseWheelGp);
    lay->addWidget(LabelMouseWheel);
    lay->addWidget(ChkMouseWheelReverse);
    lay->addWidget(Limit10SecSeekBarWidthGp);
    lay->addStretch(1);
  }
  // Controls / Play Speed.
  {
    auto* lay = new QVBoxLayout(TabCtrlPlaySpeed);
    ChkAlwaysSkipFrame20 = new QCheckBox(TabCtrlPlaySpeed);
    ChkAlwaysSkipFrame4 = new QCheckBox(TabCtrlPlaySpeed);
    ChkAllowFrameSkip4 = new QCheckBox(TabCtrlPlaySpeed);
    ChkAllowFrameSkip2 = new QCheckBox(TabCtrlPlaySpeed);
    for (QCheckBox* c : {ChkAlwaysSkipFrame20, ChkAlwaysSkipFrame4, ChkAllowFrameSkip4, ChkAllowFrameSkip2}) {
      lay->addWidget(c);
      connect(c, &QCheckBox::clicked, this, [this] { UpdateDefaultButton(); });
    }
    SkipFrameKeyItvTypeGp = new RadioGroup(TabCtrlPlaySpeed);
    SkipFrameKeyItvTypeGp->OnClick = [this] { UpdateDefaultButton(); };
    lay->addWidget(SkipFrameKeyItvTypeGp);
    lay->addStretch(1);
  }
  // Controls / Clips.
  {
    auto* lay = new QVBoxLayout(TabCtrlClips);
    AddClipModeGp = new RadioGroup(TabCtrlClips);
    AddClipModeGp->OnClick = [this] { UpdateDefaultButton(); };
    lay->addWidget(AddClipModeGp);
    lay->addStretch(1);
  }
  // Produce / Path.
  {
    auto* lay = new QVBoxLayout(TabPdcePath);
    OutputPathGp = new QGroupBox(TabPdcePath);
    auto* g = new QGridLayout(OutputPathGp);
    for (int i = 0; i < 3; ++i) {
      OutputPath[i] = new QRadioButton(OutputPathGp);
      g->addWidget(OutputPath[i], i, 0, 1, 2);
      connect(OutputPath[i], &QRadioButton::clicked, this, [this] { UpdateUserOutputDirState(); });
    }
    EditUserOutputDir = new QLineEdit(OutputPathGp);
    EditUserOutputDir->setReadOnly(true);
    BtnUserOutputPath = new QPushButton(QStringLiteral("...."), OutputPathGp);
    BtnUserOutputPath->setFixedWidth(40);
    g->addWidget(EditUserOutputDir, 3, 0);
    g->addWidget(BtnUserOutputPath, 3, 1);
    connect(BtnUserOutputPath, &QPushButton::clicked, this, [this] { BrowseUserOutputDir(); });
    lay->addWidget(OutputPathGp);
    lay->addStretch(1);
  }
  // Produce / Success.
  {
    auto* lay = new QVBoxLayout(TabPdceSucc);
    CompletedAutoCloseGp = new RadioGroup(TabPdceSucc, 3);
    OpenOutputFileGp = new RadioGroup(TabPdceSucc, 3);
    CompletedAutoCloseGp->OnClick = [this] { UpdateDefaultButton(); };
    OpenOutputFileGp->OnClick = [this] { UpdateDefaultButton(); };
    lay->addWidget(CompletedAutoCloseGp);
    lay->addWidget(OpenOutputFileGp);
    lay->addStretch(1);
  }
  // Metadata.
  {
    auto* g = new QGridLayout(TabMetadata);
    g->addWidget(new QLabel(QStringLiteral("MPEG2-TS"), TabMetadata), 0, 0, 1, 2);
    CapServiceName = new QLabel(TabMetadata);
    CapServiceProvider = new QLabel(TabMetadata);
    EditServiceName = new QLineEdit(TabMetadata);
    EditServiceProvider = new QLineEdit(TabMetadata);
    g->addWidget(CapServiceName, 1, 0);
    g->addWidget(EditServiceName, 1, 1);
    g->addWidget(CapServiceProvider, 2, 0);
    g->addWidget(EditServiceProvider, 2, 1);
    g->addWidget(new QLabel(QStringLiteral("Empty : the default value"), TabMetadata), 3, 1);
    g->addWidget(new QLabel(QStringLiteral("Blank ( ) : a blank"), TabMetadata), 4, 1);
    g->addWidget(new QLabel(QStringLiteral("\"x\" : an empty text"), TabMetadata), 5, 1);
    g->setRowStretch(6, 1);
    // textChanged also fires for setText() and clear(), so loading or resetting these fields
    // refreshes the Default button without an explicit call.
    for (QLineEdit* e : {EditServiceName, EditServiceProvider})
      connect(e, &QLineEdit::textChanged, this, [this] { UpdateDefaultButton(); });
  }
  // File Associations.
  {
    auto* lay = new QVBoxLayout(TabFileAss);
    ScrollBoxFileAss = new QScrollArea(TabFileAss);
    ScrollBoxFileAss->setFrameShape(QFrame::NoFrame);
    ScrollBoxFileAss->setWidgetResizable(false);
    ScrollBoxFileAss->setFocusPolicy(Qt::StrongFocus);
    lay->addWidget(ScrollBoxFileAss, 1);
    auto* pan = new QWidget(TabFileAss);
    pan->setFixedHeight(70);
    auto* pl = new QGridLayout(pan);
    ChkFileAssAllCheck = new QCheckBox(pan);
    connect(ChkFileAssAllCheck, &QCheckBox::clicked, this, [this] { CheckAllFileAss(); });
    BtnSetFileAss = new QPushButton(pan);
    BtnSetFileAss->setFixedSize(200, 25);
    BtnFileAssRefresh = new QPushButton(pan);
    BtnFileAssRefresh->setFixedSize(115, 25);
    BtnFileAssRestore = new QPushButton(pan);
    BtnFileAssRestore->setFixedSize(115, 25);
    pl->addWidget(ChkFileAssAllCheck, 0, 0, 1, 4);
    pl->addWidget(BtnSetFileAss, 1, 0);
    pl->addWidget(BtnFileAssRefresh, 1, 1);
    pl->addWidget(BtnFileAssRestore, 1, 2);
    pl->setColumnStretch(3, 1);
    lay->addWidget(pan);
    connect(BtnSetFileAss, &QPushButton::clicked, this, [this] { AssociateFileTypes(); });
    // Refresh goes through the same BuildFileAssPage call that the constructor uses to fill the
    // page at first.
    connect(BtnFileAssRefresh, &QPushButton::clicked, this, [this] { BuildFileAssPage(); });
    connect(BtnFileAssRestore, &QPushButton::clicked, this, [this] { RestoreFileAss(); });
  }
}

void TOptionsWin::SetTexts() {
  const QString product = GetProductTitle(false);
  setWindowTitle(product + QStringLiteral(" : ") + L("Base", "Preferences"));
  // Tab numbers here follow the order of the AddSheet calls in BuildForm; inserting a page means
  // renumbering these lines too.
  PageCtl->setTabText(0, L("Base", "Control"));
  PageCtl->setTabText(1, L("Orve1", "Produce"));
  PageCtl->setTabText(2, L("S1506", "Metadata"));
  PageCtl->setTabText(3, L("S1601", "FileAssociations"));
  PageCtlCtrl->setTabText(0, L("Base", "Path"));
  PageCtlCtrl->setTabText(1, L("Base", "Playback"));
  PageCtlCtrl->setTabText(2, L("Base", "Play") + ' ' + L("Base", "Speed"));
  PageCtlCtrl->setTabText(3, L("Orve1", "Clips"));
  PageCtlPdce->setTabText(0, L("Base", "Path"));
  PageCtlPdce->setTabText(1, L("S1509", "Success"));
  DefaultBut->setText(L("Base", "Default"));
  Ok->setText(L("Base", "OK"));
  Cancel->setText(L("Base", "Cancel"));

  const QString userPath = L("Base", "User") + ' ' + L("Base", "Path");
  InitPathGp->setTitle(Spaced(product + ' ' + L("Base", "Initialization") + ' ' + L("Base", "Path")));
  InitPath[0]->setText(L("S1509", "Last") + ' ' + L("Base", "Path"));
  // The order matches radio buttons 1 to 3 of the start path, as button 0 is the last used path.
  // Entry 1, the videos folder, is used again for the output path below.
  const QString names[3] = {GetKnownFolderDisplayName(FOLDERID_Downloads), GetSpecialFolderDisplayName(CSIDL_MYVIDEO),
                            GetSpecialFolderDisplayName(CSIDL_DESKTOPDIRECTORY)};
  const char* english[3] = {"Downloads", "My Videos", "Desktop"};
  for (int i = 0; i < 3; ++i) {
    InitPath[i + 1]->setText(names[i].isEmpty() ? QString::fromLatin1(english[i]) : names[i]);
    // An empty name is taken as the folder not being available: the button keeps an English
    // caption but cannot be clicked.
    InitPath[i + 1]->setEnabled(!names[i].isEmpty());
  }
  InitPath[4]->setText(userPath);

  // Refills a group without losing its selection. An index that still fits the new list is kept,
  // anything else becomes the fallback: with six items, 5 stays 5, while -1 or 6 gives way to the
  // fallback.
  auto setGroup = [](RadioGroup* g, const QString& title, const QStringList& items, int fallback) {
    const int keep = g->ItemIndex();
    const auto handler = std::move(g->OnClick);
    // The handler is detached while items and index change, so nothing done here can start a seek
    // bar preview or a Default button update. A moved-from std::function has an unspecified state,
    // hence the explicit null.
    g->OnClick = nullptr;
    g->setTitle(Spaced(title));
    g->SetItems(items);
    g->SetItemIndex(keep >= 0 && keep < items.size() ? keep : fallback);
    g->OnClick = handler;
  };
  const QString wheel = L("Base", "Mouse") + QStringLiteral(" (") + L("S1509", "Scroll") + QStringLiteral(") ") +
                        L("S1509", "Wheel");
  const QString sec = L("Orve2", "Sec");
  setGroup(PlayMouseWheelGp, wheel,
           {L("Orve2", "Next") + QStringLiteral(" 10~ ") + sec, L("Orve2", "Next") + ' ' + L("Base", "Keyframe")}, 0);
  LabelMouseWheel->setText(wheel);
  ChkMouseWheelReverse->setText(JoinLangWords(L("Base", "Apply"), L("S1509", "ReverseDirection")));
  // The five numbers must stay in step with kWidths, because only the index links a caption to its
  // value. "Max" at index 5 is stored as 0.
  setGroup(Limit10SecSeekBarWidthGp,
           JoinLangWords(L("Base", "Limit"), QStringLiteral("10 ") + sec + ' ' + L("S1609", "SeekBar") + ' ' +
                                                 L("Base", "Width")),
           {"400", "600", "800", "1000", "1200", L("Base", "Max")}, 5);
  ChkAlwaysSkipFrame20->setText(L("S1604", "AlwaysSkipFrame") + QStringLiteral("  (x20 ~ )"));
  ChkAlwaysSkipFrame4->setText(L("S1604", "AlwaysSkipFrame") + QStringLiteral("  (x4 ~ x15)"));
  ChkAllowFrameSkip4->setText(L("S1604", "AllowFrameSkip") + QStringLiteral("  (x4 ~ x15)"));
  ChkAllowFrameSkip2->setText(L("S1604", "AllowFrameSkip") + QStringLiteral("  (x1.5 ~ x3)"));
  const QString ifPossible = L("S1604", "IfPossible");
  const QString fps = L("Base", "FPS");
  setGroup(SkipFrameKeyItvTypeGp,
           L("S1604", "FrameSkipping") + QStringLiteral(", ") + L("Base", "Video") + ' ' + L("Base", "Play") + ' ' +
               L("Base", "Interval"),
           {ifPossible + QStringLiteral(", 2 fps (") + fps + ')', ifPossible + QStringLiteral(", 6 fps (") + fps + ')',
            ifPossible + QStringLiteral(", 15 fps (") + fps + ')',
            ifPossible + QStringLiteral(", ") + L("Base", "Max") + QStringLiteral(" fps (") + fps + ')'},
           1);
  setGroup(AddClipModeGp, JoinLangWords(L("Base", "Add"), L("Orve1", "Clip")),
           {L("Base", "Add") + ' ' + L("Base", "Mode") + QStringLiteral(" : ") + L("S1601", "AddClipMode"),
            L("S1601", "InsertN") + ' ' + L("Base", "Mode") + QStringLiteral(" : ") + L("S1601", "InsertClipMode")},
           0);

  OutputPathGp->setTitle(Spaced(L("Base", "Output") + QStringLiteral(" (") + L("Orve1", "Destination") +
                                QStringLiteral(") ") + L("Base", "Path")));
  OutputPath[0]->setText(L("S1609", "SamePathAsOrg"));
  OutputPath[1]->setText(names[1].isEmpty() ? QStringLiteral("My Videos") : names[1]);
  OutputPath[1]->setEnabled(!names[1].isEmpty());
  OutputPath[2]->setText(userPath);
  // Both groups below share these items, so in either of them 0 is yes, 1 is no and 2 is the last
  // state. The fallbacks 2 and 0 are the same defaults that DefaultPdcePages sets.
  const QStringList states{L("Orve2", "Always") + QStringLiteral(", ") + L("Orve1", "Yes"), L("Orve1", "No"),
                           L("S1509", "Last") + ' ' + L("S1509", "State")};
  setGroup(CompletedAutoCloseGp,
           L("Base", "Completed") + QStringLiteral(", ") + L("Base", "Auto") + ' ' + L("Base", "Close"), states, 2);
  setGroup(OpenOutputFileGp, JoinLangWords(L("Base", "Open"), L("Base", "Output") + ' ' + L("Base", "File")), states,
           0);
  CapServiceName->setText(L("S1506", "Service") + ' ' + L("Base", "Name") + QStringLiteral(" :"));
  CapServiceProvider->setText(L("S1506", "Service") + ' ' + L("S1506", "Provider") + QStringLiteral(" :"));

  ChkFileAssAllCheck->setText(L("S1601", "All"));
  BtnSetFileAss->setText(L("S1601", "AssociateFileTypes"));
  BtnFileAssRefresh->setText(L("Base", "Refresh"));
  BtnFileAssRestore->setText(L("S1601", "Restore"));
}

// ---- Controls pages ---------------------------------------------------------

int TOptionsWin::CheckedInitPath() const {
  // With no button checked the result is 0, the last used path, so a valid type is stored in any
  // case.
  for (int i = 0; i < 5; ++i)
    if (InitPath[i]->isChecked()) return i;
  return 0;
}

int TOptionsWin::CheckedOutputPath() const {
  // Falls back to 0, the same path as the source, when nothing is checked.
  for (int i = 0; i < 3; ++i)
    if (OutputPath[i]->isChecked()) return i;
  return 0;
}

void TOptionsWin::InitCtrlPages() {
  // A stored type outside 1 to 4 selects button 0; a value of 7, for example, opens as the last
  // used path.
  const int t = opts_.InitPathType;
  InitPath[t >= 1 && t <= 4 ? t : 0]->setChecked(true);
  // The pending string holds the real path, while the field shows what GetDisplayPath makes of it.
  // OK therefore stores the string and not the field's text.
  PendingUserInitDir = opts_.UserInitDir;
  EditUserInitDir->setText(GetDisplayPath(PendingUserInitDir));
  UpdateUserInitDirState();
  // Only the lower end is limited here: -5 becomes -1, while larger values reach the group as they
  // are.
  PlayMouseWheelGp->SetItemIndex(opts_.MouseWheelMode < -1 ? -1 : opts_.MouseWheelMode);
  ChkMouseWheelReverse->setChecked(opts_.MouseWheelReverse);
  Limit10SecSeekBarWidthGp->SetItemIndex(SeekBarWidthIndex(opts_.Limit10SecSeekBarWidth));
  // Shown for information: the box is fixed as checked, and neither ApplyCtrlPages nor
  // CtrlPagesDiffer reads it.
  ChkAlwaysSkipFrame20->setChecked(true);
  ChkAlwaysSkipFrame20->setEnabled(false);
  ChkAlwaysSkipFrame4->setChecked(opts_.AlwaysSkipFrame4);
  ChkAllowFrameSkip4->setChecked(opts_.AllowFrameSkip4);
  ChkAllowFrameSkip2->setChecked(opts_.AllowFrameSkip2);
  // Without frame skipping both choices are shown as off and locked. ApplyCtrlPages reads the
  // boxes all the same, so OK then stores false for both options.
  if (!FrameSkipCapable) {
    ChkAllowFrameSkip4->setChecked(false);
    ChkAllowFrameSkip2->setChecked(false);
    ChkAllowFrameSkip4->setEnabled(false);
    ChkAllowFrameSkip2->setEnabled(false);
  }
  // Count() is meaningful only after SetTexts has filled the group with its four items; 4 or -1
  // becomes 1 here. The correction goes straight into the options object, so it holds there even
  // if the dialog is cancelled.
  if (opts_.SkipFrameKeyItvType < 0 || opts_.SkipFrameKeyItvType >= SkipFrameKeyItvTypeGp->Count())
    opts_.SkipFrameKeyItvType = 1;
  SkipFrameKeyItvTypeGp->SetItemIndex(opts_.SkipFrameKeyItvType);
  AddClipModeGp->SetItemIndex(opts_.AddClipMode < -1 ? -1 : opts_.AddClipMode);
}

// Copies all four Controls pages, not just the visible one. Nothing reaches the settings store
// until OkClick calls Save().
void TOptionsWin::ApplyCtrlPages() {
  opts_.InitPathType = CheckedInitPath();
  opts_.UserInitDir = PendingUserInitDir;
  opts_.MouseWheelMode = PlayMouseWheelGp->ItemIndex();
  opts_.MouseWheelReverse = ChkMouseWheelReverse->isChecked();
  // The group holds an index but the option holds a width: index 2 is stored as 800, index 5 as 0.
  opts_.Limit10SecSeekBarWidth = SeekBarWidthForIndex(Limit10SecSeekBarWidthGp->ItemIndex());
  opts_.AlwaysSkipFrame4 = ChkAlwaysSkipFrame4->isChecked();
  opts_.AllowFrameSkip4 = ChkAllowFrameSkip4->isChecked();
  opts_.AllowFrameSkip2 = ChkAllowFrameSkip2->isChecked();
  opts_.SkipFrameKeyItvType = SkipFrameKeyItvTypeGp->ItemIndex();
  opts_.AddClipMode = AddClipModeGp->ItemIndex();
}

// Tells whether the visible Controls page deviates from its defaults. The values tested must be
// the ones DefaultCtrlPages sets; otherwise Default would be offered again for a page that was
// just reset.
bool TOptionsWin::CtrlPagesDiffer() const {
  const QWidget* page = PageCtlCtrl->currentWidget();
  // Only the chosen button counts. A remembered user folder is no deviation, and Default leaves it
  // in place.
  if (page == TabCtrlPath) return !InitPath[0]->isChecked();
  if (page == TabCtrlPlayback)
    return PlayMouseWheelGp->ItemIndex() != 0 || ChkMouseWheelReverse->isChecked() ||
           Limit10SecSeekBarWidthGp->ItemIndex() != 5;
  // The two Allow boxes count only when frame skipping is available. If it is not, they are locked
  // as unchecked, and since the default for x4 is checked, the page would look changed forever.
  if (page == TabCtrlPlaySpeed)
    return ChkAlwaysSkipFrame4->isChecked() ||
           (FrameSkipCapable && (!ChkAllowFrameSkip4->isChecked() || ChkAllowFrameSkip2->isChecked())) ||
           SkipFrameKeyItvTypeGp->ItemIndex() != 1;
  if (page == TabCtrlClips) return AddClipModeGp->ItemIndex() != 0;
  return false;
}

// Resets the widgets of the visible sub-page only; the options stay as they are until OK.
void TOptionsWin::DefaultCtrlPages() {
  const QWidget* page = PageCtlCtrl->currentWidget();
  if (page == TabCtrlPath) {
    InitPath[0]->setChecked(true);
    UpdateUserInitDirState();
  } else if (page == TabCtrlPlayback) {
    PlayMouseWheelGp->SetItemIndex(0);
    ChkMouseWheelReverse->setChecked(false);
    Limit10SecSeekBarWidthGp->SetItemIndex(5);
  } else if (page == TabCtrlPlaySpeed) {
    ChkAlwaysSkipFrame4->setChecked(false);
    if (FrameSkipCapable) {
      ChkAllowFrameSkip4->setChecked(true);
      ChkAllowFrameSkip2->setChecked(false);
    }
    SkipFrameKeyItvTypeGp->SetItemIndex(1);
  } else if (page == TabCtrlClips) {
    AddClipModeGp->SetItemIndex(0);
  }
}

void TOptionsWin::UpdateUserInitDirState() {
  SetUserDirEditState(InitPath[4], EditUserInitDir, BtnUserInitPath);
  UpdateDefaultButton();
}

void TOptionsWin::BrowseUserInitDir() {
  // With no folder chosen so far, browsing starts in the process's current directory.
  const QString start = PendingUserInitDir.isEmpty() ? QDir::currentPath() : PendingUserInitDir;
  const QString title = L("Base", "Initialization") + QStringLiteral(" : ") + L("Base", "User") + ' ' + L("Base", "Path");
  const QString folder = BrowseForFolder(this, title, start);
  // An empty result leaves both the pending folder and the field unchanged.
  if (folder.isEmpty()) return;
  PendingUserInitDir = ExcludeTrailingBackslashes(folder);
  EditUserInitDir->setText(GetDisplayPath(PendingUserInitDir));
}

// Lends the chosen width to the options while the main window lays out its seek bar, then puts the
// old value back, so the option itself changes only on OK. With 400 stored and 800 clicked, the
// callback sees 800 and the options hold 400 again afterwards.
void TOptionsWin::PreviewSeekBarWidth() {
  const int32_t kept = opts_.Limit10SecSeekBarWidth;
  opts_.Limit10SecSeekBarWidth = SeekBarWidthForIndex(Limit10SecSeekBarWidthGp->ItemIndex());
  // The callback has to read the width before it returns, because the next line restores the old
  // one. An empty callback skips the preview.
  if (host_.LayoutSeek2Track) host_.LayoutSeek2Track();
  opts_.Limit10SecSeekBarWidth = kept;
  UpdateDefaultButton();
}

// ---- Produce pages -----------------------------------------------------------

void TOptionsWin::InitPdcePages() {
  // Types other than 1 and 2 open as 0, the same path as the source.
  const int t = opts_.OutputPathType;
  OutputPath[t == 1 || t == 2 ? t : 0]->setChecked(true);
  PendingUserOutputDir = opts_.UserOutputDir;
  EditUserOutputDir->setText(GetDisplayPath(PendingUserOutputDir));
  UpdateUserOutputDirState();
  CompletedAutoCloseGp->SetItemIndex(opts_.CompletedAutoClose < -1 ? -1 : opts_.CompletedAutoClose);
  OpenOutputFileGp->SetItemIndex(opts_.OpenOutputFile < -1 ? -1 : opts_.OpenOutputFile);
}

// Takes over both Produce pages regardless of which is visible, and the folder from the pending
// string, which may be set even if the user path is not selected.
void TOptionsWin::ApplyPdcePages() {
  opts_.OutputPathType = CheckedOutputPath();
  opts_.UserOutputDir = PendingUserOutputDir;
  opts_.CompletedAutoClose = CompletedAutoCloseGp->ItemIndex();
  opts_.OpenOutputFile = OpenOutputFileGp->ItemIndex();
}

// Same contract as CtrlPagesDiffer: looks at the visible sub-page only and must agree with the
// values in DefaultPdcePages.
bool TOptionsWin::PdcePagesDiffer() const {
  const QWidget* page = PageCtlPdce->currentWidget();
  if (page == TabPdcePath) return !OutputPath[0]->isChecked();
  if (page == TabPdceSucc) return !(CompletedAutoCloseGp->ItemIndex() == 2 && OpenOutputFileGp->ItemIndex() == 0);
  return false;
}

void TOptionsWin::DefaultPdcePages() {
  const QWidget* page = PageCtlPdce->currentWidget();
  if (page == TabPdcePath) {
    OutputPath[0]->setChecked(true);
    // setChecked() emits no clicked signal, so the folder field would stay enabled without this
    // call.
    UpdateUserOutputDirState();
  } else if (page == TabPdceSucc) {
    CompletedAutoCloseGp->SetItemIndex(2);
    OpenOutputFileGp->SetItemIndex(0);
  }
}

void TOptionsWin::UpdateUserOutputDirState() {
  SetUserDirEditState(OutputPath[2], EditUserOutputDir, BtnUserOutputPath);
  UpdateDefaultButton();
}

// Unlike the start folder, an output folder is checked before it is accepted. On refusal a message
// appears and the earlier folder stays in place.
void TOptionsWin::BrowseUserOutputDir() {
  const QString start = PendingUserOutputDir.isEmpty() ? QDir::currentPath() : PendingUserOutputDir;
  const QString title = L("Base", "Output") + QStringLiteral(" (") + L("Orve1", "Destination") + QStringLiteral(")") +
                        QStringLiteral(" : ") + L("Base", "User") + ' ' + L("Base", "Path");
  const QString folder = BrowseForFolder(this, title, start);
  if (folder.isEmpty()) return;
  int error = 0;
  const bool writable = CanWriteToFolder(folder, &error);
  // Both tests must pass: files can be created there, and IsLocalDrivePath accepts the path.
  if (writable && IsLocalDrivePath(folder, true)) {
    PendingUserOutputDir = ExcludeTrailingBackslashes(folder);
    EditUserOutputDir->setText(GetDisplayPath(PendingUserOutputDir));
    return;
  }
  // The system's text is added only when the write test failed and gave an error code. A writable
  // folder refused by IsLocalDrivePath gets the message without it.
  const QString systemError = !writable && error != 0 ? GetSystemErrorText(error) : QString();
  AppMessageBox(2, this, OutputFolderRefusal(folder, systemError, LangIsKorean()), GetProductTitle(false));
}

// ---- Metadata page -----------------------------------------------------------

void TOptionsWin::InitMetadataPage() {
  EditServiceName->setText(opts_.ServiceName);
  EditServiceProvider->setText(opts_.ServiceProvider);
}

void TOptionsWin::ApplyMetadataPage() {
  // Stored exactly as typed, without trimming, because a single blank has its own meaning on this
  // page and differs from an empty field.
  opts_.ServiceName = EditServiceName->text();
  opts_.ServiceProvider = EditServiceProvider->text();
}

bool TOptionsWin::MetadataPageDiffers() const {
  // Empty fields are the default, so even a single blank counts as a deviation.
  return !EditServiceName->text().isEmpty() || !EditServiceProvider->text().isEmpty();
}

void TOptionsWin::DefaultMetadataPage() {
  EditServiceName->clear();
  EditServiceProvider->clear();
}

// ---- buttons and page changes --------------------------------------------------

void TOptionsWin::UpdateDefaultButton() {
  // The connections made in BuildForm can lead here before the button exists, so a missing widget
  // ends the call early.
  if (!DefaultBut || !PageCtl) return;
  const QWidget* top = PageCtl->currentWidget();
  // Stays false on the File Associations page, which has no defaults to return to.
  bool on = false;
  if (top == TabControl) on = CtrlPagesDiffer();
  else if (top == TabProduce) on = PdcePagesDiffer();
  else if (top == TabMetadata) on = MetadataPageDiffers();
  DefaultBut->setEnabled(on);
}

void TOptionsWin::PageCtlChange() { UpdateDefaultButton(); }

// Resets the visible page in the widgets alone; Cancel afterwards still leaves the stored options
// as they were.
void TOptionsWin::DefaultButClick() {
  const QWidget* top = PageCtl->currentWidget();
  if (top == TabControl) DefaultCtrlPages();
  else if (top == TabProduce) DefaultPdcePages();
  else if (top == TabMetadata) DefaultMetadataPage();
  // Set directly because checking boxes from code emits no clicked signal that would refresh the
  // button.
  DefaultBut->setEnabled(false);
}

// Applies every option page, including ones never opened, and then saves once. The options must be
// filled before Save().
void TOptionsWin::OkClick() {
  ApplyCtrlPages();
  ApplyPdcePages();
  ApplyMetadataPage();
  opts_.Save();
  // Set before accept(), so OkTag() already gives 1 to anything that reacts to the dialog
  // finishing.
  okTag_ = 1;
  accept();
}

// Stores the state before the base class handles the event, which for a visible dialog calls
// reject() and so arrives in done() as well.
void TOptionsWin::closeEvent(QCloseEvent* event) {
  SaveBoundsAndPages();
  QDialog::closeEvent(event);
}

void TOptionsWin::done(int r) {
  // OK, Cancel and Escape end here without a close event.
  SaveBoundsAndPages();
  QDialog::done(r);
}

// ---- size and active pages -----------------------------------------------------

void TOptionsWin::SaveBoundsAndPages() {
  // Closing by the title bar comes through both closeEvent and done(); the flag makes the second
  // call do nothing. It is set before writing, so a failed attempt is not repeated.
  if (boundsSaved_) return;
  boundsSaved_ = true;
  const QString base = QString::fromLatin1(kOrveOptionsKey);
  SettingsKey key;
  if (key.Open(SettingsRoot::CurrentUser, base, true)) {
    key.WriteDword(QString::fromLatin1(kWidthValue), static_cast<uint32_t>(width()));
    key.WriteDword(QString::fromLatin1(kHeightValue), static_cast<uint32_t>(height()));
  }
  SettingsKey pages;
  // The pages live in a subkey of their own and are tried even if the size could not be written.
  if (!pages.Open(SettingsRoot::CurrentUser, base + QLatin1Char('\\') + QString::fromLatin1(kPagesKey), true)) return;
  // The number 999 keeps the entry for the top-level page apart from the per-page entries, which
  // use small tab indexes.
  if (PageCtl->currentIndex() >= 0)
    pages.WriteDword(QStringLiteral("ActivePage_999"), static_cast<uint32_t>(PageCtl->currentIndex()));
  for (int i = 0; i < PageCtl->count(); ++i) {
    if (!PageCtl->isTabVisible(i)) continue;
    uint32_t record = 0;
    QWidget* sheet = PageCtl->widget(i);
    // Packs the path of nested pages into one 32-bit value, one byte per level with level 1 in the
    // highest byte. That allows four levels and indexes up to 255.
    for (int level = 1; level < 5; ++level) {
      QTabWidget* child = FirstChildPageControl(sheet);
      if (!child || child->currentIndex() < 0) break;
      // With Play Speed (index 2) active under Controls, level 1 adds 2 << 24, giving 0x02000000.
      // That sheet has no page control of its own, so the walk ends and the lower bytes stay 0.
      record += static_cast<uint32_t>(child->currentIndex() & 0xFF) << ((4 - level) * 8);
      sheet = child->currentWidget();
    }
    pages.WriteDword(QStringLiteral("ActivePage_%1").arg(i), record);
  }
}

// Counterpart of SaveBoundsAndPages; the byte layout and entry names must match. Stored data is
// checked step by step, and whatever does not fit leaves the page chosen by the constructor.
void TOptionsWin::LoadBoundsAndPages() {
  const QString base = QString::fromLatin1(kOrveOptionsKey);
  SettingsKey key;
  key.Open(SettingsRoot::CurrentUser, base, true);
  uint32_t w = 0, h = 0;
  // A missing or oversized value falls back to the minimum; as the value is unsigned, a stored
  // negative number also lands above 30000. Too small a value needs no test, since resize()
  // respects the minimum size.
  if (!key.ReadDword(QString::fromLatin1(kWidthValue), &w) || w > 30000) w = kMinWidth;
  if (!key.ReadDword(QString::fromLatin1(kHeightValue), &h) || h > 30000) h = kMinHeight;
  resize(static_cast<int>(w), static_cast<int>(h));
  SettingsKey pages;
  pages.Open(SettingsRoot::CurrentUser, base + QLatin1Char('\\') + QString::fromLatin1(kPagesKey), true);
  uint32_t top = 0;
  // A stored index may come from a different set of pages, so it must lie within the tab count and
  // belong to a visible tab.
  if (pages.ReadDword(QStringLiteral("ActivePage_999"), &top) && top < static_cast<uint32_t>(PageCtl->count()) &&
      PageCtl->isTabVisible(static_cast<int>(top)))
    SetActivePageSilently(PageCtl, static_cast<int>(top));
  for (int i = 0; i < PageCtl->count(); ++i) {
    if (!PageCtl->isTabVisible(i)) continue;
    uint32_t record = 0;
    // Pages without an entry keep their first sub-page.
    if (!pages.ReadDword(QStringLiteral("ActivePage_%1").arg(i), &record)) continue;
    QWidget* sheet = PageCtl->widget(i);
    for (int level = 1; level < 5; ++level) {
      QTabWidget* child = FirstChildPageControl(sheet);
      if (!child) break;
      // Takes out the byte for this level: 0x02000000 gives 2 at level 1 and 0 at the levels
      // below.
      const int index = static_cast<int>((record >> ((4 - level) * 8)) & 0xFF);
      // An index that no longer fits ends the descent, because the bytes after it describe pages
      // below a sheet that was not selected.
      if (index >= child->count() || !child->isTabVisible(index)) break;
      SetActivePageSilently(child, index);
      sheet = child->widget(index);
    }
  }
}

}  // namespace orv
