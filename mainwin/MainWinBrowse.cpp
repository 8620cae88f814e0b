// The browse pane of the main window: the folder tree and its file list, the
// list's pictures and sort order, rename in place, copy, move and delete
// through the shell operations, the list's popup, and the file-list updates
// that the folder watcher reports.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "controls/DirTree.h"
#include "controls/ReadDirChangesThread.h"
#include "dialogs/MyMsgBox.h"
#include "foundation/CopyThreshold.h"
#include "foundation/FolderBrowse.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/NaturalOrder.h"
#include "foundation/ProductTitle.h"
#include "foundation/ShellFileOps.h"
#include "mainwin/MainWinInternal.h"
#include "foundation/TimeFuncs.h"
#include "mainwin/MainWin.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/Project.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

constexpr int kSizeKeyColumn = 3, kDateKeyColumn = 4;

QString Lang(const char* section, const char* key) {
  return GetLangText(QLatin1String(section), QLatin1String(key));
}

// The list's pictures: one tinted sheet per kind (the artwork of a file
// manager is not ours to copy).
QIcon FileKindIcon(int index) {
  static QIcon icons[10];
  if (index < 0 || index > 9) index = 1;
  if (icons[index].isNull()) {
    static const QColor colours[10] = {QColor(128, 128, 128), QColor(150, 150, 150), QColor(70, 130, 220),
                                       QColor(220, 120, 40),  QColor(90, 170, 90),   QColor(70, 180, 200),
                                       QColor(200, 70, 70),   QColor(180, 180, 70),  QColor(160, 90, 200),
                                       QColor(230, 160, 200)};
    QPixmap pm(20, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colours[index]);
    p.setPen(colours[index].darker(150));
    p.drawRoundedRect(QRectF(3.5, 1.5, 12, 13), 2, 2);
    icons[index] = QIcon(pm);
  }
  return icons[index];
}

void SetItemIcon(QTreeWidgetItem* item, int index) {
  item->setData(0, Qt::UserRole, index);
  item->setIcon(0, FileKindIcon(index));
}

// Selected items of the browse pane are drawn bold in the scheme's colour.
void SelectionLook(TORVEWin* win, bool tree, QStyleOptionViewItem* option) {
  const bool selected = option->state & QStyle::State_Selected;
  QColor text;
  win->BrowseItemLook(tree, selected, &option->font, &text);
  option->palette.setColor(QPalette::Text, text);
  option->palette.setColor(QPalette::HighlightedText, text);
}

class TreeLookDelegate : public QStyledItemDelegate {
 public:
  TreeLookDelegate(TORVEWin* win, QWidget* tree) : QStyledItemDelegate(tree), win_(win) {}
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    SelectionLook(win_, true, option);
  }

 private:
  TORVEWin* win_;
};

// The caption editor selects the name without its extension, and the typed
// text goes to the main window instead of into the item directly.
class CaptionEditDelegate : public QStyledItemDelegate {
 public:
  CaptionEditDelegate(TORVEWin* win, QTreeWidget* list) : QStyledItemDelegate(list), win_(win), list_(list) {}
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    SelectionLook(win_, false, option);
  }
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() != 0) return nullptr;
    win_->FileListEditing(list_->topLevelItem(index.row()));
    return QStyledItemDelegate::createEditor(parent, option, index);
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    QStyledItemDelegate::setEditorData(editor, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setSelection(0, RenameSelectionLength(line->text()));
  }
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = list_->topLevelItem(index.row());
    if (line && item) win_->FileListEdited(item, line->text());
  }
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    QStyledItemDelegate::destroyEditor(editor, index);
    win_->FileListEdited(nullptr, QString());  // editing is over either way
  }

 private:
  TORVEWin* win_;
  QTreeWidget* list_;
};

