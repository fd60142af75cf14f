# Cross-compiling for 64-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-x86-64-posix: the build with POSIX threads, which
# std::thread needs), running programs under Wine.
#
#   cmake -S <project> -B <build> \
#     -DCMAKE_TOOLCHAIN_FILE=<baremetal_files>/cmake/toolchains/x86_64-w64-mingw32.cmake
#
# Programs are linked statically (libgcc, libstdc++ and winpthread), so they
# run without the toolchain's DLLs beside them. add_test() runs them through
# wine (CMAKE_CROSSCOMPILING_EMULATOR); give Wine a prefix of its own with
# WINEPREFIX, and WINEDEBUG=-all keeps its diagnostics out of test output.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_PREFIX "x86_64-w64-mingw32-" CACHE STRING "Prefix of the cross tools' names (may include a directory)")
set(CMAKE_C_COMPILER "${MINGW_PREFIX}gcc-posix")
set(CMAKE_CXX_COMPILER "${MINGW_PREFIX}g++-posix")
set(CMAKE_RC_COMPILER "${MINGW_PREFIX}windres")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MINGW_WINE NAMES wine wine64)
if(MINGW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${MINGW_WINE}")
endif()

# Headers and libraries from the cross toolchain; header-only packages of the
# build machine (CLI11, GoogleTest's sources) are found through their own
# *_DIR variables.
set(CMAKE_FIND_ROOT_PATH "/usr/x86_64-w64-mingw32")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
