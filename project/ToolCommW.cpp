#include "project/ToolCommW.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/OutputPaths.h"
#include "foundation/Paths.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/ProduceMask.h"
#include "platform/SettingsStore.h"
#include "produce/WorkRoot.h"
#include "project/PdceNames.h"
#include "project/PdceRun.h"
#include "platform/NativePath.h"

namespace orv {

namespace {

const char kSettingsPath[] = "Software\\Kestrune\\Orv Editor\\";
const char kMethodValue[] = "ToolW_RWM";

QString L(const char* section, const char* key) { return GetLangText(section, key); }



QLineEdit* ReadOnlyEdit(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  return e;
}

}  // namespace

TToolCommW::TToolCommW(QWidget* owner, std::shared_ptr<SITaskbarProgress> taskbar)
    : QDialog(owner), taskbar_(std::move(taskbar)), mediaInfo_(std::make_unique<KsMediaInfo>()) {
  if (!taskbar_) taskbar_ = MakeTaskbarProgress();
  InstallMessageBoxPrompts(this, &AskYesNo, &ShowMessage, &AskError);
  IsMainFormMinimized = [] { return MainFormMinimized(); };
  QFont font = this->font();
  SetDefaultUIFont(font);
  setFont(font);
  BuildForm();
  LoadSettings();
  SetTexts();
  UpdateButtons();
}

TToolCommW::~TToolCommW() {
  SaveSettings();
  try {
    work_.reset();
    retired_.reset();
  } catch (...) {
  }
}

void TToolCommW::BuildForm() {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(634, 448);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  pages_ = new QStackedWidget(this);
  root->addWidget(pages_, 1);

  {  // DestFile: source and destination.
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    auto* srcCap = new QLabel(page);
    srcCap->setObjectName("SrcFileNameCap");
    l->addWidget(srcCap);
    auto* row = new QHBoxLayout;
    SrcFileFull = ReadOnlyEdit(page);
    BtnSetSrcFile = new QPushButton("....", page);
    BtnSetSrcFile->setFixedWidth(40);
    row->addWidget(SrcFileFull, 1);
    row->addWidget(BtnSetSrcFile);
    l->addLayout(row);
    SrcFileName = ReadOnlyEdit(page);
    l->addWidget(SrcFileName);
    l->addSpacing(8);
    auto* newCap = new QLabel(page);
    newCap->setObjectName("NewFileNameCap");
    l->addWidget(newCap);
    auto* row2 = new QHBoxLayout;
    NewFileFull = ReadOnlyEdit(page);
    BtnSetNewFile = new QPushButton("....", page);
    BtnSetNewFile->setFixedWidth(40);
    row2->addWidget(NewFileFull, 1);
    row2->addWidget(BtnSetNewFile);
    l->addLayout(row2);
    NewFileName = ReadOnlyEdit(page);
    l->addWidget(NewFileName);
    DestInfo = new QPlainTextEdit(page);
    l->addWidget(DestInfo, 1);
    pages_->addWidget(page);
    connect(BtnSetSrcFile, &QPushButton::clicked, this, [this] { ChooseSourceFile(); });
    connect(BtnSetNewFile, &QPushButton::clicked, this, [this] { ChooseOutputFile(); });
  }
  {  // FmtOpts: the Windows Media read and write method.
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addSpacing(5);
    auto* tabs = new QTabWidget(page);
    auto* wmv = new QWidget;
    auto* wl = new QVBoxLayout(wmv);
    WmvRWMethodGp = new QGroupBox(" ASF(WMV) R/W ", wmv);
    auto* gl = new QVBoxLayout(WmvRWMethodGp);
    methodButtons_ = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
      auto* b = new QRadioButton(WmvRWMethodGp);
      methodButtons_->addButton(b, i);
      gl->addWidget(b);
    }
    methodButtons_->button(0)->setChecked(true);
    wl->addWidget(WmvRWMethodGp);
    wl->addStretch(1);
    tabs->addTab(wmv, "ASF(WMV)");
    l->addWidget(tabs, 1);
    pages_->addWidget(page);
  }
  {  // Info.
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    ProduceInfo = new QPlainTextEdit(page);
    l->addWidget(ProduceInfo);
    pages_->addWidget(page);
  }
  {  // Producing.
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    auto* times = new QGridLayout;
    auto addTime = [&](int row, const char* capName, QLabel** value) {
      auto* cap = new QLabel(page);
      cap->setObjectName(capName);
      *value = new QLabel(page);
      times->addWidget(cap, row, 0);
      times->addWidget(*value, row, 1);
    };
    addTime(0, "ElapsedTimeCap", &ElapsedTime);
    addTime(1, "RemainingTimeCap", &RemainingTime);
    addTime(2, "TotalTimeCap", &TotalTime);
    times->setColumnStretch(1, 1);
    l->addLayout(times);
    auto* bar = new QHBoxLayout;
    ProgressBar2 = new QProgressBar(page);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setTextVisible(false);
    ProgressCap2 = new QLabel(page);
    ProgressCap2->setMinimumWidth(60);
    bar->addWidget(ProgressBar2, 1);
    bar->addWidget(ProgressCap2);
    l->addLayout(bar);
    PdceStatusDetail = new QPlainTextEdit(page);
    l->addWidget(PdceStatusDetail, 1);
    pages_->addWidget(page);
  }
  SetRunMemoStyle({DestInfo, ProduceInfo, PdceStatusDetail});
  root->addWidget(BuildRunButtonPanel(this, {&BtnBack, &BtnNext, &BtnProduce, &BtnStop, &BtnClose}));

