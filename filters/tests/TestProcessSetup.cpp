// Process-wide settings of the filter tests.
#include <cstdlib>
#include <string>

// Library constructors of the GStreamer stack allocate once per process when
// their plugins load; those blocks are not ours to free. Full stacks on
// allocation, so that the suppression sees the constructor frame.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libfontconfig.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// Every test runs in its own process with a private cache folder; one plugin
// registry in the build folder spares each of them a plugin scan.
const bool kRegistrySet = [] {
#ifdef ORV_FIXTURE_DIR
  if (!std::getenv("GST_REGISTRY")) setenv("GST_REGISTRY", (std::string(ORV_FIXTURE_DIR) + "/gst-registry.bin").c_str(), 1);
#endif
  return true;
}();

}  // namespace
