#pragma once
// The program's GStreamer calls go through forwarders (GstLazy.cpp) that load
// the GStreamer libraries (and libgobject, which a Qt program does not bring)
// on the first call of any of them, so the program starts without them.
//
// Code that calls GStreamer names types by their functions
// (gst_fraction_get_type()), never by the macros that read a library
// variable (GST_TYPE_FRACTION): a variable cannot be forwarded, and a use of
// one would have the link bring the library back at start.

namespace orv {

// Loads the GStreamer libraries now, once, from any thread; later calls
// return the first one's result at once. False when a library or function
// could not be loaded (said once on stderr, naming it and the loader's
// reason): callers then do without GStreamer. A forwarder called after such
// a failure says so and ends the program.
bool LoadGStreamer();

}  // namespace orv
