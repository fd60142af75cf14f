#!/usr/bin/env bash
# Writes the results of one benchmark run into docs/performance.md, between
# its "bench:begin" and "bench:end" markers: the machine, the date, and the
# table of rows from the TSV that vlfs_bench --tsv wrote.
#   bench/report.sh RESULTS.tsv docs/performance.md
set -euo pipefail
tsv=$1
doc=$2

section=$(mktemp)
trap 'rm -f "$section"' EXIT
{
  echo "<!-- bench:begin (written by bench/report.sh; edits here are overwritten) -->"
  echo
  hypervisor=$(lscpu | sed -n 's/^Hypervisor vendor: *//p' | head -1)
  echo "Measured $(date -u +%Y-%m-%d) on $(lscpu | sed -n 's/^Model name: *//p' | head -1)" \
       "${hypervisor:+(a $hypervisor guest) }with $(nproc) cores and" \
       "$(free -g | awk '/^Mem:/ {print $2}') GiB of memory; Linux $(uname -r)," \
       "$(getconf GNU_LIBC_VERSION), GCC $(c++ -dumpfullversion), -O2."
  echo
  echo "| Row | Compared with | Library | Comparison | Unit | Ratio | Target | |"
  echo "|---|---|---:|---:|---|---:|---:|---|"
  awk -F'\t' 'NR > 1 {
      printf "| %s | %s | %s | %s | %s | %.3f | <= %s | %s |\n", $2, $3, $4, $5, $6, $7, $8, $9
  }' "$tsv"
  echo
  echo "![Ratios of the run above against their targets](performance.png)"
  echo
  echo "<!-- bench:end -->"
} > "$section"

# Everything before the begin marker, the new section, everything after the
# end marker.
awk -v section="$section" '
  /<!-- bench:begin/ { while ((getline line < section) > 0) print line; skipping = 1; next }
  /<!-- bench:end -->/ { skipping = 0; next }
  !skipping { print }
' "$doc" > "$doc.new"
mv "$doc.new" "$doc"
