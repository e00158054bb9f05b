# add_plugin(NAME VERSION <2120|2170|2230> SOURCES ... [LIBS ...]
#            [FIXTURE] [EXPORTS FILE_BASE] [MODULE_NAME "Module Name"])
# A plug-in: the framework built at the given version plus the module's
# sources, exporting getModuleProperties and makeModule and nothing else.
# The module's sources are compiled once, into the object library
# NAME_module, which the plug-in links and so may its tests, fuzzers and
# benchmarks (it brings the framework at the same version with it).
#
# A deliverable is recorded in the global property PLUG_DELIVERABLES, the one
# list that tests, benchmarks and scripts read. A FIXTURE (a plug-in made for
# tests) is not: it is built into the fixture folder, away from the
# deliverables that plughost finds by name. EXPORTS names the .def/.map pair
# (without suffix) that says what the library exports, for fixtures that must
# export something else.
#
# On Windows a plug-in that is not a FIXTURE carries a version resource:
# the project's version, MODULE_NAME (the name the module gives the host;
# the target's name if left out) as its description, and PLUG_PRODUCT_NAME,
# PLUG_COMPANY_NAME and PLUG_COPYRIGHT if the includer sets them.
#
# This file serves the tree and the installed kit alike: it finds the
# framework beside itself unless the includer says where it is
# (PLUG_INCLUDE_DIR, PLUG_FRAMEWORK_DIR; PLUG_EXTRA_COMPILE_OPTIONS for what
# the tree sets for all its code).
include_guard(GLOBAL)

if(NOT DEFINED PLUG_INCLUDE_DIR)
  get_filename_component(PLUG_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
endif()
if(NOT DEFINED PLUG_FRAMEWORK_DIR)
  set(PLUG_FRAMEWORK_DIR ${PLUG_INCLUDE_DIR}/framework)
endif()
if(NOT DEFINED PLUG_FIXTURE_DIR)
  set(PLUG_FIXTURE_DIR ${CMAKE_BINARY_DIR}/bin/fixtures)
endif()
set(PLUG_FRAMEWORK_SOURCES
  ${PLUG_FRAMEWORK_DIR}/audio_module.cpp
  ${PLUG_FRAMEWORK_DIR}/gui_module.cpp
  ${PLUG_FRAMEWORK_DIR}/entry.cpp)
set(PLUG_FRAMEWORK_VERSIONS 2120 2170 2230)
set(PLUG_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in)
if(WIN32)
  enable_language(RC)
endif()

# Code that goes into a plug-in is compiled alike wherever it is linked.
function(plug_compile_as_plugin target version)
  target_include_directories(${target} PUBLIC ${PLUG_INCLUDE_DIR})
  target_compile_definitions(${target} PUBLIC PLUG_FRAMEWORK_VERSION=${version})
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PRIVATE ${PLUG_EXTRA_COMPILE_OPTIONS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# The framework at one version, compiled once: framework_objects_VERSION for
# plug-ins, and the static library frameworkVERSION of the same objects for
# in-process tests and fuzzers.
function(add_framework_library version)
  if(TARGET framework${version})
    return()
  endif()
  if(NOT version IN_LIST PLUG_FRAMEWORK_VERSIONS)
    message(FATAL_ERROR "framework version ${version} is not one of ${PLUG_FRAMEWORK_VERSIONS}")
  endif()
  add_library(framework_objects_${version} OBJECT ${PLUG_FRAMEWORK_SOURCES})
  plug_compile_as_plugin(framework_objects_${version} ${version})
  add_library(framework${version} STATIC $<TARGET_OBJECTS:framework_objects_${version}>)
  target_include_directories(framework${version} PUBLIC ${PLUG_INCLUDE_DIR})
  target_compile_definitions(framework${version} PUBLIC PLUG_FRAMEWORK_VERSION=${version})
endfunction()

# Puts a library made for tests into the fixture folder (or a folder in it).
function(plug_fixture_output target)
  set(dir ${PLUG_FIXTURE_DIR})
  if(ARGC GREATER 1)
    set(dir ${dir}/${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir} RUNTIME_OUTPUT_DIRECTORY ${dir})
endfunction()

# The library exports exactly what FILE_BASE.def (Windows) or FILE_BASE.map says.
function(plug_exports target file_base)
  if(WIN32)
    target_sources(${target} PRIVATE ${file_base}.def)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${file_base}.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file_base}.map)
  endif()
endfunction()

# Gives a Windows binary its version resource (FileVersion, FileDescription,
# OriginalFilename, ...). TYPE is APP or DLL.
function(plug_version_resource target type description)
  if(NOT WIN32)
    return()
  endif()
  foreach(part MAJOR MINOR PATCH)
    set(RC_${part} ${PROJECT_VERSION_${part}})
    if("${RC_${part}}" STREQUAL "")
      set(RC_${part} 0)
    endif()
  endforeach()
  set(RC_VERSION ${RC_MAJOR}.${RC_MINOR}.${RC_PATCH})
  if(type STREQUAL "APP")
    set(RC_FILETYPE 1)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(RC_FILETYPE 2)
    set(suffix ${CMAKE_SHARED_MODULE_SUFFIX})
  endif()
  set(product ${PROJECT_NAME})
  if(DEFINED PLUG_PRODUCT_NAME)
    set(product ${PLUG_PRODUCT_NAME})
  endif()
  # A resource script's strings double their quotes.
  foreach(field DESCRIPTION:description PRODUCT:product COMPANY:PLUG_COMPANY_NAME
                COPYRIGHT:PLUG_COPYRIGHT)
    string(REPLACE ":" ";" pair ${field})
    list(GET pair 0 key)
    list(GET pair 1 var)
    string(REPLACE "\"" "\"\"" RC_${key} "${${var}}")
  endforeach()
  set(RC_INTERNAL ${target})
  set(RC_FILENAME ${target}${suffix})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PLUG_VERSION_RESOURCE_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

function(add_plugin name)
  cmake_parse_arguments(P "FIXTURE" "VERSION;EXPORTS;MODULE_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT P_VERSION OR NOT P_SOURCES)
    message(FATAL_ERROR "add_plugin(${name}): VERSION and SOURCES are required")
  endif()
  add_framework_library(${P_VERSION})

  add_library(${name}_module OBJECT ${P_SOURCES})
  plug_compile_as_plugin(${name}_module ${P_VERSION})
  target_link_libraries(${name}_module PUBLIC framework${P_VERSION} ${P_LIBS})

  add_library(${name} MODULE $<TARGET_OBJECTS:framework_objects_${P_VERSION}>)
  target_link_libraries(${name} PRIVATE ${name}_module)
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(NOT WIN32)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    # clang's sanitizer runtimes live in the program that loads the plug-in,
    # so only an uninstrumented plug-in can insist on resolving everything.
    if(NOT PLUG_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  if(P_EXPORTS)
    plug_exports(${name} ${P_EXPORTS})
  else()
    plug_exports(${name} ${PLUG_FRAMEWORK_DIR}/exports)
  endif()

  if(P_FIXTURE)
    plug_fixture_output(${name})
  else()
    set_property(GLOBAL APPEND PROPERTY PLUG_DELIVERABLES ${name})
    if(NOT P_MODULE_NAME)
      set(P_MODULE_NAME ${name})
    endif()
    plug_version_resource(${name} DLL "${P_MODULE_NAME}")
  endif()
endfunction()

# The deliverables recorded so far, in the order they were added.
function(plug_deliverables out_var)
  get_property(list GLOBAL PROPERTY PLUG_DELIVERABLES)
  set(${out_var} ${list} PARENT_SCOPE)
endfunction()
