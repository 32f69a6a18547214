#!/usr/bin/env bash
# The built torvex as a process: environment, descriptors, exit statuses, and
# torvex-cui on the same directory.
# usage: app_process_test.sh TORVEX TORVEX_CUI VERSION
set -uo pipefail

tool=$1
cui=$2
version=$3
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

check "version" "torvex $version|0" "$("$tool" --version)|$?"

# TORVEX_DIR unset: the directory is made in HOME, private.
home=$work/home
mkdir "$home"
out=$(env -u TORVEX_DIR HOME="$home" TZ=Asia/Tokyo "$tool" start --at "2026-01-05 09:00" a 2>&1)
check "start in HOME" "0|Started timer 1 with tags a at 2026-01-05 09:00." "$?|$out"
check "modes" "700 700" "$(stat -c %a "$home/.torvex" "$home/.torvex/data" | tr '\n' ' ' | sed 's/ $//')"
# Local time from TZ: 09:00 in Tokyo is midnight UTC; torvex-cui reads it.
check "torvex-cui reads it" "@1: inc 20260105T000000Z # a" \
  "$(TORVEX_DIR=$home/.torvex "$cui" ls)"

# Results on standard output, messages on standard error.
TORVEX_DIR=$home/.torvex "$tool" strat >"$work/out" 2>"$work/err"
check "unknown command" "2||torvex: unknown command \"strat\"
Did you mean \"start\"? Run \"torvex help\" for the list of commands." \
  "$?|$(cat "$work/out")|$(cat "$work/err")"

# Colour: not on a pipe, always when asked, never with NO_COLOR.
esc=$(printf '\033')
TERM=xterm TORVEX_DIR=$home/.torvex "$tool" log all >"$work/out" 2>&1
check "no colour in a pipe" "0|no" "$?|$(grep -q "$esc" "$work/out" && echo yes || echo no)"
TORVEX_DIR=$home/.torvex "$tool" log all --color=always >"$work/out" 2>&1
check "colour when asked" "yes" "$(grep -q "$esc" "$work/out" && echo yes || echo no)"
NO_COLOR=1 TORVEX_DIR=$home/.torvex "$tool" log all --color=always >"$work/out" 2>&1
check "NO_COLOR wins" "no" "$(grep -q "$esc" "$work/out" && echo yes || echo no)"

# Output that cannot be written is a failure, said on standard error.
TORVEX_DIR=$home/.torvex "$tool" log all >/dev/full 2>"$work/err"
check "log > /dev/full" "2|torvex: write standard output: no space left on device" \
  "$?|$(cat "$work/err")"
"$tool" --version >/dev/full 2>"$work/err"
check "--version > /dev/full" "2|torvex: write standard output: no space left on device" \
  "$?|$(cat "$work/err")"

finish
