#!/usr/bin/env bash
# Lays out the user's simulated bench on first use, as the installed suite's
# does (data/bench/prepare-bench.sh): a copy of the default bench whose module
# flashes already record their module type and hold a default bitstream at
# position 0, as modules leave the factory. Prints the bench file.
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${XDG_DATA_HOME:-$HOME/.local/share}/korvella/bench
RUXFLASH="$bin/ruxflash" sh "$root/data/bench/prepare-bench.sh" "$dir"