// Enter opens the focused file (never while a caption is edited), Delete
// deletes the selected files.
class FileListKeys : public QObject {
 public:
  FileListKeys(TORVEWin* win, QObject* parent) : QObject(parent), win_(win) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A list laid out anew (the pane shown, the window sized) fits its
    // columns once its viewport has its new width.
    if (event->type() == QEvent::Resize) {
      QMetaObject::invokeMethod(win_, [win = win_] { win->FitFileListColumns(); }, Qt::QueuedConnection);
      return QObject::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress || win_->EditingCaption()) return QObject::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      win_->OpenFocusedFile();
      return true;
    }
    if (key == Qt::Key_Delete) {
      win_->DeleteSelectedFiles();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TORVEWin* win_;
};

// Whether the file can be read now: opened for reading, and no other writer
// holds it open (a read lease is refused while someone writes the file). A
// file whose lease cannot be asked for (another owner, a file system without
// leases) counts as readable once it opens.
bool OpenForReading(const QString& path, int64_t* size, QDateTime* written) {
  const QByteArray local = orv::NativePath(path);
  const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool readable = true;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN || errno == EBUSY) {
    readable = false;
  }
  ::close(fd);
  if (!readable) return false;
  const orv::FileInfo info(path);
  if (!info.isFile()) return false;
  *size = info.size();
  *written = info.lastModified();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building

void TORVEWin::BuildBrowsePaneControls() {
  // The folder tree above the file list, taking a third of the height.
  QWidget* page = FileListV->parentWidget();
  JDirTree = new TJDirTree2(page);
  JDirTree->setObjectName(QStringLiteral("JDirTree"));
  if (auto* l = qobject_cast<QBoxLayout*>(page->layout())) l->insertWidget(0, JDirTree, 1);
  JDirTree->FileListV = FileListV;
  JDirTree->FileFilter = MediaFileFilter();
  // Hidden names are dot names here: settings and the program's own
  // temporaries (a production's part file), never media to show.
  JDirTree->ShowHiddenAttrib = false;
  JDirTree->OnChangeUser = [this](TJDirTree2*, QTreeWidgetItem*) {
    Commands().Invoke(QStringLiteral("JDirTreeChangeUser"), JDirTree);
  };
  JDirTree->OnFileListRefreshed = [this](TJDirTree2*) {
    Commands().Invoke(QStringLiteral("JDirTreeFileListRefreshed"), JDirTree);
  };
  JDirTree->setItemDelegate(new TreeLookDelegate(this, JDirTree));

  FileListV->setColumnCount(5);
  FileListV->setHeaderLabels({QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("Date"),
                              QString(), QString()});
  FileListV->setColumnHidden(kSizeKeyColumn, true);
  FileListV->setColumnHidden(kDateKeyColumn, true);
  FileListV->setRootIsDecorated(false);
  FileListV->setUniformRowHeights(true);
  FileListV->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FileListV->setSelectionBehavior(QAbstractItemView::SelectRows);
  FileListV->setIconSize(QSize(20, 16));
  FileListV->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  FileListV->setItemDelegate(new CaptionEditDelegate(this, FileListV));
  FileListV->header()->setMinimumSectionSize(30);
  // Each column keeps its own width; the date column does not stretch over
  // the rest of the list (the fitting below needs the real widths).
  FileListV->header()->setStretchLastSection(false);
  FileListV->header()->setSectionsClickable(true);
  FileListV->header()->setSortIndicatorShown(true);
  FileListV->header()->setSortIndicator(0, Qt::AscendingOrder);
  // Keys, double clicks and header clicks of the list are bound here; the
  // command table names them (FileListVKeyDown, FileListVDblClick,
  // FileListVColumnClick).
  FileListV->installEventFilter(new FileListKeys(this, FileListV));
  connect(FileListV->header(), &QHeaderView::sectionClicked, this, [this](int c) { FileListColumnClick(c); });
  connect(FileListV, &QTreeWidget::itemDoubleClicked, this, [this] { OpenFocusedFile(); });

  // The panel below the list: folder label, project label and refresh button.
  auto* panel = new QWidget(FileListV->parentWidget());
  panel->setObjectName(QStringLiteral("PanFileMB"));
  // Dark with white texts, by the window's style sheet.
  panel->setAttribute(Qt::WA_StyledBackground, true);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(2, 0, 2, 0);
  FolderInfo = new QLabel(panel);
  FolderInfo->setObjectName(QStringLiteral("FolderInfo"));
  FolderInfo->setMinimumWidth(20);
  FolderInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ProjectName = new QLabel(panel);
  ProjectName->setObjectName(QStringLiteral("ProjectName"));
  ProjectName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* refresh = new QToolButton(panel);
  refresh->setObjectName(QStringLiteral("BtnRefreshFileList"));
  refresh->setText(QStringLiteral("\u21BB"));
  refresh->setAutoRaise(true);
  auto* close = new QToolButton(panel);
  close->setObjectName(QStringLiteral("BtnFileListClose"));
  close->setText(QStringLiteral("\u00d7"));
  close->setAutoRaise(true);
  row->addWidget(FolderInfo, 1);
  row->addWidget(ProjectName);
  row->addWidget(refresh);
  row->addWidget(close);
  if (auto* box = qobject_cast<QBoxLayout*>(FileListV->parentWidget()->layout())) box->addWidget(panel);

  // The popups come with the menus; their items run through the command table.
  PopupFile = findChild<QMenu*>(QStringLiteral("PopupFile"));
  PopupProject = findChild<QMenu*>(QStringLiteral("PopupProject"));
  RegisterBrowseCommands(Commands());
}

