// The main window's wiring as a user meets it, offscreen: restored view
// settings reach the player, the produce buttons follow what there is to
// produce, the hide-title command is usable in the compact view, the browse
// pane is dragged wider and keeps its width and file-size unit, the add-clip
// texts keep the insert mode, the close question is the project's own, the
// menu keys reach their commands while a seek bar has the focus, the popup
// menus' items work before the popups first open and all show when they do,
// and the secondary windows follow the main window when it is minimized.
#include <gtest/gtest.h>

#include <map>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWheelEvent>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

#include "controls/DirTree.h"
#include "dialogs/OptionsWin.h"
#include "controls/KsTrackBar.h"
#include "foundation/MessageBoxes.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/SubWindowSync.h"
#include "mainwin/WindowSettings.h"
#include "player/PlayerSplitterHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/ClipItem.h"
#include "project/ClipList.h"
#include "project/ClipTile.h"
#include "project/Project.h"
#include "dialogs/MyMsgBox.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/TempDir.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

using test::RunEventsUntil;

class MainWinWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureUiApp();
    previous_ = SetMessageBoxPresenter([](QWidget*, const QString&, const QString&, uint32_t) { return IDNO; });
    TORVEWin::QuestionHook = [this](const QString&, const QString& text, const QString&, const QString&,
                                    const QString&, uint32_t) {
      questions_ << text;
      return answer_;
    };
    StartCommandLine.clear();
    RestartAfterClose = false;
  }
  void TearDown() override {
    TORVEWin::QuestionHook = nullptr;
    TORVEWin::ClipQuestionHook = nullptr;
    TORVEWin::ProjectDialogHook = nullptr;
    SetMessageBoxPresenter(previous_);
    RestartAfterClose = false;
  }
  // A window whose player calls of the View tab are recorded, shown and
  // through its start-up.
  std::unique_ptr<TORVEWin> Start() {
    auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
    auto& c = w->PlayerCalls();
    c.SetColorControls = [this](SDXMediaPlayClass*, int32_t b, int32_t ct, int32_t h, int32_t s) {
      calls_ << QStringLiteral("colour %1 %2 %3 %4").arg(b).arg(ct).arg(h).arg(s);
    };
    c.SetRotation = [this](SDXMediaPlayClass*, bool rotate, int32_t mode, bool, int32_t aspect, bool mirror,
                           bool flip) {
      calls_ << QStringLiteral("rotation %1 %2 %3 %4 %5").arg(rotate).arg(mode).arg(aspect).arg(mirror).arg(flip);
    };
    c.SetRotateFormats = [this](SDXMediaPlayClass*, uint32_t mask) { calls_ << QStringLiteral("formats %1").arg(mask); };
    c.SetKeepAspect = [this](SDXMediaPlayClass*, bool on) { calls_ << QStringLiteral("letterbox %1").arg(on); };
    w->show();
    EXPECT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 5000));
    return w;
  }
  template <typename T>
  static T* Find(QObject* w, const char* name) {
    T* c = w->findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // Clicks a menu item the way its menu does when the user picks it.
  static void Pick(QObject* w, const char* item) {
    QAction* a = Find<QAction>(w, item);
    ASSERT_NE(a, nullptr);
    a->trigger();
  }
  static void OpenMenu(QObject* w, const char* menu) {
    QMenu* m = Find<QMenu>(w, menu);
    ASSERT_NE(m, nullptr);
    emit m->aboutToShow();
  }

  test::IsolatedEnv env_;
  MessageBoxPresenter previous_;
  QStringList calls_, questions_;
  int answer_ = 0;
};

TEST_F(MainWinWiringTest, RestoredViewSettingsReachThePlayer) {
  {
    auto w = Start();
    QTest::mouseClick(Find<QToolButton>(w.get(), "Btn_Rotate_L"), Qt::LeftButton);
    Find<TKsTrackBar>(w.get(), "TrackBarVBrightness")->SetPosition(150);
    Find<QCheckBox>(w.get(), "ChkARMode_LetterBox")->click();
    RestartAfterClose = true;
    ASSERT_TRUE(w->close());
  }
  RestartAfterClose = false;
  calls_.clear();
  auto w = Start();
  // One call each, with the restored states: turned left (mode 2), the
  // brightness as stored, letterbox on, the default formats.
  EXPECT_TRUE(calls_.contains(QStringLiteral("rotation 1 2 0 0 0"))) << calls_.join('|').toStdString();
  EXPECT_TRUE(calls_.contains(QStringLiteral("colour 150 100 100 100"))) << calls_.join('|').toStdString();
  EXPECT_TRUE(calls_.contains(QStringLiteral("letterbox 1"))) << calls_.join('|').toStdString();
  EXPECT_TRUE(Find<QToolButton>(w.get(), "Btn_Rotate_L")->isChecked());
  // Applied once: the next start has nothing to restore.
  w.reset();
  calls_.clear();
  auto again = Start();
  EXPECT_FALSE(calls_.contains(QStringLiteral("rotation 1 2 0 0 0")));
}

