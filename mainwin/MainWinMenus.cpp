// The main menu and the popup menus of the main window. Items carry the
// names the command table and the texts look them up by; captions here are
// the English design texts that SetTexts replaces from the language file.
// Rate, zoom and width items carry their value in the "tag" property.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "foundation/Language.h"
#include "mainwin/MainWin.h"

namespace orv {

namespace {

// Builds items into one menu. A menu made with a list of unfilled menus gets
// its items (and submenus) made at once, so their names, texts, checks and
// keys work from the start, but they go into the menu only when it first
// opens, so the start does not lay out the items of menus it does not show.
class MenuMaker {
 public:
  // Holds just pointers, so the item helpers can take a maker by value and still build into the
  // same menu. Without a list, items go straight into the menu.
  MenuMaker(QWidget* owner, QMenu* menu, UnfilledMenus* unfilled = nullptr)
      : owner_(owner), menu_(menu), unfilled_(unfilled) {
    // Done before any item exists and before a caller can reach the menu through this maker, so
    // the filling slot runs ahead of aboutToShow slots connected later through Menu().
    if (unfilled_) FillOnFirstShow(menu_, unfilled_);
  }

  // The action is a child of the menu even while it waits in the list, so it can be found by name
  // and is destroyed with the menu. A tag of 0 means no "tag" property at all.
  QAction* Item(const QByteArray& name, const QByteArray& text, int tag = 0) {
    QAction* a = Add(new QAction(QString::fromUtf8(text), menu_));
    a->setObjectName(QString::fromLatin1(name));
    if (tag) a->setProperty("tag", tag);
    return a;
  }
  // Checkable alone does not make choices exclude one another; callers that need one choice out of
  // several put the returned actions into a QActionGroup.
  QAction* Check(const QByteArray& name, const QByteArray& text, int tag = 0) {
    QAction* a = Item(name, text, tag);
    a->setCheckable(true);
    return a;
  }
  // Built by hand instead of with QMenu::addSeparator, which would put it into the menu at once
  // and lose its place among items still waiting. A name makes the separator a marker that can be
  // found later.
  void Line(const char* name = nullptr) {
    auto* a = new QAction(menu_);
    a->setSeparator(true);
    if (name) a->setObjectName(QLatin1String(name));
    Add(a);
  }
  // The submenu belongs to the owner widget, and its entry in this menu is its menuAction. The two
  // get different names, such as "PpView" and "PpViewItem". The returned maker shares the list, so
  // a submenu of a deferred menu waits for its own first opening.
  MenuMaker Sub(const QByteArray& name, const QByteArray& text) {
    auto* sub = new QMenu(QString::fromUtf8(text), owner_);
    sub->setObjectName(QString::fromLatin1(name));
    sub->menuAction()->setObjectName(QString::fromLatin1(name) + QStringLiteral("Item"));
    Add(sub->menuAction());
    return MenuMaker(owner_, sub, unfilled_);
  }
  // An item that lives elsewhere too.
  void Share(QAction* a) { Add(a); }
  QMenu* Menu() const { return menu_; }

 private:
  // With a list, the action is queued under its menu in the order of the calls. All items must be
  // queued before the menu first opens: the filling slot runs once, so an action queued later
  // would stay in the list and not be shown.
  QAction* Add(QAction* a) {
    if (unfilled_) (*unfilled_)[menu_].append(a);
    else menu_->addAction(a);
    return a;
  }
  // Anything put into the menu before it opens (items filled in as it opens)
  // comes after the items made here.
  static void FillOnFirstShow(QMenu* menu, UnfilledMenus* unfilled) {
    (*unfilled)[menu];
    // The menu is the context object, so the connection ends with it. The list is held by bare
    // pointer and must still exist when the menu opens.
    QObject::connect(
        menu, &QMenu::aboutToShow, menu,
        [menu, unfilled] {
          // The empty entry made at registration lets a menu without queued items pass this test
          // too.
          if (!unfilled->contains(menu)) return;
          // Inserting before the first present action puts the queued items on top. For an empty
          // menu value(0) is null, and insertActions then appends. Taking the entry out tells
          // MenuItems that the menu now holds everything itself.
          menu->insertActions(menu->actions().value(0), unfilled->take(menu));
        },
        Qt::SingleShotConnection);
  }

