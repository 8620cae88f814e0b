// The launcher progress on a real session bus (a private one, watched by
// dbus-monitor): the signal names the program's desktop entry, that entry
// exists, and it is the entry the application tells the desktop its windows
// belong to.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>

#include "dialogs/FileAssoc.h"
#include "mainwin/TaskbarList.h"
#include "testsupport/IsolatedEnv.h"
#include "testsupport/ui/UiTestApp.h"

namespace orv {
namespace {

// Reads what a process printed until `done` holds; the timeout only bounds a hang.
bool ReadUntil(QProcess& p, QByteArray* out, const std::function<bool(const QByteArray&)>& done) {
  QElapsedTimer t;
  t.start();
  while (!done(*out) && t.elapsed() < test::HangBoundMs(30000)) {
    p.waitForReadyRead(200);
    *out += p.readAllStandardOutput();
  }
  return done(*out);
}

struct Stopper {
  QProcess* p;
  ~Stopper() {
    if (p->state() != QProcess::NotRunning) {
      p->kill();
      p->waitForFinished(10000);
    }
  }
};

TEST(LauncherEntryBusTest, ProgressSignalNamesTheDesktopEntryThatExists) {
  test::IsolatedEnv env;
  QProcess bus;
  bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                            QStringLiteral("--print-address=1")});
  Stopper stopBus{&bus};
  ASSERT_TRUE(bus.waitForStarted(10000));
  QByteArray busOut;
  ASSERT_TRUE(ReadUntil(bus, &busOut, [](const QByteArray& b) { return b.contains('\n'); }));
  const QByteArray address = busOut.left(busOut.indexOf('\n')).trimmed();
  // Before anything in this process asks for the session bus.
  env.set("DBUS_SESSION_BUS_ADDRESS", address.toStdString());

  QProcess monitor;
  monitor.start(QStringLiteral("dbus-monitor"),
                {QStringLiteral("--address"), QString::fromLatin1(address),
                 QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry'")});
  Stopper stopMonitor{&monitor};
  ASSERT_TRUE(monitor.waitForStarted(10000));
  QByteArray seen;
  // The monitor reports its own name first once it listens.
  ASSERT_TRUE(ReadUntil(monitor, &seen, [](const QByteArray& b) { return b.contains("NameAcquired"); }));

  test::EnsureUiApp();
  // As the program does: the entry is named before the first window and
  // written once the window is painted.
  NameProgramDesktopEntry();
  const QString entry = EnsureProgramDesktopEntry();
  ASSERT_FALSE(entry.isEmpty());
  {
    SITaskbarList bar;
    ASSERT_TRUE(bar.HasBackEnd());
    bar.SetWorking();
    bar.SetProgress(250);
  }
  ASSERT_TRUE(ReadUntil(monitor, &seen, [](const QByteArray& b) { return b.contains("double 0.25"); }))
      << seen.toStdString();
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("string \"application://([^\"]+)\"")).match(QString::fromUtf8(seen));
  ASSERT_TRUE(m.hasMatch()) << seen.toStdString();
  const QString id = m.captured(1);
  EXPECT_EQ(id, QGuiApplication::desktopFileName() + QStringLiteral(".desktop"));
  EXPECT_EQ(QFileInfo(entry).fileName(), id);
  EXPECT_TRUE(QFileInfo(QString::fromStdString(env.dataHome()) + QStringLiteral("/applications/") + id).isFile());
  // Every signal of the run names that one entry.
  EXPECT_EQ(QString::fromUtf8(seen).count(QStringLiteral("application://")),
            QString::fromUtf8(seen).count(QStringLiteral("application://") + id));
}

}  // namespace
}  // namespace orv
