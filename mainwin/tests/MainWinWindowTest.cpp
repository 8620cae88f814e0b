// The main window offscreen: construction and teardown in their order, the
// named children later work fills, settings kept per slot across a restart of
// the window, start-up with a media file (played on the GStreamer back end)
// or a project on the command line, and closing with the slot records.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "controls/KsTrackBar.h"
#include "controls/DirTree.h"
#include "controls/ImageButtons.h"
#include "dialogs/BtnListPresets.h"
#include "filters/FilterChoice.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/WindowSettings.h"
#include "mediainfo/FFmpegProber.h"
#include "platform/SettingsStore.h"
#include "player/SDXMediaPlayClass.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ClipTile.h"
#include "project/Project.h"
#include "testsupport/Fixtures.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RunEventsUntil;

class MainWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    previous_ = SetMessageBoxPresenter([this](QWidget*, const QString& text, const QString&, uint32_t) {
      boxes_ << text;
      return IDNO;
    });
    // The project question on closing: No (close without saving).
    TORVEWin::QuestionHook = [this](const QString&, const QString& text, const QString&, const QString&,
                                    const QString&, uint32_t) {
      boxes_ << text;
      return 134502;
    };
    StartCommandLine.clear();
    RestartAfterClose = false;
  }
  void TearDown() override {
    SetMessageBoxPresenter(previous_);
    TORVEWin::QuestionHook = nullptr;
    TORVEWin::TraceHook = nullptr;
    TORVEWin::MediaBackEndReady = nullptr;
    TORVEWin::MediaBackEndStart = nullptr;
    TORVEWin::AfterFirstPaint = nullptr;
    TORVEWin::DeferUnseenWork = false;
    StartCommandLine.clear();
  }
  std::unique_ptr<TORVEWin> Start(int slot = 0) {
    auto w = std::make_unique<TORVEWin>(slot, uint32_t(getpid()));
    w->show();
    EXPECT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 5000));
    return w;
  }
  test::IsolatedEnv isolated_;
  QStringList boxes_;
  MessageBoxPresenter previous_;
};

TEST_F(MainWinTest, BuiltAndTornDownInOrder) {
  std::vector<std::string> steps;
  TORVEWin::TraceHook = [&](const char* s) { steps.emplace_back(s); };
  {
    TORVEWin w(0, uint32_t(getpid()));
    EXPECT_EQ(steps, (std::vector<std::string>{"form", "timer-period", "options", "load-settings", "language",
                                               "clipboard", "player", "clip-list", "project", "ready"}));
    steps.clear();
  }
  // Media closed before the settings are saved; settings saved after the
  // language is freed; the player goes before the clip list and the project.
  EXPECT_EQ(steps, (std::vector<std::string>{"destroy:closing-flag", "destroy:close-media", "destroy:timer-period",
                                             "destroy:free-language", "destroy:save-settings", "destroy:player",
                                             "destroy:media-info", "destroy:clip-list", "destroy:project",
                                             "destroy:clipboard", "destroy:options"}));
}

// The window is built and shown while the media back end is still coming
// up (on a fresh home GStreamer builds its registry for seconds); the rest of
// the start (what needs the back end, the stored project, the command line)
// follows once it is up, and the back end is brought up exactly once.
TEST_F(MainWinTest, TheWindowShowsBeforeTheMediaBackEndIsUpAndFinishesItsStartAfterwards) {
  bool ready = false;
  int starts = 0, polls = 0;
  TORVEWin::MediaBackEndReady = [&] {
    ++polls;
    return ready;
  };
  TORVEWin::MediaBackEndStart = [&] { ++starts; };
  std::vector<std::string> steps;
  TORVEWin::TraceHook = [&](const char* s) { steps.emplace_back(s); };
  TORVEWin w(0, uint32_t(getpid()));
  EXPECT_FALSE(w.MediaUp());
  w.show();
  // The window waits for the back end without holding the event loop: it asks again and again.
  ASSERT_TRUE(RunEventsUntil([&] { return polls >= 3; }, 5000));
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.StartupDone());
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string("media")), 0);
  ready = true;
  ASSERT_TRUE(RunEventsUntil([&] { return w.StartupDone(); }, 5000));
  EXPECT_TRUE(w.MediaUp());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), std::string("media")), 1);
  // Opening a file later does not start the back end again.
  w.OpenInPlayer(QStringLiteral("/no/such/file.mp4"), false);
  EXPECT_EQ(starts, 1);
}

