#!/usr/bin/env bash
# Kills the built tool with SIGKILL at random moments while it changes a
# month file of 100,000 timers, then runs another command and a listing:
# no timer and no other line may be lost from data/ (the backups not
# counted), and the listing must succeed.
# usage: kill_test.sh TORVEX_CUI [RUNS] [TORVEX]
# Without RUNS (or with it empty), as many runs as fit in some 20 seconds,
# from 10 to 60. With TORVEX, torvex add, which inserts a line into the
# middle of the file, and torvex undo, which takes back the newest add (a
# rewrite that removes its line, read from the end of the undo journal), are
# among the commands killed.
set -uo pipefail

tool=$1
runs=${2:-}
torvex=${3:-}
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

export TZ=UTC
d=$work/d
mkdir -p "$d/data"
month=$(date +%Y-%m)
file=$d/data/$month.data

# 100,000 ended timers 15 seconds apart from the first of the month, the
# last one running, and a note between them.
awk -v ym="${month/-/}" '
  function stamp(t) {
    return sprintf("%s%02dT%02d%02d%02dZ", ym, 1 + int(t / 86400), int(t % 86400 / 3600),
                   int(t % 3600 / 60), t % 60)
  }
  BEGIN {
    for (i = 0; i < 100000; i++) {
      if (i == 50000) print "a note between the timers"
      if (i < 99999) print "inc " stamp(i * 15) " - " stamp(i * 15 + 10) " # w" i % 7
      else print "inc " stamp(i * 15) " # w"
    }
  }' >"$file"

# Last month's file with CR alone for line ends: read as one line (one
# timer), which no command may rewrite, so that none of the lines other
# programs see in it is lost.
prev=$(date -d "$(date +%Y-%m-01) -1 day" +%Y-%m)
cr_file=$d/data/$prev.data
printf 'inc %s01T090000Z - %s01T100000Z # a\rinc %s02T090000Z - %s02T100000Z # b\r' \
  "${prev/-/}" "${prev/-/}" "${prev/-/}" "${prev/-/}" >"$cr_file"
cp "$cr_file" "$work/cr"

export LC_ALL=C
# What must stay: the start of every timer, and every other line.
keys() {  # keys FILE...: one line per timer start or other line, sorted
  awk '/^inc [0-9]/ { print substr($0, 1, 20); next } { print }' "$@" | sort -u
}
keys "$file" >"$work/keep"
check "the fixture" "100001" "$(wc -l <"$work/keep" | tr -d ' ')"

# How long a rewrite of the file takes here: the kills fall within it.
begin=$(date +%s%N)
TORVEX_DIR=$d "$tool" tag 1 w >/dev/null
span_ms=$((($(date +%s%N) - begin) / 1000000 + 5))
if [ -z "$runs" ]; then
  runs=$((20000 / (span_ms * 3)))
  [ "$runs" -le 60 ] || runs=60
  [ "$runs" -ge 10 ] || runs=10
fi

commands=("start" "stop" "tag 1 k" "untag 1 k" "tag 50000 x" "untag 50000 w1")
if [ -n "$torvex" ]; then
  # Two seconds in the gap after the 1,000th timer of the month, 04:10:11
  # on its first day: each time it is added, the next add overlaps it and
  # is refused.
  from="$month-01T04:10:11Z"
  to="$month-01T04:10:13Z"
  commands+=("add $from..$to k" "undo")
