#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QThread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mediainfo/MediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "project/ClipImage.h"
#include "project/Project.h"
#include "foundation/ProfileIni.h"
#include "project/ProjectIni.h"
#include "project/SafeFile.h"
#include "platform/NativePath.h"
#include "platform/StaleTemps.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/CraftedFiles.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ShippedEnglish.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitBounds.h"

namespace orv {
namespace {

using test::Q;

QString ClipSectionText(int i, const QString& file, int total, int start, int end, const QString& image, int l, int t,
                        int e, int codeVS, int keyVS, int fps, int mask, const QString& codecs) {
  return QStringLiteral(
             "[Clip%1]\r\nFileName=%2\r\nTotalTime=%3\r\nStartTime=%4\r\nEndTime=%5\r\nClipImage=%6\r\n"
             "MediaL=%7\r\nMediaT=%8\r\nMediaE=%9\r\nCodeVS=%10\r\nKeyVS=%11\r\nV_FPS=%12\r\nC_MT1=%13\r\n"
             "U_Codecs=%14\r\n\r\n")
      .arg(i)
      .arg(file)
      .arg(total)
      .arg(start)
      .arg(end)
      .arg(image)
      .arg(l)
      .arg(t)
      .arg(e)
      .arg(codeVS)
      .arg(keyVS)
      .arg(fps)
      .arg(mask)
      .arg(codecs);
}

// A 60 x 45 thumbnail text of a colour ramp.
QString RampThumbnail() {
  QImage img(60, 45, QImage::Format_RGB888);
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 60; ++x) img.setPixelColor(x, y, QColor(x * 4, y * 5, (x + y) % 256));
  SClipImage t;
  t.EncodeBitmap(WriteBmp24(img));
  return t.Text;
}

class ProjectFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::OpenShippedEnglish();
    sources = test::ThreeSources();
    for (const auto& s : sources) ASSERT_FALSE(s.empty());
    player.Attach(&list);
    list.OpenFileInfo = &openInfo;
    project.ClipList = &list;
  }
  void TearDown() override {
    list.Player = nullptr;
    list.OnActiveClipChange = nullptr;
    project.ClipList = nullptr;
  }
  QString Path(const char* name) const { return Q(dir.file(name)); }

  test::IsolatedEnv env;  // the autosave folder lies in the private data folder
  test::TempDir dir;
  std::vector<std::string> sources;
  test::FakePlayer player;
  KsMediaInfo openInfo;
  SClipList list;
  SOrveProject project;
};

TEST_F(ProjectFile, SaveOfALoadedReferenceIsByteForByteTheReference) {
  const QString thumb = RampThumbnail();
  const QByteArray reference =
      QByteArray("\xEF\xBB\xBF") +
      (QStringLiteral("[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=3\r\n\r\n") +
       ClipSectionText(0, Q(sources[0]), 2000, 0, 1200, thumb, 4, 9, 6, -5123, 1, 25000, 0x7FF, "h264;aac") +
       ClipSectionText(1, Q(sources[1]), 2000, 440, 2000, QString(), 3, 5, 8, 0, 0, 25000, 96, "mpeg4") +
       ClipSectionText(2, Q(sources[2]), 2040, 100, 900, QString(), 4, 10, 0, 0, 0, 0, 1 << 12, "mp3float") +
       QStringLiteral("[LastSelection]\r\nFileName=%1\r\nTotalTime=2000\r\nStartTime=440\r\nEndTime=1760\r\n"
                      "LastPosition=1000\r\n\r\n")
           .arg(Q(sources[1])))
          .toUtf8();
  const QString ref = Path("reference.orveproj");
  ASSERT_TRUE(test::WriteBytes(ref, reference));

  std::vector<QString> names;
  project.OnProjectNameChange = [&](SOrveProject* p) { names.push_back(p->ProjectFileName()); };
  ASSERT_TRUE(project.LoadFromFile(ref));
  EXPECT_EQ(names, std::vector<QString>{ref});
  ASSERT_EQ(list.GetCount(), 3);  // the temporary last-selection clip is gone again
  EXPECT_FALSE(list.Modified());
  EXPECT_EQ(list.GetItem(0)->ThumbnailText(), thumb);
  EXPECT_EQ(list.GetItem(1)->StartTime(), 440);
  // The player holds the last selection with its real end and position.
  EXPECT_EQ(player.file, Q(sources[1]));
  EXPECT_DOUBLE_EQ(player.selStart, 0.44);
  EXPECT_DOUBLE_EQ(player.selEnd, 1.76);
  EXPECT_DOUBLE_EQ(player.position, 1.0);
  EXPECT_EQ(player.seekNotices, 1);
  // The reference media information is that of the first clip of the
  // selection's file.
  EXPECT_EQ(list.MediaInfo()->FileName, Q(sources[1]));
  EXPECT_EQ(list.MediaInfo()->Mp4Handle, nullptr);

  const QString out = Path("saved.orveproj");
  ASSERT_TRUE(project.SaveToFile(out));
  EXPECT_EQ(test::ReadBytes(out), reference);

  // The autosave copy names the project and is a project of the same clips.
  const QByteArray temp = test::ReadBytes(project.GetTempFileName());
  ASSERT_FALSE(temp.isEmpty());
  const ProjectIniDoc doc = ProjectIniDoc::Parse(temp);
  EXPECT_EQ(doc.ReadString("Temp", "PjFileName", ""), out);
  EXPECT_EQ(doc.ReadInteger("Temp", "Changed", -1), 0);
  EXPECT_EQ(doc.ReadInteger("Clip", "ClipCount", -1), 3);
  EXPECT_EQ(doc.SectionNames(),
            (std::vector<QString>{"Project", "Clip", "Clip0", "Clip1", "Clip2", "Temp", "LastSelection"}));
}

