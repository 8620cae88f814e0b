// Every visible text of the main window from the current language file.
// Texts are written in a small notation: {Section/Key} is a language word,
// J(a, b) joins two parts in the language's verb-object order, anything else
// is literal. Popup items copy the text of their main-menu twin.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTreeWidget>

#include "foundation/Language.h"
#include "foundation/ProductTitle.h"
#include "mainwin/MainWin.h"
#include "mainwin/MainWinTexts.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// Index of the parenthesis that closes the one at `open`, or -1.
int ClosingParen(const QString& s, int open) {
  // The scan starts on the opening parenthesis itself, which lifts depth to 1, so the match is the
  // place where depth falls back to 0. For "J(a, (b))" with open = 1 the inner pair closes at 7
  // and the result is 8. Braces get no special treatment here: a parenthesis inside {...} counts
  // like one outside.
  int depth = 0;
  for (int i = open; i < s.size(); ++i) {
    if (s[i] == QLatin1Char('(')) ++depth;
    if (s[i] == QLatin1Char(')') && --depth == 0) return i;
  }
  return -1;
}

// The top-level comma of a J( ... ) argument list, or -1.
int TopComma(const QString& s) {
  // The argument list arrives without its outer parentheses, so a separator sits at depth 0.
  // Commas of a nested J( ... ) or inside {...} are passed over: in "J(a, b), c" the result is 7,
  // not 3. The first such comma wins, and a later one stays in the second part as plain text.
  int depth = 0, braces = 0;
  for (int i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == QLatin1Char('(')) ++depth;
    if (c == QLatin1Char(')')) --depth;
    if (c == QLatin1Char('{')) ++braces;
    if (c == QLatin1Char('}')) --braces;
    if (c == QLatin1Char(',') && depth == 0 && braces == 0) return i;
  }
  return -1;
}

}  // namespace

// One pass from left to right, where each turn either consumes a whole J( ... ) or {Section/Key}
// and jumps past it, or copies one character. Words from the language file go straight to the
// output and are not scanned again, so a brace or a "J(" inside a translated word has no meaning
// here.
QString ComposeLangText(const QString& pattern) {
  QString out;
  for (int i = 0; i < pattern.size();) {
    if (pattern.mid(i, 2) == QLatin1String("J(")) {
      // i + 1 is the parenthesis after the J. In "J(a, b)" close is 6, args is the four characters
      // "a, b", and the comma is at 1. The scan goes on at 7.
      const int close = ClosingParen(pattern, i + 1);
      if (close > 0) {
        const QString args = pattern.mid(i + 2, close - i - 2);
        const int comma = TopComma(args);
        // An empty first part (comma at 0) or no top-level comma (-1) is not taken as a join. The
        // text then falls through to the literal copy below.
        if (comma > 0) {
          // Each half is composed by itself before the join, which is what lets a J( ... ) stand
          // inside another and lets a part mix words with literals, as in "10 {Orve2/Sec}". The
          // blanks around the comma belong to the notation and are trimmed off, leaving
          // JoinLangWords to put the two parts together.
          out += JoinLangWords(ComposeLangText(args.left(comma).trimmed()),
                               ComposeLangText(args.mid(comma + 1).trimmed()));
          i = close + 1;
          continue;
        }
      }
    }
    if (pattern[i] == QLatin1Char('{')) {
      const int close = pattern.indexOf(QLatin1Char('}'), i);
      const int slash = pattern.indexOf(QLatin1Char('/'), i);
      // The slash has to lie between the two braces; otherwise a later slash in the pattern could
      // be taken as the divider. For "{Base/File}" at i = 0 the slash is at 5 and the closing
      // brace at 10, which gives section "Base" and key "File".
      if (close > 0 && slash > i && slash < close) {
        out += GetLangText(pattern.mid(i + 1, slash - i - 1), pattern.mid(slash + 1, close - slash - 1));
        i = close + 1;
        continue;
      }
    }
    // Literals end up here, and so does notation that did not parse. Since just one character is
    // copied, the words inside a J( without a comma are still looked up: "J({Base/File})" gives
    // "J(", the word and ")".
    out += pattern[i++];
  }
  return out;
}

