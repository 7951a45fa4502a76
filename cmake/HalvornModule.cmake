# Off by default: a precompiled header holds its build folder's paths, so ccache cannot share the sources
# compiled against it between build folders. The test command turns it on for a fresh build.
option(HALVORN_PCH "Precompile the common standard, Qt and GoogleTest headers once for all libraries and once for all tests" OFF)

# The headers nearly every source of ours includes. Parsing them once instead of once per source is most
# of what precompiling saves; the module's own headers change too often to be worth it.
set(HALVORN_PCH_HEADERS <QByteArray> <QHash> <QList> <QObject> <QString> <QStringList>
  <algorithm> <functional> <map> <memory> <optional> <string> <utility> <vector>)
set(HALVORN_TEST_PCH_HEADERS ${HALVORN_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
# C++ sources only: a C source of a module must not be compiled against Qt's headers.
list(TRANSFORM HALVORN_PCH_HEADERS PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
list(TRANSFORM HALVORN_PCH_HEADERS APPEND ">")
list(TRANSFORM HALVORN_TEST_PCH_HEADERS PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
list(TRANSFORM HALVORN_TEST_PCH_HEADERS APPEND ">")

# Off by default so that an edit recompiles one source; the test command turns it on for a fresh build,
# where compiling a module's sources a few at a time parses and instantiates their common headers once
# per batch instead of once per source. Sources of one batch share a translation unit, so file-local
# names must differ between the sources of a module.
option(HALVORN_UNITY "Compile each module's sources, and its tests, in batches" OFF)
set(HALVORN_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch when HALVORN_UNITY is on")

function(halvorn_batch_sources target)
  if(HALVORN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALVORN_UNITY_BATCH_SIZE})
    # GCC takes a batched source for a header and warns about every class that derives from, or holds,
    # a file-local type; in a source file that is what file-local types are for.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Test code (cases, fixtures, the widget harness) runs each line a handful of times, yet optimising it
# took half of a fresh build. It compiles without optimisation; the libraries under test and the shared
# test helpers (which the benchmarks also run) keep the build type's flags, so what is tested is what
# ships.
add_library(HalvornTestCode INTERFACE)
target_compile_options(HalvornTestCode INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-O0>)

# One precompiled header for every library and one for every test executable, each built once by a
# target that compiles nothing else. A precompiled header only serves sources compiled with the flags it
# was made with, so each donor links what sets those flags for its users (Qt's position-independent
# code; GoogleTest's thread macro and the test code's optimisation level). GCC warns (-Winvalid-pch)
# when a source cannot use it.
if(HALVORN_PCH)
  set(_pch_source "${CMAKE_BINARY_DIR}/pch/empty.cpp")
  file(CONFIGURE OUTPUT "${_pch_source}" CONTENT "// The precompiled header is this target's only product.\n")
  add_library(HalvornPch OBJECT "${_pch_source}")
  target_link_libraries(HalvornPch PRIVATE Qt6::Core)
  target_precompile_headers(HalvornPch PRIVATE ${HALVORN_PCH_HEADERS})
  if(HALVORN_TESTS)
    add_library(HalvornTestPch OBJECT "${_pch_source}")
    target_link_libraries(HalvornTestPch PRIVATE Qt6::Core GTest::gtest GTest::gmock HalvornTestCode)
    target_precompile_headers(HalvornTestPch PRIVATE ${HALVORN_TEST_PCH_HEADERS})
  endif()
endif()

# halvorn_use_test_code_flags(<target>): a test executable or test-only helper library of ours.
function(halvorn_use_test_code_flags target)
  target_link_libraries(${target} PRIVATE HalvornTestCode)
  if(HALVORN_PCH)
    target_precompile_headers(${target} REUSE_FROM HalvornTestPch)
  endif()
endfunction()

# halvorn_module(<target> [OWN_TEST_MAIN] [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [TEST_DEPS <targets>...])
#
# A module is a directory with include/<target>/*.h (its public surface), src/ (sources and private
# headers) and tests/ (one GoogleTest executable). Sources are globbed so that adding a file never
# means editing a list that several people touch at once. DEPS are the modules and libraries its public
# headers include, handed on to its users; PRIVATE_DEPS those only its sources and tests include.
# scripts/check-boundaries.py (run as a test) fails when a source includes a module not declared here.
# OWN_TEST_MAIN: the tests bring their own main (a test source or a TEST_DEPS object), so the plain one
# that only starts a QCoreApplication is left out.
function(halvorn_module target)
  cmake_parse_arguments(ARG "OWN_TEST_MAIN" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c"
    "${CMAKE_CURRENT_SOURCE_DIR}/src/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/include/*.h"
    "${CMAKE_CURRENT_SOURCE_DIR}/src/*.qrc")
  list(FILTER sources INCLUDE REGEX "\\.(cpp|c)$")
  if(NOT sources)
    # A module whose first sources have not landed yet: nothing to build.
    return()
  endif()
  file(GLOB_RECURSE all_files CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/src/*" "${CMAKE_CURRENT_SOURCE_DIR}/include/*")
  list(FILTER all_files INCLUDE REGEX "\\.(cpp|c|h|qrc)$")
  add_library(${target} STATIC ${all_files})
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(HALVORN_PCH)
    target_precompile_headers(${target} REUSE_FROM HalvornPch)
  endif()
  halvorn_batch_sources(${target})

  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(HALVORN_TESTS AND test_sources)
    add_executable(${target}Tests ${test_sources})
    target_include_directories(${target}Tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
      "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${target}Tests PRIVATE ${target} ${ARG_PRIVATE_DEPS} HalvornTestSupport ${ARG_TEST_DEPS})
    if(NOT ARG_OWN_TEST_MAIN)
      target_link_libraries(${target}Tests PRIVATE HalvornTestMain)
    endif()
    target_compile_definitions(${target}Tests PRIVATE
      HALVORN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      HALVORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    halvorn_use_test_code_flags(${target}Tests)
    halvorn_batch_sources(${target}Tests)
    # Discovery at test time keeps the build from running every test binary after each link.
    gtest_discover_tests(${target}Tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES TIMEOUT 300)
  endif()
endfunction()
