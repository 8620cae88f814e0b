/*
 * Keeps rows that tie a handler name to control names, an event and an operation, and attaches
 * them to live Qt objects. Rows are added first; Bind then finds the objects by name and has
 * Connect hook each (object, event) pair to a signal, a callback member or the event filter of
 * EventRelay. When a pair fires, its row indexes are looked up in bound_ and passed to Run, which
 * calls the operations in turn. Invoke reaches Run by handler name, with no control bound. Two
 * constant tables of shortcuts and repeat buttons close the code.
 */
#include "mainwin/CommandTable.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QComboBox>
#include <QDragMoveEvent>
#include <QEvent>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <tuple>

#include "controls/ImageButtons.h"
#include "controls/KestMixer.h"
#include "controls/KsTrackBar.h"

namespace orv {

// These texts are also what a row may write after the colon in a control name, since
// CmdEventFromName compares against them. Changing one changes which rows bind.
const char* CmdEventName(CmdEvent event) {
  switch (event) {
    case CmdEvent::Click: return "Click";
    case CmdEvent::MouseDown: return "MouseDown";
    case CmdEvent::RepeatMouseDown: return "RepeatMouseDown";
    case CmdEvent::MouseUp: return "MouseUp";
    case CmdEvent::MouseMove: return "MouseMove";
    case CmdEvent::MouseEnter: return "MouseEnter";
    case CmdEvent::MouseLeave: return "MouseLeave";
    case CmdEvent::DblClick: return "DblClick";
    case CmdEvent::MouseWheel: return "MouseWheel";
    case CmdEvent::DragOver: return "DragOver";
    case CmdEvent::Change: return "Change";
    case CmdEvent::Popup: return "Popup";
    case CmdEvent::Timer: return "Timer";
    case CmdEvent::Resize: return "Resize";
    case CmdEvent::Enter: return "Enter";
    case CmdEvent::Exit: return "Exit";
    case CmdEvent::KeyDown: return "KeyDown";
    case CmdEvent::Custom: return "Custom";
  }
  return "?";
}

// Tries the values from 0 up to Custom, so Custom has to stay the last enumerator or the later
// ones would not be found. The match is exact in letter case, and on failure the caller's event is
// left as it was.
bool CmdEventFromName(const QString& name, CmdEvent* event) {
  for (int i = 0; i <= int(CmdEvent::Custom); ++i) {
    if (name == QLatin1String(CmdEventName(CmdEvent(i)))) {
      *event = CmdEvent(i);
      return true;
    }
  }
  return false;
}

namespace {

// Splits "Name:Event" into the name and its event (the row's when none).
QString SplitControl(const QString& entry, CmdEvent rowEvent, CmdEvent* event) {
  *event = rowEvent;
  const int colon = entry.indexOf(QLatin1Char(':'));
  if (colon < 0) return entry;
  // "BtnPrior:MouseDown" gives "BtnPrior" and MouseDown whatever the row's own event is. An
  // unknown suffix becomes Custom, which Bind passes over without reporting it.
  if (!CmdEventFromName(entry.mid(colon + 1), event)) *event = CmdEvent::Custom;
  return entry.left(colon);
}

}  // namespace

// Carries window-system events of bound widgets to their rows.
class CommandTable::EventRelay : public QObject {
 public:
  explicit EventRelay(CommandTable* table) : table_(table) {}

