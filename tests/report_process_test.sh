#!/usr/bin/env bash
# torvex report and torvex export as processes, on the example data: the
# README shows what they print, so the README is checked against them; and a
# reader that goes away early ends the report quietly.
# usage: report_process_test.sh TORVEX SOURCE_DIR
set -uo pipefail

tool=$1
src=$2
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

# A copy: readers keep their cache of file summaries beside data/, and the
# source tree stays as it is.
cp -r "$src/examples" "$work/examples"
export TZ=Europe/Berlin LC_ALL=C.UTF-8 TORVEX_DIR=$work/examples
unset COLUMNS NO_COLOR

# The block of README.md that follows the line "$ COMMAND...", up to the
# closing fence or the next command.
readme_block() {
  awk -v cmd="$1" '
    found && (/^```/ || /^\$ /) { exit }
    found { print }
    $0 == "$ " cmd { found = 1 }
  ' "$src/README.md"
}

for args in "report 2026-11-30..2026-12-01" \
            "report 2026-11-30..2026-12-01 --by tag --format csv" \
            "export 2026-12-01 --format csv"; do
  want=$(readme_block "TORVEX_DIR=examples TZ=Europe/Berlin torvex $args")
  # shellcheck disable=SC2086  # the arguments are words on purpose
  got=$("$tool" $args 2>&1 | tr -d '\r')
  check "README: torvex $args" "$want" "$got"
  [[ -n $want ]] || check "README shows torvex $args" "a block" "none"
done

# Many rows into a reader that reads one line: no message, the report ends.
big=$work/big
mkdir -p "$big/data"
for m in 01 02 03 04 05 06 07 08 09 10 11 12; do
  for d in $(seq 10 28); do
    for t in $(seq 1 20); do
      printf 'inc 2026%s%sT08%02d00Z - 2026%s%sT08%02d30Z # t%s\n' "$m" "$d" "$t" "$m" "$d" "$t" "$t"
    done
  done >"$big/data/2026-$m.data"
done
first=$(TORVEX_DIR=$big "$tool" report all --by day,tag 2>"$work/err" | head -n 1)
check "report | head -1" "all time, by day, tag|" "$first|$(cat "$work/err")"
first=$(TORVEX_DIR=$big "$tool" export all --format csv 2>"$work/err" | head -n 1)
check "export | head -1" "id,start,end,seconds,running,tags"$'\r'"|" "$first|$(cat "$work/err")"
lines=$(TORVEX_DIR=$big "$tool" export all --format csv | wc -l)
check "export of every timer" "$((12 * 19 * 20 + 1))" "$lines"

finish
