// The browse pane and the project commands of the main window, offscreen:
// pictures, filter and sort keys, rename in place on real files, the sort
// order of the list, file-list updates from real file-system changes with the
// update timer ticked by hand, and the project questions with their texts.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QCursor>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QDropEvent>
#include <QUrl>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QThread>
#include <QTreeWidget>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "container/ffmpeg/FFMpegFmt.h"
#include "mediainfo/ProbeCache.h"
#include "controls/DirTree.h"
#include "controls/ReadDirChangesThread.h"
#include "dialogs/MyMsgBox.h"
#include "foundation/CopyThreshold.h"
#include "foundation/FolderBrowse.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/BrowseRules.h"
#include "mainwin/MainWin.h"
#include "mediainfo/ContainerDetect.h"
#include "mediainfo/MediaInfo.h"
#include "mediainfo/SameCheck.h"
#include "mainwin/ProgramEntry.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ClipTile.h"
#include "project/Project.h"
#include "project/ToolCommW.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "mainwin/tests/QuietFolder.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {


using test::RunEventsUntil;

TEST(BrowseRules, PicturesFilterAndSortKeys) {
  struct Icon {
    const char* name;
    int index;
  } icons[] = {{"a.avi", 2}, {"B.MKV", 2}, {"x.webm", 2}, {"c.wmv", 3}, {"d.m2ts", 4}, {"e.mp4", 5},
               {"f.rmvb", 6}, {"g.MOV", 7}, {"h.ogv", 8},  {"i.flac", 9}, {"j.3gp", 1},  {"noext", 1},
               {"k.txt", 1},  {" l.mp4 ", 5}};
  for (const auto& c : icons) EXPECT_EQ(FileIconIndex(QString::fromUtf8(c.name)), c.index) << c.name;

  const QString filter = MediaFileFilter();
  struct Admit {
    const char* filter;
    const char* name;
    bool admitted;
  } admits[] = {
      {".MP4;.AVI;", "a.mp4", true},   {".MP4;.AVI;", "/v/a.AVI", true}, {".MP4;.AVI;", "a.mp", false},
      // An extensionless name or a part of an entry is no match.
      {".MP4;.AVI;", "MP4", false},    {".MP4;.AVI;", "a.P4", false},    {".M2TS;", "a.m2t", false},
      {"*", "README", true},           {".MKV;*", "a.txt", true},        {"", "a.mp4", false},
      // Hidden files, such as a production's part file, are never listed.
      {".MP4;", "/v/.a.1f.part.mp4", false}, {"*", ".hidden", false}, {".MP4;", "/v.d/a.mp4", true},
  };
  for (const auto& c : admits)
    EXPECT_EQ(FilterAdmits(QString::fromUtf8(c.filter), QString::fromUtf8(c.name)), c.admitted)
        << c.filter << " " << c.name;
  EXPECT_TRUE(FilterAdmits(filter, QStringLiteral("x.opus")));
  EXPECT_FALSE(FilterAdmits(filter, QStringLiteral("opus")));

  // Sizes by value, dates by day, through the key texts.
  EXPECT_LT(CompareSortKeys("999", "1000"), 0);
  EXPECT_GT(CompareSortKeys("1001", "1000"), 0);
  EXPECT_EQ(CompareSortKeys("", ""), 0);
  EXPECT_LT(CompareSortKeys("2024-01-31", "2024-02-01"), 0);

  EXPECT_EQ(NormalizeWatchFolder("/v/clips/"), "/v/clips");
  EXPECT_EQ(NormalizeWatchFolder("/v/clips"), "/v/clips");
  EXPECT_EQ(NormalizeWatchFolder("/"), "/");
  EXPECT_EQ(FolderOfPath("/v/a.mp4"), "/v/");
  EXPECT_EQ(FolderOfPath("a.mp4"), "");
}

TEST(BrowseRules, RenameTextDecisions) {
  const QString folder = QStringLiteral("/v/");
  struct Case {
    const char* old;
    const char* typed;
    bool move;
    const char* caption;
  } cases[] = {
      {"trip.avi", "holiday.avi", true, "holiday.avi"},
      {"trip.avi", "holiday", true, "holiday.avi"},         // the old extension is added
      {"trip.avi", "holiday.mkv", true, "holiday.mkv"},
      {"trip.avi", ".avi", false, "trip.avi"},              // only the old extension: kept
      {"trip.avi", "..holiday.avi", true, "holiday.avi"},   // leading dots go
      {"trip.avi", "holiday..", true, "holiday.avi"},       // trailing dots go
      {"trip.avi", "  holiday.avi  ", true, "holiday.avi"},
      {"trip.avi", "", false, "trip.avi"},
      {"trip.avi", "...", false, "trip.avi"},
      {"trip.avi", "trip.avi", false, "trip.avi"},          // unchanged: nothing to do
      {"trip.avi", "sub/x.avi", false, "trip.avi"},         // never into another folder
      {"trip.avi", "../x.avi", false, "trip.avi"},
      {"trip.avi", "/tmp/x.avi", false, "trip.avi"},
      {" trip.avi", "trip2.avi", true, "trip2.avi"},        // an old name with a blank is used as it is
      {"noext", "other", true, "other"},
  };
  for (const auto& c : cases) {
    const RenameDecision d = DecideRename(QString::fromUtf8(c.old), QString::fromUtf8(c.typed), folder);
    EXPECT_EQ(d.move, c.move) << c.old << " <- " << c.typed;
    EXPECT_EQ(d.caption, QString::fromUtf8(c.caption)) << c.old << " <- " << c.typed;
    if (d.move) {
      EXPECT_EQ(d.newPath, folder + QString::fromUtf8(c.caption));
    }
  }
  EXPECT_EQ(RenameSelectionLength("trip.final.avi"), 10);
  EXPECT_EQ(RenameSelectionLength(".hidden"), 7);
  EXPECT_EQ(RenameSelectionLength("noext"), 5);
}

