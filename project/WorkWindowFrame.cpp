/*
 * Supplies what the production windows share: a stack of pages with Back and Next, the destination
 * rows, and the life of one run. A derived window calls BeginFrame, adds its pages and calls
 * EndFrame, which connects the buttons to its start and stop functions. A run goes through OpenRun
 * and StartWork, reports through the log and progress callbacks, and ends with TakeRunResult and
 * EndRun, or with FailStart when it never began. The derived window's RunningFlag guards the
 * whole: while it is set, the window refuses to close and the destination cannot be changed
 * through its button.
 */
#include "project/WorkWindowFrame.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/OutputPaths.h"
#include "foundation/Paths.h"
#include "mediainfo/MediaInfo.h"
#include "platform/NativePath.h"
#include "produce/WorkRoot.h"
#include "project/PdceNames.h"
#include "project/PdceRun.h"

namespace orv {

namespace {

QString L(const char* section, const char* key) { return GetLangText(section, key); }

// The file names are changed only through the "...." buttons: the edits take
// no typing, and they show it by the window's own background instead of the
// white of a field that can be typed in.
QLineEdit* ReadOnlyEdit(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  QPalette pal = e->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Window));
  e->setPalette(pal);
  return e;
}

}  // namespace

TWorkWindowFrame::TWorkWindowFrame(QWidget* owner, std::shared_ptr<SITaskbarProgress> taskbar, int infoPage,
                                   int runPage, std::initializer_list<bool> pageEnabled)
    : QDialog(owner), taskbar_(std::move(taskbar)), mediaInfo_(std::make_unique<KsMediaInfo>()),
      pageEnabled_(pageEnabled), infoPage_(infoPage), runPage_(runPage) {
  // From here on taskbar_ is not null, so the run code calls it without checking.
  if (!taskbar_) taskbar_ = MakeTaskbarProgress();
  InstallMessageBoxPrompts(this, &AskYesNo, &ShowMessage, &AskError);
  IsMainFormMinimized = [] { return MainFormMinimized(); };
  QFont font = this->font();
  SetDefaultUIFont(font);
  setFont(font);
}

TWorkWindowFrame::~TWorkWindowFrame() {
  // A run still going on ends by itself: its callbacks are dropped once this
  // window is gone, and the thread holds copies of everything it uses.
  try {
    // An exception that left a destructor would end the program, so whatever the release of the
    // work objects throws is swallowed.
    work_.reset();
    retired_.reset();
  } catch (...) {
  }
}

// --- building ---------------------------------------------------------------

void TWorkWindowFrame::BeginFrame() {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(634, 448);
  root_ = new QVBoxLayout(this);
  root_->setContentsMargins(0, 0, 0, 0);
  root_->setSpacing(0);
  pages_ = new QStackedWidget(this);
  root_->addWidget(pages_, 1);
}

// Needs the text boxes of the pages, so it is called after they are built. The lambdas copy start
// and stop, because the references passed in may not outlive this call while the buttons and the
// timer do.
void TWorkWindowFrame::EndFrame(const std::function<void(bool)>& start, const std::function<void()>& stop) {
  SetRunMemoStyle({DestInfo, ProduceInfo, PdceStatusDetail});
  root_->addWidget(BuildRunButtonPanel(this, {&BtnBack, &BtnNext, &BtnProduce, &BtnStop, &BtnClose}));

  ReWorkTimer = new QTimer(this);
  ReWorkTimer->setInterval(20);
  ReWorkTimer->setSingleShot(true);
  connect(ReWorkTimer, &QTimer::timeout, this, [start] { start(true); });
  connect(BtnBack, &QPushButton::clicked, this, [this] { GoBack(); });
  connect(BtnNext, &QPushButton::clicked, this, [this] { GoNext(); });
  connect(BtnProduce, &QPushButton::clicked, this, [start] { start(false); });
  connect(BtnStop, &QPushButton::clicked, this, [stop] { stop(); });
  connect(BtnClose, &QPushButton::clicked, this, [this] { close(); });
  pages_->setCurrentIndex(0);
}