  // The first event watched on an object installs the filter and the clean-up; later ones only
  // lengthen the list. Connect calls this for pairs that are not yet in bound_.
  void Watch(QObject* object, CmdEvent event) {
    auto& events = watched_[object];
    if (events.empty()) {
      object->installEventFilter(this);
      connect(object, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); });
    }
    events.push_back(event);
  }

  // Runs while the object is being destroyed, so the pointer serves only as a key and must not be
  // cast or called through.
  void Forget(QObject* object) {
    watched_.erase(object);
    for (auto it = table_->bound_.begin(); it != table_->bound_.end();)
      it = it->first.first == object ? table_->bound_.erase(it) : std::next(it);
  }

  // Returns true, which keeps the event from the watched widget, when an operation that ran left
  // args.handled set. In the other cases the widget handles the event as usual after the rows have
  // run.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto found = watched_.find(watched);
    if (found == watched_.end()) return false;
    // Mouse, wheel and drag events of a scroll area arrive at its viewport;
    // the rows name the scroll area.
    QObject* control = watched;
    if (auto* vp = qobject_cast<QWidget*>(watched)) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(vp->parentWidget()); area && area->viewport() == vp)
        control = area;
    }
    // An input event that an inner bound control left unhandled travels on
    // to its parents (as a copy with the same time stamp): the parents run
    // only the rows that have not run for it yet (a click on the video
    // panel still reaches the video area's click). Events without a time
    // stamp are told apart by their address.
    if (auto* input = dynamic_cast<QInputEvent*>(event)) {
      const quint64 stamp = input->timestamp();
      // A release stamped 500 makes the same mark at the inner control and at its parent, so the
      // list of rows already run is kept. The press before it differs in type, so its rows do not
      // block those of the release.
      const auto mark = std::make_tuple(stamp ? nullptr : static_cast<void*>(event), event->type(), stamp);
      if (mark != lastInput_) ranForInput_.clear();
      lastInput_ = mark;
    } else {
      // Resize, focus and drag events are not input events; each delivery counts as new and may
      // run its rows again.
      ranForInput_.clear();
    }
    bool stop = false;
    // Loops over a copy because an operation may bind or destroy controls, which changes watched_
    // during the loop. For the same reason bound_ is searched anew in each round.
    for (CmdEvent wanted : std::vector<CmdEvent>(found->second)) {
      if (!Matches(wanted, event)) continue;
      CmdArgs args;
      args.sender = control;
      args.event = event;
      Fill(event, &args);
      auto rows = table_->bound_.find({control, wanted});
      if (rows == table_->bound_.end()) continue;
      // Leaves out rows that ran for this input already. One left release matches both Click and
      // MouseUp, so a row bound to both on one control runs once for it.
      std::vector<size_t> due;
      for (size_t row : rows->second)
        if (std::find(ranForInput_.begin(), ranForInput_.end(), row) == ranForInput_.end()) due.push_back(row);
      if (due.empty()) continue;
      // Recorded before Run, so that a copy of the same event delivered while an operation is
      // still working finds these rows already taken.
      ranForInput_.insert(ranForInput_.end(), due.begin(), due.end());
      table_->Run(due, args);
      stop = stop || args.handled;
    }
    return stop;
  }

 private:
  // Says whether a Qt event counts as the wanted one. Click is the release of the left button, so
  // it comes after MouseDown and from the same Qt event as MouseUp. Events that fall to the
  // default have no matching Qt event here, and Connect does not send them to the relay.
  static bool Matches(CmdEvent wanted, QEvent* event) {
    const QEvent::Type t = event->type();
    switch (wanted) {
      case CmdEvent::Click:
        return t == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
      case CmdEvent::MouseDown: return t == QEvent::MouseButtonPress;
      case CmdEvent::MouseUp: return t == QEvent::MouseButtonRelease;
      case CmdEvent::MouseMove: return t == QEvent::MouseMove;
      case CmdEvent::MouseEnter: return t == QEvent::Enter;
      case CmdEvent::MouseLeave: return t == QEvent::Leave;
      case CmdEvent::DblClick: return t == QEvent::MouseButtonDblClick;
      case CmdEvent::MouseWheel: return t == QEvent::Wheel;
      case CmdEvent::DragOver: return t == QEvent::DragEnter || t == QEvent::DragMove;
      case CmdEvent::Resize: return t == QEvent::Resize;
      case CmdEvent::Enter: return t == QEvent::FocusIn;
      case CmdEvent::Exit: return t == QEvent::FocusOut;
      case CmdEvent::KeyDown: return t == QEvent::KeyPress;
      default: return false;
    }
  }

  // Copies what the event type offers; the other fields of args keep their initial values.
  // Positions are relative to the widget that received the event, which for a scroll area is the
  // viewport even though args.sender is the area.
  static void Fill(QEvent* event, CmdArgs* args) {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        args->button = m->button();
        args->pos = m->position().toPoint();
        args->modifiers = m->modifiers();
        break;
      }
      case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(event);
        // Qt counts wheel rotation in eighths of a degree, so one notch of a common mouse gives
        // 120 or -120.
        args->delta = w->angleDelta().y();
        args->pos = w->position().toPoint();
        args->modifiers = w->modifiers();
        break;
      }
      case QEvent::DragEnter:
      case QEvent::DragMove:
        // Both drag event classes derive from QDropEvent, which makes the one cast right for the
        // two types.
        args->pos = static_cast<QDropEvent*>(event)->position().toPoint();
        break;
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(event);
        args->key = k->key();
        args->modifiers = k->modifiers();
        break;
      }
      default: break;
    }
  }

  CommandTable* table_;
  // Keyed by the object that carries the filter, so a scroll area's mouse events stand under its
  // viewport here but under the area itself in bound_.
  std::map<QObject*, std::vector<CmdEvent>> watched_;
  std::tuple<void*, QEvent::Type, quint64> lastInput_{nullptr, QEvent::None, 0};
  // Row indexes already run for the event marked in lastInput_; the two must be changed together.
  std::vector<size_t> ranForInput_;
};