TEST(BrowseRules, PendingUpdatesMatchPathsExactlyAndGiveFiveAttempts) {
  PendingFileUpdates pending;
  // Paths that contain one another, and a name holding the old separator.
  pending.Queue("/v/a.mp4");
  pending.Queue("/v/a.mp4.part");
  pending.Queue("/v/x###3.mp4");
  pending.Queue("/v/a.mp4");  // a repeated change keeps one entry
  ASSERT_EQ(pending.Entries().size(), 3u);
  QStringList asked;
  int ticks = 0;
  while (pending.Process([&](const QString& p) {
    asked << p;
    return p != "/v/x###3.mp4";  // this one stays unreadable
  }))
    ++ticks;
  EXPECT_EQ(ticks, 4);  // the fifth attempt drops it
  EXPECT_EQ(asked.count("/v/x###3.mp4"), 5);
  EXPECT_EQ(asked.count("/v/a.mp4"), 1);
  EXPECT_EQ(asked.count("/v/a.mp4.part"), 1);
  EXPECT_TRUE(pending.Empty());
}

TEST(BrowseRules, ProjectTitleAndAlignedAnswers) {
  EXPECT_EQ(ProjectTitle("trip.orveproj"), "trip");
  EXPECT_EQ(ProjectTitle("TRIP.ORVEPROJ"), "TRIP");
  EXPECT_EQ(ProjectTitle("trip.mp4"), "trip.mp4");
  EXPECT_EQ(ProjectTitle(".orveproj"), "");
  EXPECT_EQ(ProjectProposalName(""), "Untitled.orveproj");
  EXPECT_EQ(ProjectProposalName("/v/my.trip.mp4"), "my.trip.orveproj");
  EXPECT_EQ(ProjectProposalName("/v/.hidden"), ".hidden.orveproj");

  // With one pixel per character the narrower word fills up to the wider.
  auto chars = [](const QString& t) { return int(t.size()); };
  QString yes = "Yes", no = "No";
  AlignAnswerWords(&yes, &no, chars);
  EXPECT_EQ(yes, "Yes");
  EXPECT_EQ(no, "No ");
  QString ja = "Oui", nein = "Nein pas";
  AlignAnswerWords(&ja, &nein, chars);
  EXPECT_EQ(ja.size(), nein.size());
  // A real font: the padded word is never wider than the wider one.
  test::EnsureUiApp();
  QFontMetrics m(QApplication::font());
  QString y = "Y", n = "Nooooooooo";
  AlignAnswerWords(&y, &n, [&m](const QString& t) { return m.horizontalAdvance(t); });
  EXPECT_LE(m.horizontalAdvance(y), m.horizontalAdvance(n));
  EXPECT_GT(m.horizontalAdvance(y + " "), m.horizontalAdvance(n));
}

// The window on a temporary folder of small files.
int64_t g_hourLaterNs = 0;
int64_t HourLater() { return g_hourLaterNs; }

class BrowsePaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    previousBox_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
      boxes_ << text;
      return IDNO;
    });
    TORVEWin::QuestionHook = [this](const QString&, const QString& text, const QString& b1, const QString& b2,
                                    const QString& b3, uint32_t flags) {
      questions_.push_back(Question{text, {b1, b2, b3}, flags});
      return answer_;
    };
    StartCommandLine.clear();
    folder_ = dir_.path();
    QDir::setCurrent(folder_);
  }
  void TearDown() override {
    TORVEWin::QuestionHook = nullptr;
    TORVEWin::ClipQuestionHook = nullptr;
    TORVEWin::ProjectDialogHook = nullptr;
    TORVEWin::DifferencesHook = nullptr;
    SetMessageBoxPresenter(previousBox_);
    SetContainerDetectClock(nullptr);
    FfmDropParkedInputs();
  }
  std::unique_ptr<TORVEWin> Browse() {
    auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    w->DirTree()->SetCurrentPath(folder_);
    EXPECT_EQ(w->ShownFolder(), folder_);
    return w;
  }
  QStringList Captions(TORVEWin& w) {
    QStringList names;
    for (int i = 0; i < w.FileList()->topLevelItemCount(); ++i) names << w.FileList()->topLevelItem(i)->text(0);
    return names;
  }
  QTreeWidgetItem* Item(TORVEWin& w, const QString& name) {
    for (int i = 0; i < w.FileList()->topLevelItemCount(); ++i)
      if (w.FileList()->topLevelItem(i)->text(0) == name) return w.FileList()->topLevelItem(i);
    return nullptr;
  }
  // Lets the watcher's messages arrive until `done`.
  bool Settle(const std::function<bool()>& done) { return RunEventsUntil(done, 15000); }
  // The shown window with a clip of ref.mp4 on its strip and three small
  // transport streams a.ts, b.ts and c.ts of another picture size beside it
  // in the list, their files settled (an hour old by the detector's clock).
  // Each opening of a stream then stops at the comparison with the clip,
  // declined, noting how many probed inputs the openings had taken over.
  std::unique_ptr<TORVEWin> ReadyToAddThreeStreams() {
    using namespace std::chrono;
    g_hourLaterNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + 3600'000'000'000LL;
    SetContainerDetectClock(&HourLater);
    FfmDropParkedInputs();
    const auto make = [&](const std::string& size, const char* ext, const QString& name) {
      const std::string made =
          test::MakeFixture({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=1", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-c:a", "aac"},
                            ext);
      if (!made.empty()) std::filesystem::copy_file(made, (folder_ + name).toStdString());
      return !made.empty();
    };
    if (!make("320x240", "mp4", "ref.mp4")) return nullptr;
    for (const QString& name : streams_)
      if (!make("160x120", "ts", name)) return nullptr;
    auto w = Browse();
    w->resize(1000, 700);
    w->show();
    if (!RunEventsUntil([&] { return w->StartupDone(); }, 20000)) return nullptr;
    auto* clip = new SClipItem;
    clip->SetFileName(folder_ + "ref.mp4");
    clip->SetEndTime(1000);
    w->ClipList()->Add(clip);
    if (!Settle([&] { return Item(*w, "c.ts") != nullptr && w->ClipList()->MediaInfo() &&
                             !w->ClipList()->MediaInfo()->FileName.isEmpty(); }))
      return nullptr;
    const uint64_t probes = MediaProbeCount();
    TORVEWin::DifferencesHook = [this, probes](KsMISameChk*) {
      readAtCompare_.push_back(MediaProbeCount() - probes);
      return false;
    };
    return w;
  }

  struct Question {
    QString text;
    QStringList buttons;
    uint32_t flags;
  };
  test::IsolatedEnv env_;
  test::QuietFolder dir_;
  QString folder_;
  QStringList boxes_;
  std::vector<Question> questions_;
  int answer_ = 0;
  MessageBoxPresenter previousBox_;
  const QStringList streams_{"a.ts", "b.ts", "c.ts"};
  // The files read when the opening of stream i compares it with the clip:
  // those probed ahead (no more transport streams than may stay parked),
  // then each later stream by its own opening.
  uint64_t ReadAtOpening(size_t i) const {
    const size_t ahead = std::min<size_t>(size_t(streams_.size()), FfmMaxParkedHeavyInputs());
    return ahead + (i >= ahead ? i - ahead + 1 : 0);
  }
  std::vector<uint64_t> readAtCompare_;
};

