# Checks the include order of a user-facing library's concern folders (run by
# ctest as base_layers, workspace_layers, composition_layers, app_layers; see
# docs/architecture.md):
#  - every source of the library (tests/ and testing/ aside) sits in one of
#    its concern folders, and every concern folder is listed below;
#  - a file includes headers of its own folder and of the folders listed
#    before it, never after it, except for the includes listed in the
#    library's exceptions (each with its reason), and every listed exception
#    is still needed;
#  - only workspace/engine includes the engine's header zorvec.h.
# Usage: cmake -DLIBRARY=<base|workspace|composition|app> -DLIBRARY_DIR=<path> -P CheckQtLayers.cmake
cmake_policy(VERSION 3.25)

# The concern folders of each library, lowest first.
set(base_order memory fileio log prompt timing identity prefs theme actions widgets jobs web import translation control processors)
set(workspace_order engine shapes state model options tools canvas windows)
set(composition_order pipeline document items commands panels scene)
set(app_order flow files mainwindow shell)

# Includes that still run against the order: "<file> -> <folder>", where
# <file> is the including file relative to the library folder and <folder>
# the later folder it reaches into. Each one has its reason and is to be
# removed; add none.
set(base_exceptions)
set(workspace_exceptions)
set(composition_exceptions)
set(app_exceptions)

if(NOT DEFINED ${LIBRARY}_order)
  message(FATAL_ERROR "no folder order for the library '${LIBRARY}'")
endif()
set(order ${${LIBRARY}_order})
set(exceptions ${${LIBRARY}_exceptions})
set(used_exceptions)
set(faults 0)

# The folders on disk and the listed ones are the same.
file(GLOB entries RELATIVE ${LIBRARY_DIR} ${LIBRARY_DIR}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${LIBRARY_DIR}/${entry})
    if(NOT entry MATCHES "^(tests|testing)$" AND NOT entry IN_LIST order)
      message(SEND_ERROR "${LIBRARY}/${entry}: a concern folder missing from the order in CheckQtLayers.cmake")
      math(EXPR faults "${faults} + 1")
    endif()
  elseif(entry MATCHES "\\.(h|cpp)$" AND NOT (LIBRARY STREQUAL "app" AND entry STREQUAL "main.cpp"))
    message(SEND_ERROR "${LIBRARY}/${entry}: a source outside the concern folders")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
foreach(folder IN LISTS order)
  if(NOT IS_DIRECTORY ${LIBRARY_DIR}/${folder})
    message(SEND_ERROR "${LIBRARY}/${folder}: listed in the order but not there")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()

foreach(folder IN LISTS order)
  list(FIND order ${folder} own)
  file(GLOB_RECURSE files RELATIVE ${LIBRARY_DIR} ${LIBRARY_DIR}/${folder}/*.h ${LIBRARY_DIR}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${LIBRARY_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1" header "${line}")
      if(header MATCHES "(^|/)zorvec\\.h$")
        if(NOT (LIBRARY STREQUAL "workspace" AND folder STREQUAL "engine"))
          message(SEND_ERROR "${LIBRARY}/${file}: includes ${header}; only workspace/engine includes the engine")
          math(EXPR faults "${faults} + 1")
        endif()
        continue()
      endif()
      if(NOT header MATCHES "^([^/]+)/")
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      list(FIND order "${target}" at)
      # Another library's folder, or a system header: the link order keeps those.
      if(at EQUAL -1 OR NOT at GREATER own)
        continue()
      endif()
      set(edge "${file} -> ${target}")
      if(edge IN_LIST exceptions)
        list(APPEND used_exceptions "${edge}")
      else()
        message(SEND_ERROR "${LIBRARY}/${file}: ${header} is in ${target}, after ${folder}")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(edge IN LISTS exceptions)
  if(NOT edge IN_LIST used_exceptions)
    message(SEND_ERROR "exception '${edge}' is no longer needed: remove it from CheckQtLayers.cmake")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} faults in the folder order of ${LIBRARY}")
endif()
