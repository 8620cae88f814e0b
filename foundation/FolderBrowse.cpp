/*
 * Asks the user for a folder and returns it with a trailing slash, or an empty string when nothing
 * valid was chosen. BrowseForFolder cleans up the start folder, builds the dialog and installs an
 * event filter that moves it when it is shown. The position itself is computed by
 * FolderDialogPosition from plain rectangles, without any window. A replaceable runner can stand
 * in for the modal loop.
 */
#include "foundation/FolderBrowse.h"

#include "platform/NativePath.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QScreen>

namespace orv {

namespace {

// A function-local static is built on first use, so it does not depend on the initialization order
// of other files.
FolderDialogRunner& Runner() {
  static FolderDialogRunner runner;
  return runner;
}

// The application's main window when it is another window than `owner`'s.
QWidget* OtherMainWindow(const QWidget* owner) {
  const QWidget* ownerWindow = owner ? owner->window() : nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // The first visible main window settles the answer: if it is the owner's own window, the
    // search ends with null and does not go on to another.
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w == ownerWindow ? nullptr : w;
  }
  return nullptr;
}

// Moves the dialog once it is shown, after the toolkit has placed it.
class PlaceOnShow : public QObject {
 public:
  explicit PlaceOnShow(QWidget* owner) : owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QWidget*>(watched);
    if (dialog && event->type() == QEvent::Show && owner_) {
      const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
      std::optional<QRect> main;
      if (const QWidget* m = OtherMainWindow(owner_)) main = m->frameGeometry();
      if (screen) {
        const auto to = FolderDialogPosition(screen->virtualGeometry(), owner_->window()->frameGeometry(),
                                             dialog->frameGeometry(), main);
        if (to) dialog->move(*to);
      }
    }
    // Returning false lets the dialog still handle the event itself.
    return false;
  }

 private:
  QWidget* owner_;
};

}  // namespace

// Hands back the previous runner so that the caller can restore it. An empty runner brings back
// the normal exec().
FolderDialogRunner SetFolderDialogRunner(FolderDialogRunner runner) {
  FolderDialogRunner previous = std::move(Runner());
  Runner() = std::move(runner);
  return previous;
}

QString FolderBrowseStart(const QString& initial, const QString& currentFolder) {
  QString folder = initial.trimmed();
  // The size check keeps the root "/" intact; only one trailing slash is removed.
  if (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  return folder.isEmpty() ? currentFolder : folder;
}

std::optional<QPoint> FolderDialogPosition(const QRect& desktop, const QRect& owner, const QRect& dialog,
                                           const std::optional<QRect>& mainWindow) {
  const int left = desktop.left(), top = desktop.top();
  // One past the last pixel, unlike QRect::right() and bottom(), so that x + w can be compared
  // directly.
  const int right = left + desktop.width(), bottom = top + desktop.height();
  const int w = dialog.width(), h = dialog.height();
  // A quarter of the spare width, but at least 30 pixels in: an owner at 100, 800 wide, with a
  // 400-wide dialog gives max(130, 200) = 200.
  int x = std::max(owner.left() + 30, owner.left() + (owner.width() - w) / 4);
  int y = std::max(owner.top() + 50, owner.top() + (owner.height() - h) / 4);
  if (x + w > right - 10) x = right - 10 - w;
  if (y + h > bottom - 40) y = bottom - 40 - h;
  // The left and top limits come last, so they win when the dialog is larger than the desktop and
  // its upper left corner stays reachable.
  if (x < left + 20) x = left + 20;
  if (y < top + 20) y = top + 20;
  if (mainWindow) {
    int y2 = std::max(mainWindow->top() + 50, mainWindow->top() + (mainWindow->height() - h) / 4);
    if (y2 + h > bottom - 40) y2 = bottom - 40 - h;
    if (y2 < top + 20) y2 = top + 20;
    // The main window can only raise the dialog, never lower it; x is left alone.
    y = std::min(y, y2);
  }
  // Only up or left: never further down or right than the toolkit put it.
  const bool moveX = x < dialog.left(), moveY = y < dialog.top();
  if (!moveX && !moveY) return std::nullopt;
  return QPoint(moveX ? x : dialog.left(), moveY ? y : dialog.top());
}

QString BrowseForFolder(QWidget* owner, const QString& title, const QString& initial) {
  const QString start = FolderBrowseStart(initial, CurrentFolder());
  QFileDialog dialog(owner, title, start);
  // The toolkit's own dialog, so that it can be placed like the program's windows.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setDirectory(start);
  // Lives on the stack, so it is taken off the dialog again once the dialog has run.
  PlaceOnShow placer(owner);
  dialog.installEventFilter(&placer);

  const FolderDialogRunner& runner = Runner();
  const bool accepted = runner ? runner(dialog) : dialog.exec() == QDialog::Accepted;
  dialog.removeEventFilter(&placer);
  if (!accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  // Checked on disk, since an accepted dialog alone does not prove that the folder still exists.
  if (chosen.isEmpty() || !QFileInfo(chosen.front()).isDir()) return {};
  QString folder = chosen.front();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

}  // namespace orv