TEST_F(BrowsePaneTest, ListShowsMediaFilesInNaturalOrderAndSortsByColumn) {
  dir_.write("clip10.mp4", std::string(30, 'x'));
  dir_.write("clip2.mp4", std::string(2000, 'x'));
  dir_.write("Clip1.mkv", std::string(500, 'x'));
  dir_.write(" clip3.avi", "x");
  dir_.write("clip3.avi", "xy");
  dir_.write("notes.txt", "x");
  dir_.write("MP4", "x");  // no extension: not a media file
  auto w = Browse();
  EXPECT_EQ(Captions(*w), (QStringList{" clip3.avi", "Clip1.mkv", "clip2.mp4", "clip3.avi", "clip10.mp4"}));
  EXPECT_EQ(w->findChild<QLabel*>("FolderInfo")->text().right(4), " (5)");
  EXPECT_EQ(Item(*w, "clip2.mp4")->data(0, Qt::UserRole).toInt(), 5);
  // Size: ascending, then the same column again descends; a new column starts ascending.
  w->FileListColumnClick(1);
  EXPECT_EQ(Captions(*w).first(), " clip3.avi");
  EXPECT_EQ(Captions(*w).last(), "clip2.mp4");
  w->FileListColumnClick(1);
  EXPECT_EQ(w->SortDirection(), -1);
  EXPECT_EQ(Captions(*w).first(), "clip2.mp4");
  w->FileListColumnClick(0);
  EXPECT_EQ(w->SortDirection(), 1);
  EXPECT_EQ(Captions(*w).first(), " clip3.avi");
  // Each item's path is its exact name: the two look-alikes are two files.
  w->FileList()->setCurrentItem(Item(*w, " clip3.avi"));
  EXPECT_EQ(w->FocusedFilePath(), folder_ + " clip3.avi");
  w->FileList()->setCurrentItem(Item(*w, "clip3.avi"));
  EXPECT_EQ(w->FocusedFilePath(), folder_ + "clip3.avi");
}

TEST_F(BrowsePaneTest, RenameInPlaceMovesOnlyWithinTheFolderAndNeverReplaces) {
  dir_.write("trip.mp4", "trip");
  dir_.write("taken.mp4", "keep me");
  QDir().mkdir(folder_ + "sub");
  auto w = Browse();
  auto* clip = new SClipItem;
  clip->SetFileName(folder_ + "trip.mp4");
  clip->SetEndTime(1000);
  w->ClipList()->Add(clip);
  struct Case {
    const char* typed;
    const char* caption;   // the item afterwards
    const char* onDisk;    // the file that holds "trip" afterwards
  } cases[] = {
      {"taken.mp4", "trip.mp4", "trip.mp4"},        // exists: refused, nothing replaced
      {"sub/x.mp4", "trip.mp4", "trip.mp4"},
      {"../x.mp4", "trip.mp4", "trip.mp4"},
      {"trip.mp4", "trip.mp4", "trip.mp4"},
      {".mp4", "trip.mp4", "trip.mp4"},
      {"holiday", "holiday.mp4", "holiday.mp4"},    // the extension comes back
      {"..day 2..", "day 2.mp4", "day 2.mp4"},
  };
  QString current = "trip.mp4";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    QTreeWidgetItem* item = Item(*w, current);
    ASSERT_NE(item, nullptr);
    w->FileListEditing(item);
    w->FileListEdited(item, QString::fromUtf8(c.typed));
    EXPECT_EQ(item->text(0), QString::fromUtf8(c.caption));
    EXPECT_EQ(test::ReadFileText(dir_.file(c.onDisk)), "trip");
    EXPECT_EQ(test::ReadFileText(dir_.file("taken.mp4")), "keep me");
    EXPECT_EQ(clip->FileName(), folder_ + QString::fromUtf8(c.onDisk));
    current = QString::fromUtf8(c.caption);
  }
  EXPECT_FALSE(QFileInfo::exists(folder_ + "sub/x.mp4"));
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "../x.mp4"));
}

TEST_F(BrowsePaneTest, WatcherRecordsKeepTheListCurrentOneRecordPerMessage) {
  dir_.write("old.mp4", "x");
  auto w = Browse();
  SReadDirChangesThread* watcher = w->FolderWatcher();
  ASSERT_NE(watcher, nullptr);
  EXPECT_EQ(watcher->WatchDir(), folder_.chopped(1));
  ASSERT_TRUE(RunEventsUntil([&] { return watcher->Armed(); }, 5000));
  // The same folder written with or without its slash keeps the watcher.
  w->WatchFolder(folder_.chopped(1));
  EXPECT_EQ(w->FolderWatcher(), watcher);

  auto* clip = new SClipItem;
  clip->SetFileName(folder_ + "old.mp4");
  clip->SetEndTime(1000);
  w->ClipList()->Add(clip);

  // Created and still being written: listed at once; its details wait for the writer.
  QFile growing(folder_ + "new.mkv");
  ASSERT_TRUE(growing.open(QIODevice::WriteOnly));
  growing.write(QByteArray(100, 'a'));
  growing.flush();
  ASSERT_TRUE(Settle([&] { return Item(*w, "new.mkv") != nullptr; }));
  for (int i = 0; i < 20; ++i) {
    growing.write(QByteArray(1000, 'b'));
    growing.flush();
  }
  ASSERT_TRUE(Settle([&] { return !w->PendingUpdates().Empty(); }));
  test::RunEventsFor(300);  // the rest of the records
  // Many changes of one file leave one pending entry.
  EXPECT_EQ(w->PendingUpdates().Entries().size(), 1u);
  auto* timer = w->findChild<QTimer*>("FileUpdateTimer");
  ASSERT_TRUE(timer->isActive());
  // While the writer holds the file open, each tick is one attempt.
  QTreeWidgetItem* item = Item(*w, "new.mkv");
  ASSERT_NE(item, nullptr) << Captions(*w).join(',').toStdString();
  int ticks = 0;
  while (timer->isActive() && ticks < 10) {
    w->FileUpdateTimerTimer();
    ++ticks;
  }
  const bool leases = ticks == 5;  // a file system without leases reads the file at once
  RecordProperty("leases", leases ? "yes" : "no");
  if (leases) {
    EXPECT_NE(item->text(3), "20100");
  }
  growing.close();
  ASSERT_TRUE(Settle([&] { return timer->isActive(); }));  // the writer's close is a change
  w->FileUpdateTimerTimer();
  EXPECT_EQ(item->text(3), "20100");
  EXPECT_FALSE(timer->isActive());

  // Renamed outside: the item and the clips follow.
  ASSERT_TRUE(QFile::rename(folder_ + "old.mp4", folder_ + "renamed.mp4"));
  ASSERT_TRUE(Settle([&] { return Item(*w, "renamed.mp4") != nullptr; }));
  EXPECT_EQ(Item(*w, "old.mp4"), nullptr);
  EXPECT_EQ(clip->FileName(), folder_ + "renamed.mp4");
  // A name that is not media appears only when it becomes media.
  dir_.write("draft.txt", "x");
  ASSERT_TRUE(QFile::rename(folder_ + "draft.txt", folder_ + "draft.avi"));
  ASSERT_TRUE(Settle([&] { return Item(*w, "draft.avi") != nullptr; }));
  EXPECT_EQ(Item(*w, "draft.txt"), nullptr);

  // Removed outside: the item goes, and the clips of the file with it.
  ASSERT_TRUE(QFile::remove(folder_ + "renamed.mp4"));
  ASSERT_TRUE(Settle([&] { return Item(*w, "renamed.mp4") == nullptr; }));
  EXPECT_EQ(w->ClipList()->GetCount(), 0);
  EXPECT_EQ(Captions(*w), (QStringList{"draft.avi", "new.mkv"}));
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join('\n').toStdString();
}