  AutoTimer = new QTimer(this);
  AutoTimer->setInterval(300);
  AutoTimer->setSingleShot(true);
  connect(AutoTimer, &QTimer::timeout, this, [this] { AutoStep(); });
  ReWorkTimer = new QTimer(this);
  ReWorkTimer->setInterval(20);
  ReWorkTimer->setSingleShot(true);
  connect(ReWorkTimer, &QTimer::timeout, this, [this] { StartRepair(true); });
  connect(BtnBack, &QPushButton::clicked, this, [this] { GoBack(); });
  connect(BtnNext, &QPushButton::clicked, this, [this] { GoNext(); });
  connect(BtnProduce, &QPushButton::clicked, this, [this] { StartRepair(false); });
  connect(BtnStop, &QPushButton::clicked, this, [this] { StopRepair(); });
  connect(BtnClose, &QPushButton::clicked, this, [this] { close(); });
  pages_->setCurrentIndex(PageDestFile);
}

void TToolCommW::SetTexts() {
  setWindowTitle(WinMode == 0 ? L("Base", "Media") + " " + L("Base", "File") + " " + L("Orve2", "Reconstruction")
                              : QString("Tool"));
  BtnBack->setText("< " + L("Base", "Move_Back"));
  BtnNext->setText(L("Base", "Move_Next") + " >");
  BtnProduce->setText(WinMode == 0 ? L("Orve2", "Reconstruct") : L("Orve1", "Produce"));
  BtnStop->setText(L("Base", "Stop"));
  BtnClose->setText(L("Base", "Close"));
  BtnClose->setShortcut(Qt::Key_Escape);
  if (auto* c = findChild<QLabel*>("SrcFileNameCap")) c->setText(L("Base", "FileName") + " :");
  if (auto* c = findChild<QLabel*>("NewFileNameCap")) c->setText(L("Base", "New") + " " + L("Base", "FileName") + " :");
  if (auto* c = findChild<QLabel*>("ElapsedTimeCap")) c->setText(L("Base", "ElapsedTime") + " :");
  if (auto* c = findChild<QLabel*>("RemainingTimeCap")) c->setText(L("S1601", "RemainingTime") + " :");
  if (auto* c = findChild<QLabel*>("TotalTimeCap")) c->setText(L("S1601", "TotalTime") + " :");
  QSignalBlocker block(methodButtons_);
  methodButtons_->button(0)->setText(L("Base", "Method") + " 1 (WMF Lib)");
  methodButtons_->button(1)->setText(L("Base", "Method") + " 2 (WMF + FFmpeg Lib)");
}

void TToolCommW::LoadSettings() {
  SettingsKey key;
  uint32_t method = 0;
  if (!key.Open(SettingsRoot::CurrentUser, kSettingsPath, true) || !key.ReadDword(kMethodValue, &method) ||
      method > 1) {
    method = 0;
  }
  methodButtons_->button(static_cast<int>(method))->setChecked(true);
}

