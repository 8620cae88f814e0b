#include "foundation/MessageBoxes.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QWidget>

namespace orv {

namespace {

MessageBoxPresenter& Presenter() {
  static MessageBoxPresenter presenter;
  return presenter;
}

// True on any thread but the application object's: there no widget may be
// built or touched.
bool OffWindowThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() != app->thread();
}

// The answer of a box nobody answered: what Escape would give.
int EscapeAnswer(uint32_t flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
  }
}

// Runs show() on the window thread. A box that only informs is posted and the
// worker goes on at once; a question waits for its answer there (the window
// thread never waits for a worker, so that wait always ends).
int OnWindowThread(uint32_t flags, const std::function<int()>& show) {
  QCoreApplication* app = QCoreApplication::instance();
  if ((flags & MB_TYPEMASK) == MB_OK) {
    QMetaObject::invokeMethod(app, [show] { show(); }, Qt::QueuedConnection);
    return IDOK;
  }
  int answer = EscapeAnswer(flags);
  QMetaObject::invokeMethod(app, [&answer, &show] { answer = show(); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  MessageBoxPresenter previous = std::move(Presenter());
  Presenter() = std::move(presenter);
  return previous;
}

int ShowQtMessageBox(QWidget* owner, const QString& text, const QString& caption, uint32_t flags) {
  QMessageBox box(owner);
  box.setWindowTitle(caption);
  box.setText(text);
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct Button { QMessageBox::StandardButton button; int id; };
  std::vector<Button> buttons;
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons set;
  for (const Button& b : buttons) set |= b.button;
  box.setStandardButtons(set);
  box.setDefaultButton(buttons.front().button);
  box.setEscapeButton(buttons.back().button);
  const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
  for (const Button& b : buttons)
    if (b.button == pressed) return b.id;
  return buttons.back().id;  // closed some other way: the escape answer
}

uint32_t MessageBoxFlagsForType(int type) {
  switch (type) {
    case 1: return MB_ICONERROR;
    case 2: return MB_ICONINFORMATION;
    case 3: return MB_ICONQUESTION | MB_OKCANCEL;
    case 4: return MB_ICONQUESTION | MB_YESNO;
    default: return MB_ICONQUESTION | MB_YESNOCANCEL;
  }
}

int OwnerMessageBox(QWidget* owner, const QString& text, const QString& caption, uint32_t flags) {
  if (OffWindowThread()) {
    const QPointer<QWidget> guarded(owner);
    return OnWindowThread(flags, [guarded, text, caption, flags] {
      return OwnerMessageBox(guarded.data(), text, caption, flags);
    });
  }
  QWidget* window = owner ? owner->window() : nullptr;
  const MessageBoxPresenter& presenter = Presenter();
  if (presenter) return presenter(window, text, caption, flags);
  return ShowQtMessageBox(window, text, caption, flags);
}

int AppMessageBox(int type, QWidget* owner, const QString& text, const QString& caption) {
  if (OffWindowThread()) {
    const QPointer<QWidget> guarded(owner);
    return OnWindowThread(MessageBoxFlagsForType(type), [type, guarded, text, caption] {
      return AppMessageBox(type, guarded.data(), text, caption);
    });
  }
  // Bring the application forward first so the box is not hidden behind
  // another program or a minimised main window.
  QWidget* main = owner ? owner->window() : QApplication::activeWindow();
  if (!main) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMainWindow*>(w) && (w->isVisible() || w->isMinimized())) {
        main = w;
        break;
      }
    }
  }
  if (main) {
    if (main->isMinimized()) main->showNormal();
    main->raise();
    main->activateWindow();
  }
  return OwnerMessageBox(owner, text, caption, MessageBoxFlagsForType(type));
}

int AppMessage(const QString& caption, const QString& text, int type) {
  return AppMessageBox(type, nullptr, text, caption);
}

void SetDefaultUIFont(QFont& font) {
  // The system's general user-interface font stands for the icon-title font.
  const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (!system.family().isEmpty()) font.setFamily(system.family());
  font.setPointSize(9);
}

}  // namespace orv