// While the window waits for the media back end (on a fresh home seconds of
// plugin loading), its passes do not paint the whole window again each time,
// and what waits for the first paint runs once, on the first of them.
TEST_F(MainWinTest, WaitingForTheMediaBackEndDoesNotRepaintTheWindowPerPass) {
  // Paints of the window and its controls (a control covering the window
  // takes the window's paint).
  struct PaintCount : QObject {
    QWidget* window = nullptr;
    int paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
      auto* w = qobject_cast<QWidget*>(o);
      if (e->type() == QEvent::Paint && w && window && (w == window || window->isAncestorOf(w))) ++paints;
      return false;
    }
  } count;
  int polls = 0, afterPaint = 0, pollsAtAfterPaint = -1;
  TORVEWin::MediaBackEndReady = [&] {
    ++polls;
    return false;
  };
  TORVEWin::AfterFirstPaint = [&] {
    ++afterPaint;
    pollsAtAfterPaint = polls;
  };
  TORVEWin w(0, uint32_t(getpid()));
  count.window = &w;
  qApp->installEventFilter(&count);
  w.show();
  ASSERT_TRUE(RunEventsUntil([&] { return polls >= 3; }, 5000));
  const int paintsBefore = count.paints, pollsBefore = polls;
  ASSERT_TRUE(RunEventsUntil([&] { return polls >= pollsBefore + 10; }, 10000));
  qApp->removeEventFilter(&count);
  // Ten passes: a control's own update may paint it, a paint of the whole
  // window per pass would paint every control each time.
  EXPECT_LT(count.paints - paintsBefore, 10);
  EXPECT_FALSE(w.StartupDone());
  EXPECT_EQ(afterPaint, 1);
  EXPECT_EQ(pollsAtAfterPaint, 0);
}