  // Parent of the submenus made by Sub.
  QWidget* owner_;
  QMenu* menu_;
  // Null for menus whose items are placed at once.
  UnfilledMenus* unfilled_;
};

// Lets one helper serve several menus under distinct names: "Mm" with "Stop" gives "MmStop", "Pp"
// with "Stop" gives "PpStop".
QByteArray N(const char* prefix, const char* rest) { return QByteArray(prefix) + rest; }

// The items of one rate menu: the ladder from x1 to x90 (the speed popup
// also the slow rates, with one decimal), the frame-skip options and the
// step and toggle commands.
void RateItems(MenuMaker m, const char* p, bool popup) {
  // The tag is ten times the rate, so that fractions stay whole numbers: "1_5" has 15 for x1.5 and
  // "0_3" has 3 for x0.3. The suffix writes the decimal point as an underscore.
  struct Rate {
    const char* suffix;
    int tag;
  };
  static const Rate kSlow[] = {{"0_1", 1}, {"0_2", 2}, {"0_3", 3}, {"0_5", 5}};
  static const Rate kRates[] = {{"1", 10},   {"1_5", 15}, {"2", 20},   {"2_5", 25}, {"3", 30},   {"4", 40},
                                {"5", 50},   {"6", 60},   {"7", 70},   {"8", 80},   {"10", 100}, {"15", 150},
                                {"20", 200}, {"25", 250}, {"30", 300}, {"40", 400}, {"60", 600}, {"90", 900}};
  // The popup shows one decimal throughout, so 20 becomes "x 2.0". The other menus show it just
  // where needed: 15 leaves a remainder of 5 and becomes "x 1.5", while 20 becomes "x 2".
  auto caption = [popup](int tag) {
    const QString value = popup || tag % 10 ? QString::number(tag / 10.0, 'f', 1) : QString::number(tag / 10);
    return (QStringLiteral("x ") + value).toUtf8();
  };
  // Added first so the ladder rises without a break from x0.1 to x90.
  if (popup)
    for (const Rate& r : kSlow) m.Check(N(p, "Speed") + r.suffix, caption(r.tag), r.tag);
  // No action group holds the rates, so checking one does not by itself clear another.
  for (const Rate& r : kRates) m.Check(N(p, "Speed") + r.suffix, caption(r.tag), r.tag);
  m.Line();
  m.Check(N(p, "SpeedAlwaysSkipFrame20"), "Always Skip Frames  (x20 ~ )");
  m.Check(N(p, "SpeedAlwaysSkipFrame4"), "Always Skip Frames  (x4 ~ x15)");
  m.Check(N(p, "SpeedAllowFrameSkip4"), "Allow Frame Skipping  (x4 ~ x15)");
  m.Check(N(p, "SpeedAllowFrameSkip2"), "Allow Frame Skipping  (x1.5 ~ x3)");
  m.Line();
  m.Item(N(p, "SpeedUp"), "Speed (Rate) Up");
  m.Item(N(p, "SpeedDown"), "Speed (Rate) Down");
  m.Item(N(p, "SpeedToggle"), "Toggle  (x1 <-> X)");
}

void ZoomItems(MenuMaker m, const char* p) {
  m.Item(N(p, "ZoomIn"), "Zoom In");
  m.Item(N(p, "ZoomOut"), "Zoom Out");
  m.Item(N(p, "ZoomToggle"), "Toggle  (Fit <-> %)");
}

// The keys in brackets are caption text; no shortcut is set on the actions here. Up and Down reach
// the volume through eventFilter, when the focus is on the player side.
void AudioItems(MenuMaker m, const char* p) {
  m.Check(N(p, "AudioMute"), "Mute  (M)");
  m.Item(N(p, "VolumeUp"), "Volume Up  (Up)");
  m.Item(N(p, "VolumeDown"), "Volume Down  (Down)");
}

void WidthLimitItems(MenuMaker m, const char* p) {
  static const std::pair<const char*, int> kWidths[] = {{"W400", 400},  {"W600", 600},   {"W800", 800},
                                                        {"W1000", 1000}, {"W1200", 1200}, {"WMax", 0}};
  for (const auto& [suffix, width] : kWidths) {
    // A width of 0 stands for no number in the caption and reads "Max".
    QAction* a = m.Check(N(p, "Limit10SecSeekBar") + suffix, width ? QByteArray::number(width) : QByteArray("Max"));
    // Set here and not through Check, because Item skips a tag of 0 and the "Max" item would then
    // have no "tag" property.
    a->setProperty("tag", width);
  }
}

// The group is exclusive by default, so one of the two modes is checked at a time. Every call
// makes a new group owned by its menu, so the groups do not carry a choice from one menu to
// another.
void AddModeItems(MenuMaker m, const char* p) {
  auto* group = new QActionGroup(m.Menu());
  group->addAction(m.Check(N(p, "AddClipAddMode"), "Add Clip - Add Mode"));
  group->addAction(m.Check(N(p, "AddClipInsertMode"), "Add Clip - Insert Mode"));
}

// The first two exclude each other. The reverse option stays out of the group because it combines
// with either of them.
void WheelItems(MenuMaker m, const char* p) {
  auto* group = new QActionGroup(m.Menu());
  group->addAction(m.Check(N(p, "PlayMouseWheelSec"), "Mouse Wheel : Next 10~ Sec"));
  group->addAction(m.Check(N(p, "PlayMouseWheelKey"), "Mouse Wheel : Next Keyframe"));
  m.Check(N(p, "MouseWheelReverse"), "Mouse Wheel : Apply Reverse Direction");
}

// Transport items shared by the Play menu and the player-bar popup.
void TransportItems(MenuMaker m, const char* p) {
  m.Item(N(p, "MediaClose"), "Close Media");
  m.Line();
  m.Item(N(p, "Stop"), "Stop");
  m.Item(N(p, "Pause"), "Pause");
  m.Item(N(p, "Play"), "Play");
  m.Line();
  m.Item(N(p, "Home"), "First");
  m.Item(N(p, "Prior"), "Back");
  m.Item(N(p, "PriorSec"), "Back (sec)");
  m.Item(N(p, "Next"), "Next");
  m.Item(N(p, "NextSec"), "Next (sec)");
  m.Item(N(p, "End"), "Last");
  m.Line();
  // The returned maker is dropped, but the submenu lives on under its owner and can be found by
  // name.
  m.Sub(N(p, "SelectStream"), "Select Stream");  // filled as it opens
  AudioItems(m.Sub(N(p, "AudioMain"), "Audio"), p);
  RateItems(m.Sub(N(p, "SpeedMain"), "Speed (Rate)"), p, false);
  ZoomItems(m.Sub(N(p, "ZoomMain"), "Zoom"), p);
}

void KeyAndSelectionItems(MenuMaker m, const char* p) {
  m.Check(N(p, "ShowKeyframe"), "Show/Hide Keyframe");
  m.Item(N(p, "PrevKey"), "Previous Keyframe");
  m.Item(N(p, "NextKey"), "Next Keyframe");
  m.Line();
  m.Item(N(p, "SelStart"), "Set Selection Start Position");
  m.Item(N(p, "SelEnd"), "Set Selection End Position");
  m.Item(N(p, "GoToSelStart"), "GoTo : Start Position");
  m.Item(N(p, "GoToSelEnd"), "GoTo : End Position");
}

void AddClipItems(MenuMaker m, const char* p) {
  m.Item(N(p, "AddClip"), "Add Clip");
  // Hidden, yet made like the others, so it can still be looked up by its name.
  m.Item(N(p, "AlwaysAddClip"), "Add Clip : Add clip to list end")->setVisible(false);
  m.Item(N(p, "UnlinkClip"), "Unlink Clip");
  m.Item(N(p, "CopyClip"), "Copy Clip");
  m.Item(N(p, "PreviewSelection"), "Preview Selection ...");
}

void ViewItems(MenuMaker m, const char* p) {
  m.Check(N(p, "FileList"), "File List");
  m.Check(N(p, "ClipList"), "Clip List");
  m.Line();
  m.Item(N(p, "EditBtnList"), "Edit Button List ...");
}

// Attached to no menu bar or button here; the object name is what other code can find it by. The
// owner widget keeps it alive after the maker is gone.
QMenu* Popup(QWidget* owner, const char* name) {
  auto* menu = new QMenu(owner);
  menu->setObjectName(QLatin1String(name));
  return menu;
}

}  // namespace

// Gives the items in the order they have once the menu has opened: queued ones first, then those
// already in it. Code that walks a menu's items needs this, since actions() alone misses the
// queued ones.
QList<QAction*> TORVEWin::MenuItems(QMenu* menu) const {
  const auto unfilled = unfilledMenus_.constFind(menu);
  // No entry means the menu was filled at its first opening or was never deferred.
  if (unfilled == unfilledMenus_.constEnd()) return menu->actions();
  return *unfilled + menu->actions();
}

// The main menu comes first because the popups share its MmHideTitle action, which must exist by
// then. The order of the top-level calls is the order on the menu bar. A second run would add a
// second set of menus.
void TORVEWin::BuildMenus() {
  // Main menu.
  auto top = [this](const char* name, const char* text) {
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8(text));
    menu->setObjectName(QLatin1String(name));
    menu->menuAction()->setObjectName(QLatin1String(name) + QStringLiteral("Item"));
    // No list is passed, so these menus and their submenus receive their items at once.
    return MenuMaker(this, menu);
  };
  MenuMaker file = top("MmFile", "File");
  file.Item("MmNewProject", "New Project (&N)");
  file.Item("MmOpenProject", "Open Project (&O) ...");
  file.Item("MmSaveProject", "Save Project (&S)");
  file.Item("MmSaveAsProject", "Save As (Project) (&A) ...");
  file.Line();
  file.Item("MmProduceMda", "Produce Media File (&P) ...");
  file.Line();
  file.Item("MmExit", "Exit (&X)");

