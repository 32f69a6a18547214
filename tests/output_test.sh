#!/usr/bin/env bash
# Standard output that cannot take the listing: the tool must say so with the
# failure exit, except to a reader that went away, where it ends quietly.
# usage: output_test.sh TORVEX_CUI
set -uo pipefail

tool=$1
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

# A listing of many output blocks, and one that fits in the first.
big=$work/big
mkdir -p "$big/data"
for i in $(seq 1 20000); do echo "inc 20261201T090000Z # t$i"; done >"$big/data/2026-12.data"
small=$work/small
mkdir -p "$small/data"
echo "inc 20261201T090000Z" >"$small/data/2026-12.data"
full="panic: write standard output: no space left on device"

for d in "$big" "$small"; do
  TORVEX_DIR=$d "$tool" ls >/dev/full 2>"$work/err"
  rc=$?
  check "ls > /dev/full, $(basename "$d")" "2|$full" "$rc|$(cat "$work/err")"
done

# With standard error full too, the status still tells.
TORVEX_DIR=$big "$tool" ls >/dev/full 2>/dev/full
check "both outputs full" "2" "$?"

# Standard output closed.
TORVEX_DIR=$small "$tool" ls >&- 2>"$work/err"
check "closed standard output" "2|panic: write standard output: bad file descriptor" \
  "$?|$(cat "$work/err")"

# A reader that goes away: killed by SIGPIPE, or, with SIGPIPE ignored, the
# failure exit without a word.
first=$(TORVEX_DIR=$big "$tool" ls 2>"$work/err" | head -1)
check "ls | head -1" "@20000: inc 20261201T090000Z # t1|" "$first|$(cat "$work/err")"
first=$(
  trap '' PIPE
  TORVEX_DIR=$big "$tool" ls 2>"$work/err" | head -1
  echo "${PIPESTATUS[0]}"
)
check "ls | head -1, SIGPIPE ignored" "@20000: inc 20261201T090000Z # t1
2|" "$first|$(cat "$work/err")"

# Nothing of the data changed on the way.
check "data kept" "20000" "$(wc -l <"$big/data/2026-12.data" | tr -d ' ')"
check "no backups from ls" "data" "$(ls "$big")"

finish