// Cuts from the first " (&" through the last closing parenthesis and keeps what follows, so "Save
// (&S) ..." becomes "Save ...". A second parenthesis after the accelerator would go with it: "Save
// (&S) (x)" becomes "Save". Without an accelerator, or with no closing parenthesis after it, the
// caption comes back unchanged.
QString StripMenuAccel(const QString& caption) {
  const int a = caption.indexOf(QStringLiteral(" (&"));
  const int b = caption.lastIndexOf(QLatin1Char(')'));
  if (a < 0 || b <= a) return caption;
  return caption.left(a) + caption.mid(b + 1);
}

namespace {

// An object name and the pattern for its text, shared by the menu, popup, caption and hint tables.
// Both strings are read as Latin-1, so a row's literal parts must stay within that set; other
// scripts have to come in through a {Section/Key} word.
struct TextRow {
  const char* name;
  const char* text;
};

// Main-menu items in menu order. Two blanks before the parenthesis of the
// keys that popups leave out.
const TextRow kMainMenu[] = {
    {"MmFile", "{Base/File}"},
    {"MmNewProject", "{Base/New} {Orve1/Project} (&N)"},
    {"MmOpenProject", "J({Base/Open}, {Orve1/Project}) (&O) ..."},
    {"MmSaveProject", "J({Base/Save}, {Orve1/Project}) (&S)"},
    {"MmSaveAsProject", "J({Orve1/SaveAs}, {Orve1/Project}) (&A) ..."},
    {"MmProduceMda", "J({Orve1/Produce}, {Base/Media} {Base/File}) (&P) ..."},
    {"MmExit", "{Base/Quit} (&X)"},
    {"MmPlayM", "{Base/Play}"},
    {"MmMediaClose", "J({Base/Close}, {Base/Media})"},
    {"MmStop", "{Base/Stop}"},
    {"MmPause", "{Base/Pause}"},
    {"MmPlay", "{Base/Play}"},
    {"MmHome", "{Base/Move_First}"},
    {"MmPrior", "{Base/Move_Back}"},
    {"MmPriorSec", "{Base/Move_Back} (sec)"},
    {"MmNext", "{Base/Move_Next}"},
    {"MmNextSec", "{Base/Move_Next} (sec)"},
    {"MmEnd", "{Base/Move_Last}"},
    {"MmSelectStream", "J({Base/Select}, {Base/Stream})"},
    {"MmAudioMain", "{Base/Audio}"},
    {"MmAudioMute", "{S1508/Mute}  (M)"},
    {"MmVolumeUp", "{Base/Volume} {S1604/Up}  (Up)"},
    {"MmVolumeDown", "{Base/Volume} {S1604/Down}  (Down)"},
    {"MmSpeedMain", "{Base/Speed} (Rate)"},
    {"MmSpeedAlwaysSkipFrame20", "{S1604/AlwaysSkipFrame}  (x20 ~ )"},
    {"MmSpeedAlwaysSkipFrame4", "{S1604/AlwaysSkipFrame}  (x4 ~ x15)"},
    {"MmSpeedAllowFrameSkip4", "{S1604/AllowFrameSkip}  (x4 ~ x15)"},
    {"MmSpeedAllowFrameSkip2", "{S1604/AllowFrameSkip}  (x1.5 ~ x3)"},
    {"MmSpeedUp", "{S1604/SpeedUp}"},
    {"MmSpeedDown", "{S1604/SlowDown}"},
    {"MmSpeedToggle", "{S1412/Toggle}  (x1 <-> X)"},
    {"MmZoomMain", "{S1412/VideoZoom}"},
    {"MmZoomIn", "{Orve1/ZoomIn}"},
    {"MmZoomOut", "{Orve1/ZoomOut}"},
    {"MmZoomToggle", "{S1412/Toggle}  ({Orve1/ZoomFit} <-> %)"},
    {"MmPlayCtrl", "{Base/Control}"},
    {"MmPlayMouseWheelSec", "{Base/Mouse} ({S1509/Scroll}) {S1509/Wheel} : {Orve2/Next} 10~ {Orve2/Sec}"},
    {"MmPlayMouseWheelKey", "{Base/Mouse} ({S1509/Scroll}) {S1509/Wheel} : {Orve2/Next} {Base/Keyframe}"},
    {"MmMouseWheelReverse", "{Base/Mouse} ({S1509/Scroll}) {S1509/Wheel} : J({Base/Apply}, {S1509/ReverseDirection})"},
    {"MmLimit10SecSeekBarWidth", "J({Base/Limit}, 10 {Orve2/Sec} {S1609/SeekBar} {Base/Width})"},
    {"MmLimit10SecSeekBarWMax", "{Base/Max}"},
    {"MmShowKeyframe", "J({Base/Hide} / {Base/Show} / {Orve2/Always}, {Base/Keyframe})"},
    {"MmPrevKey", "{Orve2/Previous} {Base/Keyframe}"},
    {"MmNextKey", "{Orve2/Next} {Base/Keyframe}"},
    {"MmSelStart", "J({Base/Set}, {Base/Selection} {Base/Start} {Base/Position})"},
    {"MmSelEnd", "J({Base/Set}, {Base/Selection} {Base/End} {Base/Position})"},
    {"MmGoToSelStart", "{Base/GoTo} : {Base/Start} {Base/Position}"},
    {"MmGoToSelEnd", "{Base/GoTo} : {Base/End} {Base/Position}"},
    {"MmFullScreen", "{Base/FullScreen}"},
    {"MmCloseFullScr", "J({Base/Close}, {Base/FullScreen})  (ESC)"},
    {"MmClip", "{Orve1/Clip}"},
    {"MmUnlinkClip", "J({Orve1/Unlink}, {Orve1/Clip})"},
    {"MmPreviewSelection", "J({Orve2/Preview}, {Base/Selection}) ..."},
    {"MmClipCtrl", "{Base/Control}"},
    {"MmAddClipAddMode", "{Orve1/Clip} - {Base/Add} {Base/Mode} : {S1601/AddClipMode}"},
    {"MmAddClipInsertMode", "{Orve1/Clip} - {S1601/InsertN} {Base/Mode} : {S1601/InsertClipMode}"},
    {"MmAddClip", "J({Base/Add}, {Orve1/Clip})"},
    {"MmAlwaysAddClip", "J({Base/Add}, {Orve1/Clip}) : {S1601/AddClipMode}"},
    {"MmCopyClip", "J({Base/Copy}, {Orve1/Clip})"},
    {"MmPreviewSelClip", "J({Orve2/Preview}, {Orve1/Clip}) ..."},
    {"MmEditSelClip", "J({Base/Edit}, {Orve1/Clip}) (&E)"},
    {"MmCutSelClips", "J({S1503/Cut}, {Orve1/Clips}) (&T)"},
    {"MmCopySelClips", "J({Base/Copy}, {Orve1/Clips}) (&C)"},
    {"MmPasteClips", "J({S1503/Paste}, {Orve1/Clips}) (&P)"},
    {"MmDeleteSelClips", "J({Base/Delete}, {Orve1/Clips}) (&D)"},
    {"MmClearClipList", "J({Base/Clear}, {Orve1/Clip} {Base/List})"},
    {"MmClipProperties", "{Orve1/Clip} {Base/Properties} ..."},
    {"MmView", "{Base/View}"},
    {"MmFileList", "{Base/Folder}/{Base/File} {Base/List}"},
    {"MmClipList", "{Orve1/Clip} {Base/List}"},
    {"MmEditBtnList", "J({Base/Edit}, {S1508/Button} {Base/List}) ..."},
    {"MmTools", "{Base/Tools}"},
    {"MmReconstructAVI", "J({Orve2/Reconstruct}, AVI) ..."},
    {"MmReconstructWMV", "J({Orve2/Reconstruct}, WMV) ..."},
    {"MmReconstructVOB", "J({Orve2/Reconstruct}, VOB) ..."},
    {"MmOption", "{Base/Options}"},
    {"MmRotate", "{Base/Video} : {S1506/Rotate}, {S1506/Flip}"},
    {"MmAspectRatio", "{Base/Video} : {S1506/AspectRatio}"},
    {"MmPreferences", "{Base/Preferences} ..."},
};

// Popup items without a main-menu twin.
const TextRow kPopupOnly[] = {
    {"PfRefreshFileList", "J({Base/Refresh}, {Base/File} {Base/List})"},
    {"PfReconstructMedia", "J({Orve2/Reconstruct}, {Base/Media} {Base/File}) ..."},
    {"PfOpenFile", "J({Base/Open}, {Base/File})"},
    {"PfCopyFile", "J({Base/Copy}, {Base/File}) ..."},
    {"PfMoveFile", "J({Base/Move}, {Base/File}) ..."},
    {"PfDeleteFile", "J({Base/Delete}, {Base/File})"},
    {"PfBackgroundColor", "{Orve1/Background} {Orve1/Color}"},
    {"PfBgColorBlack", "{Orve1/Black}"},
    {"PfBgColorWhite", "{Orve1/White}"},
    {"PfFileSizeUnit", "{S1609/FileSizeUnit}"},
    {"PjRefreshFileList", "J({Base/Refresh}, {Base/File} {Base/List})"},
    {"PvPlaybackFilters", "{Base/Filter} {Base/Information}"},
    {"PvFilterPinInfo", "{Base/Filter} Pin Info ..."},
    {"PvControl", "{Base/Control}"},
    {"PpControl", "{Base/Control}"},
    {"PcControl", "{Base/Control}"},
    {"ZmZoomFit", "{Orve1/ZoomFit}"},
    {"ZmZoomFit100", "{Orve1/ZoomFit} {Base/Or} 100%"},
    {"PzTimeZoomOut", "{Orve1/ZoomOut}"},
    {"PzTimeZoomIn", "{Orve1/ZoomIn}"},
    {"PzTimeZoomFit", "{Orve1/ZoomFit}"},
    {"PfPopFilterPinInfo", "{Base/Filter} Pin Info ..."},
    {"UfPopFilterProperties", "{Base/Filter} {Base/Properties} ..."},
    {"UfPopFilterInfo", "{Base/Filter} {Base/Information} ..."},
};

// Popup twins that end before the two blanks of their main-menu item.
const char* const kShortTwins[] = {"PvAudioMute",  "PpAudioMute",   "PvVolumeUp",    "PpVolumeUp",
                                   "PvVolumeDown", "PpVolumeDown", "PvCloseFullScr"};

// The popup prefixes, longest first, so "PfPop" is not taken for "Pf".
const char* const kPopupPrefixes[] = {"PfPop", "UfPop", "Pf", "Pj", "Pv", "Pp", "Sd", "Zm", "Pz", "Pc"};

// Captions of controls (tabs, group boxes, labels, buttons).
const TextRow kCaptions[] = {
    {"TabFolder", "{Base/Folder}"},
    {"TabFile", "{Base/File}"},
    {"TabOption", "{Base/Options}"},
    {"TabView", "{Base/View}"},
    {"TabFilter", "{Base/Filter}"},
    {"TabFtrSplitter", "{S1506/Splitter}"},
    {"TabFtrVideo", "{Base/Video}"},
    {"TabFtrAudio", "{Base/Audio}"},
    {"VolumeGpBox", "{Base/Volume}"},
    {"VProcAmpGpBox", "{Base/Video}"},
    {"AspectRatioGp", "{S1506/AspectRatio}"},
    {"BtnVProcAmpDefault", "{Base/Default}"},
    {"LabelSubtitles", "{S1508/Subtitles} :"},
    {"MoreFiltersLink", "{S1506/SetupMoreFilters}"},
    {"Seek2TimePriorCap", "-10 {Orve2/Sec}"},
    {"Seek2TimeNextCap", "+10 {Orve2/Sec}"},
    {"BtnPlayFilterInfoSplitter", "{Base/Filter} ..."},
    {"BtnRecommendSplitter", "{Base/Recommend}"},
    {"BtnRecommendVideo", "{Base/Recommend}"},
    {"BtnRecommendAudio", "{Base/Recommend}"},
};

// Hints from composed texts.
const TextRow kHints[] = {
    {"BtnVProcAmpDefault", "{Base/Default}"},
    {"VolumeMedia", "{Base/Player} {Base/Volume}"},
    {"VolumeWaveOut", "Wave {Base/Volume}"},
    {"SpMedaiMute", "{Base/Player} {S1508/Mute}"},
    {"SpWaveOutMute", "Wave {S1508/Mute}"},
    {"ImgRefreshFilterList", "J({Base/Refresh}, {Base/Filter} {Base/List})"},
    {"BtnAudioMute", "{S1508/Mute}"},
};

// Buttons whose hint is the caption of a menu item.
const std::pair<const char*, const char*> kHintFromItem[] = {
    {"BtnMediaClose", "MmMediaClose"},
    {"BtnPause", "MmPause"},
    {"BtnPlay", "MmPlay"},
    {"BtnHome", "MmHome"},
    {"BtnPrior", "MmPrior"},
    {"BtnNext", "MmNext"},
    {"BtnEnd", "MmEnd"},
    {"BtnFullScreen", "MmFullScreen"},
    {"BtnShowKeyframe", "MmShowKeyframe"},
    {"BtnPrevKey", "MmPrevKey"},
    {"BtnNextKey", "MmNextKey"},
    {"BtnSelStart", "MmSelStart"},
    {"BtnSelEnd", "MmSelEnd"},
    {"BtnGoToSelStart", "MmGoToSelStart"},
    {"BtnGoToSelEnd", "MmGoToSelEnd"},
    {"BtnPreviewSelection", "MmPreviewSelection"},
    {"BtnAddClip", "MmAddClip"},
    {"BtnUnlinkClip", "MmUnlinkClip"},
    {"BtnCopyClip", "MmCopyClip"},
    {"BtnRefreshFileList", "PfRefreshFileList"},
    {"BtnTimeZoomOut", "PzTimeZoomOut"},
    {"BtnTimeZoomOut2", "PzTimeZoomOut"},
    {"BtnTimeZoomIn", "PzTimeZoomIn"},
    {"BtnTimeZoomIn2", "PzTimeZoomIn"},
    {"BtnTimeZoomFit", "PzTimeZoomFit"},
    {"BtnTimeZoomFit2", "PzTimeZoomFit"},
};

// Buttons whose hint is a menu item's caption without its accelerator.
const std::pair<const char*, const char*> kHintStripped[] = {
    {"BtnNewProject", "MmNewProject"},
    {"BtnOpenProject", "MmOpenProject"},
    {"BtnSaveProject", "MmSaveProject"},
    {"BtnProduceMda", "MmProduceMda"},
};

}  // namespace

