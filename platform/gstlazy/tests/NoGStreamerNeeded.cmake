# cmake -DREADELF=<readelf> -DPROGRAM=<program> -P NoGStreamerNeeded.cmake
# Fails when the program's dynamic section names a GStreamer library or
# libgobject.
execute_process(COMMAND ${READELF} -d ${PROGRAM}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed (${rc})")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)")
  message(FATAL_ERROR "no NEEDED entries in ${PROGRAM}: not a dynamic program?")
endif()
string(REGEX MATCHALL "\\[lib(gst[a-z0-9]*|gobject|gmodule)-[0-9.]+\\.so[^]]*\\]" gstreamer "${dynamic}")
if(gstreamer)
  message(FATAL_ERROR "${PROGRAM} needs ${gstreamer} at start; a GStreamer or GObject function it calls lacks a "
                      "forwarder in platform/gstlazy/GstLazy.cpp, or its code reads a library variable")
endif()
message(STATUS "${PROGRAM} starts without GStreamer")
