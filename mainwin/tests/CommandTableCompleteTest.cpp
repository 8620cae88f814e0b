// The main window's whole command table, handler by handler: every handler
// the window publishes has its row, and every control named beside it is on
// the form and, fired as a user would, reaches one of the handlers it is
// listed with. Handlers without a counterpart on this system are the ones
// README lists.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "mainwin/MainWin.h"
#include "mainwin/tests/CommandTestAid.h"
#include "mainwin/tests/SpiedMainWindow.h"

namespace orv {
namespace {

// Handlers that share their controls, with those controls (prefix-only
// entries such as "all speed items of the Mm menu" are left to the rows).
struct HandlerGroup {
  // Names as the command table knows them, looked up one by one with Find. A name that is also in
  // HandlersWithoutCounterpart must have no row; any other must have one, even where the group
  // lists no controls.
  std::vector<const char*> handlers;
  // Object names without an event suffix; the event comes from the row that lists the control. An
  // empty list, as for FormShow, means that only the rows themselves are checked. A control has to
  // stand in at least one of the group's rows, not in each of them.
  std::vector<const char*> controls;
};

// A control may stand in several groups when different events of it lead to different handlers:
// BtnPrior is listed with MmPriorClick and again with BtnPriorMouseDown. Keeping such handlers in
// separate groups makes the test demand a call of each; joined in one group, a call of either
// would satisfy it.
const std::vector<HandlerGroup>& PublishedHandlers() {
  // Built at the first call and kept until the program ends, so the returned reference and the
  // group references taken in the test's loop stay valid.
  static const std::vector<HandlerGroup> groups = {
    {{"FormShow"},
     {}},
    {{"FormCloseQuery"},
     {}},
    {{"FormDestroy"},
     {}},
    {{"FormKeyDown"},
     {}},
    {{"FormResize"},
     {}},
    {{"PanPlay1MResize"},
     {"PanPlay1M"}},
    {{"FirstTimerTimer"},
     {"FirstTimer"}},
    {{"PlayPosTimerTimer"},
     {"PlayPosTimer"}},
    {{"ChkPlayEndTimerTimer"},
     {"ChkPlayEndTimer"}},
    {{"SeekTrkFocusTimerTimer"},
     {"SeekTrkFocusTimer"}},
    {{"DXMPDelayWorkTimerTimer"},
     {"DXMPDelayWorkTimer"}},
    {{"NextFrameStopTimerTimer"},
     {"NextFrameStopTimer"}},
    {{"AddClipEffectTimerTimer"},
     {"AddClipEffectTimer"}},
    {{"ScrClipsTimerTimer"},
     {"ScrClipsTimer"}},
    {{"FileUpdateTimerTimer"},
     {"FileUpdateTimer"}},
    {{"BtnHideDMClick"},
     {"BtnHideDM"}},
    {{"MmPlayClick"},
     {"BtnPlay", "MmPlay", "PpPlay", "PvPlay"}},
    {{"MmPauseClick"},
     {"BtnPause", "MmPause", "PpPause", "PvPause"}},
    {{"MmStopClick"},
     {"MmStop", "PpStop"}},
    {{"MmHomeClick"},
     {"BtnHome", "MmHome", "PpHome"}},
    {{"MmEndClick"},
     {"BtnEnd", "MmEnd", "PpEnd"}},
    {{"MmPriorClick"},
     {"BtnPrior", "MmPrior", "PpPrior"}},
    {{"BtnPriorMouseDown"},
     {"BtnPrior"}},
    {{"MmPriorSecClick"},
     {"MmPriorSec", "PpPriorSec"}},
    {{"MmNextClick"},
     {"BtnNext", "MmNext", "PpNext"}},
    {{"BtnNextMouseDown"},
     {"BtnNext"}},
    {{"MmNextSecClick"},
     {"MmNextSec", "PpNextSec"}},
    {{"MmPrevKeyClick"},
     {"BtnPrevKey", "MmPrevKey", "PpPrevKey"}},
    {{"BtnPrevKeyMouseDown"},
     {"BtnPrevKey"}},
    {{"MmNextKeyClick"},
     {"BtnNextKey", "MmNextKey", "PpNextKey"}},
    {{"BtnNextKeyMouseDown"},
     {"BtnNextKey"}},
    {{"MmSelStartClick"},
     {"BtnSelStart", "MmSelStart", "PpSelStart"}},
    {{"MmSelEndClick"},
     {"BtnSelEnd", "MmSelEnd", "PpSelEnd"}},
    {{"MmGoToSelStartClick"},
     {"BtnGoToSelStart", "MmGoToSelStart", "PpGoToSelStart"}},
    {{"MmGoToSelEndClick"},
     {"BtnGoToSelEnd", "MmGoToSelEnd", "PpGoToSelEnd"}},
    {{"SeekTrackChange"},
     {"SeekTrack"}},
    {{"Seek2TrackChange"},
     {"Seek2Track"}},
    {{"SeekTrackEnter"},
     {"SeekTrack", "Seek2Track"}},
    {{"MmShowKeyframeClick"},
     {"BtnShowKeyframe", "MmShowKeyframe", "PpShowKeyframe"}},
    {{"MmLimit10SecSeekBarWidthClick"},
     {"MmLimit10SecSeekBarWidth", "PpLimit10SecSeekBarWidth"}},
    {{"MmLimit10SecSeekBarW400Click"},
     {}},
    {{"MmMediaCloseClick"},
     {"BtnMediaClose", "MmMediaClose", "PpMediaClose", "PvMediaClose"}},
    {{"MmFullScreenClick"},
     {"BtnFullScreen", "MmFullScreen", "PvFullScreen"}},
    {{"MmCloseFullScrClick"},
     {"MmCloseFullScr", "PvCloseFullScr"}},
    {{"MmSelectStreamClick"},
     {"MmSelectStream", "PpSelectStream", "PvSelectStream"}},
    {{"PvPlaybackFiltersClick"},
     {"PvPlaybackFilters"}},
    {{"PvFilterPinInfoClick"},
     {"PvFilterPinInfo", "PfPopFilterPinInfo"}},
    {{"ScrBoxVideoClick"},
     {"ScrBoxVideo", "PanFixVideoScroll", "PanVideo"}},
    {{"ScrBoxVideoResize"},
     {"ScrBoxVideo"}},
    {{"ScrBoxVideoMouseDown", "ScrBoxVideoMouseMove", "ScrBoxVideoMouseUp"},
     {"ScrBoxVideo", "PanVideo"}},
    {{"ScrBoxVideoDragOver"},
     {"ScrBoxVideo", "PanVideo"}},
    {{"MmSpeed1Click"},
     {}},
    {{"MmSpeedUpClick", "MmSpeedDownClick"},
     {"MmSpeedUp", "PpSpeedUp", "PvSpeedUp", "SdSpeedUp"}},
    {{"MmSpeedToggleClick"},
     {"BtnSpeedToggle", "MmSpeedToggle", "PpSpeedToggle", "PvSpeedToggle", "SdSpeedToggle"}},
    {{"MmSpeedAllowFrameSkip2Click"},
     {}},
    {{"MmSpeedMainClick", "SpeedPopupPopup"},
     {"MmSpeedMain", "PpSpeedMain", "PvSpeedMain", "SpeedPopup"}},
    {{"MmZoomInClick", "MmZoomOutClick"},
     {"MmZoomIn", "PpZoomIn", "PvZoomIn", "ZmZoomIn"}},
    {{"MmZoomToggleClick"},
     {"BtnZoomToggle", "MmZoomToggle", "PpZoomToggle", "PvZoomToggle", "ZmZoomToggle"}},
    {{"ZmZoom100Click"},
     {"ZmZoom2000", "ZmZoom1000", "ZmZoom800", "ZmZoom600", "ZmZoom400", "ZmZoom200", "ZmZoom150", "ZmZoom100", "ZmZoomFit", "ZmZoomFit100"}},
    {{"MmZoomMainClick", "ZoomPopupPopup"},
     {"MmZoomMain", "PpZoomMain", "PvZoomMain", "ZoomPopup"}},
    {{"PanCurrSpeedClick", "PanCurrZoomClick"},
     {"PanCurrSpeed", "PanCurrZoom"}},
    {{"PanCurrSpeedMouseEnter", "PanCurrSpeedMouseLeave"},
     {}},
    {{"VolumeMediaChange"},
     {"VolumeMedia"}},
    {{"MmVolumeUpClick", "MmVolumeDownClick"},
     {"MmVolumeUp", "PpVolumeUp", "PvVolumeUp"}},
    {{"MmAudioMuteClick"},
     {"BtnAudioMute", "MmAudioMute", "PpAudioMute", "PvAudioMute"}},
    {{"VolumeWaveOutChange"},
     {"VolumeWaveOut"}},
    {{"KestMixerControlChange"},
     {"KestMixer"}},
    {{"TrackBarVBrightnessChange"},
     {"TrackBarVBrightness", "TrackBarVContrast", "TrackBarVHue", "TrackBarVSaturation"}},
    {{"BtnVProcAmpDefaultClick"},
     {"BtnVProcAmpDefault"}},
    {{"Btn_Rotate_RClick"},
     {"Btn_Rotate_R", "Btn_Rotate_MR", "Btn_Rotate_ML", "Btn_Rotate_L", "Btn_Rotate_F", "Btn_Rotate_M", "Btn_Rotate_FM", "Btn_Rotate_N", "AspectRatioGp"}},
    {{"ChkRotate_RGBClick"},
     {"ChkRotate_RGB", "ChkRotate_YUY2", "ChkRotate_YV12", "ChkRotate_NV12"}},
    {{"ChkARMode_LetterBoxClick"},
     {"ChkARMode_LetterBox"}},
    {{"BtnVRotateDefaultClick"},
     {"BtnVRotateDefault"}},
    {{"MmRotateClick"},
     {"MmRotate", "MmAspectRatio"}},
    {{"MmAddClipClick"},
     {"BtnAddClip", "MmAddClip", "PpAddClip", "PvAddClip"}},
    {{"MmAlwaysAddClipClick"},
     {"MmAlwaysAddClip", "PpAlwaysAddClip", "PvAlwaysAddClip"}},
    {{"MmAddClipAddModeClick"},
     {}},
    {{"MmUnlinkClipClick"},
     {"BtnUnlinkClip", "MmUnlinkClip", "PcUnlinkClip", "PpUnlinkClip", "PvUnlinkClip"}},
    {{"MmCopyClipClick"},
     {"BtnCopyClip", "MmCopyClip", "PpCopyClip", "PvCopyClip"}},
    {{"MmEditSelClipClick"},
     {"MmEditSelClip", "PcEditSelClip"}},
    {{"MmCopySelClipsClick", "MmCutSelClipsClick", "MmPasteClipsClick", "MmDeleteSelClipsClick"},
     {}},
    {{"MmClipPropertiesClick"},
     {"MmClipProperties", "PcClipProperties"}},
    {{"MmClearClipListClick"},
     {"MmClearClipList", "PcClearClipList"}},
    {{"MmClipListClick"},
     {"BtnHideClips", "BtnClipListClose", "MmClipList", "PpClipList", "PvClipList"}},
    {{"MmPreviewSelectionClick"},
     {"BtnPreviewSelection", "MmPreviewSelection", "PpPreviewSelection", "PvPreviewSelection"}},
    {{"MmPreviewSelClipClick"},
     {"MmPreviewSelClip", "PcPreviewSelClip"}},
    {{"ScrBoxClipsResize"},
     {"ScrBoxClips"}},
    {{"ScrBoxClipsClick", "ClipListBarClick", "MovieTimeBarClick"},
     {"ScrBoxClips", "ClipListBar", "MovieTimeBar"}},
    {{"ScrBoxClipsEnter", "ScrBoxClipsExit"},
     {"ScrBoxClips"}},
    {{"ScrBoxClipsMouseWheel"},
     {"ScrBoxClips"}},
    {{"ClipListBarMouseDown", "ClipListBarDragOver"},
     {"ClipListBar"}},
    {{"BtnTimeZoomInMouseDown", "PzTimeZoomInClick"},
     {"BtnTimeZoomIn", "BtnTimeZoomIn2", "PzTimeZoomIn"}},
    {{"BtnTimeZoomOutMouseDown", "PzTimeZoomOutClick"},
     {"BtnTimeZoomOut", "BtnTimeZoomOut2", "PzTimeZoomOut"}},
    {{"PzTimeZoomFitClick"},
     {"BtnTimeZoomFit", "BtnTimeZoomFit2", "PzTimeZoomFit"}},
    {{"MmNewProjectClick"},
     {"BtnNewProject", "MmNewProject", "PcNewProject", "PjNewProject"}},
    {{"MmOpenProjectClick"},
     {"BtnOpenProject", "MmOpenProject", "PjOpenProject"}},
    {{"MmSaveProjectClick"},
     {"BtnSaveProject", "MmSaveProject", "PjSaveProject"}},
    {{"MmProduceMdaClick"},
     {"BtnProduceMda", "BtnProduceMda2", "MmProduceMda", "PpProduceMda", "PjProduceMda", "PvProduceMda"}},
    {{"MmReconstructAVIClick"},
     {"MmReconstructAVI", "MmReconstructWMV", "MmReconstructVOB"}},
    {{"MmExitClick"},
     {"MmExit"}},
    {{"JDirTreeChangeUser"},
     {"JDirTree"}},
    {{"JDirTreeFileListRefreshed"},
     {"JDirTree"}},
    {{"JDirTreeCustomDrawItem", "FileListVCustomDrawItem"},
     {"JDirTree", "FileListV"}},
    {{"FileListVDblClick"},
     {"FileListV"}},
    {{"FileListVKeyDown"},
     {"FileListV"}},
    {{"FileListVEditing", "FileListVEdited"},
     {"FileListV"}},
    {{"FileListVColumnClick", "FileListVCompare"},
     {"FileListV"}},
    {{"FileListVMouseDown", "FileListVMouseMove", "FileListVMouseUp", "FileListVEndDrag"},
     {"FileListV"}},
    {{"PfOpenFileClick"},
     {"PfOpenFile"}},
    {{"PfCopyFileClick", "PfMoveFileClick"},
     {"PfCopyFile", "PfMoveFile"}},
    {{"PfDeleteFileClick"},
     {"PfDeleteFile"}},
    {{"PfReconstructMediaClick"},
     {"PfReconstructMedia"}},
    {{"PfRefreshFileListClick"},
     {"BtnRefreshFileList", "PjRefreshFileList", "PfRefreshFileList"}},
    {{"PfFileSizeUnitClick", "PfFileSizeKBClick"},
     {"PfFileSizeUnit", "PfFileSizeKB", "PfFileSizeMB", "PfFileSizeGB", "PfFileSizeGMB", "PfFileSizeGKB"}},
    {{"PfBackgroundColorClick", "PfBgColorBlackClick"},
     {"PfBackgroundColor", "PfBgColorBlack", "PfBgColorWhite", "PfBgColorLightGrey", "PfBgColorSilver", "PfBgColorDarkGray"}},
    {{"MmFileListClick"},
     {"BtnFileListClose", "BtnHideFile", "MmFileList", "PpFileList", "PvFileList"}},
    {{"SplFileCanResize"},
     {"SplFile"}},
    {{"PageCtlFileChange"},
     {"PageCtlFile", "PageCtlFilter"}},
    {{"MmFileClick", "PopupProjectPopup"},
     {"MmFile", "PopupProject"}},
    {{"MmViewClick"},
     {"MmView", "PpView", "PvView"}},
    {{"MmAudioMainClick"},
     {"MmAudioMain", "PpAudioMain", "PvAudioMain"}},
    {{"MmPlayMClick", "PopupPlayPopup", "PopupVideoPopup"},
     {"MmPlayM", "PopupPlay", "PopupVideo"}},
    {{"MmPlayCtrlClick"},
     {"MmPlayCtrl", "MmClipCtrl", "PcControl", "PpControl", "PvControl"}},
    {{"MmClipClick", "PopupClipPopup"},
     {"MmClip", "PopupClip"}},
    {{"PopupFilePopup"},
     {"PopupFile"}},
    {{"MmLanguageClick"},
     {"MmLanguage"}},
    {{"MmPlayMouseWheelSecClick", "MmPlayMouseWheelKeyClick"},
     {"MmPlayMouseWheelSec", "PpPlayMouseWheelSec", "MmPlayMouseWheelKey", "PpPlayMouseWheelKey"}},
    {{"MmMouseWheelReverseClick"},
     {"MmMouseWheelReverse", "PcMouseWheelReverse", "PpMouseWheelReverse"}},
    {{"MmContentsClick", "MmAboutClick", "MmPreferencesClick", "MmEditBtnListClick"},
     {}},
    {{"CB_SplitterChangeCommon", "CB_VideoChangeCommon", "CB_AudioChangeCommon", "CB_VideoRendererChange", "CB_AudioRendererChange", "BtnRecommendClickCommon", "UserFilterPopupPopup", "UfPopFilterPropertiesClick", "UfPopFilterInfoClick", "DrawItemEventComboBoxOwner", "BtnPlayFilterInfoClickCommon", "Btn_FilterInfoClickCommon", "Btn_ReopenClickCommon", "PlayFilterPopupPopup", "ChkLoadDirectVobSubClick", "TabFilterResize", "MoreFiltersLinkClick", "ImgRefreshFilterListClick"},
     {}},
  };
  return groups;
}

// The handlers that have no counterpart on this system: the file list sorts
// with its own comparison (no FileListVCompare), the Filter tab's combos are
// drawn by the platform style (no DrawItemEventComboBoxOwner) and the tab lays
// itself out with layouts (no TabFilterResize).
QStringList HandlersWithoutCounterpart() {
  // The spelling must match the names in PublishedHandlers exactly, since the test compares whole
  // strings. A name here may share a group with handlers that do have rows: FileListV is still
  // checked through FileListVColumnClick, although FileListVCompare is left out.
  return {QStringLiteral("FileListVCompare"), QStringLiteral("DrawItemEventComboBoxOwner"),
          QStringLiteral("TabFilterResize")};
}

// The fixture supplies the window as w_ and the record of handler calls as calls_, whose entries
// read "handler<-sender", for example "MmPlayClick<-BtnPlay".
class CommandTableCompleteTest : public test::SpiedMainWindowTest {};

// Works group by group: first collects the rows of the group's handlers, then finds each control
// in those rows, fires it with the event found there and looks for a call in calls_. EXPECT is
// used where the loop can go on after a failure, ASSERT where the next step would have nothing to
// work with.
TEST_F(CommandTableCompleteTest, EveryPublishedHandlerIsBoundToItsControls) {
  const QStringList absent = HandlersWithoutCounterpart();
  // Each name in this list turns "must have a row" into "must not have one", so its length is
  // pinned: adding a name to get past a missing row fails here until the number is changed too.
  EXPECT_EQ(absent.size(), 3) << absent.join(',').toStdString();
  int handlers = 0;
  for (const HandlerGroup& group : PublishedHandlers()) {
    // Starts empty for each group, so a control cannot be credited to a handler of another group.
    std::vector<const CommandRow*> rows;
    for (const char* h : group.handlers) {
      // Counted before the check for absent names, so the total at the end includes the handlers
      // without a counterpart.
      ++handlers;
      const QString name = QString::fromLatin1(h);
      const CommandRow* row = w_->Commands().Find(name);
      if (absent.contains(name)) {
        // Once such a handler does get a row, this fails, and the name has to leave the list. The
        // continue keeps it out of rows, so it cannot own a control.
        EXPECT_EQ(row, nullptr) << h << " is listed as having no counterpart";
        continue;
      }
      // A missing row is reported and the loop goes on, so one run names all the missing handlers
      // of the group. The null pointer is not stored, because the control search below
      // dereferences every entry of rows.
      EXPECT_NE(row, nullptr) << h;
      if (row) rows.push_back(row);
    }
    for (const char* c : group.controls) {
      const QString control = QString::fromLatin1(c);
      // The control is listed by one of the group's rows, with its event.
      const CommandRow* owner = nullptr;
      // Only a starting value: the first matching entry replaces it with its row's event.
      CmdEvent event = CmdEvent::Custom;
      // The first match wins, because !owner stops later entries from replacing it. An entry is
      // either a bare name or "name:event". "BtnPrior:RepeatMouseDown" splits into the control
      // BtnPrior and the event RepeatMouseDown, which overrides the row's own event for this
      // control alone; a bare "MmPrior" keeps the row's event.
      for (const CommandRow* row : rows)
        for (const QString& entry : row->controls)
          if (entry.section(QLatin1Char(':'), 0, 0) == control && !owner) {
            owner = row;
            event = row->event;
            if (entry.contains(QLatin1Char(':'))) CmdEventFromName(entry.section(QLatin1Char(':'), 1), &event);
          }
      // With no row found there is nowhere to look for the control. The missing handlers were
      // already reported above, and going on would end the whole test at the next ASSERT.
      if (rows.empty()) continue;
      // Names the group by its first handler, which is also the one to search for in
      // PublishedHandlers.
      ASSERT_NE(owner, nullptr) << c << " is in no row of " << group.handlers.front();
      // Searches the window's descendants at any depth, but not the window itself, so a group
      // could not list the form as a control. Several objects may carry the same name; each of
      // them is fired.
      QList<QObject*> found = w_->findChildren<QObject*>(control);
      ASSERT_FALSE(found.isEmpty()) << c << " is not on the form";
      // Bind does not connect Custom rows and FireControl has no way to raise them, so for these
      // the test stops at the listing and the presence on the form.
      if (event == CmdEvent::Custom) continue;
      for (QObject* o : found) {
        // Without this, a call left from the previous object or control could pass for this one's.
        calls_.clear();
        // False means that the event does not fit the kind of control, such as Timer on a menu
        // item, or that a callback it needs is not set. No handler can have run then, so the test
        // ends here.
        ASSERT_TRUE(test::FireControl(o, event)) << c;
        bool reached = false;
        // Any handler of the group will do, but the sender must be this control: for BtnPlay the
        // entry has to be "MmPlayClick<-BtnPlay", not "MmPlayClick<-MmPlay". Further calls caused
        // by the same input, such as a mouse-down handler run by a click, do no harm.
        for (const CommandRow* row : rows) reached = reached || calls_.contains(row->handler + QStringLiteral("<-") + control);
        EXPECT_TRUE(reached) << c << " fired " << calls_.join(',').toStdString();
      }
    }
  }
  // Guards the list itself: a name dropped from PublishedHandlers would otherwise just go
  // unchecked. The number changes together with the list.
  EXPECT_EQ(handlers, 182);
  // Goes beyond the groups above: it covers the controls of all the window's rows, including those
  // that PublishedHandlers leaves out. An entry reads "handler/control", with ":event" added when
  // the control exists but cannot raise that event.
  EXPECT_TRUE(w_->UnboundCommands().isEmpty()) << w_->UnboundCommands().join(',').toStdString();
}

}  // namespace
}  // namespace orv