// The window's menus, menu items and controls by name, from one walk, while
// the texts are set.
struct TORVEWin::NamedTargets {
  // Each name maps to a list because several objects may share it. A QMenu is a QWidget too, so a
  // named menu is found under both menus and widgets. The pointers are borrowed from the window's
  // object tree and are good just as long as no listed object is deleted.
  QHash<QString, QList<QMenu*>> menus;
  QHash<QString, QList<QAction*>> actions;
  QHash<QString, QList<QWidget*>> widgets;
};

// The caption of a menu item or submenu by name; empty when there is none.
QString TORVEWin::MenuCaption(const QString& name) const {
  if (namedTargets_) {
    // While the texts are set: from the walk of the window's items; a name
    // several carry is looked up as below, so the same one answers.
    const QList<QMenu*> menus = namedTargets_->menus.value(name);
    // A menu goes before an action of the same name, as in the search further down. Two or more
    // carriers fall through to findChild, whose choice of object must not change between the two
    // ways of looking up.
    if (menus.size() == 1) return menus.first()->title();
    if (menus.isEmpty()) {
      const QList<QAction*> actions = namedTargets_->actions.value(name);
      if (actions.size() == 1) return actions.first()->text();
      // The walk covered the whole window, so a name missing from both lists needs no further
      // search.
      if (actions.isEmpty()) return QString();
    }
  }
  if (auto* menu = findChild<QMenu*>(name)) return menu->title();
  if (auto* a = findChild<QAction*>(name)) return a->text();
  return QString();
}