// The program's window shows before its folder tree and file list are
// filled and its keys bound. A key or click that comes before that work is
// done (a first input faster than the first paint) still does what it does
// on a finished window: the work is done first, then the input goes on.
TEST_F(MainWinTest, FirstInputBeforeTheDeferredWorkActsOnTheFinishedWindow) {
  struct Case {
    const char* what;
    std::function<void(TORVEWin&)> input;
    std::function<void(TORVEWin&)> check;
  };
  const Case cases[] = {
      {"Ctrl+F hides the browse pane by its menu key",
       [](TORVEWin& w) { QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier); },
       [](TORVEWin& w) { EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("PanFileMM"))->isHidden()); }},
      {"a click on the list's first row picks the first file of the folder",
       [](TORVEWin& w) {
         QTest::mouseClick(w.FileList()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 3));
       },
       [](TORVEWin& w) {
         ASSERT_NE(w.FileList()->currentItem(), nullptr);
         EXPECT_EQ(w.FileList()->currentItem()->text(0), QStringLiteral("a.mp4"));
         EXPECT_TRUE(w.FileList()->currentItem()->isSelected());
       }},
  };
  TORVEWin::DeferUnseenWork = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TORVEWin w(0, uint32_t(getpid()));
    // The tree starts in the folder the settings chose.
    const QString folder = QDir::currentPath();
    for (const char* name : {"a.mp4", "b.mkv"}) {
      QFile f(folder + QLatin1Char('/') + QLatin1String(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The File tab in front (the start shows the Filter tab while playback
    // filters are missing).
    auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("PageCtlFile"));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentWidget(w.findChild<QWidget*>(QStringLiteral("TabFile")));
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(w.UnseenWorkPending());
    EXPECT_EQ(w.FileList()->topLevelItemCount(), 0);
    c.input(w);
    EXPECT_FALSE(w.UnseenWorkPending());
    EXPECT_EQ(w.FileList()->topLevelItemCount(), 2);
    c.check(w);
    // The start's first pass finds the work done and does it no second time.
    ASSERT_TRUE(RunEventsUntil([&] { return w.StartupDone(); }, 5000));
    EXPECT_EQ(w.FileList()->topLevelItemCount(), 2);
  }
}

// The held-back work waits for the window to be on screen, but a window
// that never gets there (started on a desk not in view) still finishes its
// start: the folder tree is filled and the start-up done.
TEST_F(MainWinTest, AWindowNeverExposedStillDoesTheHeldBackWork) {
  TORVEWin::DeferUnseenWork = true;
  TORVEWin w(0, uint32_t(getpid()));
  w.setAttribute(Qt::WA_DontShowOnScreen);
  w.show();
  ASSERT_TRUE(w.UnseenWorkPending());
  ASSERT_TRUE(RunEventsUntil([&] { return w.StartupDone(); }, 30000));
  EXPECT_FALSE(w.UnseenWorkPending());
  EXPECT_GT(w.DirTree()->topLevelItemCount(), 0);
}

TEST_F(MainWinTest, NamedChildrenAndFileFilter) {
  TORVEWin w(0, uint32_t(getpid()));
  for (const char* name :
       {"PanFileMM", "PageCtlFile", "TabFile", "TabFilter", "PageCtlFilter", "TabFtrSplitter", "TabFtrVideo",
        "TabFtrAudio", "MoreFiltersLink", "PageCtlOpt", "TabView", "JDirTree", "FileListV", "CB_VideoRenderer",
        "CB_AudioRenderer", "ChkLoadDirectVobSub", "TrackBarVBrightness", "TrackBarVSaturation", "Btn_Rotate_N",
        "ChkRotate_YV12", "AspectRatioGp", "ChkARMode_LetterBox", "PanPlay1M", "ScrBoxVideo", "PanFixVideoScroll",
        "PanVideo", "SeekTrack", "Seek2Track", "CurrentTimeCap", "PlayStateMsg", "PlayZoomMsg", "VolumeMedia",
        "BtnPlay", "BtnPause", "BtnMediaClose", "BtnAddClip", "BtnProduceMda", "BtnProduceMda2", "PanScrBoxClipM",
        "ScrBoxClips", "ClipListBar", "FirstTimer", "PlayPosTimer", "ChkPlayEndTimer", "DXMPDelayWorkTimer",
        "FileUpdateTimer", "MmFileList", "MmClipList", "MmHideTitle", "MmCloseFullScr", "MmLanguage", "MmNextKey"})
    EXPECT_NE(w.findChild<QObject*>(QLatin1String(name)), nullptr) << name;
  const QString filter = MediaFileFilter();
  EXPECT_EQ(filter,
            QStringLiteral(".AVI;.WMV;.WM;.ASF;.WMA;.MP4;.M4A;.M4V;.MOV;.3GP;.3G2;.MPG;.MPEG;.MPE;.MPV;.M1V;.M2V;"
                           ".VOB;.PS;.TS;.TP;.M2T;.M2TS;.MTS;.RM;.RMVB;.RA;.RAM;.MKV;.MKA;.WEBM;.FLV;.OGG;.OGM;.OGV;"
                           ".SPX;.OPUS;.MP3;.WAV;.AAC;.FLAC;.AC3;.EAC3;.DTS;"));
  EXPECT_EQ(filter.count(QLatin1Char(';')), 44);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Orv Editor 7.4"));
}

TEST_F(MainWinTest, SettingsSurviveTheWindowPerSlot) {
  {
    TORVEWin w(2, uint32_t(getpid()));
    w.findChild<TKsTrackBar*>(QStringLiteral("VolumeMedia"))->SetPosition(4321);
  }
  {
    TORVEWin w(2, uint32_t(getpid()));
    EXPECT_EQ(w.findChild<TKsTrackBar*>(QStringLiteral("VolumeMedia"))->Position(), 4321);
  }
  TORVEWin other(0, uint32_t(getpid()));
  EXPECT_EQ(other.findChild<TKsTrackBar*>(QStringLiteral("VolumeMedia"))->Position(), 10000);
}

TEST_F(MainWinTest, ViewSettingsAppliedOnceAfterRestart) {
  {
    auto w = Start();
    w->findChild<QToolButton*>(QStringLiteral("Btn_Rotate_L"))->setChecked(true);
    w->ToggleClipStrip();
    RestartAfterClose = true;
    EXPECT_TRUE(w->close());
    RestartAfterClose = false;
  }
  {
    auto w = Start();
    EXPECT_TRUE(w->findChild<QToolButton*>(QStringLiteral("Btn_Rotate_L"))->isChecked());
    EXPECT_TRUE(w->findChild<QWidget*>(QStringLiteral("PanScrBoxClipM"))->isHidden());
    EXPECT_TRUE(w->close());
  }
  auto w = Start();
  EXPECT_FALSE(w->findChild<QToolButton*>(QStringLiteral("Btn_Rotate_L"))->isChecked());
  EXPECT_FALSE(w->findChild<QWidget*>(QStringLiteral("PanScrBoxClipM"))->isHidden());
}

// Watches the clip strip being hidden and notes whether the settings file
// still held the view settings' marker at that moment.
class StripHideWatch : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Hide && o->objectName() == QStringLiteral("PanScrBoxClipM")) {
      ++hides;
      const std::string text = test::ReadFileText(SettingsFilePath(SettingsRoot::CurrentUser).toStdString());
      markerInFile = text.find("\"VwSet\"") != std::string::npos;
    }
    return false;
  }
  int hides = 0;
  bool markerInFile = true;
};

// The marker leaves the file before the view settings are applied: a crash
// while applying them does not apply them again at the next start.
TEST_F(MainWinTest, ViewSettingsMarkerLeavesTheFileBeforeTheyAreApplied) {
  {
    auto w = Start();
    w->ToggleClipStrip();
    RestartAfterClose = true;
    EXPECT_TRUE(w->close());
    RestartAfterClose = false;
  }
  ASSERT_NE(test::ReadFileText(SettingsFilePath(SettingsRoot::CurrentUser).toStdString()).find("\"VwSet\""),
            std::string::npos);
  StripHideWatch watch;
  qApp->installEventFilter(&watch);
  auto w = Start();
  qApp->removeEventFilter(&watch);
  EXPECT_TRUE(w->findChild<QWidget*>(QStringLiteral("PanScrBoxClipM"))->isHidden());
  ASSERT_GE(watch.hides, 1);
  EXPECT_FALSE(watch.markerInFile);
}

