#include "project/PdceWizardW.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QRegularExpression>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/OutputPaths.h"
#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/ProduceMask.h"
#include "platform/SettingsStore.h"
#include "produce/WorkRoot.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include "project/PdceNames.h"
#include "project/PdceRun.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

const char kSettingsPath[] = "Software\\Kestrune\\Orv Editor\\";
const char kAutoCloseValue[] = "PdceW_AC";
const char kOpenOutputValue[] = "PdceW_OO";

QString L(const char* section, const char* key) { return GetLangText(section, key); }

bool FileExistsAt(const QString& path) { return !path.isEmpty() && orv::FileInfo::exists(path); }



}  // namespace

TPdceWizardW::TPdceWizardW(QWidget* owner, PdceWindowOptions options, std::shared_ptr<SITaskbarProgress> taskbar)
    : QDialog(owner), options_(std::move(options)), taskbar_(std::move(taskbar)),
      mediaInfo_(std::make_unique<KsMediaInfo>()) {
  if (!taskbar_) taskbar_ = MakeTaskbarProgress();
  InstallMessageBoxPrompts(this, &AskYesNo, &ShowMessage, &AskError);
  IsMainFormMinimized = [] { return MainFormMinimized(); };
  QFont font = this->font();
  SetDefaultUIFont(font);
  setFont(font);
  BuildForm();
  SetTexts();
  LoadSettings();
  UpdateButtons();
}

TPdceWizardW::~TPdceWizardW() {
  SaveSettings();
  // A run still going on ends by itself: its callbacks are dropped once this
  // window is gone, and the thread holds copies of everything it uses.
  try {
    work_.reset();
    retired_.reset();
  } catch (...) {
  }
}

