#!/usr/bin/env bash
# Lays out the user's simulated bench on first use: a copy of the default bench
# whose module flashes already record their module type and hold a default
# bitstream at position 0, as modules leave the factory. Prints the bench file.
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${XDG_DATA_HOME:-$HOME/.local/share}/korvella/bench
bench=$dir/default.bench
mkdir -p "$dir/images"
[ -f "$bench" ] || cp "$root/data/bench/default.bench" "$bench"

# image, size exponent, module description, factory bitstream
factory=(
  "rux402.img 25 RUX402 counter_rux402.bit"
  "rux412.img 24 RUX412 fir_rux412.bit"
  "rux400usb.img 24 RUX400 loopback_rux402.bit"
)
for line in "${factory[@]}"; do
  read -r image exp module bitstream <<<"$line"
  target=$dir/images/$image
  [ -f "$target" ] && continue
  type=$(sed -n 's/^TimType *= *//p' "$root/data/tim/$module.tim" | head -n 1)
  "$bin/ruxflash" image create "$target.new" --size-exp "$exp" >/dev/null
  "$bin/ruxflash" image program "$target.new" "$root/data/bitstreams/$bitstream" --position 0 \
      --version 1.0 --comment "Factory default bitstream" --module-type "$type" --yes >/dev/null
  mv "$target.new" "$target"
  # Its table journal belongs to the image under its final name.
  if [ -e "$target.new.tables" ]; then mv "$target.new.tables" "$target.tables"; fi
done
echo "$bench"