TEST_F(MainWinWiringTest, ProduceAndPreviewButtonsFollowWhatThereIsToProduce) {
  auto w = Start();
  const char* const buttons[] = {"BtnProduceMda", "BtnProduceMda2", "BtnPreviewSelection"};
  for (const char* b : buttons) EXPECT_FALSE(Find<QWidget>(w.get(), b)->isEnabled()) << b;
  test::TempDir dir;
  dir.write("a.mp4", "x");
  auto* clip = new SClipItem;
  clip->SetFileName(QString::fromStdString(dir.file("a.mp4")));
  clip->SetTotalTime(5000);
  clip->SetEndTime(1000);
  w->ClipList()->Add(clip);
  EXPECT_TRUE(Find<QWidget>(w.get(), "BtnProduceMda")->isEnabled());
  EXPECT_TRUE(Find<QWidget>(w.get(), "BtnProduceMda2")->isEnabled());
  EXPECT_FALSE(Find<QWidget>(w.get(), "BtnPreviewSelection")->isEnabled());  // no file open
  // Emptied through the clip menu's Clear: nothing to produce again.
  TORVEWin::ClipQuestionHook = [](const QString&) { return 134501; };
  Pick(w.get(), "MmClearClipList");
  ASSERT_EQ(w->ClipList()->GetCount(), 0);
  for (const char* b : buttons) EXPECT_FALSE(Find<QWidget>(w.get(), b)->isEnabled()) << b;
}

TEST_F(MainWinWiringTest, HideTitleIsUsableOnlyInTheCompactView) {
  auto w = Start();
  QAction* hide = Find<QAction>(w.get(), "MmHideTitle");
  // The popups carry the item too, so it is at hand without the main menu.
  for (const char* view : {"PpView", "PvView"}) {
    OpenMenu(w.get(), view);
    EXPECT_TRUE(Find<QMenu>(w.get(), view)->actions().contains(hide)) << view;
  }
  EXPECT_FALSE(hide->isEnabled());
  // The compact view: the pane and the main menu hidden by the bar's button.
  QTest::mouseClick(Find<QWidget>(w.get(), "BtnHideFile"), Qt::LeftButton);
  ASSERT_TRUE(w->menuBar()->isHidden());
  OpenMenu(w.get(), "PvView");
  ASSERT_TRUE(hide->isEnabled());
  hide->trigger();
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  hide->trigger();  // gone already: nothing changes
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  // Minimized it has its title again.
  w->showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(MainWinWiringTest, BrowsePaneDraggedWiderKeepsItsWidthAndFileSizeUnit) {
  int dragged = 0;
  {
    auto w = Start();
    w->resize(1200, 700);
    QApplication::processEvents();
    auto* split = Find<QSplitter>(w.get(), "SplFile");
    QWidget* pane = Find<QWidget>(w.get(), "PanFileMM");
    const int before = pane->width();
    QSplitterHandle* handle = split->handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
    QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(120, 0)), handle->mapToGlobal(QPointF(grip + QPoint(120, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grip + QPoint(120, 0));
    dragged = pane->width();
    EXPECT_GE(dragged, before + 100);
    // Dragging far to the left stops at the narrowest pane.
    split->setSizes({10, split->width() - 10});
    EXPECT_GE(pane->width(), 250);
    split->setSizes({dragged, split->width() - dragged});
    Pick(w.get(), "PfFileSizeMB");
    ASSERT_EQ(w->DirTree()->FileSizeUnit(), 1);
  }
  // Stored as dragged; a screen wide enough gives it back whole (the
  // offscreen screen is narrower, so the window clamps it there).
  WindowSettingsEnv wide;
  wide.screen = QSize(1920, 1080);
  wide.desktop = wide.workArea = QRect(0, 0, 1920, 1080);
  EXPECT_EQ(LoadWindowSettings(0, wide).paneWidth, dragged);
  auto w = Start();
  EXPECT_GE(Find<QWidget>(w.get(), "PanFileMM")->width(), 250);
  EXPECT_EQ(w->DirTree()->FileSizeUnit(), 1);
}

TEST_F(MainWinWiringTest, AddClipTextsKeepTheInsertModeThroughALanguageChange) {
  auto w = Start();
  Pick(w.get(), "MmAddClipInsertMode");
  ASSERT_TRUE(w->ClipList()->InsertMode());
  const QString insertText = Find<QAction>(w.get(), "MmAddClip")->text();
  ASSERT_NE(insertText, QString());
  // Every caption set again, as after picking a language.
  w->SetTexts();
  EXPECT_EQ(Find<QAction>(w.get(), "MmAddClip")->text(), insertText);
  EXPECT_TRUE(Find<QAction>(w.get(), "MmAlwaysAddClip")->isVisible());
  Pick(w.get(), "MmAddClipAddMode");
  EXPECT_NE(Find<QAction>(w.get(), "MmAddClip")->text(), insertText);
  EXPECT_FALSE(Find<QAction>(w.get(), "MmAlwaysAddClip")->isVisible());
}

TEST_F(MainWinWiringTest, CloseAsksTheProjectQuestionAndSavesWithTheProjectExtension) {
  test::TempDir dir;
  dir.write("trip.mp4", "x");
  auto w = Start();
  auto* clip = new SClipItem;
  clip->SetFileName(QString::fromStdString(dir.file("trip.mp4")));
  clip->SetTotalTime(5000);
  clip->SetEndTime(1000);
  w->ClipList()->Add(clip);
  // Cancel keeps the window and its clips.
  answer_ = 134503;
  EXPECT_FALSE(w->close());
  ASSERT_EQ(questions_.size(), 1);
  EXPECT_TRUE(questions_[0].startsWith(QStringLiteral("Project File name : Untitled"))) << questions_[0].toStdString();
  EXPECT_EQ(w->ClipList()->GetCount(), 1);
  // Yes saves under the name typed, with the project extension added.
  QString proposed;
  TORVEWin::ProjectDialogHook = [&](bool save, const QString&, const QString& folder, const QString& name) {
    proposed = folder + name;
    return save ? QString::fromStdString(dir.file("my.trip")) : QString();
  };
  answer_ = 134501;
  EXPECT_TRUE(w->close());
  EXPECT_TRUE(proposed.endsWith(QStringLiteral("/trip"))) << proposed.toStdString();
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir.file("my.trip.orveproj"))));
}

