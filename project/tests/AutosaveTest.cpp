#include <gtest/gtest.h>

#include <QFile>

#include <QDateTime>

#include <QFileInfo>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "foundation/Language.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/Project.h"
#include "project/ProjectIni.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"

namespace orv {
namespace {

using test::Q;

// One running copy of the program: its clip list, player and project.
struct Instance {
  Instance() {
    player.Attach(&list);
    project.ClipList = &list;
  }
  ~Instance() {
    list.Player = nullptr;
    list.OnActiveClipChange = nullptr;
    project.ClipList = nullptr;
  }
  test::FakePlayer player;
  SClipList list;
  SOrveProject project;
};

class Autosave : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OpenShippedEnglish();
    sources = test::ThreeSources();
    for (const auto& s : sources) ASSERT_FALSE(s.empty());
  }
  static ProjectIniDoc Read(const QString& path) { return ProjectIniDoc::Parse(test::ReadBytes(path)); }

  test::IsolatedEnv env;
  std::vector<std::string> sources;
};

TEST_F(Autosave, TempFileNamesTakeTheSmallestFreeNumber) {
  Instance a;
  const QString dir = SOrveProject::GetTempDir();
  EXPECT_TRUE(dir.endsWith("/Orv Editor/"));
  EXPECT_EQ(a.project.GetTempFileName(), dir + "orve_tp_0.orveproj");
  ASSERT_TRUE(a.project.SaveTemp());
  Instance b;
  EXPECT_EQ(b.project.GetTempFileName(), dir + "orve_tp_1.orveproj");
}

TEST_F(Autosave, AdoptionAfterACrashRestoresClipsSelectionAndPosition) {
  QString orphan;
  {
    Instance crashed;
    crashed.list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1200));
    crashed.list.Add(test::NewClip(Q(sources[1]), 2000, 400, 1600));
    crashed.list.Add(test::NewClip(Q(sources[2]), 2040, 100, 900));
    crashed.player.file = Q(sources[1]);
    crashed.player.duration = 2.0;
    crashed.player.selStart = 0.3;
    crashed.player.selEnd = 1.9;
    crashed.player.position = 1.25;
    ASSERT_TRUE(crashed.project.SaveTemp());
    orphan = crashed.project.GetTempFileName();
    // The process dies here: nothing deletes its temporary project.
    crashed.project.ClipList = nullptr;
  }
  ASSERT_TRUE(QFileInfo::exists(orphan));
  const ProjectIniDoc before = Read(orphan);
  EXPECT_EQ(before.ReadInteger("Temp", "Changed", -1), 1);
  EXPECT_EQ(before.ReadString("Temp", "Loaded", "none"), "none");  // a rewrite drops the counter

  Instance next;
  const QString own = next.project.GetTempFileName();
  next.project.SetTempFileName(orphan);
  int loadedDuringOpen = -1;
  next.player.onOpen = [&](SClipItem*) { loadedDuringOpen = Read(orphan).ReadInteger("Temp", "Loaded", -1); };
  ASSERT_TRUE(next.project.LoadTemp());
  ASSERT_EQ(next.list.GetCount(), 3);
  EXPECT_EQ(next.list.GetItem(1)->FileName(), Q(sources[1]));
  EXPECT_EQ(next.list.GetItem(1)->StartTime(), 400);
  EXPECT_TRUE(next.list.Modified());             // Changed=1
  EXPECT_TRUE(next.project.ProjectFileName().isEmpty());
  EXPECT_EQ(next.player.file, Q(sources[1]));    // the last selection is open again
  EXPECT_DOUBLE_EQ(next.player.selStart, 0.3);
  EXPECT_DOUBLE_EQ(next.player.selEnd, 1.9);
  EXPECT_DOUBLE_EQ(next.player.position, 1.25);
  // The raised counter was on disk while the media opened, and is back to 0.
  EXPECT_EQ(loadedDuringOpen, 1);
  EXPECT_EQ(Read(orphan).ReadInteger("Temp", "Loaded", -1), 0);
  EXPECT_FALSE(QFileInfo::exists(own));
}

