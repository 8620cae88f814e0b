#pragma once
// A libgstapp that cannot be loaded (a file that is no library), first on the
// library path for the life of the object; the path, and any variable set
// through Set, are put back afterwards. The folder lies in the build's
// fixtures under the caller's name, the same each run: a death test runs the
// test body again in its child, which ends before any cleaning up.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::test {

class BrokenGstLibraryFirst {
 public:
  explicit BrokenGstLibraryFirst(const std::string& name)
      : dir_(std::string(ORV_FIXTURE_DIR) + "/gstlazy-broken-" + name) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/libgstapp-1.0.so.0") << "not a library";
    const char* path = std::getenv("LD_LIBRARY_PATH");
    Set("LD_LIBRARY_PATH", path ? dir_ + ":" + path : dir_);
  }
  ~BrokenGstLibraryFirst() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
  BrokenGstLibraryFirst(const BrokenGstLibraryFirst&) = delete;
  BrokenGstLibraryFirst& operator=(const BrokenGstLibraryFirst&) = delete;

  // Sets one more variable for the life of the object.
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  const std::string& Folder() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace orv::test
