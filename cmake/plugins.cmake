# add_plugin(NAME VERSION <2120|2170|2230> SOURCES ... [LIBS ...])
# A deliverable: the framework built at the given version plus the module's
# sources, exporting getModuleProperties and makeModule and nothing else.
set(PLUG_FRAMEWORK_SOURCES
  ${CMAKE_SOURCE_DIR}/framework/audio_module.cpp
  ${CMAKE_SOURCE_DIR}/framework/gui_module.cpp
  ${CMAKE_SOURCE_DIR}/framework/entry.cpp)

function(add_framework_library name version)
  # The framework at one version, as a static library for in-process tests.
  add_library(${name} STATIC ${PLUG_FRAMEWORK_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC PLUG_FRAMEWORK_VERSION=${version})
endfunction()

function(add_plugin name)
  cmake_parse_arguments(P "" "VERSION" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${PLUG_FRAMEWORK_SOURCES} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE PLUG_FRAMEWORK_VERSION=${P_VERSION})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(WIN32)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/framework/exports.def)
  else()
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/framework/exports.map)
    # clang's sanitizer runtimes live in the program that loads the plug-in,
    # so only an uninstrumented plug-in can insist on resolving everything.
    if(NOT PLUG_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

# add_plug_test(NAME SOURCES ... [LIBS ...] [VERSION v])
# One test program, one ctest entry (one wine start in the windows build).
function(add_plug_test name)
  cmake_parse_arguments(T "" "VERSION" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(T_VERSION)
    target_compile_definitions(${name} PRIVATE PLUG_FRAMEWORK_VERSION=${T_VERSION})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
