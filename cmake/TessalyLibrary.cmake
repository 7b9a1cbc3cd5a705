# Helpers for the user-facing libraries. Each library is a folder whose
# sources are found by globbing (its tests/ and testing/ folders excluded);
# the folder itself is the library's include root, so a header is included by
# its concern folder: #include "log/Log.h".

# Moc's change tracking only watches the files it has already seen, so a file
# that joins a glob would go without moc in an existing build folder. When the
# list changes, drop the moc step's stamp so that it runs again.
function(tessaly_refresh_moc target files)
  string(SHA1 digest "${files}")
  set(cache_var TESSALY_MOC_FILES_${target})
  if(DEFINED ${cache_var} AND NOT "${${cache_var}}" STREQUAL "${digest}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
  set(${cache_var} "${digest}" CACHE INTERNAL "")
endfunction()

# tessaly_library(<target> [DEPS <targets>...])
function(tessaly_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/(tests|testing)/")
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/main\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    tessaly_refresh_moc(${target} "${sources}")
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    # Nothing built yet: stands for its dependencies.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tessaly_test_code(<target>): a program of tests whose own code is compiled
# unoptimised in the sanitizer build: the code it tests is the libraries',
# optimised lightly, and a test's own code, mostly assertions, compiles a
# third faster so.
function(tessaly_test_code target)
  if(TESSALY_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# tessaly_tests(<library> <label>): every tests/*.cpp of the folder in one
# GoogleTest program, run offscreen with a temporary home for settings, each
# test under ctest's time-out (TESSALY_TEST_TIMEOUT_SECONDS).
# Tests that need a real X server are not in it: each library builds them
# from tests/window/ into a program of their own, labelled "window" too.
function(tessaly_tests library label)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  set(exe ${label}_tests)
  add_executable(${exe} ${test_sources})
  tessaly_refresh_moc(${exe} "${test_sources}")
  target_link_libraries(${exe} PRIVATE ${library} tessaly_qt_testkit GTest::gtest GTest::gmock)
  tessaly_test_code(${exe})
  gtest_discover_tests(${exe}
    DISCOVERY_TIMEOUT ${TESSALY_TEST_DISCOVERY_SECONDS}
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${TESSALY_TEST_TIMEOUT_SECONDS}
    DISCOVERY_EXTRA_ARGS "")
endfunction()

# tessaly_layers(<label>): the ctest <label>_layers, which checks the include
# order of the library's concern folders (cmake/CheckQtLayers.cmake).
function(tessaly_layers label)
  add_test(NAME ${label}_layers
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=${label} -DLIBRARY_DIR=${CMAKE_CURRENT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckQtLayers.cmake)
  set_tests_properties(${label}_layers PROPERTIES LABELS ${label} TIMEOUT ${TESSALY_TEST_TIMEOUT_SECONDS})
endfunction()

# tessaly_window_tests(<target>): the ctest of a program of tests of real
# windows, run on an X server of its own (cmake/window-test.sh, xvfb-run), so
# that it runs beside the other tests, never on the display of the desktop it
# was started from. It is started first: it takes longest. It counts as
# skipped only when every one of its cases skipped (the test main's exit code
# 77) or when there is no xvfb-run to give it a server; one failed case fails
# it. Under CI=true a program without its server fails.
function(tessaly_window_tests target)
  add_test(NAME ${target} COMMAND ${PROJECT_SOURCE_DIR}/cmake/window-test.sh $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES COST 1000000 TIMEOUT ${TESSALY_WINDOW_TESTS_TIMEOUT_SECONDS}
    SKIP_RETURN_CODE 77)
endfunction()