void TPdceWizardW::BuildForm() {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(634, 448);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  pages_ = new QStackedWidget(this);
  root->addWidget(pages_, 1);

  // DestFile page.
  {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    auto* cap = new QLabel(page);
    cap->setObjectName("NewFileNameCap");
    l->addWidget(cap);
    auto* row = new QHBoxLayout;
    NewFileFull = new QLineEdit(page);
    NewFileFull->setReadOnly(true);
    BtnSetNewFile = new QPushButton("....", page);
    BtnSetNewFile->setFixedWidth(40);
    row->addWidget(NewFileFull, 1);
    row->addWidget(BtnSetNewFile);
    l->addLayout(row);
    NewFileName = new QLineEdit(page);
    NewFileName->setReadOnly(true);
    l->addWidget(NewFileName);
    DestInfo = new QPlainTextEdit(page);
    l->addWidget(DestInfo, 1);
    pages_->addWidget(page);
    connect(BtnSetNewFile, &QPushButton::clicked, this, [this] { ChooseOutputFile(); });
  }
  // DestType page.
  {
    auto* page = new QWidget;
    auto* l = new QHBoxLayout(page);
    GBoxUseCodecs = new QGroupBox(page);
    codecLayout_ = new QVBoxLayout(GBoxUseCodecs);
    GBoxUseCodecs->setFixedWidth(240);
    l->addWidget(GBoxUseCodecs, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    GpOutputFormats = new QGroupBox(page);
    formatLayout_ = new QVBoxLayout(GpOutputFormats);
    formatButtons_ = new QButtonGroup(this);
    right->addWidget(GpOutputFormats);
    right->addSpacing(15);
    labelDefaultFmt_ = new QLabel(page);
    right->addWidget(labelDefaultFmt_);
    right->addStretch(1);
    l->addLayout(right, 1);
    pages_->addWidget(page);
    connect(formatButtons_, &QButtonGroup::idClicked, this, [this](int) { SelectOutputFormat(); });
  }
  // SaveOpts1 page.
  {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    RotateGp = new QGroupBox(page);
    auto* rl = new QVBoxLayout(RotateGp);
    rotateButtons_ = new QButtonGroup(this);
    for (int i = 0; i < 5; ++i) {
      auto* b = new QRadioButton(RotateGp);
      rotateButtons_->addButton(b, i);
      rl->addWidget(b);
    }
    rotateButtons_->button(0)->setChecked(true);
    l->addWidget(RotateGp);
    l->addStretch(1);
    pages_->addWidget(page);
  }
  // Info page.
  {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    ProduceInfo = new QPlainTextEdit(page);
    l->addWidget(ProduceInfo, 1);
    auto* row = new QHBoxLayout;
    ChkCompletedAutoClose2 = new QCheckBox(page);
    ChkOpenOutputFile2 = new QCheckBox(page);
    row->addWidget(ChkCompletedAutoClose2);
    row->addWidget(ChkOpenOutputFile2);
    row->addStretch(1);
    l->addLayout(row);
    pages_->addWidget(page);
  }
  // Producing page.
  {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    pageCtlPdce_ = new QTabWidget(page);
    l->addWidget(pageCtlPdce_);
    auto* basic = new QWidget;
    auto* bl = new QVBoxLayout(basic);
    auto* top = new QHBoxLayout;
    auto* times = new QGridLayout;
    auto addTime = [&](int row, const char* capName, QLabel** value) {
      auto* cap = new QLabel(basic);
      cap->setObjectName(capName);
      *value = new QLabel(basic);
      times->addWidget(cap, row, 0);
      times->addWidget(*value, row, 1);
    };
    addTime(0, "ElapsedTimeCap", &ElapsedTime);
    addTime(1, "RemainingTimeCap", &RemainingTime);
    addTime(2, "TotalTimeCap", &TotalTime);
    times->setColumnStretch(1, 1);
    top->addLayout(times, 1);
    panProgressImgBg_ = new QWidget(basic);
    panProgressImgBg_->setObjectName("PanProgressImgBg");
    panProgressImgBg_->setFixedSize(80, 50);
    panProgressImgBg_->setAutoFillBackground(true);
    QPalette pal = panProgressImgBg_->palette();
    pal.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF0));
    panProgressImgBg_->setPalette(pal);
    progressImage_ = new QLabel(panProgressImgBg_);
    progressImage_->setObjectName("ProgressImage");
    progressImage_->setGeometry(0, 0, 80, 50);
    panProgressImgBg_->hide();
    top->addWidget(panProgressImgBg_);
    bl->addLayout(top);
    auto* barRow = new QHBoxLayout;
    ProgressBar = new QProgressBar(basic);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    ProgressCap = new QLabel(basic);
    ProgressCap->setMinimumWidth(60);
    barRow->addWidget(ProgressBar, 1);
    barRow->addWidget(ProgressCap);
    bl->addLayout(barRow);
    for (int i = 0; i < 3; ++i) {
      PdceStatusMsg[i] = new QLabel(basic);
      bl->addWidget(PdceStatusMsg[i]);
    }
    PdceStatusMsg[0]->setStyleSheet("color: #707070");
    PdceStatusMsg[1]->setStyleSheet("color: #404040");
    QFont bold = PdceStatusMsg[2]->font();
    bold.setBold(true);
    PdceStatusMsg[2]->setFont(bold);
    bl->addStretch(1);
    ChkCompletedAutoClose = new QCheckBox(basic);
    ChkOpenOutputFile = new QCheckBox(basic);
    bl->addWidget(ChkCompletedAutoClose);
    bl->addWidget(ChkOpenOutputFile);
    auto* about = new QHBoxLayout;
    auto* product = new QLabel(basic);
    product->setObjectName("AboutProductName");
    HomeURL = new QLabel(basic);
    HomeURL->setText(QString::fromLatin1(kProductHomeUrl));
    HomeURL->setStyleSheet("color: #0000FF; text-decoration: underline");
    HomeURL->setCursor(Qt::PointingHandCursor);
    HomeURL->installEventFilter(this);
    about->addWidget(product);
    about->addStretch(1);
    about->addWidget(HomeURL);
    bl->addLayout(about);
    pageCtlPdce_->addTab(basic, QString());

    auto* detail = new QWidget;
    auto* dl = new QVBoxLayout(detail);
    auto* row2 = new QHBoxLayout;
    ProgressBar2 = new QProgressBar(detail);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setTextVisible(false);
    ProgressCap2 = new QLabel(detail);
    ProgressCap2->setMinimumWidth(60);
    row2->addWidget(ProgressBar2, 1);
    row2->addWidget(ProgressCap2);
    dl->addLayout(row2);
    PdceStatusDetail = new QPlainTextEdit(detail);
    dl->addWidget(PdceStatusDetail, 1);
    pageCtlPdce_->addTab(detail, QString());
    pages_->addWidget(page);
  }
  SetRunMemoStyle({DestInfo, ProduceInfo, PdceStatusDetail});

  // Bottom panel with the five buttons.
  root->addWidget(BuildRunButtonPanel(this, {&BtnBack, &BtnNext, &BtnProduce, &BtnStop, &BtnClose}));

  ReWorkTimer = new QTimer(this);
  ReWorkTimer->setInterval(20);
  ReWorkTimer->setSingleShot(true);
  connect(ReWorkTimer, &QTimer::timeout, this, [this] { StartProduction(true); });
  connect(BtnBack, &QPushButton::clicked, this, [this] { GoBack(); });
  connect(BtnNext, &QPushButton::clicked, this, [this] { GoNext(); });
  connect(BtnProduce, &QPushButton::clicked, this, [this] { StartProduction(false); });
  connect(BtnStop, &QPushButton::clicked, this, [this] { StopProduction(); });
  connect(BtnClose, &QPushButton::clicked, this, [this] { close(); });
  for (QCheckBox* c : {ChkCompletedAutoClose, ChkOpenOutputFile, ChkCompletedAutoClose2, ChkOpenOutputFile2}) {
    connect(c, &QCheckBox::clicked, this, [this, c] { MirrorChecks(c); });
  }
  connect(HomeURL, &QLabel::linkActivated, this, [](const QString&) {});
  pages_->setCurrentIndex(PageDestFile);
  BtnProduce->setFocus();
}