  MenuMaker play = top("MmPlayM", "Play");
  TransportItems(play, "Mm");
  MenuMaker control = play.Sub("MmPlayCtrl", "Control");
  WheelItems(control, "Mm");
  control.Line();
  WidthLimitItems(control.Sub("MmLimit10SecSeekBarWidth", "Limit 10 sec SeekBar Width"), "Mm");
  play.Line();
  KeyAndSelectionItems(play, "Mm");
  play.Line();
  play.Item("MmFullScreen", "FullScreen");
  // Kept in a member; the video popup's PvCloseFullScr is a separate action.
  MmCloseFullScr = play.Item("MmCloseFullScr", "Close FullScreen  (ESC)");

  MenuMaker clip = top("MmClip", "Clip");
  AddClipItems(clip, "Mm");
  clip.Item("MmPreviewSelClip", "Preview Selected Clip ...");
  clip.Line();
  clip.Item("MmEditSelClip", "Edit Selected Clip (&E)");
  clip.Item("MmCutSelClips", "Cut Selected Clips (&T)");
  clip.Item("MmCopySelClips", "Copy Selected Clips (&C)");
  clip.Item("MmPasteClips", "Paste Clips (&P)");
  clip.Item("MmDeleteSelClips", "Delete Selected Clips (&D)");
  clip.Item("MmClearClipList", "Clear Clip List");
  clip.Line();
  clip.Item("MmClipProperties", "Clip Properties ...");
  AddModeItems(clip.Sub("MmClipCtrl", "Control"), "Mm");

