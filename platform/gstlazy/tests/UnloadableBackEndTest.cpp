// The back end's calls that the window makes whether or not the back end came
// up, in a program that starts without GStreamer (as the editor does): with a
// GStreamer library that cannot be loaded they answer "nothing" instead of
// ending the program.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dshow/gst/GstGraph.h"
#include "platform/gstlazy/GstLazy.h"
#include "platform/gstlazy/tests/BrokenGstLibrary.h"

namespace {

TEST(UnloadableBackEnd, SoundOutputsAreNoneWhenGStreamerCannotBeLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test starts this program anew with a broken library first on
  // its path; a named sound server makes the list look for outputs.
  orv::test::BrokenGstLibraryFirst broken("backend");
  broken.Set("PULSE_SERVER", "unix:/nonexistent");
  EXPECT_EXIT(std::_Exit(orv::ListGstAudioOutputs().empty() && !orv::LoadGStreamer() ? 3 : 2),
              testing::ExitedWithCode(3), "cannot load library libgstapp");
}

}  // namespace
