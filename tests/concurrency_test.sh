#!/usr/bin/env bash
# Many processes of the built tool on one data directory at once: the
# directory lock must keep every line and every tag, and a listing taken while
# writers run must never meet a half-written file.
# usage: concurrency_test.sh TORVEX_CUI
set -uo pipefail

tool=$1
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"
commands=0

procs=8
per=25
readers=4

stamp='[0-9]{8}T[0-9]{6}Z'

# reader DIR N: lists N times; prints every line that is not a listing line,
# and the status of every listing that did not end with 0.
reader() {
  local i st
  for i in $(seq 1 "$2"); do
    TORVEX_DIR=$1 "$tool" ls 2>&1 | grep -Ev "^@[0-9]+: inc $stamp( - $stamp)?( # .*)?$"
    st=("${PIPESTATUS[@]}")
    [ "${st[0]}" -eq 0 ] || echo "ls ended with ${st[0]}"
  done
}

# starter DIR N: starts N timers one after the other; prints what any run
# wrote and the status of every run that did not end with 0. So does tagger.
starter() {
  local i
  for i in $(seq 1 "$2"); do
    TORVEX_DIR=$1 "$tool" start 2>&1 || echo "start ended with $?"
  done
}

tagger() {  # tagger DIR TIMER N: tags timer TIMER with n<TIMER>x<i>, i from 1 to N
  local i
  for i in $(seq 1 "$3"); do
    TORVEX_DIR=$1 "$tool" tag "$2" "n$2x$i" 2>&1 || echo "tag ended with $?"
  done
}

# Starts from 8 processes at once, with listings alongside.
d=$work/starts
mkdir -p "$d/data"
for p in $(seq 1 $procs); do
  starter "$d" $per >"$work/start.$p" &
done
for p in $(seq 1 $readers); do
  reader "$d" $per >"$work/read.start.$p" &
done
wait
commands=$((commands + procs * per + readers * per))

check "starts all succeeded" "" "$(cat "$work"/start.*)"
check "listings alongside the starts" "" "$(cat "$work"/read.start.*)"
lines=$(cat "$d"/data/*.data)
check "timer lines" "$((procs * per))" "$(printf '%s\n' "$lines" | grep -c '^inc ')"
check "every line is a whole timer line" "" \
  "$(printf '%s\n' "$lines" | grep -Ev "^inc $stamp( - $stamp)?$")"
check "one timer runs" "1" "$(printf '%s\n' "$lines" | grep '^inc ' | grep -vc ' - ')"
check "the running one is the last" "" "$(printf '%s\n' "$lines" | tail -1 | grep ' - ')"
listed=$(TORVEX_DIR=$d "$tool" ls)
check "all listed" "$((procs * per))" "$(printf '%s\n' "$listed" | grep -c '^@')"

# Tags on 8 different timers from 8 processes at once, with listings alongside.
d=$work/tags
mkdir -p "$d/data"
for i in $(seq 1 $procs); do
  echo "inc 2026120${i}T090000Z - 2026120${i}T100000Z"
done >"$d/data/2026-12.data"
for p in $(seq 1 $procs); do
  tagger "$d" "$p" $per >"$work/tag.$p" &
done
for p in $(seq 1 $readers); do
  reader "$d" $per >"$work/read.tag.$p" &
done
wait
commands=$((commands + procs * per + readers * per))

check "tags all succeeded" "" "$(cat "$work"/tag.*)"
check "listings alongside the tags" "" "$(cat "$work"/read.tag.*)"
listed=$(TORVEX_DIR=$d "$tool" ls)
for p in $(seq 1 $procs); do
  i=$((procs + 1 - p))
  want="@$p: inc 2026120${i}T090000Z - 2026120${i}T100000Z #"
  for t in $(seq 1 $per); do want="$want n${p}x$t"; done
  check "timer $p keeps every tag" "$want" "$(printf '%s\n' "$listed" | grep "^@$p: ")"
done

# A writer that starts while data/ does not exist yet takes the lock all the
# same: while another program holds it and creates data/ with a running
# timer, the start waits, then stops that timer and adds its own.
d=$work/nodata
mkdir -p "$d"
month=$(date +%Y-%m)
earlier=$(date -u -d '-1 hour' +%Y%m%dT%H%M%SZ)
flock -x "$d" sh -c "sleep 1; mkdir '$d/data'; echo 'inc $earlier' >'$d/data/$month.data'" &
holder=$!
sleep 0.3
TORVEX_DIR=$d "$tool" start >"$work/nodata.out" 2>&1 || echo "start ended with $?" >>"$work/nodata.out"
wait "$holder"
commands=$((commands + 1))
check "a start from before data/ appeared waited for the lock" "" "$(cat "$work/nodata.out")"
lines=$(grep '^inc ' "$d/data/$month.data")
check "... and stopped the timer made meanwhile" "2 timers, 1 running" \
  "$(grep -c . <<<"$lines") timers, $(grep -vc ' - ' <<<"$lines") running"
check "... which it found first" "inc $earlier - " "$(head -1 <<<"$lines" | cut -c1-23)"

echo "$commands commands run at once"
finish
