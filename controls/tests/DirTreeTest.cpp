#include "controls/DirTree.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QPixmap>
#include <QProxyStyle>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controls/tests/RenderHelpers.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// A home with Desktop, Documents and Pictures, a "Desktop2" beside them, and
// three mounted "drives": the root, a stick at <tmp>/usb and a disc at <tmp>/cd.
class DirTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (const char* d : {"home", "home/Desktop", "home/Desktop2", "home/Desktop2/x", "home/Documents",
                          "home/Documents/Alpha", "home/Documents/Beta", "home/Documents/Gamma",
                          "home/Documents/Beta/Inner", "home/Pictures", "usb", "usb/lost+found", "usb/$RECYCLE.BIN",
                          "usb/Media", "usb/Media/lost+found", "cd"})
      ASSERT_EQ(::mkdir(Path(d).c_str(), 0700), 0) << d;
    mounts_ = MountLine(1, "/", "ext4", "/dev/vda1") + MountLine(2, dir_.path(), "ext4", "/dev/vdb1") +
              MountLine(3, Path("usb"), "vfat", "/dev/sdz1") + MountLine(4, Path("cd"), "iso9660", "/dev/sr0") +
              MountLine(5, "/proc", "proc", "proc");
    tree_.SpecialFolderSource = [this](TJDirTree2::Special s) -> QString {
      switch (s) {
        case TJDirTree2::kDesktop: return Q("home/Desktop");
        case TJDirTree2::kDocuments: return Q("home/Documents");
        case TJDirTree2::kPictures: return Q("home/Pictures");
        default: return QString();
      }
    };
    tree_.MountInfoSource = [this] { return QByteArray::fromStdString(mounts_); };
    tree_.resize(300, 400);
  }
  static std::string MountLine(int id, const std::string& point, const char* type, const char* source) {
    return std::to_string(id) + " 1 8:1 / " + point + " rw - " + type + " " + source + " rw\n";
  }
  std::string Path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  QString Q(const std::string& rel) const { return QString::fromStdString(Path(rel)); }
  static QStringList Texts(QTreeWidgetItem* node) {
    QStringList t;
    for (int i = 0; i < node->childCount(); ++i) t << node->child(i)->text(0);
    return t;
  }
  bool Settle(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > test::HangBoundMs(3000)) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      ::usleep(5000);
    }
    return true;
  }

  struct AppFirst {
    AppFirst() { test::EnsureUiApp(); }
  } app_;
  test::TempDir dir_;
  std::string mounts_;
  TJDirTree2 tree_;
};

TEST_F(DirTreeTest, BuildsSpecialFoldersAndDrives) {
  EXPECT_TRUE(tree_.GetCurrentPath().isEmpty());  // before DirTreeInit
  EXPECT_TRUE(tree_.GetDisplayPath().isEmpty());
  tree_.DirTreeInit(false);
  ASSERT_EQ(tree_.topLevelItemCount(), 4);
  EXPECT_EQ(tree_.topLevelItem(0)->text(0), "Desktop");
  EXPECT_EQ(tree_.topLevelItem(1)->text(0), "Documents");
  EXPECT_EQ(tree_.topLevelItem(2)->text(0), "Pictures");
  EXPECT_EQ(tree_.topLevelItem(3)->text(0), "My PC");
  EXPECT_EQ(TJDirTree2::NodeImage(tree_.SpecialNode(TJDirTree2::kDocuments)), TJDirTree2::kImgMyDocSub);
  EXPECT_EQ(TJDirTree2::NodeImage(tree_.SpecialNode(TJDirTree2::kPictures)), TJDirTree2::kImgMyDoc);
  QTreeWidgetItem* pc = tree_.MyPcNode();
  EXPECT_TRUE(pc->isExpanded());
  // Drives in the order of their mount points; system mounts are none.
  ASSERT_EQ(pc->childCount(), 4);
  EXPECT_EQ(pc->child(0)->text(0), "File System");
  EXPECT_EQ(TJDirTree2::NodeImage(tree_.DriveNode(Q("cd"))), TJDirTree2::kImgCdrom);
  EXPECT_FALSE(TJDirTree2::HasChildrenFlag(tree_.DriveNode(Q("cd"))));  // media not touched
  EXPECT_EQ(TJDirTree2::NodeImage(tree_.DriveNode(Q("usb"))), TJDirTree2::kImgFixed);
  EXPECT_EQ(tree_.GetNodeFullPath(tree_.DriveNode(Q("usb"))), Q("usb/"));
  EXPECT_EQ(tree_.GetNodeFullPath(pc), "/");
  EXPECT_EQ(tree_.GetNodeFullDir(tree_.DriveNode("/")), "/");

  // A drive's root hides its system folders; deeper down they are ordinary.
  QTreeWidgetItem* usb = tree_.DriveNode(Q("usb"));
  usb->setExpanded(true);
  EXPECT_EQ(Texts(usb), QStringList{"Media"});
  usb->child(0)->setExpanded(true);
  EXPECT_EQ(Texts(usb->child(0)), QStringList{"lost+found"});
}

