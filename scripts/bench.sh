#!/usr/bin/env bash
# Runs the benchmarks and publishes them: installs what they need, builds the
# library and bench/ optimised (-O2, no sanitizers), runs every row, and
# writes the table into docs/performance.md and the plot to
# docs/performance.png. Arguments go to the benchmark program (for example
# --quick, or the names of groups of rows). Takes two to three minutes and
# needs about 10 GB of free memory for the 1,000,000-file images.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh libphysfs-dev squashfs-tools gnuplot-nox zip
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVLFS_BUILD_BENCH=ON
# vlfs_bench runs vlfs_bench_no_spare (the library built without the spare
# image) for one memory row; building the first builds both.
cmake --build "$build" --target vlfs_bench
status=0
"$build/bench/vlfs_bench" --tsv "$build/results.tsv" "$@" || status=$?
# A run that stopped on an error (status 2) publishes nothing.
[ "$status" -le 1 ] || exit "$status"
bench/report.sh "$build/results.tsv" docs/performance.md
gnuplot -e "tsv='$build/results.tsv'; png='docs/performance.png'" bench/plot.gp
echo "docs/performance.md and docs/performance.png updated"
exit "$status"