TEST_F(ProjectFile, ReadingSkipsInvalidClipsAndFillsUndeterminedCodesByProbing) {
  const QByteArray text =
      (QStringLiteral("\uFEFF[Project]\nVersion=512\n[Clip]\nClipCount=0x7FFFFFFF\n") +
       ClipSectionText(0, Q(sources[0]), 2000, 0, 1000, "", 4, 19, 6, 1, 0, 25000, 3, "x") +  // MediaT out of range
       ClipSectionText(1, Q(sources[1]), 2000, 500, 500, "", 3, 5, 8, 0, 0, 0, 0, "") +      // empty range
       ClipSectionText(2, Q(sources[2]), 0, 0, 500, "", 4, 10, 0, 0, 0, 0, 0, "") +           // no total
       QStringLiteral("[Clip3]\nFileName=%1\nTotalTime=2000\nStartTime=0x10\nEndTime=abc\n"
                      "[Clip4]\nFileName=%1\nTotalTime=2000\nStartTime=0x10\nEndTime=900\nMediaL=-1\n")
           .arg(Q(sources[1])))
          .toUtf8();
  const QString path = Path("old.orveproj");
  ASSERT_TRUE(test::WriteBytes(path, text));
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(project.LoadFromFile(path));
  // Milliseconds of work: a huge ClipCount does not loop over missing sections.
  EXPECT_LT(timer.elapsed(), test::HangBoundMs(20000));
  EXPECT_EQ(project.Version(), 512);
  ASSERT_EQ(list.GetCount(), 2);
  const SClipItem* a = list.GetItem(0);
  const SClipItem* b = list.GetItem(1);
  EXPECT_EQ(b->StartTime(), 16);
  // Both had an undetermined code: the probe's values replace all of them.
  for (const auto& [clip, src] : {std::pair{a, sources[0]}, std::pair{b, sources[1]}}) {
    KsMediaInfo info;
    ASSERT_TRUE(ProbeMediaFile(Q(src), &info, nullptr));
    EXPECT_EQ(clip->MediaL(), info.MediaL);
    EXPECT_EQ(clip->MediaT(), info.MediaT);
    EXPECT_EQ(clip->MediaE(), info.MediaE);
    EXPECT_EQ(clip->CodeVS(), static_cast<int32_t>(info.CodeVS));
    EXPECT_EQ(clip->C_MT1(), info.C_MT1);
    EXPECT_EQ(clip->U_Codecs(), info.U_Codecs);
  }
  // The project now differs from its file.
  EXPECT_TRUE(list.Modified());
}

// The clip count is a word of the file: only the clip sections the file
// holds are read, in the order of their numbers, and no count (however large
// or negative) makes the reading loop over missing sections or overflow.
TEST_F(ProjectFile, TheClipCountBoundsNoLoop) {
  const QString src = Q(sources[0]);
  const auto clip = [&](int64_t n, int start) {
    return ClipSectionText(0, src, 2000, start, start + 100, "", 4, 10, 0, 0, 0, 0, 0, "")
        .replace(QStringLiteral("[Clip0]"), QStringLiteral("[Clip%1]").arg(n));
  };
  const struct {
    const char* count;
    QString sections;
    std::vector<int> starts;  // of the clips read, in list order
  } cases[] = {
      {"2000000000", clip(1999999999, 7), {7}},
      {"-2147483648", clip(2147483647, 7) + clip(0, 8), {}},
      {"0x80000000", clip(2147483647, 7) + clip(0, 8), {}},
      {"11", clip(10, 1) + clip(2, 2) + clip(11, 3), {2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const QString path = Path("count.orveproj");
    ASSERT_TRUE(test::WriteBytes(
        path, (QStringLiteral("[Project]\nVersion=512\n[Clip]\nClipCount=%1\n").arg(QLatin1String(c.count)) + c.sections)
                  .toUtf8()));
    list.Clear();
    ASSERT_TRUE(project.LoadFromFile(path));
    std::vector<int> starts;
    for (int i = 0; i < list.GetCount(); ++i) starts.push_back(list.GetItem(i)->StartTime());
    EXPECT_EQ(starts, c.starts);
  }
}

TEST_F(ProjectFile, AFileThatCannotBeReadKeepsTheListAndTheName) {
  ASSERT_TRUE(list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1000)));
  const QString good = Path("good.orveproj");
  ASSERT_TRUE(project.SaveToFile(good));
  const QString fifo = Path("pipe.orveproj");
  ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
  const QString notProject = Path("notes.txt");
  ASSERT_TRUE(test::WriteBytes(notProject, "just some text\n"));

  // Each refusal says why: a FIFO or a folder is not reported as missing.
  const struct {
    QString path;
    const char* reason;
  } cases[] = {{Path("missing.orveproj"), "FileNotExist"},
               {fifo, "NotRegularFile"},
               {Q(dir.path()), "IsFolder"},
               {notProject, "NotProjectFile"}};
  for (const auto& [bad, reason] : cases) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_FALSE(project.LoadFromFile(bad));
    EXPECT_TRUE(project.LastError().startsWith(GetLangText("Orve1", QString::fromLatin1(reason)) + "\r\n")) << project.LastError().toStdString();
    EXPECT_EQ(project.ProjectFileName(), good);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetItem(0)->FileName(), Q(sources[0]));
    EXPECT_TRUE(list.AutoMediaInfo);
  }
}

