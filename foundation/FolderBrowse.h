#pragma once
// The folder browser: the user picks a folder, starting at a given one, in a
// dialog placed near the window that asked.

#include <functional>
#include <optional>

#include <QPoint>
#include <QRect>
#include <QString>

class QFileDialog;
class QWidget;

namespace orv {

// Shows the folder dialog and answers the chosen folder with a trailing "/",
// or the empty text when the user cancelled or chose no folder. An empty
// initial folder starts at the program's current folder.
QString BrowseForFolder(QWidget* owner, const QString& title, const QString& initial);

// Runs the prepared dialog and answers whether the user accepted it. The
// program's runner shows it modally; tests install one that answers at once.
// An empty runner restores the program's; the replaced one is answered.
using FolderDialogRunner = std::function<bool(QFileDialog& dialog)>;
FolderDialogRunner SetFolderDialogRunner(FolderDialogRunner runner);

// The folder the dialog starts at: blanks removed at both ends, one trailing
// "/" removed (the root stays "/"), the current folder when nothing is left.
QString FolderBrowseStart(const QString& initial, const QString& currentFolder);

// Where the shown dialog moves to near its owner (and the main window, when
// that is another window), kept inside the desktop; it only ever moves up or
// left. No value when it stays where it is.
std::optional<QPoint> FolderDialogPosition(const QRect& desktop, const QRect& owner, const QRect& dialog,
                                           const std::optional<QRect>& mainWindow);

}  // namespace orv
