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
  # Nobody sees a virtual display: the program writes a picture of its window
  # instead, and ends once it has, unless asked to stay (--stay).
  picture=${RUX_BUILD_DIR:-$root/build}/RuxFlashUtil-window.png
  rm -f "$picture"
  quit=(--quit)
  stay="It ends once the picture is written (bash scripts/run.sh --stay keeps it running)."
  if [ "${1:-}" = "--stay" ]; then
    quit=()
    stay="It keeps running after that, with nothing on any screen: Ctrl+C ends it."
  fi
  echo "run: this machine has no display, so RuxFlashUtil runs on a virtual X display (xvfb-run)"
  echo "run: that no screen shows. Once it has found the modules it writes a picture of its"
  echo "run: main window to $picture."
  echo "run: $stay"
  (
    for _ in $(seq 300); do
      if [ -s "$picture" ]; then
        echo "run: picture of the main window: $picture"
        exit 0
      fi
      sleep 0.2
    done
  ) &
  exec xvfb-run -a "$bin/RuxFlashUtil" --screenshot "$picture" "${quit[@]}"
fi
exec "$bin/RuxFlashUtil"