// A hand-made project of very short clip sections loads every clip, and a
// file of more sections than its size explains is refused whole, with the
// reason, rather than read up to a bound: the list and the project stay as
// they were. A project past the largest document is refused too, and a save
// that would make one fails with that reason and keeps the old file.
TEST_F(ProjectFile, ShortSectionsLoadWholeAndFilesPastTheBoundsAreRefused) {
  constexpr int kClips = 5000;
  QByteArray shortClips = "[Project]\nVersion=630\n[Clip]\nClipCount=" + QByteArray::number(kClips) + "\n";
  for (int n = 0; n < kClips; ++n)
    shortClips += "[Clip" + QByteArray::number(n) + "]\nFileName=/v/" + QByteArray::number(n) +
                  ".mp4\nTotalTime=9000\nEndTime=90\n";
  ASSERT_LT(shortClips.size(), 60 * kClips);
  const QString handMade = Path("hand.orveproj");
  ASSERT_TRUE(test::WriteBytes(handMade, shortClips));
  ASSERT_TRUE(project.LoadFromFile(handMade)) << project.LastError().toStdString();
  ASSERT_EQ(list.GetCount(), kClips);
  EXPECT_EQ(list.GetItem(kClips - 1)->FileName(), QStringLiteral("/v/%1.mp4").arg(kClips - 1));
  // A round trip through the program keeps them all.
  const QString saved = Path("saved.orveproj");
  list.SetModified(true);
  ASSERT_TRUE(project.SaveToFile(saved));
  list.Clear();
  ASSERT_TRUE(project.LoadFromFile(saved));
  ASSERT_EQ(list.GetCount(), kClips);

  QByteArray tiny = shortClips;
  for (int n = 0; n < 20000; ++n) tiny += "[x" + QByteArray::number(n) + "]\n";
  QByteArray large = "[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=1\r\n\r\n[Clip0]\r\nFileName=/a.mp4\r\n"
                     "TotalTime=10\r\nEndTime=5\r\nClipImage=" + QByteArray(600000, '7') + "\r\n\r\n";
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } refused[] = {{"more sections than the size explains", tiny, "ProjectTooManySections"},
                 {"past the largest document", large, "ProjectTooLarge"}};
  detail::SetProjectDocMaxBytes(200000 + shortClips.size());
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const QString path = Path("refused.orveproj");
    ASSERT_TRUE(test::WriteBytes(path, c.bytes));
    EXPECT_FALSE(project.LoadFromFile(path));
    EXPECT_TRUE(project.LastError().startsWith(GetLangText("Orve1", QString::fromLatin1(c.reason)) + "\r\n" + path))
        << project.LastError().toStdString();
    EXPECT_EQ(project.ProjectFileName(), saved);
    EXPECT_EQ(list.GetCount(), kClips);
    EXPECT_EQ(test::ReadBytes(path), c.bytes);
  }

  // A save that would pass the largest document writes nothing.
  const QByteArray before = test::ReadBytes(saved);
  list.GetItem(0)->SetThumbnailText(QString(600000, QLatin1Char('7')));
  list.SetModified(true);
  EXPECT_FALSE(project.SaveToFile(saved));
  EXPECT_TRUE(project.LastError().startsWith(GetLangText("Orve1", "ProjectTooLarge"))) << project.LastError().toStdString();
  EXPECT_EQ(test::ReadBytes(saved), before);
  EXPECT_TRUE(list.Modified());
  detail::SetProjectDocMaxBytes(0);
}

// A command checks a file and then loads it: the load takes what the check
// read only while the file is unchanged; a file rewritten in between (same
// size, same folder entry) is read again.
TEST_F(ProjectFile, ALoadAfterACheckReadsAFileChangedMeanwhileAgain) {
  const QString path = Path("checked.orveproj");
  const auto text = [&](int start) {
    return (QStringLiteral("[Project]\r\nVersion=630\r\n[Clip]\r\nClipCount=1\r\n") +
            ClipSectionText(0, Q(sources[0]), 2000, start, 1500, "", 4, 10, 0, 0, 0, 0, 0, ""))
        .toUtf8();
  };
  ASSERT_TRUE(test::WriteBytes(path, text(100)));
  ASSERT_TRUE(project.IsProjectFile(path));
  ASSERT_TRUE(project.LoadFromFile(path));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetItem(0)->StartTime(), 100);

  ASSERT_TRUE(project.IsProjectFile(path));
  QThread::msleep(20);
  ASSERT_TRUE(test::WriteBytes(path, text(200)));
  ASSERT_TRUE(project.LoadFromFile(path));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetItem(0)->StartTime(), 200);
}

TEST_F(ProjectFile, FifoAndDevicesNamedInAProjectAreNeverOpened) {
  const QString fifo = Path("clip.fifo");
  ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
  const QByteArray text = (QStringLiteral("[Project]\r\nVersion=630\r\n[Clip]\r\nClipCount=3\r\n") +
                           ClipSectionText(0, fifo, 2000, 0, 1000, "", -1, -1, -1, -1, 0, 0, 0, "") +
                           ClipSectionText(1, "/dev/zero", 2000, 0, 1000, "", -1, -1, -1, -1, 0, 0, 0, "") +
                           ClipSectionText(2, Path("gone.mkv"), 2000, 0, 1000, "", 4, 9, 6, 0, 0, 0, 0, "") +
                           QStringLiteral("[LastSelection]\r\nFileName=%1\r\nTotalTime=2000\r\nStartTime=0\r\n"
                                          "EndTime=500\r\n")
                               .arg(fifo))
                              .toUtf8();
  const QString path = Path("shared.orveproj");
  ASSERT_TRUE(test::WriteBytes(path, text));
  // Probing or opening the FIFO would wait for a writer for ever; the test
  // would hang here instead of failing.
  ASSERT_TRUE(project.LoadFromFile(path));
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetItem(0)->MediaL(), -1);  // not probed
  EXPECT_EQ(list.GetItem(1)->MediaL(), -1);
  EXPECT_EQ(player.opens, 0);  // the FIFO's selection is not restored
  EXPECT_TRUE(list.MediaInfo()->FileName.isEmpty());
}

