// The project commands of the main window: New, Open, Save and Save As with
// their dialogs, the question before a project is given up, the project
// label, and the enabled state of the produce and preview commands.
#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QSplitter>
#include <QTimer>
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
#include <QTreeWidget>

#include <cstdlib>

#include "platform/SafeFile.h"
#include "controls/DirTree.h"
#include "controls/ImageButtons.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Paths.h"
#include "foundation/ProductTitle.h"
#include "mainwin/MainWin.h"
#include "mainwin/MainWinInternal.h"
#include "dialogs/MyMsgBox.h"
#include "dialogs/SplashAbout.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipBoard.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ClipTile.h"
#include "project/Project.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

QString Lang(const char* section, const char* key) {
  return GetLangText(QLatin1String(section), QLatin1String(key));
}

const QString kProjectFilter = QStringLiteral("Orv Editor project (*.orveproj)");
const QString kProjectSuffix = QStringLiteral(".orveproj");

QString WithProjectSuffix(const QString& path) {
  return path.isEmpty() || path.endsWith(kProjectSuffix, Qt::CaseInsensitive) ? path : path + kProjectSuffix;
}

}  // namespace

std::function<QString(bool, const QString&, const QString&, const QString&)> TORVEWin::ProjectDialogHook;

void TORVEWin::RegisterBrowseCommands(CommandTable& t) {
  auto named = [](QObject* sender) { return sender ? sender->objectName() : QString(); };
  // The folder tree's own notices and the file list's caption editing and
  // item painting reach these rows from the controls' callbacks and
  // delegates (Custom rows).
  t.Add("JDirTreeChangeUser", {"JDirTree"}, CmdEvent::Custom, [this](QObject*) { JDirTreeChangeUser(); });
  t.Add("JDirTreeFileListRefreshed", {"JDirTree"}, CmdEvent::Custom, [this](QObject*) { JDirTreeFileListRefreshed(); });
  t.Add("JDirTreeCustomDrawItem", {"JDirTree"}, CmdEvent::Custom, [this](QObject*) { JDirTree->viewport()->update(); });
  t.Add("FileListVCustomDrawItem", {"FileListV"}, CmdEvent::Custom,
        [this](QObject*) { FileListV->viewport()->update(); });
  t.Add("FileListVEditing", {"FileListV"}, CmdEvent::Custom,
        [this](QObject*) { FileListEditing(FileListV->currentItem()); });
  t.Add("FileListVEdited", {"FileListV"}, CmdEvent::Custom, [this](QObject*) { FileListEdited(nullptr, QString()); });
  // Dragging files from the list: more than 5 pixels with the left button
  // held starts it; the release over the video area opens the focused file,
  // over the clip strip's tile bar (not over a clip's tile) adds the selected
  // files as clips.
  t.Add("FileListVMouseDown", {"FileListV"}, CmdEvent::MouseDown, CmdOperation([this](CmdArgs& a) {
          fileDragPressed_ = true;
          fileDragFrom_ = a.pos;
        }));
  t.Add("FileListVMouseMove", {"FileListV"}, CmdEvent::MouseMove, CmdOperation([this](CmdArgs& a) {
          // While a drag runs the list sees no moves: its selection (and so
          // the focused file the drop opens) stays what it was at the start.
          const auto* move = a.event ? static_cast<QMouseEvent*>(a.event) : nullptr;
          if (fileDragging_) {
            // A release the list never saw (a box opened mid-drag) ends the
            // drag without a drop, so the list does not stay stuck in it.
            if (move && !(move->buttons() & Qt::LeftButton)) {
              fileDragging_ = false;
              QApplication::restoreOverrideCursor();
              return;
            }
            a.handled = true;
            return;
          }
          if (!fileDragPressed_) return;
          if (!move || !(move->buttons() & Qt::LeftButton)) {
            fileDragPressed_ = false;
            return;
          }
          if (std::abs(a.pos.x() - fileDragFrom_.x()) <= 5 && std::abs(a.pos.y() - fileDragFrom_.y()) <= 5) return;
          fileDragPressed_ = false;
          fileDragging_ = true;
          a.handled = true;
          QApplication::setOverrideCursor(Qt::DragCopyCursor);
        }));
  t.Add("FileListVMouseUp", {"FileListV"}, CmdEvent::MouseUp, CmdOperation([this](CmdArgs& a) {
          fileDragPressed_ = false;
          if (!fileDragging_) return;
          fileDragging_ = false;
          QApplication::restoreOverrideCursor();
          CmdArgs end;
          end.sender = FileListV;
          end.pos = FileListV->viewport()->mapToGlobal(a.pos);
          Commands().Invoke(QStringLiteral("FileListVEndDrag"), end);
        }));
  t.Add("FileListVEndDrag", {"FileListV"}, CmdEvent::Custom, CmdOperation([this](CmdArgs& a) {
          // The control under the release point: the window's child there,
          // then up its parents. Each child is hit only inside its parent's
          // rectangle, so the strip's tile bar, which runs on beyond the
          // scroll box and the window, counts only where it is seen, and a
          // release outside the window does nothing.
          const QPoint inWindow = mapFromGlobal(a.pos);
          if (!rect().contains(inWindow)) return;
          // Another window stacked over this one (a preview, the tools)
          // takes the release itself.
          if (const QWidget* top = QApplication::widgetAt(a.pos); top && top->window() != this) return;
          for (QWidget* w = childAt(inWindow); w && w != this; w = w->parentWidget()) {
            // A clip tile takes the release itself and refuses it: tiles
            // take only drags of clips, so files released over one are not
            // added, though the tile lies on the strip.
            if (qobject_cast<TMovieClip2*>(w)) return;
            if (w == ScrBoxVideo || w == PanVideo) {
              OpenFocusedFile();
              return;
            }
            if (w == ClipListBar) {
              OpenSelectedFilesAsClips();
              return;
            }
          }
        }));
  t.Add("SplFileCanResize", {"SplFile"}, CmdEvent::Custom, [this](QObject*) {
    // The pane never goes below its minimum; the splitter enforces it, this
    // puts it back should a drag have got past.
    auto* split = findChild<QSplitter*>(QStringLiteral("SplFile"));
    if (!split || PanFileMM->width() >= kPaneMinWidth) return;
    QList<int> sizes = split->sizes();
    if (sizes.size() == 2) split->setSizes({kPaneMinWidth, sizes[0] + sizes[1] - kPaneMinWidth});
  });
  // Project commands.
  t.Add("MmNewProjectClick", {"BtnNewProject", "MmNewProject", "PcNewProject", "PjNewProject"}, CmdEvent::Click,
        [this](QObject* sender) { NewProjectCommand(sender); });
  t.Add("MmOpenProjectClick", {"BtnOpenProject", "MmOpenProject", "PjOpenProject"}, CmdEvent::Click,
        [this](QObject* sender) { OpenProjectCommand(sender); });
  t.Add("MmSaveProjectClick", {"BtnSaveProject", "MmSaveProject", "PjSaveProject", "MmSaveAsProject", "PjSaveAsProject"},
        CmdEvent::Click, [this, named](QObject* sender) { SaveProject(named(sender).contains(QLatin1String("SaveAs"))); });
  t.Add("MmFileClick", {"MmFile"}, CmdEvent::Click,
        [this](QObject*) { UpdateProjectMenu(findChild<QMenu*>(QStringLiteral("MmFile"))); });
  t.Add("PopupProjectPopup", {"PopupProject"}, CmdEvent::Popup, [this](QObject*) { UpdateProjectMenu(PopupProject); });
  // Production and preview.
  t.Add("MmProduceMdaClick",
        {"BtnProduceMda", "BtnProduceMda2", "MmProduceMda", "PpProduceMda", "PjProduceMda", "PvProduceMda"},
        CmdEvent::Click, [this](QObject*) {
          if (startupDone_) ProduceMediaFile();
        });
  t.Add("MmPreviewSelectionClick", {"BtnPreviewSelection", "MmPreviewSelection", "PpPreviewSelection", "PvPreviewSelection"},
        CmdEvent::Click, [this](QObject*) {
          if (startupDone_) PreviewSelectionCommand();
        });
  t.Add("MmPreviewSelClipClick", {"MmPreviewSelClip", "PcPreviewSelClip"}, CmdEvent::Click,
        [this](QObject*) { PreviewSelectedClip(); });
  // The file list and its popup.
  t.Add("PfOpenFileClick", {"PfOpenFile"}, CmdEvent::Click, [this](QObject*) { OpenFocusedFile(); });
  t.Add("PfCopyFileClick", {"PfCopyFile"}, CmdEvent::Click, [this](QObject*) { CopyOrMoveSelectedFiles(false); });
  t.Add("PfMoveFileClick", {"PfMoveFile"}, CmdEvent::Click, [this](QObject*) { CopyOrMoveSelectedFiles(true); });
  t.Add("PfDeleteFileClick", {"PfDeleteFile"}, CmdEvent::Click, [this](QObject*) { DeleteSelectedFiles(); });
  t.Add("PfRefreshFileListClick", {"PfRefreshFileList", "PjRefreshFileList", "BtnRefreshFileList"}, CmdEvent::Click,
        [this](QObject*) { RefreshFileList(); });
  t.Add("PfReconstructMediaClick", {"PfReconstructMedia"}, CmdEvent::Click,
        [this](QObject*) { ReconstructFocusedFile(); });
  t.Add("PopupFilePopup", {"PopupFile"}, CmdEvent::Popup, [this](QObject*) { UpdateFilePopup(); });
  static const char* const kUnits[] = {"PfFileSizeKB", "PfFileSizeMB", "PfFileSizeGB", "PfFileSizeGMB", "PfFileSizeGKB"};
  t.Add("PfFileSizeUnitClick", {"PfFileSizeUnit"}, CmdEvent::Click, [this](QObject*) {
    const int unit = JDirTree->FileSizeUnit();
    for (int i = 0; i < 5; ++i)
      if (auto* a = findChild<QAction*>(QLatin1String(kUnits[i]))) a->setChecked(i == unit);
  });
  t.Add("PfFileSizeKBClick", {kUnits[0], kUnits[1], kUnits[2], kUnits[3], kUnits[4]}, CmdEvent::Click,
        [this, named](QObject* sender) {
          for (int i = 0; i < 5; ++i)
            if (named(sender) == QLatin1String(kUnits[i])) JDirTree->SetFileSizeUnit(i);
        });
  t.Add("FileListVDblClick", {"FileListV"}, CmdEvent::Custom, [this](QObject*) { OpenFocusedFile(); });
  t.Add("FileListVKeyDown", {"FileListV"}, CmdEvent::Custom, [](QObject*) {});
  t.Add("FileListVColumnClick", {"FileListV"}, CmdEvent::Custom, [](QObject*) {});
  t.Add("FileUpdateTimerTimer", {"FileUpdateTimer"}, CmdEvent::Timer, [this](QObject*) { FileUpdateTimerTimer(); });
  // The View menus mark whether the browse pane and the clip strip show;
  // the Audio menus whether the player is muted.
  t.Add("MmViewClick", {"MmView", "PvView", "PpView"}, CmdEvent::Click, [this, named](QObject* sender) {
    const QString prefix = named(sender).left(2);
    const std::pair<const char*, QWidget*> marks[] = {{"FileList", PanFileMM}, {"ClipList", PanScrBoxClipM}};
    for (const auto& [name, pane] : marks) {
      if (auto* a = findChild<QAction*>(prefix + QLatin1String(name))) {
        a->setCheckable(true);
        a->setChecked(pane->isVisible());
      }
    }
  });
  t.Add("MmAudioMainClick", {"MmAudioMain", "PvAudioMain", "PpAudioMain"}, CmdEvent::Click,
        [this, named](QObject* sender) {
          QObject* mute = findChild<QObject*>(QStringLiteral("SpMedaiMute"));
          bool down = false;
          if (auto* image = dynamic_cast<ImageButtonBase*>(mute)) down = image->Down();
          if (auto* button = qobject_cast<QAbstractButton*>(mute)) down = button->isDown() || button->isChecked();
          if (auto* a = findChild<QAction*>(named(sender).left(2) + QStringLiteral("AudioMute"))) {
            a->setCheckable(true);
            a->setChecked(down);
          }
        });
  if (auto* b = findChild<QWidget*>(QStringLiteral("BtnSaveProject"))) b->setEnabled(false);
}

