#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already present. Extra package names may be given as arguments.
set -euo pipefail

packages=(cmake ninja-build g++ make pkg-config libgtest-dev libbenchmark-dev libcli11-dev
  # vlfs mount and its end-to-end tests: FUSE 3, its headers and fusermount3
  fuse3 libfuse3-dev
  # the firmware tests: a Cortex-M3 cross toolchain and the emulator they run on
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm
  # the target tests: picolibc for the firmware test; a big-endian PowerPC
  # cross compiler, its user-mode emulator and GoogleTest's sources; a
  # Windows cross compiler and Wine to run its programs (64-bit Wine alone:
  # no i386 architecture is needed)
  picolibc-arm-none-eabi libstdc++-arm-none-eabi-picolibc g++-powerpc-linux-gnu qemu-user googletest
  g++-mingw-w64-x86-64-posix wine wine64
  "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