  MenuMaker view = top("MmView", "View");
  ViewItems(view, "Mm");
  view.Line();
  // Window managers give an application no system menu, so the hide-title
  // item lives here; it is usable only in the compact view.
  // The same item sits in the View menus of the player-bar and video popups,
  // which stay at hand in the compact view.
  MmHideTitle = view.Item("MmHideTitle", "Hide Title");
  // Evaluated as a menu opens, so the state is fresh whenever the item is shown. If either the
  // file pane or the menu bar is visible, the item is disabled. As one action sits in three menus,
  // the result holds for all of them.
  const auto enableHideTitle = [this] { MmHideTitle->setEnabled(!PanFileMM->isVisible() && !menuBar()->isVisible()); };
  // Connected once for the shared action, so HideTitle runs once whichever menu the item is picked
  // from.
  connect(MmHideTitle, &QAction::triggered, this, [this] { HideTitle(); });
  connect(view.Menu(), &QMenu::aboutToShow, this, enableHideTitle);

  MenuMaker tools = top("MmTools", "Tools");
  tools.Item("MmReconstructAVI", "Reconstruct AVI ...");
  tools.Item("MmReconstructWMV", "Reconstruct WMV ...");
  tools.Item("MmReconstructVOB", "Reconstruct VOB ...");

  MenuMaker option = top("MmOption", "Options");
  option.Item("MmRotate", "Rotate, Flip");
  option.Item("MmAspectRatio", "Aspect Ratio");
  option.Line();
  option.Item("MmPreferences", "Preferences ...");