TEST_F(MainWinTest, RestartCloseLeavesTheAutosaveForTheNextStart) {
  QString temp;
  {
    auto w = Start();
    auto* clip = new SClipItem;
    clip->SetFileName(QStringLiteral("/v/a.mp4"));
    clip->SetStartTime(0);
    clip->SetEndTime(1000);
    clip->SetTotalTime(5000);
    w->ClipList()->Add(clip);
    w->ClipList()->SetModified(true);
    ASSERT_TRUE(w->Project()->SaveTemp());
    temp = w->Project()->GetTempFileName();
    ASSERT_TRUE(QFileInfo::exists(temp));
    boxes_.clear();
    RestartAfterClose = true;
    EXPECT_TRUE(w->close());
    RestartAfterClose = false;
    EXPECT_TRUE(boxes_.isEmpty());  // no question on a restart
  }
  EXPECT_TRUE(QFileInfo::exists(temp));
  auto w = Start(3);
  ASSERT_EQ(w->ClipList()->GetCount(), 1);
  EXPECT_EQ(w->Project()->GetTempFileName(), temp);
  // A normal close with the clips unsaved asks; No lets it close and the
  // autosave goes with the project.
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(MainWinTest, ProjectOnTheCommandLineLoadsItsClips) {
  const QString path = QString::fromStdString(isolated_.root()) + QStringLiteral("/two.orveproj");
  {
    SClipList list;
    SOrveProject project;
    project.ClipList = &list;
    for (int i = 0; i < 2; ++i) {
      auto* clip = new SClipItem;
      clip->SetFileName(QStringLiteral("/v/clip%1.mp4").arg(i));
      clip->SetStartTime(0);
      clip->SetEndTime(1000 * (i + 1));
      clip->SetTotalTime(5000);
      list.Add(clip);
    }
    ASSERT_TRUE(project.SaveToFile(path));
  }
  StartCommandLine = QLatin1Char('"') + path + QStringLiteral("\" --ignored");
  auto w = Start();
  EXPECT_EQ(w->ClipList()->GetCount(), 2);
  EXPECT_EQ(w->Project()->ProjectFileName(), path);
  EXPECT_TRUE(StartCommandLine.isEmpty());
}

// The window installs the busy cursor of the probes it starts: a file the
// program refuses (RealAudio 14.4), opened from the command line, is probed
// under the wait cursor, and its message box is shown then; afterwards the
// cursor is back.
TEST_F(MainWinTest, AFileIsProbedUnderTheBusyCursor) {
  const std::string ra = test::MakeFixture(
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-c:a", "real_144", "-ac", "1"}, "ra");
  ASSERT_FALSE(ra.empty());
  // The cursor under which each box naming the refused codec was shown; other
  // boxes of the start (such as the playback filter offer) do not count.
  std::vector<int> shapes;
  SetMessageBoxPresenter([&shapes, this](QWidget*, const QString& text, const QString&, uint32_t) {
    boxes_ << text;
    if (text.contains(QStringLiteral("real_144"))) {
      const QCursor* cursor = QApplication::overrideCursor();
      shapes.push_back(cursor ? int(cursor->shape()) : -1);
    }
    return IDOK;
  });
  ShowProberMessagesInBoxes();
  StartCommandLine = QLatin1Char('"') + QString::fromStdString(ra) + QLatin1Char('"');
  auto w = Start();
  RunEventsUntil([&] { return !shapes.empty(); }, 5000);
  SetProberMessageSink({});
  ASSERT_FALSE(shapes.empty()) << boxes_.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(shapes.front(), int(Qt::WaitCursor)) << boxes_.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWinTest, NoticesShowFormatAndAspect) {
  TORVEWin w(0, uint32_t(getpid()));
  w.DXMPAspectNotice(16, 9);
  EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("AspectRatioItem0"))->property("text").toString(),
            QStringLiteral("(16:9)"));
  w.DXMPAspectNotice(0, 9);
  EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("AspectRatioItem0"))->property("text").toString(),
            QStringLiteral("None"));
  w.DXMPVideoFormatNotice(2);
  EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("ChkRotate_NV12"))->font().bold());
  w.DXMPVideoFormatNotice(16);
  for (const char* n : {"ChkRotate_RGB", "ChkRotate_YUY2", "ChkRotate_NV12", "ChkRotate_YV12"})
    EXPECT_FALSE(w.findChild<QWidget*>(QLatin1String(n))->font().bold()) << n;
}