void TToolCommW::SaveSettings() {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, kSettingsPath, true)) return;
  key.WriteDword(kMethodValue, static_cast<uint32_t>(std::max(0, methodButtons_->checkedId())));
}

void TToolCommW::SetSource(int mode, const QString& sourcePath, bool autoRun) {
  WinMode = mode;
  AutoRun = autoRun ? 1 : 0;
  SrcPath = sourcePath.trimmed();
  ShowSource();
  if (!SrcPath.isEmpty()) {
    BtnSetSrcFile->setEnabled(false);
    BtnSetSrcFile->hide();
  }
  SetTexts();
  PrepareDestination();
  uint8_t family = 0, subType = 0;
  GetProduceContainer(mediaInfo_.get(), &family, &subType);
  pageEnabled_[PageFmtOpts] = family == 2;
}

void TToolCommW::ShowSource() {
  SrcFileFull->setText(GetDisplayPath(SrcPath));
  SrcFileName->setText(ExtractFileName(SrcPath));
}

void TToolCommW::SetSourceFromDialog(const QString& path) {
  if (Running) return;
  SrcPath = path.trimmed();
  ShowSource();
  PrepareDestination();
}

void TToolCommW::ChooseSourceFile() {
  if (Running) return;
  QString folder = SrcPath.isEmpty() ? QDir::currentPath() : ExtractFilePath(SrcPath);
  QFileDialog dialog(this, QString(), folder, "avi asf wmv mpg vob (*.avi *.asf *.wmv *.mpg *.vob)");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.selectFile(SrcFileName->text());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SetSourceFromDialog(dialog.selectedFiles().first());
}

void TToolCommW::PrepareDestination() {
  OutFamily = 0;
  OutSubType = 0;
  OutExt.clear();
  DestPath.clear();
  NewFileFull->clear();
  NewFileName->clear();
  UpdateButtons();
  DestInfo->clear();
  for (const QString& line : ModeLines()) DestInfo->appendPlainText(line);
  if (SrcPath.isEmpty()) return;
  if (mediaInfo_->FileName != SrcPath) {
    mediaInfo_->Clear();
    ProbeMediaFile(SrcPath, mediaInfo_.get(), this);
  }
  GetProduceContainer(mediaInfo_.get(), &OutFamily, &OutSubType);
  OutExt = ContainerFileExt(OutFamily, OutSubType);
  if (OutFamily == 0) {
    UpdateButtons();
    return;
  }
  QString base = SrcPath;
  if (!IsLocalDrivePath(base, true)) {
    DestOnSharedFolder = 1;
    base = MakeOutputFilePath(base);
  } else {
    DestOnSharedFolder = 0;
  }
  base = CutFileExtension(base);
  DestPath = MakeRepairOutputName(base, OutExt).trimmed();
  if (DestPath.isEmpty()) ShowMessage(L("Orve1", "NoFreeOutputName"));
  ShowDestination();
}

void TToolCommW::ShowDestination() {
  NewFileFull->setText(GetDisplayPath(DestPath));
  NewFileName->setText(ExtractFileName(DestPath));
  DestInfo->clear();
  for (const QString& line : ModeLines()) DestInfo->appendPlainText(line);
  UpdateButtons();
}

void TToolCommW::ChooseOutputFile() {
  if (Running || OutExt.isEmpty()) return;
  const QString path = AskOutputFile(this, orv::FileInfo(DestPath).absolutePath(), NewFileName->text(), OutExt);
  if (!path.isEmpty()) SetDestinationFromDialog(path);
}

void TToolCommW::SetDestinationFromDialog(const QString& path) {
  DestPath = path;
  confirmedDest_ = path;
  if (DestOnSharedFolder) SetOutputFolderFromPath(path);
  ShowDestination();
}

QStringList TToolCommW::ModeLines() const {
  return {L("Base", "Mode") + " : " +
              (WinMode == 0 ? L("Base", "Media") + " " + L("Base", "File") + " " + L("Orve2", "Reconstruction")
                            : QString()),
          QString(),
          L("Base", "Output") + " " + L("Base", "Media") + " " + L("Base", "Format") + " : " +
              ContainerDisplayName(OutFamily, OutSubType),
          QString()};
}

