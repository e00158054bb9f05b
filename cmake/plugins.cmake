# add_plugin(NAME VERSION <2120|2170|2230> SOURCES ... [LIBS ...]
#            [FIXTURE] [EXPORTS FILE_BASE] [MODULE_NAME "Module Name"])
# The tree's own plug-ins: patchloom_add_plugin (patchloom_plugin.cmake, the
# part the kit installs) plus what only the tree needs.
#
# A deliverable is recorded in the global property PLUG_DELIVERABLES, the one
# list that tests, benchmarks and scripts read. A FIXTURE (a plug-in made for
# tests) is not: it is built into the fixture folder, away from the
# deliverables that plughost finds by name, and carries no version resource.
# EXPORTS names the .def/.map pair (without suffix) that says what the
# library exports, for fixtures that must export something else.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/patchloom_plugin.cmake)

if(NOT DEFINED PLUG_FIXTURE_DIR)
  set(PLUG_FIXTURE_DIR ${CMAKE_BINARY_DIR}/bin/fixtures)
endif()

# Puts a library made for tests into the fixture folder (or a folder in it).
function(plug_fixture_output target)
  set(dir ${PLUG_FIXTURE_DIR})
  if(ARGC GREATER 1)
    set(dir ${dir}/${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir} RUNTIME_OUTPUT_DIRECTORY ${dir})
endfunction()

function(add_plugin name)
  cmake_parse_arguments(P "FIXTURE" "VERSION;EXPORTS;MODULE_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT P_VERSION OR NOT P_SOURCES)
    message(FATAL_ERROR "add_plugin(${name}): VERSION and SOURCES are required")
  endif()
  if(NOT P_EXPORTS)
    set(P_EXPORTS ${PLUG_FRAMEWORK_DIR}/exports)
  endif()
  # clang's sanitizer runtimes live in the program that loads the plug-in,
  # so only an uninstrumented plug-in can insist on resolving everything.
  set(undefined "")
  if(PLUG_FUZZ)
    set(undefined ALLOW_UNDEFINED)
  endif()
  patchloom_plugin_library(${name} VERSION ${P_VERSION} SOURCES ${P_SOURCES} LIBS ${P_LIBS}
    EXPORTS ${P_EXPORTS} ${undefined})

  if(P_FIXTURE)
    plug_fixture_output(${name})
  else()
    set_property(GLOBAL APPEND PROPERTY PLUG_DELIVERABLES ${name})
    if(NOT P_MODULE_NAME)
      set(P_MODULE_NAME ${name})
    endif()
    patchloom_version_resource(${name} DLL "${P_MODULE_NAME}")
  endif()
endfunction()

# The deliverables recorded so far, in the order they were added.
function(plug_deliverables out_var)
  get_property(list GLOBAL PROPERTY PLUG_DELIVERABLES)
  set(${out_var} ${list} PARENT_SCOPE)
endfunction()
