/*
 * Builds a private folder tree and points the process's environment at it, remembering what each
 * variable held before. Every change goes through set(), which is what lets the destructor undo
 * it. The environment belongs to the whole process, so other threads see the changes too.
 */
#include "testsupport/IsolatedEnv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace orv::test {

IsolatedEnv::IsolatedEnv() {
  for (const auto& d : {configHome(), machineConfigDir(), dataHome(), runtimeDir(), home(),
                        root() + "/cache", home() + "/Documents", home() + "/Videos",
                        home() + "/Music", home() + "/Desktop"}) {
    std::filesystem::create_directories(d);
  }
  // The XDG rules require that only the owner can access the runtime folder.
  chmod(runtimeDir().c_str(), 0700);
  set("HOME", home());
  set("XDG_CONFIG_HOME", configHome());
  set("XDG_CONFIG_DIRS", machineConfigDir());
  set("XDG_DATA_HOME", dataHome());
  set("XDG_CACHE_HOME", root() + "/cache");
  set("XDG_RUNTIME_DIR", runtimeDir());
  // The user folders are read from user-dirs.dirs, as on a desktop system.
  std::ofstream dirs(configHome() + "/user-dirs.dirs");
  dirs << "XDG_DOCUMENTS_DIR=\"" << home() << "/Documents\"\n"
       << "XDG_VIDEOS_DIR=\"" << home() << "/Videos\"\n"
       << "XDG_MUSIC_DIR=\"" << home() << "/Music\"\n"
       << "XDG_DESKTOP_DIR=\"" << home() << "/Desktop\"\n";
}

// This body runs before the members are destroyed, so the old values are back before dir_ goes.
IsolatedEnv::~IsolatedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void IsolatedEnv::set(const std::string& name, const std::string& value) {
  // Only the first call for a name saves its value; a second would save our own. An empty optional
  // marks a variable that was unset, as distinct from one set to an empty string.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace orv::test