TEST_F(DirTreeTest, PathsSelectionAndDisplayPaths) {
  tree_.DirTreeInit(false);
  tree_.SetCurrentPath(Q("home/Documents/Beta/Inner"));
  ASSERT_NE(tree_.currentItem(), nullptr);
  EXPECT_EQ(tree_.currentItem()->text(0), "Inner");
  EXPECT_EQ(tree_.currentItem()->parent()->parent(), tree_.SpecialNode(TJDirTree2::kDocuments));
  EXPECT_EQ(tree_.GetCurrentPath(), Q("home/Documents/Beta/Inner/"));
  EXPECT_EQ(tree_.GetDisplayPath(), "Documents/Beta/Inner/");

  // "Desktop2" only begins with the Desktop's path text: it is not inside it.
  tree_.SetCurrentPath(Q("home/Desktop2/x/"));
  EXPECT_EQ(tree_.currentItem()->text(0), "x");
  EXPECT_EQ(tree_.GetCurrentPath(), Q("home/Desktop2/x/"));
  EXPECT_EQ(tree_.GetDisplayPath(), Q("home/Desktop2/x/"));

  // Names compare exactly: a different letter case stops the descent.
  tree_.SetCurrentPath(Q("home/Documents/beta/Inner"));
  EXPECT_EQ(tree_.currentItem(), tree_.SpecialNode(TJDirTree2::kDocuments));
  // A path nowhere in the tree changes nothing.
  tree_.SetCurrentPath("relative/path");
  EXPECT_EQ(tree_.currentItem(), tree_.SpecialNode(TJDirTree2::kDocuments));
}

TEST_F(DirTreeTest, AFolderDeletedOutsideMovesTheSelectionToASibling) {
  tree_.DirTreeInit(false);
  int changes = 0;
  tree_.OnChangeUser = [&](TJDirTree2*, QTreeWidgetItem*) { ++changes; };
  tree_.SetCurrentPath(Q("home/Documents/Gamma"));
  ASSERT_EQ(tree_.currentItem()->text(0), "Gamma");
  ASSERT_EQ(::rmdir(Path("home/Documents/Gamma").c_str()), 0);
  tree_.ReChange();
  // The nearest sibling above that can be entered.
  EXPECT_EQ(tree_.currentItem()->text(0), "Beta");
  tree_.SetCurrentPath(Q("home/Documents/Alpha"));
  ASSERT_EQ(tree_.currentItem()->text(0), "Alpha");
  ASSERT_EQ(::rmdir(Path("home/Documents/Alpha").c_str()), 0);
  tree_.ReChange();
  EXPECT_EQ(tree_.GetCurrentPath(), Q("home/Documents/Beta/"));  // now the one below
  EXPECT_GT(changes, 0);
}