  // Made without the top helper: it stays empty here, and its menu action gets no "Item" name.
  MmLanguage = menuBar()->addMenu(QStringLiteral("Language"));
  MmLanguage->setObjectName(QStringLiteral("MmLanguage"));

  MenuMaker help = top("MmHelp", "Help");
  help.Item("MmContents", "Help");
  help.Line();
  help.Item("MmAbout", "About");

  // Player-bar popup.
  // The popups below fill their items as they first open.
  UnfilledMenus* later = &unfilledMenus_;
  MenuMaker pp(this, Popup(this, "PopupPlay"), later);
  TransportItems(pp, "Pp");
  MenuMaker ppControl = pp.Sub("PpControl", "Control");
  WheelItems(ppControl, "Pp");
  ppControl.Line();
  WidthLimitItems(ppControl.Sub("PpLimit10SecSeekBarWidth", "Limit 10 sec SeekBar Width"), "Pp");
  ppControl.Line();
  AddModeItems(ppControl, "Pp");
  pp.Line();
  KeyAndSelectionItems(pp, "Pp");
  pp.Line();
  AddClipItems(pp, "Pp");
  pp.Item("PpProduceMda", "Produce Media File (&P) ...");
  pp.Line();
  MenuMaker ppView = pp.Sub("PpView", "View");
  ViewItems(ppView, "Pp");
  ppView.Line();
  // Sharing the action, not making a second one, keeps its enabled state and its triggered
  // connection common to all places. It still belongs to the main View menu.
  ppView.Share(MmHideTitle);
  connect(ppView.Menu(), &QMenu::aboutToShow, this, enableHideTitle);

  // Video popup.
  MenuMaker pv(this, Popup(this, "PopupVideo"), later);
  pv.Item("PvMediaClose", "Close Media");
  pv.Item("PvPause", "Pause");
  pv.Item("PvPlay", "Play");
  pv.Line();
  pv.Item("PvFullScreen", "FullScreen");
  pv.Item("PvCloseFullScr", "Close FullScreen");
  pv.Line();
  pv.Sub("PvSelectStream", "Select Stream");  // both filled as they open
  // The named separator is the submenu's sole item made here, and it is queued like the rest.
  pv.Sub("PvPlaybackFilters", "Filter Information").Line("PvLineFilterSubStart");
  pv.Item("PvFilterPinInfo", "Filter Pin Info ...");
  AudioItems(pv.Sub("PvAudioMain", "Audio"), "Pv");
  RateItems(pv.Sub("PvSpeedMain", "Speed (Rate)"), "Pv", false);
  ZoomItems(pv.Sub("PvZoomMain", "Zoom"), "Pv");
  AddModeItems(pv.Sub("PvControl", "Control"), "Pv");
  pv.Line();
  AddClipItems(pv, "Pv");
  pv.Item("PvProduceMda", "Produce Media File (&P) ...");
  pv.Line();
  MenuMaker pvView = pv.Sub("PvView", "View");
  ViewItems(pvView, "Pv");
  pvView.Line();
  pvView.Share(MmHideTitle);
  connect(pvView.Menu(), &QMenu::aboutToShow, this, enableHideTitle);

  // Clip popup.
  MenuMaker pc(this, Popup(this, "PopupClip"), later);
  pc.Item("PcNewProject", "New Project (&N)");
  pc.Line();
  pc.Item("PcEditSelClip", "Edit Selected Clip (&E)");
  pc.Item("PcCutSelClips", "Cut Selected Clips (&T)");
  pc.Item("PcCopySelClips", "Copy Selected Clips (&C)");
  pc.Item("PcPasteClips", "Paste Clips (&P)");
  pc.Item("PcDeleteSelClips", "Delete Selected Clips (&D)");
  pc.Item("PcClearClipList", "Clear Clip List");
  pc.Line();
  pc.Item("PcPreviewSelClip", "Preview Selected Clip ...");
  pc.Item("PcUnlinkClip", "Unlink Clip");
  pc.Item("PcClipProperties", "Clip Properties ...");
  MenuMaker pcControl = pc.Sub("PcControl", "Control");
  AddModeItems(pcControl, "Pc");
  pcControl.Line();
  // Added singly, since this popup offers the reverse option without the two wheel modes of
  // WheelItems.
  pcControl.Check("PcMouseWheelReverse", "Mouse Wheel : Apply Reverse Direction");