TEST_F(Autosave, TheRestoreCounterStopsARestartLoop) {
  const QString path = SOrveProject::GetTempDir() + "orve_tp_7.orveproj";
  auto write = [&](int loaded) {
    const QString text = QStringLiteral(
                             "[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=1\r\n\r\n[Clip0]\r\nFileName=%1\r\n"
                             "TotalTime=2000\r\nStartTime=0\r\nEndTime=1000\r\nMediaL=4\r\nMediaT=9\r\nMediaE=6\r\n"
                             "CodeVS=0\r\n\r\n[Temp]\r\nChanged=1\r\nPjFileName=\r\nLoaded=%2\r\n\r\n"
                             "[LastSelection]\r\nFileName=%1\r\nTotalTime=2000\r\nStartTime=50\r\nEndTime=900\r\n\r\n")
                             .arg(Q(sources[0]))
                             .arg(loaded);
    ASSERT_TRUE(test::WriteBytes(path, text.toUtf8()));
  };
  {
    // A first attempt opens the media.
    write(0);
    Instance i;
    i.project.SetTempFileName(path);
    ASSERT_TRUE(i.project.LoadTemp());
    EXPECT_EQ(i.player.opens, 1);
    EXPECT_EQ(Read(path).ReadInteger("Temp", "Loaded", -1), 0);
  }
  {
    // The previous attempt died while opening: the clips come back, the media stays closed.
    write(1);
    Instance i;
    i.project.SetTempFileName(path);
    ASSERT_TRUE(i.project.LoadTemp());
    EXPECT_EQ(i.list.GetCount(), 1);
    EXPECT_EQ(i.player.opens, 0);
    EXPECT_GE(i.player.closes, 1);
    EXPECT_EQ(Read(path).ReadInteger("Temp", "Loaded", -1), 0);
  }
  {
    // The fifth attempt in a row drops the counter: the clips already read
    // stay, the media stay closed, and the file is replaced by a fresh
    // autosave of the clips (without the counter), never deleted first.
    write(4);
    Instance i;
    i.project.SetTempFileName(path);
    ASSERT_TRUE(i.project.LoadTemp());
    EXPECT_EQ(i.list.GetCount(), 1);
    EXPECT_EQ(i.player.opens, 0);
    ASSERT_TRUE(QFileInfo::exists(path));
    const ProjectIniDoc renewed = Read(path);
    EXPECT_EQ(renewed.ReadString("Temp", "Loaded", "none"), "none");
    EXPECT_EQ(renewed.ReadInteger("Clip", "ClipCount", 0), 1);
    EXPECT_EQ(renewed.ReadString("Clip0", "FileName", ""), Q(sources[0]));
    EXPECT_EQ(renewed.ReadInteger("Temp", "Changed", -1), 1);
  }
}

TEST_F(Autosave, FreshStartBusyStatesAndNewProject) {
  Instance i;
  EXPECT_FALSE(i.project.LoadTemp());  // nothing to adopt
  EXPECT_EQ(i.list.GetCount(), 0);
  EXPECT_EQ(i.project.Version(), 630);
  EXPECT_FALSE(i.list.Modified());
  EXPECT_EQ(i.player.closes, 1);

  i.list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1000));
  i.project.BatchUpdate = true;
  EXPECT_TRUE(i.project.SaveTemp());  // writes nothing while busy
  EXPECT_FALSE(QFileInfo::exists(i.project.GetTempFileName()));
  i.project.BatchUpdate = false;
  ASSERT_TRUE(i.project.SaveTemp());
  EXPECT_TRUE(QFileInfo::exists(i.project.GetTempFileName()));

  // A new project stores the player's selection first, then drops the file.
  i.player.file = Q(sources[0]);
  i.player.duration = 2;
  i.player.selEnd = 1;
  i.project.NewProject();
  EXPECT_EQ(i.list.GetCount(), 0);
  EXPECT_FALSE(i.list.Modified());
  EXPECT_FALSE(QFileInfo::exists(i.project.GetTempFileName()));
}