TEST_F(ProjectFile, NamesWithLineBreaksAreRefusedAndTheOldFileStays) {
  ASSERT_TRUE(list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1000)));
  const QString path = Path("p.orveproj");
  ASSERT_TRUE(project.SaveToFile(path));
  const QByteArray before = test::ReadBytes(path);
  ASSERT_TRUE(list.Add(test::NewClip(Path("evil\r\n[Clip0]\r\nFileName=/etc/passwd"), 2000, 0, 1000)));
  EXPECT_FALSE(project.SaveToFile(path));
  EXPECT_TRUE(project.LastError().contains("line break")) << project.LastError().toStdString();
  EXPECT_EQ(test::ReadBytes(path), before);
  EXPECT_TRUE(list.Modified());
  // The same for a project path with a line break, and for the autosave.
  list.Delete(1);
  EXPECT_FALSE(project.SaveToFile(Path("a\nb.orveproj")));
  EXPECT_FALSE(QFileInfo::exists(Path("a\nb.orveproj")));
  // A player file with a line break only leaves the last selection out.
  player.file = Path("movie\n.mkv");
  player.duration = 2;
  ASSERT_TRUE(project.SaveToFile(path));
  EXPECT_FALSE(ProjectIniDoc::Parse(test::ReadBytes(path)).HasSection("LastSelection"));
  // No temporary sibling is left behind by any of these.
  EXPECT_EQ(QDir(Q(dir.path())).entryList(QDir::Hidden | QDir::Files).filter(".p.orveproj").size(), 0);
}

TEST_F(ProjectFile, ReadOnlyProjectIsNotReplacedBySave) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ASSERT_TRUE(list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1000)));
  const QString path = Path("ro.orveproj");
  ASSERT_TRUE(project.SaveToFile(path));
  chmod(path.toUtf8().constData(), 0444);
  const QByteArray before = test::ReadBytes(path);
  list.GetItem(0)->SetEndTime(1500);
  EXPECT_FALSE(project.SaveToFile(path));
  EXPECT_EQ(test::ReadBytes(path), before);
}

TEST_F(ProjectFile, DiskFullSaveKeepsTheOldProject) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string mnt = dir.file("small");
  ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};

  ASSERT_TRUE(list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1000)));
  const QString path = Q(mnt + "/big.orveproj");
  ASSERT_TRUE(project.SaveToFile(path));
  const QByteArray before = test::ReadBytes(path);
  // Ten thumbnails of 16 KB each do not fit into 64 KB next to the old file.
  const QString thumb = RampThumbnail();
  for (int i = 0; i < 10; ++i) {
    SClipItem* c = test::NewClip(Q(sources[1]), 2000, 0, 1000 + i);
    c->SetThumbnailText(thumb);
    ASSERT_TRUE(list.Add(c));
  }
  EXPECT_FALSE(project.SaveToFile(path));
  EXPECT_FALSE(project.LastError().isEmpty());
  EXPECT_EQ(test::ReadBytes(path), before);
  EXPECT_EQ(project.ProjectFileName(), path);
  EXPECT_TRUE(list.Modified());
  EXPECT_EQ(QDir(Q(mnt)).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot),
            QStringList{"big.orveproj"});
}

TEST_F(ProjectFile, ProjectsWithNamesUpTo255BytesSaveAndStaleSavesAreSwept) {
  ASSERT_TRUE(list.Add(test::NewClip(Q(sources[0]), 2000, 0, 1000)));
  // A half-written save of a copy killed while saving this project.
  for (int bytes : {249, 252, 255}) {
    SCOPED_TRACE(bytes);
    QString name = QString(bytes - 9 - 2, QLatin1Char('p')) + QStringLiteral("\u00e4.orveproj");  // ä is two bytes
    ASSERT_EQ(QFile::encodeName(name).size(), bytes);
    const QString path = Path(name.toUtf8().constData());
    ASSERT_TRUE(project.SaveToFile(path)) << project.LastError().toStdString();
    EXPECT_EQ(project.ProjectFileName(), path);
    // A stale save left beside it is removed by the next save.
    const std::string tmpl = ReplacementTemplate(QFile::encodeName(path).toStdString());
    const QString stale = QFile::decodeName(QByteArray::fromStdString(tmpl.substr(0, tmpl.size() - 6) + "Zz9Yy8"));
    ASSERT_TRUE(test::WriteBytes(stale, "half"));
    ASSERT_TRUE(project.SaveToFile(path));
    EXPECT_FALSE(QFileInfo::exists(stale));
    SClipList other;
    SOrveProject reader;
    reader.ClipList = &other;
    ASSERT_TRUE(reader.LoadFromFile(path));
    EXPECT_EQ(other.GetCount(), 1);
    reader.ClipList = nullptr;
    ASSERT_TRUE(QFile::remove(path));
  }
  // Nothing but the autosave-free folder's own files is left.
  EXPECT_TRUE(QDir(Q(dir.path())).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("^\\.")).isEmpty());
}

