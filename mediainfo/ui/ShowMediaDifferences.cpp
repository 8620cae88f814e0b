// The differences dialog of the joinability check, and the probe cursor.

#include "mediainfo/ui/ShowMediaDifferences.h"

#include "mediainfo/CompareMediaInfo.h"
#include "mediainfo/ProbeDispatcher.h"
#include "mediainfo/SameCheck.h"
#include "mediainfo/ui/DiffMdaInfoWin.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>

namespace orv {

void ShowMediaDifferences(QWidget* owner, const QString& caption, const QString& message, int32_t* ignore,
                          int32_t* newProject, const TMsgBoxPlacement* placement, KsMISameChk* check) {
  if (!check || !check->Base || !check->New) return;
  MediaDiffRows rows;
  BuildMediaDifferenceRows(check, &rows);
  TDiffMdaInfoWin dialog(owner);
  dialog.setWindowTitle(caption);
  dialog.Msg->setText(message);
  dialog.Placement = placement;
  // The message and the placement have to be set by now, because filling the rows also sizes the
  // dialog around the message text and moves it to the requested place.
  dialog.FillRows(rows);
  dialog.exec();
  // Both choices are copied however the dialog was closed, and a caller that does not need one may
  // pass null.
  if (newProject) *newProject = dialog.NewProjectChosen;
  if (ignore) *ignore = dialog.IgnoreChosen;
}

void InstallProbeBusyCursor() {
  SetProbeBusyIndicator([](bool busy) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Override cursors form a stack in Qt, so each busy call needs exactly one matching idle call.
    if (busy)
      QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
      QApplication::restoreOverrideCursor();
  });
}

}  // namespace orv