// The selection goes into the autosave file only: the user's project file is
// left exactly as the user last saved it (bytes and time).
TEST_F(Autosave, SaveLastSelectionUpdatesTheTempFileAndLeavesTheProjectAlone) {
  Instance i;
  i.list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1000));
  const QString project = Q(env.root()) + "/p.orveproj";
  ASSERT_TRUE(i.project.SaveToFile(project));
  ASSERT_TRUE(i.project.SaveTemp());
  QFile saved(project);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray before = saved.readAll();
  saved.close();
  const QDateTime stamp = QDateTime::currentDateTime().addSecs(-3600);
  ASSERT_TRUE(saved.open(QIODevice::ReadWrite));
  ASSERT_TRUE(saved.setFileTime(stamp, QFileDevice::FileModificationTime));
  saved.close();
  i.player.file = Q(sources[2]);
  i.player.duration = 2.04;
  i.player.selStart = 0.1;
  i.player.selEnd = 0.2;
  i.player.position = 0.15;
  i.project.SaveLastSelection();
  const ProjectIniDoc doc = Read(i.project.GetTempFileName());
  EXPECT_EQ(doc.ReadString("LastSelection", "FileName", ""), Q(sources[2]));
  EXPECT_EQ(doc.ReadInteger("LastSelection", "EndTime", 0), 200);
  EXPECT_EQ(doc.ReadInteger("LastSelection", "LastPosition", 0), 150);
  EXPECT_EQ(doc.ReadInteger("Clip", "ClipCount", 0), 1);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), before);
  EXPECT_EQ(QFileInfo(project).lastModified().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
  // Giving the project up (as closing the window does) leaves it alone too.
  i.project.NewProject();
  EXPECT_EQ(QFileInfo(project).lastModified().toSecsSinceEpoch(), stamp.toSecsSinceEpoch());
}

// A project the program saves opens again however large it is: the reader
// has no bound of its own below the largest document the writer makes. A
// file past 256 MiB (one clip with a very long thumbnail text) opens whole;
// and up to the largest document (lowered here, so that the test writes
// megabytes, not gigabytes) a project saves, opens whole, and its autosave
// is adopted whole by the copy started after a crash and stays there.
TEST_F(Autosave, ProjectsUpToTheLargestDocumentSaveOpenAndAreAdoptedWhole) {
  {
    const QString big = SOrveProject::GetTempDir() + "big.orveproj";
    const qsizetype imageBytes = 257LL * 1024 * 1024;
    QByteArray text = "\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=1\r\n\r\n[Clip0]\r\n"
                      "FileName=/media/a.mp4\r\nTotalTime=60000\r\nStartTime=0\r\nEndTime=1000\r\nClipImage=";
    text.reserve(text.size() + imageBytes + 64);
    text.append(imageBytes, '7');
    text += "\r\nMediaL=1\r\nMediaT=2\r\nMediaE=1\r\nCodeVS=0\r\n\r\n";
    ASSERT_TRUE(test::WriteBytes(big, text));
    text.clear();
    Instance i;
    ASSERT_TRUE(i.project.IsProjectFile(big)) << i.project.LastError().toStdString();
    EXPECT_GT(QFileInfo(big).size(), 256LL * 1024 * 1024);
    QFile::remove(big);
  }

  constexpr qsizetype kLargest = 8 << 20;
  detail::SetProjectDocMaxBytes(kLargest);
  constexpr int kClips = 480;
  const QString thumbnail(16 * 1024, QLatin1Char('7'));
  const QString project = SOrveProject::GetTempDir() + "large.orveproj";
  {
    Instance a;
    for (int i = 0; i < kClips; ++i) {
      SClipItem* c = test::NewClip(QStringLiteral("/media/clip %1.mp4").arg(i), 60000, i, i + 1000);
      c->SetThumbnailText(thumbnail);
      a.list.Add(c);
    }
    ASSERT_TRUE(a.project.SaveToFile(project)) << a.project.LastError().toStdString();
    a.project.ClipList = nullptr;
  }
  ASSERT_GT(QFileInfo(project).size(), kLargest - kLargest / 16);

  QString autosave;
  {
    Instance b;
    ASSERT_TRUE(b.project.LoadFromFile(project)) << b.project.LastError().toStdString();
    ASSERT_EQ(b.list.GetCount(), kClips);
    EXPECT_EQ(b.list.GetItem(kClips - 1)->StartTime(), kClips - 1);
    EXPECT_EQ(b.list.GetItem(kClips - 1)->ThumbnailText(), thumbnail);
    autosave = b.project.GetTempFileName();
    EXPECT_GT(QFileInfo(autosave).size(), kLargest - kLargest / 16);
    // The copy dies: its autosave stays for the next one.
    b.project.ClipList = nullptr;
  }
  Instance c;
  c.project.SetTempFileName(autosave);
  ASSERT_TRUE(c.project.LoadTemp()) << c.project.LastError().toStdString();
  EXPECT_TRUE(c.project.KeptAutosave().isEmpty());
  ASSERT_EQ(c.list.GetCount(), kClips);
  EXPECT_EQ(c.project.ProjectFileName(), project);
  EXPECT_EQ(c.list.GetItem(kClips - 1)->FileName(), QStringLiteral("/media/clip %1.mp4").arg(kClips - 1));
  EXPECT_TRUE(QFileInfo::exists(autosave));
  EXPECT_EQ(Read(autosave).ReadInteger("Temp", "Loaded", -1), 0);
  detail::SetProjectDocMaxBytes(0);
}

