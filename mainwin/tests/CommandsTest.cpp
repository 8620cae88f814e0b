// The main window's command table on the real form: every control that a
// row names and the form has reaches its handler with itself as sender
// (operations replaced by a recording spy); the window's own rows find all
// their controls; the shortcut table as one table, including the keys the
// window's key handler runs itself (Ctrl+9 is x10, not x9); the repeating
// buttons; the player-bar and 10-second bar layout.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QTreeWidget>

#include "controls/ImageButtons.h"
#include "mainwin/MainWin.h"
#include "mainwin/PlayerBarLayout.h"
#include "mainwin/tests/CommandTestAid.h"
#include "mainwin/tests/SpiedMainWindow.h"

namespace orv {
namespace {

class CommandsTest : public test::SpiedMainWindowTest {};

TEST_F(CommandsTest, EveryBoundControlReachesItsHandler) {
  int fired = 0;
  for (const CommandRow& row : w_->Commands().Rows()) {
    for (const QString& entry : row.controls) {
      const int colon = entry.indexOf(QLatin1Char(':'));
      const QString name = colon < 0 ? entry : entry.left(colon);
      CmdEvent event = row.event;
      if (colon >= 0) {
        ASSERT_TRUE(CmdEventFromName(entry.mid(colon + 1), &event)) << entry.toStdString();
      }
      if (event == CmdEvent::Custom) continue;
      QList<QObject*> controls = w_->findChildren<QObject*>(name);
      if (w_->objectName() == name) controls << w_.get();
      if (controls.isEmpty()) {
        // Controls another part of the window has not built are reported.
        EXPECT_TRUE(w_->UnboundCommands().contains(row.handler + QLatin1Char('/') + name)) << name.toStdString();
        continue;
      }
      for (QObject* control : controls) {
        calls_.clear();
        ASSERT_TRUE(test::FireControl(control, event)) << row.handler.toStdString() << " " << name.toStdString();
        EXPECT_TRUE(calls_.contains(row.handler + QStringLiteral("<-") + name))
            << row.handler.toStdString() << " from " << name.toStdString() << ": " << calls_.join(',').toStdString();
        ++fired;
      }
    }
  }
  EXPECT_GT(fired, 60);  // the loop reached the form (other parts add their rows)
}

TEST_F(CommandsTest, TheWindowsOwnRowsFindAllTheirControls) {
  // Controls of the browse pane and the clip strip that other parts build
  // are left out.
  const QStringList elsewhere = {"BtnFileListClose", "BtnHideClips", "BtnClipListClose", "PanFileMB"};
  const char* const own[] = {"PanPlay1MResize", "FirstTimerTimer", "PlayPosTimerTimer", "MmPlayClick", "MmPauseClick",
                             "MmStopClick", "MmHomeClick", "MmEndClick", "MmPriorClick", "BtnPriorMouseDown",
                             "MmPriorSecClick", "MmNextClick", "BtnNextMouseDown", "MmNextSecClick",
                             "MmGoToSelStartClick", "MmGoToSelEndClick", "MmSelectStreamClick", "MmExitClick",
                             "MmLanguageClick", "MmPlayMouseWheelSecClick", "MmPlayMouseWheelKeyClick",
                             "MmMouseWheelReverseClick", "PfBackgroundColorClick", "PfBgColorBlackClick"};
  for (const QString& missing : w_->UnboundCommands()) {
    const QString handler = missing.section(QLatin1Char('/'), 0, 0);
    const QString control = missing.section(QLatin1Char('/'), 1).section(QLatin1Char(':'), 0, 0);
    for (const char* name : own) {
      if (handler == QLatin1String(name)) {
        EXPECT_TRUE(elsewhere.contains(control)) << missing.toStdString();
      }
    }
  }
  // The About handler is bound to the About item only (when registered).
  if (const CommandRow* about = w_->Commands().Find(QStringLiteral("MmAboutClick"))) {
    EXPECT_EQ(about->controls, QStringList{QStringLiteral("MmAbout")});
  }
}

TEST_F(CommandsTest, ShortcutTable) {
  const auto ctrl = Qt::ControlModifier;
  const auto pad = Qt::KeypadModifier;
  struct Case {
    const char* item;
    QKeySequence key;
  };
  // Menu items with their key, and their popup copies.
  const Case menuKeys[] = {
      {"MmNewProject", QKeySequence(ctrl | Qt::Key_N)},
      {"PcNewProject", QKeySequence(ctrl | Qt::Key_N)},
      {"PjNewProject", QKeySequence(ctrl | Qt::Key_N)},
      {"MmOpenProject", QKeySequence(ctrl | Qt::Key_O)},
      {"MmSaveProject", QKeySequence(ctrl | Qt::Key_S)},
      {"MmSaveAsProject", QKeySequence(ctrl | Qt::ShiftModifier | Qt::Key_S)},
      {"PvProduceMda", QKeySequence(ctrl | Qt::Key_P)},
      {"MmPriorSec", QKeySequence(ctrl | Qt::Key_Left)},
      {"PpNextSec", QKeySequence(ctrl | Qt::Key_Right)},
      {"MmPrevKey", QKeySequence(ctrl | Qt::ShiftModifier | Qt::Key_K)},
      {"PpNextKey", QKeySequence(ctrl | Qt::Key_K)},
      {"MmSelStart", QKeySequence(Qt::AltModifier | Qt::Key_Left)},
      {"PpSelEnd", QKeySequence(Qt::AltModifier | Qt::Key_Right)},
      {"PvFullScreen", QKeySequence(Qt::AltModifier | Qt::Key_Return)},
      {"PvCloseFullScr", QKeySequence(Qt::Key_Escape)},
      {"PvFileList", QKeySequence(ctrl | Qt::Key_F)},
      {"PpClipList", QKeySequence(ctrl | Qt::Key_L)},
      {"PcEditSelClip", QKeySequence(ctrl | Qt::Key_E)},
      {"PcCutSelClips", QKeySequence(ctrl | Qt::Key_X)},
      {"PcDeleteSelClips", QKeySequence(Qt::Key_Delete)},
      {"PpHome", QKeySequence(Qt::Key_Home)},
      {"PpNext", QKeySequence(Qt::Key_Right)},
      {"PvVolumeDown", QKeySequence(Qt::Key_Down)},
      {"PpAudioMute", QKeySequence(Qt::Key_M)},
      {"SdSpeedUp", QKeySequence(ctrl | Qt::Key_Up)},
      {"MmSpeedDown", QKeySequence(ctrl | Qt::Key_Down)},
      {"PpSpeedToggle", QKeySequence(ctrl | pad | Qt::Key_0)},
      {"ZmZoomIn", QKeySequence(ctrl | pad | Qt::Key_Plus)},
      {"MmZoomOut", QKeySequence(ctrl | pad | Qt::Key_Minus)},
      {"PvZoomToggle", QKeySequence(ctrl | Qt::Key_Return)},
      {"MmSpeed1", QKeySequence(ctrl | pad | Qt::Key_1)},
      {"SdSpeed8", QKeySequence(ctrl | pad | Qt::Key_8)},
      {"MmSpeed10", QKeySequence(ctrl | pad | Qt::Key_9)},
      {"PvSpeed10", QKeySequence(ctrl | pad | Qt::Key_9)},
      {"MmPlay", QKeySequence()},
      {"MmAbout", QKeySequence()},
  };
  for (const Case& c : menuKeys) {
    auto* a = w_->findChild<QAction*>(QLatin1String(c.item));
    ASSERT_NE(a, nullptr) << c.item;
    EXPECT_EQ(a->shortcut(), c.key) << c.item << " has " << a->shortcut().toString().toStdString();
  }
  // A popup's own keys work only inside the control that carries it.
  auto* home = w_->findChild<QAction*>(QStringLiteral("PpHome"));
  EXPECT_EQ(home->shortcutContext(), Qt::WidgetWithChildrenShortcut);
  EXPECT_TRUE(w_->findChild<QWidget*>(QStringLiteral("PanPlay1B"))->actions().contains(home));

  // Keys of the window's key handler: digits and plus/minus of the main
  // keyboard with Ctrl, whatever shows.
  struct KeyCase {
    int key;
    Qt::KeyboardModifiers mods;
    const char* expected;  // handler<-item, or "" for nothing
  };
  w_->Commands().Add(QStringLiteral("MmSpeed1Click"),
                     {QStringLiteral("PpSpeed1"), QStringLiteral("PpSpeed8"), QStringLiteral("PpSpeed10")},
                     CmdEvent::Click, [](QObject*) {});
  w_->Commands().Add(QStringLiteral("MmSpeedToggleClick"), {QStringLiteral("PpSpeedToggle")}, CmdEvent::Click,
                     [](QObject*) {});
  w_->Commands().Add(QStringLiteral("MmZoomInClick"), {QStringLiteral("PpZoomIn")}, CmdEvent::Click, [](QObject*) {});
  w_->Commands().Add(QStringLiteral("MmNewProjectClick"), {QStringLiteral("MmNewProject")}, CmdEvent::Click,
                     [](QObject*) {});
  const KeyCase keys[] = {
      {Qt::Key_1, ctrl, "MmSpeed1Click<-PpSpeed1"},
      {Qt::Key_8, ctrl, "MmSpeed1Click<-PpSpeed8"},
      {Qt::Key_9, ctrl, "MmSpeed1Click<-PpSpeed10"},
      {Qt::Key_0, ctrl, "MmSpeedToggleClick<-PpSpeedToggle"},
      {Qt::Key_Equal, ctrl, "MmZoomInClick<-PpZoomIn"},
      {Qt::Key_9, Qt::NoModifier, ""},
      {Qt::Key_N, ctrl, ""},  // the shown main menu runs its own key
  };
  for (const KeyCase& k : keys) {
    calls_.clear();
    w_->HandleFormKeyDown(k.key, k.mods);
    EXPECT_EQ(calls_, *k.expected ? QStringList{QLatin1String(k.expected)} : QStringList()) << k.expected;
  }
  // In the compact view the key handler replays the main menu's keys once.
  w_->menuBar()->hide();
  calls_.clear();
  w_->HandleFormKeyDown(Qt::Key_N, ctrl);
  EXPECT_EQ(calls_, QStringList{QStringLiteral("MmNewProjectClick<-MmNewProject")});
  calls_.clear();
  w_->HandleFormKeyDown(Qt::Key_F, ctrl);
  EXPECT_EQ(calls_, QStringList{QStringLiteral("MmFileListClick<-MmFileList")});
}

TEST_F(CommandsTest, HeldButtonsRepeatAtTheirIntervalsAfterOneStepAtThePress) {
  for (const auto& [name, interval] : {std::pair{"BtnPrior", 30}, {"BtnNext", 30}, {"BtnPrevKey", 300},
                                        {"BtnNextKey", 300}}) {
    auto* b = dynamic_cast<ImageButtonBase*>(w_->findChild<QWidget*>(QLatin1String(name)));
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->TimerMouseDownInterval, interval) << name;
  }
  // The press itself steps once; each repeat steps again.
  auto* prior = w_->findChild<QWidget*>(QStringLiteral("BtnPrior"));
  calls_.clear();
  test::SendMouse(prior, QEvent::MouseButtonPress, Qt::LeftButton);
  test::FireControl(prior, CmdEvent::RepeatMouseDown);
  test::FireControl(prior, CmdEvent::RepeatMouseDown);
  test::SendMouse(prior, QEvent::MouseButtonRelease, Qt::LeftButton);
  EXPECT_EQ(calls_.filter(QStringLiteral("Prior")),
            (QStringList{"BtnPriorMouseDown<-BtnPrior", "MmPriorClick<-BtnPrior", "MmPriorClick<-BtnPrior"}));
}

TEST(PlayerBarLayout, TenSecondBarBetweenItsGroups) {
  struct Case {
    int barWidth, limit;
    int speedLeft, zoomRightGap, seekWidth;  // -1: not checked
  };
  // Four group controls 200 pixels wide together (50 each), captions 50.
  const Case cases[] = {
      {1200, 600, 129, 125, 600},  // free width 834: a = 117, the bar about the limit wide
      {1200, 0, 12, 8, -1},
      {1200, 100, 12, 8, -1},  // 100 or less is no limit
      {1200, 900, 12, 8, -1},  // not below the free width
      {300, 0, 12, 8, 40},     // narrow: the bar keeps 40 pixels
  };
  for (const Case& c : cases) {
    SeekRowInput in;
    in.barWidth = c.barWidth;
    in.limit = c.limit;
    in.speedBgWidth = in.speedToggleWidth = in.zoomBgWidth = in.zoomToggleWidth = 50;
    in.priorCapWidth = 50;
    const SeekRowPlacement p = LayoutSeek2Row(in);
    SCOPED_TRACE(testing::Message() << c.barWidth << "/" << c.limit);
    EXPECT_EQ(p.speedBgLeft, c.speedLeft);
    EXPECT_EQ(c.barWidth - (p.zoomBgLeft + 50), c.zoomRightGap);
    EXPECT_EQ(p.speedToggleLeft, p.speedBgLeft + 50);
    EXPECT_EQ(p.zoomToggleLeft, p.zoomBgLeft - 50);
    EXPECT_EQ(p.seekLeft, p.priorCapLeft + 50 + 5);
    EXPECT_EQ(p.seekWidth, std::max(p.nextCapLeft - p.seekLeft - 5, 40));
    if (c.seekWidth >= 0) {
      EXPECT_EQ(p.seekWidth, c.seekWidth);
    }
  }
}

TEST_F(CommandsTest, PlayerBarShowsTimeAndVolumeWholeAtTheNarrowestPlayer) {
  w_->resize(600 + 20, 500);
  w_->show();
  auto* pane = w_->findChild<QWidget*>(QStringLiteral("PanFileMM"));
  pane->hide();
  QApplication::processEvents();
  auto* bar = w_->findChild<QWidget*>(QStringLiteral("PanPlay1B"));
  auto* time = w_->findChild<QWidget*>(QStringLiteral("CurrentTimeCap"));
  auto* volume = w_->findChild<QWidget*>(QStringLiteral("VolumeMedia"));
  for (QWidget* child : {time, volume}) {
    const QRect inBar(child->mapTo(bar, QPoint(0, 0)), child->size());
    EXPECT_TRUE(bar->rect().contains(inBar)) << child->objectName().toStdString();
  }
  EXPECT_GE(time->width(), time->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.00/00:00:00.00")));
  // Buttons that show stay inside the bar and do not overlap.
  QList<QRect> shown;
  for (int i = 0; i < kBtnListCount; ++i) {
    auto* b = bar->findChild<QWidget*>(QLatin1String(BtnListControlName(i)));
    ASSERT_NE(b, nullptr) << BtnListControlName(i);
    if (b->isHidden()) continue;
    EXPECT_TRUE(bar->rect().contains(b->geometry())) << BtnListControlName(i);
    for (const QRect& r : shown) EXPECT_FALSE(r.intersects(b->geometry())) << BtnListControlName(i);
    shown << b->geometry();
  }
  EXPECT_GT(shown.size(), 10);
}

TEST_F(CommandsTest, BrowseColourSchemes) {
  struct Case {
    const char* item;
    int scheme;
    bool treeLight;
  };
  const Case cases[] = {{"PfBgColorWhite", 1, true},
                        {"PfBgColorLightGrey", 2, false},
                        {"PfBgColorDarkGray", 4, false},
                        {"PfBgColorBlack", 0, false}};
  w_->Commands().Spy = nullptr;
  for (const Case& c : cases) {
    test::FireControl(w_->findChild<QAction*>(QLatin1String(c.item)), CmdEvent::Click);
    EXPECT_EQ(w_->BrowseScheme(), c.scheme) << c.item;
    // The tree's empty corner shows its background: white only in the white scheme.
    auto* tree = w_->findChild<QTreeWidget*>(QStringLiteral("JDirTree"));
    ASSERT_NE(tree, nullptr);
    tree->resize(120, 200);
    const QImage drawn = tree->viewport()->grab().toImage();
    EXPECT_EQ(QColor(drawn.pixel(drawn.width() - 2, drawn.height() - 2)),
              c.treeLight ? QColor(Qt::white) : QColor(0x30, 0x30, 0x30))
        << c.item;
    test::FireControl(w_->findChild<QMenu*>(QStringLiteral("PfBackgroundColor")), CmdEvent::Click);
    EXPECT_TRUE(w_->findChild<QAction*>(QLatin1String(c.item))->isChecked()) << c.item;
  }
  // A sender that is none of the five items gives the dark scheme.
  w_->SetBrowseColor(nullptr);
  EXPECT_EQ(w_->BrowseScheme(), 0);
}

}  // namespace
}  // namespace orv