// The clip strip's ruler draws its times white on the strip's dark colour,
// not on the platform's light window colour, so they can be read.
TEST_F(MainWinTest, RulerTimesReadWhiteOnTheStripsDarkColour) {
  auto w = Start();
  auto* ruler = w->findChild<QWidget*>(QStringLiteral("MovieTimeBar"));
  ASSERT_NE(ruler, nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return ruler->isVisible() && ruler->width() > 120; }, 5000));
  const QImage image = ruler->grab().toImage();
  // Above the ticks and right of the first time: the background.
  EXPECT_EQ(QColor(image.pixel(90, 1)), QColor(0x20, 0x20, 0x20));
  // The first time, "0:00:00", starts 5 pixels right of the first tick.
  int white = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 5; x < 60; ++x) white += QColor(image.pixel(x, y)).lightness() > 200 ? 1 : 0;
  EXPECT_GT(white, 20);
}

// The View page and the panel below the file list are dark with white texts
// by rules of the window's style sheet; neither carries a sheet of its own,
// which would have every control inside it styled against two sheets each
// time it is polished or laid out.
// A stored browse colour scheme shows from the start: the list and the tree
// in its colours, and the tree's folder in view once it is filled.
TEST_F(MainWinTest, AStoredBrowseSchemeShowsFromTheStart) {
  struct Case {
    int scheme;
    QColor list, tree;
  };
  const Case cases[] = {{0, QColor(0x30, 0x30, 0x30), QColor(0x30, 0x30, 0x30)},
                        {1, QColor(Qt::white), QColor(Qt::white)},
                        {2, QColor(0xd3, 0xd3, 0xd3), QColor(0x30, 0x30, 0x30)}};
  TORVEWin::DeferUnseenWork = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    WindowSettings stored;
    stored.browseScheme = c.scheme;
    SaveWindowSettings(0, stored, false);
    auto w = Start();
    ASSERT_EQ(w->BrowseScheme(), c.scheme);
    auto corner = [](QAbstractScrollArea* view) {
      const QImage drawn = view->viewport()->grab().toImage();
      return QColor(drawn.pixel(drawn.width() - 2, drawn.height() - 2));
    };
    EXPECT_EQ(corner(w->FileList()), c.list);
    EXPECT_EQ(corner(w->DirTree()), c.tree);
    QTreeWidgetItem* shown = w->DirTree()->currentItem();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(w->DirTree()->viewport()->rect().intersects(w->DirTree()->visualItemRect(shown)));
  }
}

TEST_F(MainWinTest, TheViewPageAndTheFolderPanelAreColouredByTheWindowsSheet) {
  auto w = Start();
  for (const char* name : {"TabView", "PanFileMB"}) {
    auto* panel = w->findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(panel, nullptr) << name;
    ASSERT_GT(panel->height(), 4) << name;
    EXPECT_TRUE(panel->styleSheet().isEmpty()) << name;
    // Drawn whether or not it is on screen now: the bottom right corner
    // holds no control, so it has the panel's own colour.
    const QImage image = panel->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(image.width() - 2, image.height() - 2)), QColor(0x30, 0x30, 0x30)) << name;
  }
  auto* folder = w->findChild<QLabel*>(QStringLiteral("FolderInfo"));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->palette().color(QPalette::WindowText), QColor(Qt::white));
}

// The player bar's picture buttons (their pictures are drawn while the
// window is built) show their glyph at their own size in every look: plain
// on the bar's colour, framed under the mouse, with a lighter frame held
// down, dimmed when disabled and lit in their second state.
TEST_F(MainWinTest, PlayerBarButtonsShowTheirGlyphInEveryLook) {
  auto w = Start();
  QStringList names{QStringLiteral("BtnSpeedToggle"), QStringLiteral("BtnZoomToggle")};
  for (int i = 0; i < kBtnListCount; ++i) names << QLatin1String(BtnListControlName(i));
  // The button list's default preset tints some plain looks.
  BtnListInts hide{}, colours{};
  SetBtnListDefaults(&hide, &colours);
  QStringList tinted;
  for (int i = 0; i < kBtnListCount; ++i)
    if (colours[size_t(i)] != 0) tinted << QLatin1String(BtnListControlName(i));
  ASSERT_FALSE(tinted.isEmpty());
  auto rgb = [](const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; };
  // Pixels of the picture lighter than `lightness` (the glyph's strokes).
  auto strokes = [](const QImage& image, int lightness) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += QColor(image.pixel(x, y)).lightness() > lightness ? 1 : 0;
    return n;
  };
  auto lit = [](const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c(image.pixel(x, y));
        if (c.blue() > c.red() + 60) return true;
      }
    return false;
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    auto* b = w->findChild<ImageButtonBase*>(name);
    ASSERT_NE(b, nullptr);
    const bool wasEnabled = b->isEnabled();
    b->setEnabled(true);
    const QImage plain = b->Picture();
    ASSERT_EQ(plain.size(), b->size());
    const bool plainTinted = tinted.contains(name);
    EXPECT_EQ(rgb(plain, 0, 0) == 0x202020u, !plainTinted);
    EXPECT_GT(strokes(plain, 150), 0);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(b, &enter);
    EXPECT_EQ(rgb(b->Picture(), 0, 0), 0x707070u);
    EXPECT_EQ(rgb(b->Picture(), 1, 1), 0x383838u);
    EXPECT_GT(strokes(b->Picture(), 200), 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    EXPECT_EQ(b->Picture(), plain);
    b->SetDown(true);
    EXPECT_EQ(rgb(b->Picture(), 0, 0), 0x909090u);
    b->SetDown(false);
    b->SetPicDefIndex(1);
    EXPECT_TRUE(lit(b->Picture()));
    b->SetPicDefIndex(0);
    EXPECT_EQ(lit(b->Picture()), plainTinted);
    b->setEnabled(false);
    EXPECT_EQ(rgb(b->Picture(), 0, 0), 0x202020u);
    EXPECT_EQ(strokes(b->Picture(), 150), 0);
    EXPECT_GT(strokes(b->Picture(), 40), 0);
    b->setEnabled(wasEnabled);
  }
}