// A saved project whose only clip the user deleted: File > Quit asks whether
// to delete the project file, which still holds that clip. Return keeps the
// file; Yes moves it to the trash, from where it can be taken back.
TEST_F(MainWinWiringTest, QuitKeepsAnEmptiedProjectFileOnReturnAndTrashesItOnYes) {
  TORVEWin::QuestionHook = nullptr;  // the real boxes, answered through their buttons and keys
  test::TempDir dir;
  dir.write("trip.mp4", "x");
  const QString file = QString::fromStdString(dir.file("trip.orveproj"));
  const QString trashed = QString::fromStdString(env_.dataHome()) + QStringLiteral("/Trash/files/trip.orveproj");
  struct Case {
    const char* answer;
    bool pressReturn;  // else the Yes button is clicked
    bool kept;
  } const cases[] = {{"Return", true, true}, {"Yes", false, false}};
  for (const Case& c : cases) {
    QFile::remove(trashed);
    {
      SClipList list;
      SOrveProject project;
      project.ClipList = &list;
      auto* clip = new SClipItem;
      clip->SetFileName(QString::fromStdString(dir.file("trip.mp4")));
      clip->SetTotalTime(5000);
      clip->SetEndTime(1000);
      list.Add(clip);
      ASSERT_TRUE(project.SaveToFile(file));
    }
    const QByteArray saved = [&] {
      QFile f(file);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    auto w = Start();
    ASSERT_TRUE(w->OpenProjectFile(file));
    ASSERT_EQ(w->ClipList()->GetCount(), 1);
    QStringList asked;
    bool defaultWasNo = false;
    test::ModalAnswerer answerer([&](QWidget* modal) {
      auto* box = dynamic_cast<TMyMsgBoxWin*>(modal);
      if (!box) return false;
      asked << box->Msg->text();
      if (!box->Msg->text().contains(QStringLiteral("delete its project file"))) {
        box->Btn[0]->click();  // yes, delete the clip
        return true;
      }
      defaultWasNo = box->Btn[1]->isDefault() && !box->Btn[0]->isDefault();
      if (c.pressReturn) {
        QTest::keyClick(box, Qt::Key_Return);
      } else {
        QTest::mouseClick(box->Btn[0], Qt::LeftButton);
      }
      return true;
    });
    // The tile is clicked and deleted with the Delete key; then File > Quit.
    TMovieClip2* tile = w->ClipList()->GetItem(0)->Tile();
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : Find<QWidget>(w.get(), "ScrBoxClips");
    QTest::keyClick(focused, Qt::Key_Delete);
    ASSERT_EQ(w->ClipList()->GetCount(), 0) << asked.join("\n---\n").toStdString();
    Pick(w.get(), "MmExit");
    ASSERT_EQ(asked.size(), 2) << asked.join("\n---\n").toStdString();
    EXPECT_TRUE(defaultWasNo) << c.answer;
    EXPECT_FALSE(w->isVisible()) << c.answer;
    EXPECT_EQ(QFileInfo::exists(file), c.kept) << c.answer;
    // Deleted, it lies in the trash as it was.
    EXPECT_EQ(QFileInfo::exists(trashed), !c.kept) << c.answer;
    const QString now = c.kept ? file : trashed;
    QFile f(now);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.answer;
    EXPECT_EQ(f.readAll(), saved) << c.answer;
  }
}

TEST_F(MainWinWiringTest, MenuKeysWinOverTheSeekBarExceptItsOwnKeys) {
  auto w = Start();
  w->activateWindow();
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(RunEventsUntil([&] { return QApplication::activeWindow() == w.get(); }, 2000));
  auto* seek = Find<TKsTrackBar>(w.get(), "SeekTrack");
  seek->setEnabled(true);
  seek->setFocus();
  ASSERT_TRUE(RunEventsUntil([&] { return seek->hasFocus(); }, 2000));
  QAction* mute = Find<QAction>(w.get(), "PpAudioMute");
  ASSERT_TRUE(mute->isEnabled());
  ASSERT_TRUE(seek->actions().contains(mute));
  QStringList ran;
  w->Commands().Spy = [&ran](const QString& handler, const CmdArgs&) {
    ran << handler;
    return true;
  };
  struct KeyCase {
    Qt::Key key;
    const char* handler;  // the command the key runs; none: the bar keeps it
  };
  const KeyCase cases[] = {
      // Up and Down are the volume keys the Play menu shows.
      {Qt::Key_M, "MmAudioMuteClick"}, {Qt::Key_Up, "MmVolumeUpClick"}, {Qt::Key_Down, "MmVolumeDownClick"},
      {Qt::Key_Left, nullptr},         {Qt::Key_Home, nullptr},
  };
  for (const KeyCase& c : cases) {
    ran.clear();
    QTest::keyClick(seek, c.key);
    if (c.handler) {
      EXPECT_TRUE(ran.contains(QLatin1String(c.handler))) << c.key << ": " << ran.join(',').toStdString();
    } else {
      EXPECT_FALSE(ran.contains(QStringLiteral("MmVolumeUpClick")) || ran.contains(QStringLiteral("MmVolumeDownClick")))
          << c.key << ": " << ran.join(',').toStdString();
    }
  }
  w->Commands().Spy = nullptr;
}

// A popup's items go into it as it first opens, but work from the start:
// their keys run their commands while no menu was ever opened, and each
// popup, opened by its control as a user opens it, shows every item once,
// in order, with its text and check, however often it opens.
TEST_F(MainWinWiringTest, PopupItemsWorkBeforeTheirMenuOpensAndAllShowWhenItDoes) {
  auto w = Start();
  w->activateWindow();
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(RunEventsUntil([&] { return QApplication::activeWindow() == w.get(); }, 2000));
  QStringList ran;
  w->Commands().Spy = [&ran](const QString& handler, const CmdArgs&) {
    ran << handler;
    return true;
  };

  // Keys of popup items, each while the focus is in the popup's control.
  struct KeyCase {
    const char* focus;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* handler;
  };
  const KeyCase keys[] = {
      {"SeekTrack", Qt::Key_M, Qt::NoModifier, "MmAudioMuteClick"},
      {"ScrBoxVideo", Qt::Key_Escape, Qt::NoModifier, "MmCloseFullScrClick"},
      {"ClipListBar", Qt::Key_C, Qt::ControlModifier, "MmCopySelClipsClick"},
  };
  for (const char* popup : {"PopupPlay", "PopupVideo", "PopupClip"})
    ASSERT_TRUE(Find<QMenu>(w.get(), popup)->actions().isEmpty()) << popup << " was filled before it opened";
  for (const KeyCase& k : keys) {
    auto* focus = Find<QWidget>(w.get(), k.focus);
    focus->setEnabled(true);
    focus->setFocus();
    ASSERT_TRUE(RunEventsUntil([&] { return focus->hasFocus(); }, 2000)) << k.focus;
    ran.clear();
    QTest::keyClick(focus, k.key, k.mods);
    EXPECT_TRUE(ran.contains(QLatin1String(k.handler))) << k.focus << ": " << ran.join(',').toStdString();
  }
  w->Commands().Spy = nullptr;

  // Each popup opened by its control: a right click, the menu key, or a
  // click on the panel that shows the rate or zoom.
  enum class Opening { RightClick, MenuKey, Click };
  struct PopupCase {
    const char* popup;
    const char* control;
    Opening opening;
    const char* items;    // the named items in order, "-" a separator
    const char* checked;  // an item checked as the menu shows, or none
    const char* twin;     // an item whose text is its main-menu twin's, or none
  };
  const PopupCase popups[] = {
      {"PopupClip", "ClipListBar", Opening::RightClick,
       "PcNewProject|-|PcEditSelClip|PcCutSelClips|PcCopySelClips|PcPasteClips|PcDeleteSelClips|PcClearClipList|-|"
       "PcPreviewSelClip|PcUnlinkClip|PcClipProperties|PcControlItem",
       nullptr, "PcEditSelClip"},
      {"PopupProject", "PanFileMB", Opening::MenuKey,
       "PjNewProject|PjOpenProject|PjSaveProject|PjSaveAsProject|-|PjProduceMda|-|PjRefreshFileList", nullptr,
       "PjSaveProject"},
      {"PopupZoom", "MovieTimeBar", Opening::RightClick, "PzTimeZoomIn|PzTimeZoomOut|PzTimeZoomFit", nullptr, nullptr},
      {"PopupFile", "FileListV", Opening::MenuKey,
       "PfOpenFile|-|PfCopyFile|PfMoveFile|PfDeleteFile|-|PfReconstructMedia|-|PfRefreshFileList|PfFileSizeUnitItem|"
       "PfBackgroundColorItem",
       nullptr, nullptr},
      {"PopupPlay", "PanPlay1B", Opening::RightClick,
       "PpMediaClose|-|PpStop|PpPause|PpPlay|-|PpHome|PpPrior|PpPriorSec|PpNext|PpNextSec|PpEnd|-|"
       "PpSelectStreamItem|PpAudioMainItem|PpSpeedMainItem|PpZoomMainItem|PpControlItem|-|PpShowKeyframe|PpPrevKey|"
       "PpNextKey|-|PpSelStart|PpSelEnd|PpGoToSelStart|PpGoToSelEnd|-|PpAddClip|PpAlwaysAddClip|PpUnlinkClip|"
       "PpCopyClip|PpPreviewSelection|PpProduceMda|-|PpViewItem",
       nullptr, "PpPrevKey"},
      {"PopupVideo", "ScrBoxVideo", Opening::MenuKey,
       "PvMediaClose|PvPause|PvPlay|-|PvFullScreen|PvCloseFullScr|-|PvSelectStreamItem|PvPlaybackFiltersItem|"
       "PvFilterPinInfo|PvAudioMainItem|PvSpeedMainItem|PvZoomMainItem|PvControlItem|-|PvAddClip|PvAlwaysAddClip|"
       "PvUnlinkClip|PvCopyClip|PvPreviewSelection|PvProduceMda|-|PvViewItem",
       nullptr, "PvFullScreen"},
      {"SpeedPopup", "PanCurrSpeed", Opening::Click,
       "SdSpeed0_1|SdSpeed0_2|SdSpeed0_3|SdSpeed0_5|SdSpeed1|SdSpeed1_5|SdSpeed2|SdSpeed2_5|SdSpeed3|SdSpeed4|"
       "SdSpeed5|SdSpeed6|SdSpeed7|SdSpeed8|SdSpeed10|SdSpeed15|SdSpeed20|SdSpeed25|SdSpeed30|SdSpeed40|SdSpeed60|"
       "SdSpeed90|-|SdSpeedAlwaysSkipFrame20|SdSpeedAlwaysSkipFrame4|SdSpeedAllowFrameSkip4|SdSpeedAllowFrameSkip2|-|"
       "SdSpeedUp|SdSpeedDown|SdSpeedToggle",
       "SdSpeed1", "SdSpeedUp"},
      {"ZoomPopup", "PanCurrZoom", Opening::Click,
       "ZmZoom2000|ZmZoom1000|ZmZoom800|ZmZoom600|ZmZoom400|ZmZoom200|ZmZoom150|ZmZoom100|ZmZoomFit|ZmZoomFit100|-|"
       "ZmZoomIn|ZmZoomOut|ZmZoomToggle",
       nullptr, "ZmZoomIn"},
  };
  const auto openPopup = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
  for (const PopupCase& c : popups) {
    SCOPED_TRACE(c.popup);
    auto* menu = Find<QMenu>(w.get(), c.popup);
    auto* control = Find<QWidget>(w.get(), c.control);
    ASSERT_TRUE(menu && control);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const QPoint at(4, 4);
      switch (c.opening) {
        case Opening::RightClick: {
          QContextMenuEvent click(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
          QApplication::sendEvent(control, &click);
          break;
        }
        case Opening::MenuKey: {
          QContextMenuEvent key(QContextMenuEvent::Keyboard, at, control->mapToGlobal(at));
          QApplication::sendEvent(control, &key);
          break;
        }
        case Opening::Click: QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at); break;
      }
      ASSERT_TRUE(RunEventsUntil([&] { return openPopup() == menu; }, 5000));
      QStringList shown;
      for (QAction* a : menu->actions())
        shown << (a->isSeparator() && a->objectName().isEmpty() ? QStringLiteral("-") : a->objectName());
      EXPECT_EQ(shown.join(QLatin1Char('|')).toStdString(), c.items);
      for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) {
          EXPECT_FALSE(a->text().isEmpty()) << a->objectName().toStdString();
        }
      }
      if (c.checked) {
        EXPECT_TRUE(Find<QAction>(w.get(), c.checked)->isChecked()) << c.checked;
      }
      if (c.twin) {
        const QString twin = QStringLiteral("Mm") + QString::fromLatin1(c.twin).mid(2);
        EXPECT_EQ(Find<QAction>(w.get(), c.twin)->text(), w->findChild<QAction*>(twin)->text()) << c.twin;
      }
      menu->close();
      ASSERT_TRUE(RunEventsUntil([&] { return !menu->isVisible(); }, 5000));
    }
  }

  // A submenu of a popup fills as it opens from its popup by the keyboard.
  auto* play = Find<QMenu>(w.get(), "PopupPlay");
  auto* audio = Find<QMenu>(w.get(), "PpAudioMain");
  ASSERT_TRUE(play && audio);
  play->popup(QPoint(0, 0));
  ASSERT_TRUE(RunEventsUntil([&] { return openPopup() == play; }, 5000));
  play->setActiveAction(audio->menuAction());
  QTest::keyClick(play, Qt::Key_Right);
  ASSERT_TRUE(RunEventsUntil([&] { return audio->isVisible(); }, 5000));
  QStringList items;
  for (QAction* a : audio->actions()) items << a->objectName();
  EXPECT_EQ(items.join(QLatin1Char('|')).toStdString(), "PpAudioMute|PpVolumeUp|PpVolumeDown");
  while (QWidget* open = QApplication::activePopupWidget()) open->close();
}

