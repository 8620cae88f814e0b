// The project commands of the main window: New, Open, Save and Save As with
// their dialogs, the question before a project is given up, the project
// label, and the enabled state of the produce and preview commands.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "mainwin/MainWin.h"
#include "dialogs/MyMsgBox.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipBoard.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/Project.h"

namespace orv {
namespace {

QString Lang(const char* section, const char* key) {
  return GetLangText(QLatin1String(section), QLatin1String(key));
}

const QString kProjectFilter = QStringLiteral("Orv Editor project (*.orveproj)");

}  // namespace

std::function<QString(bool, const QString&, const QString&, const QString&)> TORVEWin::ProjectDialogHook;

void TORVEWin::ConnectBrowsePaneCommands() {
  auto onAction = [this](const char* name, std::function<void(QObject*)> run) {
    if (auto* a = findChild<QAction*>(QLatin1String(name)))
      connect(a, &QAction::triggered, this, [a, run] { run(a); });
  };
  auto onButton = [this](const char* name, std::function<void(QObject*)> run) {
    if (auto* b = findChild<QToolButton*>(QLatin1String(name)))
      connect(b, &QToolButton::clicked, this, [b, run] { run(b); });
  };
  auto newProject = [this](QObject* s) { NewProjectCommand(s); };
  auto openProject = [this](QObject* s) { OpenProjectCommand(s); };
  auto save = [this](QObject*) { SaveProject(false); };
  auto produce = [this](QObject*) { ProduceMediaFile(); };
  auto preview = [this](QObject*) { PreviewSelectionCommand(); };
  onAction("MmNewProject", newProject);
  onAction("MmOpenProject", openProject);
  onAction("MmSaveProject", save);
  onAction("MmSaveAsProject", [this](QObject*) { SaveProject(true); });
  onAction("MmProduceMda", produce);
  onButton("BtnNewProject", newProject);
  onButton("BtnOpenProject", openProject);
  onButton("BtnSaveProject", save);
  onButton("BtnProduceMda", produce);
  onButton("BtnProduceMda2", produce);
  onButton("BtnPreviewSelection", preview);
  if (auto* b = findChild<QToolButton*>(QStringLiteral("BtnSaveProject"))) b->setEnabled(false);
  if (auto* file = findChild<QMenu*>(QStringLiteral("MmFile")))
    connect(file, &QMenu::aboutToShow, this, [this, file] { UpdateProjectMenu(file); });
}

// ---------------------------------------------------------------------------
// Label and title

void TORVEWin::ProjectNameChange() {
  if (ProjectName) ProjectName->setText(ProjectLabelText());
}

QString TORVEWin::ProjectLabelText() const {
  const QString file = project_ ? project_->ProjectFileName() : QString();
  if (file.isEmpty()) return ProjectTitle(QStringLiteral("Untitled.orveproj"));
  return ProjectTitle(QFileInfo(file).fileName());
}

// ---------------------------------------------------------------------------
// Dialogs

QString TORVEWin::ChooseProjectSaveFile(bool saveAs, const QString& currentName) {
  QString proposal = currentName;
  if (proposal.isEmpty()) {
    if (!settings_.lastProjectDir.endsWith(QLatin1Char('/'))) settings_.lastProjectDir += QLatin1Char('/');
    const SClipItem* first = clipList_ && clipList_->GetCount() > 0 ? clipList_->GetItem(0) : nullptr;
    proposal = settings_.lastProjectDir + ProjectProposalName(first ? first->FileName() : QString());
  }
  const QString title =
      saveAs ? Lang("Orve1", "SaveAs") + QStringLiteral(" (") + Lang("Orve1", "Project") + QLatin1Char(')')
             : JoinLangWords(Lang("Base", "Save"), Lang("Orve1", "Project"));
  const QString folder = FolderOfPath(proposal);
  const QString name = ProjectTitle(proposal.mid(folder.size()));
  const QString keep = QDir::currentPath();
  QString chosen;
  if (ProjectDialogHook) {
    chosen = ProjectDialogHook(true, title, folder, name);
  } else {
    QFileDialog dialog(this, title, folder, kProjectFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("orveproj"));
    dialog.selectFile(name);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles()[0];
  }
  if (!chosen.isEmpty()) settings_.lastProjectDir = FolderOfPath(chosen);
  SetCurrentDirNearest(keep);
  return chosen;
}

QString TORVEWin::ChooseProjectOpenFile() {
  const QString title = JoinLangWords(Lang("Base", "Open"), Lang("Orve1", "Project"));
  const QString keep = QDir::currentPath();
  QString chosen;
  if (ProjectDialogHook) {
    chosen = ProjectDialogHook(false, title, settings_.lastProjectDir, QString());
  } else {
    QFileDialog dialog(this, title, settings_.lastProjectDir, kProjectFilter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("orveproj"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles()[0];
  }
  if (!chosen.isEmpty()) settings_.lastProjectDir = FolderOfPath(chosen);
  SetCurrentDirNearest(keep);
  return chosen;
}

// ---------------------------------------------------------------------------
// Commands

bool TORVEWin::SaveProject(bool saveAs) {
  QString name = project_->ProjectFileName();
  if (saveAs) {
    name = ChooseProjectSaveFile(true, name);
  } else {
    if (!clipList_->Modified()) return true;
    if (name.isEmpty()) name = ChooseProjectSaveFile(false, name);
  }
  if (name.isEmpty()) return false;
  const bool saved = project_->SaveToFile(name);
  if (!saved) {
    QString text = Lang("Base", "Failure") + QStringLiteral(" : ") +
                   JoinLangWords(Lang("Base", "Save"), Lang("Orve1", "Project")) + QStringLiteral("\r\n\r\n") + name;
    if (!project_->LastError().isEmpty()) text += QStringLiteral("\r\n\r\n") + project_->LastError();
    AppMessage(GetProductTitle(false), text, 2);
  }
  return saved;
}

void TORVEWin::LoadProject(const QString& fileName) {
  if (fileName.isEmpty()) return;
  project_->NewProject();
  project_->LoadFromFile(fileName);
  if (PanScrBoxClipM->isHidden()) ToggleClipStrip();
  // Copied clips survive a project change only when they belong to a file of
  // the new project.
  if (clipBoard_ && clipList_->GetCount() > 0 && clipBoard_->GetCount() > 0) {
    bool shared = false;
    for (int i = 0; i < clipList_->GetCount() && !shared; ++i) shared = clipBoard_->ContainsFile(clipList_->GetItem(i));
    if (!shared) clipBoard_->Clear();
  }
}

bool TORVEWin::ConfirmProjectClose(QObject* sender, int reason) {
  const bool named = !project_->ProjectFileName().isEmpty();
  const int count = clipList_->GetCount();
  if (!named && count == 0) return true;
  // A project that merely loaded empty has nothing to lose; the question to
  // delete its file comes only after the user emptied the list.
  if (count == 0 && !clipList_->Modified()) return true;
  if (count > 0 && !clipList_->Modified()) return true;

  QString yes = Lang("Orve1", "Yes"), no = Lang("Orve1", "No");
  const QFontMetrics metrics(font());
  AlignAnswerWords(&yes, &no, [&metrics](const QString& t) { return metrics.horizontalAdvance(t); });
  QString why;
  switch (reason) {
    case 1: why = Lang("Base", "Quit"); break;
    case 2: why = Lang("Base", "New") + QLatin1Char(' ') + Lang("Orve1", "Project"); break;
    case 3: why = JoinLangWords(Lang("Base", "Open"), Lang("Orve1", "Project")); break;
    default: break;
  }
  const QString head = Lang("Orve1", "Project") + QLatin1Char(' ') + Lang("Base", "FileName") + QStringLiteral(" : ") +
                       ProjectLabelText();
  const QString buttonYes = yes.trimmed() + QStringLiteral(" (&Y)"), buttonNo = no.trimmed() + QStringLiteral(" (&N)");
  const QString cancel = Lang("Base", "Cancel") + QStringLiteral(" (&C)");
  const bool towardCursor = sender != this;

  if (count == 0) {
    const QString text = head + QStringLiteral("\r\n\r\n") + Lang("Orve1", "Clip") + QStringLiteral(" : 0\r\n\r\n") +
                         Lang("Orve2", "DeleteProject") + QStringLiteral("\r\n\r\n- ") + yes + QStringLiteral(" : ") +
                         JoinLangWords(Lang("Base", "Delete"),
                                       Lang("Orve1", "Project") + QLatin1Char(' ') + Lang("Base", "File")) +
                         QStringLiteral(", ") + why + QStringLiteral("\r\n- ") + no + QStringLiteral(" : ") + why;
    const int answer = Ask(text, buttonYes, buttonNo, cancel, MsgBoxAsk, towardCursor);
    if (answer == MsgBoxResult1) {
      const QString file = project_->ProjectFileName();
      if (QFileInfo(file).isFile()) QFile::remove(file);
      project_->NewProject();
      return true;
    }
    return answer == MsgBoxResult2;
  }

  if (PanScrBoxClipM->isHidden()) ToggleClipStrip();
  QString text = head + QStringLiteral("\r\n\r\n");
  if (!named) text += Lang("Orve1", "ProjectHelp") + QStringLiteral("\r\n\r\n");
  text += Lang("Orve1", "SaveProject") + QStringLiteral("\r\n\r\n- ") + yes + QStringLiteral(" : ") +
          JoinLangWords(Lang("Base", "Save"), Lang("Orve1", "Project")) + QStringLiteral(", ") + why +
          QStringLiteral("\r\n- ") + no + QStringLiteral(" : ") + why;
  const int answer = Ask(text, buttonYes, buttonNo, cancel, MsgBoxAsk, towardCursor);
  if (answer == MsgBoxResult1) return SaveProject(false);
  return answer == MsgBoxResult2;
}

bool TORVEWin::OpenProjectFile(const QString& fileName) {
  if (!ConfirmProjectClose(this, 3)) return false;
  LoadProject(fileName);
  return project_->ProjectFileName() == fileName;
}

void TORVEWin::NewProjectCommand(QObject* sender) {
  if (ConfirmProjectClose(sender, 2)) project_->NewProject();
}

void TORVEWin::OpenProjectCommand(QObject* sender) {
  if (!ConfirmProjectClose(sender, 3)) return;
  const QString path = ChooseProjectOpenFile();
  if (!path.isEmpty()) LoadProject(path);
}

void TORVEWin::UpdateProjectMenu(QMenu* menu) {
  const bool popup = menu == PopupProject;
  if (auto* a = findChild<QAction*>(QLatin1String(popup ? "PjSaveProject" : "MmSaveProject")))
    a->setEnabled(clipList_->Modified());
  if (auto* a = findChild<QAction*>(QLatin1String(popup ? "PjProduceMda" : "MmProduceMda"))) a->setEnabled(CanProduce());
}

// ---------------------------------------------------------------------------
// Availability

bool TORVEWin::CanPreviewSelection() const {
  if (!player_ || !player_->IsOpened() || player_->FileName.isEmpty()) return false;
  return player_->SelStart >= 0.1 || player_->SelEnd <= player_->Duration - 0.1;
}

bool TORVEWin::CanProduce() const { return (clipList_ && clipList_->GetCount() > 0) || CanPreviewSelection(); }

}  // namespace orv