void TPdceWizardW::SetTexts() {
  setWindowTitle(L("Base", "Media") + " " + L("Orve1", "Production"));
  BtnBack->setText("< " + L("Base", "Move_Back"));
  BtnNext->setText(L("Base", "Move_Next") + " >");
  BtnProduce->setText(L("Orve1", "Produce"));
  BtnStop->setText(L("Base", "Stop"));
  BtnClose->setText(L("Base", "Close"));
  BtnClose->setShortcut(Qt::Key_Escape);
  if (auto* p = findChild<QLabel*>("AboutProductName")) p->setText(GetProductTitle(true));
  if (auto* c = findChild<QLabel*>("NewFileNameCap")) c->setText(L("Base", "New") + " " + L("Base", "FileName") + " :");
  GBoxUseCodecs->setTitle(" " + L("Base", "Codec") + " ");
  GpOutputFormats->setTitle(" " + L("Base", "Output") + " " + L("Base", "Media") + " " + L("Base", "Format") + " ");
  labelDefaultFmt_->setText("(v) : " + L("S1605", "First1") + " " + L("Orve1", "Clip") + " " + L("Base", "Media") + " " +
                            L("Base", "Format"));
  RotateGp->setTitle(" " + JoinLangWords(L("S1506", "Rotate"), L("Base", "Video")) + " ");
  SetRotateItems();
  if (auto* c = findChild<QLabel*>("ElapsedTimeCap")) c->setText(L("Base", "ElapsedTime") + " :");
  if (auto* c = findChild<QLabel*>("RemainingTimeCap")) c->setText(L("S1601", "RemainingTime") + " :");
  if (auto* c = findChild<QLabel*>("TotalTimeCap")) c->setText(L("S1601", "TotalTime") + " :");
  pageCtlPdce_->setTabText(0, L("Base", "Status"));
  pageCtlPdce_->setTabText(1, L("Orve1", "Details"));
  ChkCompletedAutoClose->setText(L("Base", "Completed") + ", " + L("Base", "Auto") + " " + L("Base", "Close"));
  ChkOpenOutputFile->setText(JoinLangWords(L("Base", "Open"), L("Base", "Output") + " " + L("Base", "File")));
  ChkCompletedAutoClose2->setText(ChkCompletedAutoClose->text());
  ChkOpenOutputFile2->setText(ChkOpenOutputFile->text());
}

void TPdceWizardW::SetRotateItems() {
  const int kept = rotateButtons_->checkedId();
  QStringList texts;
  texts << (referenceClip_ >= 0
                ? QString::number(referenceRotation_) + " (" + L("S1605", "First1") + " " + L("Orve1", "Clip") + ")"
                : L("S1605", "First1") + " " + L("Orve1", "Clip"))
        << "0 (" + L("S1609", "Remove") + ")" << "90" << "180" << "270 (" + L("Base", "Left") + " 90)";
  QSignalBlocker block(rotateButtons_);
  for (int i = 0; i < 5; ++i) rotateButtons_->button(i)->setText(texts[i]);
  rotateButtons_->button(kept >= 0 ? kept : 0)->setChecked(true);
}