TEST_F(BrowsePaneTest, ConfirmCloseAsksOnlyWhenSomethingIsLost) {
  auto w = Browse();
  // Untitled and empty: no question.
  EXPECT_TRUE(w->ConfirmProjectClose(nullptr, 2));
  EXPECT_TRUE(questions_.empty());

  // Clips not saved yet: the save question with aligned answer lines.
  dir_.write("my trip.mp4", "x");
  auto* clip = new SClipItem;
  clip->SetFileName(folder_ + "my trip.mp4");
  clip->SetTotalTime(5000);
  clip->SetEndTime(1000);
  w->ClipList()->Add(clip);
  answer_ = MsgBoxResult3;
  EXPECT_FALSE(w->ConfirmProjectClose(nullptr, 1));
  ASSERT_EQ(questions_.size(), 1u);
  const QStringList lines = questions_[0].text.split("\r\n");
  QStringList answers;
  for (const QString& l : lines)
    if (l.startsWith("- ")) answers << l;
  ASSERT_EQ(answers.size(), 2);
  const QFontMetrics m(w->font());
  EXPECT_LE(std::abs(m.horizontalAdvance(answers[0].section(" : ", 0, 0)) -
                     m.horizontalAdvance(answers[1].section(" : ", 0, 0))),
            m.horizontalAdvance(" "));
  EXPECT_TRUE(questions_[0].text.startsWith("Project File name : Untitled\r\n\r\n"));
  EXPECT_TRUE(answers[0].endsWith("Save Project, Quit")) << answers[0].toStdString();
  EXPECT_TRUE(answers[1].endsWith(": Quit"));
  EXPECT_EQ(questions_[0].buttons[0], "Yes (&Y)");

  // Yes saves through the dialog, proposed after the first clip's file.
  QString proposed;
  TORVEWin::ProjectDialogHook = [&](bool save, const QString&, const QString& folder, const QString& name) {
    proposed = folder + name;
    return save ? folder_ + "saved.orveproj" : QString();
  };
  answer_ = MsgBoxResult1;
  EXPECT_TRUE(w->ConfirmProjectClose(nullptr, 2));
  EXPECT_TRUE(proposed.endsWith("/my trip")) << proposed.toStdString();
  EXPECT_TRUE(QFileInfo::exists(folder_ + "saved.orveproj"));
  EXPECT_EQ(w->findChild<QLabel*>("ProjectName")->text(), "saved");
  // Saved and unchanged: nothing asked.
  questions_.clear();
  EXPECT_TRUE(w->ConfirmProjectClose(nullptr, 2));
  EXPECT_TRUE(questions_.empty());

  // A named project without clips offers to delete its file, whether it
  // was saved empty ...
  {
    SClipList list;
    SOrveProject empty;
    empty.ClipList = &list;
    ASSERT_TRUE(empty.SaveToFile(folder_ + "empty.orveproj"));
  }
  w->LoadProject(folder_ + "empty.orveproj");
  ASSERT_EQ(w->ClipList()->GetCount(), 0);
  answer_ = MsgBoxResult3;
  EXPECT_FALSE(w->ConfirmProjectClose(nullptr, 1));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].text.contains("Clip : 0"));
  EXPECT_TRUE(QFileInfo::exists(folder_ + "empty.orveproj"));
  questions_.clear();

  // ... or the user emptied it.
  w->LoadProject(folder_ + "saved.orveproj");
  ASSERT_EQ(w->ClipList()->GetCount(), 1);
  w->ClipList()->Delete(0);
  answer_ = MsgBoxResult2;
  EXPECT_TRUE(w->ConfirmProjectClose(w.get(), 1));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].text.contains("Clip : 0"));
  EXPECT_TRUE(QFileInfo::exists(folder_ + "saved.orveproj"));
  answer_ = MsgBoxResult1;
  EXPECT_TRUE(w->ConfirmProjectClose(w.get(), 1));
  EXPECT_FALSE(QFileInfo::exists(folder_ + "saved.orveproj"));
}