TEST_F(DirTreeTest, FillsTheFileList) {
  const std::string folder = Path("home/Pictures/");
  for (const char* f : {"a.MKV", "b.mp3", "c.txt", ".hidden.mkv", "noext"}) {
    FILE* file = std::fopen((folder + f).c_str(), "w");
    std::fputs("12345", file);
    std::fclose(file);
  }
  ASSERT_EQ(::mkdir((folder + "sub.mkv").c_str(), 0700), 0);  // folders never listed
  struct timespec times[2] = {{0, UTIME_OMIT}, {1457222399, 0}};  // 2016-03-05 23:59:59 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder + "a.MKV").c_str(), times, 0), 0);

  QTreeWidget list;
  tree_.FileListV = &list;
  tree_.FileFilter = ".mkv;.MP3;";
  int refreshed = 0;
  tree_.OnFileListRefreshed = [&](TJDirTree2*) { ++refreshed; };
  tree_.DirTreeInit(false);
  tree_.SetCurrentPath(Q("home/Pictures"));
  ASSERT_EQ(refreshed, 1);
  auto names = [&] {
    QStringList n;
    for (int i = 0; i < list.topLevelItemCount(); ++i) n << list.topLevelItem(i)->text(0);
    n.sort();
    return n;
  };
  EXPECT_EQ(names(), (QStringList{"a.MKV", "b.mp3"}));
  QTreeWidgetItem* a = list.findItems("a.MKV", Qt::MatchExactly).value(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(1), "0 KB");
  EXPECT_EQ(a->text(2), "03/05/2016");
  EXPECT_EQ(a->text(3), "5");
  EXPECT_EQ(a->text(4), "2016-03-05");

  tree_.SetFileSizeUnit(UnitKB);  // unchanged: no rebuild
  EXPECT_EQ(refreshed, 1);
  tree_.SetFileSizeUnit(UnitMB);
  EXPECT_EQ(refreshed, 2);
  EXPECT_EQ(list.findItems("a.MKV", Qt::MatchExactly).value(0)->text(1), "0.0 MB");

  tree_.ShowHiddenAttrib = true;
  tree_.FileFilter = " * ";
  tree_.ReChange();
  EXPECT_EQ(names(), (QStringList{".hidden.mkv", "a.MKV", "b.mp3", "c.txt", "noext"}));
  tree_.FileFilter = "mkv;";  // without its dot it matches nothing
  tree_.ReChange();
  EXPECT_TRUE(names().isEmpty());
}

TEST_F(DirTreeTest, FolderNodesFollowChangesOnDisk) {
  tree_.DirTreeInit(false);
  QTreeWidgetItem* docs = tree_.SpecialNode(TJDirTree2::kDocuments);
  docs->setExpanded(true);
  ASSERT_EQ(Texts(docs), (QStringList{"Alpha", "Beta", "Gamma"}));
  ASSERT_TRUE(Settle([&] { return tree_.WatchedFolders().contains(Q("home/Documents/Beta")); }));
  QCoreApplication::processEvents();

  ASSERT_EQ(::mkdir(Path("home/Documents/Delta0").c_str(), 0700), 0);
  EXPECT_TRUE(Settle([&] { return Texts(docs).contains("Delta0"); }));
  EXPECT_EQ(Texts(docs), (QStringList{"Alpha", "Beta", "Delta0", "Gamma"}));
  ASSERT_EQ(std::rename(Path("home/Documents/Delta0").c_str(), Path("home/Documents/Aardvark").c_str()), 0);
  EXPECT_TRUE(Settle([&] { return Texts(docs).value(0) == "Aardvark"; }));
  ASSERT_EQ(::rmdir(Path("home/Documents/Aardvark").c_str()), 0);
  EXPECT_TRUE(Settle([&] { return Texts(docs).size() == 3; }));
  // A folder made inside a collapsed, unselected folder gives it an expand button.
  QTreeWidgetItem* alpha = docs->child(0);
  ASSERT_FALSE(TJDirTree2::HasChildrenFlag(alpha));
  ASSERT_EQ(::mkdir(Path("home/Documents/Alpha/New").c_str(), 0700), 0);
  EXPECT_TRUE(Settle([&] { return TJDirTree2::HasChildrenFlag(alpha); }));
  EXPECT_EQ(TJDirTree2::NodeImage(alpha), TJDirTree2::kImgFolderSub);
}

