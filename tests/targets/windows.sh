#!/usr/bin/env bash
# The library's host tooling and the vlfs tool on Windows: cross-builds
# tests/targets/windows with mingw-w64, runs its tests under Wine (the
# codec's, the runtime's and the inspection's unit tests and
# host_interface_test), then runs the Windows vlfs.exe beside this machine's
# vlfs on the same files: images, listings, file contents, extracted trees
# and edited images must be the same bytes, and failures must give the same
# exit status.
#
#   tests/targets/windows.sh --native-tool VLFS [--build-dir DIR]
#
# VLFS is this machine's vlfs; DIR (default build/windows at the repository's
# root) holds the cross build, a Wine prefix of its own and the compared
# files. Wine runs without a display; its own messages are silenced.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build="$repo/build/windows"
native=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --native-tool) native=$2; shift 2 ;;
    *) echo "usage: $0 --native-tool VLFS [--build-dir DIR]" >&2; exit 2 ;;
  esac
done
[ -n "$native" ] || { echo "usage: $0 --native-tool VLFS [--build-dir DIR]" >&2; exit 2; }
native=$(realpath "$native")
mkdir -p "$build"
build=$(realpath "$build")
cmake=${CMAKE:-cmake}
ctest="$(dirname "$cmake")/ctest"
[ -x "$ctest" ] || ctest=ctest
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The prefix's server outlives the programs; this run ends the one it used.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "=== cross build for x86_64-w64-mingw32 in $build"
# No build type: unoptimised and without debug information, the quickest to
# build; the tests are small enough to run quickly all the same.
"$cmake" -S "$here/windows" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE= \
  "-DCMAKE_TOOLCHAIN_FILE=$repo/cmake/toolchains/x86_64-w64-mingw32.cmake" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
"$cmake" --build "$build" --parallel 2

echo "=== Wine $(wine --version) in $WINEPREFIX"
wine cmd /c exit 0 >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }

echo "=== unit and host interface tests under Wine"
"$ctest" --test-dir "$build" --output-on-failure

echo "=== vlfs.exe against $native"
windows=(wine "$build/baremetal_files/tools/vlfs.exe")
work="$build/compare"
rm -rf "$work"
mkdir -p "$work/files/levels/world 1" "$work/files/baremetal" "$work/files/empty dir"
cp -r "$repo/tests/baremetal/firmware/data/." "$work/files/"
printf 'line one\r\nline two\n' >"$work/files/crlf.txt"
printf '' >"$work/files/levels/world 1/empty.bin"
head -c 70000 "$repo/tests/baremetal/firmware/data/levels/world1/tiles.bin" >"$work/files/baremetal/blob.bin"
cd "$work"

# Runs `vlfs ARGS` on both sides into win.<name>/native.<name> (stdout) and
# compares them; both must exit with `status`.
same() {
  local name=$1 status=$2
  shift 2
  local got=0
  "${windows[@]}" "$@" >"win.$name" 2>"win.$name.err" || got=$?
  [ "$got" -eq "$status" ] || { echo "FAILED: vlfs.exe $* exited with $got, not $status" >&2; cat "win.$name.err" >&2; exit 1; }
  got=0
  "$native" "$@" >"native.$name" 2>/dev/null || got=$?
  [ "$got" -eq "$status" ] || { echo "FAILED: vlfs $* exited with $got, not $status" >&2; exit 1; }
  cmp "win.$name" "native.$name" || { echo "FAILED: vlfs.exe $* printed something else" >&2; exit 1; }
}

"${windows[@]}" pack files win.vlfs >/dev/null
"$native" pack files native.vlfs >/dev/null
cmp win.vlfs native.vlfs || { echo "FAILED: the packed images differ" >&2; exit 1; }
same ls 0 ls native.vlfs
same ls-l 0 ls -l native.vlfs
same json 0 ls --json native.vlfs
same info 0 info native.vlfs
same check 0 check native.vlfs
while read -r path; do
  same cat 0 cat native.vlfs "$path"
  cmp "win.cat" "files/$path" || { echo "FAILED: vlfs.exe cat $path" >&2; exit 1; }
done <native.ls

"${windows[@]}" extract win.vlfs win.out
"$native" extract native.vlfs native.out
diff -r win.out native.out || { echo "FAILED: the extracted trees differ" >&2; exit 1; }
same extract-again 1 extract native.vlfs native.out

cp native.vlfs win.edit.vlfs
cp native.vlfs native.edit.vlfs
for edit in "put @ files/crlf.txt save/crlf.txt" "mv @ config/settings.ini config/old.ini" \
  "rm @ levels/world1/map.txt"; do
  read -r command _ rest <<<"$edit"
  # shellcheck disable=SC2086
  "${windows[@]}" "$command" win.edit.vlfs $rest
  # shellcheck disable=SC2086
  "$native" "$command" native.edit.vlfs $rest
  cmp win.edit.vlfs native.edit.vlfs || { echo "FAILED: the images differ after $command" >&2; exit 1; }
done
# Saves that fail (a missing directory, a directory in the file's place)
# fail alike and leave nothing behind.
mkdir "a dir"
same save-missing 1 pack files missing/out.vlfs
same save-over-dir 1 pack files "a dir"
ls -a >listing
grep -q vlfs-tmp listing && { echo "FAILED: temporary files were left behind" >&2; exit 1; }
[ -z "$(ls -A "a dir")" ] || { echo "FAILED: a failed save wrote into the directory in its way" >&2; exit 1; }

head -c 100 native.vlfs >short.vlfs
same short 1 check short.vlfs
same missing 1 cat native.vlfs no/such/file
same usage 2 frobnicate
echo "Windows target passed"
