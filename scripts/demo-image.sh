#!/usr/bin/env bash
# Prepares a module flash image offline with ruxflash: create it, program a sample
# bitstream and a data block, list the table.
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
work=${RUX_DEMO_DIR:-$HOME/.local/share/korvella/demo}
mkdir -p "$work"
image=$work/module.img
if [ ! -x "$bin/ruxflash" ]; then
  echo "run: ruxflash is not built yet" >&2
  exit 1
fi
rm -f "$image"
"$bin/ruxflash" image create "$image" --size-exp 25
for f in "$root"/data/bitstreams/*.bit; do
  "$bin/ruxflash" image program "$image" "$f" --position 0 --version 1.0 --comment "sample bitstream" --yes
  break
done
for f in "$root"/data/bitstreams/*.dat; do
  "$bin/ruxflash" image program "$image" "$f" --position 1 --mode optimized --type data --comment "sample data" --yes
  break
done
"$bin/ruxflash" image list "$image"
echo "The image is $image"
