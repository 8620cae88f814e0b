// The main window's own command rows (the form, its start-up and position
// timers, playing and seeking on the player, streams, language, wheel
// options), the binding of the whole table with its shortcuts and popups,
// and the window's key handler driven by the shortcut table.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSet>
#include <QTimer>

#include <functional>

#include "controls/ImageButtons.h"
#include "controls/KsTrackBar.h"
#include "dialogs/SplashAbout.h"
#include "foundation/Language.h"
#include "foundation/MessageBoxes.h"
#include "foundation/ProductTitle.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "player/PlayerPinInfo.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// The controls that carry each popup menu.
struct PopupCarrier {
  const char* popup;
  std::initializer_list<const char*> carriers;
};
const PopupCarrier kPopupCarriers[] = {
    // The whole-file seek bar sits above the player bar and belongs to it.
    {"PopupPlay", {"PanPlay1B", "SeekTrack"}},
    {"PopupVideo", {"ScrBoxVideo", "PanVideo"}},
    {"PopupClip", {"ClipListBar"}},
    {"PopupProject", {"PanFileMB"}},
    {"PopupFile", {"FileListV"}},
    {"PopupZoom", {"MovieTimeBar"}},
    {"SpeedPopup", {"BtnSpeedToggle", "PanCurrSpeed"}},
    {"ZoomPopup", {"BtnZoomToggle", "PanCurrZoom"}},
};

// Fills a menu from a player menu tree; clicks go to the item's own handler.
void FillFromPlayerMenu(QMenu* menu, const std::vector<PlayerMenuItem>& items) {
  for (const PlayerMenuItem& item : items) {
    if (item.caption == QLatin1String("-")) {
      menu->addSeparator();
      continue;
    }
    if (!item.items.empty()) {
      FillFromPlayerMenu(menu->addMenu(item.caption), item.items);
      continue;
    }
    QAction* a = menu->addAction(item.caption);
    a->setEnabled(item.enabled);
    a->setCheckable(item.checked);
    a->setChecked(item.checked);
    a->setProperty("tag", item.tag);
    auto copy = std::make_shared<PlayerMenuItem>(item);
    QObject::connect(a, &QAction::triggered, menu, [copy] {
      if (copy->onClick) copy->onClick(*copy);
    });
  }
}

}  // namespace