// ---------------------------------------------------------------------------
// Label and title

void TORVEWin::ProjectNameChange() {
  if (ProjectName) ProjectName->setText(ProjectLabelText());
}

void TORVEWin::TellAutosaveFailure(const QString& why) {
  // Queued: the failure may come in the middle of a load or a batch of
  // changes, which a box's own event loop must not interrupt.
  const QString path = project_ ? project_->GetTempFileName() : QString();
  QTimer::singleShot(0, this, [this, why, path] {
    if (closing_ || terminating_ || destroyed_) return;
    CloseSplashAfter(splash_, 0);
    QString text = GetLangText(QStringLiteral("Orve1"), QStringLiteral("AutosaveFailed")) + QStringLiteral("\r\n\r\n") + path;
    if (!why.isEmpty()) text += QStringLiteral("\r\n") + why;
    AppMessage(GetProductTitle(false), text, 2);
  });
}

QString TORVEWin::ProjectLabelText() const {
  const QString file = project_ ? project_->ProjectFileName() : QString();
  if (file.isEmpty()) return ProjectTitle(QStringLiteral("Untitled.orveproj"));
  return ProjectTitle(orv::FileInfo(file).fileName());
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
  const QString keep = CurrentFolder();
  QString chosen, askFolder = folder, askName = name;
  for (;;) {
    if (ProjectDialogHook) {
      chosen = ProjectDialogHook(true, title, askFolder, askName);
    } else {
      QFileDialog dialog(this, title, askFolder, kProjectFilter);
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix(QStringLiteral("orveproj"));
      dialog.selectFile(askName);
      chosen.clear();
      if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles()[0];
    }
    chosen = chosen.trimmed();
    // A project file always carries its own extension, whatever was typed.
    // When that names an existing file the dialog did not ask about, it is
    // shown again with the full name so that its overwrite question applies.
    const QString full = WithProjectSuffix(chosen);
    if (full == chosen || !QFileInfo::exists(full)) {
      chosen = full;
      break;
    }
    askFolder = FolderOfPath(full);
    askName = full.mid(askFolder.size());
  }
  if (!chosen.isEmpty()) settings_.lastProjectDir = FolderOfPath(chosen);
  SetCurrentDirNearest(keep);
  return chosen;
}