// Key names crafted to share one run of slots under an unseeded hash cost
// what any names cost: the slots looked at while reading and looking every
// key up stay a small multiple of the keys (one run would cost about
// keys^2 / 2).
TEST(ProjectIni, KeyNamesMadeToCollideReadInLinearWork) {
  const int count = 5000;
  const std::vector<QByteArray> names = test::CollidingNames(count);
  QByteArray text = "\xEF\xBB\xBF[Project]\r\nVersion=630\r\n\r\n[Clip]\r\n";
  for (const QByteArray& name : names) text += name + "=1\r\n";
  text += "ClipCount=0\r\n";
  const uint64_t before = FoldedNameIndex::Probes();
  const ProjectIniDoc doc = ProjectIniDoc::Parse(text);
  const int clip = doc.FindSection("Clip");
  int found = 0;
  for (const QByteArray& name : names) found += doc.ReadInteger(clip, QString::fromLatin1(name), 0);
  EXPECT_EQ(found, count);
  EXPECT_EQ(doc.ReadInteger(clip, "ClipCount", -1), 0);
  EXPECT_LT(FoldedNameIndex::Probes() - before, uint64_t(count) * 16);
}

// A file of sections that each hold many lines with "=" but no key (each
// such line promises a key and brings none) costs memory for what it holds,
// not for what its lines promise: reading it stays within a few times its
// size (room made per promised key was over thirty times).
TEST(ProjectIni, SectionsFullOfEmptyKeysCostLittleMemory) {
  QByteArray text;
  const QByteArray body = QByteArray("=\n").repeated(17);
  text.reserve(4 * 1024 * 1024 + 64);
  for (int n = 0; text.size() < 4 * 1024 * 1024; ++n) text += "[" + QByteArray::number(n, 36) + "]\n" + body;
  test::ResetPeakResident();
  const long base = test::ResidentKb();
  {
    const ProjectIniDoc doc = ProjectIniDoc::Parse(text);
    EXPECT_FALSE(doc.HasSection("Project"));
    EXPECT_TRUE(doc.HasSection("zz"));
  }
  const long peak = test::PeakResidentKb();
  if (peak == 0) GTEST_SKIP() << "no peak memory figure on this system";
  EXPECT_LT((peak - base) * 1024L, 8L * text.size()) << "peak " << peak << " kB over " << base << " kB";
}

// A file of countless sections with nothing but a short name is read up to
// the sections its size allows, and the document says that it is not the
// whole file; memory stays within a few times the file's size (each section
// costs over a hundred bytes, many times its line). Sections as short as the
// shortest clip section a project keeps are read to the last however many.
TEST(ProjectIni, TinySectionsAreReadUpToTheirBound) {
  QByteArray tiny = "[Project]\nVersion=630\n";
  tiny.reserve(4 * 1024 * 1024 + 64);
  for (int n = 0; tiny.size() < 4 * 1024 * 1024; ++n) tiny += "[" + QByteArray::number(n) + "]\n";
  tiny += "[Late]\nk=1\n";
  test::ResetPeakResident();
  const long base = test::ResidentKb();
  {
    const ProjectIniDoc doc = ProjectIniDoc::Parse(tiny);
    EXPECT_EQ(doc.ReadInteger("Project", "Version", 0), 630);
    EXPECT_TRUE(doc.HasSection("0"));
    EXPECT_EQ(doc.SectionCount(), ProjectIniDoc::SectionLimit(tiny.size()));
    EXPECT_FALSE(doc.Complete());
    EXPECT_FALSE(doc.HasSection("Late"));
    EXPECT_EQ(doc.ReadInteger("Late", "k", -1), -1);
  }
  const long peak = test::PeakResidentKb();
  if (peak > 0) {
    EXPECT_LT((peak - base) * 1024L, 6L * tiny.size()) << "peak " << peak << " kB over " << base << " kB";
  }

  // The shortest clip sections a project keeps: a one-letter name, a total
  // and an end time, 41 bytes with line feeds.
  QByteArray clips;
  const int count = 20000;
  for (int n = 0; n < count; ++n) {
    clips += "[Clip" + QByteArray::number(n % 10) + "]\nFileName=a\nTotalTime=1\nEndTime=" + QByteArray::number(n % 10) +
             "\n";
  }
  const ProjectIniDoc doc = ProjectIniDoc::Parse(clips);
  EXPECT_TRUE(doc.Complete());
  QByteArray named;
  for (int n = 0; n < count; ++n) named += "[Clip" + QByteArray::number(n) + "]\nFileName=/c.mp4\nEndTime=1\n";
  const ProjectIniDoc namedDoc = ProjectIniDoc::Parse(named);
  EXPECT_TRUE(namedDoc.Complete());
  EXPECT_EQ(namedDoc.SectionCount(), size_t(count));
  EXPECT_EQ(namedDoc.ReadInteger("Clip" + QString::number(count - 1), "EndTime", -1), 1);
}

