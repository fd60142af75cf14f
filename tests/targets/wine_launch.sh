#!/usr/bin/env bash
# Runs a Windows test program under Wine, as CTest's command:
#
#   tests/targets/wine_launch.sh WINE PROGRAM [ARGS...]
#
# On a busy machine Wine now and then fails to start a program at all: it
# exits with a failure before the program printed a byte. Every test program
# prints before its first check (GoogleTest's "Running main()"), so a run
# that failed having printed nothing is started again, twice at most, and
# the retry is said on stderr. A run that printed anything keeps its status.
set -u
wine=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
for attempt in 1 2 3; do
  status=0
  "$wine" "$@" >"$out" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ]; then
    cat "$out"
    exit "$status"
  fi
  echo "wine_launch: $(basename "$1") exited with status $status before printing anything (run $attempt of 3)" >&2
done
exit "$status"
