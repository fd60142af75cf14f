#!/usr/bin/env bash
# Code size of the library's own objects in firmware builds made by run.sh.
#
#   tests/baremetal/code_size.sh [--max-text BYTES] BUILD_DIR...
#
# For each build directory prints, in bytes:
#  - objects: text, data and bss summed over the members of
#    libbaremetal_files.a (arm-none-eabi-size), the figure the budget holds to;
#  - linked: what of those objects the firmware test keeps after
#    --gc-sections and the merging of template copies (from its link map);
#  - the ten largest symbols of the archive.
# With --max-text, fails when the objects' text of any directory given is
# larger than BYTES.
set -euo pipefail

max_text=""
if [ "${1:-}" = "--max-text" ]; then
  max_text=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--max-text BYTES] BUILD_DIR..." >&2; exit 2; }

status=0
for dir in "$@"; do
  archive="$dir/baremetal_files/libbaremetal_files.a"
  map="$dir/firmware_test.map"
  [ -f "$archive" ] || { echo "no library archive at $archive" >&2; exit 2; }
  read -r text data bss < <(arm-none-eabi-size -t "$archive" | awk 'END { print $1, $2, $3 }')
  echo "== $(basename "$dir"): the library's objects (${archive#"$dir"/})"
  printf '  objects: text %6d  data %4d  bss %4d\n' "$text" "$data" "$bss"
  if [ -f "$map" ]; then
    # Input sections of the library that the memory map lists under an output
    # section; the name of a long input section stands on a line of its own.
    awk '
      function hex(s,   v, i) {
        v = 0
        s = tolower(s)
        sub(/^0x/, "", s)
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return v
      }
      /^Linker script and memory map/ { started = 1; next }
      !started { next }
      /^[^ ]/ { out = $1; next }
      /libbaremetal_files\.a\(/ {
        size = hex($(NF - 1))
        if (out ~ /^\.(data|tdata)/) data += size
        else if (out ~ /^\.(bss|tbss)/) bss += size
        else if (out ~ /^\.(text|rodata|ARM\.extab|ARM\.exidx|init_array|fini_array)/) text += size
      }
      END { printf "  linked:  text %6d  data %4d  bss %4d\n", text, data, bss }
    ' "$map"
  fi
  echo "  largest symbols:"
  arm-none-eabi-nm --size-sort -S -C "$archive" 2>/dev/null | awk 'NF >= 4' | sort -k2,2r | sed -n 1,10p |
    while read -r _ size _ name; do printf '    %5d  %.110s\n' "$((16#$size))" "$name"; done
  if [ -n "$max_text" ] && [ "$text" -gt "$max_text" ]; then
    echo "  OVER BUDGET: text $text > $max_text bytes"
    status=1
  fi
done
exit $status
