#!/usr/bin/env bash
# torvex merge-file by hand and as git's merge driver of month files.
# usage: merge_file_test.sh TORVEX
set -uo pipefail

tool=$(realpath "$1")
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

# git without the user's or the system's configuration.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null HOME=$work
g() { git -c user.name=t -c user.email=t@example.invalid -c init.defaultBranch=main "$@"; }

l1='inc 20261222T080000Z - 20261222T090000Z # a'
l2='inc 20261222T090000Z # b'

# By hand: the result is written over OURS, the decisions on standard error.
printf '%s\n%s\n' "$l1" "$l2" >"$work/base"
printf '%s\n%s\n' "$l1" 'inc 20261222T090000Z - 20261222T110000Z # b' >"$work/ours"
printf '%s\n%s\n' "$l1" 'inc 20261222T090000Z - 20261222T100000Z # b c' >"$work/theirs"
"$tool" merge-file "$work/base" "$work/ours" "$work/theirs" >"$work/out" 2>"$work/err"
check "merge-file: status and output" "0|" "$?|$(cat "$work/out")"
check "merge-file: result" "$l1
inc 20261222T090000Z - 20261222T100000Z # b c" "$(cat "$work/ours")"
check "merge-file: decision" "torvex: merged $work/ours: 20261222T090000Z: ended at \
20261222T110000Z in ours and at 20261222T100000Z in theirs; the earlier end kept" \
  "$(cat "$work/err")"

# A line that does not read: nothing written, status 2.
printf '%s\ninc 2026122XT000000Z\n' "$l1" >"$work/bad"
cp "$work/ours" "$work/ours.before"
"$tool" merge-file "$work/base" "$work/ours" "$work/bad" 2>"$work/err"
check "merge-file: bad line" "2|same" \
  "$?|$(cmp -s "$work/ours" "$work/ours.before" && echo same)"
check "merge-file: bad line named" "yes" \
  "$(grep -q "$work/bad line 2: " "$work/err" && echo yes)"
"$tool" merge-file "$work/base" "$work/ours" "$work/missing" 2>/dev/null
check "merge-file: missing file" "2" "$?"

# As git's merge driver: two branches change one timer and add others.
repo=$work/repo
g init -q "$repo"
mkdir "$repo/data"
printf '%s\n%s\n' "$l1" "$l2" >"$repo/data/2026-12.data"
echo '*.data merge=torvex' >"$repo/.gitattributes"
g -C "$repo" config merge.torvex.driver "$tool merge-file %O %A %B"
g -C "$repo" add -A && g -C "$repo" commit -qm base
g -C "$repo" checkout -qb other
printf '%s\n%s\n%s\n' "$l1" 'inc 20261222T090000Z - 20261222T100000Z # b' \
  'inc 20261222T100000Z # other' >"$repo/data/2026-12.data"
g -C "$repo" commit -qam other
g -C "$repo" checkout -q main
printf '%s\n%s\n%s\n' "$l1" 'inc 20261222T090000Z - 20261222T103000Z # b x' \
  'inc 20261222T103000Z # main' >"$repo/data/2026-12.data"
g -C "$repo" commit -qam main
g -C "$repo" merge -q --no-edit other >"$work/out" 2>&1
st=$?
check "git merge: clean" "0" "$st"
check "git merge: merged file" "$l1
inc 20261222T090000Z - 20261222T100000Z # b x
inc 20261222T100000Z - 20261222T103000Z # other
inc 20261222T103000Z # main" "$(cat "$repo/data/2026-12.data")"
check "git merge: decisions said" "2" "$(grep -c '^torvex: merged ' "$work/out")"

finish