void TORVEWin::StartBrowsePane() {
  project_->OnProjectNameChange = [this](SOrveProject*) { ProjectNameChange(); };
  // The tree starts at the process's current folder, which the settings set;
  // while the window's first picture is pending it is filled after it.
  if (!unseenWorkPending_) JDirTree->DirTreeInit(true);
}

// ---------------------------------------------------------------------------
// Paths and the label

QString TORVEWin::ShownFolder() const { return JDirTree ? JDirTree->GetCurrentPath() : QString(); }

QString TORVEWin::FocusedFilePath() const {
  QTreeWidgetItem* item = FileListV->currentItem();
  if (!item) return QString();
  const QString path = ShownFolder() + item->text(0);
  return orv::FileInfo(path).isFile() ? path : QString();
}

void TORVEWin::UpdateFolderInfo() {
  QString shown = JDirTree->GetDisplayPath();
  if (shown.size() > 1 && shown.endsWith(QLatin1Char('/'))) shown.chop(1);
  FolderInfo->setText(shown + QStringLiteral(" (") + QString::number(FileListV->topLevelItemCount()) +
                      QLatin1Char(')'));
  FolderInfo->setToolTip(FolderInfo->text());
}

// ---------------------------------------------------------------------------
// Tree events

void TORVEWin::JDirTreeChangeUser() {
  const QString folder = JDirTree->GetCurrentPath();
  // The shown folder is the process's current folder, which the window
  // settings remember.
  SetCurrentFolder(folder);
  WatchFolder(folder);
  UpdateFolderInfo();
  if (clipList_ && clipList_->GetCount() == 0) SaveSettings();
}

void TORVEWin::JDirTreeFileListRefreshed() {
  for (int i = 0; i < FileListV->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FileListV->topLevelItem(i);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    SetItemIcon(item, FileIconIndex(item->text(0)));
  }
  FileListColumnClick(-1);
  FitFileListColumns();
}

void TORVEWin::FitFileListColumns() {
  // Only a list on screen has the width its columns must fit in.
  if (!FileListV || !FileListV->isVisible()) return;
  QHeaderView* header = FileListV->header();
  int others = 0;
  for (int column : {1, 2}) {
    // Sized to the header and the values, but never narrower than it was.
    const int was = header->sectionSize(column);
    FileListV->resizeColumnToContents(column);
    if (header->sectionSize(column) < was) header->resizeSection(column, was);
    others += header->sectionSize(column);
  }
  // The name column never goes below the least width the settings keep.
  const int room = std::max(FileListV->viewport()->width() - others, 50);
  if (header->sectionSize(0) > room) header->resizeSection(0, room);
}

