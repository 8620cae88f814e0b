#include "controls/DirTree.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>

#include "controls/ReadDirChangesThrdMyPC.h"
#include "platform/FileSystems.h"
#include "platform/MountTableWatch.h"
#include "platform/UserFolders.h"
#include "platform/NativePath.h"

namespace orv {

struct DriveInfo {
  QString mountPoint;
  int image = TJDirTree2::kImgFixed;
};

namespace {

constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kDriveRole = Qt::UserRole + 2;

// Folders that are never shown at a drive's root (any letter case).
bool IsHiddenRootFolder(const QString& name) {
  static const char* const kNames[] = {"RECYCLED", "RECYCLER", "$RECYCLE.BIN", "SYSTEM VOLUME INFORMATION", "LOST+FOUND"};
  const QString upper = name.toUpper();
  for (const char* n : kNames) {
    if (upper == QLatin1String(n)) return true;
  }
  return false;
}

QString WithSlash(const QString& path) { return path.endsWith('/') ? path : path + '/'; }

// Whether `path` is `prefix` itself or lies below it: the prefix must end at
// a separator or at the end of the path.
bool HasFolderPrefix(const QString& path, const QString& prefix) {
  if (prefix.isEmpty() || !path.startsWith(prefix)) return false;
  return path.size() == prefix.size() || prefix.endsWith('/') || path[prefix.size()] == '/';
}

// Where a mounted file system counts as a drive: the root, and every mount
// of a device or network share outside the system's own folders.
bool IsSystemMountPoint(const QString& point) {
  static const char* const kPrefixes[] = {"/boot", "/proc", "/sys", "/dev", "/run", "/snap", "/var", "/usr", "/etc"};
  if (point.startsWith(QLatin1String("/run/media/"))) return false;
  for (const char* p : kPrefixes) {
    if (HasFolderPrefix(point, QLatin1String(p))) return true;
  }
  return false;
}

QString DriveVolumeName(const QString& mountPoint) {
  if (mountPoint == QLatin1String("/")) return QStringLiteral("File System");
  return orv::FileInfo(mountPoint).fileName();
}

bool NodeLess(const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
  return QString::localeAwareCompare(a->text(0), b->text(0)) < 0;
}

// Whether `node` is `ancestor` or lies below it.
bool IsAtOrBelow(const QTreeWidgetItem* node, const QTreeWidgetItem* ancestor) {
  for (const QTreeWidgetItem* n = node; n; n = n->parent()) {
    if (n == ancestor) return true;
  }
  return false;
}

// Every open node at or below `node`, parents before their children.
void CollectOpenNodes(QTreeWidgetItem* node, QList<QTreeWidgetItem*>* open) {
  if (!node->isExpanded()) return;
  open->append(node);
  for (int i = 0; i < node->childCount(); ++i) CollectOpenNodes(node->child(i), open);
}

QTreeWidgetItem* ChildWithText(QTreeWidgetItem* node, const QString& text) {
  for (int i = 0; i < node->childCount(); ++i) {
    if (node->child(i)->text(0) == text) return node->child(i);
  }
  return nullptr;
}

// "a/b/" form: a trailing separator ensured, a leading one dropped.
void NormaliseRest(QString& rest) {
  if (!rest.endsWith('/')) rest += '/';
  if (rest.startsWith('/')) rest.remove(0, 1);
}

QString DefaultSpecialFolder(TJDirTree2::Special which) {
  QString path;
  switch (which) {
    case TJDirTree2::kDesktop: path = UserDesktopFolder(); break;
    case TJDirTree2::kDocuments: path = UserDocumentsFolder(); break;
    case TJDirTree2::kPictures: path = UserPicturesFolder(); break;
    case TJDirTree2::kMusic: path = UserMusicFolder(); break;
    case TJDirTree2::kVideos: path = UserVideosFolder(); break;
    case TJDirTree2::kDownloads: path = UserDownloadsFolder(); break;
    case TJDirTree2::kPublic: path = UserPublicFolder(); break;
    default: return QString();  // no shared folders for all users here
  }
  // A user directory the desktop does not name falls back to the home folder.
  if (QDir::cleanPath(path) == QDir::cleanPath(QDir::homePath())) return QString();
  return path;
}

}  // namespace

TJDirTree2::TJDirTree2(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  SpecialFolderSource = DefaultSpecialFolder;
  MountInfoSource = ReadMountInfo;
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) { EventExpanding(node); });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem*) { ScheduleWatcherRefresh(); });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    if (current && !handlingChange_) EventChange(current);
  });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
    if (treeReady_ && OnDblClickUser) OnDblClickUser(this);
  });
  mountWatch_ = std::make_unique<MountTableWatch>();
  if (mountWatch_->Descriptor() >= 0) {
    mountNotifier_ = new QSocketNotifier(mountWatch_->Descriptor(), QSocketNotifier::Exception, this);
    connect(mountNotifier_, &QSocketNotifier::activated, this, [this] {
      if (mountWatch_->Changed(0)) MountTableChanged();
    });
  }
}

TJDirTree2::~TJDirTree2() {
  treeReady_ = false;
  driveWatcher_.reset();
}

void TJDirTree2::SetFileSizeUnit(int32_t value) {
  if (value == fileSizeUnit_) return;
  fileSizeUnit_ = value;
  ReMakeFileList();
}

