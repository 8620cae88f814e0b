#pragma once
// The folder tree of the browse pane: the user's special folders (XDG user
// directories) in alphabetical order, the public share, and the computer
// node with one node per drive (mount point). Folders below a node are read
// when it expands. Selecting a node fills the attached file list with the
// folder's files; the tree keeps its folder nodes current through its
// watcher (event 1200) and its drive nodes through mount-table changes.
// The tree never changes the process's working folder.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QIcon>
#include <QStringList>
#include <QTreeWidget>

#include "controls/FileListTexts.h"

class QListWidget;
class QSocketNotifier;

namespace orv {

class MountTableWatch;
class SReadDirChangesThrdMyPC;
struct DriveInfo;

class TJDirTree2 : public QTreeWidget {
 public:
  // Node images; the tree tells node kinds apart by them.
  enum Image {
    kImgDesktop = 0, kImgMyPc = 1, kImgFixed = 2, kImgRemovable = 3, kImgCdrom = 4, kImgMyDoc = 5, kImgCommDoc = 6,
    kImgFolder = 7, kImgFolderSel = 8, kImgMyDocSub = 9, kImgCommDocSub = 10, kImgFolderSub = 11, kImgFolderSubSel = 12,
  };
  // The special nodes, in the order they are made.
  enum Special {
    kDesktop, kDocuments, kPictures, kMusic, kVideos, kDownloads, kPublic,
    kCommonDesktop, kCommonDocuments, kCommonPictures, kCommonMusic, kCommonVideo, kPublicDownloads, kMyPc,
    kSpecialCount
  };

  explicit TJDirTree2(QWidget* parent = nullptr);
  ~TJDirTree2() override;

  // What the file list shows: a list of names, a list view (name, size text,
  // date text, size key, date key), or both.
  QListWidget* FileList = nullptr;
  QTreeWidget* FileListV = nullptr;
  // ";"-separated extensions with their dots (".MKV;.MP3;"); "*" or empty: every file.
  QString FileFilter;
  bool ShowHiddenAttrib = false;
  // 0: the normal node pictures; other values: the "B_" set drawn for the
  // dark tree backgrounds. Setting it redraws every node's picture.
  static constexpr QRgb kDarkSetBackground = 0xFF303030;
  int IconType() const { return iconType_; }
  void SetIconType(int value);
  bool ThemeExplorer() const { return themeExplorer_; }
  void SetThemeExplorer(bool value) { themeExplorer_ = value; }
  int32_t FileSizeUnit() const { return fileSizeUnit_; }
  // Rebuilds the list when the unit changes.
  void SetFileSizeUnit(int32_t value);

  std::function<void(TJDirTree2* sender, QTreeWidgetItem* node)> OnChangeUser;
  // After the tree has read the children of a node that opens; clearing
  // `allowExpansion` closes the node again.
  std::function<void(TJDirTree2* sender, QTreeWidgetItem* node, bool* allowExpansion)> OnExpandingUser;
  std::function<void(TJDirTree2* sender)> OnDblClickUser;
  std::function<void(TJDirTree2* sender)> OnFileListRefreshed;

  // Where the tree finds its folders; the program uses the desktop's, tests
  // their own. Special folders that are empty or missing get no node.
  std::function<QString(Special)> SpecialFolderSource;
  // The mount table as /proc/self/mountinfo gives it.
  std::function<QByteArray()> MountInfoSource;

  // (Re)builds the tree; with setCurrent, selects `startFolder` (the
  // working folder the program was started in when empty).
  void DirTreeInit(bool setCurrent, const QString& startFolder = QString());
  bool TreeReady() const { return treeReady_; }

  // The selected folder, with a trailing "/"; empty before DirTreeInit.
  QString GetCurrentPath();
  // The same with a special folder's path replaced by its display name.
  QString GetDisplayPath();
  // Selects and expands to the folder's node (as deep as names match exactly).
  void SetCurrentPath(const QString& path);
  // Handles the selection again, refilling the file list.
  void ReChange();

  // The texts of one file-list item, as a full rebuild makes them.
  QString GetFileList_FilSize(int64_t size) const { return FileSizeText(size, fileSizeUnit_); }
  QString GetFileList_FileDate(const QDateTime& t) const { return FileDateText(t); }
  QString GetFileList_SortSize(int64_t size) const { return FileSizeSortKey(size); }
  QString GetFileList_SortDate(const QDateTime& t) const { return FileDateSortKey(t); }

  // The mount table changed: drive nodes follow (the tree watches the table
  // itself; tests call this after changing MountInfoSource).
  void MountTableChanged();

