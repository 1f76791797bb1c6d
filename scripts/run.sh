#!/usr/bin/env bash
# Sets up, builds and runs the main job on the simulated bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build=${RUX_BUILD_DIR:-$root/build}
exec bash "$root/scripts/demo-image.sh" "$build/bin"
