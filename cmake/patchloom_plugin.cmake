# patchloom_add_plugin(NAME VERSION <2120|2170|2230> SOURCES ... [LIBS ...]
#                      [MODULE_NAME "Module Name"])
# A plug-in: the framework built at the given version plus the module's
# sources, exporting getModuleProperties and makeModule and nothing else.
# The module's sources are compiled once, into the object library
# NAME_module, which the plug-in links and so may its tests, fuzzers and
# benchmarks (it brings the framework at the same version with it).
#
# On Windows the plug-in carries a version resource: the project's version,
# MODULE_NAME (the name the module gives the host; the target's name if left
# out) as its description, and PLUG_PRODUCT_NAME, PLUG_COMPANY_NAME and
# PLUG_COPYRIGHT if the includer sets them.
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
function(patchloom_compile_as_plugin target version)
  target_include_directories(${target} PUBLIC ${PLUG_INCLUDE_DIR})
  target_compile_definitions(${target} PUBLIC PLUG_FRAMEWORK_VERSION=${version})
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PRIVATE ${PLUG_EXTRA_COMPILE_OPTIONS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# The framework at one version, compiled once: patchloom_framework_objects_VERSION
# for plug-ins, and the static library patchloom_framework_VERSION of the
# same objects for in-process tests.
function(patchloom_add_framework version)
  if(TARGET patchloom_framework_${version})
    return()
  endif()
  if(NOT version IN_LIST PLUG_FRAMEWORK_VERSIONS)
    message(FATAL_ERROR "framework version ${version} is not one of ${PLUG_FRAMEWORK_VERSIONS}")
  endif()
  add_library(patchloom_framework_objects_${version} OBJECT ${PLUG_FRAMEWORK_SOURCES})
  patchloom_compile_as_plugin(patchloom_framework_objects_${version} ${version})
  add_library(patchloom_framework_${version} STATIC
    $<TARGET_OBJECTS:patchloom_framework_objects_${version}>)
  target_include_directories(patchloom_framework_${version} PUBLIC ${PLUG_INCLUDE_DIR})
  target_compile_definitions(patchloom_framework_${version} PUBLIC PLUG_FRAMEWORK_VERSION=${version})
endfunction()

# The library exports exactly what FILE_BASE.def (Windows) or FILE_BASE.map says.
function(patchloom_plugin_exports target file_base)
  if(WIN32)
    target_sources(${target} PRIVATE ${file_base}.def)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${file_base}.map)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file_base}.map)
  endif()
endfunction()

# Gives a Windows binary its version resource (FileVersion, FileDescription,
# OriginalFilename, ...). TYPE is APP or DLL.
function(patchloom_version_resource target type description)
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

# The plug-in library itself, without its version resource:
#   patchloom_plugin_library(NAME VERSION v SOURCES ... [LIBS ...]
#                            EXPORTS FILE_BASE [ALLOW_UNDEFINED])
# ALLOW_UNDEFINED leaves symbols for the loading program to resolve (a
# sanitizer's runtime lives there).
function(patchloom_plugin_library name)
  cmake_parse_arguments(P "ALLOW_UNDEFINED" "VERSION;EXPORTS" "SOURCES;LIBS" ${ARGN})
  patchloom_add_framework(${P_VERSION})

  add_library(${name}_module OBJECT ${P_SOURCES})
  patchloom_compile_as_plugin(${name}_module ${P_VERSION})
  target_link_libraries(${name}_module PUBLIC patchloom_framework_${P_VERSION} ${P_LIBS})

  add_library(${name} MODULE $<TARGET_OBJECTS:patchloom_framework_objects_${P_VERSION}>)
  target_link_libraries(${name} PRIVATE ${name}_module)
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(NOT WIN32)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    if(NOT P_ALLOW_UNDEFINED)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  patchloom_plugin_exports(${name} ${P_EXPORTS})
endfunction()

function(patchloom_add_plugin name)
  cmake_parse_arguments(P "" "VERSION;MODULE_NAME" "SOURCES;LIBS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "patchloom_add_plugin(${name}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT P_VERSION OR NOT P_SOURCES)
    message(FATAL_ERROR "patchloom_add_plugin(${name}): VERSION and SOURCES are required")
  endif()
  patchloom_plugin_library(${name} VERSION ${P_VERSION} SOURCES ${P_SOURCES} LIBS ${P_LIBS}
    EXPORTS ${PLUG_FRAMEWORK_DIR}/exports)
  if(NOT P_MODULE_NAME)
    set(P_MODULE_NAME ${name})
  endif()
  patchloom_version_resource(${name} DLL "${P_MODULE_NAME}")
endfunction()
