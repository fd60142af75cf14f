#!/usr/bin/env bash
# Lists the symbols a static library defines outside a project namespace,
# other than the flat interface's C functions (and the lambdas inside them)
# and what the compiler and the C++ library emit; exits non-zero when there
# is any.
#   scripts/check_symbols.sh LIBRARY.a
set -euo pipefail
lib=${1:?usage: $0 LIBRARY.a}
project='(10vlfs_image|12vlfs_mounted|13vlfs_platform|9vlfs_host|4vlfs)'
library='(St|S[tsaido]|9__gnu_cxx|10__cxxabiv1|6__pstl)'
stray=$(nm --defined-only "$lib" | awk 'NF == 3 && $2 ~ /[TtDdBbRrWwVv]/ { print $3 }' |
  # C functions of the flat interface, and what the compiler names itself
  grep -v -E '^(vlfs_[a-z_]+|_GLOBAL__.*|_sub_[ID]_.*|DW\.ref\..*|\.L.*|__odr_asan\..*|__asan_.*)$' |
  grep -v -E '^_Z[0-9]+__static_initialization_and_destruction' |
  # names in a project namespace, or in the C++ library's
  grep -v -E "^_ZZ?N?K?$project" | grep -v -E "^_ZZ?N?K?$library" |
  # operators new and delete, type information and virtual tables
  grep -v -E '^_Z(nw|dl|na|da|TI|TS|TV|GV|Th|Tv)' |
  # statics and lambdas inside the flat interface's functions
  grep -v -E '^_ZZ[0-9]+vlfs_[a-z_]+E' || true)
if [ -n "$stray" ]; then
  echo "symbols outside a project namespace:"
  c++filt <<<"$stray" | sort -u | sed 's/^/  /'
  exit 1
fi
echo "symbols: every internal symbol of $(basename "$lib") is inside a project namespace"
