/*
 * Starts programs with or without administrator rights, including a second copy of this one.
 * RestartAsUser goes through ShellExecuteAsUser, while RestartAsAdmin starts the elevated process
 * directly; both pass the current folder as the new copy's argument.
 */
#include "foundation/Elevation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Process.h"
#include "platform/NativePath.h"

namespace orv {
namespace {

// -1 means not yet determined. Two threads may both find it and compute the same value, which does
// no harm.
std::atomic<int> g_isAdmin{-1};

bool IsAddress(const QString& text) {
  return text.contains(QLatin1String("://")) || text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive);
}

std::string Native(const QString& path) { return orv::NativePath(path).toStdString(); }

void PauseForNewCopy() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::this_thread::yield();
}

}  // namespace

bool IsRunAsAdmin() {
  int cached = g_isAdmin.load();
  if (cached < 0) {
    cached = ::geteuid() == 0 ? 1 : 0;
    g_isAdmin.store(cached);
  }
  return cached == 1;
}

void ShellExecuteAsUser(const QString& file, const QString& parameters, const QString& folder, bool wait) {
  (void)wait;  // the new program is started and left to itself; nothing to wait for here
  if (file.isEmpty()) return;
  std::vector<std::string> argv;
  const QFileInfo info(file);
  // Both the execute permission and a regular file are required, since folders usually carry that
  // permission too; a folder goes to xdg-open.
  if (!IsAddress(file) && info.isFile() && info.isExecutable()) {
    argv.push_back(Native(file));
    if (!parameters.isEmpty()) argv.push_back(parameters.toStdString());
  } else {
    argv = {"xdg-open", IsAddress(file) ? file.toStdString() : Native(file)};
  }
  StartUnelevatedProcess(argv, Native(folder));
}

void RestartAsAdmin(bool wait) {
  StartElevatedProcess({CurrentProgramPath(), Native(CurrentFolder())});
  if (wait) PauseForNewCopy();
}

void RestartAsUser(bool wait) {
  // The folder travels as the parameter, and the start folder stays empty.
  ShellExecuteAsUser(orv::PathFromNative(CurrentProgramPath().c_str()), CurrentFolder(), {}, wait);
  if (wait) PauseForNewCopy();
}

}  // namespace orv
