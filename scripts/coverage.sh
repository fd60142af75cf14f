#!/usr/bin/env bash
# Line and branch coverage of the library's sources (src/) by the unit and
# tool tests: a clang build with source-based coverage in build/coverage,
# the tests run once, and llvm-cov's report per file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang-14 llvm-14
build=build/coverage
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVLFS_BUILD_EXAMPLES=OFF -DVLFS_INSTALL=OFF >/dev/null
cmake --build "$build" -j2
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
# One profile per process (%p): the tests fork children and run the tool.
LLVM_PROFILE_FILE="$PWD/$build/profiles/%p.profraw" ctest --test-dir "$build" -L 'unit|tool' -j2 \
  --output-on-failure >"$build/ctest.log" || { tail -30 "$build/ctest.log"; exit 1; }
# A process stopped by a file size limit leaves a broken profile; the
# others still count.
llvm-profdata-14 merge -sparse --failure-mode=all "$build"/profiles/*.profraw -o "$build/coverage.profdata"
objects=()
for exe in "$build"/tests/*_test "$build"/tests/tool/tool_test "$build"/tools/vlfs; do
  [ -x "$exe" ] && objects+=(-object "$exe")
done
llvm-cov-14 report --instr-profile="$build/coverage.profdata" "${objects[@]:1}" \
  --ignore-filename-regex='/(tests|tools|fuzz|bench|examples|usr)/' "$PWD/src"
