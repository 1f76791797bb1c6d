#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the tests and the simulated bench
# need and is not there yet. Safe to run again.
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config git
  zlib1g-dev libinih-dev libusb-1.0-0-dev
  libtomlplusplus-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-svg-dev
  xvfb xauth
  umockdev libumockdev-dev
  dpkg-dev file desktop-file-utils man-db groff-base lintian
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