// Sets the text on each menu and action that carries the name, in contrast to SetControlCaption,
// which picks a single control. A name nobody carries is passed over silently, so the tables may
// hold rows for items the window does not have.
void TORVEWin::SetMenuCaption(const QString& name, const QString& text) {
  if (namedTargets_) {
    for (QMenu* menu : namedTargets_->menus.value(name)) menu->setTitle(text);
    for (QAction* a : namedTargets_->actions.value(name)) a->setText(text);
    return;
  }
  for (QMenu* menu : findChildren<QMenu*>(name)) menu->setTitle(text);
  for (QAction* a : findChildren<QAction*>(name)) a->setText(text);
}

// Finds one control by name and puts the text where its kind shows it. The lookup runs in the
// walk's lists, below textScope_, or in the whole window, depending on which of the two members is
// set.
void TORVEWin::SetControlCaption(const QString& name, const QString& text) {
  QWidget* w = nullptr;
  // While all texts are set: from the one walk of the window's controls; a
  // name several carry is looked up as below, so the same one answers.
  if (namedTargets_ && !textScope_) {
    const QList<QWidget*> named = namedTargets_->widgets.value(name);
    // The lists span the whole window, so an absent name ends the call here. With several carriers
    // w stays null and the search below decides.
    if (named.isEmpty()) return;
    if (named.size() == 1) w = named.first();
  }
  if (!w) w = (textScope_ ? textScope_ : static_cast<QWidget*>(this))->findChild<QWidget*>(name);
  if (!w) return;
  // A page takes its caption on its tab.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    // The climb goes through more than the direct parent because QTabWidget keeps its pages in an
    // inner stacked widget. For a control that merely sits on a page indexOf gives -1; the climb
    // then stops at this nearest tab widget and the control gets the text itself.
    if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
      const int index = tabs->indexOf(w);
      if (index >= 0) {
        tabs->setTabText(index, text);
        return;
      }
      break;
    }
  }
  // The kinds are tried in turn, and a widget of none of them receives the text as its "caption"
  // property, which Qt stores as a dynamic property if the class declares none.
  if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(text);
  else if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text);
  else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
  else w->setProperty("caption", text);
}