TEST_F(DirTreeTest, AFolderMovedBetweenTwoShownFoldersChangesItsParentNode) {
  tree_.DirTreeInit(false);
  QTreeWidgetItem* docs = tree_.SpecialNode(TJDirTree2::kDocuments);
  docs->setExpanded(true);
  QTreeWidgetItem* alpha = docs->child(0);
  ASSERT_EQ(alpha->text(0), "Alpha");
  ASSERT_EQ(::mkdir(Path("home/Documents/Alpha/Moving").c_str(), 0700), 0);
  alpha->setExpanded(true);
  ASSERT_TRUE(Settle([&] { return Texts(alpha) == QStringList{"Moving"}; }));
  QTreeWidgetItem* beta = docs->child(1);
  ASSERT_EQ(beta->text(0), "Beta");
  beta->setExpanded(true);
  ASSERT_EQ(Texts(beta), QStringList{"Inner"});
  ASSERT_TRUE(Settle([&] {
    return tree_.WatchedFolders().contains(Q("home/Documents/Alpha")) &&
           tree_.WatchedFolders().contains(Q("home/Documents/Beta"));
  }));
  QCoreApplication::processEvents();
  // Alpha/Moving -> Beta/Moved: one rename across two folders on display.
  ASSERT_EQ(std::rename(Path("home/Documents/Alpha/Moving").c_str(), Path("home/Documents/Beta/Moved").c_str()), 0);
  EXPECT_TRUE(Settle([&] { return Texts(beta) == (QStringList{"Inner", "Moved"}); })) << Texts(beta).join(",").toStdString();
  EXPECT_TRUE(Texts(alpha).isEmpty()) << Texts(alpha).join(",").toStdString();
  // And back into the documents folder itself, one level up.
  ASSERT_EQ(std::rename(Path("home/Documents/Beta/Moved").c_str(), Path("home/Documents/Moved").c_str()), 0);
  EXPECT_TRUE(Settle([&] { return Texts(docs).contains("Moved"); })) << Texts(docs).join(",").toStdString();
  EXPECT_EQ(Texts(beta), QStringList{"Inner"});
}

TEST_F(DirTreeTest, DarkIconSetAndARefusedExpansion) {
  tree_.DirTreeInit(false);
  QTreeWidgetItem* docs = tree_.SpecialNode(TJDirTree2::kDocuments);
  docs->setExpanded(true);
  QTreeWidgetItem* beta = docs->child(1);
  ASSERT_EQ(beta->text(0), "Beta");
  // The normal set keeps the style's transparent corners; the "B_" set has
  // no mask and stands on the dark tree colour, and going back restores it.
  auto corner = [](QTreeWidgetItem* node) { return node->icon(0).pixmap(16, 16).toImage().pixel(0, 0); };
  EXPECT_EQ(qAlpha(corner(beta)), 0);
  tree_.SetIconType(1);
  EXPECT_EQ(corner(beta), TJDirTree2::kDarkSetBackground);
  EXPECT_EQ(corner(docs), TJDirTree2::kDarkSetBackground);
  tree_.SetIconType(0);
  EXPECT_EQ(qAlpha(corner(beta)), 0);

  // The host may refuse an expansion after the children were read.
  int asked = 0;
  tree_.OnExpandingUser = [&](TJDirTree2* sender, QTreeWidgetItem* node, bool* allow) {
    EXPECT_EQ(sender, &tree_);
    ++asked;
    *allow = node != beta;
  };
  beta->setExpanded(true);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(beta->isExpanded());
  EXPECT_EQ(Texts(beta), QStringList{"Inner"});
  QTreeWidgetItem* alpha = docs->child(0);
  alpha->setExpanded(true);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(alpha->isExpanded());
}

// A style whose closed folder is a plain red square.
class RedFolderStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
    if (which != SP_DirClosedIcon) return QProxyStyle::standardIcon(which, option, widget);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    return QIcon(red);
  }
};

// Nodes of a kind share their picture, which is taken from the style: after
// the tree's style changed, folders shown from then on take the new style's
// picture, not the one the earlier style gave.
TEST_F(DirTreeTest, FoldersShownAfterAStyleChangeTakeTheNewStylesPicture) {
  tree_.DirTreeInit(false);
  QTreeWidgetItem* docs = tree_.SpecialNode(TJDirTree2::kDocuments);
  docs->setExpanded(true);
  QTreeWidgetItem* beta = docs->child(1);
  ASSERT_EQ(beta->text(0), "Beta");
  auto centre = [](QTreeWidgetItem* node) { return node->icon(0).pixmap(16, 16).toImage().pixel(8, 8); };
  EXPECT_NE(centre(beta), qRgb(255, 0, 0));
  RedFolderStyle red;
  tree_.setStyle(&red);
  beta->setExpanded(true);
  ASSERT_EQ(Texts(beta), QStringList{"Inner"});
  EXPECT_EQ(centre(beta->child(0)), qRgb(255, 0, 0));
  tree_.setStyle(nullptr);
}

