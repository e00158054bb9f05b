# add_lv2_bundle(MODULE [PANEL PANEL_MODULE] [MATRIX_PIN NAME] [DIR FOLDER])
# The LV2 bundle of plug-in target MODULE, in BUILD/lv2/MODULE.lv2 (or
# FOLDER/MODULE.lv2): the
# plug-in binary, the module, its Turtle. PANEL makes the panel of another
# module the plug-in's X11 UI; MATRIX_PIN names a text input that takes
# matrix text, which then gets one gain port per source and target.
include_guard(GLOBAL)
find_program(PLUG_PATCHELF patchelf REQUIRED)

function(add_lv2_bundle module)
  cmake_parse_arguments(B "" "PANEL;MATRIX_PIN;DIR" "" ${ARGN})
  if(NOT B_DIR)
    set(B_DIR ${CMAKE_BINARY_DIR}/lv2)
  endif()
  set(dir ${B_DIR}/${module}.lv2)
  set(args --out ${dir} --module $<TARGET_FILE:${module}> --wrapper $<TARGET_FILE:patchloom_lv2>
    --library $<TARGET_FILE:gdi>)
  set(depends ${module} patchloom_lv2 gdi lv2bundle)
  set(panel_commands)
  if(B_PANEL)
    list(APPEND args --panel $<TARGET_FILE:${B_PANEL}> --ui $<TARGET_FILE:patchloom_lv2_ui>)
    list(APPEND depends ${B_PANEL} patchloom_lv2_ui)
    set(panel_commands
      COMMAND ${PLUG_PATCHELF} --set-rpath "\$ORIGIN" ${dir}/$<TARGET_FILE_NAME:${B_PANEL}>
      COMMAND ${PLUG_PATCHELF} --set-rpath "\$ORIGIN" ${dir}/$<TARGET_FILE_NAME:patchloom_lv2_ui>)
  endif()
  if(B_MATRIX_PIN)
    list(APPEND args --matrix-pin ${B_MATRIX_PIN})
  endif()
  # The bundle's copies of the modules find the drawing library beside them.
  add_custom_command(OUTPUT ${dir}/manifest.ttl
    COMMAND lv2bundle ${args}
    COMMAND ${PLUG_PATCHELF} --set-rpath "\$ORIGIN" ${dir}/$<TARGET_FILE_NAME:${module}>
    COMMAND ${PLUG_PATCHELF} --set-rpath "\$ORIGIN" ${dir}/$<TARGET_FILE_NAME:patchloom_lv2>
    ${panel_commands}
    DEPENDS ${depends}
    COMMENT "LV2 bundle of ${module}" VERBATIM)
  add_custom_target(${module}_lv2 ALL DEPENDS ${dir}/manifest.ttl)
endfunction()
