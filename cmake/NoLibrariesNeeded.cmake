# cmake -DREADELF=<readelf> -DPROGRAM=<program> -DLIBRARIES=<regex> -DWHAT=<name> -DHINT=<text>
#       -P NoLibrariesNeeded.cmake
# Fails when the program's dynamic section names a library whose file name
# (the part in brackets, "lib....so...") LIBRARIES matches: the libraries of a
# layer that loads them on the first call. HINT says what brings one back.
execute_process(COMMAND ${READELF} -d ${PROGRAM}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed (${rc})")
endif()
if(NOT dynamic MATCHES "\\(NEEDED\\)")
  message(FATAL_ERROR "no NEEDED entries in ${PROGRAM}: not a dynamic program?")
endif()
string(REGEX MATCHALL "\\[${LIBRARIES}[^]]*\\]" needed "${dynamic}")
if(needed)
  message(FATAL_ERROR "${PROGRAM} needs ${needed} at start; ${HINT}")
endif()
message(STATUS "${PROGRAM} starts without ${WHAT}")