TEST_F(DirTreeTest, DriveNodesFollowTheMountTable) {
  tree_.DirTreeInit(false);
  ASSERT_EQ(::mkdir(Path("disk2").c_str(), 0700), 0);
  mounts_ += MountLine(6, Path("disk2"), "ext4", "/dev/sdy1");
  // The disc goes.
  mounts_.erase(mounts_.find(MountLine(4, Path("cd"), "iso9660", "/dev/sr0")), MountLine(4, Path("cd"), "iso9660", "/dev/sr0").size());
  tree_.MountTableChanged();
  QTreeWidgetItem* pc = tree_.MyPcNode();
  QStringList points;
  for (int i = 0; i < pc->childCount(); ++i) points << tree_.GetNodeFullDir(pc->child(i));
  EXPECT_EQ(points, (QStringList{"/", QString::fromStdString(dir_.path()), Q("disk2"), Q("usb")}));

  // While the computer node is collapsed a new drive expands it, which rebuilds the drives.
  pc->setExpanded(false);
  ASSERT_EQ(::mkdir(Path("disk3").c_str(), 0700), 0);
  mounts_ += MountLine(7, Path("disk3"), "ext4", "/dev/sdx1");
  tree_.MountTableChanged();
  EXPECT_TRUE(pc->isExpanded());
  EXPECT_NE(tree_.DriveNode(Q("disk3")), nullptr);
}

// Folders made, renamed and removed beside the current folder (or beside a
// folder it lies in) re-sort their siblings; the tree keeps its current
// folder and the open folders on the way to it, without running the change
// handling again.
TEST_F(DirTreeTest, TheCurrentFolderStaysWhileFoldersChangeAroundIt) {
  tree_.DirTreeInit(false);
  int changes = 0;
  tree_.OnChangeUser = [&](TJDirTree2*, QTreeWidgetItem*) { ++changes; };
  const QString inner = Q("home/Documents/Beta/Inner/");
  tree_.SetCurrentPath(inner);
  ASSERT_EQ(tree_.GetCurrentPath(), inner);
  QTreeWidgetItem* node = tree_.currentItem();
  QTreeWidgetItem* docs = tree_.SpecialNode(TJDirTree2::kDocuments);
  ASSERT_TRUE(Settle([&] { return tree_.WatchedFolders().contains(Q("home/Documents/Beta/Inner")); }));
  QCoreApplication::processEvents();
  changes = 0;
  struct Step {
    const char* what;
    std::function<int()> act;  // 0 on success
    QStringList after;         // the children of Documents then
  };
  const Step steps[] = {
      {"a folder made before Beta", [&] { return ::mkdir(Path("home/Documents/Aaa").c_str(), 0700); },
       {"Aaa", "Alpha", "Beta", "Gamma"}},
      {"a folder renamed to sort first",
       [&] { return std::rename(Path("home/Documents/Gamma").c_str(), Path("home/Documents/Abc").c_str()); },
       {"Aaa", "Abc", "Alpha", "Beta"}},
      {"a folder removed", [&] { return ::rmdir(Path("home/Documents/Aaa").c_str()); }, {"Abc", "Alpha", "Beta"}},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(s.act(), 0) << s.what;
    ASSERT_TRUE(Settle([&] { return Texts(docs) == s.after; })) << s.what << ": " << Texts(docs).join(',').toStdString();
    EXPECT_EQ(tree_.GetCurrentPath(), inner) << s.what;
    EXPECT_EQ(tree_.currentItem(), node) << s.what;
    EXPECT_TRUE(docs->isExpanded() && node->parent()->isExpanded()) << s.what;
  }
  EXPECT_EQ(changes, 0);
  // Changes are still seen inside the open folders after the re-sorts.
  ASSERT_EQ(::mkdir(Path("home/Documents/Beta/Inner2").c_str(), 0700), 0);
  EXPECT_TRUE(Settle([&] { return Texts(node->parent()) == QStringList({"Inner", "Inner2"}); }));
  EXPECT_EQ(tree_.GetCurrentPath(), inner);

  // The folder shown is removed with the folder it lies in: the tree moves
  // on to a folder that exists and lists it.
  ASSERT_EQ(::rmdir(Path("home/Documents/Beta/Inner2").c_str()), 0);
  ASSERT_EQ(::rmdir(Path("home/Documents/Beta/Inner").c_str()), 0);
  ASSERT_EQ(::rmdir(Path("home/Documents/Beta").c_str()), 0);
  EXPECT_TRUE(Settle([&] { return tree_.GetCurrentPath() == Q("home/Documents/Alpha/"); }))
      << tree_.GetCurrentPath().toStdString();
  EXPECT_GT(changes, 0);
}

