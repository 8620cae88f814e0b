#pragma once
// Points HOME, the XDG folders (config, data, cache, runtime, the machine-wide
// config folders) and the user folders at a private temporary folder for the
// lifetime of the object, and restores the previous values afterwards.
// The settings store's per-user root then lies in <tmp>/config/Kestrune and
// its machine-wide root in <tmp>/etc-xdg/Kestrune.

#include <map>
#include <optional>
#include <string>

#include "testsupport/TempDir.h"

namespace orv::test {

class IsolatedEnv {
 public:
  IsolatedEnv();
  ~IsolatedEnv();
  IsolatedEnv(const IsolatedEnv&) = delete;
  IsolatedEnv& operator=(const IsolatedEnv&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string configHome() const { return root() + "/config"; }
  std::string machineConfigDir() const { return root() + "/etc-xdg"; }
  std::string dataHome() const { return root() + "/data"; }
  std::string runtimeDir() const { return root() + "/runtime"; }
  std::string home() const { return root() + "/home"; }

  // Sets one more variable for the lifetime of this object.
  void set(const std::string& name, const std::string& value);

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orv::test