CommandTable::CommandTable() : relay_(new EventRelay(this)) {}

// Deleting the relay ends its event filters and the signal connections made with it as receiver.
// Callbacks stored inside controls stay behind, and the guard in Connect turns them into no-ops.
CommandTable::~CommandTable() { delete relay_; }

// A handler name has one row. Adding it again overwrites that row in place, so indexes held in
// bound_ stay right and run the new operation at once, while a changed control list or event takes
// effect only at the next Bind.
void CommandTable::Add(const QString& handler, const QStringList& controls, CmdEvent event, CmdOperation operation) {
  auto found = byHandler_.find(handler);
  if (found != byHandler_.end()) {
    rows_[found->second] = CommandRow{handler, controls, event, std::move(operation)};
    return;
  }
  byHandler_[handler] = rows_.size();
  rows_.push_back(CommandRow{handler, controls, event, std::move(operation)});
}

void CommandTable::Add(const QString& handler, const QStringList& controls, CmdEvent event,
                       std::function<void(QObject* sender)> operation) {
  // The wrapper is never empty even when the given operation is, so the test in Run would not
  // catch that case and it is made here. Such an operation sees only the sender and cannot set
  // args.handled.
  Add(handler, controls, event, CmdOperation([op = std::move(operation)](CmdArgs& args) {
        if (op) op(args.sender);
      }));
}

// The pointer leads into the table's own row, or is null for an unknown name. Do not keep it
// across an Add, which may overwrite that row.
const CommandRow* CommandTable::Find(const QString& handler) const {
  auto found = byHandler_.find(handler);
  return found == byHandler_.end() ? nullptr : &rows_[found->second];
}

std::vector<const CommandRow*> CommandTable::RowsOf(const QString& control) const {
  std::vector<const CommandRow*> out;
  for (const CommandRow& row : rows_) {
    for (const QString& entry : row.controls) {
      CmdEvent ignored;
      // Only the name is compared and the event suffix is dropped. The break lists a row once even
      // if it names the control under two events.
      if (SplitControl(entry, row.event, &ignored) == control) {
        out.push_back(&row);
        break;
      }
    }
  }
  return out;
}

// The rows share one args, so what an operation changes in it is seen by the rows after it.
void CommandTable::Run(const std::vector<size_t>& rows, CmdArgs& args) const {
  for (size_t i : rows) {
    if (i >= rows_.size()) continue;
    const CommandRow& row = rows_[i];
    // When Spy answers true, the row's operation is skipped and the next row follows.
    if (Spy && Spy(row.handler, args)) continue;
    if (row.operation) row.operation(args);
  }
}

// The answer tells whether the handler is known, not whether anything ran: it is true also when
// Spy took the call or the operation is empty.
bool CommandTable::Invoke(const QString& handler, CmdArgs& args) const {
  auto found = byHandler_.find(handler);
  if (found == byHandler_.end()) return false;
  Run({found->second}, args);
  return true;
}

bool CommandTable::Invoke(const QString& handler, QObject* sender) const {
  CmdArgs args;
  args.sender = sender;
  return Invoke(handler, args);
}

