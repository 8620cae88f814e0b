#pragma once
// The main window's commands in one table: each row ties a handler name to
// the controls that fire it (by object name), the event they fire it on, and
// the operation it runs. Every area of the window registers its rows; the
// window then binds the whole table to its children once, so a button, its
// main-menu item and its popup items run the same operation.
//
// Keyboard shortcuts live in their own table (ShortcutTable below) because
// they belong to single menu items, not to handlers.
#include <QKeySequence>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class QEvent;

namespace orv {

// The event a control fires a handler on.
enum class CmdEvent {
  Click,            // menu item, button, check box; a top-level menu or a panel: its opening or click
  MouseDown,        // any mouse button pressed (the operation sees which)
  RepeatMouseDown,  // repeated while a picture button is held (its repeat timer)
  MouseUp,
  MouseMove,
  MouseEnter,
  MouseLeave,
  DblClick,
  MouseWheel,
  DragOver,         // a drag moves over the control; the operation accepts it
  Change,           // track bar, combo box, tab control, mixer: value changed
  Popup,            // a popup menu is about to open
  Timer,            // a timer ticks
  Resize,
  Enter,            // focus comes into the control
  Exit,             // focus leaves it
  KeyDown,
  Custom,           // bound by the registering area itself; the table only names it
};

const char* CmdEventName(CmdEvent event);
// The event of a name; false for an unknown one.
bool CmdEventFromName(const QString& name, CmdEvent* event);

// What a control hands its handler.
struct CmdArgs {
  QObject* sender = nullptr;
  Qt::MouseButton button = Qt::NoButton;
  QPoint pos;
  int delta = 0;  // wheel
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  QEvent* event = nullptr;  // the window-system event, where there is one
  bool handled = false;     // set by the operation to stop further handling
};

using CmdOperation = std::function<void(CmdArgs& args)>;

// A control name may carry its own event after a colon ("BtnPrior:RepeatMouseDown"),
// for a handler that one control fires on another event than the rest.
struct CommandRow {
  QString handler;
  QStringList controls;
  CmdEvent event = CmdEvent::Click;
  CmdOperation operation;
};

class CommandTable {
 public:
  CommandTable();
  ~CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Adds a row. A second row with the same handler name replaces the first.
  void Add(const QString& handler, const QStringList& controls, CmdEvent event, CmdOperation operation);
  // Convenience for operations that only need the sender.
  void Add(const QString& handler, const QStringList& controls, CmdEvent event,
           std::function<void(QObject* sender)> operation);

  const std::vector<CommandRow>& Rows() const { return rows_; }
  const CommandRow* Find(const QString& handler) const;
  // The rows a control fires, in table order.
  std::vector<const CommandRow*> RowsOf(const QString& control) const;

  // Runs a handler as if `sender` had fired it (the compact view's key
  // replay, handlers that call each other). Answers false for an unknown
  // handler.
  bool Invoke(const QString& handler, CmdArgs& args) const;
  bool Invoke(const QString& handler, QObject* sender = nullptr) const;

  // Connects every row to the children of `root` that carry its control
  // names (QAction, QMenu, buttons, picture buttons, track bars, combo boxes,
  // tab controls, timers, the mixer, any widget through an event filter).
  // Rows added after a Bind are bound by the next one; a control already
  // bound is not bound twice. Answers the control names (handler/control)
  // that were not found or cannot fire that event.
  QStringList Bind(QObject* root);

  // Sees every handler call before its operation (tests record with it);
  // when it answers true, the operation is skipped.
  std::function<bool(const QString& handler, const CmdArgs& args)> Spy;

 private:
  class EventRelay;
  void Run(const std::vector<size_t>& rows, CmdArgs& args) const;
  bool Connect(QObject* control, CmdEvent event, const std::vector<size_t>& rows);

  std::vector<CommandRow> rows_;
  std::map<QString, size_t> byHandler_;
  // (control, event) pairs already connected, with their rows.
  std::map<std::pair<QObject*, CmdEvent>, std::vector<size_t>> bound_;
  EventRelay* relay_ = nullptr;
};

// Where a menu shortcut is active.
enum class KeyScope {
  Menu,       // a main-menu item: the window; replayed by the key handler while the main menu is hidden
  Popup,      // a popup item: while the focus is inside the control that carries the popup
  PopupCopy,  // a popup item that shows the key of its main-menu twin; the twin runs it
  Form,       // the window's own key handler, whether the main menu shows or not
  ClipStrip,  // the window's key handler while the clip strip has the focus
};

struct ShortcutRow {
  QStringList items;  // menu items (or, for Form and ClipStrip rows, the item run)
  QKeySequence key;
  KeyScope scope = KeyScope::Menu;
};

// Every keyboard shortcut of the main window.
const std::vector<ShortcutRow>& ShortcutTable();

// The repeating picture buttons and their repeat interval in milliseconds.
struct RepeatButtonRow {
  const char* button;
  int intervalMs;
};
const std::vector<RepeatButtonRow>& RepeatButtonTable();

}  // namespace orv
