#include "mainwin/ProgramEntry.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include "platform/Process.h"

namespace orv {

QString StartCommandLine;
bool RestartAfterClose = false;

bool HasSetAppCapabSwitch(const QStringList& arguments) {
  return arguments.contains(QStringLiteral("/setassappcapab"), Qt::CaseSensitive);
}

bool DecideFrameSkipCapable(bool wmRuntimeMissing, bool vistaOrLater, bool win7OrLater) {
  if (wmRuntimeMissing) return false;
  return vistaOrLater || win7OrLater;
}

QString JoinCommandLine(const QStringList& arguments) {
  QStringList parts;
  for (const QString& a : arguments) parts << (a.contains(QLatin1Char(' ')) ? QLatin1Char('"') + a + QLatin1Char('"') : a);
  return parts.join(QLatin1Char(' '));
}

bool RestartProgramAsUser(bool wait) {
  const std::string program = CurrentProgramPath();
  if (program.empty()) return false;
  const bool ok = StartUnelevatedProcess({program}, QFile::encodeName(QDir::currentPath()).toStdString());
  // The new copy is detached; give it a moment so that it finds this copy's
  // slot free and adopts its temporary project.
  if (ok && wait) QThread::msleep(300);
  return ok;
}

}  // namespace orv
