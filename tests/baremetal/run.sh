#!/usr/bin/env bash
# Builds the firmware test (tests/baremetal/firmware) for a Cortex-M core and
# runs it on that core's QEMU board, in one or both library variants:
#   full  exceptions and RTTI, full newlib and libstdc++
#   nano  -fno-exceptions -fno-rtti, newlib-nano and its libstdc++; the
#         library's object text must stay within the budget below (on the
#         Cortex-M3), and a second program must abort on a failed allocation
#   picolibc  exceptions and RTTI, picolibc and the libstdc++ built for it,
#         started by picolibc's crt0 and laid out by its linker script
#   small  the small board's in-place test (firmware/m0_in_place_test.cpp)
#         alone, as nano is built: the only variant for the Cortex-M0, whose
#         16 KiB of RAM cannot hold the firmware test's image
#   small-read-only  the same test against the library built without
#         writing (VLFS_READ_ONLY), which also checks that every writing
#         call refuses
# The newlib variants also run the in-place test (a 1.45 MB image mounted
# from flash with a 64 KiB heap, then changed with a heap of 1.3 times the
# image); it moves newlib's heap limit, which picolibc does not have.
# Fails on any build error, a non-zero exit status of the firmware (a failed
# check, abort, fault or the 60-second timeout) or an exported image that the
# host tool does not accept with the expected files.
#
#   tests/baremetal/run.sh [--build-root DIR] [--tool VLFS] [--core CORE] [full|nano|picolibc|small|small-read-only]...
#
# CORE is the toolchain file's ARM_NONE_EABI_CORE and picks the board:
# cortex-m0 on microbit, cortex-m3 (the default) on mps2-an385, cortex-m7 (hard float) on
# mps2-an500, cortex-m33 (hard float, secure state) on mps2-an505.
# Build directories are DIR/arm-<variant> for the Cortex-M3 and
# DIR/arm-<core>-<variant> for the others (DIR defaults to build/ at the
# repository's root). --tool (or the environment variable VLFS_TOOL) names a
# host `vlfs` to pack the image with; without one each build makes its own
# from these sources.
set -euo pipefail

# 16.7 KiB, the text littlefs needs for reading and writing on Thumb.
readonly MAX_TEXT=17100

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build_root="$repo/build"
tool="${VLFS_TOOL:-}"
core=cortex-m3
variants=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-root) build_root=$2; shift 2 ;;
    --tool) tool=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    full|nano|picolibc|small|small-read-only) variants+=("$1"); shift ;;
    *) echo "usage: $0 [--build-root DIR] [--tool VLFS] [--core CORE] [full|nano|picolibc|small|small-read-only]..." >&2; exit 2 ;;
  esac
done
# The toolchain file pairs each core with the same board.
case "$core" in
  cortex-m0) machine=microbit; prefix=arm-m0 ;;
  cortex-m3) machine=mps2-an385; prefix=arm ;;
  cortex-m7) machine=mps2-an500; prefix=arm-m7 ;;
  cortex-m33) machine=mps2-an505; prefix=arm-m33 ;;
  *) echo "$0: unknown core $core (cortex-m0, cortex-m3, cortex-m7, cortex-m33)" >&2; exit 2 ;;
