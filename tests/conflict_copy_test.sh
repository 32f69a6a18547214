#!/usr/bin/env bash
# Conflict copies of file-sync tools: not read as data by either tool, named
# by torvex check, warned of by every torvex command, folded back by torvex
# resolve.
# usage: conflict_copy_test.sh TORVEX TORVEX_CUI
set -uo pipefail

tool=$1
cui=$2
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"
export TZ=UTC TORVEX_DIR=$work/d

# Two machines both started a timer while apart; Syncthing kept one month
# file and left the other beside it, and Dropbox a copy of another month.
mkdir -p "$work/d/data"
month='inc 20261222T080000Z - 20261222T090000Z # a
inc 20261222T090000Z # laptop'
copy='inc 20261222T080000Z - 20261222T090000Z # a shared
inc 20261222T093000Z # desktop'
printf '%s\n' "$month" >"$work/d/data/2026-12.data"
syncthing='2026-12.sync-conflict-20261222-101500-ABCD123.data'
printf '%s\n' "$copy" >"$work/d/data/$syncthing"
printf 'inc 20261130T080000Z - 20261130T090000Z # nov\n' >"$work/d/data/2026-11.data"
dropbox="2026-11 (Laptop's conflicted copy 2026-12-22).data"
printf 'inc 20261130T100000Z - 20261130T110000Z # late\n' >"$work/d/data/$dropbox"

# Neither tool reads them as data: the numbers are those of the month files.
check "torvex-cui ls" "@3: inc 20261130T080000Z - 20261130T090000Z # nov
@2: inc 20261222T080000Z - 20261222T090000Z # a
@1: inc 20261222T090000Z # laptop" "$("$cui" ls)"
"$cui" stop
check "torvex-cui stop: the month file's timer" "inc 20261222T090000Z - " \
  "$(tail -1 "$work/d/data/2026-12.data" | cut -c1-23)"
check "the copy untouched" "$copy" "$(cat "$work/d/data/$syncthing")"

# Every torvex command warns, each copy named with its month file.
"$tool" log all >/dev/null 2>"$work/err"
check "warning" "torvex: warning: data/$dropbox is a conflict copy of data/2026-11.data left by a \
file-sync tool; its timers are not read: run torvex resolve to fold it in
torvex: warning: data/$syncthing is a conflict copy of data/2026-12.data left by a file-sync \
tool; its timers are not read: run torvex resolve to fold it in" "$(cat "$work/err")"

# check names them.
"$tool" check >"$work/out" 2>/dev/null
check "check: status" "1" "$?"
check "check: names the copies" "2" "$(grep -c 'is a conflict copy of' "$work/out")"

# resolve folds each in, keeps both versions, removes the copy.
stopped=$(cat "$work/d/data/2026-12.data")
"$tool" resolve >"$work/out" 2>&1
check "resolve: status" "0" "$?"
check "resolve: the month file" "inc 20261222T080000Z - 20261222T090000Z # a shared
$(tail -1 <<<"$stopped")
inc 20261222T093000Z # desktop" "$(cat "$work/d/data/2026-12.data")"
check "resolve: the copies are gone" "2026-11.data 2026-12.data" \
  "$(cd "$work/d/data" && echo *)"
check "resolve: backup of the month file" "$stopped" \
  "$(cat "$work/d/data-backups/2026-12.data")"
check "resolve: backup of the copy" "$copy" "$(cat "$work/d/data-backups/$syncthing")"
check "resolve: says what it did" "yes" \
  "$(grep -q "^Folded $syncthing into 2026-12.data: 1 timer added, 1 changed" "$work/out" &&
    echo yes)"
"$tool" resolve >"$work/out" 2>&1
check "resolve again: nothing to do" "0|No conflict copies in $work/d/data/." \
  "$?|$(cat "$work/out")"
# (The timer stopped above ran until now, so check may find it long: only
# the copies must be gone from what it reports.)
"$tool" check >"$work/out" 2>/dev/null
check "check after resolve: no copy named" "0" "$(grep -c 'conflict cop' "$work/out")"

finish