void TORVEWin::RegisterFormCommands(CommandTable& t) {
  auto player = [this](auto op) {
    return [this, op](QObject*) {
      if (player_) op(player_.get());
    };
  };
  auto leftButton = [](auto op) {
    return [op](CmdArgs& a) {
      if (a.button == Qt::LeftButton) op();
    };
  };

  // Form and timers. The form's own events reach these through the window's
  // overrides; the rows let other code run them by name.
  t.Add("FormShow", {"ORVEWin"}, CmdEvent::Custom, [this](QObject*) { HandleFormShow(); });
  t.Add("FormCloseQuery", {"ORVEWin"}, CmdEvent::Custom, [this](QObject*) { HandleCloseQuery(); });
  t.Add("FormDestroy", {"ORVEWin"}, CmdEvent::Custom, [this](QObject*) { FormDestroy(); });
  t.Add("FormKeyDown", {"ORVEWin"}, CmdEvent::Custom,
        CmdOperation([this](CmdArgs& a) { HandleFormKeyDown(a.key, a.modifiers); }));
  t.Add("FormResize", {"ORVEWin"}, CmdEvent::Custom, [](QObject*) {});
  t.Add("PanPlay1MResize", {"PanPlay1M"}, CmdEvent::Resize, [this](QObject*) { RelayoutPlayerBar(); });
  t.Add("FirstTimerTimer", {"FirstTimer"}, CmdEvent::Timer, [this](QObject*) {
    FirstTimer->setProperty("fired", true);
    HandleFirstTimer();
    CloseSplashAfter(splash_, 0);
  });

  // Playing, seeking and selection on the player.
  t.Add("MmPlayClick", {"BtnPlay", "MmPlay", "PpPlay", "PvPlay"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->Play(); }));
  t.Add("MmPauseClick", {"BtnPause", "MmPause", "PpPause", "PvPause"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->Pause(false); }));
  t.Add("MmStopClick", {"MmStop", "PpStop"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->Stop(0, true, false); }));
  t.Add("MmHomeClick", {"BtnHome", "MmHome", "PpHome"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->GoToStart(); }));
  t.Add("MmEndClick", {"BtnEnd", "MmEnd", "PpEnd"}, CmdEvent::Click, player([](SDXMediaPlayClass* p) { p->GoToEnd(); }));
  auto stepBackFrame = player([](SDXMediaPlayClass* p) { p->StepBack(2, true); });
  t.Add("MmPriorClick", {"BtnPrior:RepeatMouseDown", "MmPrior", "PpPrior"}, CmdEvent::Click, stepBackFrame);
  t.Add("BtnPriorMouseDown", {"BtnPrior"}, CmdEvent::MouseDown,
        leftButton([stepBackFrame] { stepBackFrame(nullptr); }));
  t.Add("MmPriorSecClick", {"MmPriorSec", "PpPriorSec"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->StepBack(1, true); }));
  t.Add("MmNextSecClick", {"MmNextSec", "PpNextSec"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->StepForward(1, true); }));
  t.Add("MmSelStartClick", {"BtnSelStart", "MmSelStart", "PpSelStart"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->MarkSelStart(); }));
  t.Add("MmSelEndClick", {"BtnSelEnd", "MmSelEnd", "PpSelEnd"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->MarkSelEnd(); }));
  t.Add("MmGoToSelStartClick", {"BtnGoToSelStart", "MmGoToSelStart", "PpGoToSelStart"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->GoToSelStart(); }));
  t.Add("MmGoToSelEndClick", {"BtnGoToSelEnd", "MmGoToSelEnd", "PpGoToSelEnd"}, CmdEvent::Click,
        player([](SDXMediaPlayClass* p) { p->GoToSelEnd(); }));
  t.Add("MmSelectStreamClick", {"MmSelectStream", "PpSelectStream", "PvSelectStream"}, CmdEvent::Click,
        [this](QObject* sender) { FillStreamMenu(qobject_cast<QMenu*>(sender)); });

  // Panes, exit and the menus that check themselves.
  t.Add("MmFileListClick", {"BtnFileListClose", "BtnHideFile", "MmFileList", "PpFileList", "PvFileList"},
        CmdEvent::Click, [this](QObject* sender) { ToggleFilePane(sender); });
  t.Add("MmClipListClick", {"BtnHideClips", "BtnClipListClose", "MmClipList", "PpClipList", "PvClipList"},
        CmdEvent::Click, [this](QObject*) { ToggleClipStrip(); });
  t.Add("PfBackgroundColorClick", {"PfBackgroundColor"}, CmdEvent::Click, [this](QObject*) { CheckBrowseColorItem(); });
  t.Add("PfBgColorBlackClick",
        {"PfBgColorBlack", "PfBgColorWhite", "PfBgColorLightGrey", "PfBgColorSilver", "PfBgColorDarkGray"},
        CmdEvent::Click, [this](QObject* sender) { SetBrowseColor(sender); });
  t.Add("MmExitClick", {"MmExit"}, CmdEvent::Click, [this](QObject*) { close(); });
  t.Add("MmReconstructAVIClick", {"MmReconstructAVI", "MmReconstructWMV", "MmReconstructVOB"}, CmdEvent::Click,
        [this](QObject*) { ReconstructMedia(QString(), 0); });
  t.Add("BtnHideDMClick", {"BtnHideDM"}, CmdEvent::Click, [](QObject*) {});
  t.Add("PvFilterPinInfoClick", {"PvFilterPinInfo", "PfPopFilterPinInfo"}, CmdEvent::Click, [this](QObject*) {
    if (player_ && player_->IsOpened()) ShowPinInfo(*player_, this);
  });
  t.Add("MmLanguageClick", {"MmLanguage"}, CmdEvent::Click, [this](QObject*) { CheckCurrentLanguageItem(MmLanguage); });
  t.Add("MmPlayMouseWheelSecClick", {"MmPlayMouseWheelSec", "PpPlayMouseWheelSec"}, CmdEvent::Click,
        [this](QObject*) {
          options_->MouseWheelMode = 0;
          options_->Save();
        });
  t.Add("MmPlayMouseWheelKeyClick", {"MmPlayMouseWheelKey", "PpPlayMouseWheelKey"}, CmdEvent::Click,
        [this](QObject*) {
          options_->MouseWheelMode = 1;
          options_->Save();
        });
  t.Add("MmMouseWheelReverseClick", {"MmMouseWheelReverse", "PcMouseWheelReverse", "PpMouseWheelReverse"},
        CmdEvent::Click, [this](QObject*) {
          options_->MouseWheelReverse = !options_->MouseWheelReverse;
          options_->Save();
          ApplyWheelDirection();
        });
}

void TORVEWin::ShowStartSplash() {
  // Only for a media file on the command line (a project opens quickly).
  const QString line = StartCommandLine;
  const int dot = line.indexOf(QLatin1Char('.'));
  if (line.isEmpty() || dot <= 0 || line.contains(QLatin1String("orveproj"))) return;
  splash_ = new TOrveSplashWin(nullptr);
  if (isMaximized()) {
    splash_->setGeometry(geometry());
    splash_->showMaximized();
  } else {
    splash_->setGeometry(geometry());
    splash_->show();
  }
  splash_->repaint();
}

void TORVEWin::OfferFilterSetup() {
  if (!player_ || !RecommendedFiltersMissing || !RecommendedFiltersMissing()) return;
  if (QWidget* tab = EnsureFilterTab()) PageCtlFile->setCurrentWidget(tab);
  const QString text = GetLangText(QStringLiteral("S1603"), QStringLiteral("SetupDSFilter")) + QStringLiteral("\r\n\r\n") +
                       GetLangText(QStringLiteral("S1603"), QStringLiteral("VisitFilterPage"));
  if (AppMessageBox(4, this, text, GetProductTitle(false)) == IDYES)
    commands_->Invoke(QStringLiteral("MoreFiltersLinkClick"), findChild<QObject*>(QStringLiteral("MoreFiltersLink")));
}

