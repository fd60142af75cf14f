#!/usr/bin/env bash
# Sets up, builds the vlfs tool and the examples, and runs them on the bundled
# sample files: examples/assets is packed into an image, listed and checked;
# then a C program mounts the image, reads a file, writes and renames a save
# file, and exports the new image, which is listed again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vlfs save_game
out=build/release/demo
mkdir -p "$out"
vlfs=build/release/tools/vlfs
set -x
"$vlfs" pack examples/assets "$out/assets.img"
"$vlfs" ls -l "$out/assets.img"
"$vlfs" check "$out/assets.img"
build/release/examples/save_game "$out/assets.img" "$out/saved.img"
"$vlfs" ls "$out/saved.img"
