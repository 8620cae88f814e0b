// The command rows of the volume controls, the launchers, full screen, the
// View and Filter tabs, and zoom and speed: which controls, menu items and
// popups run which operation.
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QMenu>
#include <QMouseEvent>
#include <QTabWidget>

#include "controls/KsTrackBar.h"
#include "filters/FilterMenus.h"
#include "mainwin/MainWin.h"
#include "player/SDXMediaPlayClass.h"

namespace orv {

namespace {

// The names of one item in each of the given menus: prefix + rest.
QStringList Twins(std::initializer_list<const char*> prefixes, const QString& rest) {
  // For the prefixes "Mm" and "Pp" and the rest "VolumeUp" the list comes out as MmVolumeUp,
  // PpVolumeUp, in the order of the prefixes. The names are plain text here; nothing checks that
  // such an item exists.
  QStringList names;
  for (const char* p : prefixes) names << QLatin1String(p) + rest;
  return names;
}

// The fixed-rate items of the four rate menus (the speed popup also has the
// slow rates).
QStringList RateItemNames() {
  // The underscore takes the place of the decimal point, since these texts become parts of object
  // names: "1_5" yields MmSpeed1_5. The number is not parsed from the name later; MmSpeed1Click
  // takes the rate from the item's tag property.
  static const char* const kRates[] = {"1", "1_5", "2", "2_5", "3", "4",  "5",  "6",  "7",
                                       "8", "10",  "15", "20", "25", "30", "40", "60", "90"};
  QStringList names;
  // Eighteen rates times four prefixes make 72 names, and the slow rates below add four "Sd"
  // names, 76 in all.
  for (const char* r : kRates) names << Twins({"Mm", "Pp", "Pv", "Sd"}, QStringLiteral("Speed") + QLatin1String(r));
  for (const char* r : {"0_1", "0_2", "0_3", "0_5"}) names << QStringLiteral("SdSpeed") + QLatin1String(r);
  return names;
}

// Four options in four menus give 16 names. MmSpeedAllowFrameSkip2Click tells the options apart by
// the end of the name, so the option's text must stay last. AlwaysSkipFrame20 is listed too, but
// that handler returns for it without changing an option.
QStringList SkipItemNames() {
  QStringList names;
  for (const char* item : {"AlwaysSkipFrame20", "AlwaysSkipFrame4", "AllowFrameSkip4", "AllowFrameSkip2"})
    names << Twins({"Mm", "Pp", "Pv", "Sd"}, QStringLiteral("Speed") + QLatin1String(item));
  return names;
}

// The pointer of a mouse event on the screen (panel and scroll box agree there).
QPoint ScreenPos(const CmdArgs& a) {
  // The cast yields null for a missing event as well as for an event of another kind, and then the
  // current cursor position stands in. That position may already differ from where the pointer was
  // when the event was made.
  if (auto* m = dynamic_cast<QMouseEvent*>(a.event)) return m->globalPosition().toPoint();
  return QCursor::pos();
}

}  // namespace

// A row gives an operation's name, its controls, their event and the code to run. The lambdas
// capture this, so the rows must not run once the window is destroyed. The list of filter info
// buttons is partly gathered from the window's children, so it depends on what exists at the time
// of this call.
void TORVEWin::RegisterViewCommands(CommandTable& t) {
  // Volume and mute.
  t.Add("VolumeMediaChange", {"VolumeMedia"}, CmdEvent::Change, [this](QObject*) { VolumeMediaChange(); });
  t.Add("MmVolumeUpClick", Twins({"Mm", "Pp", "Pv"}, "VolumeUp"), CmdEvent::Click, [this](QObject*) { MmVolumeUpClick(); });
  t.Add("MmVolumeDownClick", Twins({"Mm", "Pp", "Pv"}, "VolumeDown"), CmdEvent::Click,
        [this](QObject*) { MmVolumeDownClick(); });
  // The sender is passed on because SpMedaiMute has already changed its own state when its click
  // arrives, while the other four sources leave that change to the handler.
  t.Add("MmAudioMuteClick", {"SpMedaiMute", "BtnAudioMute", "MmAudioMute", "PpAudioMute", "PvAudioMute"},
        CmdEvent::Click, [this](QObject* sender) { MmAudioMuteClick(sender); });
  // The mute button shares the bar's handler because SetWaveVolume sends level and mute state to
  // the mixer in one call. Its entry names Click, as the row's own event is Change.
  t.Add("VolumeWaveOutChange", {"VolumeWaveOut", "SpWaveOutMute:Click"}, CmdEvent::Change,
        [this](QObject*) { VolumeWaveOutChange(); });
  t.Add("KestMixerControlChange", {"KestMixer"}, CmdEvent::Change, [this](QObject*) { KestMixerControlChange(); });

  // Launchers.
  t.Add("MmContentsClick", {"MmContents"}, CmdEvent::Click, [this](QObject*) { ShowHelp(); });
  t.Add("MmAboutClick", {"MmAbout"}, CmdEvent::Click, [this](QObject*) { ShowAbout(); });
  t.Add("MmPreferencesClick", {"MmPreferences"}, CmdEvent::Click, [this](QObject*) { ShowOptions(); });
  t.Add("MmEditBtnListClick", Twins({"Mm", "Pp", "Pv"}, "EditBtnList"), CmdEvent::Click,
        [this](QObject*) { EditButtonList(); });

  // Close media, full screen and the play menus as they open.
  t.Add("MmMediaCloseClick", {"BtnMediaClose", "MmMediaClose", "PpMediaClose", "PvMediaClose"}, CmdEvent::Click,
        [this](QObject*) { MmMediaCloseClick(); });
  t.Add("MmFullScreenClick", {"BtnFullScreen", "MmFullScreen", "PvFullScreen"}, CmdEvent::Click,
        [this](QObject*) { MmFullScreenClick(); });
  t.Add("MmCloseFullScrClick", {"MmCloseFullScr", "PvCloseFullScr"}, CmdEvent::Click,
        [this](QObject*) { MmCloseFullScrClick(); });
  t.Add("MmPlayMClick", {"MmPlayM"}, CmdEvent::Click, [this](QObject*) { MmPlayMClick(); });
  t.Add("PopupPlayPopup", {"PopupPlay"}, CmdEvent::Popup, [this](QObject*) { PopupPlayPopup(); });
  t.Add("PopupVideoPopup", {"PopupVideo"}, CmdEvent::Popup, [this](QObject*) { PopupVideoPopup(); });
  // These menus share one handler that looks up the items of several menus by name, so it does not
  // need to know which one was opened.
  t.Add("MmPlayCtrlClick", {"MmPlayCtrl", "MmClipCtrl", "PcControl", "PpControl", "PvControl"}, CmdEvent::Click,
        [this](QObject*) { MmPlayCtrlClick(); });
  t.Add("PvPlaybackFiltersClick", {"PvPlaybackFilters"}, CmdEvent::Click, [this](QObject* sender) {
    auto* menu = qobject_cast<QMenu*>(sender);
    // The menu to fill is the sender itself, so a sender that is not a QMenu, or a window without
    // a player, ends the command here. The two callbacks keep a click on a filter apart from a
    // click on its properties entry.
    if (!player_ || !menu) return;
    BuildPlaybackFilterMenu(
        PlaybackView(), menu, [this](QAction* item) { PlaybackFilterItemClick(item); },
        [this](QAction* item) { FilterPropertiesItemClick(item); });
  });

  // Video area and View tab.
  t.Add("ScrBoxVideoMouseDown", {"ScrBoxVideo", "PanVideo"}, CmdEvent::MouseDown,
        [this](CmdArgs& a) { ScrBoxVideoMouseDown(a.button, ScreenPos(a)); });
  // Press, move and release go through ScreenPos, so their positions share one coordinate system.
  // Positions relative to the panel would shift under a resting pointer when the panel itself
  // scrolls.
  t.Add("ScrBoxVideoMouseMove", {"ScrBoxVideo", "PanVideo"}, CmdEvent::MouseMove,
        [this](CmdArgs& a) { ScrBoxVideoMouseMove(ScreenPos(a)); });
  t.Add("ScrBoxVideoMouseUp", {"ScrBoxVideo", "PanVideo"}, CmdEvent::MouseUp,
        [this](CmdArgs& a) { ScrBoxVideoMouseUp(a.button, ScreenPos(a)); });
  t.Add("TrackBarVBrightnessChange",
        {"TrackBarVBrightness", "TrackBarVContrast", "TrackBarVHue", "TrackBarVSaturation"}, CmdEvent::Change,
        [this](QObject* sender) { TrackBarVBrightnessChange(dynamic_cast<TKsTrackBar*>(sender)); });
  t.Add("BtnVProcAmpDefaultClick", {"BtnVProcAmpDefault"}, CmdEvent::Click,
        [this](QObject*) { BtnVProcAmpDefaultClick(); });
  t.Add("Btn_Rotate_RClick",
        {"Btn_Rotate_R", "Btn_Rotate_MR", "Btn_Rotate_ML", "Btn_Rotate_L", "Btn_Rotate_F", "Btn_Rotate_M",
         "Btn_Rotate_FM", "Btn_Rotate_N", "AspectRatioGp"},
        CmdEvent::Click, [this](QObject* sender) { Btn_Rotate_RClick(sender); });
  t.Add("ChkRotate_RGBClick", {"ChkRotate_RGB", "ChkRotate_YUY2", "ChkRotate_YV12", "ChkRotate_NV12"},
        CmdEvent::Click, [this](QObject* sender) { ChkRotate_RGBClick(sender); });
  t.Add("ChkARMode_LetterBoxClick", {"ChkARMode_LetterBox"}, CmdEvent::Click,
        [this](QObject* sender) { ChkARMode_LetterBoxClick(sender); });
  t.Add("BtnVRotateDefaultClick", {"BtnVRotateDefault"}, CmdEvent::Click, [this](QObject*) { BtnVRotateDefaultClick(); });

  // Rate.
  t.Add("MmSpeed1Click", RateItemNames(), CmdEvent::Click, [this](QObject* sender) { MmSpeed1Click(sender); });
  t.Add("MmSpeedUpClick", Twins({"Mm", "Pp", "Pv", "Sd"}, "SpeedUp"), CmdEvent::Click,
        [this](QObject*) { MmSpeedUpClick(); });
  t.Add("MmSpeedDownClick", Twins({"Mm", "Pp", "Pv", "Sd"}, "SpeedDown"), CmdEvent::Click,
        [this](QObject*) { MmSpeedDownClick(); });
  QStringList speedToggles = Twins({"Mm", "Pp", "Pv", "Sd"}, "SpeedToggle");
  speedToggles << QStringLiteral("BtnSpeedToggle");
  t.Add("MmSpeedToggleClick", speedToggles, CmdEvent::Click, [this](QObject*) { MmSpeedToggleClick(); });
  t.Add("MmSpeedAllowFrameSkip2Click", SkipItemNames(), CmdEvent::Click,
        [this](QObject* sender) { MmSpeedAllowFrameSkip2Click(sender); });
  // The sender is the menu being opened, and the check marks are set in that menu alone. A sender
  // that is no QMenu becomes null, which CheckSpeedItems ignores.
  t.Add("MmSpeedMainClick", Twins({"Mm", "Pp", "Pv"}, "SpeedMain"), CmdEvent::Popup,
        [this](QObject* sender) { CheckSpeedItems(qobject_cast<QMenu*>(sender)); });
  t.Add("SpeedPopupPopup", {"SpeedPopup"}, CmdEvent::Popup,
        [this](QObject* sender) { CheckSpeedItems(qobject_cast<QMenu*>(sender)); });

  // Zoom.
  t.Add("MmZoomInClick", Twins({"Mm", "Pp", "Pv", "Zm"}, "ZoomIn"), CmdEvent::Click, [this](QObject*) { VideoZoomIn(); });
  t.Add("MmZoomOutClick", Twins({"Mm", "Pp", "Pv", "Zm"}, "ZoomOut"), CmdEvent::Click,
        [this](QObject*) { VideoZoomOut(); });
  QStringList zoomToggles = Twins({"Mm", "Pp", "Pv", "Zm"}, "ZoomToggle");
  zoomToggles << QStringLiteral("BtnZoomToggle");
  t.Add("MmZoomToggleClick", zoomToggles, CmdEvent::Click, [this](QObject*) { MmZoomToggleClick(); });
  // The handler reads the zoom from the item's tag property, not from these names. An item without
  // a tag, or with one of 0 or less, does nothing when clicked.
  t.Add("ZmZoom100Click",
        {"ZmZoom2000", "ZmZoom1000", "ZmZoom800", "ZmZoom600", "ZmZoom400", "ZmZoom200", "ZmZoom150", "ZmZoom100",
         "ZmZoomFit", "ZmZoomFit100"},
        CmdEvent::Click, [this](QObject* sender) { ZmZoom100Click(sender); });
  t.Add("MmZoomMainClick", Twins({"Mm", "Pp", "Pv"}, "ZoomMain"), CmdEvent::Popup,
        [this](QObject* sender) { CheckZoomItems(qobject_cast<QMenu*>(sender)); });
  t.Add("ZoomPopupPopup", {"ZoomPopup"}, CmdEvent::Popup,
        [this](QObject* sender) { CheckZoomItems(qobject_cast<QMenu*>(sender)); });
  // The Options menu's two items lead to the View options of the browse pane.
  t.Add("MmRotateClick", {"MmRotate", "MmAspectRatio"}, CmdEvent::Click, [this](QObject*) {
    // isHidden asks about the pane's own state and stays false when just a parent is hidden, so a
    // pane that is already open is not toggled. The loop then finds the page by the control it
    // contains, which keeps working if pages are reordered or moved between the two tab widgets.
    if (PanFileMM->isHidden()) ToggleFilePane(nullptr);
    // The page that holds the rotation and aspect controls comes to the front.
    for (QTabWidget* pages : {PageCtlFile, PageCtlOpt})
      for (int i = 0; i < pages->count(); ++i)
        if (pages->widget(i)->findChild<QWidget*>(QStringLiteral("AspectRatioGp"))) pages->setCurrentIndex(i);
  });
  t.Add("PanCurrSpeedClick", {"PanCurrSpeed"}, CmdEvent::Click, [this](QObject*) { PanCurrSpeedClick(); });
  t.Add("PanCurrZoomClick", {"PanCurrZoom"}, CmdEvent::Click, [this](QObject*) { PanCurrZoomClick(); });
  t.Add("PanCurrSpeedMouseEnter", {"PanCurrSpeed", "PanCurrZoom"}, CmdEvent::MouseEnter,
        [this](QObject* sender) { PanSpeedZoomHover(qobject_cast<QWidget*>(sender), true); });
  t.Add("PanCurrSpeedMouseLeave", {"PanCurrSpeed", "PanCurrZoom"}, CmdEvent::MouseLeave,
        [this](QObject* sender) { PanSpeedZoomHover(qobject_cast<QWidget*>(sender), false); });

  // Filter tab.
  QStringList splitters, videos, audios, infos;
  for (const FormatKeyInfo& key : FormatKeys()) {
    // The combo's object name is "CB_" plus the key's name, so the two must be kept in step. A key
    // whose group is neither Splitter nor Video is put with the audio combos.
    const QString combo = QStringLiteral("CB_") + QLatin1String(key.name);
    (key.group == FilterGroup::Splitter ? splitters : key.group == FilterGroup::Video ? videos : audios) << combo;
  }
  // The underscore in "Btn_" matters: BtnPlayFilterInfoSplitter and its two siblings contain
  // "Info" as well, but lack the underscore and so stay out of this list; they have a row of their
  // own. The search sees just the objects that exist now, and the contains test below keeps the
  // second step from repeating a name found here.
  for (QObject* b : findChildren<QObject*>())
    if (b->objectName().startsWith(QLatin1String("Btn_")) && b->objectName().contains(QLatin1String("Info")))
      infos << b->objectName();
  // The Filter tab's ones too when its rows are not made yet.
  for (const QString& name : FilterInfoButtonNames())
    if (!infos.contains(name)) infos << name;
  t.Add("CB_SplitterChangeCommon", splitters, CmdEvent::Change,
        [this](QObject* sender) { SplitterComboChange(qobject_cast<QComboBox*>(sender)); });
  t.Add("CB_VideoChangeCommon", videos, CmdEvent::Change,
        [this](QObject* sender) { VideoComboChange(qobject_cast<QComboBox*>(sender)); });
  t.Add("CB_AudioChangeCommon", audios, CmdEvent::Change,
        [this](QObject* sender) { AudioComboChange(qobject_cast<QComboBox*>(sender)); });
  t.Add("CB_VideoRendererChange", {"CB_VideoRenderer"}, CmdEvent::Change, [this](QObject*) { VideoRendererComboChange(); });
  t.Add("CB_AudioRendererChange", {"CB_AudioRenderer"}, CmdEvent::Change, [this](QObject*) { AudioRendererComboChange(); });
  t.Add("BtnRecommendClickCommon", {"BtnRecommendSplitter", "BtnRecommendVideo", "BtnRecommendAudio"},
        CmdEvent::Click, [this](QObject* sender) { RecommendFilters(sender); });
  t.Add("BtnPlayFilterInfoClickCommon",
        {"BtnPlayFilterInfoSplitter", "BtnPlayFilterInfoVideo", "BtnPlayFilterInfoAudio"}, CmdEvent::Click,
        [this](QObject* sender) { BtnPlayFilterInfoClickCommon(qobject_cast<QWidget*>(sender)); });
  t.Add("Btn_FilterInfoClickCommon", infos, CmdEvent::Click,
        [this](QObject* sender) { Btn_FilterInfoClickCommon(qobject_cast<QWidget*>(sender)); });
  t.Add("Btn_ReopenClickCommon", {"Btn_SplitterReopen", "Btn_VideoReopen", "Btn_AudioReopen"}, CmdEvent::Click,
        [this](QObject* sender) { Btn_ReopenClickCommon(qobject_cast<QWidget*>(sender)); });
  t.Add("ChkLoadDirectVobSubClick", {"ChkLoadDirectVobSub"}, CmdEvent::Click,
        [this](QObject*) { ChkLoadDirectVobSubClick(); });
  t.Add("MoreFiltersLinkClick", {"MoreFiltersLink"}, CmdEvent::Click, [this](QObject*) { MoreFiltersLinkClick(); });
  t.Add("ImgRefreshFilterListClick", {"ImgRefreshFilterList"}, CmdEvent::Click,
        [this](QObject*) { ImgRefreshFilterListClick(); });
  t.Add("PlayFilterPopupPopup", {"PlayFilterPopup"}, CmdEvent::Popup, [this](QObject*) { PlayFilterPopupPopup(); });
  t.Add("UserFilterPopupPopup", {"UserFilterPopup"}, CmdEvent::Popup, [this](QObject*) { UpdateUserFilterPopup(); });
  t.Add("UfPopFilterPropertiesClick", {"UfPopFilterProperties"}, CmdEvent::Click,
        [this](QObject*) { ShowUserFilterProperties(); });
  t.Add("UfPopFilterInfoClick", {"UfPopFilterInfo"}, CmdEvent::Click, [this](QObject*) { ShowUserFilterInfo(); });
  // The combos are filled when the Filter tab comes to the front.
  t.Add("PageCtlFileChange", {"PageCtlFile", "PageCtlFilter"}, CmdEvent::Change, [this](QObject*) {
    // A page change in PageCtlFilter runs this too, so the combos are also refilled when its pages
    // are switched while the Filter tab is in front.
    if (PageCtlFile->currentWidget() == findChild<QWidget*>(QStringLiteral("TabFilter"))) FillFilterCombos();
  });
}

}  // namespace orv
