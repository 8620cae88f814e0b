// Closing the main window: the close query (ask about the project, or keep
// it for the next start when the system ends the program), the close event,
// and the teardown of what the window owns, in a fixed order.
#include <QApplication>
#include <QCloseEvent>

#include "dialogs/SplashAbout.h"
#include "foundation/Language.h"
#include "foundation/Paths.h"
#include "foundation/TimeFuncs.h"
#include "mainwin/MainWin.h"
#include "platform/SettingsStore.h"
#include "mainwin/ProgramEntry.h"
#include "mediainfo/MediaInfo.h"
#include "player/PlayerInputHooks.h"
#include "player/SDXMediaPlayClass.h"
#include "player/SeekKeyHolder.h"
#include "project/ClipBoard.h"
#include "project/ClipList.h"
#include "project/Project.h"
#include "project/ProjectPlayer.h"

namespace orv {

void TORVEWin::CloseForTermination() {
  terminating_ = true;
  close();
}

bool TORVEWin::HandleCloseQuery() {
  bool allowed = true;
  // Ended by the system with what a normal close would ask about (clips not
  // saved, a named project emptied): it is kept as after a restart, in the
  // autosave project that the next start adopts.
  bool keep = RestartAfterClose || (terminating_ && ProjectCloseWouldAsk());
  if (!keep) {
    allowed = terminating_ || ConfirmProjectClose(this, 1);
    // Ended by the system while the question, or the save dialog or a box
    // it led to, was open: the box was closed unanswered and nobody is left
    // to ask, so the project is kept instead of refusing the close.
    if (!allowed && terminating_) keep = allowed = true;
  }
  if (keep) {
    SaveStateForRestart();
    slotRecords_.UnregisterInstanceSlot(false);
  } else {
    // Closed before start-up finished: this copy has neither taken over the
    // autosave of the copy before it nor registered its slot, so records and
    // autosave files stay as found for the next start.
    if (allowed && startupDone_) {
      project_->NewProject();
      slotRecords_.UnregisterInstanceSlot(true);
      slotRecords_.DeleteStaleTempProjects(AddTrailingBackslash(SOrveProject::GetTempDir()));
    }
  }
  project_->Closing = allowed;
  if (allowed) CloseMedia(true, 2);
  return allowed;
}

void TORVEWin::closeEvent(QCloseEvent* event) {
  if (closing_ || HandleCloseQuery()) {
    closing_ = true;
    event->accept();
  } else {
    event->ignore();
  }
}

void TORVEWin::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // A window closed before its first paint writes what its build stored
  // first, so the settings saved below follow it as they would.
  startBatch_.reset();
  CloseSplashAfter(splash_, 0);
  qApp->removeEventFilter(this);
  delete seekTap_.data();
  delete stripTap_.data();
  if (project_) project_->Closing = true;
  Trace("destroy:closing-flag");
  CloseMedia(true, 2);
  Trace("destroy:close-media");
  EndTimerPeriod1ms();
  Trace("destroy:timer-period");
  FreeLanguage();
  Trace("destroy:free-language");
  SaveSettings();
  Trace("destroy:save-settings");
  StopAddClipEffect();
  seekHooks_.reset();
  player_.reset();
  playerAdapter_.reset();
  Trace("destroy:player");
  seekKeys_.reset();
  mediaInfo_.reset();
  Trace("destroy:media-info");
  FreeClipList();
  Trace("destroy:clip-list");
  project_.reset();
  Trace("destroy:project");
  clipBoard_.reset();
  Trace("destroy:clipboard");
  options_.reset();
  Trace("destroy:options");
}

}  // namespace orv
