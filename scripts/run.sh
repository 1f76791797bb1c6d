#!/usr/bin/env bash
# Sets up, builds, and starts the flash programming utility on the simulated bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
bin=${RUX_BUILD_DIR:-$root/build}/bin

export RUX_BENCH=${RUX_BENCH:-$(bash "$root/scripts/prepare-bench.sh" "$bin")}
export RUX_TIM_PATH=${RUX_TIM_PATH:-$root/data/tim}
bash "$root/scripts/seed-registry.sh" "$bin"
echo "run: bench $RUX_BENCH (switch power with: $bin/ruxbench power $RUX_BENCH 0 off;" \
     "unplug the USB carrier with: $bin/ruxbench usb $RUX_BENCH 0 off)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting RuxFlashUtil on a virtual X display (xvfb-run)" >&2
  exec xvfb-run -a "$bin/RuxFlashUtil"
fi
exec "$bin/RuxFlashUtil"
