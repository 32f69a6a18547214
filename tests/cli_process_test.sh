#!/usr/bin/env bash
# Runs the built tool as a process: exit statuses, what reaches standard
# output and standard error, and the files left behind.
# usage: cli_process_test.sh TORVEX_CUI EXAMPLES_DIR
set -uo pipefail

tool=$1
examples=$2
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

run() {  # run DIR ARGS...: sets out, err, rc
  local d=$1
  shift
  out=$(TORVEX_DIR=$d "$tool" "$@" 2>"$work/err")
  rc=$?
  err=$(cat "$work/err")
}

# The shipped example lists as the README shows.
run "$examples" ls
check "example ls" "0
@5: inc 20261130T083000Z - 20261130T121500Z # torvex \"code-review\"
@4: inc 20261130T130000Z - 20261130T171000Z # torvex planning
@3: inc 20261201T081500Z - 20261201T113000Z # planning
@2: inc 20261201T120000Z - 20261201T160500Z # torvex \"bug-fixing\" release
@1: inc 20261222T080000Z # torvex" "$rc
$out"

# No argument: usage on standard error, status 2.
out=$("$tool" 2>"$work/err"); rc=$?
check "no argument status" "2" "$rc"
check "no argument usage" "usage: torvex-cui COMMAND [NUMBER] [TAG...]" "$(head -1 "$work/err")"

# A number that is not one fails before anything is read, whatever the word.
d=$work/t1
mkdir -p "$d/data"
for word in ls start nonsense; do
  run "$d" "$word" 1x
  check "bad number $word" "2||panic: timer number: parsing \"1x\": invalid syntax" "$rc|$out|$err"
done
run "$d" tag 99999999999999999999
check "out of range" "2|panic: timer number: parsing \"99999999999999999999\": value out of range" "$rc|$err"
check "nothing written" "" "$(ls "$d/data")"

# start, start, stop, tag, untag on a fresh directory.
run "$d" start
check "start" "0||" "$rc|$out|$err"
run "$d" start 1 ignored tags
check "start with ignored arguments" "0||" "$rc|$out|$err"
check "ignored arguments are no tags" "" "$(grep -e ignored -e tags "$d/data/"*.data)"
run "$d" stop
check "stop" "0||" "$rc|$out|$err"
run "$d" tag 2 "two words" plain plain
check "tag" "0||" "$rc|$out|$err"
run "$d" untag 1 nothing
check "untag of a tag the timer lacks" "0||" "$rc|$out|$err"
run "$d" ls
check "lines" "2" "$(wc -l <"$d/data/"*.data | tr -d ' ')"
check "listing numbers" "@2|@1" "$(printf '%s\n' "$out" | cut -d: -f1 | paste -sd'|')"
check "tags written" '# "two words" plain' "$(head -1 "$d/data/"*.data | grep -o '# .*')"
check "both ended" "2" "$(printf '%s\n' "$out" | grep -c ' - ')"
check "backup made" "yes" "$([ -f "$d/data-backups/$(ls "$d/data")" ] && echo yes)"

# Invalid numbers for tag and untag.
before=$(cat "$d/data/"*.data)
for args in "tag 9 x" "tag 0 x" "untag -1 x" "tag"; do
  # shellcheck disable=SC2086
  run "$d" $args
  check "invalid id: $args" "2||panic: Invalid Timer Id" "$rc|$out|$err"
done
check "invalid ids changed nothing" "$before" "$(cat "$d/data/"*.data)"

# An unknown word or the empty word does nothing and succeeds.
for word in "" LS hello; do
  run "$d" "$word"
  check "word '$word'" "0||" "$rc|$out|$err"
done

# A listing that cannot be written is a failure, not a success.
TORVEX_DIR=$examples "$tool" ls >/dev/full 2>"$work/err"
rc=$?
check "ls to a full device" "2|panic: write standard output: no space left on device" "$rc|$(cat "$work/err")"

# A reader that goes away ends the listing quietly.
big=$work/big
mkdir -p "$big/data"
for i in $(seq 1 20000); do echo "inc 20261201T090000Z # t$i"; done >"$big/data/2026-12.data"
first=$(TORVEX_DIR=$big "$tool" ls 2>"$work/err" | head -1)
check "ls | head -1" "@20000: inc 20261201T090000Z # t1|" "$first|$(cat "$work/err")"

# A missing data directory lists nothing; start there reports the failure.
run "$work/none" ls
check "missing dir ls" "0||" "$rc|$out|$err"
run "$work/none" start
check "missing dir start" "2|panic: open $work/none/data/2026-12.data: no such file or directory" \
  "$rc|$(printf '%s' "$err" | sed 's/[0-9]\{4\}-[0-9]\{2\}\.data/2026-12.data/')"

finish
