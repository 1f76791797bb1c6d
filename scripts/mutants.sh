#!/usr/bin/env bash
# Breaks the critical guards listed in scripts/mutants.list, one at a time, in a
# scratch copy of the sources, and runs the tests that must notice each break.
# A break the tests let through (a survivor) fails the script.
#
#   bash scripts/mutants.sh                 # every entry of the list
#   bash scripts/mutants.sh NAME...         # only these entries
#   bash scripts/mutants.sh --list          # the entries' names and what each breaks
#
# The copy and its build live in build-mutants/ (RUX_MUTANTS_DIR), apart from
# build/, so the working tree is never changed; the first run builds the named
# targets from scratch (the compiler cache helps), later runs only what a break
# touches. Exit status: 0 every break caught, 1 a survivor or an entry that no
# longer applies or builds, 2 wrong use or tests that fail without any break.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
list=${RUX_MUTANTS_LIST:-$root/scripts/mutants.list}
work=${RUX_MUTANTS_DIR:-$root/build-mutants}
jobs=${RUX_JOBS:-$(nproc)}
timeout=${RUX_MUTANTS_TIMEOUT:-300}

die() { echo "mutants: $*" >&2; exit 2; }

# ---------------------------------------------------------------- the list
names=() files=() finds=() replaces=() targets=() tests=() whys=()

add_entry() {
  [ -n "$name" ] || return 0
  [ -n "$file" ] && [ -n "$find" ] && [ -n "$target" ] && [ -n "$test" ] ||
    die "$list: entry '$name' needs file, find, targets and tests"
  names+=("$name") files+=("$file") finds+=("$find") replaces+=("$replace")
  targets+=("$target") tests+=("$test") whys+=("$why")
}

read_list() {
  local line key value lineno=0
  name="" file="" find="" replace="" target="" test="" why=""
  while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    case "$line" in
      '' | '#'*) continue ;;
      '['*']')
        add_entry
        name=${line#[} name=${name%]} file="" find="" replace="" target="" test="" why=""
        continue ;;
    esac
    [[ "$line" == *=* ]] || die "$list:$lineno: expected 'key = value'"
    [ -n "$name" ] || die "$list:$lineno: a key before the first [name]"
    key=${line%%=*} key=${key//[[:space:]]/}
    value=${line#*=} value=${value# }
    case "$key" in
      file) file=$value ;;
      find) find=$value ;;
      replace) replace=$value ;;
      targets) target=$value ;;
      tests) test=$value ;;
      why) why=$value ;;
      *) die "$list:$lineno: unknown key '$key'" ;;
    esac
  done <"$list"
  add_entry
}

[ -f "$list" ] || die "no list $list"
read_list

if [ "${1:-}" = "--list" ]; then
  for i in "${!names[@]}"; do printf '%-34s %s\n' "${names[$i]}" "${whys[$i]}"; done
  exit 0
fi
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi

chosen=()
if (($#)); then
  for wanted in "$@"; do
    found=""
    for i in "${!names[@]}"; do [ "${names[$i]}" = "$wanted" ] && chosen+=("$i") && found=1; done
    [ -n "$found" ] || die "no entry '$wanted' in $list (see --list)"
  done
else
  chosen=("${!names[@]}")
fi

# ---------------------------------------------------------------- the copy
src=$work/src
build=$src/build  # inside the copy, as build/ is in the sources: the compiler cache then serves both
mkdir -p "$src"
# Tracked and new files as they are in the working tree; a file whose contents
# did not change keeps its time, so that the build redoes only what changed.
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
  while IFS= read -r -d '' f; do
    [ -f "$root/$f" ] || continue
    if ! cmp -s "$root/$f" "$src/$f"; then
      mkdir -p "$src/$(dirname "$f")"
      cp "$root/$f" "$src/$f"
    fi
  done

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null

all_targets=()
for i in "${chosen[@]}"; do read -r -a t <<<"${targets[$i]}"; all_targets+=("${t[@]}"); done
mapfile -t all_targets < <(printf '%s\n' "${all_targets[@]}" | sort -u)

build_targets() { cmake --build "$build" -j "$jobs" --target "$@" >"$work/build.log" 2>&1; }
run_tests() { (cd "$build" && ctest -R "$1" --timeout "$timeout" -j "$jobs" >"$work/test.log" 2>&1); }
count_tests() { (cd "$build" && ctest -N -R "$1" | sed -n 's/^Total Tests: //p'); }

# Exact replacement of the one place the text occurs; 1 when it is not there
# exactly once (the entry no longer fits the code).
apply_break() {
  FIND=$2 REPLACE=$3 perl -0777 -i -pe '
    BEGIN { ($f, $r) = ($ENV{FIND}, $ENV{REPLACE}); s/\\n/\n/g for $f, $r; }
    $n = () = /\Q$f\E/g;
    if ($n != 1) { print STDERR "found $n times\n"; exit 1; }
    s/\Q$f\E/$r/;' "$1"
}

echo "mutants: building ${all_targets[*]} in $build"
build_targets "${all_targets[@]}" || { tail -30 "$work/build.log" >&2; die "the unbroken sources do not build"; }
for i in "${chosen[@]}"; do
  [ "$(count_tests "${tests[$i]}")" -gt 0 ] || die "entry '${names[$i]}': no test matches '${tests[$i]}'"
  run_tests "${tests[$i]}" || { tail -30 "$work/test.log" >&2; die "entry '${names[$i]}': its tests fail without any break"; }
done

# ---------------------------------------------------------------- the breaks
survivors=() broken_entries=()
for i in "${chosen[@]}"; do
  name=${names[$i]} file=$src/${files[$i]}
  [ -f "$file" ] || { echo "  $name: no file ${files[$i]}"; broken_entries+=("$name"); continue; }
  saved=$(mktemp)
  cp "$file" "$saved"
  if ! apply_break "$file" "${finds[$i]}" "${replaces[$i]}" 2>"$work/apply.log"; then
    echo "  $name: STALE, the text to replace is not in ${files[$i]} once ($(cat "$work/apply.log"))"
    broken_entries+=("$name")
  else
    read -r -a t <<<"${targets[$i]}"
    if ! build_targets "${t[@]}"; then
      echo "  $name: DOES NOT BUILD with the break (see $work/build.log)"
      broken_entries+=("$name")
    elif run_tests "${tests[$i]}"; then
      echo "  $name: SURVIVED - ${whys[$i]}"
      survivors+=("$name")
    else
      failed=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (.*$/\1/p' "$work/test.log" | head -3 | paste -sd, -)
      echo "  $name: caught by ${failed:-the tests}"
    fi
  fi
  # Back as it was, with a new time so that the next build takes it.
  cp "$saved" "$file"
  rm -f "$saved"
done
build_targets "${all_targets[@]}" || true

echo "mutants: ${#chosen[@]} breaks, ${#survivors[@]} survived, ${#broken_entries[@]} entries to fix"
if ((${#survivors[@]} || ${#broken_entries[@]})); then
  ((${#survivors[@]})) && echo "survivors: ${survivors[*]}" >&2
  ((${#broken_entries[@]})) && echo "entries that no longer apply: ${broken_entries[*]}" >&2
  exit 1
fi