// Keys of sections that take turns, in the file and by later writes, stay
// with their section: each section's keys are found (by scan while few, by
// index when many), the first of a name counts, and the document is written
// one section after the other.
TEST(ProjectIni, KeysOfSectionsThatTakeTurnsStayWithTheirSection) {
  QByteArray text;
  QByteArray expected = "\xEF\xBB\xBF";
  const char* names[] = {"A", "B", "C"};
  const int keys = 40;
  for (int k = 0; k < keys; ++k)
    for (const char* s : names) text += "[" + QByteArray(s) + "]\n" + s + QByteArray::number(k) + "=" + QByteArray::number(k) + "\n";
  text += "[b]\nB0=again\n";
  ProjectIniDoc doc = ProjectIniDoc::Parse(text);
  EXPECT_EQ(doc.SectionCount(), 3u);
  for (const char* s : names) {
    for (int k = 0; k < keys; ++k) EXPECT_EQ(doc.ReadInteger(s, s + QString::number(k), -1), k) << s << k;
  }
  EXPECT_EQ(doc.ReadString("B", "b0", "-"), "0");
  EXPECT_EQ(doc.ReadString("B", "C0", "-"), "-");
  // New keys to the first section, between keys of the last.
  for (int k = keys; k < 2 * keys; ++k) {
    doc.WriteInteger("A", "A" + QString::number(k), k);
    doc.WriteInteger("C", "C" + QString::number(k), k);
  }
  doc.WriteString("B", "B1", "new");
  for (const char* s : names) {
    expected += "[" + QByteArray(s) + "]\r\n";
    const int total = *s == 'B' ? keys : 2 * keys;
    for (int k = 0; k < total; ++k)
      expected += s + QByteArray::number(k) + "=" + (*s == 'B' && k == 1 ? "new" : QByteArray::number(k)) + "\r\n";
    expected += "\r\n";
  }
  EXPECT_EQ(doc.Serialize(), expected);
  EXPECT_EQ(doc.ReadInteger("a", "a79", -1), 79);
}

TEST(ProjectIni, ValuesIntegersAndLineEnds) {
  const ProjectIniDoc doc = ProjectIniDoc::Parse(
      "[A]\r\nhex=0x10\nHEXU=0XfF\nneg=-7\nbad=abc\nbig=99999999999\nall=0xFFFFFFFF\nname= two  blanks \n"
      "name=second\n[a]\nlate=1\n");
  EXPECT_EQ(doc.ReadInteger("A", "hex", 0), 16);
  EXPECT_EQ(doc.ReadInteger("a", "hexu", 0), 255);
  EXPECT_EQ(doc.ReadInteger("A", "neg", 0), -7);
  EXPECT_EQ(doc.ReadInteger("A", "bad", 3), 3);
  EXPECT_EQ(doc.ReadInteger("A", "big", 4), 4);
  EXPECT_EQ(doc.ReadInteger("A", "all", 0), -1);
  EXPECT_EQ(doc.ReadInteger("A", "missing", -1), -1);
  EXPECT_EQ(doc.ReadString("A", "name", ""), " two  blanks ");  // the first key counts, blanks kept
  EXPECT_EQ(doc.ReadInteger("A", "late", 0), 1);                   // one section of a name
  ProjectIniDoc out;
  out.WriteString("S", "k", "v");
  out.WriteInteger("T", "n", -3);
  out.WriteString("S", "k", "w");
  EXPECT_EQ(out.Serialize(), QByteArray("\xEF\xBB\xBF[S]\r\nk=w\r\n\r\n[T]\r\nn=-3\r\n\r\n"));
}

// Names are found in any case, in a section of a few keys (looked through)
// and in one of many (found by hash) alike, also where folding a character
// gives an ASCII letter (the Kelvin sign) and where the name holds bytes that
// are not UTF-8; the first section and the first key of a name count, also
// when the section is opened again later in the file.
TEST(ProjectIni, NamesAreFoundInAnyCaseInSmallAndLargeSections) {
  const QByteArray keys =
      "Gr\xC3\xB6\xC3\x9F" "e=1\n"
      "\xE2\x84\xAA" "elvin=2\n"
      "plain=3\n"
      "MiXeD=4\n"
      "\xFF\xFEraw=5\n"
      "dup=first\n"
      "DUP=second\n";
  QByteArray filler;
  for (int i = 0; i < 40; ++i) filler += "filler" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
  const ProjectIniDoc doc = ProjectIniDoc::Parse("[Few]\n" + keys + "[Many]\n" + filler + keys +
                                                 "[few]\nlate=6\nPLAIN=9\n[MANY]\nmixed=9\n");
  EXPECT_EQ(doc.SectionNames(), (std::vector<QString>{"Few", "Many"}));
  const QString raw = QString(QChar(0xDCFF)) + QChar(0xDCFE);
  const struct {
    QString key;
    QString value;
  } cases[] = {
      {QStringLiteral("GR\u00D6\u00DFE"), "1"}, {QStringLiteral("gr\u00F6\u00DFe"), "1"},
      {QStringLiteral("kelvin"), "2"},          {QStringLiteral("KELVIN"), "2"},
      {QStringLiteral("\u212Aelvin"), "2"},     {QStringLiteral("PLAIN"), "3"},
      {QStringLiteral("mixed"), "4"},           {raw + QStringLiteral("RAW"), "5"},
      {QStringLiteral("Dup"), "first"},         {QStringLiteral("kelvi"), "-"},
      {QStringLiteral("kelvinx"), "-"},         {raw, "-"},
      {QString(), "-"},
  };
  for (const char* section : {"Few", "MANY"}) {
    for (const auto& c : cases) EXPECT_EQ(doc.ReadString(section, c.key, "-"), c.value) << section << " " << c.key.toStdString();
  }
  EXPECT_EQ(doc.ReadInteger("FEW", "late", 0), 6);
  EXPECT_EQ(doc.ReadInteger("many", "filler39", -1), 39);
  EXPECT_EQ(doc.FindSection("mAnY"), 1);
  EXPECT_EQ(doc.FindSection("Fe"), -1);
}