// Hooks one object and event to the given rows and answers whether that was possible. A pair
// already in bound_ gets only its missing rows added; connecting it again would run every row
// twice per event.
bool CommandTable::Connect(QObject* control, CmdEvent event, const std::vector<size_t>& rows) {
  const auto key = std::make_pair(control, event);
  auto existing = bound_.find(key);
  if (existing != bound_.end()) {
    // Already connected: the new rows join the ones it runs.
    for (size_t r : rows)
      if (std::find(existing->second.begin(), existing->second.end(), r) == existing->second.end())
        existing->second.push_back(r);
    return true;
  }
  // Control callbacks can outlive the table. The relay dies with the table, so a null guard tells
  // fire that "this" must no longer be touched.
  QPointer<EventRelay> guard(relay_);
  // Runs the rows bound to (control, event) at the moment of firing.
  auto fire = [this, guard, key](CmdArgs& args) {
    if (!guard) return;
    auto found = bound_.find(key);
    // Run gets a copy, since an operation may bind more rows to this pair and so change the stored
    // list.
    if (found != bound_.end()) Run(std::vector<size_t>(found->second), args);
  };
  auto simple = [fire, control]() {
    CmdArgs args;
    args.sender = control;
    fire(args);
  };
  bool done = false;
  // The order matters: the first branch that fits ends the chain, so more special classes stand
  // before general ones. A widget whose branch does not take the event, such as a QMenu with
  // MouseDown, can still reach the event filter below; a QAction or QTimer cannot, and the answer
  // is false.
  if (auto* action = qobject_cast<QAction*>(control)) {
    if (event == CmdEvent::Click) {
      QObject::connect(action, &QAction::triggered, relay_, simple);
      done = true;
    }
  } else if (auto* menu = qobject_cast<QMenu*>(control)) {
    // A menu's click is taken to be its opening, so Click and Popup hang on the same signal.
    if (event == CmdEvent::Click || event == CmdEvent::Popup) {
      QObject::connect(menu, &QMenu::aboutToShow, relay_, simple);
      done = true;
    }
  } else if (auto* timer = qobject_cast<QTimer*>(control)) {
    if (event == CmdEvent::Timer) {
      QObject::connect(timer, &QTimer::timeout, relay_, simple);
      done = true;
    }
  } else if (auto* mixer = dynamic_cast<TKestMixer*>(control)) {
    if (event == CmdEvent::Change) {
      // This is a callback member, not a signal: the assignment replaces any callback set there
      // before. The same holds for the image buttons and the track bar below.
      mixer->OnControlChange = [simple](TKestMixer*, int32_t, int32_t) { simple(); };
      done = true;
    }
  } else if (auto* image = dynamic_cast<ImageButtonBase*>(control)) {
    // Passes on which button was used; args.pos keeps its initial value because these callbacks
    // give no position.
    auto mouse = [fire, control](Qt::MouseButton button) {
      CmdArgs args;
      args.sender = control;
      args.button = button;
      fire(args);
    };
    switch (event) {
      case CmdEvent::Click: image->OnClick = [simple](QWidget*) { simple(); }; done = true; break;
      case CmdEvent::RepeatMouseDown: image->OnTimerMouseDown = [simple](QWidget*) { simple(); }; done = true; break;
      case CmdEvent::MouseDown: image->OnMouseDown = [mouse](QWidget*, Qt::MouseButton b) { mouse(b); }; done = true; break;
      case CmdEvent::MouseUp: image->OnMouseUp = [mouse](QWidget*, Qt::MouseButton b) { mouse(b); }; done = true; break;
      case CmdEvent::MouseEnter: image->OnMouseEnter = [simple](QWidget*) { simple(); }; done = true; break;
      case CmdEvent::MouseLeave: image->OnMouseLeave = [simple](QWidget*) { simple(); }; done = true; break;
      // Other events, such as MouseWheel, leave done false and go on to the event filter.
      default: break;
    }
  } else if (auto* bar = dynamic_cast<TKsTrackBar*>(control); bar && event == CmdEvent::Change) {
    bar->OnChange = [simple](TKsTrackBar*) { simple(); };
    done = true;
  } else if (auto* combo = qobject_cast<QComboBox*>(control); combo && event == CmdEvent::Change) {
    // This signal also comes when code changes the index, so the rows run then too, not just on a
    // user's choice. The tab widget's signal below behaves the same way.
    QObject::connect(combo, &QComboBox::currentIndexChanged, relay_, simple);
    done = true;
  } else if (auto* tabs = qobject_cast<QTabWidget*>(control); tabs && event == CmdEvent::Change) {
    QObject::connect(tabs, &QTabWidget::currentChanged, relay_, simple);
    done = true;
  } else if (auto* button = qobject_cast<QAbstractButton*>(control);
             button && (event == CmdEvent::Click || event == CmdEvent::MouseDown)) {
    if (event == CmdEvent::Click) {
      // Unlike the filter's Click, this signal also covers the keyboard and calls of click().
      QObject::connect(button, &QAbstractButton::clicked, relay_, simple);
    } else {
      // The pressed signal does not name a button, so the left one is filled in for the
      // operations.
      QObject::connect(button, &QAbstractButton::pressed, relay_, [fire, control] {
        CmdArgs args;
        args.sender = control;
        args.button = Qt::LeftButton;
        fire(args);
      });
    }
    done = true;
  } else if (auto* group = qobject_cast<QGroupBox*>(control); group && event == CmdEvent::Click) {
    // A radio group: a click on any of its items is the group's click.
    for (QAbstractButton* item : group->findChildren<QAbstractButton*>())
      QObject::connect(item, &QAbstractButton::clicked, relay_, simple);
    // Only buttons in the group at this moment are connected; one added later is not heard.
    done = true;
  }
  // The fallback for widgets without a fitting signal. The events ruled out here are ones Matches
  // never accepts, so watching for them would report success for a binding that could not fire.
  if (!done && qobject_cast<QWidget*>(control) && event != CmdEvent::Custom && event != CmdEvent::Change &&
      event != CmdEvent::Timer && event != CmdEvent::Popup && event != CmdEvent::RepeatMouseDown) {
    // Mouse, wheel and drag events of a scroll area arrive at its viewport.
    auto* area = qobject_cast<QAbstractScrollArea*>(control);
    // Resize, focus and key events are watched on the scroll area itself.
    const bool viewportEvent = event != CmdEvent::Resize && event != CmdEvent::Enter && event != CmdEvent::Exit &&
                               event != CmdEvent::KeyDown;
    // bound_ keeps the area as key even when the viewport is watched; eventFilter maps the
    // viewport back to its area before the lookup.
    relay_->Watch(area && viewportEvent ? area->viewport() : control, event);
    // Drags reach only widgets that take drops.
    if (event == CmdEvent::DragOver)
      (area ? area->viewport() : static_cast<QWidget*>(control))->setAcceptDrops(true);
    // Moves without a button held reach only widgets that track the mouse.
    if (event == CmdEvent::MouseMove)
      (area ? area->viewport() : static_cast<QWidget*>(control))->setMouseTracking(true);
    done = true;
  }
  // Stored only on success, so a pair that failed is tried afresh by a later Bind.
  if (done) bound_[key] = rows;
  return done;
}