int TJDirTree2::NodeImage(const QTreeWidgetItem* node) { return node ? node->data(0, kImageRole).toInt() : -1; }

bool TJDirTree2::HasChildrenFlag(const QTreeWidgetItem* node) {
  return node && node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

void TJDirTree2::SetHasChildren(QTreeWidgetItem* node, bool value) {
  node->setChildIndicatorPolicy(value ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void TJDirTree2::SetImage(QTreeWidgetItem* node, int image) {
  node->setData(0, kImageRole, image);
  node->setIcon(0, ImageIcon(image));
}

QIcon TJDirTree2::ImageIcon(int image) {
  // Every node of a kind shows the same picture: it is made once per kind
  // and picture set (the style's icons are looked up and drawn each time
  // they are asked for) and made again when the style changes.
  const auto key = std::make_pair(image, iconType_);
  if (const auto found = imageIcons_.find(key); found != imageIcons_.end()) return found->second;
  QStyle* s = style();
  QIcon icon;
  switch (image) {
    case kImgDesktop: icon = s->standardIcon(QStyle::SP_DesktopIcon); break;
    case kImgMyPc: icon = s->standardIcon(QStyle::SP_ComputerIcon); break;
    case kImgRemovable: icon = s->standardIcon(QStyle::SP_DriveFDIcon); break;
    case kImgCdrom: icon = s->standardIcon(QStyle::SP_DriveCDIcon); break;
    case kImgFixed: icon = s->standardIcon(QStyle::SP_DriveHDIcon); break;
    case kImgMyDoc:
    case kImgMyDocSub: icon = s->standardIcon(QStyle::SP_DirHomeIcon); break;
    case kImgCommDoc:
    case kImgCommDocSub: icon = s->standardIcon(QStyle::SP_DirLinkIcon); break;
    default:
      // Folders: closed, and open while selected.
      icon.addPixmap(s->standardIcon(QStyle::SP_DirClosedIcon).pixmap(16, 16), QIcon::Normal);
      icon.addPixmap(s->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16), QIcon::Selected);
      break;
  }
  if (iconType_ != 0) icon = DarkSetIcon(icon);
  imageIcons_.emplace(key, icon);
  return icon;
}

QIcon TJDirTree2::DarkSetIcon(const QIcon& normal) {
  // The "B_" pictures: 16 x 16 without a mask, on the dark tree colour, the
  // picture itself lightened so that it stands out there.
  QIcon out;
  for (QIcon::Mode mode : {QIcon::Normal, QIcon::Selected}) {
    QImage picture = normal.pixmap(16, 16, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage dark(16, 16, QImage::Format_RGB32);
    dark.fill(kDarkSetBackground);
    for (int y = 0; y < std::min(16, picture.height()); ++y) {
      for (int x = 0; x < std::min(16, picture.width()); ++x) {
        const QRgb p = picture.pixel(x, y);
        const int a = qAlpha(p);
        auto channel = [&](int source, int back) {
          const int light = source + (255 - source) * 35 / 100;
          return (light * a + back * (255 - a)) / 255;
        };
        const QRgb b = dark.pixel(x, y);
        dark.setPixel(x, y, qRgb(channel(qRed(p), qRed(b)), channel(qGreen(p), qGreen(b)), channel(qBlue(p), qBlue(b))));
      }
    }
    out.addPixmap(QPixmap::fromImage(dark), mode);
  }
  return out;
}

void TJDirTree2::SetIconType(int value) {
  if (value == iconType_) return;
  iconType_ = value;
  // Every node takes its picture again from the chosen set.
  std::function<void(QTreeWidgetItem*)> redraw = [&](QTreeWidgetItem* node) {
    const QVariant image = node->data(0, kImageRole);
    if (image.isValid()) SetImage(node, image.toInt());
    for (int i = 0; i < node->childCount(); ++i) redraw(node->child(i));
  };
  for (int i = 0; i < topLevelItemCount(); ++i) redraw(topLevelItem(i));
}

bool TJDirTree2::IsDriveNode(const QTreeWidgetItem* node) const {
  return node && node->parent() == MyPcNode() && !node->data(0, kDriveRole).toString().isEmpty();
}

bool TJDirTree2::IsFolderNode(const QTreeWidgetItem* node) const {
  const int image = NodeImage(node);
  return image == kImgFolder || image == kImgFolderSub;
}

QTreeWidgetItem* TJDirTree2::DriveNode(const QString& mountPoint) const {
  QTreeWidgetItem* pc = MyPcNode();
  if (!pc) return nullptr;
  for (int i = 0; i < pc->childCount(); ++i) {
    if (pc->child(i)->data(0, kDriveRole).toString() == mountPoint) return pc->child(i);
  }
  return nullptr;
}

void TJDirTree2::DirTreeInit(bool setCurrent, const QString& startFolder) {
  InitTree();
  if (setCurrent) SetCurrentPath(startFolder.isEmpty() ? QDir::currentPath() : startFolder);
}

void TJDirTree2::InitTree() {
  treeReady_ = false;
  handlingChange_ = true;
  for (SpecialEntry& e : special_) e = SpecialEntry();
  clear();
  handlingChange_ = false;

  for (Special s : {kDesktop, kDocuments, kPictures, kMusic, kVideos, kDownloads})
    MakeSpecialNode(s, s == kDesktop ? kImgDesktop : kImgMyDoc, nullptr);
  SortChildNodes(nullptr);

  QTreeWidgetItem* publicNode = MakeSpecialNode(kPublic, kImgCommDoc, nullptr);
  if (!publicNode) publicNode = MakeSpecialNode(kCommonDocuments, kImgCommDoc, nullptr);
  if (publicNode) special_[kPublic].node = publicNode;
  for (Special s : {kCommonDesktop, kCommonDocuments, kCommonPictures, kCommonMusic, kCommonVideo, kPublicDownloads}) {
    if (s == kCommonDocuments && special_[kCommonDocuments].node) continue;  // already the group node
    MakeSpecialNode(s, s == kCommonDesktop ? kImgDesktop : kImgCommDoc, publicNode);
  }
  if (publicNode) {
    if (publicNode->childCount() > 0) {
      SetHasChildren(publicNode, true);
      ResetNodeImageByHasSub(publicNode);
      SortChildNodes(publicNode);
    }
    publicNode->setExpanded(false);
  }

  auto* pc = new QTreeWidgetItem(QStringList(QStringLiteral("My PC")));
  special_[kMyPc] = {pc, QStringLiteral("/")};
  addTopLevelItem(pc);
  SetImage(pc, kImgMyPc);
  SetHasChildren(pc, true);
  treeReady_ = true;
  MakeDriveTree();
  pc->setExpanded(true);
}

QTreeWidgetItem* TJDirTree2::MakeSpecialNode(Special which, int image, QTreeWidgetItem* parent) {
  const QString raw = SpecialFolderSource ? SpecialFolderSource(which) : QString();
  if (raw.isEmpty() || !orv::FileInfo(raw).isDir()) return nullptr;
  const QString path = QDir::cleanPath(raw);
  auto* node = new QTreeWidgetItem(QStringList(orv::FileInfo(path).fileName()));
  if (parent) {
    parent->addChild(node);
  } else {
    addTopLevelItem(node);
  }
  special_[which] = {node, path};
  SetImage(node, image);
  SetHasChildren(node, HasSubDir(path, false));
  ResetNodeImageByHasSub(node);
  return node;
}

std::vector<DriveInfo> TJDirTree2::Drives() const {
  std::vector<DriveInfo> drives;
  const QByteArray table = MountInfoSource ? MountInfoSource() : QByteArray();
  for (const MountEntry& m : ParseMountInfo(table)) {
    const QString point = m.MountPoint;
    if (point != QLatin1String("/")) {
      if (IsSystemMountPoint(point) || !orv::FileInfo(point).isDir()) continue;
      const bool device = m.Source.startsWith(QLatin1String("/dev/"));
      static const char* const kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs"};
      bool network = false;
      for (const char* t : kNetwork) network = network || m.Type == t;
      if (!device && !network) continue;
    }
    DriveInfo d;
    d.mountPoint = point;
    if (m.Type == "iso9660" || m.Type == "udf") {
      d.image = kImgCdrom;
    } else if (point.startsWith(QLatin1String("/media/")) || point.startsWith(QLatin1String("/run/media/"))) {
      d.image = kImgRemovable;
    }
    // A later mount at the same point lies on top.
    auto same = std::find_if(drives.begin(), drives.end(), [&](const DriveInfo& e) { return e.mountPoint == point; });
    if (same != drives.end()) {
      *same = d;
    } else {
      drives.push_back(d);
    }
  }
  if (std::none_of(drives.begin(), drives.end(), [](const DriveInfo& d) { return d.mountPoint == "/"; }))
    drives.push_back(DriveInfo{QStringLiteral("/"), kImgFixed});
  std::sort(drives.begin(), drives.end(), [](const DriveInfo& a, const DriveInfo& b) { return a.mountPoint < b.mountPoint; });
  return drives;
}

void TJDirTree2::MakeDriveTree() {
  QTreeWidgetItem* pc = MyPcNode();
  if (!pc) return;
  // Rebuilding the drives deletes the nodes the current folder hangs from:
  // the tree finds that folder again afterwards.
  const QString keep = currentItem() != pc ? CurrentPathAtOrBelow(pc) : QString();
  const bool wasHandling = handlingChange_;
  handlingChange_ = true;
  setUpdatesEnabled(false);
  qDeleteAll(pc->takeChildren());
  for (const DriveInfo& d : Drives()) AddDriveNode(d);
  setUpdatesEnabled(true);
  handlingChange_ = wasHandling;
  KeepPlace(keep, false);
  ScheduleWatcherRefresh();
}

QTreeWidgetItem* TJDirTree2::AddDriveNode(const DriveInfo& drive) {
  QTreeWidgetItem* pc = MyPcNode();
  if (!pc) return nullptr;
  auto* node = new QTreeWidgetItem(QStringList(DriveVolumeName(drive.mountPoint)));
  node->setData(0, kDriveRole, drive.mountPoint);
  // Keep drive nodes in the order of their mount points.
  int at = pc->childCount();
  for (int i = 0; i < pc->childCount(); ++i) {
    if (pc->child(i)->data(0, kDriveRole).toString() > drive.mountPoint) {
      at = i;
      break;
    }
  }
  pc->insertChild(at, node);
  SetImage(node, drive.image);
  // Removable and optical media are not touched until the user goes there.
  const bool media = drive.image == kImgRemovable || drive.image == kImgCdrom;
  SetHasChildren(node, media ? false : HasSubDir(drive.mountPoint, true));
  ResetNodeImageByHasSub(node);
  return node;
}

QStringList TJDirTree2::SubFolders(const QString& path, bool driveRoot, bool firstOnly) const {
  QStringList names;
  for (const orv::FolderEntry& entry : orv::ListFolder(path, ShowHiddenAttrib)) {
    if (!entry.IsFolder) continue;
    const QString& name = entry.Name;
    if (driveRoot && IsHiddenRootFolder(name)) continue;
    names.append(name);
    if (firstOnly) break;
  }
  return names;
}

bool TJDirTree2::HasSubDir(const QString& path, bool driveRoot) const {
  return !SubFolders(path, driveRoot, true).isEmpty();
}

void TJDirTree2::MakeSubTree(QTreeWidgetItem* node, bool rebuild) {
  if (!treeReady_ || !node) return;
  // A rebuild deletes the nodes below; a current folder among them is found again.
  const QString keep = rebuild && currentItem() != node ? CurrentPathAtOrBelow(node) : QString();
  const bool wasHandling = handlingChange_;
  if (!keep.isEmpty()) handlingChange_ = true;
  setUpdatesEnabled(false);
  if (rebuild) qDeleteAll(node->takeChildren());
  const QString path = GetNodeFullPath(node);
  for (const QString& name : SubFolders(path, IsDriveNode(node), false)) {
    if (!rebuild && ChildWithText(node, name)) continue;
    auto* child = new QTreeWidgetItem(QStringList(name));
    node->addChild(child);
    SetImage(child, kImgFolder);
    SetHasChildren(child, HasSubDir(path + name, false));
    ResetNodeImageByHasSub(child);
  }
  SortChildNodes(node);
  setUpdatesEnabled(true);
  handlingChange_ = wasHandling;
  KeepPlace(keep, false);
}

void TJDirTree2::ResetNodeImageByHasSub(QTreeWidgetItem* node) {
  const bool sub = HasChildrenFlag(node);
  switch (NodeImage(node)) {
    case kImgMyDoc:
    case kImgMyDocSub: SetImage(node, sub ? kImgMyDocSub : kImgMyDoc); break;
    case kImgCommDoc:
    case kImgCommDocSub: SetImage(node, sub ? kImgCommDocSub : kImgCommDoc); break;
    case kImgFolder:
    case kImgFolderSub: SetImage(node, sub ? kImgFolderSub : kImgFolder); break;
    default: break;
  }
}

void TJDirTree2::SortChildNodes(QTreeWidgetItem* parent) {
  QList<QTreeWidgetItem*> items;
  const int count = parent ? parent->childCount() : topLevelItemCount();
  for (int i = 0; i < count; ++i) items.append(parent ? parent->child(i) : topLevelItem(i));
  QList<QTreeWidgetItem*> sorted = items;
  std::stable_sort(sorted.begin(), sorted.end(), NodeLess);
  if (sorted == items) return;
  // Taking the nodes out makes the view forget its current node when it lies
  // below them and the open state of every node below them: both are put
  // back, without the change and expand handling (nothing changed on disk).
  QTreeWidgetItem* current = currentItem();
  QList<QTreeWidgetItem*> open;
  for (QTreeWidgetItem* item : items) CollectOpenNodes(item, &open);
  const bool wasHandling = handlingChange_;
  handlingChange_ = true;
  {
    const QSignalBlocker block(this);
    if (parent) {
      parent->takeChildren();
      parent->addChildren(sorted);
    } else {
      while (topLevelItemCount() > 0) takeTopLevelItem(0);
      addTopLevelItems(sorted);
    }
    for (QTreeWidgetItem* node : open) node->setExpanded(true);
    if (current && currentItem() != current) setCurrentItem(current);
  }
  handlingChange_ = wasHandling;
}

QString TJDirTree2::CurrentPathAtOrBelow(const QTreeWidgetItem* node) const {
  QTreeWidgetItem* current = currentItem();
  return current && IsAtOrBelow(current, node) ? GetNodeFullPath(current) : QString();
}

void TJDirTree2::KeepPlace(const QString& path, bool refresh) {
  if (!treeReady_ || path.isEmpty()) return;
  QTreeWidgetItem* now = currentItem();
  if (now && !refresh && GetNodeFullPath(now) == path) return;
  const bool wasHandling = handlingChange_;
  handlingChange_ = true;
  currentPathText_ = path;
  SetCurrentNodeFromPath();
  handlingChange_ = wasHandling;
  QTreeWidgetItem* found = currentItem();
  // Where the folder itself is gone (or its drive was replaced by what lies
  // under the mount point), the list shows the folder the tree landed on.
  if (found && (refresh || GetNodeFullPath(found) != path)) EventChange(found);
}

void TJDirTree2::EventExpanding(QTreeWidgetItem* node) {
  if (treeReady_) {
    if (node == MyPcNode()) {
      MakeDriveTree();
    } else if (node == special_[kPublic].node && node->childCount() > 0 &&
               CheckSpecialFolderGetDir(node->child(0)) != QString()) {
      // The group of shared folders keeps its children.
    } else {
      MakeSubTree(node, true);
    }
    ScheduleWatcherRefresh();
  }
  bool allow = true;
  if (OnExpandingUser) OnExpandingUser(this, node, &allow);
  if (!allow) node->setExpanded(false);
}

// ---- Paths -----------------------------------------------------------------

QString TJDirTree2::CheckSpecialFolderGetDir(QTreeWidgetItem* node) const {
  if (!node) return QString();
  for (int i = 0; i < kMyPc; ++i) {
    if (special_[static_cast<size_t>(i)].node == node) return special_[static_cast<size_t>(i)].path;
  }
  return QString();
}

QString TJDirTree2::GetNodeFullPath(QTreeWidgetItem* node) const {
  QString result;
  for (QTreeWidgetItem* n = node; n; n = n->parent()) {
    if (n == MyPcNode()) {
      if (result.isEmpty()) result = WithSlash(special_[kMyPc].path);
      break;
    }
    const QString special = CheckSpecialFolderGetDir(n);
    if (!special.isEmpty()) {
      result = WithSlash(special) + result;
      break;
    }
    if (IsDriveNode(n)) {
      result = WithSlash(n->data(0, kDriveRole).toString()) + result;
      break;
    }
    result = n->text(0) + '/' + result;
  }
  return result;
}

QString TJDirTree2::GetNodeFullDir(QTreeWidgetItem* node) const {
  QString path = GetNodeFullPath(node);
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

void TJDirTree2::ChangeNormalPathToSpecialPath(QString& path) const {
  if (!treeReady_) return;
  for (Special s : {kDesktop, kPictures, kMusic, kVideos, kDownloads, kDocuments, kCommonDesktop, kCommonPictures,
                    kCommonMusic, kCommonVideo, kPublicDownloads, kCommonDocuments, kPublic}) {
    const SpecialEntry& e = special_[s];
    if (e.path.isEmpty() || !e.node || !HasFolderPrefix(path, e.path)) continue;
    path = e.node->text(0) + path.mid(e.path.size());
    return;
  }
}

QTreeWidgetItem* TJDirTree2::GetSpecialFolderRootNode(QString& path) const {
  if (!treeReady_) return nullptr;
  for (Special s : {kDesktop, kPictures, kMusic, kVideos, kDownloads, kDocuments, kCommonDesktop, kCommonPictures,
                    kCommonMusic, kCommonVideo, kPublicDownloads, kCommonDocuments}) {
    const SpecialEntry& e = special_[s];
    if (e.path.isEmpty() || !e.node || !HasFolderPrefix(path, e.path)) continue;
    path.remove(0, e.path.size());
    return e.node;
  }
  // The public share is a special folder of its own here.
  const SpecialEntry& pub = special_[kPublic];
  if (!pub.path.isEmpty() && pub.node && HasFolderPrefix(path, pub.path)) {
    path.remove(0, pub.path.size());
    return pub.node;
  }
  return nullptr;
}

QTreeWidgetItem* TJDirTree2::GetDriveRootNode(QString& path) const {
  QTreeWidgetItem* pc = MyPcNode();
  if (!pc || !path.startsWith('/')) return nullptr;
  // The drive whose mount point holds the path most closely.
  QTreeWidgetItem* best = nullptr;
  QString bestPoint;
  for (int i = 0; i < pc->childCount(); ++i) {
    const QString point = pc->child(i)->data(0, kDriveRole).toString();
    if (HasFolderPrefix(path, point) && point.size() >= bestPoint.size()) {
      best = pc->child(i);
      bestPoint = point;
    }
  }
  if (best) path.remove(0, bestPoint.size());
  return best;
}

QTreeWidgetItem* TJDirTree2::GetSubLastNode(QTreeWidgetItem* node, QString& rest) const {
  if (!node) return nullptr;
  NormaliseRest(rest);
  while (node->isExpanded()) {
    const int p = static_cast<int>(rest.indexOf('/'));
    if (p < 1) break;
    QTreeWidgetItem* child = ChildWithText(node, rest.left(p));
    if (!child) break;
    rest.remove(0, p + 1);
    node = child;
  }
  return node;
}

QTreeWidgetItem* TJDirTree2::GetSpecialFolderLastNode(QString& path) const {
  if (!treeReady_) return nullptr;
  QTreeWidgetItem* root = GetSpecialFolderRootNode(path);
  return root ? GetSubLastNode(root, path) : nullptr;
}

QTreeWidgetItem* TJDirTree2::GetDriveLastNode(QString& path) const {
  if (!treeReady_) return nullptr;
  QTreeWidgetItem* root = GetDriveRootNode(path);
  return root ? GetSubLastNode(root, path) : nullptr;
}

QString TJDirTree2::GetCurrentPath() {
  if (!treeReady_) return QString();
  currentPathText_ = currentItem() ? GetNodeFullPath(currentItem()) : QString();
  return currentPathText_;
}

QString TJDirTree2::GetDisplayPath() {
  if (!treeReady_) return QString();
  QString path = currentItem() ? GetNodeFullPath(currentItem()) : QString();
  ChangeNormalPathToSpecialPath(path);
  return path;
}

void TJDirTree2::SetCurrentPath(const QString& path) {
  if (!treeReady_) return;
  const QString wanted = WithSlash(path);
  if (currentItem() && GetNodeFullPath(currentItem()) == wanted) return;
  currentPathText_ = wanted;
  SetCurrentNodeFromPath();
}

void TJDirTree2::ReChange() {
  if (treeReady_ && currentItem()) EventChange(currentItem());
}

void TJDirTree2::SetCurrentNodeFromPath() {
  if (!treeReady_) return;
  QString path = currentPathText_.trimmed();
  QTreeWidgetItem* node = GetSpecialFolderRootNode(path);
  if (!node) node = GetDriveRootNode(path);
  if (!node) return;
  QTreeWidgetItem* pub = special_[kPublic].node;
  if (pub && node->parent() == pub && !pub->isExpanded()) pub->setExpanded(true);
  NormaliseRest(path);
  for (;;) {
    const int p = static_cast<int>(path.indexOf('/'));
    if (path.trimmed().isEmpty() || p < 1) break;
    if (node->childCount() == 0 || !node->isExpanded()) {
      if (IsDriveNode(node) && !HasChildrenFlag(node)) {
        // A drive whose media were not looked at yet.
        SetHasChildren(node, HasSubDir(GetNodeFullPath(node), true));
      }
      node->setExpanded(true);  // reads the children
    }
    QTreeWidgetItem* child = ChildWithText(node, path.left(p));
    path.remove(0, p + 1);
    if (!child) break;
    node = child;
  }
  setCurrentItem(node);
}

bool TJDirTree2::CanEnter(const QString& dir) {
  const orv::FileInfo info(dir);
  return info.isDir() && info.isExecutable() && info.isReadable();
}

void TJDirTree2::EventChange(QTreeWidgetItem* node) {
  if (!treeReady_ || !node) return;
  const QString path = GetNodeFullPath(node);
  if (CanEnter(path)) {
    if (HasSubDir(path, IsDriveNode(node))) {
      SetHasChildren(node, true);
    } else {
      if (node->isExpanded()) node->setExpanded(false);
      SetHasChildren(node, false);
    }
    ResetNodeImageByHasSub(node);
    if (currentItem() != node) {
      handlingChange_ = true;
      setCurrentItem(node);
      handlingChange_ = false;
    }
  } else {
    if (node->isExpanded()) node->setExpanded(false);
    QTreeWidgetItem* parent = node->parent();
    if (parent && parent != MyPcNode() && parent != special_[kPublic].node) {
      if (!orv::FileInfo(GetNodeFullDir(node)).exists() && parent->isExpanded()) {
        // Collapsing moves the view's current item; the replacement below decides.
        handlingChange_ = true;
        parent->setExpanded(false);
        handlingChange_ = false;
      }
      // The nearest sibling above that can be entered, else the nearest below, else the parent.
      QTreeWidgetItem* replacement = nullptr;
      const int index = parent->indexOfChild(node);
      if (parent->childCount() > 1) {
        for (int i = index - 1; i >= 0 && !replacement; --i) {
          if (CanEnter(GetNodeFullPath(parent->child(i)))) replacement = parent->child(i);
        }
        for (int i = index + 1; i < parent->childCount() && !replacement; ++i) {
          if (CanEnter(GetNodeFullPath(parent->child(i)))) replacement = parent->child(i);
        }
      }
      EventChange(replacement ? replacement : parent);
      return;
    }
    if (parent && currentItem() != node) {
      handlingChange_ = true;
      setCurrentItem(node);
      handlingChange_ = false;
    }
  }
  ReMakeFileList();
  if (OnChangeUser) OnChangeUser(this, node);
}

// ---- File list -------------------------------------------------------------

void TJDirTree2::ReMakeFileList() {
  if (!treeReady_ || (!FileList && !FileListV)) return;
  // The busy cursor only while the window is on screen: before it shows
  // (the list of the start folder) no cursor of ours is seen, and the first
  // busy cursor loads the cursor theme.
  const bool busyCursor = window()->isVisible();
  if (busyCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
  QStringList filter;
  const QString spec = FileFilter.toUpper().trimmed();
  if (!spec.contains('*')) {
    filter = spec.split(';');
    if (!filter.isEmpty() && filter.last().isEmpty()) filter.removeLast();
  }
  if (FileList) FileList->clear();
  if (FileListV) {
    FileListV->setUpdatesEnabled(false);
    FileListV->clear();
    if (FileListV->columnCount() < 5) FileListV->setColumnCount(5);
  }
  const QString folder = currentItem() ? GetNodeFullPath(currentItem()) : QString();
  if (!folder.isEmpty()) {
    QList<QTreeWidgetItem*> items;
    for (const orv::FolderEntry& entry : orv::ListFolder(folder, ShowHiddenAttrib)) {
      if (!entry.IsFile) continue;
      const QString& name = entry.Name;
      if (!filter.isEmpty()) {
        const QString upper = name.toUpper();
        const qsizetype dot = upper.lastIndexOf('.');
        const QString ext = dot < 0 ? QString() : upper.mid(dot);
        if (ext.isEmpty() || !filter.contains(ext)) continue;
      }
      if (FileList) FileList->addItem(name);
      if (FileListV) {
        const QDateTime written = QDateTime::fromMSecsSinceEpoch(entry.ModifiedMs);
        auto* item = new QTreeWidgetItem(QStringList{name, GetFileList_FilSize(entry.Size),
                                                     GetFileList_FileDate(written), GetFileList_SortSize(entry.Size),
                                                     GetFileList_SortDate(written)});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
      }
    }
    if (FileListV) FileListV->addTopLevelItems(items);
  }
  if (FileListV) FileListV->setUpdatesEnabled(true);
  if (busyCursor) QApplication::restoreOverrideCursor();
  if (OnFileListRefreshed) OnFileListRefreshed(this);
}

// ---- The watcher of the folders on display ---------------------------------

QStringList TJDirTree2::WatchedFolders() const {
  QStringList folders;
  std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* node) {
    if (node != MyPcNode()) {
      const QString dir = GetNodeFullDir(node);
      if (!dir.isEmpty() && !folders.contains(dir)) folders.append(dir);
    }
    if (!node->isExpanded()) return;
    for (int i = 0; i < node->childCount(); ++i) visit(node->child(i));
  };
  for (int i = 0; i < topLevelItemCount(); ++i) visit(topLevelItem(i));
  return folders;
}

void TJDirTree2::ScheduleWatcherRefresh() {
  if (watcherRefreshPending_) return;
  watcherRefreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    watcherRefreshPending_ = false;
    if (treeReady_) Create_ReadDirChgThrd();
  });
}

void TJDirTree2::Create_ReadDirChgThrd() {
  // The new watcher starts before the old one stops, so that no change falls
  // between them; the records the old one still holds are handled, not
  // dropped (a change both saw is handled twice, which changes nothing).
  auto watcher = std::make_unique<SReadDirChangesThrdMyPC>();
  watcher->OwnerWindow = this;
  watcher->Folders = WatchedFolders();
  watcher->Start();
  // Waits on the watcher's own signal, never longer than two seconds.
  watcher->WaitStarted(2000);
  std::unique_ptr<SReadDirChangesThrdMyPC> old = std::move(driveWatcher_);
  driveWatcher_ = std::move(watcher);
  if (old) {
    old->Finish();
    int32_t action = 0;
    QString name, oldName;
    while (old->PopChange(&action, &name, &oldName)) HandleFolderChange(action, name, oldName);
  }
}

bool TJDirTree2::event(QEvent* e) {
  if (e->type() == kDriveFolderChangedEvent) {
    OnRDCTMP_NotifyMsg();
    return true;
  }
  if (e->type() == QEvent::StyleChange || e->type() == QEvent::ThemeChange) imageIcons_.clear();
  return QTreeWidget::event(e);
}

void TJDirTree2::OnRDCTMP_NotifyMsg() {
  if (!driveWatcher_ || !treeReady_) return;
  int32_t action = 0;
  QString name, oldName;
  if (driveWatcher_->PopChange(&action, &name, &oldName)) HandleFolderChange(action, name, oldName);
}

void TJDirTree2::HandleFolderChange(int32_t action, const QString& name, const QString& oldName) {
  const QStringList watched = driveWatcher_ ? driveWatcher_->Folders : QStringList();
  switch (action) {
    case kFolderItemAdded: FolderItemAdd(name); break;
    case kFolderItemRemoved: FolderItemRemove(name); break;
    case kFolderItemRenamed: FolderItemRenamed(oldName, name); break;
    default: return;
  }
  // The watcher is restarted only when the folders on display changed or one
  // of them was itself replaced: folders coming and going inside a closed
  // folder (a busy temporary folder) would otherwise keep the user-interface
  // thread restarting it.
  if (watched.contains(name) || (!oldName.isEmpty() && watched.contains(oldName)) || WatchedFolders() != watched)
    ScheduleWatcherRefresh();
}

void TJDirTree2::FolderItemAdd(const QString& path) {
  if (!orv::FileInfo(path).isDir()) return;
  if (MyPcNode() && MyPcNode()->isExpanded()) {
    QString rest = path + '/';
    QTreeWidgetItem* node = GetDriveLastNode(rest);  // cuts the matched part off rest
    FolderItem_AddSub(node, rest);
  }
  QString rest = path + '/';
  QTreeWidgetItem* node = GetSpecialFolderLastNode(rest);
  FolderItem_AddSub(node, rest);
}

void TJDirTree2::FolderItem_AddSub(QTreeWidgetItem* node, QString rest) {
  if (!node) return;
  if (node->isExpanded() || currentItem() != node || HasChildrenFlag(node)) {
    SetHasChildren(node, true);
    ResetNodeImageByHasSub(node);
    if (!node->isExpanded()) return;
    NormaliseRest(rest);
    const int p = static_cast<int>(rest.indexOf('/'));
    if (p < 1) return;
    const QString name = rest.left(p);
    rest.remove(0, p + 1);
    if (ChildWithText(node, name)) return;  // read already when the node expanded
    auto* child = new QTreeWidgetItem(QStringList(name));
    // Inserted at its sorted place: moving the other nodes would disturb the
    // view's current node and the open folders below them.
    int at = 0;
    while (at < node->childCount() && !NodeLess(child, node->child(at))) ++at;
    node->insertChild(at, child);
    SetImage(child, kImgFolder);
    SetHasChildren(child, rest.indexOf('/') >= 1);
    ResetNodeImageByHasSub(child);
  } else {
    node->setExpanded(true);
  }
}

void TJDirTree2::FolderItemRemove(const QString& path) {
  if (orv::FileInfo::exists(path)) return;
  if (MyPcNode() && MyPcNode()->isExpanded()) {
    QString rest = path + '/';
    QTreeWidgetItem* node = GetDriveLastNode(rest);
    FolderItem_RemoveSub(node, rest);
  }
  QString rest = path + '/';
  QTreeWidgetItem* node = GetSpecialFolderLastNode(rest);
  FolderItem_RemoveSub(node, rest);
}

void TJDirTree2::FolderItem_RemoveSub(QTreeWidgetItem* node, QString rest) {
  if (!node) return;
  NormaliseRest(rest);
  const int p = static_cast<int>(rest.indexOf('/'));
  if (p < 1) {
    // The node is the removed folder itself; special and drive nodes stay.
    if (!IsFolderNode(node)) return;
    // The folder on display (or one it lies in) went away: move on as when
    // the folder is found missing, before its node goes.
    if (currentItem() && IsAtOrBelow(currentItem(), node)) EventChange(node);
    if (currentItem() && IsAtOrBelow(currentItem(), node)) EventChange(node->parent());
    if (QTreeWidgetItem* parent = node->parent()) {
      SetHasChildren(parent, HasSubDir(GetNodeFullPath(parent), IsDriveNode(parent)));
      ResetNodeImageByHasSub(parent);
    }
    delete node;
    return;
  }
  if (node->isExpanded()) return;
  rest.remove(0, p + 1);
  if (rest.indexOf('/') >= 1) {
    SetHasChildren(node, true);
  } else {
    SetHasChildren(node, HasSubDir(GetNodeFullPath(node), IsDriveNode(node)));
  }
  ResetNodeImageByHasSub(node);
}

void TJDirTree2::FolderItemRenamed(const QString& oldPath, const QString& newPath) {
  if (!orv::FileInfo(newPath).isDir()) return;
  // The folder watcher reports a folder moved into another folder as a
  // rename: its node leaves the old parent and appears under the new one.
  auto parentOf = [](QString path) {
    while (path.endsWith('/')) path.chop(1);
    return path.left(std::max<qsizetype>(path.lastIndexOf('/'), 0));
  };
  if (parentOf(oldPath) != parentOf(newPath)) {
    FolderItemRemove(oldPath);
    FolderItemAdd(newPath);
    return;
  }
  if (MyPcNode() && MyPcNode()->isExpanded()) {
    QString rest = oldPath + '/';
    QTreeWidgetItem* node = GetDriveLastNode(rest);
    FolderItem_RenamedSub(node, rest, newPath);
  }
  QString rest = oldPath + '/';
  QTreeWidgetItem* node = GetSpecialFolderLastNode(rest);
  FolderItem_RenamedSub(node, rest, newPath);
}

void TJDirTree2::FolderItem_RenamedSub(QTreeWidgetItem* node, QString rest, const QString& newPath) {
  if (!node) return;
  NormaliseRest(rest);
  if (rest.indexOf('/') >= 1) return;
  QString path = newPath;
  while (path.endsWith('/')) path.chop(1);
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return;
  node->setText(0, path.mid(slash + 1));
  if (node->parent()) SortChildNodes(node->parent());
}

// ---- Drives coming and going -----------------------------------------------

void TJDirTree2::MountTableChanged() {
  if (!treeReady_ || !MyPcNode()) return;
  const std::vector<DriveInfo> drives = Drives();
  QTreeWidgetItem* pc = MyPcNode();
  if (!pc->isExpanded()) {
    // A new drive while the computer node is collapsed: expanding it rebuilds them all.
    for (const DriveInfo& d : drives) {
      if (!DriveNode(d.mountPoint)) {
        pc->setExpanded(true);
        return;
      }
    }
    return;
  }
  // Drives that went away lose their nodes; when the current folder was on
  // one of them, the tree finds the folder again (under the mount point, on
  // the drive below it) and lists it afresh.
  const QString keep = currentItem() != pc ? CurrentPathAtOrBelow(pc) : QString();
  bool currentDriveGone = false, changed = false;
  const bool wasHandling = handlingChange_;
  handlingChange_ = true;
  for (int i = pc->childCount() - 1; i >= 0; --i) {
    const QString point = pc->child(i)->data(0, kDriveRole).toString();
    if (std::none_of(drives.begin(), drives.end(), [&](const DriveInfo& d) { return d.mountPoint == point; })) {
      currentDriveGone = currentDriveGone || (currentItem() && IsAtOrBelow(currentItem(), pc->child(i)));
      delete pc->child(i);
      changed = true;
    }
  }
  for (const DriveInfo& d : drives) {
    if (!DriveNode(d.mountPoint)) {
      AddDriveNode(d);
      changed = true;
    }
  }
  handlingChange_ = wasHandling;
  KeepPlace(keep, currentDriveGone);
  // Mounts that are no drives (a private tmpfs, say) leave the watched
  // folders as they are: the watcher is not restarted for them.
  if (changed) ScheduleWatcherRefresh();
}

}  // namespace orv