// When the window grows (as a window manager maximizes it), the clip strip
// fits its clips to the new width: the ruler runs across the whole strip and
// each tile of a short list is wide enough for both its lines.
TEST_F(MainWinTest, ClipStripFitsTheWidthTheWindowGrowsTo) {
  auto w = Start();
  w->resize(1000, 680);
  QApplication::processEvents();
  const int lengths[] = {20000, 16000};
  for (int length : lengths) {
    auto* clip = new SClipItem;
    clip->SetFileName(QStringLiteral("/v/a clip of %1 ms.mp4").arg(length));
    clip->SetTotalTime(length);
    clip->SetEndTime(length);
    w->ClipList()->Add(clip);
  }
  auto* box = w->findChild<QAbstractScrollArea*>(QStringLiteral("ScrBoxClips"));
  auto* ruler = w->findChild<QWidget*>(QStringLiteral("MovieTimeBar"));
  auto* bar = w->findChild<QWidget*>(QStringLiteral("ClipListBar"));
  ASSERT_TRUE(box && ruler && bar);
  auto tiles = [&] {
    QList<TMovieClip2*> shown;
    for (TMovieClip2* tile : bar->findChildren<TMovieClip2*>(Qt::FindDirectChildrenOnly))
      if (tile->isVisible()) shown << tile;
    std::sort(shown.begin(), shown.end(), [](TMovieClip2* a, TMovieClip2* b) { return a->x() < b->x(); });
    return shown;
  };
  ASSERT_TRUE(RunEventsUntil([&] { return tiles().size() == 2; }, 5000));
  const int narrowWidth = box->viewport()->width();
  const int before = tiles()[0]->width();

  w->resize(1900, 1050);
  ASSERT_TRUE(RunEventsUntil([&] { return box->viewport()->width() > narrowWidth + 500; }, 5000));
  QApplication::processEvents();
  EXPECT_GE(ruler->width(), box->viewport()->width());
  const QList<TMovieClip2*> fitted = tiles();
  ASSERT_EQ(fitted.size(), 2);
  EXPECT_GT(fitted[0]->width(), before);
  // The strip's fit for two clips: the smallest scale at which both take
  // at most four fifths of the strip; the next finer scale (at most twice as
  // fine) would not fit.
  const int together = fitted[0]->width() + fitted[1]->width();
  EXPECT_LE(together, box->viewport()->width() / 5 * 4);
  EXPECT_GT(together, box->viewport()->width() / 5 * 4 / 2);
  for (TMovieClip2* tile : fitted) {
    const QFontMetrics metrics(tile->font());
    EXPECT_LE(78 + std::max(metrics.horizontalAdvance(tile->Text1()), metrics.horizontalAdvance(tile->Text2())),
              tile->width())
        << tile->Text1().toStdString() << " / " << tile->Text2().toStdString();
  }
}

// With the pane showing, the size and date columns of the file list show
// their headers and values whole: the name column gives way for them.
TEST_F(MainWinTest, FileListShowsSizeAndDateWholeInThePane) {
  test::TempDir dir;
  dir.write("a rather long name of a recording made on holiday.mp4", std::string(3 * 1024 * 1024, 'x'));
  dir.write("b.mkv", "x");
  auto w = Start();
  w->DirTree()->SetCurrentPath(QString::fromStdString(dir.path()) + QLatin1Char('/'));
  QTreeWidget* list = w->FileList();
  // The File tab picked as the user picks it (the start may show the Filter tab).
  auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("PageCtlFile"));
  ASSERT_NE(tabs, nullptr);
  const int fileTab = tabs->indexOf(w->findChild<QWidget*>(QStringLiteral("TabFile")));
  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(fileTab).center());
  ASSERT_TRUE(RunEventsUntil([&] { return list->isVisible() && list->topLevelItemCount() == 2; }, 5000))
      << list->isVisible() << " " << list->topLevelItemCount() << " " << w->ShownFolder().toStdString();
  QHeaderView* header = list->header();
  auto fits = [&] {
    for (int column : {1, 2}) {
      if (header->sectionViewportPosition(column) < 0 ||
          header->sectionViewportPosition(column) + header->sectionSize(column) > list->viewport()->width())
        return false;
    }
    return true;
  };
  ASSERT_TRUE(RunEventsUntil(fits, 5000)) << header->sectionSize(0) << " " << header->sectionSize(1) << " "
                                          << header->sectionSize(2) << " in " << list->viewport()->width();
  for (int column : {1, 2}) {
    EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      EXPECT_GT(header->sectionSize(column), list->fontMetrics().horizontalAdvance(list->topLevelItem(i)->text(column)))
          << column << " " << list->topLevelItem(i)->text(column).toStdString();
  }
  EXPECT_GE(header->sectionSize(0), 50);
}

