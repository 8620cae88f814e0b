// A user's hand inside a real OrvEditor process, for the process tests: the
// tests load it into the program through QT_QPA_GENERIC_PLUGINS, write what
// to do into a command file, and read back from a status file which modal
// window is open. Nothing of the program is called: menu items are triggered
// and buttons pressed with the mouse, as a user does.
//
// ORV_DRIVE_COMMANDS: the command file, one command a line, taken (and
// deleted) as soon as it appears; the test writes it elsewhere and renames
// it there, so it is read whole:
//   trigger <action name>   triggers the menu item of that object name
//   click <text>            presses the first button of the open modal
//                           window whose text holds <text>
// ORV_DRIVE_STATUS: a line is appended each time the open modal window
// changes: "modal <class> | <title> | <texts of its labels>", or "none";
// and each time the main window's title changes: "title <text>".
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace {

class Driver : public QObject {
 public:
  Driver() {
    commands_ = QString::fromLocal8Bit(qgetenv("ORV_DRIVE_COMMANDS"));
    status_ = QString::fromLocal8Bit(qgetenv("ORV_DRIVE_STATUS"));
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }

 private:
  void Poll() {
    ReportModal();
    QFile f(commands_);
    if (commands_.isEmpty() || !f.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = f.readAll().split('\n');
    f.close();
    QFile::remove(commands_);
    // Run from the event loop, not from this timer's tick: a command that
    // opens a modal window waits in it, and the timer must go on ticking
    // meanwhile (a timer never ticks again inside its own tick).
    for (const QByteArray& line : lines) {
      const QString command = QString::fromUtf8(line).trimmed();
      if (!command.isEmpty())
        QMetaObject::invokeMethod(this, [this, command] { Run(command); }, Qt::QueuedConnection);
    }
  }

  void Run(const QString& command) {
    const QString verb = command.section(QLatin1Char(' '), 0, 0);
    const QString what = command.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("trigger")) {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* action = top->findChild<QAction*>(what)) {
          // The menu opens first (its items are enabled as it opens) and
          // closes before the item's command runs, as with a click.
          for (QObject* o : action->associatedObjects()) {
            if (auto* menu = qobject_cast<QMenu*>(o)) {
              menu->popup(QPoint(0, 0));
              menu->hide();
            }
          }
          Append(QStringLiteral("triggered ") + what);
          action->trigger();
          return;
        }
      }
      Append(QStringLiteral("no action ") + what);
    } else if (verb == QLatin1String("click")) {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal) {
        for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
          if (!b->isVisible() || !b->text().contains(what)) continue;
          Append(QStringLiteral("clicked ") + what);
          Press(b);
          return;
        }
      }
      Append(QStringLiteral("no button ") + what);
    }
  }

  static void Press(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(w, &e);
    }
  }

  void ReportModal() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!qobject_cast<QMainWindow*>(top) || top->windowTitle() == title_) continue;
      title_ = top->windowTitle();
      Append(QStringLiteral("title ") + title_);
    }
    QWidget* modal = QApplication::activeModalWidget();
    QString line = QStringLiteral("none");
    if (modal) {
      QStringList texts;
      for (QLabel* l : modal->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty()) texts << l->text();
      line = QStringLiteral("modal ") + QLatin1String(modal->metaObject()->className()) + QStringLiteral(" | ") +
             modal->windowTitle() + QStringLiteral(" | ") + texts.join(QStringLiteral(" / "));
      line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    if (line == last_) return;
    last_ = line;
    Append(line);
  }

  void Append(const QString& line) {
    QFile f(status_);
    if (status_.isEmpty() || !f.open(QIODevice::Append)) return;
    f.write(line.toUtf8() + '\n');
  }

  QString commands_, status_, last_, title_;
  QTimer timer_;
};

class DriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ProcessDriver.json")

 public:
  QObject* create(const QString& name, const QString&) override {
    return name.compare(QLatin1String("orvdriver"), Qt::CaseInsensitive) == 0 ? new Driver : nullptr;
  }
};

}  // namespace

#include "ProcessDriver.moc"
