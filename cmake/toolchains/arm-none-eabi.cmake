# Cross-compiling for a Cortex-M core with the GNU Arm Embedded toolchain as
# Debian packages it (gcc-arm-none-eabi, libnewlib-arm-none-eabi,
# libstdc++-arm-none-eabi-newlib), running programs under a QEMU board with
# that core.
#
#   cmake -S <project> -B <build> \
#     -DCMAKE_TOOLCHAIN_FILE=<baremetal_files>/cmake/toolchains/arm-none-eabi.cmake \
#     [-DARM_NONE_EABI_CORE=cortex-m7] [-DARM_NONE_EABI_NANO=ON] [-DARM_NONE_EABI_SEMIHOSTING=OFF]
#     [-DARM_NONE_EABI_LIBC=picolibc]
#
# ARM_NONE_EABI_CORE picks the core, its floating-point ABI and the QEMU board
# programs run on (ARM_NONE_EABI_MACHINE, which a firmware project may use to
# pick its linker script):
#   cortex-m0   soft float                           microbit (256 KiB flash, 16 KiB RAM)
#   cortex-m3   soft float                           mps2-an385 (the default)
#   cortex-m7   hard float, double-precision FPv5    mps2-an500
#   cortex-m33  hard float, single-precision FPv5    mps2-an505 (secure state)
# A hard-float program must enable the FPU (CPACR) before its first
# floating-point instruction; the toolchain's libraries for that ABI are its
# multilibs thumb/v7e-m+dp/hard and thumb/v8-m.main+fp/hard.
#
# ARM_NONE_EABI_NANO picks newlib-nano and the libstdc++ built without
# exceptions; leave it OFF for a build with exceptions, since any throw in the
# nano libraries aborts. ARM_NONE_EABI_SEMIHOSTING (ON) links newlib's
# semihosting system calls (rdimon), so stdio, files and exit() reach the
# debugger or QEMU; OFF links the nosys stubs instead and the firmware brings
# its own system calls. Exceptions and RTTI follow CMAKE_CXX_FLAGS: add
# -fno-exceptions -fno-rtti there for the small build.
#
# ARM_NONE_EABI_LIBC=picolibc builds against picolibc and the libstdc++ built
# for it (Debian: picolibc-arm-none-eabi, libstdc++-arm-none-eabi-picolibc)
# instead of newlib, through picolibc.specs; ARM_NONE_EABI_NANO does not
# apply. Its start-up code (crt0) copies data, zeroes bss, sets up
# thread-local storage (picolibc's errno lives there), enables the FPU and
# runs the constructors; it expects picolibc's linker script, picolibcpp.ld,
# told the board's memory with --defsym __flash, __flash_size, __ram and
# __ram_size. With semihosting, it links picolibc's semihosting system calls
# (--oslib=semihost) and the crt0 that reports faults through them.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARM_NONE_EABI_PREFIX "arm-none-eabi-" CACHE STRING "Prefix of the cross tools' names (may include a directory)")
set(ARM_NONE_EABI_NANO OFF CACHE BOOL "Link newlib-nano and its libstdc++ (no exceptions)")
set(ARM_NONE_EABI_SEMIHOSTING ON CACHE BOOL "Link newlib's semihosting system calls (rdimon)")
set(ARM_NONE_EABI_LIBC "newlib" CACHE STRING "C library: newlib or picolibc")
set_property(CACHE ARM_NONE_EABI_LIBC PROPERTY STRINGS newlib picolibc)
set(ARM_NONE_EABI_CORE "cortex-m3" CACHE STRING "Target core: cortex-m0, cortex-m3, cortex-m7 or cortex-m33")
set_property(CACHE ARM_NONE_EABI_CORE PROPERTY STRINGS cortex-m0 cortex-m3 cortex-m7 cortex-m33)

if(ARM_NONE_EABI_CORE STREQUAL "cortex-m0")
  set(_arm_core_flags "-mcpu=cortex-m0 -mfloat-abi=soft")
  set(ARM_NONE_EABI_MACHINE "microbit")
elseif(ARM_NONE_EABI_CORE STREQUAL "cortex-m3")
  set(_arm_core_flags "-mcpu=cortex-m3 -mfloat-abi=soft")
  set(ARM_NONE_EABI_MACHINE "mps2-an385")
elseif(ARM_NONE_EABI_CORE STREQUAL "cortex-m7")
  set(_arm_core_flags "-mcpu=cortex-m7 -mfpu=fpv5-d16 -mfloat-abi=hard")
  set(ARM_NONE_EABI_MACHINE "mps2-an500")
elseif(ARM_NONE_EABI_CORE STREQUAL "cortex-m33")
  set(_arm_core_flags "-mcpu=cortex-m33 -mfpu=fpv5-sp-d16 -mfloat-abi=hard")
  set(ARM_NONE_EABI_MACHINE "mps2-an505")
else()
  message(FATAL_ERROR "ARM_NONE_EABI_CORE is ${ARM_NONE_EABI_CORE}; use cortex-m0, cortex-m3, cortex-m7 or cortex-m33")
endif()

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
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARM_NONE_EABI_PREFIX ARM_NONE_EABI_NANO ARM_NONE_EABI_SEMIHOSTING
                                         ARM_NONE_EABI_CORE ARM_NONE_EABI_LIBC)

# -Wno-psabi: GCC otherwise notes on every std::vector iterator that its
# argument passing changed in GCC 7.1, which only matters when linking objects
# built by a GCC older than that.
set(_arm_flags "${_arm_core_flags} -mthumb -ffunction-sections -fdata-sections -Wno-psabi")
# nano.specs and picolibc.specs also swap the C library's headers, so they
# belong on every compile as well as on the link.
if(ARM_NONE_EABI_LIBC STREQUAL "picolibc")
  string(APPEND _arm_flags " --specs=picolibc.specs")
  if(ARM_NONE_EABI_SEMIHOSTING)
    set(_arm_link_flags "--oslib=semihost --crt0=semihost")
  else()
    set(_arm_link_flags "")
  endif()
elseif(ARM_NONE_EABI_LIBC STREQUAL "newlib")
  if(ARM_NONE_EABI_NANO)
    string(APPEND _arm_flags " --specs=nano.specs")
  endif()
  if(ARM_NONE_EABI_SEMIHOSTING)
    set(_arm_link_flags "--specs=rdimon.specs")
  else()
    set(_arm_link_flags "--specs=nosys.specs")
  endif()
else()
  message(FATAL_ERROR "ARM_NONE_EABI_LIBC is ${ARM_NONE_EABI_LIBC}; use newlib or picolibc")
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

# add_test() and CTest run cross-built programs on the core's QEMU board; the
# program's exit() status (through semihosting) becomes QEMU's.
find_program(ARM_NONE_EABI_QEMU qemu-system-arm)
if(ARM_NONE_EABI_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${ARM_NONE_EABI_QEMU};-M;${ARM_NONE_EABI_MACHINE};-nographic;-semihosting-config;enable=on,target=native;-kernel")
endif()

# Headers and libraries come from the cross toolchain only; programs (the
# host tools a build runs) from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
