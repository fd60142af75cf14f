#!/usr/bin/env bash
# The library on a big-endian host: cross-builds tests/targets/bigendian (the
# runtime's unit tests and image_exchange) for 32-bit PowerPC Linux, runs the
# unit tests under qemu-ppc, then moves images both ways between that build
# and a little-endian one:
#   1. each build writes every case's images (image_exchange write);
#   2. the two directories must hold the same files, byte for byte;
#   3. each build reads the other's images, mounts them, makes the same
#      changes and must arrive at the same bytes (image_exchange read).
# Fails on any build error, failed unit test or difference.
#
#   tests/targets/bigendian.sh --native IMAGE_EXCHANGE [--build-dir DIR]
#
# IMAGE_EXCHANGE is image_exchange built for this (little-endian) machine, as
# the main build makes it; DIR (default build/powerpc at the repository's
# root) holds the cross build and the exchanged images.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build="$repo/build/powerpc"
native=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --native) native=$2; shift 2 ;;
    *) echo "usage: $0 --native IMAGE_EXCHANGE [--build-dir DIR]" >&2; exit 2 ;;
  esac
done
[ -n "$native" ] || { echo "usage: $0 --native IMAGE_EXCHANGE [--build-dir DIR]" >&2; exit 2; }
native=$(realpath "$native")
cmake=${CMAKE:-cmake}
ctest="$(dirname "$cmake")/ctest"
[ -x "$ctest" ] || ctest=ctest
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
sysroot=/usr/powerpc-linux-gnu

echo "=== cross build for powerpc-linux-gnu in $build"
mkdir -p "$build"
# No build type: unoptimised and without debug information, the quickest to
# build; the tests are small enough to run quickly all the same.
"$cmake" -S "$here/bigendian" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE= \
  "-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/toolchains/powerpc-linux-gnu.cmake" \
  "-DPOWERPC_LINUX_GNU_SYSROOT=$sysroot" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
"$cmake" --build "$build" --parallel 2

echo "=== the runtime's unit tests under qemu-ppc"
"$ctest" --test-dir "$build" --output-on-failure --parallel 2

echo "=== images between little-endian ($(uname -m)) and big-endian (powerpc)"
big=(qemu-ppc -L "$sysroot" "$build/image_exchange")
exchange="$build/exchange"
rm -rf "$exchange"
mkdir -p "$exchange/little" "$exchange/big"
"$native" write "$exchange/little"
"${big[@]}" write "$exchange/big"
(cd "$exchange/little" && ls) >"$exchange/little.list"
(cd "$exchange/big" && ls) >"$exchange/big.list"
if ! cmp -s "$exchange/little.list" "$exchange/big.list"; then
  echo "FAILED: the two builds wrote different sets of images:" >&2
  diff "$exchange/little.list" "$exchange/big.list" >&2 || true
  exit 1
fi
[ -s "$exchange/little.list" ] || { echo "FAILED: no images were written" >&2; exit 1; }
while read -r image; do
  cmp "$exchange/little/$image" "$exchange/big/$image" ||
    { echo "FAILED: $image differs between the two byte orders" >&2; exit 1; }
done <"$exchange/little.list"
echo "$(wc -l <"$exchange/little.list") images byte-identical"
"$native" read "$exchange/big"
"${big[@]}" read "$exchange/little"
echo "big-endian target passed"