// The object name is how the text functions find the caption again when they fill in its wording.
// The button is returned unconnected, and the caller decides what it opens.
QPushButton* TWorkWindowFrame::AddFileRows(QWidget* page, QVBoxLayout* layout, const char* captionName,
                                           QLineEdit** full, QLineEdit** name) {
  auto* caption = new QLabel(page);
  caption->setObjectName(captionName);
  layout->addWidget(caption);
  auto* row = new QHBoxLayout;
  *full = ReadOnlyEdit(page);
  auto* button = new QPushButton("....", page);
  button->setFixedWidth(40);
  row->addWidget(*full, 1);
  row->addWidget(button);
  layout->addLayout(row);
  *name = ReadOnlyEdit(page);
  layout->addWidget(*name);
  return button;
}

void TWorkWindowFrame::AddDestinationRows(QWidget* page, QVBoxLayout* layout) {
  BtnSetNewFile = AddFileRows(page, layout, "NewFileNameCap", &NewFileFull, &NewFileName);
  DestInfo = new QPlainTextEdit(page);
  layout->addWidget(DestInfo, 1);
  connect(BtnSetNewFile, &QPushButton::clicked, this, [this] { ChooseOutputFile(); });
}

QGridLayout* TWorkWindowFrame::NewRunTimes(QWidget* parent) {
  auto* times = new QGridLayout;
  auto addTime = [&](int row, const char* capName, QLabel** value) {
    auto* cap = new QLabel(parent);
    cap->setObjectName(capName);
    *value = new QLabel(parent);
    times->addWidget(cap, row, 0);
    times->addWidget(*value, row, 1);
  };
  addTime(0, "ElapsedTimeCap", &ElapsedTime);
  addTime(1, "RemainingTimeCap", &RemainingTime);
  addTime(2, "TotalTimeCap", &TotalTime);
  times->setColumnStretch(1, 1);
  return times;
}

QHBoxLayout* TWorkWindowFrame::NewProgressRow(QWidget* parent, QProgressBar** bar, QLabel** caption) {
  auto* row = new QHBoxLayout;
  *bar = new QProgressBar(parent);
  (*bar)->setRange(0, 100);
  (*bar)->setTextVisible(false);
  *caption = new QLabel(parent);
  (*caption)->setMinimumWidth(60);
  row->addWidget(*bar, 1);
  row->addWidget(*caption);
  // Every row made here is remembered, so a window may show progress on several pages and all bars
  // and captions are reset and moved together.
  progressRows_.push_back({*bar, *caption});
  return row;
}

void TWorkWindowFrame::SetFrameTexts() {
  BtnBack->setText("< " + L("Base", "Move_Back"));
  BtnNext->setText(L("Base", "Move_Next") + " >");
  BtnStop->setText(L("Base", "Stop"));
  BtnClose->setText(L("Base", "Close"));
  // Has to follow setText, which replaces a button's shortcut with the one its text defines, or
  // with none. While a run is going on the Close button is disabled, and so is this key.
  BtnClose->setShortcut(Qt::Key_Escape);
  if (auto* c = findChild<QLabel*>("NewFileNameCap")) c->setText(L("Base", "New") + " " + L("Base", "FileName") + " :");
  if (auto* c = findChild<QLabel*>("ElapsedTimeCap")) c->setText(L("Base", "ElapsedTime") + " :");
  if (auto* c = findChild<QLabel*>("RemainingTimeCap")) c->setText(L("S1601", "RemainingTime") + " :");
  if (auto* c = findChild<QLabel*>("TotalTimeCap")) c->setText(L("S1601", "TotalTime") + " :");
}

// --- navigation and buttons -------------------------------------------------

int TWorkWindowFrame::ActivePage() const { return pages_->currentIndex(); }

void TWorkWindowFrame::SetActivePage(int page) {
  pages_->setCurrentIndex(page);
  PageChanged();
}

// Takes the nearest enabled page ahead. With the flags true, false, true, true, page 0 leads to
// page 2; when no enabled page is left, the window stays where it is.
void TWorkWindowFrame::GoNext() {
  for (int p = ActivePage() + 1; p < static_cast<int>(pageEnabled_.size()); ++p) {
    if (pageEnabled_[p]) return SetActivePage(p);
  }
}

void TWorkWindowFrame::GoBack() {
  for (int p = ActivePage() - 1; p >= 0; --p) {
    if (pageEnabled_[p]) return SetActivePage(p);
  }
}

void TWorkWindowFrame::PageChanged() {
  // The summary is written anew on each entry, so it shows choices changed after going back.
  if (ActivePage() == infoPage_) FillProduceInfo();
  UpdateButtons();
}

