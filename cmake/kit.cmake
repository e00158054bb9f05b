# The kit: `cmake --install BUILD --prefix KIT` gives the CMake package
# PatchloomKit, with which a module outside this tree is built as the tree
# builds its own (find_package(PatchloomKit), add_plugin). One prefix per
# build: the native kit makes .so plug-ins, the windows kit DLLs.
set(PLUG_KIT_CMAKE_DIR lib/cmake/PatchloomKit)
if(WIN32)
  set(PLUG_KIT_SYSTEM "32-bit x86 Windows")
else()
  set(PLUG_KIT_SYSTEM "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# Headers, as the tree includes them ("framework/audio_module.h").
foreach(folder framework host platform)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/ DESTINATION include/patchloom/${folder}
    FILES_MATCHING PATTERN "*.h")
endforeach()
# The framework's sources and export lists: add_plugin compiles them at the
# module's version.
install(FILES ${PLUG_FRAMEWORK_SOURCES} ${PLUG_FRAMEWORK_DIR}/exports.def ${PLUG_FRAMEWORK_DIR}/exports.map
  DESTINATION share/PatchloomKit/framework)

install(TARGETS host ARCHIVE DESTINATION lib)
if(NOT WIN32)
  install(TARGETS gdi LIBRARY DESTINATION lib)
endif()
if(TARGET plughost)
  # Natively plughost finds the drawing stand-in in the kit's lib folder;
  # the windows plughost.exe needs only the system's DLLs.
  set_target_properties(plughost PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS plughost RUNTIME DESTINATION bin)
endif()
if(WIN32)
  # Runs the kit's Windows programs under wine, as the tree's tests do.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/wine-run DESTINATION bin)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/PatchloomKitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kit/PatchloomKitConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit/PatchloomKitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/kit/PatchloomKitConfig.cmake
  ${CMAKE_BINARY_DIR}/kit/PatchloomKitConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/plugins.cmake
  ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in
  ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake
  DESTINATION ${PLUG_KIT_CMAKE_DIR})
