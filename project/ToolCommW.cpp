/*
 * Builds the repair window's four pages and carries one source file through them. The source is
 * probed, its container decides the output extension and a free destination name, and the start
 * then hands an SWorkTComm to the frame's run code. The run's end comes back through
 * OnWorkFinished, which may ask for a further pass. AutoStep does the same walk from a timer,
 * using the button states as its permission to go on. OutFamily and DestPath are the shared state:
 * while either is unset, the first page does not let the user go forward.
 */
#include "project/ToolCommW.h"

#include <QButtonGroup>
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
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/OutputPaths.h"
#include "foundation/Paths.h"
#include "foundation/TimeTexts.h"
#include "mediainfo/ContainerDetect.h"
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

}  // namespace

// The format page starts disabled, and SetSource turns it on for Windows Media sources. BuildForm
// has to come first, because the other three calls work on the buttons and labels it creates.
TToolCommW::TToolCommW(QWidget* owner, std::shared_ptr<SITaskbarProgress> taskbar)
    : TWorkWindowFrame(owner, std::move(taskbar), PageInfo, PageProducing, {true, false, true, true}) {
  BuildForm();
  LoadSettings();
  SetTexts();
  UpdateButtons();
}

TToolCommW::~TToolCommW() { SaveSettings(); }

// The page number is the index in the stack, so the blocks below must add their pages in the order
// of the Page enum.
void TToolCommW::BuildForm() {
  BeginFrame();
  {  // DestFile: source and destination.
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    BtnSetSrcFile = AddFileRows(page, l, "SrcFileNameCap", &SrcFileFull, &SrcFileName);
    l->addSpacing(8);
    AddDestinationRows(page, l);
    pages_->addWidget(page);
    connect(BtnSetSrcFile, &QPushButton::clicked, this, [this] { ChooseSourceFile(); });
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
    l->addLayout(NewRunTimes(page));
    l->addLayout(NewProgressRow(page, &ProgressBar2, &ProgressCap2));
    PdceStatusDetail = new QPlainTextEdit(page);
    l->addWidget(PdceStatusDetail, 1);
    pages_->addWidget(page);
  }
  // Comes after all pages, since the frame styles the three text boxes they create. The flag tells
  // a start by the rework timer (true) from one by the button (false).
  EndFrame([this](bool fromReworkTimer) { StartRepair(fromReworkTimer); }, [this] { StopRepair(); });

  AutoTimer = new QTimer(this);
  AutoTimer->setInterval(300);
  AutoTimer->setSingleShot(true);
  connect(AutoTimer, &QTimer::timeout, this, [this] { AutoStep(); });
}

void TToolCommW::SetTexts() {
  setWindowTitle(WinMode == 0 ? L("Base", "Media") + " " + L("Base", "File") + " " + L("Orve2", "Reconstruction")
                              : QString("Tool"));
  SetFrameTexts();
  BtnProduce->setText(WinMode == 0 ? L("Orve2", "Reconstruct") : L("Orve1", "Produce"));
  if (auto* c = findChild<QLabel*>("SrcFileNameCap")) c->setText(L("Base", "FileName") + " :");
  QSignalBlocker block(methodButtons_);
  methodButtons_->button(0)->setText(L("Base", "Method") + " 1 (WMF Lib)");
  methodButtons_->button(1)->setText(L("Base", "Method") + " 2 (WMF + FFmpeg Lib)");
}

void TToolCommW::LoadSettings() {
  SettingsKey key;
  uint32_t method = 0;
  // Only the button ids 0 and 1 exist, so a stored 7 falls back to method 0, as does a value that
  // cannot be read; looking up button 7 would give a null pointer.
  if (!key.Open(SettingsRoot::CurrentUser, kSettingsPath, true) || !key.ReadDword(kMethodValue, &method) ||
      method > 1) {
    method = 0;
  }
  methodButtons_->button(static_cast<int>(method))->setChecked(true);
}

void TToolCommW::SaveSettings() {
  SettingsKey key;
  if (!key.Open(SettingsRoot::CurrentUser, kSettingsPath, true)) return;
  // checkedId() is -1 when no button is checked; the lower bound stores 0 then, where the cast
  // alone would store 4294967295.
  key.WriteDword(kMethodValue, static_cast<uint32_t>(std::max(0, methodButtons_->checkedId())));
}

// The mode is set first because the texts and the mode lines depend on it. A source given here is
// fixed: the button for choosing another one is hidden. An empty path leaves that button in place.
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
  // Reads the probe that PrepareDestination has just filled, so it must follow that call. GoNext
  // and GoBack pass over the format page while its flag is false.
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
  // Every name the file list shows for the families the repair takes (AVI,
  // ASF, MPEG program and transport streams), so that both offer the same
  // files; the file list offers it by what the file holds.
  QFileDialog dialog(this, QString(), folder,
                     "avi asf wmv mpg vob ts (*.avi *.asf *.wmv *.wm *.wma *.mpg *.mpeg *.mpe *.vob *.ps "
                     "*.ts *.tp *.m2t *.m2ts *.mts)");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.selectFile(SrcFileName->text());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SetSourceFromDialog(dialog.selectedFiles().first());
}