// The View tab's volume row and its four picture bars stand in groups that
// carry the captions "Volume" and "Video".
TEST_F(MainWinTest, ViewTabGroupsCarryTheirCaptions) {
  auto w = Start();
  auto* volume = w->findChild<QGroupBox*>(QStringLiteral("VolumeGpBox"));
  auto* video = w->findChild<QGroupBox*>(QStringLiteral("VProcAmpGpBox"));
  ASSERT_TRUE(volume && video);
  EXPECT_EQ(volume->title(), GetLangText(QStringLiteral("Base"), QStringLiteral("Volume")));
  EXPECT_EQ(video->title(), GetLangText(QStringLiteral("Base"), QStringLiteral("Video")));
  EXPECT_TRUE(volume->isAncestorOf(w->findChild<QWidget*>(QStringLiteral("VolumeWaveOut"))));
  for (const char* bar : {"TrackBarVBrightness", "TrackBarVContrast", "TrackBarVHue", "TrackBarVSaturation"})
    EXPECT_TRUE(video->isAncestorOf(w->findChild<QWidget*>(QLatin1String(bar)))) << bar;
}

// Each control of the Filter tab as a user meets it: kind, name, text or
// list pick, hint, whether it is offered, hidden, and where it lies.
QStringList DescribeFilterTab(QWidget* window) {
  QStringList out;
  auto* tab = window->findChild<QWidget*>(QStringLiteral("TabFilter"));
  if (!tab) return out;
  for (QWidget* w : tab->findChildren<QWidget*>()) {
    if (w->objectName().startsWith(QLatin1String("qt_"))) continue;
    QString text;
    if (auto* c = qobject_cast<QComboBox*>(w)) text = QStringLiteral("%1/%2").arg(c->currentText()).arg(c->count());
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text() + (b->isChecked() ? "+" : "");
    else if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    const QRect g = w->geometry();
    out << QStringLiteral("%1 %2 [%3] [%4] %5%6 %7,%8 %9x%10")
               .arg(QLatin1String(w->metaObject()->className()), w->objectName(), text, w->toolTip())
               .arg(w->isEnabled() ? "on" : "off", w->isHidden() ? " hidden" : "")
               .arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
  }
  return out;
}

// The window's keyboard order: each control that takes the focus by Tab.
QStringList KeyboardOrder(QWidget* window) {
  QStringList out;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus)
      out << QLatin1String(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
  return out;
}

