#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang 14 (AddressSanitizer and
# UndefinedBehaviorSanitizer), writes their seed corpora, and runs each target
# for a bounded time. Exits non-zero when a target finds a crash, a leak or a
# broken invariant; the input is kept in <build>/artifacts/<target>/.
#
#   scripts/fuzz.sh                  60 s per target (what CI runs)
#   scripts/fuzz.sh 1800             1800 s per target
#   scripts/fuzz.sh 1800 calls path  only the targets named (loader, path, calls)
#
# VLFS_FUZZ_BUILD sets the build directory (default build/fuzz); the corpus
# grown by earlier runs is kept in <build>/corpus and used again.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(loader path calls)
build=${VLFS_FUZZ_BUILD:-build/fuzz}

scripts/setup.sh clang-14 libclang-rt-14-dev
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVLFS_BUILD_FUZZERS=ON \
  -DVLFS_BUILD_TESTS=OFF -DVLFS_BUILD_EXAMPLES=OFF -DVLFS_BUILD_TOOL=OFF -DVLFS_INSTALL=OFF >/dev/null
cmake --build "$build" --target fuzz_make_seeds "${targets[@]/#/fuzz_}"

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{loader,path,calls}
"$build/fuzz/fuzz_make_seeds" "$seeds"

for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/fuzz_$target.log"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$target for ${seconds} s (log: $log)"
  # -timeout flags a single input that runs for more than 30 s as a finding.
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "$seeds/$target" >"$log" 2>&1; then
    grep -E -A30 "ERROR|invariant failed|SUMMARY" "$log" | head -60
    echo "fuzz_$target FAILED; the input is in $artifacts/"
    exit 1
  fi
  # The closing line: executions, coverage (cov: edges, ft: features) and corpus.
  grep -E "^#[0-9]+[[:space:]]+DONE" "$log" | tail -1 || true
done