// Gives the tooltip to each control of that name, not just the first. While the walk's lists are
// up they are used and textScope_ is not consulted; the scope matters in the findChildren search
// below, which looks at descendants and not at the scope widget itself.
void TORVEWin::SetHint(const QString& name, const QString& text) {
  if (namedTargets_) {
    for (QWidget* w : namedTargets_->widgets.value(name)) w->setToolTip(text);
    return;
  }
  for (QWidget* w : (textScope_ ? textScope_ : static_cast<QWidget*>(this))->findChildren<QWidget*>(name))
    w->setToolTip(text);
}

// Sets captions and hints for the controls below one widget, without touching menus. The scope
// travels to the helpers through textScope_ and not as an argument, so it has to be cleared again
// at the end, or later calls would keep searching below this widget.
void TORVEWin::SetControlTextsWithin(QWidget* scope) {
  textScope_ = scope;
  for (const TextRow& row : kCaptions)
    SetControlCaption(QLatin1String(row.name), ComposeLangText(QLatin1String(row.text)));
  // MenuCaption ignores the scope and reads the window's menu items as they stand, so the menus
  // need their texts before this runs. An item that does not exist gives an empty hint.
  for (const auto& [button, item] : kHintFromItem) SetHint(QLatin1String(button), MenuCaption(QLatin1String(item)));
  for (const auto& [button, item] : kHintStripped)
    SetHint(QLatin1String(button), StripMenuAccel(MenuCaption(QLatin1String(item))));
  for (const TextRow& row : kHints) SetHint(QLatin1String(row.name), ComposeLangText(QLatin1String(row.text)));
  // Has to come after the captions loop, which sets the text being copied, and before the scope is
  // cleared, so that the copies go to buttons below the scope.
  CopyFilterMenuButtonText();
  textScope_ = nullptr;
}

