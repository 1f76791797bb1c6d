#!/bin/sh
# Lays out a simulated bench in FOLDER: a copy of the default bench beside this
# script, whose module flashes already record their module type and hold a
# default bitstream at position 0, as modules leave the factory. What is there
# already (the bench file, an image) is kept. Prints the bench file.
#
# Usage: sh prepare-bench.sh FOLDER
# The module descriptions and bitstreams are those beside this folder (tim/,
# bitstreams/); RUXFLASH names the ruxflash to use (default: the one on the PATH).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=$(dirname "$here")
ruxflash=${RUXFLASH:-ruxflash}
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: sh prepare-bench.sh FOLDER" >&2
  exit 2
fi
dir=$1
if ! command -v "$ruxflash" >/dev/null 2>&1; then
  echo "prepare-bench.sh: $ruxflash not found (install the suite, or name it in RUXFLASH)" >&2
  exit 1
fi
mkdir -p "$dir/images"
bench=$dir/default.bench
[ -f "$bench" ] || cp "$here/default.bench" "$bench"

# image, size exponent, module description, factory bitstream: as default.bench lists them
while read -r image exp module bitstream; do
  target=$dir/images/$image
  [ -f "$target" ] && continue
  type=$(sed -n 's/^TimType *= *//p' "$data/tim/$module.tim" | head -n 1)
  if [ -z "$type" ]; then
    echo "prepare-bench.sh: $data/tim/$module.tim names no module type" >&2
    exit 1
  fi
  "$ruxflash" image create "$target.new" --size-exp "$exp" --force >/dev/null
  "$ruxflash" image program "$target.new" "$data/bitstreams/$bitstream" --position 0 \
      --version 1.0 --comment "Factory default bitstream" --module-type "$type" --yes >/dev/null
  mv "$target.new" "$target"
  # Its table journal belongs to the image under its final name.
  if [ -e "$target.new.tables" ]; then mv "$target.new.tables" "$target.tables"; fi
done <<EOF
rux402.img 25 RUX402 counter_rux402.bit
rux412.img 24 RUX412 fir_rux412.bit
rux400usb.img 24 RUX400 loopback_rux402.bit
EOF
echo "$bench"