// Runs `body` in a child process under a file size limit of `bytes`, with
// SIGXFSZ ignored as the program ignores it, so that a write past the limit
// fails (EFBIG) instead of ending the process. Answers what `body` answered,
// -1 when the child did not end by itself.
int RunUnderFileSizeLimit(rlim_t bytes, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::_exit(::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() : 100);
  }
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three clips whose autosave is about 50 KB: more than the limit below.
void AddLargeClips(SClipList* list) {
  for (int i = 0; i < 3; ++i) {
    SClipItem* c = test::NewClip(QStringLiteral("/media/clip %1.mp4").arg(i), 60000, 0, 1000 + i);
    c->SetThumbnailText(QString(16 * 1024, QLatin1Char('7')));
    list->Add(c);
  }
}

constexpr rlim_t kSmallFileSizeLimit = 32 * 1024;

// A copy started under a file size limit smaller than the autosave it adopts
// (ulimit -f 32): the autosave can be neither counted nor rewritten, so it
// stays as it is (the media stay closed: without a counter on disk a restore
// that fails could repeat), the user is told once however many changes fail
// to be kept, and the copy's end keeps the file too. The next copy adopts
// the three clips.
TEST_F(Autosave, UnderAFileSizeLimitTheAdoptedClipsStayAndTheFailureIsToldOnce) {
  QString orphan;
  {
    Instance crashed;
    AddLargeClips(&crashed.list);
    ASSERT_TRUE(crashed.project.SaveTemp());
    orphan = crashed.project.GetTempFileName();
    crashed.project.ClipList = nullptr;  // killed: nothing deletes its autosave
  }
  const QByteArray before = test::ReadBytes(orphan);
  ASSERT_GT(before.size(), qsizetype(kSmallFileSizeLimit) + 16 * 1024);
  const int code = RunUnderFileSizeLimit(kSmallFileSizeLimit, [&] {
    Instance limited;
    int told = 0;
    limited.project.OnAutosaveFailure = [&](const QString&) { ++told; };
    limited.project.SetTempFileName(orphan);
    if (!limited.project.LoadTemp()) return 1;
    if (limited.list.GetCount() != 3) return 2;
    if (told != 1) return 3;
    // Two more changes that cannot be kept: not told again.
    limited.list.Add(test::NewClip(QStringLiteral("/media/clip 3.mp4"), 60000, 0, 1000));
    if (limited.project.SaveTemp()) return 4;
    limited.list.Remove(limited.list.GetItem(3));
    limited.project.SaveTemp();
    if (told != 1) return 5;
    // Ended by the system: the selection goes into the autosave, or nothing.
    limited.player.file = QStringLiteral("/media/clip 1.mp4");
    limited.player.duration = 60;
    limited.player.selEnd = 1;
    limited.project.SaveLastSelection();
    limited.project.ClipList = nullptr;
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(test::ReadBytes(orphan), before);
  Instance next;
  next.project.SetTempFileName(orphan);
  ASSERT_TRUE(next.project.LoadTemp());
  ASSERT_EQ(next.list.GetCount(), 3);
  EXPECT_EQ(next.list.GetItem(2)->EndTime(), 1002);
}

// A copy that opens a named project larger than the file size limit: its
// autosave cannot be written, which the user is told once; at its end no
// autosave of the selection alone is left for the next copy to adopt as an
// empty untitled list.
TEST_F(Autosave, UnderAFileSizeLimitANamedProjectsAutosaveThatFailsIsToldOnce) {
  const QString project = Q(env.root()) + "/large.orveproj";
  {
    Instance saver;
    AddLargeClips(&saver.list);
    ASSERT_TRUE(saver.project.SaveToFile(project));
    ASSERT_TRUE(QFile::remove(saver.project.GetTempFileName()));
  }
  const int code = RunUnderFileSizeLimit(kSmallFileSizeLimit, [&] {
    Instance limited;
    int told = 0;
    limited.project.OnAutosaveFailure = [&](const QString&) { ++told; };
    if (!limited.project.LoadFromFile(project)) return 1;
    if (limited.list.GetCount() != 3 || told != 1) return 2;
    limited.list.Add(test::NewClip(QStringLiteral("/media/clip 3.mp4"), 60000, 0, 1000));
    limited.project.SaveTemp();
    if (told != 1) return 3;
    limited.player.file = QStringLiteral("/media/clip 1.mp4");
    limited.player.duration = 60;
    limited.player.selEnd = 1;
    limited.project.SaveLastSelection();
    if (QFileInfo::exists(limited.project.GetTempFileName())) return 4;
    limited.project.ClipList = nullptr;
    return 0;
  });
  EXPECT_EQ(code, 0);
  // Without the limit the same copy keeps its autosave again.
  Instance unlimited;
  int told = 0;
  unlimited.project.OnAutosaveFailure = [&](const QString&) { ++told; };
  ASSERT_TRUE(unlimited.project.LoadFromFile(project));
  EXPECT_TRUE(QFileInfo::exists(unlimited.project.GetTempFileName()));
  EXPECT_EQ(told, 0);
}

// An autosave the copy cannot read is never deleted, nor replaced by the
// next autosave: it is kept, byte for byte, under a name of its own that the
// clean-up of unclaimed autosaves leaves alone, and LastError says what is
// wrong with it.
TEST_F(Autosave, AnAutosaveThatCannotBeReadIsKeptAsItIs) {
  QByteArray tinySections = "[Project]\nVersion=630\n[Clip]\nClipCount=1\n";
  for (int n = 0; tinySections.size() < 200000; ++n) tinySections += "[" + QByteArray::number(n) + "]\n";
  QByteArray large = "[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=1\r\n\r\n[Clip0]\r\nFileName=/a.mp4\r\n"
                     "TotalTime=10\r\nEndTime=5\r\nClipImage=" +
                     QByteArray(300000, '7') + "\r\n\r\n";
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } cases[] = {{"countless tiny sections", tinySections, "ProjectTooManySections"},
               {"past the largest document", large, "ProjectTooLarge"}};
  const QString path = SOrveProject::GetTempDir() + "orve_tp_5.orveproj";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::SetProjectDocMaxBytes(250000);
    ASSERT_TRUE(test::WriteBytes(path, c.bytes));
    Instance i;
    i.project.SetTempFileName(path);
    EXPECT_FALSE(i.project.LoadTemp());
    const QString kept = i.project.KeptAutosave();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_NE(kept, path);
    EXPECT_TRUE(QFileInfo(kept).fileName().startsWith("unread_autosave_")) << kept.toStdString();
    EXPECT_EQ(test::ReadBytes(kept), c.bytes);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(i.project.LastError().startsWith(GetLangText("Orve1", QString::fromLatin1(c.reason))))
        << i.project.LastError().toStdString();
    EXPECT_TRUE(i.project.LastError().contains(path));
    EXPECT_EQ(i.list.GetCount(), 0);
    // The next autosave writes a file of its own; the kept one stays as it was.
    detail::SetProjectDocMaxBytes(0);
    i.list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1000));
    ASSERT_TRUE(i.project.SaveTemp());
    EXPECT_EQ(test::ReadBytes(kept), c.bytes);
    ASSERT_TRUE(QFile::remove(kept));
  }
  detail::SetProjectDocMaxBytes(0);
}

}  // namespace
}  // namespace orv