TEST_F(MainWinWiringTest, PlayerCallbacksAreTheWindowsOwn) {
  auto w = Start();
  SDXMediaPlayClass* p = w->Player();
  // The keyframe holder reaches the open path's rebuild offer.
  ASSERT_TRUE(w->KeyHolderSource);
  EXPECT_EQ(w->KeyHolderSource(), w->SeekKeys());
  ASSERT_TRUE(w->RecommendedFiltersMissing);
  // Skip state comes from the splitter hooks; another player gets nothing.
  int32_t saved[2] = {0, 0};
  GetLavHookState(saved, 2);
  const int32_t on[2] = {1, 1};
  SetLavHookState(on, 2);
  bool f1 = false, f2 = false;
  p->OnGetSkipState(p, &f1, &f2);
  EXPECT_TRUE(f1);
  EXPECT_TRUE(f2);
  SDXMediaPlayClass other(2);
  f1 = f2 = false;
  p->OnGetSkipState(&other, &f1, &f2);
  EXPECT_FALSE(f1 || f2);
  EXPECT_FALSE(p->OnSkipNeeded(&other, 20.0f));
  EXPECT_FALSE(p->OnUpdateSkip(&other, 0, 20.0f, &f1, &f2));
  SetLavHookState(saved, 2);
  // The colour bars work, and show their values, only when the renderer took
  // the colour settings (kind 4) or no file is open.
  const char* names[] = {"Brightness", "Contrast", "Hue", "Saturation"};
  p->FileName = QStringLiteral("open.mp4");
  for (int kind : {2, 4}) {
    p->OnProcAmpState(p, kind);
    for (const char* n : names) {
      EXPECT_EQ(Find<QWidget>(w.get(), ("TrackBarV" + std::string(n)).c_str())->isEnabled(), kind == 4) << n;
      EXPECT_EQ(Find<QWidget>(w.get(), ("LabelPosV" + std::string(n)).c_str())->isHidden(), kind != 4) << n;
    }
  }
  p->FileName.clear();
  p->OnProcAmpState(p, 2);
  for (const char* n : names) EXPECT_FALSE(Find<QWidget>(w.get(), ("LabelPosV" + std::string(n)).c_str())->isHidden());
}

