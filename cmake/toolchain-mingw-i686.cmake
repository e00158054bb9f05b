# 32-bit x86 Windows, Debian's MinGW-w64 cross compiler (POSIX threads variant,
# which GoogleTest needs; linked statically); programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
# Installed in a kit: packages are looked for in its prefix too.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/PatchloomKitConfig.cmake)
  get_filename_component(kit_prefix ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${kit_prefix})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic, so single and double precision round as in the native build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Each binary needs only the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tree's wine wrapper, or the installed kit's copy of it.
foreach(wine_run ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run ${CMAKE_CURRENT_LIST_DIR}/../../../bin/wine-run)
  if(EXISTS ${wine_run})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_run})
    break()
  endif()
endforeach()