  // Node queries (public for the host and the tests).
  QTreeWidgetItem* SpecialNode(Special which) const { return special_[which].node; }
  QTreeWidgetItem* MyPcNode() const { return special_[kMyPc].node; }
  QTreeWidgetItem* DriveNode(const QString& mountPoint) const;
  QString GetNodeFullPath(QTreeWidgetItem* node) const;
  QString GetNodeFullDir(QTreeWidgetItem* node) const;
  static int NodeImage(const QTreeWidgetItem* node);
  static bool HasChildrenFlag(const QTreeWidgetItem* node);
  // The folders whose changes the watcher reports now.
  QStringList WatchedFolders() const;

 protected:
  bool event(QEvent* event) override;

 private:
  struct SpecialEntry {
    QTreeWidgetItem* node = nullptr;
    QString path;
  };

  void InitTree();
  QTreeWidgetItem* MakeSpecialNode(Special which, int image, QTreeWidgetItem* parent);
  void MakeDriveTree();
  QTreeWidgetItem* AddDriveNode(const DriveInfo& drive);
  std::vector<DriveInfo> Drives() const;
  void MakeSubTree(QTreeWidgetItem* node, bool rebuild);
  // Sorts a node's children (the top level for none), keeping the current
  // node and the open nodes below them.
  void SortChildNodes(QTreeWidgetItem* parent);
  // The current folder when its node is `node` or lies below it, else empty.
  QString CurrentPathAtOrBelow(const QTreeWidgetItem* node) const;
  // Selects the node of `path` again after its nodes were rebuilt, quietly
  // when the same folder is found; refresh, or landing on another folder
  // because the folder went away, runs the change handling there.
  void KeepPlace(const QString& path, bool refresh);
  bool HasSubDir(const QString& path, bool driveRoot) const;
  QStringList SubFolders(const QString& path, bool driveRoot, bool firstOnly) const;
  void ResetNodeImageByHasSub(QTreeWidgetItem* node);
  void SetHasChildren(QTreeWidgetItem* node, bool value);
  void SetImage(QTreeWidgetItem* node, int image);
  static QIcon DarkSetIcon(const QIcon& normal);
  // The picture of a node kind in the chosen picture set.
  QIcon ImageIcon(int image);
  bool IsDriveNode(const QTreeWidgetItem* node) const;
  bool IsFolderNode(const QTreeWidgetItem* node) const;

  QString CheckSpecialFolderGetDir(QTreeWidgetItem* node) const;
  void ChangeNormalPathToSpecialPath(QString& path) const;
  QTreeWidgetItem* GetSpecialFolderRootNode(QString& path) const;
  QTreeWidgetItem* GetDriveRootNode(QString& path) const;
  QTreeWidgetItem* GetSubLastNode(QTreeWidgetItem* node, QString& rest) const;
  QTreeWidgetItem* GetSpecialFolderLastNode(QString& path) const;
  QTreeWidgetItem* GetDriveLastNode(QString& path) const;
  void SetCurrentNodeFromPath();
  void EventChange(QTreeWidgetItem* node);
  void EventExpanding(QTreeWidgetItem* node);
  void ReMakeFileList();
  static bool CanEnter(const QString& dir);

  // The watcher of the folders on display.
  void ScheduleWatcherRefresh();
  void Create_ReadDirChgThrd();
  void OnRDCTMP_NotifyMsg();
  void HandleFolderChange(int32_t action, const QString& name, const QString& oldName);
  void FolderItemAdd(const QString& path);
  void FolderItem_AddSub(QTreeWidgetItem* node, QString rest);
  void FolderItemRemove(const QString& path);
  void FolderItem_RemoveSub(QTreeWidgetItem* node, QString rest);
  void FolderItemRenamed(const QString& oldPath, const QString& newPath);
  void FolderItem_RenamedSub(QTreeWidgetItem* node, QString rest, const QString& newPath);

  bool treeReady_ = false;
  bool themeExplorer_ = true;
  int iconType_ = 0;
  std::map<std::pair<int, int>, QIcon> imageIcons_;  // by node kind and picture set
  int32_t fileSizeUnit_ = UnitKB;
  QString currentPathText_;
  std::array<SpecialEntry, kSpecialCount> special_{};
  std::unique_ptr<SReadDirChangesThrdMyPC> driveWatcher_;
  bool watcherRefreshPending_ = false;
  std::unique_ptr<MountTableWatch> mountWatch_;
  QSocketNotifier* mountNotifier_ = nullptr;
  bool handlingChange_ = false;
};

}  // namespace orv
