#!/usr/bin/env bash
# Checks that the library's folders stack: each may include only the layers
# below it (and the public headers in include/).
#   image     <- standard library only
#   platform  <- standard library and the host's system headers only
#   mounted   <- image, platform
#   host      <- image, platform, mounted
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
  case $1 in
    image) echo "image" ;;
    platform) echo "platform" ;;
    mounted) echo "image platform mounted" ;;
    host) echo "image platform mounted host" ;;
  esac
}

status=0
for layer in image platform mounted host; do
  ok=$(allowed "$layer")
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$text")
    folder=${target%%/*}
    [ "$folder" = "$target" ] && continue  # a public header (vlfs.h, vlfs_host.hpp)
    if [[ " $ok " != *" $folder "* ]]; then
      echo "$file:$line: the $layer layer includes $target, from a layer above it"
      status=1
    fi
  done < <(grep -n '#include "' src/"$layer"/* || true)
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