// Answers true on the run page, where all five buttons are settled and the caller must leave them
// alone. On other pages Back and Next are still the caller's to set. After a failed run Produce is
// enabled again for another try; after a success it stays disabled.
bool TWorkWindowFrame::UpdateRunButtons() {
  const int running = RunningFlag();
  if (ActivePage() == runPage_) {
    BtnBack->setEnabled(false);
    BtnNext->setEnabled(false);
    BtnProduce->setEnabled(!running && !Succeeded);
    BtnStop->setEnabled(running != 0);
    BtnClose->setEnabled(!running);
    return true;
  }
  BtnProduce->setEnabled(true);
  BtnStop->setEnabled(false);
  BtnClose->setEnabled(true);
  return false;
}

// The run page disables its Close button, but the title bar and close() still arrive here. The
// work reports into this window, so the window stays until the run has ended.
void TWorkWindowFrame::closeEvent(QCloseEvent* event) {
  if (RunningFlag()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// QDialog takes the Escape key through reject() without a close event, so the same guard is needed
// here.
void TWorkWindowFrame::reject() {
  if (RunningFlag()) return;
  QDialog::reject();
}

// --- destination ------------------------------------------------------------

void TWorkWindowFrame::ShowDestination() {
  NewFileFull->setText(GetDisplayPath(DestPath));
  NewFileName->setText(ExtractFileName(DestPath));
  DestInfo->clear();
  for (const QString& line : DestInfoLines()) DestInfo->appendPlainText(line);
  UpdateButtons();
}

void TWorkWindowFrame::ChooseOutputFile() {
  // An empty extension means that no output container is known, so there is nothing to offer in
  // the dialog.
  if (RunningFlag() || OutExt.isEmpty()) return;
  const QString path = AskOutputFile(this, orv::FileInfo(DestPath).absolutePath(), NewFileName->text(), OutExt);
  if (!path.isEmpty()) SetDestinationFromDialog(path);
}

void TWorkWindowFrame::SetDestinationFromDialog(const QString& path) {
  DestPath = path;
  // The dialog asked before an existing file was chosen.
  confirmedDest_ = path;
  if (DestOnSharedFolder) SetOutputFolderFromPath(path);
  ShowDestination();
}

// --- the run ------------------------------------------------------------------

void TWorkWindowFrame::AppendLog(const QString& line) { PdceStatusDetail->appendPlainText(line); }

void TWorkWindowFrame::RetireWork() { orv::RetireWork(this, work_, retired_); }

// Brings the window into the running state before any work exists. The old work object goes first,
// then flags, log, estimator and progress rows are reset, so nothing of the last run shows
// through. If the start then fails, FailStart has to undo the running state.
void TWorkWindowFrame::OpenRun(bool fromReworkTimer, bool passLineWanted, const QStringList& header) {
  try {
    work_.reset();
  } catch (...) {
  }
  RunningFlag() = 1;
  stopAsked_ = false;
  Succeeded = 0;
  taskbar_->SetProgress(0);
  taskbar_->SetWorking();
  PdceStatusDetail->clear();
  for (const QString& line : header) AppendLog(line);
  AppendLog("--------------------");
  AppendLog(QString());
  // A start by the user counts from 0 again. The first further pass raises the count to 1 and logs
  // "(1)", the second logs "(2)".
  if (!fromReworkTimer) {
    PassCount = 0;
  } else if (passLineWanted && ReworkPending) {
    ++PassCount;
    AppendLog("Updated WMV file information (" + QString::number(PassCount) + ") ...");
    AppendLog(QString());
  }
  Estimator.Reset();
  for (const ProgressRow& row : progressRows_) {
    row.bar->setValue(0);
    row.caption->clear();
  }
  RefreshTimes(true);
  // Comes after the flag is set: changing the page updates the buttons, which then offer Stop and
  // keep Produce and Close disabled.
  SetActivePage(runPage_);
}

// Fills the work object completely before Start, since reports may come as soon as the thread
// runs. The caller sets what belongs to its kind of work beforehand, and this adds the
// destination, the container and the callbacks. On false the caller has to call FailStart.
bool TWorkWindowFrame::StartWork(std::unique_ptr<SWorkLLess> work, std::shared_ptr<UiDispatcher> dispatcher) {
  work_ = std::move(work);
  work_->SetMp4Handle(mediaInfo_->Mp4Handle);
  work_->DestinationPath = DestPath.trimmed();
  work_->Family = OutFamily;
  work_->SubType = OutSubType;
  // A further pass is given the bitrates TakeRunResult stored from the pass before, together with
  // the count made in OpenRun.
  if (ReworkPending) {
    work_->PrevVideoBitrate = ReworkVideoBitrate;
    work_->PrevAudioBitrate = ReworkAudioBitrate;
    work_->PassNumber = PassCount;
  }
  work_->OnLog = [this](const QString& text) { OnWorkLog(text); };
  work_->OnProgress = [this](int p) { OnWorkProgress(p); };
  work_->OnFinished = [this](SPdceRootThread* thread) { OnWorkFinished(thread); };
  work_->Dispatcher = std::move(dispatcher);
  return work_->Start();
}

// Stands in for EndRun when no thread was started. The work object, if there is one, stays in
// work_ until the next OpenRun or the destructor releases it.
void TWorkWindowFrame::FailStart() {
  AppendLog(L("Base", "Failure"));
  RunningFlag() = 0;
  taskbar_->SetFailed();
  UpdateButtons();
}

void TWorkWindowFrame::RefreshTimes(bool full) { ShowRunTimes(Estimator, ElapsedTime, RemainingTime, TotalTime, full); }

void TWorkWindowFrame::OnWorkLog(const QString& text) {
  AppendLog(text);
  RefreshTimes(true);
}

void TWorkWindowFrame::OnWorkProgress(int p) {
  taskbar_->SetProgress(p);
  const int position = ProgressPosition(p);
  const QString caption = ProgressCaption(p);
  for (const ProgressRow& row : progressRows_) {
    row.bar->setValue(position);
    row.caption->setText(caption);
  }
  // The estimator's answer decides between a full and a partial refresh of the times.
  RefreshTimes(Estimator.OnProgress(p));
}

// Decides what the finished thread means: a result of 0 or more is a success, while -1 or a null
// thread is a failure. Only a success is asked about a further pass, and that question also fills
// in the bitrates for it.
bool TWorkWindowFrame::TakeRunResult(SPdceRootThread* thread, bool furtherPassAllowed) {
  Succeeded = thread && thread->Result >= 0 ? 1 : 0;
  if (!Succeeded || !furtherPassAllowed || !FurtherPassWanted(thread, &ReworkVideoBitrate, &ReworkAudioBitrate)) {
    return false;
  }
  // The output of this pass makes way for the next one.
  ReworkPending = 1;
  orv::RemoveFile(DestPath.trimmed());
  // The pass went well but its file is gone, so it must not count as the final success: EndRun
  // would otherwise mark the estimator and the taskbar as done.
  Succeeded = 0;
  return true;
}

// Closes the run in the window, whatever its outcome. The buttons are updated after the flag is
// cleared, or Close would stay disabled.
void TWorkWindowFrame::EndRun(bool furtherPass) {
  PdceStatusDetail->verticalScrollBar()->setValue(PdceStatusDetail->verticalScrollBar()->maximum());
  if (Succeeded) Estimator.SetDone();
  RefreshTimes(true);
  // This is reached through a callback held by work_, so the object is handed to RetireWork and
  // not simply reset here.
  RetireWork();
  RunningFlag() = 0;
  if (Succeeded) {
    taskbar_->SetDone();
  } else {
    taskbar_->SetFailed();
  }
  UpdateButtons();
  // Started last, with the running flag already at 0: a start that finds the flag set returns
  // without doing anything.
  if (furtherPass) ReWorkTimer->start();
}

// Asks the run to end without questions to the user and answers whether one is still going on, so
// a caller can ask again later. stopAsked_ keeps repeated calls from stopping the same work twice,
// and OpenRun clears it. The timer is null until EndFrame has made it.
bool TWorkWindowFrame::StopForTermination() {
  // A further pass due in 20 ms would start a new run: it does not come.
  if (ReWorkTimer) ReWorkTimer->stop();
  if (!RunningFlag()) return false;
  if (work_ && !stopAsked_) {
    stopAsked_ = true;
    try {
      work_->Stop();
    } catch (...) {
    }
  }
  return true;
}

// The user's Stop, which passes on the prompts for a question or an error. The running flag is
// left set here; it falls when the end of the run reaches EndRun.
void TWorkWindowFrame::StopRun() {
  if (!RunningFlag() || !work_) return;
  StopWork(work_.get(), AskYesNo, AskError);
}

}  // namespace orv

// The meta-object of this file's class, compiled here rather than in one
// shared object, so that a program linking this library takes it only when
// it uses the class.
#include "moc_WorkWindowFrame.cpp"
