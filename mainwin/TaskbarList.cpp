/*
 * Shows the progress and outcome of a job on the program's taskbar entry. SITaskbarList turns
 * working, failed and done into a state, an overlay icon and a progress value, and passes them to
 * its back end. That back end comes from the installed factory, or else sends launcher-entry
 * signals on the session bus. Without a back end the display calls do nothing. A newly installed
 * factory affects only back ends created after it.
 */
#include "mainwin/TaskbarList.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QPixmap>
#include <QVariantMap>
#include <QWidget>

#include <algorithm>

#include "dialogs/FileAssoc.h"

namespace orv {

QString ProgramDesktopId() { return QString::fromLatin1(kAssocDesktopId); }

void NameProgramDesktopEntry() {
  QString id = ProgramDesktopId();
  // Qt expects the name without its suffix. sizeof counts the terminating zero, so 9 - 1 = 8
  // characters go, unchecked: the id must end in ".desktop". The signal below uses the full id.
  id.chop(int(sizeof(".desktop")) - 1);
  QGuiApplication::setDesktopFileName(id);
}

namespace {

// The launcher-entry signal: progress as a fraction, "urgent" for a failure.
// Overlay pictures have no counterpart there and are dropped.
class LauncherEntryBackEnd : public TaskbarBackEnd {
 public:
  void SetProgressState(QWidget*, int state) override {
    // Kept because each later progress value repeats the visibility, so a value sent in the
    // no-progress state stays hidden.
    state_ = state;
    QVariantMap props;
    props.insert(QStringLiteral("progress-visible"), state != SITaskbarList::kNoProgress);
    props.insert(QStringLiteral("urgent"), state == SITaskbarList::kError);
    Send(props);
  }
  void SetOverlayIcon(QWidget*, const QIcon*) override {}
  void SetProgressValue(QWidget*, uint64_t done, uint64_t total) override {
    QVariantMap props;
    props.insert(QStringLiteral("progress"), total ? double(done) / double(total) : 0.0);
    props.insert(QStringLiteral("progress-visible"), state_ != SITaskbarList::kNoProgress);
    Send(props);
  }

 private:
  static void Send(const QVariantMap& props) {
    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/kestrune/OrvEditor/LauncherEntry"),
                                                QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                QStringLiteral("Update"));
    m << QStringLiteral("application://") + ProgramDesktopId() << props;
    QDBusConnection::sessionBus().send(m);
  }
  int state_ = SITaskbarList::kNoProgress;
};

std::unique_ptr<TaskbarBackEnd> DesktopBackEnd() {
  if (!QDBusConnection::sessionBus().isConnected()) return nullptr;
  return std::make_unique<LauncherEntryBackEnd>();
}

TaskbarBackEndFactory& Factory() {
  static TaskbarBackEndFactory factory;
  return factory;
}

}  // namespace

TaskbarBackEndFactory SetTaskbarBackEndFactory(TaskbarBackEndFactory factory) {
  TaskbarBackEndFactory previous = Factory();
  Factory() = std::move(factory);
  return previous;
}

SITaskbarList::SITaskbarList(QWidget* window) : window_(window) {
  if (!window_ && qApp) {
    // With no match window_ stays null, and the back end is handed that null.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("ORVEWin")) window_ = w;
  }
  CreateTaskbarList();
}

SITaskbarList::~SITaskbarList() {
  // Must come before the reset: it needs the back end to take the progress and overlay off the
  // entry.
  Clear();
  taskbar_.reset();
}

void SITaskbarList::CreateTaskbarList() {
  // An installed factory that returns null leaves no back end; the desktop one is not tried then.
  taskbar_ = Factory() ? Factory()() : DesktopBackEnd();
}

void SITaskbarList::SetState(int state) {
  if (taskbar_) taskbar_->SetProgressState(window_, state);
}

void SITaskbarList::SetOverlay(const QIcon* icon) {
  if (!taskbar_) return;
  taskbar_->SetOverlayIcon(window_, icon && !icon->isNull() ? icon : nullptr);
}

void SITaskbarList::SetIcons(const QIcon& success, const QIcon& fail, const QIcon& working) {
  successIcon_ = success;
  failIcon_ = fail;
  workingIcon_ = working;
}

void SITaskbarList::SetPictures(const QImage& success, const QImage& fail, const QImage& working) {
  // A null image gives a null icon, which SetOverlay later passes on as no overlay.
  auto icon = [](const QImage& image) { return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)); };
  SetIcons(icon(success), icon(fail), icon(working));
}

void SITaskbarList::SetProgressValue(uint32_t done, uint32_t total) {
  if (!taskbar_) return;
  done_ = done;
  total_ = total;
  taskbar_->SetProgressValue(window_, done, total);
}

void SITaskbarList::SetProgress(uint32_t value) { SetProgressValue(std::min<uint32_t>(value, 1000), 1000); }

void SITaskbarList::Clear() {
  if (!taskbar_) return;
  SetState(kNoProgress);
  SetOverlay(nullptr);
}

void SITaskbarList::SetWorking() {
  if (!taskbar_) return;
  SetState(kNormal);
  SetOverlay(&workingIcon_);
}

void SITaskbarList::SetError() {
  if (!taskbar_) return;
  SetState(kError);
  SetOverlay(&failIcon_);
}

void SITaskbarList::SetFailed() {
  if (!taskbar_) return;
  // A bar below half is raised to 500 of 1000 before it turns to the error state: 300 of 1000
  // gives 30 and is raised, 700 stays. Testing for a zero total first avoids dividing by it, and
  // the 64-bit product cannot overflow, as a 32-bit one would for done_ above 42949672.
  if (total_ == 0 || uint64_t(done_) * 100 / total_ < 50) SetProgress(500);
  SetError();
}

void SITaskbarList::SetDone() {
  if (!taskbar_) return;
  // The bar is hidden, while the success overlay stays set until another call replaces or clears
  // it.
  SetState(kNoProgress);
  SetOverlay(&successIcon_);
}

}  // namespace orv