// Save As with a typed name of another type: the project extension is added,
// and an existing file of that full name is not replaced without the dialog's
// own question about it.
TEST_F(BrowsePaneTest, SaveAsNeverReplacesTheFullProjectNameUnasked) {
  auto w = Browse();
  dir_.write("a.mp4", "x");
  dir_.write("a.mp4.orveproj", "keep");
  auto* clip = new SClipItem;
  clip->SetFileName(folder_ + "a.mp4");
  clip->SetTotalTime(5000);
  clip->SetEndTime(1000);
  w->ClipList()->Add(clip);
  QStringList asked;
  QStringList answers = {folder_ + "a.mp4", QString()};
  TORVEWin::ProjectDialogHook = [&](bool save, const QString&, const QString& folder, const QString& name) {
    asked << folder + name;
    return save && !answers.isEmpty() ? answers.takeFirst() : QString();
  };
  auto* saveAs = w->findChild<QAction*>(QStringLiteral("MmSaveAsProject"));
  ASSERT_NE(saveAs, nullptr);
  saveAs->trigger();
  // The dialog came back with the full name; cancelling it writes nothing.
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(asked[1], folder_ + "a.mp4.orveproj");
  EXPECT_EQ(QString::fromStdString(test::ReadFileText((folder_ + "a.mp4.orveproj").toStdString())), "keep");
  EXPECT_TRUE(w->Project()->ProjectFileName().isEmpty());
  // Confirming the full name in the dialog (which asked) writes it.
  asked.clear();
  answers = {folder_ + "a.mp4", folder_ + "a.mp4.orveproj"};
  saveAs->trigger();
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(w->Project()->ProjectFileName(), folder_ + "a.mp4.orveproj");
  EXPECT_NE(QString::fromStdString(test::ReadFileText((folder_ + "a.mp4.orveproj").toStdString())), "keep");
}

TEST_F(BrowsePaneTest, DeleteWarnsAboutClipsAndRemovesThem) {
  dir_.write("used.mp4", "x");
  dir_.write("free.mp4", "x");
  auto w = Browse();
  auto* clip = new SClipItem;
  clip->SetFileName(folder_ + "used.mp4");
  clip->SetEndTime(1000);
  w->ClipList()->Add(clip);
  for (const char* n : {"used.mp4", "free.mp4"}) Item(*w, n)->setSelected(true);
  answer_ = MsgBoxResult3;  // cancel: nothing happens
  w->DeleteSelectedFiles();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].text.startsWith("used.mp4\r\n\r\n"));
  EXPECT_TRUE(QFileInfo::exists(folder_ + "used.mp4"));
  answer_ = MsgBoxResult2;  // for good
  w->DeleteSelectedFiles();
  EXPECT_FALSE(QFileInfo::exists(folder_ + "used.mp4"));
  EXPECT_FALSE(QFileInfo::exists(folder_ + "free.mp4"));
  EXPECT_TRUE(Captions(*w).isEmpty());
  EXPECT_EQ(w->ClipList()->GetCount(), 0);
}

// A copy the program expects to take a while minimizes the window while it
// runs; afterwards the window is back in the state it had: maximized stays
// maximized.
TEST_F(BrowsePaneTest, LargeCopyBringsTheWindowBackAsItWas) {
  WriteCopyThreshold(true, kCopyThresholdFloor);
  WriteCopyThreshold(false, kCopyThresholdFloor);
  const QString big = QString::fromStdString(dir_.write("big.mp4", "x"));
  ASSERT_TRUE(QFile::resize(big, kCopyThresholdFloor + 1024 * 1024));
  test::TempDir target;
  const QString into = QString::fromStdString(target.path());
  const FolderDialogRunner previous = SetFolderDialogRunner([&into](QFileDialog& dialog) {
    dialog.selectFile(into);
    return true;
  });
  struct StateWatch : QObject {
    bool minimized = false;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::WindowStateChange && static_cast<QWidget*>(o)->isMinimized()) minimized = true;
      return false;
    }
  };
  struct Case {
    bool maximized;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximized);
    // The threshold learns from every copy: the smallest again.
    WriteCopyThreshold(true, kCopyThresholdFloor);
    WriteCopyThreshold(false, kCopyThresholdFloor);
    QFile::remove(into + "/big.mp4");
    auto w = Browse();
    if (c.maximized) w->showMaximized();
    else w->showNormal();
    ASSERT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 20000));
    StateWatch watch;
    w->installEventFilter(&watch);
    w->FileList()->setCurrentItem(Item(*w, "big.mp4"));
    Item(*w, "big.mp4")->setSelected(true);
    w->UpdateFilePopup();
    w->findChild<QAction*>(QStringLiteral("PfCopyFile"))->trigger();
    w->removeEventFilter(&watch);
    EXPECT_EQ(QFileInfo(into + "/big.mp4").size(), QFileInfo(big).size());
    EXPECT_TRUE(watch.minimized);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_EQ(w->isMaximized(), c.maximized);
  }
  SetFolderDialogRunner(previous);
}

// The clip questions, the rebuild offer and the project questions asked from
// a menu stand over the video area; a project question the window asks for
// itself (on closing) stands over the whole window.
TEST_F(BrowsePaneTest, QuestionsStandOverTheVideoWhereTheCommandSaysSo) {
  dir_.write("my trip.mp4", "x");
  auto w = Browse();
  w->resize(1100, 760);
  w->show();
  ASSERT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 20000));
  auto* video = w->findChild<QAbstractScrollArea*>(QStringLiteral("ScrBoxVideo"));
  ASSERT_TRUE(video);
  const int videoLeft = video->viewport()->mapToGlobal(QPoint(0, 0)).x() + 10;
  const int windowLeft = w->frameGeometry().left() + 10;
  ASSERT_NE(videoLeft, windowLeft);  // the file pane stands left of the video
  auto addClip = [&] {
    auto* clip = new SClipItem;
    clip->SetFileName(folder_ + "my trip.mp4");
    clip->SetTotalTime(5000);
    clip->SetEndTime(1000);
    w->ClipList()->Add(clip);
  };
  auto pick = [&](const char* name) {
    auto* a = w->findChild<QAction*>(QLatin1String(name));
    ASSERT_TRUE(a) << name;
    for (QObject* o : a->associatedObjects())  // as opening its menu does
      if (auto* m = qobject_cast<QMenu*>(o)) emit m->aboutToShow();
    ASSERT_TRUE(a->isEnabled()) << name;
    a->trigger();
  };
  int clipQuestions = 0;
  TORVEWin::ClipQuestionHook = [&](const QString&) {
    ++clipQuestions;
    return MsgBoxResult2;
  };
  answer_ = MsgBoxResult3;
  struct Case {
    const char* what;
    std::function<void()> ask;
    int left;
  } cases[] = {
      {"clear clips", [&] { pick("MmClearClipList"); }, videoLeft},
      {"delete clips", [&] { w->ClipList()->SelectOnly(w->ClipList()->GetItem(0)); pick("MmDeleteSelClips"); },
       videoLeft},
      {"rebuild offer", [&] { w->OfferReconstruction(folder_ + "my trip.mp4", 1); }, videoLeft},
      {"new project from the menu", [&] { pick("MmNewProject"); }, videoLeft},
      {"delete files",
       [&] {
         w->FileList()->setCurrentItem(Item(*w, "my trip.mp4"));
         pick("PfDeleteFile");
       },
       videoLeft},
      {"closing the window", [&] { w->close(); }, windowLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (w->ClipList()->GetCount() == 0) addClip();
    w->LastQuestionPlacement.Reset();
    const size_t before = questions_.size() + size_t(clipQuestions);
    c.ask();
    ASSERT_EQ(questions_.size() + size_t(clipQuestions), before + 1);
    EXPECT_EQ(w->LastQuestionPlacement.MinLeft, c.left);
  }
  EXPECT_TRUE(w->isVisible());  // the close question was cancelled
  TORVEWin::ClipQuestionHook = nullptr;
}