// Drives mounted and unmounted while a folder on a drive is current: the
// tree keeps that folder when the drive nodes are rebuilt; when the current
// folder's own drive goes, it shows the folder under the mount point afresh.
TEST_F(DirTreeTest, TheCurrentFolderStaysWhenDrivesComeAndGo) {
  QTreeWidget list;
  tree_.FileListV = &list;
  tree_.DirTreeInit(false);
  int changes = 0;
  tree_.OnChangeUser = [&](TJDirTree2*, QTreeWidgetItem*) { ++changes; };
  const QString onDrive = Q("home/Desktop2/x/");  // not in a special folder: reached through the drive node
  tree_.SetCurrentPath(onDrive);
  ASSERT_EQ(tree_.GetCurrentPath(), onDrive);
  QTreeWidgetItem* pc = tree_.MyPcNode();
  changes = 0;

  ASSERT_EQ(::mkdir(Path("disk2").c_str(), 0700), 0);
  mounts_ += MountLine(6, Path("disk2"), "ext4", "/dev/sdy1");
  tree_.MountTableChanged();  // a drive added beside the open ones
  EXPECT_NE(tree_.DriveNode(Q("disk2")), nullptr);
  EXPECT_EQ(tree_.GetCurrentPath(), onDrive);

  pc->setExpanded(false);
  ASSERT_EQ(::mkdir(Path("disk3").c_str(), 0700), 0);
  mounts_ += MountLine(7, Path("disk3"), "ext4", "/dev/sdx1");
  tree_.MountTableChanged();  // expands the computer node, which rebuilds every drive node
  EXPECT_NE(tree_.DriveNode(Q("disk3")), nullptr);
  EXPECT_EQ(tree_.GetCurrentPath(), onDrive);
  EXPECT_EQ(changes, 0);

  // A folder made beside "home" on the current folder's drive.
  QTreeWidgetItem* drive = tree_.DriveNode(QString::fromStdString(dir_.path()));
  ASSERT_NE(drive, nullptr);
  ASSERT_TRUE(Settle([&] { return tree_.WatchedFolders().contains(Q("home/Desktop2")); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(::mkdir(Path("aaa").c_str(), 0700), 0);
  ASSERT_TRUE(Settle([&] { return Texts(drive).value(0) == "aaa"; })) << Texts(drive).join(',').toStdString();
  EXPECT_EQ(tree_.GetCurrentPath(), onDrive);
  EXPECT_EQ(changes, 0);

  // The current folder's own drive is unmounted.
  const QString onStick = Q("usb/Media/");
  tree_.SetCurrentPath(onStick);
  ASSERT_EQ(tree_.GetCurrentPath(), onStick);
  ASSERT_NE(tree_.DriveNode(Q("usb")), nullptr);
  changes = 0;
  const std::string stick = MountLine(3, Path("usb"), "vfat", "/dev/sdz1");
  mounts_.erase(mounts_.find(stick), stick.size());
  tree_.MountTableChanged();
  EXPECT_EQ(tree_.DriveNode(Q("usb")), nullptr);
  EXPECT_EQ(tree_.GetCurrentPath(), onStick);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace orv