  // Project popup of the browse pane's buttons.
  MenuMaker pj(this, Popup(this, "PopupProject"), later);
  pj.Item("PjNewProject", "New Project (&N)");
  pj.Item("PjOpenProject", "Open Project (&O) ...");
  pj.Item("PjSaveProject", "Save Project (&S)");
  pj.Item("PjSaveAsProject", "Save As (Project) (&A) ...");
  pj.Line();
  pj.Item("PjProduceMda", "Produce Media File (&P) ...");
  pj.Line();
  pj.Item("PjRefreshFileList", "Refresh File List");

  // File-list popup.
  MenuMaker pf(this, Popup(this, "PopupFile"), later);
  pf.Item("PfOpenFile", "Open File");
  pf.Line();
  pf.Item("PfCopyFile", "Copy File ...");
  pf.Item("PfMoveFile", "Move File ...");
  pf.Item("PfDeleteFile", "Delete File");
  pf.Line();
  pf.Item("PfReconstructMedia", "Reconstruct Media File ...");
  pf.Line();
  pf.Item("PfRefreshFileList", "Refresh File List");
  MenuMaker units = pf.Sub("PfFileSizeUnit", "File Size Unit");
  {
    // Separate groups for units and colours keep the two choices independent, with one checked
    // item at most in each.
    auto* group = new QActionGroup(units.Menu());
    group->addAction(units.Check("PfFileSizeKB", "KB"));
    group->addAction(units.Check("PfFileSizeMB", "MB"));
    group->addAction(units.Check("PfFileSizeGB", "GB"));
    group->addAction(units.Check("PfFileSizeGMB", "GB, MB"));
    group->addAction(units.Check("PfFileSizeGKB", "GB, KB"));
  }
  MenuMaker colours = pf.Sub("PfBackgroundColor", "Background Color");
  {
    auto* group = new QActionGroup(colours.Menu());
    group->addAction(colours.Check("PfBgColorBlack", "Black"));
    group->addAction(colours.Check("PfBgColorWhite", "White"));
    group->addAction(colours.Check("PfBgColorLightGrey", "LightGrey"));
    group->addAction(colours.Check("PfBgColorSilver", "Silver"));
    group->addAction(colours.Check("PfBgColorDarkGray", "DarkGray"));
  }

  // Time-zoom popup of the clip strip's time bar.
  MenuMaker pz(this, Popup(this, "PopupZoom"), later);
  pz.Item("PzTimeZoomIn", "Zoom In");
  pz.Item("PzTimeZoomOut", "Zoom Out");
  pz.Item("PzTimeZoomFit", "Zoom Fit");

  // Rate and zoom popups of the two panels and toggle buttons.
  RateItems(MenuMaker(this, Popup(this, "SpeedPopup"), later), "Sd", true);
  MenuMaker zm(this, Popup(this, "ZoomPopup"), later);
  // Here the tag is the percentage itself, not ten times the value as for rates: 150 gives
  // "ZmZoom150", "150 %" and tag 150.
  for (int percent : {2000, 1000, 800, 600, 400, 200, 150, 100})
    zm.Check(QByteArray("ZmZoom") + QByteArray::number(percent), QByteArray::number(percent) + " %", percent);
  // The tags of the two fit items lie above the largest percentage, 2000, so they cannot be
  // mistaken for a zoom value.
  zm.Check("ZmZoomFit", "Fit", 9998);
  zm.Check("ZmZoomFit100", "Fit or 100%", 9999);
  zm.Line();
  ZoomItems(zm, "Zm");

  // Filter-tab popups: the run-time filter items follow the separator.
  MenuMaker pfPop(this, Popup(this, "PlayFilterPopup"));
  // These last two popups are not deferred: their items are in the menu from the start, so
  // anything appended at run time lands after the separator.
  pfPop.Item("PfPopFilterPinInfo", "Filter Pin Info ...");
  pfPop.Line("PfPopLineFilterSubStart");
  MenuMaker uf(this, Popup(this, "UserFilterPopup"));
  uf.Item("UfPopFilterProperties", "Filter Properties ...");
  uf.Item("UfPopFilterInfo", "Filter Info ...");
}

}  // namespace orv
