# cmake -DREADELF=<readelf> -DPROGRAM=<program> -P NoFFmpegNeeded.cmake
# Fails when the program's dynamic section names an FFmpeg library.
execute_process(COMMAND ${READELF} -d ${PROGRAM}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed (${rc})")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)")
  message(FATAL_ERROR "no NEEDED entries in ${PROGRAM}: not a dynamic program?")
endif()
string(REGEX MATCHALL "\\[lib(av[a-z]*|sw[a-z]*|postproc)\\.so[^]]*\\]" ffmpeg "${dynamic}")
if(ffmpeg)
  message(FATAL_ERROR "${PROGRAM} needs ${ffmpeg} at start; an FFmpeg function it calls lacks a forwarder in platform/fflazy/FfLazy.cpp")
endif()
message(STATUS "${PROGRAM} starts without FFmpeg")