TEST_F(MainWinWiringTest, SecondaryWindowsMinimizeAndRestoreWithTheMainWindow) {
  auto w = Start();
  ASSERT_EQ(ORVEWin.data(), w.get());
  EXPECT_FALSE(IsMainFormMinimized());
  QDialog tool(w.get());
  tool.show();
  QApplication::processEvents();
  // Minimizing the tool window minimizes the application.
  tool.showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(w->isMinimized());
  EXPECT_TRUE(IsMainFormMinimized());
  // Restoring the main window brings the tool window back with it.
  w->showNormal();
  QApplication::processEvents();
  EXPECT_FALSE(IsMainFormMinimized());
  EXPECT_FALSE(tool.isMinimized());
  // Minimizing the main window takes the tool window along; restoring the
  // tool window restores the application.
  w->showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(tool.isMinimized());
  tool.showNormal();
  QApplication::processEvents();
  EXPECT_FALSE(w->isMinimized());
  // A maximized main window comes back maximized when the tool window restores it.
  w->showMaximized();
  QApplication::processEvents();
  tool.showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(w->isMinimized());
  tool.showNormal();
  QApplication::processEvents();
  EXPECT_FALSE(w->isMinimized());
  EXPECT_TRUE(w->isMaximized());
  // The wait returns at once while the main window shows.
  WaitWhileMainFormMinimized();
}