// The Filter tab's rows are made when the tab first shows (or once the media
// back end is up and the lists are filled), not with the window. Made then,
// the tab is the one made with the window: texts, hints, states and places,
// the stored choice on show, a pick made there stored; a window closed
// before it ever showed leaves the stored choices as they were.
TEST_F(MainWinTest, TheFilterTabIsMadeWhenFirstShownAndKeepsItsSettings) {
  auto clickTab = [](QWidget* window, const char* tabs, const char* page) {
    auto* pages = window->findChild<QTabWidget*>(QLatin1String(tabs));
    QTabBar* bar = pages->tabBar();
    const int index = pages->indexOf(window->findChild<QWidget*>(QLatin1String(page)));
    ASSERT_GE(index, 0) << page;
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
  };
  // A window whose media back end is up from the start makes the tab with
  // itself; a pick of the Matroska splitter made with the keyboard is stored.
  QString picked;
  QStringList madeWithTheWindow, keysWithTheWindow;
  {
    auto w = Start();
    ASSERT_NE(w->findChild<QComboBox*>(QStringLiteral("CB_SplitterMKV")), nullptr);
    clickTab(w.get(), "PageCtlFile", "TabFilter");
    auto* mkv = w->findChild<QComboBox*>(QStringLiteral("CB_SplitterMKV"));
    ASSERT_TRUE(mkv && mkv->count() >= 2);
    ASSERT_EQ(mkv->currentIndex(), 0);
    QTest::keyClick(mkv, Qt::Key_Down);
    ASSERT_EQ(mkv->currentIndex(), 1);
    ASSERT_EQ(w->FilterChoices()->Chosen(7), 1);
    picked = mkv->currentText();
    madeWithTheWindow = DescribeFilterTab(w.get());
    ASSERT_GT(madeWithTheWindow.size(), 100);
    keysWithTheWindow = KeyboardOrder(w.get());
    EXPECT_TRUE(w->close());
  }
  bool ready = false;
  TORVEWin::MediaBackEndReady = [&] { return ready; };
  // Closed before the back end came up, the tab never shown: not made, and
  // the stored pick stays.
  {
    TORVEWin w(0, uint32_t(getpid()));
    w.show();
    ASSERT_TRUE(RunEventsUntil([&] { return w.isVisible(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(w.findChild<QComboBox*>(QStringLiteral("CB_SplitterMKV")), nullptr);
    EXPECT_TRUE(w.close());
  }
  {
    TORVEWin w(0, uint32_t(getpid()));
    w.show();
    ASSERT_TRUE(RunEventsUntil([&] { return w.isVisible(); }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(w.findChild<QComboBox*>(QStringLiteral("CB_SplitterMKV")), nullptr);
    // Its first showing makes it, before it paints.
    clickTab(&w, "PageCtlFile", "TabFilter");
    auto* mkv = w.findChild<QComboBox*>(QStringLiteral("CB_SplitterMKV"));
    ASSERT_NE(mkv, nullptr);
    EXPECT_TRUE(mkv->isVisible());
    EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("BtnRecommendSplitter"))->isVisible());
    EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("ImgRefreshFilterList"))->isVisible());
    // The lists fill once the back end is up; the stored pick shows.
    ready = true;
    ASSERT_TRUE(RunEventsUntil([&] { return w.StartupDone(); }, 5000));
    EXPECT_EQ(mkv->currentText(), picked);
    EXPECT_EQ(DescribeFilterTab(&w).join('\n').toStdString(), madeWithTheWindow.join('\n').toStdString());
    EXPECT_EQ(KeyboardOrder(&w).join('\n').toStdString(), keysWithTheWindow.join('\n').toStdString());
    // The subtitle switch made with the window shows on the Video page.
    clickTab(&w, "PageCtlFilter", "TabFtrVideo");
    EXPECT_TRUE(w.findChild<QCheckBox*>(QStringLiteral("ChkLoadDirectVobSub"))->isVisible());
    clickTab(&w, "PageCtlFilter", "TabFtrSplitter");
    // A pick there is stored.
    QTest::keyClick(mkv, Qt::Key_Up);
    EXPECT_EQ(mkv->currentIndex(), 0);
    EXPECT_EQ(w.FilterChoices()->Chosen(7), 0);
    EXPECT_TRUE(w.close());
  }
  TORVEWin::MediaBackEndReady = nullptr;
  auto w = Start();
  EXPECT_EQ(w->findChild<QComboBox*>(QStringLiteral("CB_SplitterMKV"))->currentIndex(), 0);
}

// The video area's Filter Information submenu lists the player's filters
// anew each time it opens, also while the media back end is still coming up
// and the Filter tab's rows are not made: the items of an earlier opening go.
TEST_F(MainWinTest, TheVideoFilterSubmenuListsItsItemsOnceEachTimeItOpens) {
  bool ready = false;
  TORVEWin::MediaBackEndReady = [&] { return ready; };
  TORVEWin w(0, uint32_t(getpid()));
  w.show();
  ASSERT_TRUE(RunEventsUntil([&] { return w.isVisible(); }, 5000));
  ASSERT_EQ(w.findChild<QComboBox*>(QStringLiteral("CB_SplitterMKV")), nullptr);
  auto* video = w.findChild<QWidget*>(QStringLiteral("PanVideo"));
  auto* sub = w.findChild<QMenu*>(QStringLiteral("PvPlaybackFilters"));
  ASSERT_TRUE(video && sub);
  // Right click on the video, then the submenu opened by the keyboard.
  auto openSubmenu = [&] {
    const QPoint at = video->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, video->mapToGlobal(at));
    QApplication::sendEvent(video, &click);
    const auto popupOpen = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
    ASSERT_TRUE(RunEventsUntil([&] { return popupOpen() != nullptr; }, 5000));
    QMenu* popup = popupOpen();
    popup->setActiveAction(sub->menuAction());
    QTest::keyClick(popup, Qt::Key_Right);
    ASSERT_TRUE(RunEventsUntil([&] { return sub->isVisible(); }, 5000));
    while (QWidget* open = QApplication::activePopupWidget()) open->close();
  };
  QStringList first;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    openSubmenu();
    QStringList items;
    for (QAction* a : sub->actions())
      if (!a->isSeparator()) items << a->text();
    EXPECT_EQ(items.join(QLatin1Char('|')).toStdString(), "None");
  }
  EXPECT_EQ(w.findChild<QComboBox*>(QStringLiteral("CB_SplitterMKV")), nullptr);
  EXPECT_TRUE(w.close());
}

}  // namespace
}  // namespace orv