// ---------------------------------------------------------------------------
// Selecting and opening

void TORVEWin::ShowFileInBrowser(const QString& fileName, bool moveTree) {
  const QString folder = FolderOfPath(fileName);
  const QString name = fileName.mid(folder.size());
  if (moveTree) {
    JDirTree->SetCurrentPath(folder);
  } else {
    if (folder != ShownFolder()) return;
    if (FileListV->selectedItems().size() > 1) return;
  }
  FileListV->clearSelection();
  for (int i = 0; i < FileListV->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FileListV->topLevelItem(i);
    if (item->text(0) != name) continue;
    FileListV->setCurrentItem(item);
    item->setSelected(true);
    if (moveTree) {
      FileListV->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    } else {
      const QRect r = FileListV->visualItemRect(item);
      if (r.top() < 0 || r.bottom() > FileListV->viewport()->height())
        FileListV->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    }
    break;
  }
  FileListV->viewport()->update();
}

void TORVEWin::OpenFocusedFile() {
  // While the list opens its file, the seek bar takes the focus without
  // reselecting the open file in the list.
  SetOpenFromFileList(true);
  OpenMediaFile(FocusedFilePath(), false, true, false);
  SetOpenFromFileList(false);
}

void TORVEWin::OpenSelectedFilesAsClips() {
  const QString folder = ShownFolder();
  QStringList paths;
  for (int i = 0; i < FileListV->topLevelItemCount(); ++i)
    if (FileListV->topLevelItem(i)->isSelected()) paths << folder + FileListV->topLevelItem(i)->text(0);
  // The files are probed together first; each opening then takes its probe
  // over.
  ProbeMediaFilesAhead(paths);
  int failures = 0;
  for (int i = 0; i < paths.size() && failures < 5; ++i)
    if (!OpenMediaFile(paths[i], false, i == paths.size() - 1, true)) ++failures;
}

void TORVEWin::ReconstructFocusedFile() {
  const QString path = FocusedFilePath();
  if (!path.isEmpty()) ReconstructMedia(path, 0);
}

// ---------------------------------------------------------------------------
// Sorting

