#!/usr/bin/env bash
# Static analysis of the library's sources (src/): clang-tidy with the checks
# of .clang-tidy, then cppcheck; then the layout of every C and C++ source
# against .clang-format. Exits non-zero on any finding. The compile
# commands come from a configure-only build directory (default build/tidy,
# or VLFS_LINT_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh clang-14 clang-tidy-14 clang-format-14 cppcheck
build=${VLFS_LINT_BUILD:-build/tidy}
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVLFS_BUILD_TESTS=OFF -DVLFS_BUILD_EXAMPLES=OFF \
  -DVLFS_BUILD_TOOL=OFF -DVLFS_INSTALL=OFF >/dev/null

echo "== clang-tidy ($(clang-tidy-14 --version | grep -o 'version [0-9.]*'))"
run-clang-tidy-14 -p "$build" -quiet "$PWD/src/.*" >"$build/clang-tidy.log" 2>&1 || {
  grep -E -A4 "(warning|error):" "$build/clang-tidy.log" | head -100
  echo "clang-tidy found problems (full output: $build/clang-tidy.log)"
  exit 1
}
echo "clang-tidy: no findings in $(grep -c '"file"' "$build/compile_commands.json") files"

# Every finding of the enabled classes fails the run; there are no
# suppressions. Only src/ is in these compile commands.
echo "== cppcheck ($(cppcheck --version))"
cppcheck --project="$build/compile_commands.json" --enable=warning,performance,portability --std=c++17 \
  --inline-suppr --error-exitcode=1 --quiet
echo "cppcheck: no findings"

echo "== layers"
scripts/check_layers.sh

echo "== clang-format ($(clang-format-14 --version | grep -o 'version [0-9.]*'))"
git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | xargs clang-format-14 --dry-run --Werror
echo "clang-format: every source laid out as .clang-format says"