// The file list's "Reconstruct" item is offered for the files the tool window
// repairs (transport streams among them) and not for those it cannot, and the
// source dialog of Tools > Reconstruct offers the same files.
TEST_F(BrowsePaneTest, ReconstructIsOfferedForTheSameFilesInTheListAndTheToolsDialog) {
  const std::vector<std::string> av = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg2video"};
  const std::vector<std::string> asf = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "wmv2"};
  // The name the file is listed under, and the container it is made as:
  // every name the list shows for a family the repair takes is in the
  // dialog, whatever the file's own container. MPEG video alone (".m2v")
  // has no times to rebuild from: neither offers it.
  struct Case {
    const char* ext;
    const char* made;
    bool offered;
  } cases[] = {{"ts", "ts", true},   {"m2ts", "m2ts", true}, {"mpg", "mpg", true},  {"mpeg", "mpg", true},
               {"mpe", "mpg", true}, {"vob", "mpg", true},   {"ps", "mpg", true},   {"avi", "avi", true},
               {"asf", "asf", true}, {"wmv", "asf", true},   {"wm", "asf", true},   {"wma", "asf", true},
               {"m2v", "m2v", false}, {"mpv", "m2v", false}, {"mkv", "mkv", false}};
  for (const Case& c : cases) {
    const std::string made = test::MakeFixture(std::string(c.made) == "asf" ? asf : av, c.made);
    ASSERT_FALSE(made.empty()) << c.ext;
    std::ifstream in(made, std::ios::binary);
    dir_.write(std::string("f.") + c.ext, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  auto w = Browse();
  auto* item = w->findChild<QAction*>(QStringLiteral("PfReconstructMedia"));
  auto* popup = w->findChild<QMenu*>(QStringLiteral("PopupFile"));
  ASSERT_TRUE(item && popup);

  // The name patterns of the source dialog that Tools > Reconstruct opens.
  QStringList patterns;
  TORVEWin::WorkWindowRunner = [&](QDialog* window) {
    auto* tool = dynamic_cast<TToolCommW*>(window);
    ASSERT_NE(tool, nullptr);
    tool->show();
    ASSERT_TRUE(tool->BtnSetSrcFile->isVisible());
    test::ModalAnswerer answerer([&](QWidget* modal) {
      auto* dialog = dynamic_cast<QFileDialog*>(modal);
      if (!dialog) return false;
      for (const QString& filter : dialog->nameFilters()) {
        const int open = filter.indexOf('('), close = filter.lastIndexOf(')');
        if (open >= 0 && close > open)
          patterns += filter.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts);
      }
      dialog->reject();
      return true;
    });
    QTest::mouseClick(tool->BtnSetSrcFile, Qt::LeftButton);
    QTest::mouseClick(tool->BtnClose, Qt::LeftButton);
  };
  auto* tools = w->findChild<QAction*>(QStringLiteral("MmReconstructVOB"));
  ASSERT_TRUE(tools);
  tools->trigger();
  TORVEWin::WorkWindowRunner = nullptr;
  ASSERT_FALSE(patterns.isEmpty());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const QString name = QStringLiteral("f.") + c.ext;
    QTreeWidgetItem* row = Item(*w, name);
    ASSERT_TRUE(row);
    w->FileList()->setCurrentItem(row);
    emit popup->aboutToShow();  // as the list's right click opens it
    EXPECT_EQ(item->isEnabled(), c.offered);
    EXPECT_EQ(QDir::match(patterns, name), c.offered) << patterns.join(' ').toStdString();
  }
}

// The file list's "Reconstruct" item on a transport stream that ends inside
// its last picture: the tool window rebuilds it without that picture and its
// log says what was dropped and what was rebuilt.
TEST_F(BrowsePaneTest, ReconstructItemDropsTheCutOffLastPictureOfATransportStream) {
  const std::string made = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g",
       "25", "-pix_fmt", "yuv420p", "-c:a", "aac"},
      "ts");
  ASSERT_FALSE(made.empty());
  auto videoPackets = [](const std::string& path) {
    return QString::fromStdString(test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "packet=pos", "-of", "csv=p=0"},
                                                path))
        .split('\n', Qt::SkipEmptyParts);
  };
  const QStringList packets = videoPackets(made);
  ASSERT_GE(packets.size(), 3);
  std::ifstream in(made, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const size_t cut = static_cast<size_t>(packets.last().trimmed().toLongLong()) + 188 * 4 + 100;
  ASSERT_LT(cut, bytes.size());
  dir_.write("cut.ts", bytes.substr(0, cut));

  QString log;
  QString output;
  TORVEWin::WorkWindowRunner = [&](QDialog* window) {
    auto* tool = dynamic_cast<TToolCommW*>(window);
    ASSERT_NE(tool, nullptr);
    tool->show();
    ASSERT_TRUE(tool->BtnProduce->isEnabled());
    QTest::mouseClick(tool->BtnProduce, Qt::LeftButton);
    ASSERT_TRUE(RunEventsUntil([&] { return !tool->Running && tool->BtnClose->isEnabled(); }, 60000));
    log = tool->PdceStatusDetail->toPlainText();
    // The log does not wrap: every line must fit the width it is shown in.
    const QFontMetrics metrics(tool->PdceStatusDetail->font());
    for (const QString& line : log.split('\n'))
      EXPECT_LE(metrics.horizontalAdvance(line), tool->PdceStatusDetail->viewport()->width()) << line.toStdString();
    output = tool->DestPath;
    QTest::mouseClick(tool->BtnClose, Qt::LeftButton);
  };
  auto w = Browse();
  auto* item = w->findChild<QAction*>(QStringLiteral("PfReconstructMedia"));
  auto* popup = w->findChild<QMenu*>(QStringLiteral("PopupFile"));
  ASSERT_TRUE(item && popup);
  w->FileList()->setCurrentItem(Item(*w, "cut.ts"));
  emit popup->aboutToShow();
  ASSERT_TRUE(item->isEnabled());
  item->trigger();
  TORVEWin::WorkWindowRunner = nullptr;
  EXPECT_TRUE(log.contains(QStringLiteral("Damaged : the last video picture (at ")) &&
              log.contains(QStringLiteral(" s) is cut off; it is left out.")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Rebuilt : 2 stream(s) copied into a new file:\n   video: %1 of %2 pictures "
                                          "kept (the damaged last picture left out);\n   audio: ")
                               .arg(packets.size() - 1)
                               .arg(packets.size())))
      << log.toStdString();
  ASSERT_FALSE(output.isEmpty());
  EXPECT_EQ(videoPackets(output.toStdString()).size(), packets.size() - 1);
  EXPECT_TRUE(Item(*w, QFileInfo(output).fileName()));  // the rebuilt file joins the list
}