esac
[ ${#variants[@]} -gt 0 ] || variants=(full nano)
# Both are used from other working directories below.
[ -z "$tool" ] || tool=$(realpath "$tool")
mkdir -p "$build_root"
build_root=$(realpath "$build_root")
cmake=${CMAKE:-cmake}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# Runs the firmware <elf> of build directory <dir> on the board, in <dir>;
# returns the firmware's exit status (124 when the timeout ended it).
run_on_qemu() {
  (cd "$1" && timeout 60 qemu-system-arm -M "$machine" -nographic \
    -semihosting-config enable=on,target=native -kernel "$2")
}

# Checks the image the firmware exported with the host tool: it must mount,
# list exactly the files the firmware's changes leave (bootstrap paths first,
# then by bytes) and give back an unchanged file byte for byte.
check_export() {
  local vlfs=$1 image=$2 listing
  [ -s "$image" ] || { echo "FAILED: no exported image at $image" >&2; return 1; }
  "$vlfs" check "$image"
  listing=$("$vlfs" ls "$image")
  local expected="baremetal/boot.cfg
config/old/settings.ini
levels/world1/map.txt
levels/world1/tiles.bin
save/slot1.bin"
  if [ "$listing" != "$expected" ]; then
    printf 'FAILED: the exported image lists\n%s\ninstead of\n%s\n' "$listing" "$expected" >&2
    return 1
  fi
  "$vlfs" cat "$image" levels/world1/tiles.bin | cmp - "$here/firmware/data/levels/world1/tiles.bin"
}

for variant in "${variants[@]}"; do
  dir="$build_root/$prefix-$variant"
  echo "=== firmware test, $core on $machine, $variant variant, in $dir"
  options=(-DCMAKE_BUILD_TYPE=MinSizeRel "-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/toolchains/arm-none-eabi.cmake"
    "-DARM_NONE_EABI_CORE=$core")
  [ -n "$tool" ] && options+=("-DVLFS_TOOL=$tool")
  case "$variant" in
    nano|small) options+=(-DARM_NONE_EABI_NANO=ON "-DCMAKE_CXX_FLAGS=-fno-exceptions -fno-rtti") ;;
    small-read-only)
      options+=(-DARM_NONE_EABI_NANO=ON "-DCMAKE_CXX_FLAGS=-fno-exceptions -fno-rtti" -DVLFS_READ_ONLY=ON) ;;
    picolibc) options+=(-DARM_NONE_EABI_LIBC=picolibc) ;;
  esac
  mkdir -p "$dir"
  "$cmake" -S "$here/firmware" -B "$dir" "${generator[@]}" "${options[@]}" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; exit 1; }
  "$cmake" --build "$dir" --parallel 2

  if [ "$variant" = small ] || [ "$variant" = small-read-only ]; then
    status=0
    run_on_qemu "$dir" m0_in_place_test.elf || status=$?
    if [ $status -ne 0 ]; then
      echo "FAILED: the $variant in-place firmware exited with status $status" >&2
      exit 1
    fi
    arm-none-eabi-size "$dir/m0_in_place_test.elf"
    "$here/code_size.sh" "$dir"
    continue
  fi

  # Semihosting opens the exported file relative to QEMU's working directory.
  exported="$dir/firmware_export.vlfs"
  rm -f "$exported"
  status=0
  run_on_qemu "$dir" firmware_test.elf || status=$?
  if [ $status -ne 0 ]; then
    echo "FAILED: the $variant firmware exited with status $status" >&2
    exit 1
  fi
  if [ "$variant" = nano ]; then
    status=0
    output=$(run_on_qemu "$dir" allocation_abort.elf) || status=$?
    echo "$output"
    if [ $status -ne 1 ] || [[ "$output" != *"allocating 64 MiB"* ]] || [[ "$output" == *returned* ]]; then
      echo "FAILED: without exceptions a failed allocation must abort (status 1); got status $status" >&2
      exit 1
    fi
  fi

  check_export "${tool:-$dir/vlfs_host_tool/bin/vlfs}" "$exported"

  # The in-place test: a large image read from flash with a small heap, then
  # changed; the image it exports must check on the host with the new file.
  if [ "$variant" != picolibc ]; then
    rm -f "$dir/in_place_export.vlfs"
    status=0
    run_on_qemu "$dir" in_place_test.elf || status=$?
    if [ $status -ne 0 ]; then
      echo "FAILED: the $variant in-place firmware exited with status $status" >&2
      exit 1
    fi
    vlfs="${tool:-$dir/vlfs_host_tool/bin/vlfs}"
    "$vlfs" check "$dir/in_place_export.vlfs"
    "$vlfs" cat "$dir/in_place_export.vlfs" part31/file31.txt | cmp - "$dir/large_data/part31/file31.txt"
    [ "$("$vlfs" cat "$dir/in_place_export.vlfs" save/slot1.bin | wc -c)" -eq 1024 ] ||
      { echo "FAILED: the in-place export lacks its 1024-byte save file" >&2; exit 1; }
  fi

  if [ "$variant" = nano ] && [ "$core" = cortex-m3 ]; then
    "$here/code_size.sh" --max-text "$MAX_TEXT" "$dir"
  else
    "$here/code_size.sh" "$dir"
  fi
done
echo "firmware tests passed on $core: ${variants[*]}"