// Call it after the rows are added and the object tree is built. The answer lists what could not
// be bound: "handler/name" for a name no object has, and "handler/name:Event" for an object that
// offers no such event.
QStringList CommandTable::Bind(QObject* root) {
  QStringList missing;
  // Gather (control, event) -> rows first, so that a control fired by
  // several rows is connected once.
  std::map<std::pair<QObject*, CmdEvent>, std::vector<size_t>> wanted;
  // The map sorts by object address, which can differ from run to run; this list keeps the order
  // in which the rows first name each pair.
  std::vector<std::pair<QObject*, CmdEvent>> order;
  // One walk of the object tree names every control (in the tree's order);
  // a search per row would walk the whole form for each of its hundreds of names.
  QHash<QString, QList<QObject*>> byName;
  // findChildren leaves out the root itself, so it is added by hand.
  if (!root->objectName().isEmpty()) byName[root->objectName()].append(root);
  for (QObject* o : root->findChildren<QObject*>())
    if (!o->objectName().isEmpty()) byName[o->objectName()].append(o);
  for (size_t i = 0; i < rows_.size(); ++i) {
    const CommandRow& row = rows_[i];
    for (const QString& entry : row.controls) {
      CmdEvent event;
      const QString name = SplitControl(entry, row.event, &event);
      // Custom entries belong to no Qt event; their rows can still run through Invoke.
      if (event == CmdEvent::Custom) continue;
      const QList<QObject*> found = byName.value(name);
      if (found.isEmpty()) missing << row.handler + QLatin1Char('/') + name;
      // Several objects may share a name, and each of them is bound.
      for (QObject* control : found) {
        auto key = std::make_pair(control, event);
        auto& list = wanted[key];
        if (list.empty()) order.push_back(key);
        // Indexes go in ascending order, so rows on a new pair run in the order they were added.
        // The search keeps a row that names the pair twice from running twice.
        if (std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
      }
    }
  }
  for (const auto& key : order) {
    if (!Connect(key.first, key.second, wanted[key])) {
      for (size_t i : wanted[key])
        missing << rows_[i].handler + QLatin1Char('/') + key.first->objectName() + QLatin1Char(':') +
                       QLatin1String(CmdEventName(key.second));
    }
  }
  return missing;
}

// ---------------------------------------------------------------------------
// Shortcuts

namespace {

// With the keypad modifier, the sequence stands for the keypad's key and not for the same digit or
// sign on the main keyboard.
QKeySequence Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { return QKeySequence(QKeyCombination(mods, Qt::Key(key))); }

}  // namespace

// Each row gives the items, their key and the scope where it counts. Neither items nor keys are
// unique: PcEditSelClip has four rows, and Ctrl+C stands under both Popup and ClipStrip. Code that
// reads the table has to look at the scope as well, because Qt treats a sequence claimed by two
// active shortcuts as ambiguous and triggers neither normally.
const std::vector<ShortcutRow>& ShortcutTable() {
  const auto ctrl = Qt::ControlModifier;
  const auto shift = Qt::ShiftModifier;
  const auto alt = Qt::AltModifier;
  const auto pad = Qt::KeypadModifier;
  static const std::vector<ShortcutRow> table = {
      // Main-menu items; their popup twins show the same key.
      {{"MmNewProject"}, Key(Qt::Key_N, ctrl), KeyScope::Menu},
      {{"PcNewProject", "PjNewProject"}, Key(Qt::Key_N, ctrl), KeyScope::PopupCopy},
      {{"MmOpenProject"}, Key(Qt::Key_O, ctrl), KeyScope::Menu},
      {{"PjOpenProject"}, Key(Qt::Key_O, ctrl), KeyScope::PopupCopy},
      {{"MmSaveProject"}, Key(Qt::Key_S, ctrl), KeyScope::Menu},
      {{"PjSaveProject"}, Key(Qt::Key_S, ctrl), KeyScope::PopupCopy},
      {{"MmSaveAsProject"}, Key(Qt::Key_S, ctrl | shift), KeyScope::Menu},
      {{"MmProduceMda"}, Key(Qt::Key_P, ctrl), KeyScope::Menu},
      {{"PpProduceMda", "PjProduceMda", "PvProduceMda"}, Key(Qt::Key_P, ctrl), KeyScope::PopupCopy},
      {{"MmPriorSec"}, Key(Qt::Key_Left, ctrl), KeyScope::Menu},
      {{"PpPriorSec"}, Key(Qt::Key_Left, ctrl), KeyScope::PopupCopy},
      {{"MmNextSec"}, Key(Qt::Key_Right, ctrl), KeyScope::Menu},
      {{"PpNextSec"}, Key(Qt::Key_Right, ctrl), KeyScope::PopupCopy},
      {{"MmPrevKey"}, Key(Qt::Key_K, ctrl | shift), KeyScope::Menu},
      {{"PpPrevKey"}, Key(Qt::Key_K, ctrl | shift), KeyScope::PopupCopy},
      {{"MmNextKey"}, Key(Qt::Key_K, ctrl), KeyScope::Menu},
      {{"PpNextKey"}, Key(Qt::Key_K, ctrl), KeyScope::PopupCopy},
      {{"MmSelStart"}, Key(Qt::Key_Left, alt), KeyScope::Menu},
      {{"PpSelStart"}, Key(Qt::Key_Left, alt), KeyScope::PopupCopy},
      {{"MmSelEnd"}, Key(Qt::Key_Right, alt), KeyScope::Menu},
      {{"PpSelEnd"}, Key(Qt::Key_Right, alt), KeyScope::PopupCopy},
      {{"MmFullScreen"}, Key(Qt::Key_Return, alt), KeyScope::Menu},
      {{"PvFullScreen"}, Key(Qt::Key_Return, alt), KeyScope::PopupCopy},
      {{"MmFileList"}, Key(Qt::Key_F, ctrl), KeyScope::Menu},
      {{"PpFileList", "PvFileList"}, Key(Qt::Key_F, ctrl), KeyScope::PopupCopy},
      {{"MmClipList"}, Key(Qt::Key_L, ctrl), KeyScope::Menu},
      {{"PpClipList", "PvClipList"}, Key(Qt::Key_L, ctrl), KeyScope::PopupCopy},
      {{"MmSpeedUp"}, Key(Qt::Key_Up, ctrl), KeyScope::Menu},
      {{"PvSpeedUp", "PpSpeedUp", "SdSpeedUp"}, Key(Qt::Key_Up, ctrl), KeyScope::PopupCopy},
      {{"MmSpeedDown"}, Key(Qt::Key_Down, ctrl), KeyScope::Menu},
      {{"PvSpeedDown", "PpSpeedDown", "SdSpeedDown"}, Key(Qt::Key_Down, ctrl), KeyScope::PopupCopy},
      {{"MmSpeedToggle"}, Key(Qt::Key_0, ctrl | pad), KeyScope::Menu},
      {{"PvSpeedToggle", "PpSpeedToggle", "SdSpeedToggle"}, Key(Qt::Key_0, ctrl | pad), KeyScope::PopupCopy},
      {{"MmZoomIn"}, Key(Qt::Key_Plus, ctrl | pad), KeyScope::Menu},
      {{"PvZoomIn", "PpZoomIn", "ZmZoomIn"}, Key(Qt::Key_Plus, ctrl | pad), KeyScope::PopupCopy},
      {{"MmZoomOut"}, Key(Qt::Key_Minus, ctrl | pad), KeyScope::Menu},
      {{"PvZoomOut", "PpZoomOut", "ZmZoomOut"}, Key(Qt::Key_Minus, ctrl | pad), KeyScope::PopupCopy},
      {{"MmZoomToggle"}, Key(Qt::Key_Return, ctrl), KeyScope::Menu},
      {{"PvZoomToggle", "PpZoomToggle", "ZmZoomToggle"}, Key(Qt::Key_Return, ctrl), KeyScope::PopupCopy},
      {{"MmSpeed1"}, Key(Qt::Key_1, ctrl | pad), KeyScope::Menu},
      {{"MmSpeed2"}, Key(Qt::Key_2, ctrl | pad), KeyScope::Menu},
      {{"MmSpeed3"}, Key(Qt::Key_3, ctrl | pad), KeyScope::Menu},
      {{"MmSpeed4"}, Key(Qt::Key_4, ctrl | pad), KeyScope::Menu},
      {{"MmSpeed5"}, Key(Qt::Key_5, ctrl | pad), KeyScope::Menu},
      {{"MmSpeed6"}, Key(Qt::Key_6, ctrl | pad), KeyScope::Menu},
      {{"MmSpeed7"}, Key(Qt::Key_7, ctrl | pad), KeyScope::Menu},
      {{"MmSpeed8"}, Key(Qt::Key_8, ctrl | pad), KeyScope::Menu},
      {{"MmSpeed10"}, Key(Qt::Key_9, ctrl | pad), KeyScope::Menu},
      {{"PvSpeed1", "PpSpeed1", "SdSpeed1"}, Key(Qt::Key_1, ctrl | pad), KeyScope::PopupCopy},
      {{"PvSpeed2", "PpSpeed2", "SdSpeed2"}, Key(Qt::Key_2, ctrl | pad), KeyScope::PopupCopy},
      {{"PvSpeed3", "PpSpeed3", "SdSpeed3"}, Key(Qt::Key_3, ctrl | pad), KeyScope::PopupCopy},
      {{"PvSpeed4", "PpSpeed4", "SdSpeed4"}, Key(Qt::Key_4, ctrl | pad), KeyScope::PopupCopy},
      {{"PvSpeed5", "PpSpeed5", "SdSpeed5"}, Key(Qt::Key_5, ctrl | pad), KeyScope::PopupCopy},
      {{"PvSpeed6", "PpSpeed6", "SdSpeed6"}, Key(Qt::Key_6, ctrl | pad), KeyScope::PopupCopy},
      {{"PvSpeed7", "PpSpeed7", "SdSpeed7"}, Key(Qt::Key_7, ctrl | pad), KeyScope::PopupCopy},
      {{"PvSpeed8", "PpSpeed8", "SdSpeed8"}, Key(Qt::Key_8, ctrl | pad), KeyScope::PopupCopy},
      {{"PvSpeed10", "PpSpeed10", "SdSpeed10"}, Key(Qt::Key_9, ctrl | pad), KeyScope::PopupCopy},
      // Keys of popups alone: active while the focus is in the carrying control.
      {{"PvCloseFullScr"}, Key(Qt::Key_Escape), KeyScope::Popup},
      {{"PcEditSelClip"}, Key(Qt::Key_E, ctrl), KeyScope::Popup},
      {{"PcCopySelClips"}, Key(Qt::Key_C, ctrl), KeyScope::Popup},
      {{"PcCutSelClips"}, Key(Qt::Key_X, ctrl), KeyScope::Popup},
      {{"PcPasteClips"}, Key(Qt::Key_V, ctrl), KeyScope::Popup},
      {{"PcDeleteSelClips"}, Key(Qt::Key_Delete), KeyScope::Popup},
      {{"PpHome"}, Key(Qt::Key_Home), KeyScope::Popup},
      {{"PpEnd"}, Key(Qt::Key_End), KeyScope::Popup},
      {{"PpPrior"}, Key(Qt::Key_Left), KeyScope::Popup},
      {{"PpNext"}, Key(Qt::Key_Right), KeyScope::Popup},
      {{"PpVolumeUp", "PvVolumeUp"}, Key(Qt::Key_Up), KeyScope::Popup},
      {{"PpVolumeDown", "PvVolumeDown"}, Key(Qt::Key_Down), KeyScope::Popup},
      {{"PpAudioMute", "PvAudioMute"}, Key(Qt::Key_M), KeyScope::Popup},
      // The window's key handler, whatever has the focus: the main keyboard's
      // digits and plus/minus with Ctrl. Ctrl+9 is the x10 item (there is no x9).
      {{"PpSpeed1"}, Key(Qt::Key_1, ctrl), KeyScope::Form},
      {{"PpSpeed2"}, Key(Qt::Key_2, ctrl), KeyScope::Form},
      {{"PpSpeed3"}, Key(Qt::Key_3, ctrl), KeyScope::Form},
      {{"PpSpeed4"}, Key(Qt::Key_4, ctrl), KeyScope::Form},
      {{"PpSpeed5"}, Key(Qt::Key_5, ctrl), KeyScope::Form},
      {{"PpSpeed6"}, Key(Qt::Key_6, ctrl), KeyScope::Form},
      {{"PpSpeed7"}, Key(Qt::Key_7, ctrl), KeyScope::Form},
      {{"PpSpeed8"}, Key(Qt::Key_8, ctrl), KeyScope::Form},
      {{"PpSpeed10"}, Key(Qt::Key_9, ctrl), KeyScope::Form},
      {{"PpSpeedToggle"}, Key(Qt::Key_0, ctrl), KeyScope::Form},
      {{"PpZoomIn"}, Key(Qt::Key_Equal, ctrl), KeyScope::Form},
      {{"PpZoomIn"}, Key(Qt::Key_Plus, ctrl | Qt::ShiftModifier), KeyScope::Form},
      {{"PpZoomOut"}, Key(Qt::Key_Minus, ctrl), KeyScope::Form},
      // The window's key handler while the clip strip has the focus.
      {{"PcEditSelClip"}, Key(Qt::Key_Return), KeyScope::ClipStrip},
      {{"PcEditSelClip"}, Key(Qt::Key_Enter, pad), KeyScope::ClipStrip},
      {{"PcDeleteSelClips"}, Key(Qt::Key_Delete), KeyScope::ClipStrip},
      {{"PcDeleteSelClips"}, Key(Qt::Key_Delete, ctrl), KeyScope::ClipStrip},
      {{"PcCopySelClips"}, Key(Qt::Key_C, ctrl), KeyScope::ClipStrip},
      {{"PcCutSelClips"}, Key(Qt::Key_X, ctrl), KeyScope::ClipStrip},
      {{"PcPasteClips"}, Key(Qt::Key_V, ctrl), KeyScope::ClipStrip},
      {{"PcEditSelClip"}, Key(Qt::Key_E, ctrl), KeyScope::ClipStrip},
  };
  return table;
}

// Like the shortcut table, this one is built at the first call and then shared, so callers may
// keep the reference.
const std::vector<RepeatButtonRow>& RepeatButtonTable() {
  static const std::vector<RepeatButtonRow> table = {
      {"BtnPrior", 30}, {"BtnNext", 30}, {"BtnPrevKey", 300}, {"BtnNextKey", 300}};
  return table;
}

}  // namespace orv
