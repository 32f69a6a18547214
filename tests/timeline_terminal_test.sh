#!/usr/bin/env bash
# torvex timeline on a real terminal: tmux runs it in windows of 80 and 120
# columns, and what the terminal shows (with its colours) is checked: the
# chart takes the width it has, each tag has its colour, and neither
# NO_COLOR nor a pipe gets any.
#
# usage: timeline_terminal_test.sh TORVEX
# Without tmux the test is skipped (exit 77), except with CI=true, where that
# is a failure.
set -uo pipefail

tool=${1:?usage: timeline_terminal_test.sh TORVEX}
if ! command -v tmux >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "tmux is missing (scripts/deps installs it)" >&2
    exit 1
  fi
  echo "skipped: no tmux" >&2
  exit 77
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/torvex-timeline.XXXXXX")
runs=0
sock=
cleanup() {
  [ -z "$sock" ] || tmux -S "$sock" kill-server 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/data"
cat >"$scratch/data/2026-12.data" <<'EOF'
inc 20261221T080000Z - 20261221T090000Z # alpha
inc 20261221T091000Z - 20261221T110000Z # beta
inc 20261222T120000Z - 20261222T133000Z # alpha
EOF

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run WIDTH COMMAND: runs COMMAND in a window of WIDTH columns of a tmux
# server of its own, and waits for it to end.
run() {
  runs=$((runs + 1))
  sock=$scratch/tmux.$runs.sock
  LC_ALL=C.UTF-8 tmux -u -S "$sock" -f /dev/null new-session -d -x "$1" -y 30 -s t \
    "$2; tmux -S '$sock' wait-for -S finished; sleep 60"
  timeout 20 tmux -S "$sock" wait-for finished
}

# show WIDTH ENV... -- ARGS...: runs torvex in a tmux window of WIDTH columns
# and prints the screen, with its SGR attributes, to the file
# $scratch/screen; the plain text to $scratch/text.
show() {
  local width=$1
  shift
  local -a envs=()
  while [ "$1" != -- ]; do
    envs+=("$1")
    shift
  done
  shift
  local cmd
  cmd=$(printf '%q ' env -u NO_COLOR TORVEX_DIR="$scratch" TZ=Europe/Berlin LC_ALL=C.UTF-8 \
    "${envs[@]}" "$tool" "$@")
  if ! run "$width" "$cmd"; then
    fail "torvex did not finish in the window"
    return
  fi
  tmux -S "$sock" capture-pane -p -e -t t >"$scratch/screen"
  tmux -S "$sock" capture-pane -p -t t | sed 's/ *$//' >"$scratch/text"
  tmux -S "$sock" kill-server
}

# The widest line of a file, in columns.
widest() {
  LC_ALL=C.UTF-8 wc -L <"${1:-$scratch/text}"
}

esc=$'\e'
show 120 -- timeline 2026-12-21..2026-12-22
w=$(widest)
{ [ "$w" -gt 80 ] && [ "$w" -le 120 ]; } || fail "at 120 columns the widest line is $w"$'\n'"$(cat "$scratch/text")"
grep -q "${esc}\[34m" "$scratch/screen" || fail "alpha is not blue on the terminal"
grep -q "${esc}\[33m" "$scratch/screen" || fail "beta is not yellow on the terminal"
grep -q '^Mon 2026-12-21  ' "$scratch/text" || fail "no row of Monday"$'\n'"$(cat "$scratch/text")"
grep -q '^Mon 2026-12-21 .* 2:50$' "$scratch/text" || fail "no day total of 2:50"
grep -q '^total .* 4:20$' "$scratch/text" || fail "no total of 4:20"$'\n'"$(cat "$scratch/text")"
grep -q '█ alpha  ▓ beta' "$scratch/text" || fail "no legend"$'\n'"$(cat "$scratch/text")"

show 80 -- timeline 2026-12-21..2026-12-22
w=$(widest)
{ [ "$w" -gt 70 ] && [ "$w" -le 80 ]; } || fail "at 80 columns the widest line is $w"$'\n'"$(cat "$scratch/text")"

show 120 NO_COLOR=1 -- timeline 2026-12-21..2026-12-22
if grep -q "${esc}\[[0-9;]*3[0-9]m\|${esc}\[7" "$scratch/screen"; then
  fail "NO_COLOR=1 still gives colour"$'\n'"$(cat -v "$scratch/screen")"
fi
grep -q '█ alpha  ▓ beta' "$scratch/text" || fail "no legend without colour"

show 120 -- timeline 2026-12-21..2026-12-22 --color=never
if grep -q "${esc}\[[0-9;]*3[0-9]m" "$scratch/screen"; then fail "--color=never gives colour"; fi

# In a pipe: no colour, and 80 columns whatever the terminal has.
cmd=$(printf '%q ' env -u NO_COLOR -u COLUMNS TORVEX_DIR="$scratch" TZ=Europe/Berlin \
  LC_ALL=C.UTF-8 "$tool" timeline 2026-12-21..2026-12-22)
run 120 "$cmd | cat > '$scratch/piped'" || fail "the piped run did not finish"
if grep -q "$esc" "$scratch/piped"; then fail "a pipe gets escape sequences"; fi
w=$(widest "$scratch/piped")
{ [ "$w" -gt 70 ] && [ "$w" -le 80 ]; } || fail "in a pipe the widest line is $w"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "timeline on a terminal: ok"