// The source button is searched for in the whole window even when a scope is set, while the two
// targets go through SetControlCaption and so follow the scope.
void TORVEWin::CopyFilterMenuButtonText() {
  // Filter-tab buttons: the video and audio ones copy the splitter one's text.
  if (auto* info = findChild<QWidget*>(QStringLiteral("BtnPlayFilterInfoSplitter"))) {
    // Read as a property, so the widget's class does not matter; one without a "text" property
    // yields an empty string.
    const QString text = info->property("text").toString().trimmed();
    SetControlCaption(QStringLiteral("BtnPlayFilterInfoVideo"), text);
    SetControlCaption(QStringLiteral("BtnPlayFilterInfoAudio"), text);
  }
}

// The order of the steps matters: button hints read menu captions, and popup items copy main-menu
// texts, so the main menu comes first, then the popups, then the hints. Running it again replaces
// the texts in place, which is what a change of language needs.
void TORVEWin::SetTexts() {
  textsSet_ = true;
  // The window caption shows the open file's name while one is open.
  if (!player_ || !player_->IsOpened()) setWindowTitle(GetProductTitle(true));

  // The menus, menu items and controls by name, for the captions and hints
  // below. Setting texts and hints creates and deletes no named object, so
  // the lists taken here stay valid until the hints are set.
  NamedTargets named;
  // A single walk over the window's objects stands in for a tree search per table row. Unnamed
  // objects are left out because lookups go by name.
  for (QObject* o : findChildren<QObject*>()) {
    const QString name = o->objectName();
    if (name.isEmpty()) continue;
    if (auto* menu = qobject_cast<QMenu*>(o)) named.menus[name].append(menu);
    if (auto* action = qobject_cast<QAction*>(o)) named.actions[name].append(action);
    if (auto* widget = qobject_cast<QWidget*>(o)) named.widgets[name].append(widget);
  }
  // The lists live on this function's stack, so namedTargets_ must not outlive them. The guard
  // clears it on an early way out too, and being declared after the lists it is destroyed before
  // them. On the normal path the pointer has already been cleared by hand after the hints.
  struct Using {
    const NamedTargets** slot;
    ~Using() { *slot = nullptr; }
  } usingNamed{&namedTargets_};
  namedTargets_ = &named;

  // Tabs, group boxes, labels, list columns and player-side buttons.
  for (const TextRow& row : kCaptions)
    SetControlCaption(QLatin1String(row.name), ComposeLangText(QLatin1String(row.text)));
  // Takes the text the loop above has just set, so it cannot move ahead of it.
  if (auto* def = findChild<QWidget*>(QStringLiteral("BtnVProcAmpDefault")))
    SetControlCaption(QStringLiteral("BtnVRotateDefault"), def->property("text").toString());
  if (FileListV && FileListV->headerItem()) {
    FileListV->headerItem()->setText(0, GetLangText(QStringLiteral("Base"), QStringLiteral("FileName")));
    FileListV->headerItem()->setText(1, GetLangText(QStringLiteral("Base"), QStringLiteral("Size")));
    FileListV->headerItem()->setText(2, GetLangText(QStringLiteral("Base"), QStringLiteral("Date")));
  }

  // The main menu, then the popups: twins copy the main menu's text.
  std::map<QString, QString> main;
  for (const TextRow& row : kMainMenu) {
    const QString text = ComposeLangText(QLatin1String(row.text));
    // Kept by item name so that popup twins can copy the finished text without composing it again.
    main[QLatin1String(row.name)] = text;
    SetMenuCaption(QLatin1String(row.name), text);
  }
  // Finds a popup item's text by swapping its prefix for "Mm": "PvAudioMute" looks up
  // "MmAudioMute", whose text is the mute word plus "  (M)". That name is in kShortTwins, so the
  // text is cut at the two blanks and just the word remains. It returns false when there is no
  // twin, and the item's caption is then left alone.
  auto twinText = [&main](const QString& name, QString* text) {
    for (const char* prefix : kPopupPrefixes) {
      if (!name.startsWith(QLatin1String(prefix))) continue;
      auto found = main.find(QStringLiteral("Mm") + name.mid(int(strlen(prefix))));
      // The first prefix that fits decides, and shorter ones are not tried after it. "PvControl"
      // would need "MmControl", which the main table lacks, so its caption comes from kPopupOnly
      // instead.
      if (found == main.end()) return false;
      *text = found->second;
      for (const char* shortTwin : kShortTwins) {
        if (name == QLatin1String(shortTwin)) {
          // The two blanks mark the key part. A parenthesis after a single blank, such as an
          // accelerator, is not cut here.
          const int cut = text->indexOf(QStringLiteral("  ("));
          if (cut >= 0) text->truncate(cut);
        }
      }
      return true;
    }
    return false;
  };
  // Names are gathered from actions and menus alike. A name that occurs more than once is simply
  // set again to the same text, and the empty names of unnamed objects are skipped in the loop
  // below.
  QStringList popupNames;
  for (QAction* a : findChildren<QAction*>())
    if (!a->objectName().startsWith(QLatin1String("Mm"))) popupNames << a->objectName();
  for (QMenu* m : findChildren<QMenu*>())
    if (!m->objectName().startsWith(QLatin1String("Mm"))) popupNames << m->objectName();
  for (const QString& name : popupNames) {
    QString text;
    if (!name.isEmpty() && twinText(name, &text)) SetMenuCaption(name, text);
  }
  // Comes after the twins, so a row here would win over a copied text. It must also stay ahead of
  // the hints, since some buttons take theirs from popup items such as PfRefreshFileList and
  // PzTimeZoomIn.
  for (const TextRow& row : kPopupOnly) SetMenuCaption(QLatin1String(row.name), ComposeLangText(QLatin1String(row.text)));

  // Help menu; the About item names the product.
  const QString help = GetLangText(QStringLiteral("Base"), QStringLiteral("Help"));
  // The help captions are set apart from kMainMenu and so are not in the map; a popup item would
  // not pick them up as a twin.
  SetMenuCaption(QStringLiteral("MmHelp"), help);
  SetMenuCaption(QStringLiteral("MmContents"), help);
  // Korean puts its word after the product name and English before it, so both orders are written
  // out. Languages other than Korean get the English wording.
  SetMenuCaption(QStringLiteral("MmAbout"), LangIsKorean()
                                                ? GetProductTitle(false) + QStringLiteral(" 정보") + QStringLiteral(" ...")
                                                : QStringLiteral("About ") + GetProductTitle(false) + QStringLiteral(" ..."));

  // The hide-title item stands in for the system menu's one.
  SetMenuCaption(QStringLiteral("MmHideTitle"), JoinLangWords(GetLangText(QStringLiteral("Base"), QStringLiteral("Hide")),
                                                               GetLangText(QStringLiteral("Base"), QStringLiteral("Title"))));

  // Hints.
  for (const auto& [button, item] : kHintFromItem) SetHint(QLatin1String(button), MenuCaption(QLatin1String(item)));
  for (const auto& [button, item] : kHintStripped)
    SetHint(QLatin1String(button), StripMenuAccel(MenuCaption(QLatin1String(item))));
  // Copies the finished tooltip, so it has to follow the loop above, which gives BtnProduceMda its
  // hint.
  if (auto* produce = findChild<QWidget*>(QStringLiteral("BtnProduceMda")))
    SetHint(QStringLiteral("BtnProduceMda2"), produce->toolTip());
  const QString hide = GetLangText(QStringLiteral("Base"), QStringLiteral("Hide"));
  // The list's name is taken from its menu item, which keeps the button's hint in step with the
  // menu.
  SetHint(QStringLiteral("BtnHideFile"), JoinLangWords(hide, MenuCaption(QStringLiteral("MmFileList"))));
  SetHint(QStringLiteral("BtnHideClips"), JoinLangWords(hide, MenuCaption(QStringLiteral("MmClipList"))));
  for (const TextRow& row : kHints) SetHint(QLatin1String(row.name), ComposeLangText(QLatin1String(row.text)));
  // From here on the helpers search the live object tree again, so the steps below do not depend
  // on the lists.
  namedTargets_ = nullptr;

  // No scope is set at this point, so the copies are looked up in the whole window. The splitter
  // button got its caption from the first loop.
  CopyFilterMenuButtonText();

  // The add-clip texts carry the insert mode.
  UpdateAddClipTexts();

  // Shortcuts.
  ApplyShortcuts();
}

}  // namespace orv