// Names are trimmed of blanks of any kind, values are kept as they are, and
// bytes that are not UTF-8 (a byte that only looks like a no-break space
// among them) are names' and values' own, in both directions.
TEST(ProjectIni, BytesAndBlanksOfAnyKindRoundTrip) {
  const QByteArray text =
      "\xEF\xBB\xBF; comment\n\n"
      "[ \xC2\xA0Name\xE3\x80\x80 ]\n"
      "key\xA0=v\n"
      "\xE2\x80\x83spaced\xE2\x80\x83 = \xC2\xA0value kept \n"
      "cut=\xE4\xB8\r\n"
      "n=\xC2\xA0 0x10\xE3\x80\x80\n"
      "big=99999999999999999999\n";
  const ProjectIniDoc doc = ProjectIniDoc::Parse(text);
  EXPECT_EQ(doc.SectionNames(), std::vector<QString>{"Name"});
  EXPECT_EQ(doc.ReadString("name", QStringLiteral("key") + QChar(0xDCA0), "-"), "v");
  EXPECT_EQ(doc.ReadString("name", "key", "-"), "-");
  EXPECT_EQ(doc.ReadString("Name", "SPACED", "-"), QStringLiteral(" \u00A0value kept "));
  EXPECT_EQ(doc.ReadString("Name", "cut", "-"), QString(QChar(0xDCE4)) + QChar(0xDCB8));
  EXPECT_EQ(doc.ReadInteger("Name", "n", 0), 16);
  EXPECT_EQ(doc.ReadInteger("Name", "big", 7), 7);
  EXPECT_EQ(doc.Serialize(), QByteArray("\xEF\xBB\xBF[Name]\r\n"
                                        "key\xA0=v\r\n"
                                        "spaced= \xC2\xA0value kept \r\n"
                                        "cut=\xE4\xB8\r\n"
                                        "n=\xC2\xA0 0x10\xE3\x80\x80\r\n"
                                        "big=99999999999999999999\r\n\r\n"));
}

// A value written over one that was read, a key added to an earlier section
// and a document written in file order all serialize as the file they stand
// for; texts are written as the bytes NativePath gives for them.
TEST(ProjectIni, WritesReplaceReadValuesAndSerializeInPlace) {
  ProjectIniDoc read = ProjectIniDoc::Parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
  read.WriteString("a", "X", "new");
  read.WriteInteger("A", "w", -5);
  read.WriteString("C", "k", "v");
  EXPECT_EQ(read.ReadString("A", "x", "-"), "new");
  EXPECT_EQ(read.Serialize(),
            QByteArray("\xEF\xBB\xBF[A]\r\nx=new\r\ny=2\r\nw=-5\r\n\r\n[B]\r\nz=3\r\n\r\n[C]\r\nk=v\r\n\r\n"));

  const QString odd = QStringLiteral("\u00E4\u4E2D \U0001F3AC ") + QChar(0xDC80) + QChar(0xDCFF) + QChar(0xD83D) +
                      QStringLiteral("x") + QChar(0xDE00);
  ProjectIniDoc written;
  EXPECT_EQ(written.Serialize(), QByteArray("\xEF\xBB\xBF"));
  written.WriteString("S", "name", odd);
  written.WriteInteger("S", "n", INT32_MIN);
  written.WriteString("T", "t", "");
  const QByteArray first = written.Serialize();
  EXPECT_EQ(first, "\xEF\xBB\xBF[S]\r\nname=" + NativePath(odd) + "\r\nn=-2147483648\r\n\r\n[T]\r\nt=\r\n\r\n");
  EXPECT_EQ(written.ReadString("S", "NAME", "-"), PathFromNative(NativePath(odd)));
  written.WriteString("s", "late", "1");
  EXPECT_EQ(written.Serialize(), "\xEF\xBB\xBF[S]\r\nname=" + NativePath(odd) +
                                     "\r\nn=-2147483648\r\nlate=1\r\n\r\n[T]\r\nt=\r\n\r\n");
  written.WriteString("T", "T", "2");
  EXPECT_EQ(written.Serialize(), "\xEF\xBB\xBF[S]\r\nname=" + NativePath(odd) +
                                     "\r\nn=-2147483648\r\nlate=1\r\n\r\n[T]\r\nt=2\r\n\r\n");
  // What was answered before stays as it was.
  EXPECT_EQ(first, "\xEF\xBB\xBF[S]\r\nname=" + NativePath(odd) + "\r\nn=-2147483648\r\n\r\n[T]\r\nt=\r\n\r\n");
}

