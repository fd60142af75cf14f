# Cross-compiling for 32-bit big-endian PowerPC Linux with Debian's
# g++-powerpc-linux-gnu, running programs under QEMU's user-mode emulator
# (qemu-user: qemu-ppc) with the cross C library's root as its sysroot.
#
#   cmake -S <project> -B <build> \
#     -DCMAKE_TOOLCHAIN_FILE=<baremetal_files>/cmake/toolchains/powerpc-linux-gnu.cmake
#
# POWERPC_LINUX_GNU_PREFIX (powerpc-linux-gnu-) names another toolchain;
# POWERPC_LINUX_GNU_SYSROOT (/usr/powerpc-linux-gnu) is where QEMU finds the
# target's dynamic loader and libraries. add_test() runs the cross-built
# programs through QEMU (CMAKE_CROSSCOMPILING_EMULATOR), and so does
# gtest_discover_tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(POWERPC_LINUX_GNU_PREFIX "powerpc-linux-gnu-" CACHE STRING "Prefix of the cross tools' names (may include a directory)")
set(POWERPC_LINUX_GNU_SYSROOT "/usr/powerpc-linux-gnu" CACHE PATH "The target's libraries, for QEMU and for find_*")

set(CMAKE_C_COMPILER "${POWERPC_LINUX_GNU_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${POWERPC_LINUX_GNU_PREFIX}g++")

find_program(POWERPC_LINUX_GNU_QEMU qemu-ppc)
if(POWERPC_LINUX_GNU_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${POWERPC_LINUX_GNU_QEMU};-L;${POWERPC_LINUX_GNU_SYSROOT}")
endif()

set(CMAKE_FIND_ROOT_PATH "${POWERPC_LINUX_GNU_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