bool TPdceWizardW::eventFilter(QObject* watched, QEvent* event) {
  if (watched == HomeURL && event->type() == QEvent::MouseButtonRelease) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QDesktopServices::openUrl(QUrl(HomeURL->text()));
    QApplication::restoreOverrideCursor();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TPdceWizardW::LoadSettings() {
  SettingsKey key;
  uint32_t autoClose = 0, openOutput = 1;
  if (key.Open(SettingsRoot::CurrentUser, kSettingsPath, true)) {
    if (!key.ReadDword(kAutoCloseValue, &autoClose)) autoClose = 0;
    if (!key.ReadDword(kOpenOutputValue, &openOutput)) openOutput = 1;
  }
  bool ac = autoClose != 0;
  if (options_.CompletedAutoClose == 0) ac = true;
  if (options_.CompletedAutoClose == 1) ac = false;
  ChkCompletedAutoClose->setChecked(ac);
  MirrorChecks(nullptr);
  bool oo = openOutput != 0;
  if (options_.OpenOutputFile == 0) oo = true;
  if (options_.OpenOutputFile == 1) oo = false;
  ChkOpenOutputFile->setChecked(oo);
  MirrorChecks(nullptr);
}

void TPdceWizardW::SaveSettings() {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, kSettingsPath, true)) return;
  key.WriteDword(kAutoCloseValue, ChkCompletedAutoClose->isChecked() ? 1 : 0);
  key.WriteDword(kOpenOutputValue, ChkOpenOutputFile->isChecked() ? 1 : 0);
}

void TPdceWizardW::MirrorChecks(QCheckBox* sender) {
  if (sender == ChkCompletedAutoClose2) ChkCompletedAutoClose->setChecked(sender->isChecked());
  if (sender == ChkOpenOutputFile2) ChkOpenOutputFile->setChecked(sender->isChecked());
  ChkCompletedAutoClose2->setChecked(ChkCompletedAutoClose->isChecked());
  ChkOpenOutputFile2->setChecked(ChkOpenOutputFile->isChecked());
}

bool TPdceWizardW::OpenOutputChecked() const { return ChkOpenOutputFile->isChecked(); }
bool TPdceWizardW::AutoCloseChecked() const { return ChkCompletedAutoClose->isChecked(); }

// --- navigation -----------------------------------------------------------

int TPdceWizardW::ActivePage() const { return pages_->currentIndex(); }

void TPdceWizardW::SetActivePage(int page) {
  pages_->setCurrentIndex(page);
  PageChanged();
}

void TPdceWizardW::GoNext() {
  for (int p = ActivePage() + 1; p < PageCount; ++p) {
    if (pageEnabled_[p]) {
      SetActivePage(p);
      return;
    }
  }
}

void TPdceWizardW::GoBack() {
  for (int p = ActivePage() - 1; p >= 0; --p) {
    if (pageEnabled_[p]) {
      SetActivePage(p);
      return;
    }
  }
}

void TPdceWizardW::PageChanged() {
  if (ActivePage() == PageInfo) FillProduceInfo();
  UpdateButtons();
}

void TPdceWizardW::UpdateButtons() {
  const int page = ActivePage();
  BtnBack->setEnabled(page > 0);
  switch (page) {
    case PageProducing:
      BtnBack->setEnabled(false);
      BtnNext->setEnabled(false);
      BtnProduce->setEnabled(!Producing && !Succeeded);
      BtnStop->setEnabled(Producing != 0);
      BtnClose->setEnabled(!Producing);
      break;
    case PageDestFile:
      BtnNext->setEnabled(!DestPath.trimmed().isEmpty());
      BtnProduce->setEnabled(true);
      BtnStop->setEnabled(false);
      BtnClose->setEnabled(true);
      BtnSetNewFile->setEnabled(OutFamily != 0);
      break;
    case PageInfo:
      BtnNext->setEnabled(false);
      BtnProduce->setEnabled(true);
      BtnStop->setEnabled(false);
      BtnClose->setEnabled(true);
      break;
    default:
      BtnNext->setEnabled(true);
      BtnProduce->setEnabled(true);
      BtnStop->setEnabled(false);
      BtnClose->setEnabled(true);
      break;
  }
}