// Works out the output container and name for SrcPath. Everything from the last source is cleared
// first, so each early return leaves DestPath empty and Next disabled on the first page. The name
// is made only after the probe, as its extension comes from the detected container and not from
// the source's name.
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
  // A probe that already describes this path is used again; otherwise the old result is emptied
  // before the new one is read.
  if (mediaInfo_->FileName != SrcPath) {
    mediaInfo_->Clear();
    ProbeMediaFile(SrcPath, mediaInfo_.get(), this);
  }
  GetProduceContainer(mediaInfo_.get(), &OutFamily, &OutSubType);
  if (OutFamily == kFamilyMpegPs && IsBareMpegVideo(SrcPath)) {
    // MPEG video without a program stream around it carries no times: a
    // rebuild would write a file that lasts one picture.
    OutFamily = 0;
    OutSubType = 0;
    ShowMessage(L("Orve1", "NoRebuildBareVideo").arg(ExtractFileName(SrcPath)));
  }
  OutExt = ContainerFileExt(OutFamily, OutSubType);
  // The Windows Media rewrite always writes a ".wmv" file (sound-only
  // sources too): the name chosen here, kept free of other files and shown
  // to the user, is the one written and opened afterwards.
  if (OutFamily == kFamilyAsf) OutExt = ContainerFileExt(kFamilyAsf, kSubTypeWmv);
  if (OutFamily == 0) {
    UpdateButtons();
    return;
  }
  QString base = SrcPath;
  // A source that is not on a local drive gets its output path from MakeOutputFilePath. The flag
  // is kept because it stops the automatic mode on the first page and makes a destination chosen
  // later set the output folder.
  if (!IsLocalDrivePath(base, true)) {
    DestOnSharedFolder = 1;
    base = MakeOutputFilePath(base);
  } else {
    DestOnSharedFolder = 0;
  }
  base = CutFileExtension(base);
  // A Windows Media source "a.wma" is cut to "a" here and goes on with the extension of the WMV
  // subtype, so the source's own extension plays no part in the new name.
  DestPath = MakeRepairOutputName(base, OutExt).trimmed();
  // With no free name DestPath stays empty, and the ShowDestination call that follows keeps Next
  // disabled.
  if (DestPath.isEmpty()) ShowMessage(L("Orve1", "NoFreeOutputName"));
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

// Empty for a source that is not Windows Media, so the method appears neither in the summary nor
// at the head of the run's log.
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

// On the run page the frame sets all the navigation buttons and this returns early. Elsewhere Back
// and Next depend on the page: Next ends at the summary page, because the run page is entered by
// starting a run.
void TToolCommW::UpdateButtons() {
  BtnSetNewFile->setEnabled(!SrcPath.isEmpty());
  if (UpdateRunButtons()) return;
  const int page = ActivePage();
  BtnBack->setEnabled(page != PageDestFile);
  BtnNext->setEnabled(page != PageInfo && !(page == PageDestFile && DestPath.isEmpty()));
  // On the first page a source path is not enough: without a known output container there is no
  // extension to offer in the save dialog.
  if (page == PageDestFile) BtnSetNewFile->setEnabled(OutFamily != 0);
}

// A window that is hidden and shown again does not restart the automatic walk. The timer also
// starts for manual use, where the first AutoStep finds AutoRun at 0 and lets it rest.
void TToolCommW::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!firstShow_) return;
  firstShow_ = false;
  AutoTimer->setInterval(100);
  AutoTimer->start();
}

bool TToolCommW::CheckDestinationBeforeRun() {
  return ConfirmDestination(DestPath, {SrcPath}, &confirmedDest_, ShowMessage, AskYesNo);
}

// A start by the rework timer does not check the destination again, since it continues a run whose
// destination was checked. When the user's own start is refused, the automatic mode ends as well,
// or its next tick would ask again.
void TToolCommW::StartRepair(bool fromReworkTimer) {
  if (Running) return;
  if (!fromReworkTimer && !CheckDestinationBeforeRun()) {
    AutoRun = 0;
    return;
  }
  // Must come before StartWork: it drops the previous work object, marks the window as running and
  // settles the pass count that StartWork copies into the new one.
  OpenRun(fromReworkTimer, WinMode == 0 && OutFamily == 2, ModeLines() + MethodLines() + SourceDestLines());

  bool started = false;
  if (WinMode == 0) {
    auto work = std::make_unique<SWorkTComm>();
    // Families 3 and 4 share tool mode 2, while 1 and 2 have a mode each. The method choice is
    // passed on for family 2 alone, whatever button is checked.
    switch (OutFamily) {
      case 1:
        work->ToolMode = 0;
        break;
      case 2:
        work->ToolMode = 1;
        if (methodButtons_->checkedId() == 1) work->Method = 1;
        break;
      case 3:
      case 4:
        work->ToolMode = 2;
        break;
      default:
        break;
    }
    work->SourcePath = SrcPath.trimmed();
    started = StartWork(std::move(work), MakeQtDispatcher(this));
  }
  // A mode other than 0 creates no work and ends here too, so the running flag set by OpenRun does
  // not stay behind and block closing.
  if (!started) FailStart();
  RefreshTimes(true);
}

// The result is taken before EndRun is entered, because EndRun reads the Succeeded value that
// TakeRunResult sets.
void TToolCommW::OnWorkFinished(SPdceRootThread* thread) { EndRun(TakeRunResult(thread, WinMode == 0)); }

void TToolCommW::StopRepair() { StopRun(); }

// One step per tick of a single-shot timer: reaching the end starts it again, returning early
// stops the walk. A plain AVI goes from the first page to the summary after 100 ms, starts its
// repair another 100 ms later, and is then looked at every 300 ms until the run has ended.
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
    // Success does not close the window at once: this tick leaves the mark, and the next one, 300
    // ms later, finds it and closes.
    closeTag_ = kCloseMark;
    AutoTimer->setInterval(300);
  }
  AutoTimer->start();
}

}  // namespace orv

// The meta-object of this file's class, compiled here rather than in one
// shared object, so that a program linking this library takes it only when
// it uses the class.
#include "moc_ToolCommW.cpp"