// Files dragged from the list are added as clips only when released over the
// part of the clip strip the user sees; the strip's tile bar runs on beyond
// the window, and a release out there does nothing.
TEST_F(BrowsePaneTest, FileDragReleasedBesideTheWindowAddsNothing) {
  dir_.write("junk.mp4", std::string(2000, 'z'));
  auto w = Browse();
  w->resize(1000, 700);
  w->show();
  ASSERT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 20000));
  auto* strip = w->findChild<QWidget*>(QStringLiteral("ClipListMain"));
  auto* bar = w->findChild<QWidget*>(QStringLiteral("ClipListBar"));
  ASSERT_TRUE(strip && bar && bar->isVisible());
  strip->resize(4000, strip->height());
  QApplication::processEvents();
  QWidget* view = w->FileList()->viewport();
  QTreeWidgetItem* item = Item(*w, "junk.mp4");
  w->FileList()->setCurrentItem(item);
  item->setSelected(true);
  const QPoint from = w->FileList()->visualItemRect(item).center();
  const auto drag = [&](const QPoint& global) {
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(20, 20)), view->mapToGlobal(QPointF(from + QPoint(20, 20))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, view->mapFromGlobal(global));
  };
  const int y = bar->mapToGlobal(bar->rect().center()).y();
  const int beyond = w->mapToGlobal(QPoint(w->width(), 0)).x() + 40;
  ASSERT_TRUE(bar->rect().contains(bar->mapFromGlobal(QPoint(beyond, y))));  // the bar runs on out there
  boxes_.clear();
  questions_.clear();
  drag(QPoint(beyond, y));
  EXPECT_TRUE(boxes_.isEmpty() && questions_.empty()) << boxes_.join('|').toStdString();
  // Released on the strip as seen: the file is opened to be added (and,
  // being no media, refused with a message).
  drag(bar->mapToGlobal(QPoint(40, bar->height() / 2)));
  EXPECT_EQ(boxes_.size() + int(questions_.size()), 1) << boxes_.join('|').toStdString();
}

// Files dragged from the list and released over a clip's tile are not added:
// the tile takes only drags of clips. Released on the strip beside the tile
// they are.
TEST_F(BrowsePaneTest, FileDragReleasedOverAClipTileAddsNothing) {
  dir_.write("junk.mp4", std::string(2000, 'z'));
  auto w = Browse();
  w->resize(1000, 700);
  w->show();
  ASSERT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 20000));
  auto* clip = new SClipItem;
  clip->SetFileName(folder_ + "gone.mp4");
  clip->SetTotalTime(4000);
  clip->SetEndTime(4000);
  ASSERT_TRUE(w->ClipList()->Add(clip));
  QApplication::processEvents();
  auto* bar = w->findChild<QWidget*>(QStringLiteral("ClipListBar"));
  TMovieClip2* tile = clip->Tile();
  ASSERT_TRUE(bar && bar->isVisible() && tile && tile->isVisible());
  QWidget* view = w->FileList()->viewport();
  QTreeWidgetItem* item = Item(*w, "junk.mp4");
  w->FileList()->setCurrentItem(item);
  item->setSelected(true);
  const QPoint from = w->FileList()->visualItemRect(item).center();
  const auto drag = [&](const QPoint& global) {
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(20, 20)), view->mapToGlobal(QPointF(from + QPoint(20, 20))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, view->mapFromGlobal(global));
  };
  const QPoint pastTile = bar->mapToGlobal(QPoint(tile->geometry().right() + 20, bar->height() / 2));
  ASSERT_TRUE(bar->visibleRegion().contains(bar->mapFromGlobal(pastTile)));
  ASSERT_EQ(w->childAt(w->mapFromGlobal(pastTile)), bar);
  struct Case {
    const char* where;
    QPoint at;
    bool adds;
  } cases[] = {
      {"over the tile's picture", tile->mapToGlobal(QPoint(30, 30)), false},
      {"over the tile's texts", tile->mapToGlobal(QPoint(tile->width() / 2, tile->height() / 2)), false},
      {"on the strip past the tile", pastTile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    boxes_.clear();
    questions_.clear();
    drag(c.at);
    // Added: the file is opened to join the strip and, being no media,
    // refused with one message.
    EXPECT_EQ(boxes_.size() + int(questions_.size()), c.adds ? 1 : 0) << boxes_.join('|').toStdString();
  }
  EXPECT_EQ(w->ClipList()->GetCount(), 1);
}

