/*
 * Prepares the program's start and restart: makes the received arguments absolute, packs them into
 * one string, takes the first one back out, and looks after crash reports and left-over temporary
 * files. JoinCommandLine and FirstCommandLineArgument share one quoting rule, so a change to
 * either needs its match in the other. In the same way CrashReportPathForSlot both names the
 * report files and gives TakeOwnCrashReport the names it accepts.
 */
#include "mainwin/ProgramEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "foundation/OutputPaths.h"
#include "platform/NamedLock.h"
#include "platform/SafeFile.h"
#include "platform/StaleTemps.h"
#include "project/Project.h"
#include "platform/Process.h"
#include "player/CrashGuard.h"
#include "platform/NativePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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
  const QChar quote = QLatin1Char('"');
  QStringList parts;
  for (QString a : arguments) {
    // An empty argument becomes a pair of quotes, since otherwise only a blank would mark its
    // place. The argument my "big" clip becomes "my ""big"" clip".
    if (a.contains(QLatin1Char(' ')) || a.contains(quote) || a.isEmpty())
      a = quote + a.replace(quote, QStringLiteral("\"\"")) + quote;
    parts << a;
  }
  return parts.join(QLatin1Char(' '));
}

QString StartFolder() {
  // getcwd's own bytes: Qt's current path decodes them, and a byte that is
  // not UTF-8 would come back as U+FFFD.
  return CurrentFolder();
}

QStringList ResolveArguments(const QStringList& arguments, const QString& folder) {
  // Without this return the base would become "/", and clip.avi would turn into /clip.avi.
  if (folder.isEmpty()) return arguments;
  QString base = folder;
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  QStringList out;
  out.reserve(arguments.size());
  for (const QString& a : arguments) {
    // Switches such as /setassappcapab begin with a slash too, so they pass through unchanged.
    if (a.isEmpty() || a.startsWith(QLatin1Char('/'))) {
      out << a;
      continue;
    }
    QStringView rest(a);
    // Repeated prefixes and extra slashes go as well: with folder /home/u, ".//./clip.avi" becomes
    // /home/u/clip.avi.
    while (rest.startsWith(QLatin1String("./"))) {
      rest = rest.sliced(2);
      while (rest.startsWith(QLatin1Char('/'))) rest = rest.sliced(1);
    }
    out << base + rest.toString();
  }
  return out;
}

QString FirstCommandLineArgument(const QString& line) {
  const QString t = line.trimmed();
  const QChar quote = QLatin1Char('"');
  if (!t.startsWith(quote)) {
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    return blank < 0 ? t : t.left(blank);
  }
  QString out;
  // Two quotes in a row yield one and are both consumed; a lone quote ends the argument. Without a
  // closing quote the rest of the line is taken.
  for (qsizetype i = 1; i < t.size(); ++i) {
    if (t[i] != quote) {
      out += t[i];
    } else if (i + 1 < t.size() && t[i + 1] == quote) {
      out += quote;
      ++i;
    } else {
      break;
    }
  }
  return out;
}

QString CrashReportPathForSlot(int slot) {
  const std::string dir = PrivateRuntimeDir();
  if (dir.empty()) return QString();
  return orv::PathFromNative(QByteArray::fromStdString(dir)) + QStringLiteral("/crash-report-%1.txt").arg(slot);
}

bool TakeOwnCrashReport(const QString& path, QString* caption, QString* text) {
  const QString folder = orv::FileInfo(path).path();
  const std::string dir = PrivateRuntimeDir();
  if (dir.empty() || folder != orv::PathFromNative(QByteArray::fromStdString(dir))) return false;
  bool named = false;
  // The whole path must equal a generated name; slot -1 gives crash-report--1.txt.
  for (int slot = -1; slot < 10 && !named; ++slot) named = path == CrashReportPathForSlot(slot);
  if (!named) return false;
  // The folder is ours and closed to others, so what lstat sees is what is
  // read and deleted.
  struct stat st;
  // lstat does not follow a link, so a link under a report's name fails the regular-file test. The
  // other fields may be read only once lstat has succeeded.
  if (lstat(orv::NativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return false;
  return TakeCrashReport(path, caption, text);
}

void TidyProgramFolders() {
  const QString autosave = SOrveProject::GetTempDir();
  RestrictFolderToOwner(autosave);
  SweepStaleTemporaries(autosave);
  SweepStaleReplacements(autosave, QStringLiteral("orve_tp_*.orveproj"));
  QStringList folders{OutputFolder(), DefaultOutputFolder()};
  // When both calls name the same folder, it is swept once.
  folders.removeDuplicates();
  for (const QString& f : folders)
    if (!f.isEmpty()) SweepStaleTemporaries(f);
}

bool RestartProgramAsUser(bool wait) {
  const std::string program = CurrentProgramPath();
  if (program.empty()) return false;
  const bool ok = StartUnelevatedProcess({program}, orv::NativePath(CurrentFolder()).toStdString());
  // The new copy is detached; give it a moment so that it finds this copy's
  // slot free and adopts its temporary project.
  if (ok && wait) QThread::msleep(300);
  return ok;
}

}  // namespace orv
