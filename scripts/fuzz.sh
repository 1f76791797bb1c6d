#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each on its corpus.
#   bash scripts/fuzz.sh [--seconds N | --runs N] [--jobs N] [TARGET...]
# --seconds: time per target (default 60). --runs: that many inputs per target
# from a fixed random seed, so that the run is the same on every machine (the
# test command uses it: a pass here is a pass in CI).
# New inputs that reach new code go to $build/fuzz/corpus/TARGET (the seeds in
# fuzz/corpus/ stay as they are); a finding is saved under $build/fuzz/findings/
# and makes the script fail. Without clang or its fuzzer runtime it says so and
# does nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}
out=$build/fuzz
seconds=60
runs=
jobs=${RUX_JOBS:-$(nproc)}
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

if ! command -v clang++ >/dev/null 2>&1 || \
   ! ls "$(clang++ -print-resource-dir 2>/dev/null)"/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1; then
  echo "fuzz: clang++ or its libFuzzer runtime is missing (Debian: clang, libclang-rt-14-dev); skipped"
  exit 0
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root/fuzz" -B "$out/build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE= "${launcher[@]}" >/dev/null
cmake --build "$out/build" -j "$jobs"

if ((${#targets[@]} == 0)); then mapfile -t targets < "$out/build/fuzz-targets.txt"; fi
status=0
for t in "${targets[@]}"; do
  [ -n "$t" ] || continue
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  seeds=()
  [ -d "$root/fuzz/corpus/$t" ] && seeds=("$root/fuzz/corpus/$t")
  log=$out/$t.log
  if [ -n "$runs" ]; then
    echo "fuzz: $t for $runs inputs"
    # The seeds alone, so that inputs kept from an earlier run change nothing.
    limit=(-runs="$runs" -seed=1 -max_total_time=300)
    corpus=$(mktemp -d)
  else
    echo "fuzz: $t for ${seconds}s"
    limit=(-max_total_time="$seconds")
    corpus=$out/corpus/$t
  fi
  if "$out/build/fuzz_$t" "${limit[@]}" -print_final_stats=1 -max_len=16384 -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix="$out/findings/$t/" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$log" | tr '\n' ' ' | sed 's/^/fuzz:   /'
    echo
  else
    echo "fuzz: $t found a problem; see $log and $out/findings/$t/" >&2
    grep -E 'property failed|ERROR: AddressSanitizer|runtime error|SUMMARY' "$log" | head -5 >&2 || true
    status=1
  fi
  [ -n "$runs" ] && rm -rf "$corpus"
done
exit $status
