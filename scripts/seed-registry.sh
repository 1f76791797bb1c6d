#!/usr/bin/env bash
# Writes the registry values a first run needs, only where they are absent: a
# user's own values are never overwritten.
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/.." && pwd)
reg="$bin/ruxreg"
manager='HKLM\SOFTWARE\Korvella\RUX8002\RuxFFManager'
program='HKLM\SOFTWARE\Korvella\RUX8002\RuxFlashUtil'

"$reg" add "$manager" /v BitstreamPath /t REG_SZ /d "$root/data/bitstreams" /missing >/dev/null
# Safe mode on: the default bitstream of RUX4xx modules is protected.
"$reg" add "$program" /v RUX4xxSafe /t REG_BINARY /d 01 /missing >/dev/null
help=$(ls "$root"/flashutil/help/*.html "$root"/data/help/*.html 2>/dev/null | head -n 1 || true)
if [ -n "$help" ]; then
  "$reg" add "$program" /v Help /t REG_SZ /d "$help" /missing >/dev/null
fi
