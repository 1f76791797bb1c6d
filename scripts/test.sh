#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build=${RUX_BUILD_DIR:-$root/build}
# Every fuzz target briefly on its seeds, the same inputs on every machine: a
# regression of a parser shows here.
bash "$root/scripts/fuzz.sh" --runs "${RUX_FUZZ_RUNS:-5000}"
cd "$build"
ctest --output-on-failure -j "${RUX_JOBS:-$(nproc)}" --timeout 300
