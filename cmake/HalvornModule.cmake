# halvorn_module(<target> [DEPS <targets>...])
#
# A module is a directory with include/<target>/*.h (its public surface), src/ (sources and private
# headers) and tests/ (one GoogleTest executable). Sources are globbed so that adding a file never
# means editing a list that several people touch at once.
function(halvorn_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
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
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})

  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(HALVORN_TESTS AND test_sources)
    add_executable(${target}Tests ${test_sources})
    target_include_directories(${target}Tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
      "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${target}Tests PRIVATE ${target} HalvornTestSupport ${ARG_TEST_DEPS})
    target_compile_definitions(${target}Tests PRIVATE
      HALVORN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      HALVORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Discovery at test time keeps the build from running every test binary after each link.
    gtest_discover_tests(${target}Tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES TIMEOUT 300)
  endif()
endfunction()