QString TORVEWin::ChooseProjectOpenFile() {
  const QString title = JoinLangWords(Lang("Base", "Open"), Lang("Orve1", "Project"));
  const QString keep = CurrentFolder();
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
  // A file that does not read as a project leaves the list and the name as
  // they were, and the user is told why.
  if (!project_->IsProjectFile(fileName)) {
    const QString why = project_->LastError().isEmpty() ? fileName : project_->LastError();
    const QString text = Lang("Base", "Failure") + QStringLiteral(" : ") +
                         JoinLangWords(Lang("Base", "Open"), Lang("Orve1", "Project")) + QStringLiteral("\r\n\r\n") +
                         why;
    AppMessage(GetProductTitle(false), text, 2);
    return;
  }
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

bool TORVEWin::ProjectCloseWouldAsk() const {
  if (!project_ || !clipList_) return false;
  const QString name = project_->ProjectFileName();
  if (clipList_->GetCount() == 0) return !name.isEmpty();
  // A named project whose file has gone (deleted, its drive unmounted) lives
  // only in the autosave: it counts as not saved.
  return clipList_->Modified() || (!name.isEmpty() && !IsRegularFile(name));
}

bool TORVEWin::ConfirmProjectClose(QObject* sender, int reason) {
  const bool named = !project_->ProjectFileName().isEmpty();
  const int count = clipList_->GetCount();
  if (!ProjectCloseWouldAsk()) return true;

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
  // Asked from a menu or a button: over the video, toward the cursor; asked
  // by the window itself (closing, opening a project): over the window.
  const bool towardCursor = sender != this;

  if (count == 0) {
    const QString text = head + QStringLiteral("\r\n\r\n") + Lang("Orve1", "Clip") + QStringLiteral(" : 0\r\n\r\n") +
                         Lang("Orve2", "DeleteProject") + QStringLiteral("\r\n\r\n- ") + yes + QStringLiteral(" : ") +
                         JoinLangWords(Lang("Base", "Delete"),
                                       Lang("Orve1", "Project") + QLatin1Char(' ') + Lang("Base", "File")) +
                         QStringLiteral(", ") + why + QStringLiteral("\r\n- ") + no + QStringLiteral(" : ") + why;
    // The file may still hold the clips the user meant to keep (the list
    // was emptied by mistake): keeping it is the default answer, and a
    // deleted file goes to the trash, where it can be taken back. A file
    // that cannot go there stays.
    const int answer = Ask(text, buttonYes, buttonNo, cancel, MsgBoxAsk | MsgBoxDefault2, towardCursor, towardCursor);
    if (answer == MsgBoxResult1) {
      const QString file = project_->ProjectFileName();
      if (orv::FileInfo(file).isFile()) {
        AskedFileOps asked(this);
        ShellDeleteFiles(this, {file}, true, nullptr, &asked);
      }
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
  const int answer = Ask(text, buttonYes, buttonNo, cancel, MsgBoxAsk, towardCursor, towardCursor);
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
  if (auto* a = findChild<QAction*>(QLatin1String(popup ? "PjProduceMda" : "MmProduceMda"))) a->setEnabled(startupDone_ && CanProduce());
}

// ---------------------------------------------------------------------------
// Availability

bool TORVEWin::CanPreviewSelection() const {
  if (!player_ || !player_->IsOpened() || player_->FileName.isEmpty()) return false;
  return player_->SelStart >= 0.1 || player_->SelEnd <= player_->Duration - 0.1;
}

bool TORVEWin::CanProduce() const { return (clipList_ && clipList_->GetCount() > 0) || CanPreviewSelection(); }

}  // namespace orv