void TORVEWin::FillStreamMenu(QMenu* menu) {
  if (!menu || !player_) return;
  menu->clear();
  PlayerMenuItem root;
  player_->BuildStreamMenu(root, [this](PlayerMenuItem& item) {
    if (player_) player_->OnFilterMenuClick(item);
  });
  FillFromPlayerMenu(menu, root.items);
}

void TORVEWin::BindCommands() {
  unboundCommands_ = commands_->Bind(this);
  commandsBound_ = true;
  for (const RepeatButtonRow& r : RepeatButtonTable())
    if (auto* b = dynamic_cast<ImageButtonBase*>(findChild<QWidget*>(QLatin1String(r.button))))
      b->TimerMouseDownInterval = r.intervalMs;
  if (!unseenWorkPending_) BindKeysAndPopups();
}

void TORVEWin::BindKeysAndPopups() {
  // Shortcuts: main-menu items on the window; popup items on the controls
  // that carry their popup, so they work only while the focus is inside
  // them; popup copies of main-menu keys only show the key (the main menu,
  // or the key handler while it is hidden, runs it).
  std::map<QString, QList<QWidget*>> carriers;
  for (const PopupCarrier& pc : kPopupCarriers) {
    auto* popup = findChild<QMenu*>(QLatin1String(pc.popup));
    if (!popup) continue;
    QList<QWidget*> widgets;
    for (const char* name : pc.carriers)
      if (auto* w = findChild<QWidget*>(QLatin1String(name))) widgets << w;
    // Items of submenus belong to the popup too, whoever owns the submenu.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
      for (QAction* a : MenuItems(menu)) {
        if (!a->objectName().isEmpty()) carriers[a->objectName()] = widgets;
        if (a->menu() && a->menu() != menu) walk(a->menu());
      }
    };
    walk(popup);
    for (QWidget* w : widgets) {
      // A button opens its popup by its own click; the rest on a right click.
      if (qobject_cast<QAbstractButton*>(w) || dynamic_cast<ImageButtonBase*>(w)) continue;
      w->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(w, &QWidget::customContextMenuRequested, popup,
              [popup, w](const QPoint& at) { popup->popup(w->mapToGlobal(at)); });
    }
  }
  popupCarriers_ = carriers;
  keysBound_ = true;
  ApplyShortcuts();
}

void TORVEWin::ApplyShortcuts() {
  // Until the popups are bound, binding them applies the keys.
  if (!keysBound_) return;
  // The window's menu items by name, from one walk of its tree instead of a
  // search of the whole tree per item; a name several items carry is looked
  // up as before, so the same item as findChild's gets the key.
  QHash<QString, QAction*> byName;
  QSet<QString> shared;
  for (QAction* a : findChildren<QAction*>()) {
    const QString name = a->objectName();
    if (name.isEmpty()) continue;
    if (byName.contains(name)) shared.insert(name);
    else byName.insert(name, a);
  }
  for (const ShortcutRow& row : ShortcutTable()) {
    if (row.scope == KeyScope::Form || row.scope == KeyScope::ClipStrip) continue;
    for (const QString& name : row.items) {
      QAction* a = shared.contains(name) ? findChild<QAction*>(name) : byName.value(name);
      if (!a) continue;
      a->setShortcut(row.key);
      if (row.scope == KeyScope::Popup) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        for (QWidget* w : popupCarriers_[name])
          if (!w->actions().contains(a)) w->addAction(a);
      }
    }
  }
}

bool TORVEWin::RunMenuItemCommand(const QString& item) {
  QObject* sender = findChild<QAction*>(item);
  for (const CommandRow* row : commands_->RowsOf(item)) {
    CmdArgs args;
    args.sender = sender;
    commands_->Invoke(row->handler, args);
    return true;
  }
  return false;
}

void TORVEWin::HandleFormKeyDown(int key, Qt::KeyboardModifiers mods) {
  // Keypad keys carry their own flag; shortcuts name it where they mean it.
  const QKeySequence pressed(QKeyCombination(mods & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier |
                                                     Qt::KeypadModifier),
                                             Qt::Key(key)));
  QWidget* focus = QApplication::focusWidget();
  const bool onStrip = focus && ScrBoxClips && (focus == ScrBoxClips || ScrBoxClips->isAncestorOf(focus));
  for (const ShortcutRow& row : ShortcutTable()) {
    if (row.key != pressed) continue;
    switch (row.scope) {
      case KeyScope::ClipStrip:
        if (onStrip) RunMenuItemCommand(row.items.first());
        break;
      case KeyScope::Menu:
        // The main menu runs its own keys while it shows.
        if (menuBar()->isHidden()) RunMenuItemCommand(row.items.first());
        break;
      case KeyScope::Form: RunMenuItemCommand(row.items.first()); break;
      default: break;
    }
  }
}

}  // namespace orv