QStringList TToolCommW::MethodLines() const {
  uint8_t family = 0, subType = 0;
  GetProduceContainer(mediaInfo_.get(), &family, &subType);
  if (family != 2) return {};
  QAbstractButton* chosen = methodButtons_->checkedButton();
  return {WmvRWMethodGp->title().trimmed() + " : " + (chosen ? chosen->text() : QString()), QString()};
}

QStringList TToolCommW::SourceDestLines() const {
  return {L("Orve1", "Source") + " " + L("Base", "Path") + " : " + ExtractFilePath(SrcFileFull->text()),
          L("Orve1", "Source") + " " + L("Base", "File") + " : " + SrcFileName->text(),
          QString(),
          L("Orve1", "Destination") + " " + L("Base", "Path") + " : " + ExtractFilePath(NewFileFull->text()),
          L("Orve1", "Destination") + " " + L("Base", "File") + " : " + NewFileName->text(),
          QString()};
}

void TToolCommW::FillProduceInfo() {
  ProduceInfo->clear();
  for (const QString& line : ModeLines() + MethodLines() + SourceDestLines()) ProduceInfo->appendPlainText(line);
}

int TToolCommW::ActivePage() const { return pages_->currentIndex(); }

void TToolCommW::SetActivePage(int page) {
  pages_->setCurrentIndex(page);
  PageChanged();
}

void TToolCommW::GoNext() {
  for (int p = ActivePage() + 1; p < PageCount; ++p) {
    if (pageEnabled_[p]) return SetActivePage(p);
  }
}

void TToolCommW::GoBack() {
  for (int p = ActivePage() - 1; p >= 0; --p) {
    if (pageEnabled_[p]) return SetActivePage(p);
  }
}

void TToolCommW::PageChanged() {
  if (ActivePage() == PageInfo) FillProduceInfo();
  UpdateButtons();
}

void TToolCommW::UpdateButtons() {
  BtnSetNewFile->setEnabled(!SrcPath.isEmpty());
  const int page = ActivePage();
  if (page == PageProducing) {
    BtnBack->setEnabled(false);
    BtnNext->setEnabled(false);
    BtnProduce->setEnabled(!Running && !Succeeded);
    BtnStop->setEnabled(Running != 0);
    BtnClose->setEnabled(!Running);
    return;
  }
  BtnBack->setEnabled(page != PageDestFile);
  BtnNext->setEnabled(page != PageInfo && !(page == PageDestFile && DestPath.isEmpty()));
  BtnProduce->setEnabled(true);
  BtnClose->setEnabled(true);
  BtnStop->setEnabled(false);
  if (page == PageDestFile) BtnSetNewFile->setEnabled(OutFamily != 0);
}

void TToolCommW::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!firstShow_) return;
  firstShow_ = false;
  AutoTimer->setInterval(100);
  AutoTimer->start();
}