// A file dragged from the list and released over the video area is opened;
// one released beside the window (level with the video) is not. The drag
// passes over the next file of the list on its way: the file pressed is the
// one opened.
TEST_F(BrowsePaneTest, FileDragReleasedOverTheVideoOpensIt) {
  const std::string made = test::MakeFixture(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
      "mp4");
  ASSERT_FALSE(made.empty());
  for (const char* name : {"trip.mp4", "walk.mp4"})
    std::filesystem::copy_file(made, (folder_ + QLatin1String(name)).toStdString());
  auto w = Browse();
  w->resize(1000, 700);
  w->show();
  ASSERT_TRUE(RunEventsUntil([&] { return w->StartupDone() && Item(*w, "trip.mp4") && Item(*w, "walk.mp4"); }, 20000));
  auto* video = w->findChild<QWidget*>(QStringLiteral("ScrBoxVideo"));
  auto* panel = w->findChild<QWidget*>(QStringLiteral("PanVideo"));
  ASSERT_TRUE(video && panel && video->isVisible() && panel->isVisible());
  QWidget* view = w->FileList()->viewport();
  QTreeWidgetItem* item = Item(*w, "trip.mp4");
  w->FileList()->setCurrentItem(item);
  item->setSelected(true);
  const QPoint from = w->FileList()->visualItemRect(item).center();
  const QPoint overNext = w->FileList()->visualItemRect(Item(*w, "walk.mp4")).center();
  const auto drag = [&](const QPoint& global) {
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    for (const QPoint& at : {overNext, view->mapFromGlobal(global)}) {
      QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, view->mapFromGlobal(global));
  };
  const QPoint overVideo = panel->mapToGlobal(panel->rect().center());
  ASSERT_TRUE(video->rect().contains(video->mapFromGlobal(overVideo)));
  struct Case {
    const char* where;
    QPoint at;
    bool opens;
  } cases[] = {
      {"beside the window, left", QPoint(w->mapToGlobal(QPoint(0, 0)).x() - 40, overVideo.y()), false},
      {"beside the window, right", QPoint(w->mapToGlobal(QPoint(w->width(), 0)).x() + 40, overVideo.y()), false},
      {"over the video", overVideo, true},
      {"over the video area's corner", video->mapToGlobal(QPoint(3, 3)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    boxes_.clear();
    questions_.clear();
    drag(c.at);
    // Opened: the file goes to the player, which in this test program (no
    // playback back end) says it cannot play it, naming the file.
    const bool opened = boxes_.size() == 1 && boxes_[0].contains(folder_ + "trip.mp4");
    EXPECT_EQ(opened, c.opens) << boxes_.join('|').toStdString();
    if (!c.opens) {
      EXPECT_TRUE(boxes_.isEmpty() && questions_.empty()) << boxes_.join('|').toStdString();
    }
  }
  EXPECT_EQ(w->ClipList()->GetCount(), 0);  // opened, not added as a clip

  // Released over the video where another window stands above it: that
  // window takes the release, nothing opens.
  {
    QWidget other;
    other.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    other.setGeometry(QRect(overVideo - QPoint(50, 50), QSize(100, 100)));
    other.show();
    other.raise();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::widgetAt(overVideo), &other);
    boxes_.clear();
    questions_.clear();
    drag(overVideo);
    EXPECT_TRUE(boxes_.isEmpty() && questions_.empty()) << boxes_.join('|').toStdString();
  }

  // A release the list never saw (a box took it mid-drag): the next move
  // without the button ends the drag without a drop, and a later release
  // over the video opens nothing.
  boxes_.clear();
  questions_.clear();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
  const QPoint away = from + QPoint(20, 20);
  QMouseEvent held(QEvent::MouseMove, QPointF(away), view->mapToGlobal(QPointF(away)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view, &held);
  ASSERT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
            Qt::DragCopyCursor);  // the drag runs
  QMouseEvent loose(QEvent::MouseMove, QPointF(away), view->mapToGlobal(QPointF(away)), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QApplication::sendEvent(view, &loose);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the drag ended
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, view->mapFromGlobal(overVideo));
  EXPECT_TRUE(boxes_.isEmpty() && questions_.empty()) << boxes_.join('|').toStdString();
}

// Several files dragged from the list onto the strip are probed together
// before the first opens: each opening then takes over what its file's probe
// ahead found (transport streams here, as many as may stay parked; a later
// one is read by its own opening) and reads no file itself. The strip holds a clip of
// another picture size, so each opening stops at the comparison, declined.
TEST_F(BrowsePaneTest, FilesDraggedOntoTheStripAreProbedTogetherFirst) {
  auto w = ReadyToAddThreeStreams();
  ASSERT_TRUE(w);
  auto* bar = w->findChild<QWidget*>(QStringLiteral("ClipListBar"));
  ASSERT_TRUE(bar && bar->isVisible());
  // On the strip past the clip's tile, inside the window.
  const QPoint onStrip(w->mapToGlobal(QPoint(w->width() - 60, 0)).x(), bar->mapToGlobal(bar->rect().center()).y());
  ASSERT_TRUE(bar->visibleRegion().contains(bar->mapFromGlobal(onStrip)));
  w->FileList()->clearSelection();
  w->FileList()->setCurrentItem(Item(*w, "a.ts"));
  for (const QString& name : streams_) Item(*w, name)->setSelected(true);
  QWidget* view = w->FileList()->viewport();
  const QPoint from = w->FileList()->visualItemRect(Item(*w, "a.ts")).center();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(20, 20)), view->mapToGlobal(QPointF(from + QPoint(20, 20))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  // The openings run before the release returns.
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, view->mapFromGlobal(onStrip));
  // Each opening's probe took over a probe made ahead, the first one too:
  // the probes ahead were all the files read until the files past them.
  ASSERT_GE(readAtCompare_.size(), 2u);
  for (size_t i = 0; i < readAtCompare_.size(); ++i) EXPECT_EQ(readAtCompare_[i], ReadAtOpening(i)) << i;
  EXPECT_EQ(w->ClipList()->GetCount(), 1);
}

// The same for files dropped on the strip from the desktop: they open once
// the drop has ended.
TEST_F(BrowsePaneTest, FilesDroppedOnTheStripAreProbedTogetherFirst) {
  auto w = ReadyToAddThreeStreams();
  ASSERT_TRUE(w);
  auto* bar = w->findChild<QWidget*>(QStringLiteral("ClipListBar"));
  ASSERT_TRUE(bar && bar->isVisible());
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& name : streams_) urls << QUrl::fromLocalFile(folder_ + name);
  mime.setUrls(urls);
  const QPointF at(bar->width() - 60, bar->height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &enter);
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &drop);
  EXPECT_TRUE(drop.isAccepted());
  // The files open once the drop has ended.
  ASSERT_TRUE(Settle([&] { return readAtCompare_.size() == 3; })) << readAtCompare_.size();
  for (size_t i = 0; i < readAtCompare_.size(); ++i) EXPECT_EQ(readAtCompare_[i], ReadAtOpening(i)) << i;
  EXPECT_EQ(w->ClipList()->GetCount(), 1);
}

}  // namespace
}  // namespace orv
