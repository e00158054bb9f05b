# add_lv2_bundle(MODULE [PANEL PANEL_MODULE] [MATRIX_PIN NAME] [DIR FOLDER])
# The LV2 bundle of plug-in target MODULE, in BUILD/lv2/MODULE.lv2 (or
# FOLDER/MODULE.lv2), written when MODULE is built: the plug-in binary, the
# module, the drawing library and the plug-in's Turtle, made from the
# module's pin list. PANEL makes the panel of another module the plug-in's
# X11 UI; MATRIX_PIN names a text input that takes matrix text, which then
# gets one gain port per source and target.
#
# This file serves the tree and the installed kit alike: the kit's config
# names its imported targets in PLUG_LV2_WRAPPER, PLUG_LV2_UI,
# PLUG_LV2_WRITER and PLUG_LV2_GDI before including it.
include_guard(GLOBAL)
find_program(PLUG_PATCHELF patchelf)
foreach(part WRAPPER:patchloom_lv2 UI:patchloom_lv2_ui WRITER:lv2bundle GDI:gdi)
  string(REPLACE ":" ";" part ${part})
  list(GET part 0 key)
  list(GET part 1 target)
  if(NOT DEFINED PLUG_LV2_${key})
    set(PLUG_LV2_${key} ${target})
  endif()
endforeach()

# What a custom command waits for: a target of this build by its name, an
# imported one by its file.
function(plug_lv2_depends out)
  set(list)
  foreach(t ${ARGN})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      list(APPEND list $<TARGET_FILE:${t}>)
    else()
      list(APPEND list ${t})
    endif()
  endforeach()
  set(${out} ${list} PARENT_SCOPE)
endfunction()

function(add_lv2_bundle module)
  cmake_parse_arguments(B "" "PANEL;MATRIX_PIN;DIR" "" ${ARGN})
  if(NOT PLUG_PATCHELF)
    message(FATAL_ERROR "add_lv2_bundle(${module}): patchelf not found (Debian's package patchelf)")
  endif()
  if(NOT B_DIR)
    set(B_DIR ${CMAKE_BINARY_DIR}/lv2)
  endif()
  set(dir ${B_DIR}/${module}.lv2)
  set(args --out ${dir} --module $<TARGET_FILE:${module}>
    --wrapper $<TARGET_FILE:${PLUG_LV2_WRAPPER}> --library $<TARGET_FILE:${PLUG_LV2_GDI}>)
  set(targets ${PLUG_LV2_WRAPPER} ${PLUG_LV2_GDI} ${PLUG_LV2_WRITER})
  set(panel_commands)
  if(B_PANEL)
    list(APPEND args --panel $<TARGET_FILE:${B_PANEL}> --ui $<TARGET_FILE:${PLUG_LV2_UI}>)
    list(APPEND targets ${PLUG_LV2_UI})
    set(panel_commands
      COMMAND ${PLUG_PATCHELF} --set-rpath "\$ORIGIN" ${dir}/$<TARGET_FILE_NAME:${B_PANEL}>
      COMMAND ${PLUG_PATCHELF} --set-rpath "\$ORIGIN" ${dir}/$<TARGET_FILE_NAME:${PLUG_LV2_UI}>)
  endif()
  if(B_MATRIX_PIN)
    list(APPEND args --matrix-pin ${B_MATRIX_PIN})
  endif()
  plug_lv2_depends(depends ${targets})
  # The bundle's copies of the binaries find the drawing library beside them.
  add_custom_command(OUTPUT ${dir}/manifest.ttl
    COMMAND ${PLUG_LV2_WRITER} ${args}
    COMMAND ${PLUG_PATCHELF} --set-rpath "\$ORIGIN" ${dir}/$<TARGET_FILE_NAME:${module}>
    COMMAND ${PLUG_PATCHELF} --set-rpath "\$ORIGIN" ${dir}/$<TARGET_FILE_NAME:${PLUG_LV2_WRAPPER}>
    ${panel_commands}
    DEPENDS ${module} ${B_PANEL} ${depends}
    COMMENT "LV2 bundle of ${module}" VERBATIM)
  add_custom_target(${module}_lv2 ALL DEPENDS ${dir}/manifest.ttl)
  set_property(GLOBAL APPEND PROPERTY PLUG_LV2_BUNDLE_DIRS ${dir})
endfunction()