// The darkest and lightest pixels of a child drawn as its dialog draws it: a
// readable text differs from its background by far more than 100 grey levels.
static int TextContrast(QWidget* dialog, QWidget* child) {
  const QImage img = dialog->grab(QRect(child->mapTo(dialog, QPoint(0, 0)), child->size())).toImage();
  int lo = 255, hi = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const int g = qGray(img.pixel(x, y));
      lo = std::min(lo, g);
      hi = std::max(hi, g);
    }
  return hi - lo;
}

TEST_F(MainWinWiringTest, DialogsOwnedByTheWindowKeepReadableTexts) {
  auto w = Start();
  // A question box as the window asks it, and a dialog of labels and check
  // boxes as the option pages and clip properties build them.
  QMessageBox box(w.get());
  box.setText(QStringLiteral("Delete the selected clip ?"));
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.show();
  QDialog dialog(w.get());
  auto* label = new QLabel(QStringLiteral("Output folder"), &dialog);
  auto* check = new QCheckBox(QStringLiteral("Close when done"), &dialog);
  label->move(10, 10);
  check->move(10, 40);
  dialog.resize(240, 80);
  dialog.show();
  QApplication::processEvents();
  QLabel* boxText = nullptr;
  for (QLabel* l : box.findChildren<QLabel*>())
    if (l->text() == box.text()) boxText = l;
  ASSERT_NE(boxText, nullptr);
  EXPECT_GT(TextContrast(&box, boxText), 100);
  EXPECT_GT(TextContrast(&dialog, label), 100);
  EXPECT_GT(TextContrast(&dialog, check), 100);
  // The window's own dark panels keep their white texts.
  auto* time = Find<QLabel>(w.get(), "CurrentTimeCap");
  ASSERT_NE(time, nullptr);
  EXPECT_GT(TextContrast(w.get(), time), 100);
}

