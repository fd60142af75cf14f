# Cross-compiling for a Cortex-M3 with the GNU Arm Embedded toolchain as
# Debian packages it (gcc-arm-none-eabi, libnewlib-arm-none-eabi,
# libstdc++-arm-none-eabi-newlib), running programs under QEMU's mps2-an385.
#
#   cmake -S <project> -B <build> \
#     -DCMAKE_TOOLCHAIN_FILE=<baremetal_files>/cmake/toolchains/arm-none-eabi.cmake \
#     [-DARM_NONE_EABI_NANO=ON] [-DARM_NONE_EABI_SEMIHOSTING=OFF]
#
# ARM_NONE_EABI_NANO picks newlib-nano and the libstdc++ built without
# exceptions; leave it OFF for a build with exceptions, since any throw in the
# nano libraries aborts. ARM_NONE_EABI_SEMIHOSTING (ON) links newlib's
# semihosting system calls (rdimon), so stdio, files and exit() reach the
# debugger or QEMU; OFF links the nosys stubs instead and the firmware brings
# its own system calls. Exceptions and RTTI follow CMAKE_CXX_FLAGS: add
# -fno-exceptions -fno-rtti there for the small build.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARM_NONE_EABI_PREFIX "arm-none-eabi-" CACHE STRING "Prefix of the cross tools' names (may include a directory)")
set(ARM_NONE_EABI_NANO OFF CACHE BOOL "Link newlib-nano and its libstdc++ (no exceptions)")
set(ARM_NONE_EABI_SEMIHOSTING ON CACHE BOOL "Link newlib's semihosting system calls (rdimon)")

set(CMAKE_C_COMPILER "${ARM_NONE_EABI_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${ARM_NONE_EABI_PREFIX}g++")
set(CMAKE_ASM_COMPILER "${ARM_NONE_EABI_PREFIX}gcc")
set(CMAKE_AR "${ARM_NONE_EABI_PREFIX}ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${ARM_NONE_EABI_PREFIX}ranlib" CACHE FILEPATH "")
set(CMAKE_OBJCOPY "${ARM_NONE_EABI_PREFIX}objcopy" CACHE FILEPATH "")
set(CMAKE_SIZE "${ARM_NONE_EABI_PREFIX}size" CACHE FILEPATH "")

# The compiler checks cannot link a program without the firmware's linker
# script and start-up code, so they stop at a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARM_NONE_EABI_PREFIX ARM_NONE_EABI_NANO ARM_NONE_EABI_SEMIHOSTING)

# -Wno-psabi: GCC otherwise notes on every std::vector iterator that its
# argument passing changed in GCC 7.1, which only matters when linking objects
# built by a GCC older than that.
set(_arm_flags "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft -ffunction-sections -fdata-sections -Wno-psabi")
# nano.specs also swaps the C library's headers, so it belongs on every
# compile as well as on the link.
if(ARM_NONE_EABI_NANO)
  string(APPEND _arm_flags " --specs=nano.specs")
endif()
if(ARM_NONE_EABI_SEMIHOSTING)
  set(_arm_link_flags "--specs=rdimon.specs")
else()
  set(_arm_link_flags "--specs=nosys.specs")
endif()
# Flags given on the command line (say -DCMAKE_CXX_FLAGS="-fno-exceptions
# -fno-rtti") replace the *_INIT defaults, so the target flags are put in
# front of them here instead of being lost. The check keeps this idempotent,
# as CMake reads this file again for every compiler check.
foreach(_arm_lang C CXX ASM)
  set(CMAKE_${_arm_lang}_FLAGS_INIT "${_arm_flags}")
  if(DEFINED CACHE{CMAKE_${_arm_lang}_FLAGS})
    string(FIND "${CMAKE_${_arm_lang}_FLAGS}" "${_arm_flags}" _arm_found)
    if(_arm_found EQUAL -1)
      set_property(CACHE CMAKE_${_arm_lang}_FLAGS PROPERTY VALUE "${_arm_flags} ${CMAKE_${_arm_lang}_FLAGS}")
    endif()
  endif()
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_arm_link_flags} -Wl,--gc-sections")

set(CMAKE_EXECUTABLE_SUFFIX_C ".elf")
set(CMAKE_EXECUTABLE_SUFFIX_CXX ".elf")
set(CMAKE_EXECUTABLE_SUFFIX_ASM ".elf")

# add_test() and CTest run cross-built programs on QEMU's Cortex-M3 board;
# the program's exit() status (through semihosting) becomes QEMU's.
find_program(ARM_NONE_EABI_QEMU qemu-system-arm)
if(ARM_NONE_EABI_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${ARM_NONE_EABI_QEMU};-M;mps2-an385;-nographic;-semihosting-config;enable=on,target=native;-kernel")
endif()

# Headers and libraries come from the cross toolchain only; programs (the
# host tools a build runs) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