fi
# Runs one command: torvex for add and undo, else torvex-cui.
run() {
  if [ "$1" = add ] || [ "$1" = undo ]; then
    TORVEX_DIR=$d XDG_CONFIG_HOME=$work/no-config "$torvex" "$@"
  else
    TORVEX_DIR=$d "$tool" "$@"
  fi
}
backups_checked=0
# Checks every file in data-backups/ but what a backup writes before its
# rename: the month file's backup holds every line kept, the CR file's is
# that file as it was; there is no other.
backups_whole() {  # backups_whole WHEN
  local b name
  for b in "$d"/data-backups/*; do
    [ -e "$b" ] || continue
    name=${b##*/}
    case $name in
      "$month.data")
        keys "$b" >"$work/backup"
        check "$1: lines missing from the backup" "0" \
          "$(comm -23 "$work/keep" "$work/backup" | wc -l | tr -d ' ')"
        ;;
      "$prev.data") check "$1: the CR file's backup" "" "$(cmp "$b" "$work/cr" 2>&1)" ;;
      *) check "$1: a backup of no data file" "" "$name" ;;
    esac
    backups_checked=$((backups_checked + 1))
  done
}
killed=0
finished=0
lost_total=0
for i in $(seq 1 "$runs"); do
  # shellcheck disable=SC2206  # the command words are split on purpose
  victim=(${commands[RANDOM % ${#commands[@]}]})
  # shellcheck disable=SC2206
  next=(${commands[RANDOM % ${#commands[@]}]})
  run "${victim[@]}" >/dev/null 2>&1 &
  pid=$!
  delay=$((RANDOM % span_ms))
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ $? -eq 137 ]; then killed=$((killed + 1)); else finished=$((finished + 1)); fi
  # Every backup is replaced whole or not at all: a copy of its file as it
  # was before some command, with every line of it.
  backups_whole "run $i, ${victim[*]} killed"

  run "${next[@]}" >/dev/null 2>"$work/err"
  rc=$?
  [ $rc -eq 0 ] || [ $rc -eq 2 ] || echo "run $i: ${next[*]} ended with $rc: $(cat "$work/err")"
  if [ $rc -eq 0 ]; then
    check "run $i: no new content left behind by ${next[*]}" "" \
      "$(find "$d/data" -name '.*.torvex-tmp')"
  fi
  backups_whole "run $i, ${victim[*]} killed, then ${next[*]}"
  TORVEX_DIR=$d "$tool" ls >"$work/ls" 2>"$work/err"
  check "run $i: ls after ${victim[*]} killed and ${next[*]}" "0 " "$? $(cat "$work/err")"
  keys "$d"/data/*.data >"$work/now"
  lost=$(comm -23 "$work/keep" "$work/now" | wc -l | tr -d ' ')
  lost_total=$((lost_total + lost))
  check "run $i: lines lost after ${victim[*]} killed and ${next[*]}" "0" "$lost"
done

# The added timer is there once, in its place: after the 1,000th timer of
# the month, however often add was killed or refused.
if [ -n "$torvex" ]; then
  run add "$from..$to" k >/dev/null 2>&1
  added="inc ${month/-/}01T041011Z - ${month/-/}01T041013Z # k"
  check "the added timer, once" "1" "$(grep -cxF "$added" "$file")"
  check "in its place" "$added" "$(grep -xF -A1 "inc ${month/-/}01T041000Z - ${month/-/}01T041010Z # w6" "$file" | tail -1)"
fi

# The timer of the CR file is the oldest: a tag of it is refused, and the
# file is as it was after every run.
oldest=$(TORVEX_DIR=$d "$tool" ls | head -1 | sed 's/^@\([0-9]*\):.*/\1/')
TORVEX_DIR=$d "$tool" tag "$oldest" x >/dev/null 2>"$work/err"
check "a tag of the CR file's timer" "2 panic: rewrite $d/data/$prev.data: line 1 holds a line break (CR) before its end; it is not rewritten, so that no line after the break is lost" \
  "$? $(cat "$work/err")"
check "the CR file is as it was" "" "$(cmp "$cr_file" "$work/cr" 2>&1)"

echo "$runs runs (a rewrite takes about $span_ms ms): $killed killed mid-command," \
  "$finished had ended; lines lost from data/: $lost_total; backups checked whole: $backups_checked"

# A start whose running timer is in last month's file: a new line in this
# month's file and a rewrite of last month's. Killed at any moment, then a
# listing (which changes nothing) and another command of either tool: either
# nothing started, or the new timer runs and the old one is stopped at its
# start; no line is lost, and the backups are whole.
d2=$work/d2
mkdir -p "$d2/data"
two=$d2/data/$prev.data
awk -v ym="${prev/-/}" '
  function stamp(t) {
    return sprintf("%s%02dT%02d%02d%02dZ", ym, 1 + int(t / 86400), int(t % 86400 / 3600),
                   int(t % 3600 / 60), t % 60)
  }
  BEGIN {
    for (i = 0; i < 99999; i++) print "inc " stamp(i * 15) " - " stamp(i * 15 + 10) " # w"
    print "inc " stamp(99999 * 15) " # old"
  }' >"$two"
cp "$two" "$work/two"
keys "$two" >"$work/two-keep"
old_start=$(tail -1 "$two" | cut -c1-20)
new_month=$d2/data/$month.data
two_next=("tag 1 k" "tag 2 k" "stop" "start")
if [ -n "$torvex" ]; then two_next+=("torvex tag 2 k" "torvex stop --force" "torvex start k --force"); fi
two_runs=${2:-10}
two_killed=0
two_pending=0
for i in $(seq 1 "$two_runs"); do
  rm -rf "$d2/data-backups" "$d2/start-pending" "$d2/undo-journal" "$new_month"
  cp "$work/two" "$two"
  TORVEX_DIR=$d2 "$tool" start >/dev/null 2>&1 &
  pid=$!
  delay=$((RANDOM % span_ms))
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ $? -ne 137 ] || two_killed=$((two_killed + 1))
  [ ! -e "$d2/start-pending" ] || two_pending=$((two_pending + 1))
  at="start across two files, run $i"
  # Timer 1 is the new timer once its line is there, else the old one.
  first=$old_start
  if [ -s "$new_month" ]; then first=$(head -c 20 "$new_month"); fi
  pending=$(ls "$d2/start-pending" 2>/dev/null)
  TORVEX_DIR=$d2 "$tool" ls 2>&1 | tail -1 >"$work/first"
  check "$at: timer 1 listed" "@1: $first" "$(cut -c1-24 "$work/first")"
  check "$at: ls leaves the record" "$pending" "$(ls "$d2/start-pending" 2>/dev/null)"
  # shellcheck disable=SC2206  # the command words are split on purpose
  next=(${two_next[RANDOM % ${#two_next[@]}]})
  if [ "${next[0]}" = torvex ]; then
    TORVEX_DIR=$d2 XDG_CONFIG_HOME=$work/no-config "$torvex" "${next[@]:1}" >/dev/null 2>"$work/err"
  else
    TORVEX_DIR=$d2 "$tool" "${next[@]}" >/dev/null 2>"$work/err"
  fi
  rc=$?
  at="$at, then ${next[*]}"
  # torvex warns on standard error of the long-running timer; torvex-cui
  # says nothing.
  if [ "${next[0]}" = torvex ]; then
    check "$at: status ($(cat "$work/err"))" "0" "$rc"
  else
    check "$at: status" "0 " "$rc $(cat "$work/err")"
  fi
  check "$at: no record left" "" "$(ls "$d2/start-pending" 2>/dev/null)"
  check "$at: lines lost" "0" "$(comm -23 "$work/two-keep" <(keys "$two") | wc -l | tr -d ' ')"
  # The old timer is stopped where the first new timer starts, if there is
  # one; else it runs on, or the next command stopped it.
  old=$(grep "^$old_start" "$two")
  new_start=$(grep -m1 '^inc ' "$new_month" 2>/dev/null | cut -c5-20)
  if [ -n "$new_start" ]; then
    [[ $old =~ ^$old_start\ -\ $new_start\ \#\ old(\ k)?$ ]]
    check "$at: the old timer stopped at the new one's start ($new_start): $old" "0" "$?"
  else
    [[ $old =~ ^$old_start(\ -\ [0-9TZ]+)?\ \#\ old(\ k)?$ ]]
    check "$at: the old timer, nothing started: $old" "0" "$?"
  fi
  # Last month's file is backed up whole (before the stop, or before the
  # next command's change); this month's holds the new timer alone.
  for b in "$d2"/data-backups/*; do
    [ -e "$b" ] || continue
    case ${b##*/} in
      "$prev.data")
        check "$at: the backup of last month's file, whole" "0 100000" \
          "$(comm -23 "$work/two-keep" <(keys "$b") | wc -l | tr -d ' ') $(wc -l <"$b" | tr -d ' ')"
        ;;
      "$month.data") check "$at: the backup of this month's file" "1" "$(grep -c '^inc ' "$b")" ;;
      *) check "$at: a backup of no data file" "" "${b##*/}" ;;
    esac
    backups_checked=$((backups_checked + 1))
  done
done
echo "start across two files: $two_runs runs, $two_killed killed mid-command," \
  "$two_pending between its two changes; backups checked whole in all: $backups_checked"

# torvex status killed while it builds and writes the cache of file
# summaries (file-summaries, beside data/): afterwards every command says
# what it says without the cache, whatever the kill left.
if [ -n "$torvex" ]; then
  d3=$work/d3
  mkdir -p "$d3/data"
  # A century of months, a timer a day.
  awk -v dir="$d3/data" 'BEGIN {
    for (y = 1900; y < 2000; y++) for (m = 1; m <= 12; m++) {
      f = sprintf("%s/%04d-%02d.data", dir, y, m)
      for (i = 1; i <= 28; i++) printf "inc %04d%02d%02dT090000Z - %04d%02d%02dT100000Z # w\n", y, m, i, y, m, i > f
      close(f)
    }
  }' 
  # Files changed in the last two seconds are not taken into the cache.
  sleep 2.1
  want=$(TORVEX_DIR=$d3 "$torvex" status 2>&1)
  rm -f "$d3/file-summaries"
  begin=$(date +%s%N)
  TORVEX_DIR=$d3 "$torvex" status >/dev/null 2>&1
  cache_ms=$((($(date +%s%N) - begin) / 1000000 + 2))
  cache_killed=0
  for i in $(seq 1 10); do
    rm -f "$d3/file-summaries"
    TORVEX_DIR=$d3 "$torvex" status >/dev/null 2>&1 &
    pid=$!
    delay=$((RANDOM % cache_ms))
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ $? -ne 137 ] || cache_killed=$((cache_killed + 1))
    check "status killed while writing the cache, run $i: status after it" "$want" \
      "$(TORVEX_DIR=$d3 "$torvex" status 2>&1)"
    check "status killed while writing the cache, run $i: a cache once more" "yes" \
      "$([ -s "$d3/file-summaries" ] && echo yes)"
    check "status killed while writing the cache, run $i: status from it" "$want" \
      "$(TORVEX_DIR=$d3 "$torvex" status 2>&1)"
  done
  TORVEX_DIR=$d3 "$torvex" stop >/dev/null 2>&1
  check "the cache's leftovers go with the next writer" "" \
    "$(find "$d3" -maxdepth 1 -name 'file-summaries.tmp-*')"
  echo "status writing the cache: 10 runs, $cache_killed killed mid-command"
fi
finish