void TPdceWizardW::closeEvent(QCloseEvent* event) {
  if (Producing) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TPdceWizardW::reject() {
  if (Producing) return;
  QDialog::reject();
}

// --- destination and format ----------------------------------------------

void TPdceWizardW::SetClipList(SClipList* clipList, int listMode) {
  clipList_ = clipList;
  ListMode = listMode;
  PrepareDestination();
}

QStringList TPdceWizardW::SourcePaths() const {
  QStringList out;
  if (!clipList_) return out;
  for (int i = 0; i < clipList_->GetCount(); ++i) out << clipList_->GetItem(i)->FileName();
  return out;
}

void TPdceWizardW::PrepareDestination() {
  OutFamily = 0;
  OutSubType = 0;
  OutExt.clear();
  DestPath.clear();
  referenceClip_ = -1;
  NewFileFull->clear();
  NewFileName->clear();
  UpdateButtons();
  FillCodecList();
  if (!clipList_) return;
  for (int i = 0; i < clipList_->GetCount(); ++i) {
    if (FileExistsAt(clipList_->GetItem(i)->FileName())) {
      referenceClip_ = i;
      break;
    }
  }
  if (referenceClip_ < 0) return;
  const QString ref = clipList_->GetItem(referenceClip_)->FileName();
  if (mediaInfo_->FileName != ref) {
    mediaInfo_->Clear();
    ProbeMediaFile(ref, mediaInfo_.get(), this);
  }
  referenceRotation_ = mediaInfo_->GetVideoRotation();
  SetRotateItems();
  uint8_t family = 0, subType = 0;
  GetProduceContainer(mediaInfo_.get(), &family, &subType);
  OutFamily = family;
  OutSubType = subType;
  OutExt = ContainerFileExt(family, subType);
  if (OutFamily == 0) return;
  FillOutputFormats();
  UpdateRotateOptions();

  QString folder;
  if (options_.OutputPathType == 1) folder = GetVideosPath();
  if (options_.OutputPathType == 2) folder = options_.UserOutputDir.trimmed();
  if (folder.isEmpty()) folder = ExtractFilePath(ref);
  QString path = AddTrailingBackslash(folder) + ExtractFileName(ref);
  if (!IsLocalDrivePath(path, true)) {
    DestOnSharedFolder = 1;
    path = MakeOutputFilePath(path);
  } else {
    DestOnSharedFolder = 0;
  }
  path = CutFileExtension(path);
  DestPath = MakeUniqueOutputName(path, OutExt);
  if (DestPath.isEmpty()) ShowMessage(L("Orve1", "NoFreeOutputName"));
  // The first item of the format list is the one shown selected; when it is
  // not the reference clip's container (mixed clips), apply it now so that
  // what Produce writes is what the window shows.
  if (!formats_.empty() && (formats_[0].family != OutFamily || formats_[0].subType != OutSubType)) {
    SelectOutputFormat();
  }
  ShowDestination();
}

void TPdceWizardW::ShowDestination() {
  NewFileFull->setText(GetDisplayPath(DestPath));
  NewFileName->setText(ExtractFileName(DestPath));
  DestInfo->clear();
  for (const QString& line : ModeLines() + ClipLines()) DestInfo->appendPlainText(line);
  UpdateButtons();
}

namespace {

// The clip stores the names of the decoders that read its streams; the user
// knows the codec by its own name (several decoders, such as the floating-
// and fixed-point MP3 decoders, read one codec). A name no decoder carries
// is shown as stored.
QString CodecNameOfDecoder(const QString& decoderName) {
  const QString name = decoderName.trimmed();
  if (const AVCodec* dec = avcodec_find_decoder_by_name(name.toUtf8().constData())) {
    if (const AVCodecDescriptor* d = avcodec_descriptor_get(dec->id); d && d->name) return QString::fromUtf8(d->name);
  }
  return decoderName;
}

}  // namespace

void TPdceWizardW::FillCodecList() {
  while (QLayoutItem* item = codecLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QStringList pieces;
  if (clipList_ && clipList_->GetCount() > 0) {
    for (const QString& piece : clipList_->GetItem(0)->U_Codecs().split(';')) {
      if (!piece.trimmed().isEmpty()) pieces << piece;
    }
  }
  GBoxUseCodecs->setVisible(!pieces.isEmpty());
  int height = std::clamp(35 * static_cast<int>(pieces.size()), 100, 300);
  GBoxUseCodecs->setFixedHeight(height);
  for (const QString& piece : pieces)
    codecLayout_->addWidget(new QLabel("- " + CodecNameOfDecoder(piece), GBoxUseCodecs));
  codecLayout_->addStretch(1);
}

void TPdceWizardW::FillOutputFormats() {
  formats_.clear();
  firstClipFormatAdded_ = false;
  bool anyAvi = false, anyNotAvi = false, anyWm = false, anyNotWm = false;
  for (int i = 0; i < clipList_->GetCount(); ++i) {
    int m = clipList_->GetItem(i)->MediaL();
    (m == 1 ? anyAvi : anyNotAvi) = true;
    (m == 2 ? anyWm : anyNotWm) = true;
  }
  const bool mixed = (anyAvi && anyNotAvi) || (anyWm && anyNotWm);
  if (mixed) AddMaskFormat(1);
  firstClipFormatAdded_ = AddFirstClipFormat(false, mixed);
  if (!mixed) AddMaskFormat(1);
  for (int32_t bit : {4, 2, 8, 16, 32, 64, 128, 256}) AddMaskFormat(bit);
  if (formats_.empty()) firstClipFormatAdded_ = AddFirstClipFormat(true, mixed);
  SetFormatItems();
}

bool TPdceWizardW::AddFirstClipFormat(bool force, bool) {
  if (!force && OutFamily == 1) {
    const int32_t fps = clipList_->GetItem(0)->V_FPS();
    for (int i = 1; i < clipList_->GetCount(); ++i) {
      if (clipList_->GetItem(i)->V_FPS() != fps) return false;
    }
  }
  formats_.push_back({OutFamily, OutSubType,
                      ContainerDisplayName(OutFamily, OutSubType) + " (*." + OutExt + ") - (v)"});
  return true;
}

void TPdceWizardW::AddMaskFormat(int32_t bit) {
  for (int i = 0; i < clipList_->GetCount(); ++i) {
    if ((clipList_->GetItem(i)->C_MT1() & bit) == 0) return;
  }
  uint8_t family = 0, subType = 0;
  ProduceMaskBitToContainer(bit, &family, &subType);
  if (family == 0) return;
  for (const auto& f : formats_) {
    if (f.family == family && f.subType == subType) return;
  }
  formats_.push_back({family, subType,
                      ContainerDisplayName(family, subType) + " (*." + ContainerFileExt(family, subType) + ")"});
}

void TPdceWizardW::SetFormatItems() {
  QSignalBlocker block(formatButtons_);
  for (QAbstractButton* b : formatButtons_->buttons()) {
    formatButtons_->removeButton(b);
    delete b;
  }
  while (QLayoutItem* item = formatLayout_->takeAt(0)) delete item;
  for (size_t i = 0; i < formats_.size(); ++i) {
    auto* b = new QRadioButton(formats_[i].text, GpOutputFormats);
    formatButtons_->addButton(b, static_cast<int>(i));
    formatLayout_->addWidget(b);
  }
  formatLayout_->addStretch(1);
  if (!formats_.empty()) formatButtons_->button(0)->setChecked(true);
  GpOutputFormats->setFixedHeight(std::clamp(35 * static_cast<int>(formats_.size()), 100, 300));
  labelDefaultFmt_->setVisible(firstClipFormatAdded_);
}

int TPdceWizardW::SelectedFormatItem() const { return formatButtons_->checkedId(); }

void TPdceWizardW::ChooseFormatItem(int index) {
  QAbstractButton* b = formatButtons_->button(index);
  if (!b) return;
  b->click();
}

void TPdceWizardW::SelectOutputFormat() {
  const int index = SelectedFormatItem();
  if (index < 0 || index >= static_cast<int>(formats_.size())) return;
  OutFamily = formats_[index].family;
  OutSubType = formats_[index].subType;
  UpdateRotateOptions();
  OutExt = ContainerFileExt(OutFamily, OutSubType);
  if (OutFamily == 0) return;
  QString base = CutFileExtension(DestPath.trimmed());
  if (base.isEmpty()) return;
  if (orv::FileInfo::exists(base + "." + OutExt)) {
    static const QRegularExpression numbered("_S\\d\\d$");
    if (base.size() > 4 && numbered.match(base).hasMatch()) base.chop(4);
    DestPath = MakeUniqueOutputName(base, OutExt);
    if (DestPath.isEmpty()) ShowMessage(L("Orve1", "NoFreeOutputName"));
  } else {
    DestPath = (base + "." + OutExt).trimmed();
  }
  ShowDestination();
}

void TPdceWizardW::UpdateRotateOptions() {
  const bool rotatable = (OutFamily == 5 && OutSubType != 9) || OutFamily == 9;
  RotateGp->setEnabled(rotatable);
  pageEnabled_[PageSaveOpts1] = rotatable;
}

void TPdceWizardW::ChooseRotationItem(int index) {
  if (QAbstractButton* b = rotateButtons_->button(index)) b->setChecked(true);
}

int TPdceWizardW::ChosenRotation() const {
  if (!RotateGp->isEnabled()) return 0;
  switch (rotateButtons_->checkedId()) {
    case 1: return 0;
    case 2: return 90;
    case 3: return 180;
    case 4: return 270;
    default: return mediaInfo_->GetVideoRotation();
  }
}

void TPdceWizardW::ChooseOutputFile() {
  if (Producing || OutExt.isEmpty()) return;
  const QString path = AskOutputFile(this, orv::FileInfo(DestPath).absolutePath(), NewFileName->text(), OutExt);
  if (!path.isEmpty()) SetDestinationFromDialog(path);
}

void TPdceWizardW::SetDestinationFromDialog(const QString& path) {
  DestPath = path;
  // The dialog asked before an existing file was chosen.
  confirmedDest_ = path;
  if (DestOnSharedFolder) SetOutputFolderFromPath(path);
  ShowDestination();
}

// --- information lines ----------------------------------------------------

QStringList TPdceWizardW::ModeLines() const {
  return {L("Base", "Mode") + " : " + JoinLangWords(L("Orve1", "Produce"), L("Orve1", "WithoutReEnc")), QString(),
          L("Base", "Output") + " " + L("Base", "Media") + " " + L("Base", "Format") + " : " +
              ContainerDisplayName(OutFamily, OutSubType),
          QString()};
}

QStringList TPdceWizardW::DestinationLines() const {
  QStringList out;
  out << L("Orve1", "Destination") + " " + L("Base", "Path") + " : " + ExtractFilePath(NewFileFull->text());
  out << L("Orve1", "Destination") + " " + L("Base", "File") + " : " + NewFileName->text();
  out << QString();
  const int rotation = referenceRotation_;
  const int item = rotateButtons_->checkedId();
  QString target;
  if (RotateGp->isEnabled()) {
    if (!((item <= 1) && rotation <= 0)) {
      target = item <= 0 ? QString::number(rotation) : rotateButtons_->button(item)->text();
    }
  } else if (rotation > 0) {
    target = rotateButtons_->button(1)->text();
  }
  if (!target.isEmpty()) {
    out << RotateGp->title().trimmed() + " : " + QString::number(rotation) + " --> " + target;
    out << QString();
  }
  return out;
}

QStringList TPdceWizardW::ClipLines() const {
  QStringList out;
  const int count = clipList_ ? clipList_->GetCount() : 0;
  out << L("Orve1", "Clip") + " : " + QString::number(count) + " (" + L("Orve1", "Clip") + " " +
             (ListMode == 1 ? L("Base", "List") : L("Base", "Selection")) + ")";
  out << L("Base", "Duration") + " : " +
             FormatTimeHMS(static_cast<int32_t>(clipList_ ? std::min<int64_t>(clipList_->TotalTime(), INT32_MAX) : 0));
  out << QString();
  for (int i = 0; i < count; ++i) {
    const SClipItem* c = clipList_->GetItem(i);
    out << L("Orve1", "Clip") + " " + QString::number(i + 1) + " : " + FormatTimeShort(c->Duration()) + " (" +
               FormatTimeHMS(c->StartTime()) + " - " + FormatTimeHMS(c->EndTime()) + ")  " + ExtractFileName(c->FileName());
  }
  out << QString();
  return out;
}

void TPdceWizardW::FillProduceInfo() {
  ProduceInfo->clear();
  for (const QString& line : ModeLines() + DestinationLines() + ClipLines()) ProduceInfo->appendPlainText(line);
}

// --- the run ----------------------------------------------------------------

bool TPdceWizardW::CheckDestinationBeforeRun() {
  return ConfirmDestination(DestPath, SourcePaths(), &confirmedDest_, ShowMessage, AskYesNo);
}

void TPdceWizardW::AppendLog(const QString& line) { PdceStatusDetail->appendPlainText(line); }

void TPdceWizardW::RetireWork() { orv::RetireWork(this, work_, retired_); }

void TPdceWizardW::StartProduction(bool fromReworkTimer) {
  if (Producing) return;
  if (!fromReworkTimer && !CheckDestinationBeforeRun()) return;
  try {
    work_.reset();
  } catch (...) {
  }
  Producing = 1;
  Succeeded = 0;
  taskbar_->SetProgress(0);
  taskbar_->SetWorking();
  ClipLengthCount = 0;
  for (QLabel* l : PdceStatusMsg) l->clear();
  PdceStatusDetail->clear();
  for (const QString& line : ModeLines() + DestinationLines() + ClipLines()) AppendLog(line);
  AppendLog("--------------------");
  AppendLog(QString());
  if (!fromReworkTimer) {
    PassCount = 0;
  } else if (OutFamily == 2 && ReworkPending) {
    ++PassCount;
    AppendLog("Updated WMV file information (" + QString::number(PassCount) + ") ...");
    AppendLog(QString());
  }
  Estimator.Reset();
  ProgressBar->setValue(0);
  ProgressBar2->setValue(0);
  ProgressCap->clear();
  ProgressCap2->clear();
  RefreshTimes(true);
  pages_->setCurrentIndex(PageProducing);
  if (!ReworkPending) pageCtlPdce_->setCurrentIndex(0);
  UpdateButtons();

  const int rotation = ChosenRotation();
  work_ = std::make_unique<SWorkLLess>();
  work_->SetMp4Handle(mediaInfo_->Mp4Handle);
  work_->ClipList = clipList_;
  work_->DestinationPath = DestPath.trimmed();
  work_->Family = OutFamily;
  work_->SubType = OutSubType;
  work_->Rotation = rotation;
  if (ReworkPending) {
    work_->PrevVideoBitrate = ReworkVideoBitrate;
    work_->PrevAudioBitrate = ReworkAudioBitrate;
    work_->PassNumber = PassCount;
  }
  work_->OnLog = [this](const QString& text) { OnWorkLog(text); };
  work_->OnProgress = [this](int p) { OnWorkProgress(p); };
  work_->OnClipDone = [this](SPdceClipInfo* info) {
    if (info) OnWorkClipDone(*info);
  };
  work_->OnFinished = [this](SPdceRootThread* thread) { OnWorkFinished(thread); };
  work_->Dispatcher = UseDirectDispatcherForTesting ? MakeDirectDispatcher() : MakeQtDispatcher(this);

  if (work_->Start()) {
    LoadPicture("PdceLLess.gif");
  } else {
    PdceStatusMsg[2]->setText(L("Base", "Failure"));
    AppendLog(L("Base", "Failure"));
    Producing = 0;
    taskbar_->SetFailed();
    UpdateButtons();
  }
  RefreshTimes(true);
}

void TPdceWizardW::LoadPicture(const QString& name) {
  if (QMovie* old = progressImage_->movie()) {
    old->stop();
    progressImage_->setMovie(nullptr);
    delete old;
  }
  progressImage_->clear();
  panProgressImgBg_->hide();
  const QString path = AddTrailingBackslash(GetAppDir()) + name;
  if (!orv::FileInfo::exists(path)) return;
  auto* movie = new QMovie(path, QByteArray(), progressImage_);
  if (!movie->isValid()) {
    delete movie;
    return;
  }
  progressImage_->setMovie(movie);
  movie->start();
  panProgressImgBg_->show();
}

void TPdceWizardW::RefreshTimes(bool full) { ShowRunTimes(Estimator, ElapsedTime, RemainingTime, TotalTime, full); }

void TPdceWizardW::OnWorkLog(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!trimmed.isEmpty()) {
    PdceStatusMsg[0]->setText(PdceStatusMsg[1]->text());
    PdceStatusMsg[1]->setText(PdceStatusMsg[2]->text());
    PdceStatusMsg[2]->setText(trimmed);
  }
  AppendLog(text);
  RefreshTimes(true);
}

void TPdceWizardW::OnWorkProgress(int p) {
  taskbar_->SetProgress(p);
  const int position = ProgressPosition(p);
  const QString cap = ProgressCaption(p);
  ProgressBar->setValue(position);
  ProgressBar2->setValue(position);
  ProgressCap->setText(cap);
  ProgressCap2->setText(cap);
  RefreshTimes(Estimator.OnProgress(p));
}

void TPdceWizardW::OnWorkClipDone(const SPdceClipInfo& info) {
  AddProducedLength(ClipLengths, &ClipLengthCount, kMaxClipLengths, info.EndTime - info.AdjustedStart);
}

void TPdceWizardW::OnWorkFinished(SPdceRootThread* thread) {
  Succeeded = thread && thread->Result >= 0 ? 1 : 0;
  bool furtherPass = false;
  if (Succeeded) {
    PdceStatusMsg[0]->clear();
    PdceStatusMsg[1]->clear();
    if (FurtherPassWanted(thread, &ReworkVideoBitrate, &ReworkAudioBitrate)) {
      furtherPass = true;
      ReworkPending = 1;
      orv::RemoveFile(DestPath.trimmed());
      Succeeded = 0;
    }
  }
  LoadPicture(Succeeded ? "PdceSucc.gif" : "PdceFail.gif");
  PdceStatusDetail->verticalScrollBar()->setValue(PdceStatusDetail->verticalScrollBar()->maximum());
  if (Succeeded) Estimator.SetDone();
  RefreshTimes(true);
  RetireWork();
  Producing = 0;
  if (Succeeded) {
    taskbar_->SetDone();
  } else {
    taskbar_->SetFailed();
  }
  UpdateButtons();
  if (furtherPass) {
    ReWorkTimer->start();
  } else if (ChkCompletedAutoClose->isChecked() && Succeeded && !IsMainFormMinimized()) {
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

void TPdceWizardW::StopProduction() {
  if (!Producing || !work_) return;
  StopWork(work_.get(), AskYesNo, AskError);
}

}  // namespace orv
