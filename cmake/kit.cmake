# The kit: `cmake --install BUILD --prefix KIT` gives the CMake package
# PatchloomKit, with which a module outside this tree is built as the tree
# builds its own (find_package(PatchloomKit), patchloom_add_plugin). One
# prefix per build: the native kit makes .so plug-ins, the windows kit DLLs.
# Everything installed goes through the variables below, so a part added
# later (another kind of plug-in bundle, say) installs beside the rest with
# one more install() rule.
include(CMakePackageConfigHelpers)

set(PLUG_KIT_CMAKE_DIR lib/cmake/PatchloomKit)
set(PLUG_KIT_INCLUDE_DIR include/patchloom)
set(PLUG_KIT_FRAMEWORK_DIR share/PatchloomKit/framework)
set(PLUG_KIT_EXPORT PatchloomKitTargets)
# The deliverables: natively in a folder of their own below lib (plughost
# looks there, relative to itself); on Windows beside plughost.exe, where
# it finds them as the tree's build does.
if(WIN32)
  set(PLUG_KIT_SYSTEM "32-bit x86 Windows")
  set(PLUG_KIT_PLUGIN_DIR bin)
else()
  set(PLUG_KIT_SYSTEM "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
  set(PLUG_KIT_PLUGIN_DIR lib/patchloom/plugins)
endif()

# Headers, as the tree includes them ("framework/audio_module.h"): the whole
# framework and drawing layer a module is written against, and of the host
# library only what a program that loads a plug-in includes.
foreach(folder framework platform)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/ DESTINATION ${PLUG_KIT_INCLUDE_DIR}/${folder}
    FILES_MATCHING PATTERN "*.h")
endforeach()
set(PLUG_KIT_HOST_HEADERS
  placed_module.h plugin_library.h plugin_lookup.h audio_instance.h panel_instance.h pins.h
  host_call.h request_watch.h)
list(TRANSFORM PLUG_KIT_HOST_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/host/)
install(FILES ${PLUG_KIT_HOST_HEADERS} DESTINATION ${PLUG_KIT_INCLUDE_DIR}/host)
# The framework's sources and export lists: patchloom_add_plugin compiles
# them at the module's version.
install(FILES ${PLUG_FRAMEWORK_SOURCES} ${PLUG_FRAMEWORK_DIR}/exports.def ${PLUG_FRAMEWORK_DIR}/exports.map
  DESTINATION ${PLUG_KIT_FRAMEWORK_DIR})

install(TARGETS host gdi EXPORT ${PLUG_KIT_EXPORT}
  ARCHIVE DESTINATION lib
  LIBRARY DESTINATION lib)
plug_deliverables(kit_deliverables)
install(TARGETS ${kit_deliverables} EXPORT ${PLUG_KIT_EXPORT}
  LIBRARY DESTINATION ${PLUG_KIT_PLUGIN_DIR})
if(NOT WIN32)
  # A native panel module needs the drawing stand-in in lib.
  set_target_properties(${kit_deliverables} PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
endif()
if(TARGET plughost)
  # Natively plughost finds the drawing stand-in in the kit's lib folder;
  # the windows plughost.exe needs only the system's DLLs.
  set_target_properties(plughost PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS plughost EXPORT ${PLUG_KIT_EXPORT} RUNTIME DESTINATION bin)
  set(PLUG_KIT_HAS_PLUGHOST TRUE)
else()
  set(PLUG_KIT_HAS_PLUGHOST FALSE)
endif()
if(TARGET patchloom_lv2)
  # LV2: the tree's bundles in lib/lv2 (a folder to add to LV2_PATH), and
  # what add_lv2_bundle needs to make one for a module built with the kit.
  get_property(lv2_bundles GLOBAL PROPERTY PLUG_LV2_BUNDLE_DIRS)
  foreach(bundle ${lv2_bundles})
    if(bundle MATCHES "^${CMAKE_BINARY_DIR}/lv2/")
      install(DIRECTORY ${bundle} DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
    endif()
  endforeach()
  set_target_properties(lv2bundle PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS patchloom_lv2 patchloom_lv2_ui lv2bundle EXPORT ${PLUG_KIT_EXPORT}
    LIBRARY DESTINATION lib/patchloom/lv2 RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lv2.cmake DESTINATION ${PLUG_KIT_CMAKE_DIR})
  set(PLUG_KIT_HAS_LV2 TRUE)
else()
  set(PLUG_KIT_HAS_LV2 FALSE)
endif()
if(WIN32)
  # Runs the kit's Windows programs under wine, as the tree's tests do.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/wine-run DESTINATION bin)
endif()

set(PLUG_KIT_DELIVERABLES "${kit_deliverables}")
string(REPLACE ";" ", PatchloomKit::" PLUG_KIT_DELIVERABLES_TEXT "${kit_deliverables}")
string(REPLACE ";" " " PLUG_KIT_DELIVERABLES "${kit_deliverables}")
install(EXPORT ${PLUG_KIT_EXPORT} NAMESPACE PatchloomKit:: DESTINATION ${PLUG_KIT_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PatchloomKitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kit/PatchloomKitConfig.cmake
  INSTALL_DESTINATION ${PLUG_KIT_CMAKE_DIR}
  PATH_VARS PLUG_KIT_INCLUDE_DIR PLUG_KIT_FRAMEWORK_DIR PLUG_KIT_PLUGIN_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit/PatchloomKitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/kit/PatchloomKitConfig.cmake
  ${CMAKE_BINARY_DIR}/kit/PatchloomKitConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/patchloom_plugin.cmake
  ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in
  ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake
  DESTINATION ${PLUG_KIT_CMAKE_DIR})
