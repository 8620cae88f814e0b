#pragma once
// Message boxes of the program and the default font of its windows.
//
// Boxes are built only on the application object's thread. Asked for on
// another thread, a box that only informs is posted there and the caller goes
// on at once (answer IDOK); a question blocks its caller until it is answered
// there. Every box goes through one presenter. The program uses the default, which
// shows a QMessageBox; tests install their own presenter that answers at once,
// so no test ever waits for a click.

#include <cstdint>
#include <functional>

#include <QString>

class QFont;
class QWidget;

namespace orv {

// Style flags and answers with the values of the system message box.
enum : uint32_t {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_TYPEMASK = 0xF,
  MB_ICONMASK = 0xF0,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows one box and answers the pressed button's id. `owner` is null when the
// box belongs to the application rather than to a window.
using MessageBoxPresenter =
    std::function<int(QWidget* owner, const QString& text, const QString& caption, uint32_t flags)>;

// Installs a presenter (an empty one restores the default) and answers the one
// it replaces.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// The default presenter: a modal QMessageBox with the icon and buttons of the
// flags. Escape answers Cancel where there is one, else No, else OK.
int ShowQtMessageBox(QWidget* owner, const QString& text, const QString& caption, uint32_t flags);

// Style flags of a typed box: 1 error, 2 information, 3 OK/Cancel question,
// 4 Yes/No question, any other value Yes/No/Cancel question.
uint32_t MessageBoxFlagsForType(int type);

// The box owned by `owner`'s window; a null owner (a QPointer to a window that
// was destroyed turns null) gives the application-level box.
int OwnerMessageBox(QWidget* owner, const QString& text, const QString& caption, uint32_t flags);

// Restores and raises the application's window, then shows the typed box.
int AppMessageBox(int type, QWidget* owner, const QString& text, const QString& caption);

// AppMessageBox without an owner.
int AppMessage(const QString& caption, const QString& text, int type);

// Gives the font the system's user-interface face and a size of 9 points.
void SetDefaultUIFont(QFont& font);

}  // namespace orv
