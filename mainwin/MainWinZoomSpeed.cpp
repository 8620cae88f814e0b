// Zoom and playback rate of the main window's player: the zoom modes and
// steps, the rate ladder, the repeat guards, the captions of the zoom and
// rate panels, the two small popups of those panels with their check marks,
// and the frame-skip options of the rate menus.
#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

#include <cmath>

#include "controls/ImageButtons.h"
#include "controls/KsTrackBar.h"
#include "foundation/TimeFuncs.h"
#include "mainwin/MainWin.h"
#include "mainwin/ProgramEntry.h"
#include "mainwin/ViewMath.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/ClipList.h"

namespace orv {

namespace {

// The cast gives null for a null widget and for one that is no image button, so callers can pass a
// findChild result without testing it.
void ShowPictureSet(QWidget* w, int set) {
  if (auto* b = dynamic_cast<ImageButtonBase*>(w)) b->SetPicDefIndex(set);
}

}  // namespace

void TORVEWin::BuildZoomSpeedControls() {
  // The two small popups of the rate and zoom panels are the menus' own.
  ZoomPopup = findChild<QMenu*>(QStringLiteral("ZoomPopup"));
  // Either popup may be null when no menu has that name; the click methods of the two panels test
  // for it before opening one.
  SpeedPopup = findChild<QMenu*>(QStringLiteral("SpeedPopup"));
  ShowZoomText();
}

void TORVEWin::PanCurrSpeedClick() {
  auto* w = findChild<QWidget*>(QStringLiteral("PanCurrSpeed"));
  // The point is the panel's top left corner in screen coordinates, because popup expects a global
  // position.
  if (w && SpeedPopup) SpeedPopup->popup(w->mapToGlobal(QPoint(0, 0)));
}

void TORVEWin::PanCurrZoomClick() {
  auto* w = findChild<QWidget*>(QStringLiteral("PanCurrZoom"));
  if (w && ZoomPopup) ZoomPopup->popup(w->mapToGlobal(QPoint(0, 0)));
}

void TORVEWin::PanSpeedZoomHover(QWidget* panel, bool inside) {
  if (!panel) return;
  // Keeps the panel's font colour (the rate panel's shows frame skipping).
  QString sheet = panel->styleSheet();
  const QString colour = inside ? QStringLiteral("#4A4A6A") : QStringLiteral("#2A2A2A");
  // Both colours are replaced so that the result does not depend on the state before. On entering,
  // the first call changes nothing and the second turns #2A2A2A into #4A4A6A; on leaving, the
  // first turns #4A4A6A back and the second changes nothing. A sheet with neither colour stays as
  // it is.
  sheet.replace(QStringLiteral("#4A4A6A"), colour).replace(QStringLiteral("#2A2A2A"), colour);
  panel->setStyleSheet(sheet);
}

// ---------------------------------------------------------------------------
// Zoom

void TORVEWin::SetZoom(int32_t zoom, bool remember, double centre1, double centre2) {
  SDXMediaPlayClass* p = player_.get();
  // In full screen the request is dropped, not postponed: neither the zoom nor the remembered
  // values change.
  if (!p || IsPlayerFullScreen()) return;
  QWidget* toggle = findChild<QWidget*>(QStringLiteral("BtnZoomToggle"));
  if (IsFitZoom(zoom)) {
    if (remember) {
      lastFitZoom_ = zoom;
      // Going from a percentage to a fit mode saves the percentage and the scroll centre, so
      // MmZoomToggleClick can return to the same spot. A change between two fit modes keeps the
      // older values. This needs the player's old ZoomPercent, so it must run before the new one
      // is stored below.
      if (!IsFitZoom(p->ZoomPercent)) {
        lastZoom_ = p->ZoomPercent;
        if (playerCalls_.GetScrollCentre) playerCalls_.GetScrollCentre(p, &zoomCentreX_, &zoomCentreY_);
      }
    }
    ShowPictureSet(toggle, 0);
  } else {
    if (remember) {
      lastZoom_ = zoom;
      // A centre of 0 or less, such as the -1 most callers pass, means that none is given and
      // leaves the stored one alone.
      if (centre1 > 0) zoomCentreX_ = centre1;
      if (centre2 > 0) zoomCentreY_ = centre2;
    }
    ShowPictureSet(toggle, 1);
  }
  // Stored before the layout hook and ShowZoomText run, since the caption is read from the
  // player's ZoomPercent and not from the argument.
  p->ZoomPercent = zoom;
  if (playerCalls_.LayoutVideo) playerCalls_.LayoutVideo(p, centre1, centre2);
  ShowZoomText();
  if (SeekTrack->isVisible()) SeekTrack->setFocus();
}

void TORVEWin::ShowZoomText() {
  auto* label = findChild<QLabel*>(QStringLiteral("PanCurrZoom"));
  if (!label) return;
  // Without a player the caption shows the fit mode used last, with the plain fit mode for any
  // value other than kZoomFitOr100Mode.
  int32_t mode = lastFitZoom_ == kZoomFitOr100Mode ? kZoomFitOr100Mode : kZoomFitMode;
  if (player_) mode = player_->ZoomPercent;
  label->setText(ZoomCaption(mode));
}

void TORVEWin::VideoZoomIn() {
  if (!player_ || IsPlayerFullScreen()) return;
  const int32_t mode = player_->ZoomPercent;
  const int32_t next = ZoomInStep(mode);
  // At the end of the ladder the step returns the same mode. Leaving before AcceptRepeat keeps
  // such a press from touching the repeat stamp.
  if (next == mode) return;
  if (!AcceptRepeat(&zoomInStamp_, TimerStamp(), ZoomInGuardMs(mode))) return;
  // A step is not remembered at once. If an item set 200 and steps then lead to, say, 400,
  // lastZoom_ stays 200 until the toggle goes to a fit mode; SetZoom then saves 400, and the next
  // toggle returns to it.
  SetZoom(next, false, -1, -1);
}

void TORVEWin::VideoZoomOut() {
  if (!player_ || IsPlayerFullScreen()) return;
  const int32_t mode = player_->ZoomPercent;
  const int32_t next = ZoomOutStep(mode);
  if (next == mode) return;
  // Zooming out has a stamp of its own, so a step in does not delay a step out. Its guard time is
  // fixed, while the one for zooming in depends on the current mode.
  if (!AcceptRepeat(&zoomOutStamp_, TimerStamp(), kZoomOutGuardMs)) return;
  SetZoom(next, false, -1, -1);
}

void TORVEWin::ZmZoom100Click(QObject* item) {
  const int tag = item ? item->property("tag").toInt() : 0;
  if (tag > 0) SetZoom(tag, true, -1, -1);
}

void TORVEWin::MmZoomToggleClick() {
  if (!player_) return;
  // From a fit mode the toggle goes back to the last percentage at the saved centre; from a
  // percentage it goes to the last fit mode. Both calls remember, which is what makes repeated
  // toggling swap the same two zooms.
  if (IsFitZoom(player_->ZoomPercent))
    SetZoom(lastZoom_, true, zoomCentreX_, zoomCentreY_);
  else
    SetZoom(lastFitZoom_, true, -1, -1);
}

void TORVEWin::CheckZoomItems(QMenu* menu) {
  if (!menu) return;
  const int32_t mode = player_ ? player_->ZoomPercent : 0;
  for (QAction* a : MenuItems(menu)) {
    // Items without a tag, for example separators, are skipped and keep their check state. With no
    // player the mode is 0, which clears the check on the tagged items.
    if (!a->property("tag").isValid()) continue;
    a->setChecked(mode > 0 && a->property("tag").toInt() == mode);
  }
}

// ---------------------------------------------------------------------------
// Rate

void TORVEWin::SetRate(bool remember, float rate) {
  SDXMediaPlayClass* p = player_.get();
  if (!p) return;
  QWidget* toggle = findChild<QWidget*>(QStringLiteral("BtnSpeedToggle"));
  // Normal speed is recognised in whole percent, so a small rounding error in the float does not
  // make it count as a different rate.
  const int32_t newPercent = RatePercent(rate);
  if (newPercent == 100) {
    const int32_t current = RatePercent(p->Rate);
    // Returning to normal speed saves the rate being left. At 1.5 the toggle calls SetRate(true,
    // 1.0), lastSpeed_ becomes 150, and the next toggle computes 150 * 0.01 and is back at 1.5.
    // The old rate must be read before p->Rate is overwritten below.
    if (remember && current != 100) lastSpeed_ = current;
    ShowPictureSet(toggle, 0);
  } else {
    if (remember) lastSpeed_ = newPercent;
    ShowPictureSet(toggle, 1);
  }
  p->Rate = rate;
  const bool rebuild = playerCalls_.ApplyRate && playerCalls_.ApplyRate(p);
  // A true result from ApplyRate means that the media has to be opened again for the new rate.
  // Full screen is left first, and the rate is stored once more so that Reopen finds the requested
  // value whatever leaving full screen did to it.
  if (rebuild) {
    if (IsPlayerFullScreen()) SetPlayerFullScreen(false);
    p->Rate = rate;
    if (playerCalls_.Reopen) playerCalls_.Reopen(p);
  }
  if (!IsPlayerFullScreen() && SeekTrack->isVisible()) SeekTrack->setFocus();
  if (playerCalls_.ShowRateOsd) playerCalls_.ShowRateOsd(p);
  ShowSpeedText();
}

void TORVEWin::ShowSpeedText() {
  auto* label = findChild<QLabel*>(QStringLiteral("PanCurrSpeed"));
  if (!label || !player_) return;
  label->setText(RateCaption(player_->Rate));
  bool f1 = false, f2 = false;
  if (playerCalls_.GetSkipState) playerCalls_.GetSkipState(player_.get(), &f1, &f2);
  // Light yellow while frames are skipped, white otherwise.
  const QString font = (f1 || f2) ? QStringLiteral("#FFFF70") : QStringLiteral("white");
  // The whole style sheet is rewritten below, so the hover state is first read out of the old one.
  // Otherwise a rate change while the pointer is on the panel would drop the highlight that
  // PanSpeedZoomHover set.
  const QString background = label->styleSheet().contains(QStringLiteral("#4A4A6A")) ? QStringLiteral("#4A4A6A")
                                                                                       : QStringLiteral("#2A2A2A");
  label->setStyleSheet(QStringLiteral("background: %1; color: %2;").arg(background, font));
}

void TORVEWin::MmSpeedUpClick() {
  if (!player_) return;
  const float rate = player_->Rate;
  // Unlike in the zoom steps, the guard is asked before the next rate is known, so a press at the
  // end of the ladder goes through it as well.
  if (!AcceptRepeat(&rateUpStamp_, TimerStamp(), RateUpGuardMs(RatePercent(rate)))) return;
  const float next = RateUpStep(rate);
  if (next != rate) SetRate(false, next);
}

void TORVEWin::MmSpeedDownClick() {
  if (!player_) return;
  const float rate = player_->Rate;
  if (!AcceptRepeat(&rateDownStamp_, TimerStamp(), RateDownGuardMs(RatePercent(rate)))) return;
  const float next = RateDownStep(rate);
  if (next != rate) SetRate(false, next);
}

void TORVEWin::MmSpeed1Click(QObject* item) {
  // The tag counts tenths: 15 gives 1.5. A missing item or tag gives 0, which the test below
  // rejects, so SetRate gets no zero rate from here.
  const double rate = item ? item->property("tag").toInt() * 0.1 : 0;
  if (rate >= 0.01) SetRate(true, float(rate));
}

void TORVEWin::MmSpeedToggleClick() {
  if (!player_) return;
  if (RatePercent(player_->Rate) == 100)
    SetRate(true, float(lastSpeed_ * 0.01));
  else
    SetRate(true, 1.0f);
}

void TORVEWin::MmSpeedAllowFrameSkip2Click(QObject* item) {
  if (!item) return;
  const QString name = item->objectName();
  // The ends of the names are compared because the same option appears with several menu prefixes.
  // A name that matches none returns before Save, so nothing is written for it.
  if (name.endsWith(QLatin1String("AlwaysSkipFrame4")))
    options_->AlwaysSkipFrame4 = !options_->AlwaysSkipFrame4;
  else if (name.endsWith(QLatin1String("AllowFrameSkip4")))
    options_->AllowFrameSkip4 = !options_->AllowFrameSkip4;
  else if (name.endsWith(QLatin1String("AllowFrameSkip2")))
    options_->AllowFrameSkip2 = !options_->AllowFrameSkip2;
  else
    return;
  options_->Save();
  if (player_) ApplySkipOptions();
}

void TORVEWin::ApplySkipOptions() {
  SDXMediaPlayClass* p = player_.get();
  if (!p) return;
  bool a1 = false, a2 = false, b1 = false, b2 = false;
  if (playerCalls_.GetSkipState) playerCalls_.GetSkipState(p, &a1, &a2);
  if (playerCalls_.ApplySkipOptions)
    playerCalls_.ApplySkipOptions(p, options_->AlwaysSkipFrame4, options_->AllowFrameSkip4, options_->AllowFrameSkip2);
  if (playerCalls_.GetSkipState) playerCalls_.GetSkipState(p, &b1, &b2);
  // The panel's colour depends on whether either flag is set, so the two are compared as one. If
  // skipping moves from the first flag to the second, the colour is the same and the caption is
  // left alone.
  if ((a1 || a2) != (b1 || b2)) ShowSpeedText();
}

void TORVEWin::CheckSpeedItems(QMenu* menu) {
  if (!menu) return;
  // The rate is turned into the tenths used by the tags: 1.5 becomes 15 and checks the item tagged
  // 15. With no player the value is 0 and no tagged item is checked.
  const int32_t tag = player_ ? static_cast<int32_t>(std::trunc(double(player_->Rate) * 10)) : 0;
  for (QAction* a : MenuItems(menu)) {
    const QString name = a->objectName();
    if (a->property("tag").isValid()) {
      a->setChecked(tag > 0 && a->property("tag").toInt() == tag);
    } else if (name.endsWith(QLatin1String("AlwaysSkipFrame20"))) {
      a->setChecked(true);
      // This option is shown as fixed: checked and greyed out. No setting is read for it.
      a->setEnabled(false);
    } else if (name.endsWith(QLatin1String("AlwaysSkipFrame4"))) {
      a->setChecked(options_->AlwaysSkipFrame4);
      a->setEnabled(true);
    } else if (name.endsWith(QLatin1String("AllowFrameSkip4")) || name.endsWith(QLatin1String("AllowFrameSkip2"))) {
      // AlwaysSkipFrame4 was dealt with above, so a final "4" here can mean AllowFrameSkip4 alone.
      // When FrameSkipCapable is false the item shows unchecked and greyed, even if the stored
      // option is on.
      const bool option = name.endsWith(QLatin1String("4")) ? options_->AllowFrameSkip4 : options_->AllowFrameSkip2;
      a->setChecked(FrameSkipCapable && option);
      a->setEnabled(FrameSkipCapable);
    } else {
      a->setChecked(false);
    }
  }
}


// ---------------------------------------------------------------------------
// Play menus as they open. Items are found by name, so a menu without one of
// them is simply left alone.

namespace {
void SetItem(QObject* form, const QString& name, bool enabled) {
  for (QAction* a : form->findChildren<QAction*>(name)) a->setEnabled(enabled);
  // A submenu is greyed through the action that stands for it in its parent menu, which the search
  // for QAction objects by this name need not find.
  for (QMenu* m : form->findChildren<QMenu*>(name)) m->menuAction()->setEnabled(enabled);
}
void CheckItem(QObject* form, const QString& name, bool checked) {
  for (QAction* a : form->findChildren<QAction*>(name)) a->setChecked(checked);
}
// A missing button counts as disabled, so the menu items that follow it are greyed too.
bool ButtonEnabled(QObject* form, const char* name) {
  auto* w = form->findChild<QWidget*>(QLatin1String(name));
  return w && w->isEnabled();
}
}  // namespace

// The items the Play menu and the player-bar popup share, with prefix "Mm" or "Pp".
static void EnablePlayItems(QObject* form, SDXMediaPlayClass* p, const QString& prefix) {
  const bool opened = p && p->IsOpened();
  auto item = [&](const char* name, bool on) { SetItem(form, prefix + QLatin1String(name), on); };
  item("MediaClose", opened);
  item("Play", p && p->IsStoppedOrPaused());
  item("Pause", p && p->IsRunning());
  item("Stop", p && p->IsActive());
  item("Home", p && p->CanGoToStart());
  item("End", p && p->CanStep());
  // These items copy the state of the BtnEnd button instead of asking the player, so they are as
  // current as that button. The selection items below follow BtnSelStart in the same way.
  const bool steps = ButtonEnabled(form, "BtnEnd");
  for (const char* n : {"Prior", "PriorSec", "Next", "NextSec"}) item(n, steps);
  const bool keys = opened && p->Seekable && p->VideoStreamCount > 0;
  item("PrevKey", keys);
  item("NextKey", keys);
  item("SelStart", p && p->CanMarkSelStart());
  item("SelEnd", p && p->CanMarkSelEnd());
  const bool selection = ButtonEnabled(form, "BtnSelStart");
  item("GoToSelStart", selection);
  item("GoToSelEnd", selection);
}

void TORVEWin::CheckKeyMarkItems(const QString& prefix) {
  // Keyframe steps and the mark check follow the key-mark mode.
  const bool marks = seekKeys_ && seekKeys_->KeyMarkMode < 2;
  CheckItem(this, prefix + QStringLiteral("ShowKeyframe"), marks);
  // This step just takes away: with key marks on, the state set by EnablePlayItems stands,
  // otherwise both items are greyed. It must therefore run after EnablePlayItems, which would
  // enable them again. Modes below 2 count as on; without seekKeys_ they are off.
  if (!marks) {
    SetItem(this, prefix + QStringLiteral("PrevKey"), false);
    SetItem(this, prefix + QStringLiteral("NextKey"), false);
  }
}

void TORVEWin::MmPlayMClick() {
  SDXMediaPlayClass* p = player_.get();
  EnablePlayItems(this, p, QStringLiteral("Mm"));
  CheckKeyMarkItems(QStringLiteral("Mm"));
  SetItem(this, QStringLiteral("MmFullScreen"), p && p->IsOpened() && p->VideoStreamCount > 0);
  // A hidden menu bar is enough to enable this item, even when the player itself is not in full
  // screen.
  SetItem(this, QStringLiteral("MmCloseFullScr"), IsPlayerFullScreen() || menuBar()->isHidden());
}

void TORVEWin::PopupPlayPopup() {
  SDXMediaPlayClass* p = player_.get();
  EnablePlayItems(this, p, QStringLiteral("Pp"));
  CheckKeyMarkItems(QStringLiteral("Pp"));
  // StartupDone is asked first, so CanPreviewSelection and CanProduce are not called before
  // start-up has finished.
  SetItem(this, QStringLiteral("PpPreviewSelection"), StartupDone() && CanPreviewSelection());
  SetItem(this, QStringLiteral("PpProduceMda"), StartupDone() && CanProduce());
  const bool active = clipList_ && clipList_->ActiveClip();
  SetItem(this, QStringLiteral("PpUnlinkClip"), active);
  SetItem(this, QStringLiteral("PpCopyClip"), active);
  SetItem(this, QStringLiteral("PpAddClip"), p && p->IsOpened());
  SetItem(this, QStringLiteral("PpAlwaysAddClip"), p && p->IsOpened());
  if (SeekTrack->isVisible()) SeekTrack->setFocus();
}

void TORVEWin::PopupVideoPopup() {
  SDXMediaPlayClass* p = player_.get();
  // In full screen this flag greys the items for zoom, streams, filters, clips, preview and
  // production, and it also keeps the focus from being moved to the seek bar. Play, pause and
  // closing the media do not depend on it.
  const bool f = IsPlayerFullScreen();
  const bool opened = p && p->IsOpened();
  auto item = [this](const char* name, bool on) { SetItem(this, QLatin1String(name), on); };
  item("PvMediaClose", opened);
  item("PvPlay", p && p->IsStoppedOrPaused());
  item("PvPause", p && p->IsRunning());
  item("PvFullScreen", opened && p->VideoStreamCount > 0 && !f);
  item("PvCloseFullScr", f || menuBar()->isHidden());
  for (const char* n : {"PvPlaybackFilters", "PvSelectStream", "PvZoomMain", "PvView"}) item(n, !f);
  item("PvFilterPinInfo", opened);
  const bool active = clipList_ && clipList_->ActiveClip();
  item("PvUnlinkClip", !f && active);
  item("PvCopyClip", !f && active);
  item("PvAddClip", !f && opened);
  item("PvAlwaysAddClip", !f && opened);
  item("PvPreviewSelection", !f && StartupDone() && CanPreviewSelection());
  item("PvProduceMda", !f && StartupDone() && CanProduce());
  if (!f && SeekTrack->isVisible()) SeekTrack->setFocus();
}

void TORVEWin::MmPlayCtrlClick() {
  const bool byKey = options_->MouseWheelMode == 1;
  for (const char* prefix : {"Mm", "Pp"}) {
    CheckItem(this, QLatin1String(prefix) + QStringLiteral("PlayMouseWheelKey"), byKey);
    CheckItem(this, QLatin1String(prefix) + QStringLiteral("PlayMouseWheelSec"), !byKey);
  }
  for (const char* n : {"MmMouseWheelReverse", "PpMouseWheelReverse", "PcMouseWheelReverse"})
    CheckItem(this, QLatin1String(n), options_->MouseWheelReverse);
  // Without a clip list the wheel items are already set, and the insert and add items keep their
  // earlier checks.
  if (!clipList_) return;
  const bool insert = clipList_->InsertMode();
  for (const char* prefix : {"Mm", "Pv", "Pp", "Pc"}) {
    CheckItem(this, QLatin1String(prefix) + QStringLiteral("AddClipInsertMode"), insert);
    CheckItem(this, QLatin1String(prefix) + QStringLiteral("AddClipAddMode"), !insert);
  }
}

void TORVEWin::MmMediaCloseClick() {
  CloseMedia(true, 0);
  // The check comes after the media is closed, so it acts on the pane's state as CloseMedia left
  // it.
  if (PanFileMM->isHidden()) ToggleFilePane(nullptr);
}

}  // namespace orv