// A pressed-in button of the dark panels (a rotation chosen on the View tab)
// keeps its text readable: inside its frame, the text's pixels differ from
// the button's own face by far more than 100 grey levels.
TEST_F(MainWinWiringTest, CheckedButtonsOfTheDarkPanelsKeepReadableTexts) {
  auto w = Start();
  w->resize(1000, 700);
  auto* rotate = Find<QToolButton>(w.get(), "Btn_Rotate_R");
  ASSERT_NE(rotate, nullptr);
  QTest::mouseClick(rotate, Qt::LeftButton);
  ASSERT_TRUE(rotate->isChecked());
  QApplication::processEvents();
  const QImage img = rotate->grab().toImage();
  std::map<int, int> counts;
  for (int y = 3; y < img.height() - 3; ++y)
    for (int x = 3; x < img.width() - 3; ++x) ++counts[qGray(img.pixel(x, y))];
  int face = 0, most = 0;
  for (const auto& [grey, n] : counts)
    if (n > most) most = n, face = grey;
  int farthest = 0;
  for (const auto& [grey, n] : counts) farthest = std::max(farthest, std::abs(grey - face));
  EXPECT_GT(farthest, 100) << "face " << face;
}

// Leaving the compact view gives the window its frame back, also after Hide
// Title, so the user can move and size it again; entering it takes the title
// bar of a maximized window only, and hands the focus to a seek bar.
TEST_F(MainWinWiringTest, ShowingTheBrowsePaneBringsTheWindowFrameBack) {
  auto w = Start();
  QAction* hide = Find<QAction>(w.get(), "MmHideTitle");
  QAction* pane = Find<QAction>(w.get(), "PvFileList");
  const auto frameless = [&w] { return bool(w->windowFlags() & Qt::FramelessWindowHint); };
  struct Case {
    bool maximized;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximized);
    if (c.maximized) w->showMaximized();
    else w->showNormal();
    QApplication::processEvents();
    Find<QWidget>(w.get(), "ScrBoxVideo")->setFocus();
    QTest::mouseClick(Find<QWidget>(w.get(), "BtnHideFile"), Qt::LeftButton);
    ASSERT_TRUE(w->menuBar()->isHidden());
    EXPECT_EQ(frameless(), c.maximized);
    QWidget* focus = w->focusWidget();
    EXPECT_TRUE(focus == Find<QWidget>(w.get(), "SeekTrack") || focus == Find<QWidget>(w.get(), "Seek2Track"))
        << (focus ? focus->objectName().toStdString() : "none");
    OpenMenu(w.get(), "PvView");
    ASSERT_TRUE(hide->isEnabled());
    hide->trigger();
    ASSERT_TRUE(frameless());
    // The pane comes back, and with it the frame and the main menu.
    pane->trigger();
    EXPECT_FALSE(w->menuBar()->isHidden());
    EXPECT_FALSE(frameless());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->isMaximized(), c.maximized);
  }
}