void TToolCommW::closeEvent(QCloseEvent* event) {
  if (Running) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TToolCommW::reject() {
  if (Running) return;
  QDialog::reject();
}

bool TToolCommW::CheckDestinationBeforeRun() {
  return ConfirmDestination(DestPath, {SrcPath}, &confirmedDest_, ShowMessage, AskYesNo);
}

void TToolCommW::RetireWork() { orv::RetireWork(this, work_, retired_); }

void TToolCommW::StartRepair(bool fromReworkTimer) {
  if (Running) return;
  if (!fromReworkTimer && !CheckDestinationBeforeRun()) {
    AutoRun = 0;
    return;
  }
  try {
    work_.reset();
  } catch (...) {
  }
  Running = 1;
  Succeeded = 0;
  taskbar_->SetProgress(0);
  taskbar_->SetWorking();
  PdceStatusDetail->clear();
  for (const QString& line : ModeLines() + MethodLines() + SourceDestLines()) PdceStatusDetail->appendPlainText(line);
  PdceStatusDetail->appendPlainText("--------------------");
  PdceStatusDetail->appendPlainText(QString());
  if (!fromReworkTimer) {
    PassCount = 0;
  } else if (WinMode == 0 && OutFamily == 2 && ReworkPending) {
    ++PassCount;
    PdceStatusDetail->appendPlainText("Updated WMV file information (" + QString::number(PassCount) + ") ...");
    PdceStatusDetail->appendPlainText(QString());
  }
  Estimator.Reset();
  ProgressBar2->setValue(0);
  ProgressCap2->clear();
  RefreshTimes(true);
  SetActivePage(PageProducing);

  bool started = false;
  if (WinMode == 0) {
    work_ = std::make_unique<SWorkTComm>();
    work_->SetMp4Handle(mediaInfo_->Mp4Handle);
    switch (OutFamily) {
      case 1:
        work_->ToolMode = 0;
        break;
      case 2:
        work_->ToolMode = 1;
        if (methodButtons_->checkedId() == 1) work_->Method = 1;
        break;
      case 3:
      case 4:
        work_->ToolMode = 2;
        break;
      default:
        break;
    }
    work_->SourcePath = SrcPath.trimmed();
    work_->DestinationPath = DestPath.trimmed();
    work_->Family = OutFamily;
    work_->SubType = OutSubType;
    if (ReworkPending) {
      work_->PrevVideoBitrate = ReworkVideoBitrate;
      work_->PrevAudioBitrate = ReworkAudioBitrate;
      work_->PassNumber = PassCount;
    }
    work_->OnLog = [this](const QString& text) { OnWorkLog(text); };
    work_->OnProgress = [this](int p) { OnWorkProgress(p); };
    work_->OnFinished = [this](SPdceRootThread* thread) { OnWorkFinished(thread); };
    work_->Dispatcher = MakeQtDispatcher(this);
    started = work_->Start();
  }
  if (!started) {
    PdceStatusDetail->appendPlainText(L("Base", "Failure"));
    Running = 0;
    taskbar_->SetFailed();
    UpdateButtons();
  }
  RefreshTimes(true);
}

void TToolCommW::RefreshTimes(bool full) { ShowRunTimes(Estimator, ElapsedTime, RemainingTime, TotalTime, full); }

void TToolCommW::OnWorkLog(const QString& text) {
  PdceStatusDetail->appendPlainText(text);
  RefreshTimes(true);
}

void TToolCommW::OnWorkProgress(int p) {
  taskbar_->SetProgress(p);
  ProgressBar2->setValue(ProgressPosition(p));
  ProgressCap2->setText(ProgressCaption(p));
  RefreshTimes(Estimator.OnProgress(p));
}

void TToolCommW::OnWorkFinished(SPdceRootThread* thread) {
  Succeeded = thread && thread->Result >= 0 ? 1 : 0;
  bool furtherPass = false;
  if (Succeeded && WinMode == 0) {
    if (FurtherPassWanted(thread, &ReworkVideoBitrate, &ReworkAudioBitrate)) {
      furtherPass = true;
      ReworkPending = 1;
      orv::RemoveFile(DestPath.trimmed());
      Succeeded = 0;
    }
  }
  PdceStatusDetail->verticalScrollBar()->setValue(PdceStatusDetail->verticalScrollBar()->maximum());
  if (Succeeded) Estimator.SetDone();
  RefreshTimes(true);
  RetireWork();
  Running = 0;
  if (Succeeded) {
    taskbar_->SetDone();
  } else {
    taskbar_->SetFailed();
  }
  UpdateButtons();
  if (furtherPass) ReWorkTimer->start();
}

void TToolCommW::StopRepair() {
  if (!Running || !work_) return;
  StopWork(work_.get(), AskYesNo, AskError);
}

void TToolCommW::AutoStep() {
  AutoTimer->stop();
  if (!AutoRun) return;
  const int page = ActivePage();
  if (page == PageDestFile) {
    if (DestOnSharedFolder) {
      AutoRun = 0;
      return;
    }
    if (BtnNext->isEnabled()) GoNext();
    AutoTimer->setInterval(100);
  } else if (page == PageInfo) {
    if (BtnProduce->isEnabled()) StartRepair(false);
    AutoTimer->setInterval(300);
  } else if (page != PageProducing) {
    if (BtnNext->isEnabled()) GoNext();
  } else if (Running) {
    // The timer keeps polling while a repair runs. A tick in the short gap
    // before a further Windows Media pass finds no run and no success and
    // ends the automatic mode below; the further pass still starts.
  } else if (closeTag_ == kCloseMark) {
    close();
    return;
  } else if (!Succeeded) {
    AutoRun = 0;
    return;
  } else if (IsMainFormMinimized()) {
    return;
  } else {
    closeTag_ = kCloseMark;
    AutoTimer->setInterval(300);
  }
  AutoTimer->start();
}

}  // namespace orv
