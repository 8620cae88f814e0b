// The back end's calls that the window makes whether or not the back end came
// up, in a program that starts without GStreamer (as the editor does): with a
// GStreamer library that cannot be loaded they answer "nothing" instead of
// ending the program.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dshow/gst/GstGraph.h"
#include "platform/gstlazy/GstLazy.h"

namespace {

TEST(UnloadableBackEnd, SoundOutputsAreNoneWhenGStreamerCannotBeLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A folder of its own in the build's fixtures, the same each run (the
  // death test runs this body again in its child, which ends before any
  // cleaning up).
  const std::string dir = std::string(ORV_FIXTURE_DIR) + "/gstlazy-broken-backend";
  std::filesystem::create_directories(dir);
  const std::string broken = std::string(dir) + "/libgstapp-1.0.so.0";
  std::ofstream(broken) << "not a library";
  const char* old = std::getenv("LD_LIBRARY_PATH");
  const std::string oldPath = old ? old : "";
  const char* oldServer = std::getenv("PULSE_SERVER");
  const std::string oldServerValue = oldServer ? oldServer : "";
  // The death test starts this program anew with this library path; a named
  // sound server makes the list look for outputs.
  setenv("LD_LIBRARY_PATH", (dir + (old ? ":" + oldPath : std::string())).c_str(), 1);
  setenv("PULSE_SERVER", "unix:/nonexistent", 1);
  EXPECT_EXIT(std::_Exit(orv::ListGstAudioOutputs().empty() && !orv::LoadGStreamer() ? 3 : 2),
              testing::ExitedWithCode(3), "cannot load library libgstapp");
  if (old) setenv("LD_LIBRARY_PATH", oldPath.c_str(), 1);
  else unsetenv("LD_LIBRARY_PATH");
  if (oldServer) setenv("PULSE_SERVER", oldServerValue.c_str(), 1);
  else unsetenv("PULSE_SERVER");
}

}  // namespace
