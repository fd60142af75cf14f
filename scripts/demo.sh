#!/usr/bin/env bash
# Sets up, builds, and runs the example on the bundled sample files: the
# directory examples/assets is packed into an image, mounted, and listed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release
cmake --build --preset release --target pack_and_list
build/release/examples/pack_and_list examples/assets
