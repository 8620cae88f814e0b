// The GStreamer forwarders in a program that does not link GStreamer or
// libgobject: nothing of them is loaded until the first call, the variadic
// calls hand every argument on, many threads may make the first call at
// once, and a library that cannot be loaded is named instead of crashing.
#include "platform/gstlazy/GstLazy.h"

#include "platform/gstlazy/tests/BrokenGstLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

// GStreamer's plugins allocate once per process when they load; full stacks
// tell those blocks apart.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

const char* const kLoaded[] = {"libgobject-2.0.so.0", "libgstreamer-1.0.so.0", "libgstaudio-1.0.so.0",
                               "libgstvideo-1.0.so.0", "libgstapp-1.0.so.0"};

bool Loaded(const char* soname) {
  void* h = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Taken before main, before any test could have called a forwarder.
const bool g_gobjectLoadedAtStart = Loaded("libgobject-2.0.so.0");
const bool g_gstreamerLoadedAtStart = Loaded("libgstreamer-1.0.so.0");

void InitGst() {
  GError* err = nullptr;
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, &err)) << (err ? err->message : "");
}

TEST(GstLazyTest, NothingLoadedUntilTheFirstCall) {
  EXPECT_FALSE(g_gobjectLoadedAtStart);
  EXPECT_FALSE(g_gstreamerLoadedAtStart);
  EXPECT_FALSE(gst_is_initialized());
  for (const char* soname : kLoaded) EXPECT_TRUE(Loaded(soname)) << soname;
  EXPECT_TRUE(orv::LoadGStreamer());
}

TEST(GstLazyTest, VariadicCallsHandOnEveryArgument) {
  InitGst();
  // Values of every width and kind, in the caps made at once and in the
  // fields set afterwards.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, 1920, "format", G_TYPE_STRING, "NV12",
                                      "framerate", gst_fraction_get_type(), 30000, 1001, "channel-mask",
                                      gst_bitmask_get_type(), guint64(0x3F00000000), nullptr);
  ASSERT_NE(caps, nullptr);
  gst_caps_set_simple(caps, "height", G_TYPE_INT, 1080, "pixel-aspect-ratio", gst_fraction_get_type(), 4, 3,
                      nullptr);
  ASSERT_EQ(gst_caps_get_size(caps), 1u);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  EXPECT_STREQ(gst_structure_get_name(s), "video/x-raw");
  int width = 0, height = 0, num = 0, den = 0, parN = 0, parD = 0;
  EXPECT_TRUE(gst_structure_get_int(s, "width", &width));
  EXPECT_TRUE(gst_structure_get_int(s, "height", &height));
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_STREQ(gst_structure_get_string(s, "format"), "NV12");
  EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &num, &den));
  EXPECT_EQ(num, 30000);
  EXPECT_EQ(den, 1001);
  EXPECT_TRUE(gst_structure_get_fraction(s, "pixel-aspect-ratio", &parN, &parD));
  EXPECT_EQ(parN, 4);
  EXPECT_EQ(parD, 3);
  gchar* mask = gst_value_serialize(gst_structure_get_value(s, "channel-mask"));
  EXPECT_STREQ(mask, "0x0000003f00000000");
  g_free(mask);
  gst_mini_object_unref(GST_MINI_OBJECT_CAST(caps));

  // Properties set at creation, set later and read back several at once.
  GstElement* bin = GST_ELEMENT(g_object_new(gst_bin_get_type(), "name", "outer", "async-handling", TRUE, nullptr));
  ASSERT_NE(bin, nullptr);
  g_object_set(bin, "message-forward", TRUE, "name", "renamed", nullptr);
  gchar* name = nullptr;
  gboolean async = FALSE, forward = FALSE;
  g_object_get(bin, "name", &name, "async-handling", &async, "message-forward", &forward, nullptr);
  EXPECT_STREQ(name, "renamed");
  EXPECT_TRUE(async);
  EXPECT_TRUE(forward);
  g_free(name);

  // Elements added and linked in a chain; a chain whose first link fails
  // stops there, leaving the later pair unlinked.
  GstElement* src = gst_element_factory_make("fakesrc", "src");
  GstElement* mid = gst_element_factory_make("identity", "mid");
  GstElement* sink = gst_element_factory_make("fakesink", "sink");
  GstElement* mid2 = gst_element_factory_make("identity", "mid2");
  GstElement* sink2 = gst_element_factory_make("fakesink", "sink2");
  ASSERT_TRUE(src && mid && sink && mid2 && sink2);
  gst_bin_add_many(GST_BIN(bin), src, mid, sink, mid2, sink2, nullptr);
  for (GstElement* e : {src, mid, sink, mid2, sink2}) {
    GstObject* parent = gst_object_get_parent(GST_OBJECT(e));
    EXPECT_EQ(parent, GST_OBJECT(bin));
    if (parent) gst_object_unref(parent);
  }
  EXPECT_TRUE(gst_element_link_many(src, mid, sink, nullptr));
  EXPECT_FALSE(gst_element_link_many(sink, mid2, sink2, nullptr));
  struct PadCase {
    GstElement* element;
    const char* pad;
    bool linked;
  };
  const PadCase pads[] = {{src, "src", true}, {sink, "sink", true}, {mid2, "src", false}, {sink2, "sink", false}};
  for (const PadCase& c : pads) {
    GstPad* pad = gst_element_get_static_pad(c.element, c.pad);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(bool(gst_pad_is_linked(pad)), c.linked) << GST_ELEMENT_NAME(c.element) << "." << c.pad;
    gst_object_unref(pad);
  }
  gst_object_unref(bin);
}

// The program's start: its first calls may come from several threads at
// once; each waits for the one load and gets the real function.
TEST(GstLazyTest, FirstCallsFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::string> names(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      names[i] = g_type_name(G_TYPE_OBJECT);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& n : names) EXPECT_EQ(n, "GObject");
  for (const char* soname : kLoaded) EXPECT_TRUE(Loaded(soname)) << soname;
}

// A library the loader finds but cannot load (here a broken file ahead of
// the real one on the library path): the load says which and why, and a
// forwarder called anyway ends the program with that reason, without a
// crash.
TEST(GstLazyTest, LibraryThatCannotBeLoadedIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death tests start this program anew, with this library path.
  const orv::test::BrokenGstLibraryFirst broken("forwarders");
  EXPECT_EXIT(std::_Exit(orv::LoadGStreamer() ? 2 : 3), testing::ExitedWithCode(3),
              "GStreamer: cannot load library libgstapp-1\\.0\\.so\\.0: .*" + broken.Folder());
  EXPECT_EXIT(gst_is_initialized(), testing::ExitedWithCode(EXIT_FAILURE),
              "GStreamer is needed and could not be loaded \\(library libgstapp-1\\.0\\.so\\.0");
}

}  // namespace