// The wheel direction option reaches the 10-second bar the moment it changes,
// from the menu and from the options dialog, without a wheel step on the main
// bar first.
TEST_F(MainWinWiringTest, WheelReverseReachesTheFineBarAtOnce) {
  auto w = Start();
  SDXMediaPlayClass* p = w->Player();
  p->FileName = QStringLiteral("open.mp4");
  p->StateCode = 2;
  p->Duration = 60;
  p->Seekable = 1;
  auto* fine = Find<TKsTrackBar>(w.get(), "Seek2Track");
  std::vector<int> moves;
  fine->OnChange = [&moves](TKsTrackBar* bar) { moves.push_back(bar->Position() - 5000); };
  const auto step = [&] {
    fine->SetPosition(5000);
    moves.clear();
    QWheelEvent e(QPointF(5, 5), fine->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(fine, &e);
    EXPECT_TRUE(RunEventsUntil([&] { return !moves.empty(); }, 20000));
    return moves.empty() ? 0 : moves.front();
  };
  // Only the direction counts: the step's size follows the bar's scale.
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  const int forward = sign(step());
  ASSERT_NE(forward, 0);
  Pick(w.get(), "MmMouseWheelReverse");
  ASSERT_TRUE(w->Options()->MouseWheelReverse);
  EXPECT_EQ(sign(step()), -forward);
  // Back through the options dialog: its check box, then OK.
  QTimer::singleShot(0, w.get(), [] {
    auto* dialog = dynamic_cast<TOptionsWin*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->ChkMouseWheelReverse->isChecked());
    dialog->ChkMouseWheelReverse->click();
    dialog->Ok->click();
  });
  w->ShowOptions();
  ASSERT_FALSE(w->Options()->MouseWheelReverse);
  EXPECT_EQ(sign(step()), forward);
}

// Preview Selection and Produce wait for the end of start-up, and the Clip
// menu offers Preview Selection only when there is a true part to preview.
TEST_F(MainWinWiringTest, ProduceAndPreviewWaitForStartupAndSomethingToPreview) {
  auto w = std::make_unique<TORVEWin>(0, uint32_t(getpid()));
  SDXMediaPlayClass* p = w->Player();
  p->FileName = QStringLiteral("open.mp4");
  p->StateCode = 2;
  p->Duration = 60;
  p->SelStart = 10;
  p->SelEnd = 20;
  ASSERT_TRUE(w->CanPreviewSelection());
  w->EnableProduceButtons();
  for (const char* b : {"BtnPreviewSelection", "BtnProduceMda", "BtnProduceMda2"})
    EXPECT_FALSE(Find<QWidget>(w.get(), b)->isEnabled()) << b;
  OpenMenu(w.get(), "MmClip");
  EXPECT_FALSE(Find<QAction>(w.get(), "MmPreviewSelection")->isEnabled());
  w->show();
  ASSERT_TRUE(RunEventsUntil([&] { return w->StartupDone(); }, 20000));
  p->FileName = QStringLiteral("open.mp4");
  p->StateCode = 2;
  p->SelStart = 10;
  p->SelEnd = 20;
  w->EnableProduceButtons();
  for (const char* b : {"BtnPreviewSelection", "BtnProduceMda", "BtnProduceMda2"})
    EXPECT_TRUE(Find<QWidget>(w.get(), b)->isEnabled()) << b;
  OpenMenu(w.get(), "MmClip");
  EXPECT_TRUE(Find<QAction>(w.get(), "MmPreviewSelection")->isEnabled());
  // The whole file selected: nothing to preview.
  p->SelStart = 0;
  p->SelEnd = 60;
  OpenMenu(w.get(), "MmClip");
  EXPECT_FALSE(Find<QAction>(w.get(), "MmPreviewSelection")->isEnabled());
}

// Up and Down turn the player's volume up and down while a seek bar has the
// focus, as the Play menu shows them, and never step a frame.
TEST_F(MainWinWiringTest, UpAndDownAreTheVolumeKeys) {
  auto w = Start();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  int frameSteps = 0;
  w->Player()->OnKeyNextFrame = [&frameSteps](SDXMediaPlayClass*) { ++frameSteps; };
  auto* volume = Find<TKsTrackBar>(w.get(), "VolumeMedia");
  for (const char* name : {"SeekTrack", "Seek2Track"}) {
    SCOPED_TRACE(name);
    auto* bar = Find<TKsTrackBar>(w.get(), name);
    bar->setFocus();
    ASSERT_TRUE(bar->hasFocus());
    volume->SetPosition(5000);
    const int position = bar->Position();
    QTest::keyClick(bar, Qt::Key_Up);
    EXPECT_EQ(volume->Position(), 5250);
    QTest::keyClick(bar, Qt::Key_Down);
    QTest::keyClick(bar, Qt::Key_Down);
    EXPECT_EQ(volume->Position(), 4750);
    EXPECT_EQ(bar->Position(), position);
  }
  EXPECT_EQ(frameSteps, 0);
}

}  // namespace
}  // namespace orv