// What a document writes stays within the largest document a reader takes:
// the bound counts the "[", "]", "=" and line ends that every section and
// key adds around its name and value, so a document that took a write
// serializes within the bound and reads back whole, and the write that
// would pass it is refused (Overflowed) instead. Cases: clips read from a
// file then completed key by key out of file order (the keys go into
// sections that are not the last one), a document written in file order,
// and a file whose LF line ends grow when it is written again (it reads,
// but takes no writes).
TEST(ProjectIni, WhatIsWrittenStaysWithinTheBoundAndReadsBackWhole) {
  constexpr qsizetype kBound = 16384;
  detail::SetProjectDocMaxBytes(kBound);
  QByteArray clips = "[Project]\r\nVersion=630\r\n\r\n[Clip]\r\nClipCount=60\r\n\r\n";
  for (int i = 0; i < 60; ++i)
    clips += "[Clip" + QByteArray::number(i) + "]\r\nFileName=/media/clip" + QByteArray::number(i) +
             ".mp4\r\nTotalTime=" + QByteArray::number(1000 + i) + "\r\nStartTime=0\r\nEndTime=" +
             QByteArray::number(900 + i) + "\r\n\r\n";
  const QStringList keys = {"ClipImage", "MediaL", "MediaT", "MediaE", "CodeVS", "KeyVS", "V_FPS", "C_MT1", "U_Codecs"};
  const struct {
    const char* name;
    QByteArray read;   // the file the document starts from
    bool keyByKey;     // each round a key of the next clip, else a clip's keys in turn
  } cases[] = {{"read, then completed out of file order", clips, true},
               {"written in file order", QByteArray(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectIniDoc doc = c.read.isEmpty() ? ProjectIniDoc() : ProjectIniDoc::Parse(c.read);
    ASSERT_FALSE(doc.Overflowed());
    QByteArray last = doc.Serialize();
    int writes = 0;
    for (int round = 0; !doc.Overflowed() && round < 5000; ++round) {
      const int clip = c.keyByKey ? round % 60 : round / 12;
      const int k = c.keyByKey ? round / 60 : round % 12;
      const QString section = QStringLiteral("Clip%1").arg(clip);
      const QString key = k < keys.size() ? keys[k] : QStringLiteral("Extra%1").arg(k);
      doc.WriteString(section, key, key == "ClipImage" ? QStringLiteral("0x1F4A") : QStringLiteral("12"));
      if (doc.Overflowed()) break;
      ++writes;
      last = doc.Serialize();
      ASSERT_LE(last.size(), kBound) << "after " << writes << " writes";
    }
    ASSERT_TRUE(doc.Overflowed()) << "the bound was never reached";
    EXPECT_GT(last.size(), kBound - 64);
    // What the last write left reads back whole: every section, and the
    // last value written.
    const ProjectIniDoc back = ProjectIniDoc::Parse(last);
    EXPECT_TRUE(back.Complete());
    EXPECT_FALSE(back.Overflowed());
    ASSERT_EQ(back.SectionCount(), doc.SectionCount());
    EXPECT_EQ(back.Serialize(), last);
  }

  // LF line ends: within the bound as read, past it when written again with
  // CR LF. The file reads whole; a write is refused.
  QByteArray lf = clips;
  lf.replace("\r\n", "\n");
  while (lf.size() + 1024 < kBound) lf += "[More" + QByteArray::number(lf.size()) + "]\nFileName=/media/more.mp4\n";
  ASSERT_LE(lf.size(), kBound);
  ProjectIniDoc grown = ProjectIniDoc::Parse(lf);
  EXPECT_TRUE(grown.Complete());
  EXPECT_EQ(grown.ReadInteger("Clip59", "EndTime", 0), 959);
  EXPECT_TRUE(grown.Overflowed());
  grown.WriteString("Temp", "Loaded", "1");
  EXPECT_EQ(grown.ReadString("Temp", "Loaded", "-"), "-");
  detail::SetProjectDocMaxBytes(0);
}

TEST(SafeFile, ALinkCanBeReplacedInsteadOfFollowed) {
  test::TempDir dir;
  const QString target = Q(dir.file("target.txt"));
  ASSERT_TRUE(ReplaceFileContents(target, "theirs"));
  const QString link = Q(dir.file("link.txt"));
  ASSERT_EQ(symlink(target.toUtf8().constData(), link.toUtf8().constData()), 0);
  ASSERT_TRUE(ReplaceFileContents(link, "ours", nullptr, LinkAtPath::Replace));
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_EQ(test::ReadBytes(link), "ours");
  EXPECT_EQ(test::ReadBytes(target), "theirs");
  // A folder whose name is a link keeps its target's mode: only the folder
  // itself is ever closed to others.
  const QString folder = Q(dir.file("open"));
  ASSERT_TRUE(QDir().mkdir(folder));
  chmod(folder.toUtf8().constData(), 0755);
  const QString folderLink = Q(dir.file("folder-link"));
  ASSERT_EQ(symlink(folder.toUtf8().constData(), folderLink.toUtf8().constData()), 0);
  struct stat st;
  for (const QString& name : {folderLink, folderLink + "/"}) EXPECT_FALSE(RestrictFolderToOwner(name));
  ASSERT_EQ(stat(folder.toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(RestrictFolderToOwner(folder + "/"));
  ASSERT_EQ(stat(folder.toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SafeFile, ReplacingKeepsModeAndFollowsLinks) {
  test::TempDir dir;
  const QString file = Q(dir.file("f.txt"));
  ASSERT_TRUE(ReplaceFileContents(file, "one"));
  chmod(file.toUtf8().constData(), 0640);
  const QString link = Q(dir.file("link.txt"));
  ASSERT_EQ(symlink(file.toUtf8().constData(), link.toUtf8().constData()), 0);
  ASSERT_TRUE(ReplaceFileContents(link, "two"));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(test::ReadBytes(file), "two");
  struct stat st;
  ASSERT_EQ(stat(file.toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  QString why;
  EXPECT_FALSE(ReplaceFileContents(Q(dir.path()), "x", &why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_FALSE(ReplaceFileContents(Q(dir.file("no/such/folder.txt")), "x"));
  EXPECT_FALSE(IsRegularFile("/dev/null"));
  EXPECT_TRUE(IsRegularFile(link));
}

}  // namespace
}  // namespace orv
