# Shared build rules: warnings as errors on our own code, sanitizers on request,
# one library per folder and one GoogleTest executable per folder's tests.

set(ORV_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# g++ 12 reports false array-bounds and string-overread findings inside the
# standard library's inlined vector copies at -O2 and above; keep them as
# warnings so an optimised build still compiles.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORV_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overread -Wno-error=stringop-overflow)
endif()

# float-cast-overflow is not part of "undefined" in GCC: a float converted to
# an integer it does not fit (a crafted frame rate, say) must fail the tests.
option(ORV_SANITIZE_FLOAT_CAST "With ORV_SANITIZE: also trap float-to-integer overflow" ON)
if(ORV_SANITIZE)
  set(orv_sanitizers address,undefined)
  if(ORV_SANITIZE_FLOAT_CAST)
    set(orv_sanitizers ${orv_sanitizers},float-cast-overflow)
    add_compile_options(-fno-sanitize-recover=float-cast-overflow)
  endif()
  add_compile_options(-fsanitize=${orv_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${orv_sanitizers})
endif()

# orv_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [SHARED])
# Creates target orv_<name>; the repository root is the include root, so headers
# are included as "folder/Header.h".
function(orv_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SHARED)
    add_library(orv_${name} SHARED ${ARG_SOURCES})
  else()
    add_library(orv_${name} STATIC ${ARG_SOURCES})
    # The folders' libraries call one another in cycles (container and
    # mediainfo, produce and project): repeat each cycle often enough on a
    # link line that every symbol a later member needs is found.
    set_target_properties(orv_${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
  endif()
  target_include_directories(orv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(orv_${name} PRIVATE ${ORV_WARNINGS})
  target_link_libraries(orv_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# orv_test(<name> SOURCES ... DEPS ...)
# One test executable; every test case becomes its own CTest entry so that
# `ctest -j` runs them in parallel.
function(orv_test name)
  if(NOT ORV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ORV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orv_testsupport orv_testmain GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               TIMEOUT 600)
endfunction()

# orv_folder(<name> [DEPS ...] [TEST_DEPS ...])
# The usual folder: every .cpp of the folder and its subfolders (except tests/)
# builds library orv_<name>; every .cpp of tests/ builds <name>_tests.
# A folder without sources yet defines nothing.
function(orv_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(NOT sources)
    return()
  endif()
  orv_library(${name} SOURCES ${sources} PUBLIC_DEPS ${ARG_DEPS})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    orv_test(${name}_tests SOURCES ${tests} DEPS orv_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# orv_test_starts_without(<name> PROGRAM <target> LIBRARIES <regex> WHAT <text> HINT <text>)
# A test that fails when the program's dynamic section names a library whose
# file name the regex matches: the libraries a layer of ours loads on its
# first call (cmake/NoLibrariesNeeded.cmake). HINT says what brings one back.
function(orv_test_starts_without name)
  if(NOT ORV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "PROGRAM;LIBRARIES;WHAT;HINT" "" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DPROGRAM=$<TARGET_FILE:${ARG_PROGRAM}>
                   "-DLIBRARIES=${ARG_LIBRARIES}" "-DWHAT=${ARG_WHAT}" "-DHINT=${ARG_HINT}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/NoLibrariesNeeded.cmake)
endfunction()
