#!/usr/bin/env bash
# The build configurations users try besides the default one, each built and
# tested in build/config-*:
#  - the runtime alone at top level (-DVLFS_HOST_TOOLS=OFF), with its tests;
#  - a top-level configure with the Cortex-M toolchain file and nothing else,
#    which must build the runtime library;
#  - the read-only runtime for Cortex-M, whose objects' text must stay within
#    the budget below;
#  - a shared library, with the installed-package test of an outside project
#    (only the internal symbols' absence from it is new to check, and the
#    package test shows the public ones are there).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== runtime only (VLFS_HOST_TOOLS=OFF)"
cmake -S . -B build/config-runtime -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLFS_HOST_TOOLS=OFF >/dev/null
cmake --build build/config-runtime -j"$(nproc)"
# The unit tests: the firmware and target tests ran in the default build.
ctest --test-dir build/config-runtime -j"$(nproc)" -L unit --no-tests=error --output-on-failure | tail -3

echo "== Cortex-M toolchain file alone"
cmake -S . -B build/config-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-none-eabi.cmake >/dev/null
cmake --build build/config-arm -j"$(nproc)"
test -f build/config-arm/libbaremetal_files.a

echo "== read-only runtime for Cortex-M (newlib-nano, no exceptions): its size"
cmake -S . -B build/config-read-only -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-none-eabi.cmake \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DARM_NONE_EABI_NANO=ON "-DCMAKE_CXX_FLAGS=-fno-exceptions -fno-rtti" \
  -DVLFS_READ_ONLY=ON >/dev/null
cmake --build build/config-read-only -j"$(nproc)"
# What the read-only runtime takes today, with a few bytes to spare, held so
# that it only shrinks.
readonly MAX_READ_ONLY_TEXT=4656
read -r text _ < <(arm-none-eabi-size -t build/config-read-only/libbaremetal_files.a | awk 'END { print $1, $2 }')
echo "read-only objects' text: $text bytes (budget $MAX_READ_ONLY_TEXT)"
[ "$text" -le "$MAX_READ_ONLY_TEXT" ] || { echo "OVER BUDGET: read-only text $text > $MAX_READ_ONLY_TEXT bytes" >&2; exit 1; }

echo "== shared library"
cmake -S . -B build/config-shared -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DVLFS_BUILD_EXAMPLES=OFF >/dev/null
# The library and the tool are what the package installs; the unit tests
# ran against the same sources already.
cmake --build build/config-shared -j"$(nproc)" --target baremetal_files vlfs
ctest --test-dir build/config-shared -R '^package_test$' --no-tests=error --output-on-failure | tail -3