void TORVEWin::FileListColumnClick(int column) {
  // -1: sort again by the current column (after a refill or an addition).
  if (column >= 0) {
    if (column > 2) return;
    sortDirection_ = column == sortColumn_ ? -sortDirection_ : 1;
    sortColumn_ = column;
    FileListV->header()->setSortIndicator(sortColumn_,
                                          sortDirection_ > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
  QTreeWidgetItem* current = FileListV->currentItem();
  QList<QTreeWidgetItem*> selected = FileListV->selectedItems();
  QList<QTreeWidgetItem*> items;
  while (FileListV->topLevelItemCount() > 0) items << FileListV->takeTopLevelItem(0);
  const int col = sortColumn_ == 1 ? kSizeKeyColumn : sortColumn_ == 2 ? kDateKeyColumn : 0;
  const int dir = sortDirection_;
  std::stable_sort(items.begin(), items.end(), [col, dir](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = col == 0 ? CompareLogicalNames(a->text(0), b->text(0)) : CompareSortKeys(a->text(col), b->text(col));
    return c * dir < 0;
  });
  FileListV->addTopLevelItems(items);
  for (QTreeWidgetItem* s : selected) s->setSelected(true);
  if (current) FileListV->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
}

// ---------------------------------------------------------------------------
// Rename in place

void TORVEWin::FileListEditing(QTreeWidgetItem* item) {
  editingItem_ = item;
  editingCaption_ = item ? item->text(0) : QString();
}

void TORVEWin::FileListEdited(QTreeWidgetItem* item, const QString& typed) {
  QTreeWidgetItem* edited = editingItem_;
  const QString oldCaption = editingCaption_;
  editingItem_ = nullptr;
  if (!item) return;
  if (edited && edited != item) return;
  const QString caption = edited ? oldCaption : item->text(0);
  const QString folder = ShownFolder();
  const RenameDecision d = DecideRename(caption, typed, folder);
  item->setText(0, caption);
  if (!d.move) return;
  const QString oldPath = folder + caption;
  // The target must be new: a rename never replaces another file.
  if (orv::FileInfo::exists(d.newPath) || orv::FileInfo(d.newPath).isSymLink()) return;
  if (player_ && player_->FileName == oldPath) CloseMedia(true, 2);
  if (!orv::RenameNoReplace(oldPath, d.newPath)) return;
  item->setText(0, d.caption);
  SetItemIcon(item, FileIconIndex(d.caption));
  if (clipList_) clipList_->RenameFile(oldPath, d.newPath);
}

// ---------------------------------------------------------------------------
// Copy, move, delete, refresh

void TORVEWin::CopyOrMoveSelectedFiles(bool move) {
  const QList<QTreeWidgetItem*> selected = FileListV->selectedItems();
  if (selected.isEmpty()) return;
  if (player_) player_->Pause(false);
  const QString title = JoinLangWords(Lang("Base", move ? "Move" : "Copy"), Lang("Base", "File"));
  const QString target = BrowseForFolder(this, title, CurrentFolder());
  const QString shown = ShownFolder();
  if (target.isEmpty() || target == shown || target == shown.left(shown.size() - 1)) return;
  QString folder = target;
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');

  // Items from last to first, as the list shows them.
  QList<QTreeWidgetItem*> items;
  for (int i = FileListV->topLevelItemCount() - 1; i >= 0; --i)
    if (FileListV->topLevelItem(i)->isSelected()) items << FileListV->topLevelItem(i);
  bool touched = false;
  if (move) {
    if (folderWatcher_) folderWatcher_->SetPaused(true);
    for (QTreeWidgetItem* item : items) {
      const QString path = shown + item->text(0);
      if (orv::FileInfo(path).isFile() && clipList_ && clipList_->FindByFileName(path)) touched = true;
    }
    if (touched && project_) project_->Closing = true;
  }
  QStringList sources;
  bool fixed = true;
  int64_t total = 0;
  for (QTreeWidgetItem* item : items) {
    const QString path = shown + item->text(0);
    if (move && player_ && player_->FileName == path) CloseMedia(true, 2);
    if (!orv::FileInfo(path).isFile()) continue;
    sources << path;
    GetCopyInfo(path, folder + item->text(0), move, &fixed, &total);
  }
  const int64_t threshold = ReadCopyThreshold(fixed);
  const bool large = total > threshold;
  // Minimized while the shell works; afterwards the window comes back as
  // it was (a maximized window stays maximized).
  const Qt::WindowStates before = windowState();
  if (large) showMinimized();
  const uint32_t start = TimerStamp();
  bool aborted = false;
  if (!sources.isEmpty()) ShellCopyFiles(this, sources, nullptr, folder, move, &aborted);
  UpdateCopyThreshold(fixed, TimeElapsed(start), total, threshold);
  if (large && isMinimized()) {
    setWindowState(before & ~Qt::WindowMinimized);
    show();
    activateWindow();
  }
  if (move) {
    // The copy runs events, during which the list may have been filled
    // again: items are looked up by name, never kept across it.
    const bool sameFolder = ShownFolder() == shown;
    for (const QString& path : sources) {
      if (orv::FileInfo::exists(path)) continue;
      const QString name = path.mid(shown.size());
      if (clipList_) clipList_->RenameFile(path, folder + name);
      for (int i = FileListV->topLevelItemCount() - 1; sameFolder && i >= 0; --i) {
        if (FileListV->topLevelItem(i)->text(0) == name) {
          delete FileListV->topLevelItem(i);
          break;
        }
      }
    }
    if (folderWatcher_) folderWatcher_->SetPaused(false);
  }
  if (touched && project_) {
    project_->Closing = false;
    project_->SaveTemp();
  }
  UpdateFolderInfo();
}

void TORVEWin::DeleteSelectedFiles() {
  if (FileListV->selectedItems().isEmpty()) return;
  const QString shown = ShownFolder();
  QString inUse;
  bool touched = false;
  for (int i = 0; i < FileListV->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FileListV->topLevelItem(i);
    if (!item->isSelected() || !clipList_ || !clipList_->FindByFileName(shown + item->text(0))) continue;
    touched = true;
    inUse += item->text(0) + QStringLiteral("\r\n");
  }
  QString text;
  if (!inUse.isEmpty())
    text = inUse + QStringLiteral("\r\n") + Lang("Orve1", "UsingFiles") + QStringLiteral("\r\n\r\n") +
           Lang("Orve1", "IfDelFile") + QStringLiteral("\r\n\r\n");
  text += Lang("Base", "DeleteFiles");
  const QString del = Lang("Base", "Delete");
  uint32_t flags = MsgBoxAsk;
  if (!DriveHasRecycleBin(shown)) flags |= MsgBoxDisable1;
  const int answer = Ask(text, del + QStringLiteral(" (") + Lang("Orve1", "Send2Rec") + QStringLiteral(") (&Y)"),
                         del + QStringLiteral(" (&D)"), Lang("Base", "Cancel") + QStringLiteral(" (&C)"), flags,
                         true, true);
  if (answer != MsgBoxResult1 && answer != MsgBoxResult2) return;
  const bool recycle = answer == MsgBoxResult1;
  if (touched && project_) project_->Closing = true;
  QStringList paths;
  for (int i = FileListV->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = FileListV->topLevelItem(i);
    if (!item->isSelected()) continue;
    paths << shown + item->text(0);
    if (player_ && player_->FileName == paths.last()) CloseMedia(true, 2);
  }
  bool aborted = false;
  AskedFileOps questions(this);
  if (!ShellDeleteFiles(this, paths, recycle, &aborted, &questions) && !aborted) {
    QString message = Lang("Base", "FailDelFile") + QStringLiteral("\r\n\r\n");
    if (paths.size() == 1) {
      message += orv::FileInfo(paths[0]).fileName();
      const QString why = ShellFileOpError();
      if (!why.isEmpty()) message += QStringLiteral("\r\n\r\n") + why;
    } else {
      int listed = 0;
      for (const QString& p : paths) {
        if (!orv::FileInfo::exists(p)) continue;
        if (listed == 5) {
          message += QStringLiteral("...");
          break;
        }
        message += orv::FileInfo(p).fileName() + QStringLiteral("\r\n");
        ++listed;
      }
    }
    AppMessageBox(1, this, message, GetProductTitle(false));
  }
  // The deletion runs events (its progress, the folder watcher's notices),
  // which may already have taken gone files off the list: items are looked
  // up again by name, never kept across it.
  const bool sameFolder = ShownFolder() == shown;
  for (const QString& path : paths) {
    if (orv::FileInfo::exists(path) || orv::FileInfo(path).isSymLink()) continue;
    const QString name = path.mid(shown.size());
    for (int i = FileListV->topLevelItemCount() - 1; sameFolder && i >= 0; --i) {
      if (FileListV->topLevelItem(i)->text(0) == name) {
        delete FileListV->topLevelItem(i);
        break;
      }
    }
    if (clipList_) clipList_->DeleteByFileName(path);
  }
  if (touched && project_) {
    project_->Closing = false;
    project_->SaveTemp();
  }
  UpdateFolderInfo();
}

void TORVEWin::RefreshFileList() {
  QTreeWidgetItem* focused = FileListV->currentItem();
  const QString focusedName = focused ? focused->text(0) : QString();
  QTreeWidgetItem* top = FileListV->itemAt(QPoint(1, 1));
  const QString topName = top ? top->text(0) : QString();
  JDirTree->ReChange();
  auto find = [this](const QString& name) -> int {
    for (int i = 0; i < FileListV->topLevelItemCount(); ++i)
      if (FileListV->topLevelItem(i)->text(0) == name) return i;
    return -1;
  };
  if (!topName.isEmpty()) {
    const int i = find(topName);
    if (i >= 0) {
      const int down = std::min(i + 20, FileListV->topLevelItemCount() - 1);
      FileListV->scrollToItem(FileListV->topLevelItem(down), QAbstractItemView::PositionAtTop);
      FileListV->scrollToItem(FileListV->topLevelItem(i), QAbstractItemView::PositionAtTop);
    }
  }
  if (!focusedName.isEmpty()) {
    const int i = find(focusedName);
    if (i >= 0) {
      FileListV->setCurrentItem(FileListV->topLevelItem(i));
      FileListV->scrollToItem(FileListV->topLevelItem(i), QAbstractItemView::PositionAtCenter);
    }
  }
  UpdateFolderInfo();
}

void TORVEWin::UpdateFilePopup() {
  auto set = [this](const char* name, bool on) {
    if (auto* a = findChild<QAction*>(QLatin1String(name))) a->setEnabled(on);
  };
  const bool anySelected = !FileListV->selectedItems().isEmpty();
  set("PfOpenFile", FileListV->currentItem() != nullptr);
  set("PfCopyFile", anySelected);
  set("PfMoveFile", anySelected);
  set("PfDeleteFile", anySelected);
  bool rebuildable = false;
  const QString path = FocusedFilePath();
  if (!path.isEmpty()) {
    KsMediaInfo probe;
    CopyMediaInfo(&probe, mediaInfo_.get());
    if (probe.FileName != path) ProbeMediaFile(path, &probe, this);
    // Every family the tool window repairs: AVI, ASF and MPEG program and
    // transport streams; not MPEG video alone, which has no times to rebuild.
    rebuildable = probe.MediaT == 1 || probe.MediaT == 2 || probe.MediaT == 3 || probe.MediaT == 4;
    if (rebuildable && probe.MediaT == kFamilyMpegPs && IsBareMpegVideo(path)) rebuildable = false;
  }
  set("PfReconstructMedia", rebuildable);
}

// ---------------------------------------------------------------------------
// File-list updates from the folder watcher

void TORVEWin::WatchFolder(const QString& folder) {
  const QString normal = NormalizeWatchFolder(folder);
  if (normal.isEmpty()) return;
  if (folderWatcher_ && folderWatcher_->WatchDir() == normal) return;
  folderWatcher_.reset();
  auto watcher = std::make_unique<SReadDirChangesThread>();
  watcher->OwnerWindow = this;
  watcher->SetWatchDir(normal);
  watcher->Start();
  folderWatcher_ = std::move(watcher);
}

void TORVEWin::FolderChangeMessage() {
  if (!folderWatcher_) return;
  int32_t action = 0;
  QString name, oldName;
  if (!folderWatcher_->PopChange(&action, &name, &oldName)) return;
  switch (action) {
    case 1: AddFileToFileList(name); break;
    case 2: RemoveListedFile(name); break;
    case 3: QueueFileUpdate(name); break;
    case 5: RenameListedFile(oldName, name); break;
    default: break;
  }
}

bool TORVEWin::BelongsToShownList(const QString& path) const {
  const QString shown = ShownFolder();
  return !shown.isEmpty() && FolderOfPath(path) == shown;
}

QTreeWidgetItem* TORVEWin::FindListedItem(const QString& name, bool lastFirst) const {
  const int n = FileListV->topLevelItemCount();
  for (int k = 0; k < n; ++k) {
    QTreeWidgetItem* item = FileListV->topLevelItem(lastFirst ? n - 1 - k : k);
    if (item->text(0) == name) return item;
  }
  return nullptr;
}

void TORVEWin::SetItemDetails(QTreeWidgetItem* item, const QString& path) {
  int64_t size = 0;
  QDateTime written;
  if (!OpenForReading(path, &size, &written)) return;
  item->setText(1, JDirTree->GetFileList_FilSize(size));
  item->setText(2, JDirTree->GetFileList_FileDate(written));
  item->setText(kSizeKeyColumn, JDirTree->GetFileList_SortSize(size));
  item->setText(kDateKeyColumn, JDirTree->GetFileList_SortDate(written));
}

void TORVEWin::AddFileToFileList(const QString& fileName) {
  QString path = fileName;
  if (!path.contains(QLatin1Char('/'))) path = CurrentFolder() + QLatin1Char('/') + path;
  if (!orv::FileInfo(path).isFile() || !BelongsToShownList(path)) return;
  const QString name = path.mid(FolderOfPath(path).size());
  if (FindListedItem(name, false)) return;
  if (!FilterAdmits(JDirTree->FileFilter, name)) return;
  auto* item = new QTreeWidgetItem(QStringList{name, QString(), QString(), QString(), QString()});
  item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  SetItemDetails(item, path);
  SetItemIcon(item, FileIconIndex(name));
  FileListV->setUpdatesEnabled(false);
  FileListV->addTopLevelItem(item);
  FileListColumnClick(-1);
  FileListV->setUpdatesEnabled(true);
  UpdateFolderInfo();
}

void TORVEWin::RemoveListedFile(const QString& fileName) {
  if (!BelongsToShownList(fileName)) return;
  QTreeWidgetItem* item = FindListedItem(fileName.mid(FolderOfPath(fileName).size()), true);
  if (!item) return;
  delete item;
  // The clips of a file that is gone go with it; the autosave is written
  // once for all of them.
  if (clipList_) {
    if (project_) project_->BatchUpdate = true;
    clipList_->DeleteByFileName(fileName);
    if (project_) project_->BatchUpdate = false;
    ClipListChange();
  }
  UpdateFolderInfo();
}

void TORVEWin::RenameListedFile(const QString& oldName, const QString& newName) {
  if (!BelongsToShownList(newName)) return;
  const QString newCaption = newName.mid(FolderOfPath(newName).size());
  QTreeWidgetItem* old =
      BelongsToShownList(oldName) ? FindListedItem(oldName.mid(FolderOfPath(oldName).size()), true) : nullptr;
  if (old) {
    if (FindListedItem(newCaption, true)) {
      delete old;  // the new name was listed already (a replaced file)
    } else {
      old->setText(0, newCaption);
      SetItemIcon(old, FileIconIndex(newCaption));
    }
    if (clipList_) clipList_->RenameFile(oldName, newName);
    FileListColumnClick(-1);
    UpdateFolderInfo();
    return;
  }
  if (FindListedItem(newCaption, true)) return;
  AddFileToFileList(newName);
}

void TORVEWin::QueueFileUpdate(const QString& fileName) {
  FileUpdateTimer->stop();
  pendingUpdates_.Queue(fileName);
  FileUpdateTimer->setInterval(1000);
  FileUpdateTimer->start();
}

bool TORVEWin::ProcessFileUpdates() {
  return pendingUpdates_.Process([this](const QString& path) { return RefreshListedFile(path); });
}

bool TORVEWin::RefreshListedFile(const QString& fileName) {
  if (!orv::FileInfo(fileName).isFile() || !BelongsToShownList(fileName)) return true;
  QTreeWidgetItem* item = FindListedItem(fileName.mid(FolderOfPath(fileName).size()), false);
  if (!item) return true;
  int64_t size = 0;
  QDateTime written;
  if (!OpenForReading(fileName, &size, &written)) return false;
  SetItemDetails(item, fileName);
  return true;
}

void TORVEWin::FileUpdateTimerTimer() {
  if (!FileUpdateTimer->isActive()) return;
  FileUpdateTimer->stop();
  if (ProcessFileUpdates()) FileUpdateTimer->start();
}

}  // namespace orv
