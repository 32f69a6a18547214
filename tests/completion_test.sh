#!/usr/bin/env bash
# Drives the completions of torvex-cui and torvex: bash as bash would
# (COMP_LINE, COMP_POINT, COMP_WORDS, COMP_CWORD), zsh on a pseudo-terminal
# (zpty), fish through `complete -C`, against fixture data directories, and
# checks exactly what they offer, in order.
#
# usage: completion_test.sh [TORVEX_CUI [COMPLETION_SCRIPT]]
#   TORVEX_CUI         the tool both completions list timers with; without it
#                      a stand-in prints the listings the tool gives for the
#                      fixtures
#   COMPLETION_SCRIPT  the bash completion of torvex-cui, by default
#                      completion/torvex-cui.bash of this checkout
# The other files default to those of this checkout: TORVEX_ZSH_COMPLETION and
# TORVEX_FISH_COMPLETION (torvex-cui), TORVEX_TOOL_BASH_COMPLETION,
# TORVEX_TOOL_ZSH_COMPLETION and TORVEX_TOOL_FISH_COMPLETION (torvex).
# TORVEX_TOOL, when set, is the torvex whose `help` and `--help` the commands
# and options offered for torvex are checked against.
# Without zsh (or its zpty module) or fish their part is skipped, except with
# CI=true, where that is a failure.

# Offers hold literal dollar signs and backslashes.
# shellcheck disable=SC2016
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool=${1:-}
script=${2:-$here/../completion/torvex-cui.bash}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/torvex-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Fixture "main": five timers over two month files, tags with a hyphen-minus,
# a colon, an equals sign, a quote, a dollar sign and non-ASCII letters. A
# directory among the data files makes the tool print a read failure on
# standard output, which is no timer. undo.data is never read.
main=$scratch/main
mkdir -p "$main/data/notes"
cat >"$main/data/2026-11.data" <<'EOF'
inc 20261130T090000Z - 20261130T120000Z # alpha "code-review"

inc 20261130T130000Z - 20261130T140000Z # beta
EOF
cat >"$main/data/2026-12.data" <<'EOF'
inc 20261201T090000Z - 20261201T100000Z # alpha a:b x=y
inc 20261222T070000Z - 20261222T075000Z # it's $cost ünï
inc 20261222T080000Z # gamma
EOF
echo 'inc 20261222T090000Z # undone' >"$main/data/undo.data"
cat >"$main/ls.expected" <<EOF
read $main//data/notes: is a directory
@5: inc 20261130T090000Z - 20261130T120000Z # alpha "code-review"
@4: inc 20261130T130000Z - 20261130T140000Z # beta
@3: inc 20261201T090000Z - 20261201T100000Z # alpha a:b x=y
@2: inc 20261222T070000Z - 20261222T075000Z # it's \$cost ünï
@1: inc 20261222T080000Z # gamma
EOF

# Fixture "other": one timer, to see that TORVEX_DIR is followed.
other=$scratch/other
mkdir -p "$other/data"
echo 'inc 20260105T100000Z # "only-here"' >"$other/data/2026-01.data"
echo '@1: inc 20260105T100000Z # "only-here"' >"$other/ls.expected"

# Fixture "home": torvex's data directory without TORVEX_DIR, $HOME/.torvex/.
home=$scratch/home
mkdir -p "$home/.torvex/data"
echo 'inc 20260210T100000Z # homemade' >"$home/.torvex/data/2026-02.data"
echo '@1: inc 20260210T100000Z # homemade' >"$home/.torvex/ls.expected"

# bin/ holds the tool; no-tool/ is a PATH without it (awk only).
mkdir -p "$scratch/bin" "$scratch/no-tool"
ln -s "$(command -v awk)" "$scratch/no-tool/awk"
if [[ -n $tool ]]; then
  [[ -x $tool ]] || { echo "not an executable: $tool" >&2; exit 2; }
  tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
  ln -s "$tool" "$scratch/bin/torvex-cui"
else
  # Builtins only: some cases run with a PATH that holds nothing but awk.
  cat >"$scratch/bin/torvex-cui" <<EOF
#!$BASH
[[ \${1-} == ls && -f \${TORVEX_DIR%/}/ls.expected ]] && printf '%s\n' "\$(<"\${TORVEX_DIR%/}/ls.expected")"
exit 0
EOF
  chmod +x "$scratch/bin/torvex-cui"
fi
export PATH="$scratch/bin:$PATH"
export TORVEX_DIR="$main/"

passed=0
failed=0
fail() {
  echo "FAIL: $1" >&2
  shift
  (($# == 0)) || printf '  %s\n' "$@" >&2
  failed=$((failed + 1))
}

# The completion must find listings as the fixtures expect them.
for dir in "$main" "$other" "$home/.torvex"; do
  got=$(TORVEX_DIR="$dir/" torvex-cui ls 2>&1)
  if [[ $got == "$(cat "$dir/ls.expected")" ]]; then
    passed=$((passed + 1))
  else
    fail "listing of fixture $dir" "expected:" "$(cat "$dir/ls.expected")" "got:" "$got"
  fi
done

# shellcheck source=../completion/torvex-cui.bash
source "$script"
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'

if [[ $(complete -p torvex-cui 2>&1) == "complete -F _torvex_cui torvex-cui" ]]; then
  passed=$((passed + 1))
else
  fail "registration" "$(complete -p torvex-cui 2>&1)"
fi

# complete_line LINE [POINT]: runs the completion function $complete_fn for
# LINE with the cursor at POINT (default: the end) and sets GOT to the offers,
# one a line.
complete_fn=_torvex_cui
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${2:-${#line}}
  local before=${line:0:COMP_POINT}
  read -ra COMP_WORDS <<<"$before"
  [[ $before == *[[:space:]] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$complete_fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]-}" \
    2>"$scratch/stderr"
  GOT=$(printf '%s\n' "${COMPREPLY[@]}")
  [[ ${#COMPREPLY[@]} -gt 0 ]] || GOT=''
  STDERR=$(<"$scratch/stderr")
}

# expect NAME LINE OFFER...: the completion of LINE offers exactly OFFER...
expect() {
  local name=$1 line=$2
  shift 2
  local want=''
  (($# == 0)) || want=$(printf '%s\n' "$@")
  complete_line "$line"
  if [[ $GOT == "$want" && -z $STDERR ]]; then
    passed=$((passed + 1))
  else
    fail "$name: [$line]" "expected: ${want//$'\n'/ }" "got:      ${GOT//$'\n'/ }" \
      ${STDERR:+"stderr: $STDERR"}
  fi
}

all_tags=(alpha code-review beta a:b x=y "it\\'s" '\$cost' ünï gamma)

# Command words.
expect "every command word" 'torvex-cui ' ls start stop tag untag
expect "command words by prefix" 'torvex-cui s' start stop
expect "one command word" 'torvex-cui un' untag
expect "no such command word" 'torvex-cui lsx'
expect "words are case-sensitive" 'torvex-cui T'
expect "nothing after ls" 'torvex-cui ls '
expect "nothing after start" 'torvex-cui start '
expect "nothing after stop and a number" 'torvex-cui stop 1 '
expect "nothing after an unknown word" 'torvex-cui frob '

# Timer numbers, newest first; the read failure line is no timer.
expect "numbers for tag" 'torvex-cui tag ' 1 2 3 4 5
expect "numbers for untag" 'torvex-cui untag ' 1 2 3 4 5
expect "numbers by prefix" 'torvex-cui tag 4' 4
expect "runs of blanks between words" $'torvex-cui \t tag  ' 1 2 3 4 5

# Tags for tag: those in the data that the timer lacks, first met first,
# quoted for the shell.
expect "tags timer 1 lacks" 'torvex-cui tag 1 ' "${all_tags[@]:0:8}"
expect "tags timer 3 lacks" 'torvex-cui tag 3 ' code-review beta "it\\'s" '\$cost' ünï gamma
expect "tags by prefix" 'torvex-cui tag 1 a' alpha a:b
expect "tags already given are left out" 'torvex-cui tag 1 beta alpha ' \
  code-review a:b x=y "it\\'s" '\$cost' ünï
expect "a number out of range gets every tag" 'torvex-cui tag 9 ' "${all_tags[@]}"
expect "a number with sign and leading zeros" 'torvex-cui tag +03 ' \
  code-review beta "it\\'s" '\$cost' ünï gamma

# Tags for untag: those of the timer.
expect "tags of timer 3" 'torvex-cui untag 3 ' alpha a:b x=y
expect "tags of timer 3 not given yet" 'torvex-cui untag 3 x=y alpha ' a:b
expect "tags of timer 2" 'torvex-cui untag 2 ' "it\\'s" '\$cost' ünï
expect "no tags for a timer out of range" 'torvex-cui untag 9 '
expect "no tags for timer 0" 'torvex-cui untag 0 '
expect "no tags for a negative number" 'torvex-cui untag -1 '
expect "no tags for a word that is no number" 'torvex-cui untag one '

# Quoting: the offer replaces only what readline replaces.
expect "backslash-escaped quote" "torvex-cui untag 2 it" "it\\'s"
expect "inside double quotes" 'torvex-cui untag 2 "it' "it's"
expect "inside single quotes" "torvex-cui untag 2 'it" "it'\\''s"
expect "dollar inside double quotes" 'torvex-cui untag 2 "$' '\$cost'
expect "dollar unquoted" 'torvex-cui untag 2 \$' '\$cost'
expect "after a colon" 'torvex-cui untag 3 a:' b
expect "after an equals sign" 'torvex-cui untag 3 x=' y
expect "a colon inside quotes is no break" 'torvex-cui untag 3 "a:' a:b
expect "non-ASCII prefix" 'torvex-cui tag 1 ü' ünï

# The cursor inside the line: only the text before it counts.
complete_line 'torvex-cui tag 1 al beta' 19
if [[ $GOT == alpha ]]; then passed=$((passed + 1)); else fail "cursor inside the line" "$GOT"; fi

# The data directory is the tool's: TORVEX_DIR is followed.
TORVEX_DIR="$other/" expect "other data directory" 'torvex-cui untag 1 ' only-here
TORVEX_DIR="$scratch/missing/" expect "missing data directory" 'torvex-cui tag '

# A path to the tool runs that tool; no tool at all offers nothing, quietly.
PATH="$scratch/no-tool" expect "tool given by path" "$scratch/bin/torvex-cui untag " 1 2 3 4 5
PATH="$scratch/no-tool" expect "no tool on PATH" 'torvex-cui tag '
PATH="$scratch/no-tool" expect "command words need no tool" 'torvex-cui st' start stop

# --- torvex ------------------------------------------------------------------
# Its completion gets numbers and tags from torvex-cui too, on the data
# directory torvex uses: TORVEX_DIR when set and not empty, else $HOME/.torvex/.
tool_bash=${TORVEX_TOOL_BASH_COMPLETION:-$here/../completion/torvex.bash}
# shellcheck source=../completion/torvex.bash
source "$tool_bash"
if [[ $(complete -p torvex 2>&1) == "complete -F _torvex torvex" ]]; then
  passed=$((passed + 1))
else
  fail "torvex: registration" "$(complete -p torvex 2>&1)"
fi
complete_fn=_torvex
commands=(status start stop add continue tag untag log edit delete check report timeline
  export merge-file import resolve sync config undo help)
periods=(today yesterday week last-week month last-month year last-year all)

expect "torvex: every command" 'torvex ' "${commands[@]}"
expect "torvex: commands by prefix" 'torvex s' status start stop sync
expect "torvex: no such command" 'torvex x'
expect "torvex: its own options" 'torvex -' --help --version --color
expect "torvex: colour modes" 'torvex --color ' auto always never
expect "torvex: colour mode after =" 'torvex --color=n' never
expect "torvex: a command after the colour mode" 'torvex --color never st' status start stop
expect "torvex: nothing after check" 'torvex check '
expect "torvex: nothing after status" 'torvex status '
expect "torvex: options of status" 'torvex status -' --format --no-wait --help --color
expect "torvex: options of add" 'torvex add -' --from --to --allow-overlap --help --color
expect "torvex: the format of status" 'torvex status --format ' json
expect "torvex: help on a command" 'torvex help e' edit export
expect "torvex: help on a topic" 'torvex help tim' timeline time
expect "torvex: help topics and commands" 'torvex help p' period

# Options of each command.
expect "torvex: options of start" 'torvex start -' --at --force --help --color
expect "torvex: options of stop" 'torvex stop --' --at --force --help --color
expect "torvex: options of log" 'torvex log -' --tag --round --no-wait --help --color
expect "torvex: options of edit" 'torvex edit 2 -' --start --end --force --help --color
expect "torvex: options of report" 'torvex report -' --by --tag --format --round --no-wait --help --color
expect "torvex: options of export" 'torvex export -' --tag --format --round --no-wait --help --color
expect "torvex: options of timeline" 'torvex timeline -' --tag --hours --help --color
expect "torvex: hours of timeline" 'torvex timeline --hours ' 0-24 8-18
expect "torvex: options of delete" 'torvex delete -' --help --color
expect "torvex: options of undo" 'torvex undo -' --list --help --color

# Nothing stale and nothing missing: the commands are those `torvex help`
# lists, in its order, and each command is offered exactly the options its
# --help names. TORVEX_TOOL is the torvex to ask; without it this part is
# skipped (a failure with CI=true).
if [[ -n ${TORVEX_TOOL-} ]]; then
  mapfile -t listed < <("$TORVEX_TOOL" help | sed -n 's/^  torvex \([a-z-]*\).*/\1/p')
  if ((${#listed[@]} > 0)) && [[ ${listed[*]} == "${commands[*]}" ]]; then
    passed=$((passed + 1))
  else
    fail "torvex: the commands of torvex help" "torvex help: ${listed[*]}" "here: ${commands[*]}"
  fi
  for c in "${listed[@]}"; do
    named=$("$TORVEX_TOOL" "$c" --help | grep -oE -- '--[a-z][a-z-]*' | LC_ALL=C sort -u)
    complete_line "torvex $c -"
    offered=$(LC_ALL=C sort <<<"$GOT")
    if [[ -n $named && $offered == "$named" ]]; then
      passed=$((passed + 1))
    else
      fail "torvex: options of $c as its --help names them" "--help: ${named//$'\n'/ }" \
        "offered: ${offered//$'\n'/ }"
    fi
  done
elif [[ ${CI:-} == true ]]; then
  fail "torvex: commands and options against the tool (CI=true: TORVEX_TOOL must be set)"
fi
expect "torvex: colour mode after a command" 'torvex log --color a' auto always
expect "torvex: no options after --" 'torvex start -- -'
expect "torvex: tags after --" 'torvex start -- -x a' alpha a:b
expect "torvex: a number after --" 'torvex untag -- 3 ' alpha a:b x=y
expect "torvex: no value offered for a time" 'torvex start --at '
expect "torvex: report formats" 'torvex report --format ' table csv json html
expect "torvex: export formats" 'torvex export all --format ' csv json ics timeclock
expect "torvex: export format after =" 'torvex export --format=i' ics
expect "torvex: report keys" 'torvex report --by ' day week month tag
expect "torvex: report keys after a comma" 'torvex report --by day,' day,week day,month day,tag
expect "torvex: report keys after = and a comma" 'torvex report --by=week,t' week,tag

# Timer numbers, newest first, for the commands that take one.
for c in continue tag untag edit delete; do
  expect "torvex: numbers for $c" "torvex $c " 1 2 3 4 5
done
expect "torvex: numbers after an option" 'torvex --color never untag ' 1 2 3 4 5
expect "torvex: nothing after the number of continue" 'torvex continue 2 '
expect "torvex: nothing after the number of delete" 'torvex delete 2 '
expect "torvex: nothing after the times of edit" 'torvex edit 2 --end now '

# Tags: every tag in use for start and --tag; tag and untag as torvex-cui.
expect "torvex: tags for start" 'torvex start ' "${all_tags[@]}"
expect "torvex: tags for start, not given yet" 'torvex start beta --at -15m alpha ' \
  code-review a:b x=y "it\\'s" '\$cost' ünï gamma
expect "torvex: tags timer 1 lacks" 'torvex tag 1 ' "${all_tags[@]:0:8}"
expect "torvex: tags of timer 3 not given yet" 'torvex untag +03 x=y ' alpha a:b
expect "torvex: no tags for a timer out of range" 'torvex untag 9 '
expect "torvex: tags for log --tag" 'torvex log --tag a' alpha a:b
expect "torvex: tags for --tag=" 'torvex log --tag=g' gamma
expect "torvex: periods after log --tag" 'torvex log --tag alpha ' "${periods[@]}"
expect "torvex: tags for a second --tag, not given yet" 'torvex report --tag alpha --tag a' a:b
expect "torvex: periods after report --tag" 'torvex report --tag alpha ' "${periods[@]}"
expect "torvex: nothing after a period and --tag" 'torvex export month --tag alpha '
expect "torvex: tags for export --tag" 'torvex export month --tag ü' ünï
expect "torvex: quoted tag" 'torvex untag 2 "it' "it's"

# Period words.
expect "torvex: periods for log" 'torvex log ' "${periods[@]}"
expect "torvex: periods for timeline" 'torvex timeline --hours 8-18 ' "${periods[@]}"
expect "torvex: periods by prefix" 'torvex report l' last-week last-month last-year
expect "torvex: periods for export" 'torvex export y' yesterday year
expect "torvex: nothing after a period" 'torvex log week '

# The data directory torvex uses.
TORVEX_DIR="$other/" expect "torvex: TORVEX_DIR is followed" 'torvex untag 1 ' only-here
TORVEX_DIR='' HOME=$home expect "torvex: empty TORVEX_DIR means HOME" 'torvex untag 1 ' homemade
(
  unset TORVEX_DIR
  HOME=$home/ expect "torvex: without TORVEX_DIR, HOME" 'torvex untag 1 ' homemade
  unset HOME
  expect "torvex: neither TORVEX_DIR nor HOME" 'torvex tag '
  echo "$passed $failed" >"$scratch/counts"
)
read -r passed failed <"$scratch/counts"
# A path to torvex uses the torvex-cui beside it; without one, nothing.
PATH="$scratch/no-tool" expect "torvex: the torvex-cui beside torvex" \
  "$scratch/bin/torvex untag " 1 2 3 4 5
PATH="$scratch/no-tool" expect "torvex: no torvex-cui" 'torvex tag '
PATH="$scratch/no-tool" expect "torvex: commands need no torvex-cui" 'torvex d' delete

# A shell that cannot be driven is a failure on CI (CI=true), where
# scripts/deps installs zsh and fish; elsewhere its part is skipped, saying so.
missing_shell() {
  if [[ ${CI:-} == true ]]; then
    fail "$1 (CI=true: every completion must be driven)"
  else
    echo "skipped: $1"
  fi
}

# zsh: a zsh on a pseudo-terminal gets each line and a Tab; a wrapper around
# compadd prints every match the completion adds, as zsh would insert it.
zsh_file=${TORVEX_ZSH_COMPLETION:-$here/../completion/_torvex-cui}
if ! command -v zsh >/dev/null; then
  missing_shell "zsh not found"
elif ! zsh -fc 'zmodload zsh/zpty' 2>"$scratch/stderr"; then
  missing_shell "zsh cannot load its zpty module: $(<"$scratch/stderr")"
else
  mkdir -p "$scratch/zfunc"
  cp "$zsh_file" "$scratch/zfunc/_torvex-cui"
  cp "${TORVEX_TOOL_ZSH_COMPLETION:-$here/../completion/_torvex}" "$scratch/zfunc/_torvex"
  cat >"$scratch/capture.zsh" <<'ZSH'
zmodload zsh/zpty || exit 2
local dir=$1 line out
shift
zpty z zsh -f -i
zpty -w z "PROMPT='' RPROMPT='' PS2=''"
zpty -w z "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'zstyle ":completion:*" menu no'
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a __hits; builtin compadd -A __hits "$@"; local r=$?
  local h; for h in $__hits; do print -r -- "<${h}>"; done
  builtin compadd "$@"; return r
}'
# The markers are printed in two pieces so that the echo of the typed
# command does not match them.
zpty -w z '__done() { print -r -- "--EN""D--"; compstate[list]=""; compstate[insert]=""; }'
zpty -w z '__cap() { comppostfuncs=(__done); zle complete-word; }; zle -N __cap; bindkey "^I" __cap'
zpty -w z 'print -r -- "--REA""DY--"'
zpty -r z out '*--READY--*'
for line; do
  zpty -w -n z "$line"$'\t'
  zpty -r z out '*--END--*' || exit 3
  print -r -- "$out" | tr -d '\r' | grep -o '<.*>$' | sed 's/^<//; s/>$//'
  zpty -w -n z $'\C-u'
done
zpty -d z
ZSH
  zsh_expect() {
    local name=$1 line=$2 want='' got
    shift 2
    (($# == 0)) || want=$(printf '%s\n' "$@")
    got=$(timeout 60 zsh -f "$scratch/capture.zsh" "$scratch/zfunc" "$line" 2>"$scratch/stderr")
    if [[ $got == "$want" && ! -s $scratch/stderr ]]; then
      passed=$((passed + 1))
    else
      fail "zsh: $name: [$line]" "expected: ${want//$'\n'/ }" "got:      ${got//$'\n'/ }" \
        "$(<"$scratch/stderr")"
    fi
  }
  zsh_expect "command words" 'torvex-cui ' ls start stop tag untag
  zsh_expect "command words by prefix" 'torvex-cui st' start stop
  zsh_expect "nothing after ls" 'torvex-cui ls '
  zsh_expect "numbers, newest first" 'torvex-cui untag ' 1 2 3 4 5
  zsh_expect "tags timer 1 lacks" 'torvex-cui tag 1 ' alpha code-review beta a:b x=y "it\\'s" \
    '\$cost' ünï
  zsh_expect "tags by prefix" 'torvex-cui tag 1 a' alpha a:b
  zsh_expect "tags of timer 3 not given yet" 'torvex-cui untag +03 x=y ' alpha a:b
  zsh_expect "no tags for a timer out of range" 'torvex-cui untag 9 '
  TORVEX_DIR="$other/" zsh_expect "other data directory" 'torvex-cui untag 1 ' only-here

  zsh_expect "torvex: commands by prefix" 'torvex s' status start stop sync
  zsh_expect "torvex: colour mode after =" 'torvex --color=n' never
  zsh_expect "torvex: options of edit" 'torvex edit 2 -' --start --end --force --help --color
  zsh_expect "torvex: a number after --" 'torvex untag -- 3 ' alpha a:b x=y
  zsh_expect "torvex: export formats" 'torvex export --format ' csv json ics timeclock
  zsh_expect "torvex: options of timeline" 'torvex timeline -' --tag --hours --help --color
  zsh_expect "torvex: periods for timeline" 'torvex timeline --tag alpha ' "${periods[@]}"
  zsh_expect "torvex: report keys after a comma" 'torvex report --by day,' week month tag
  zsh_expect "torvex: numbers after an option" 'torvex --color never delete ' 1 2 3 4 5
  zsh_expect "torvex: tags for start, not given yet" 'torvex start beta --at -15m alpha ' \
    code-review a:b x=y "it\\'s" '\$cost' ünï gamma
  zsh_expect "torvex: tags of timer 3 not given yet" 'torvex untag +03 x=y ' alpha a:b
  zsh_expect "torvex: tags for a second --tag, not given yet" 'torvex report --tag alpha --tag a' a:b
  zsh_expect "torvex: periods by prefix" 'torvex log l' last-week last-month last-year
  TORVEX_DIR='' HOME=$home zsh_expect "torvex: empty TORVEX_DIR means HOME" 'torvex untag 1 ' \
    homemade
fi

# fish: `complete -C` prints the candidates for a command line.
fish_file=${TORVEX_FISH_COMPLETION:-$here/../completion/torvex-cui.fish}
if ! command -v fish >/dev/null; then
  missing_shell "fish not found"
else
  fish_expect() {
    local name=$1 line=$2 want='' got
    shift 2
    (($# == 0)) || want=$(printf '%s\n' "$@")
    got=$(XDG_CONFIG_HOME="$scratch/fish-config" XDG_DATA_HOME="$scratch/fish-data" \
      timeout 60 fish -N -c 'source $argv[1]; complete -C"$argv[2]"' "$fish_file" "$line" \
      2>"$scratch/stderr")
    if [[ $got == "$want" && ! -s $scratch/stderr ]]; then
      passed=$((passed + 1))
    else
      fail "fish: $name: [$line]" "expected:" "$want" "got:" "$got" "$(<"$scratch/stderr")"
    fi
  }
  fish_expect "command words" 'torvex-cui ' $'ls\tPrint every timer, oldest first' \
    $'start\tStart a new timer, stopping the running one' $'stop\tStop the newest timer' \
    $'tag\tAdd tags to a timer' $'untag\tRemove tags from a timer'
  fish_expect "nothing after ls" 'torvex-cui ls '
  fish_expect "numbers with their lines" 'torvex-cui untag ' \
    $'1\tinc 20261222T080000Z # gamma' \
    $'2\tinc 20261222T070000Z - 20261222T075000Z # it\'s $cost ünï' \
    $'3\tinc 20261201T090000Z - 20261201T100000Z # alpha a:b x=y' \
    $'4\tinc 20261130T130000Z - 20261130T140000Z # beta' \
    $'5\tinc 20261130T090000Z - 20261130T120000Z # alpha "code-review"'
  fish_expect "tags timer 1 lacks" 'torvex-cui tag 1 ' alpha code-review beta a:b x=y "it's" \
    '$cost' ünï
  fish_expect "tags by prefix" 'torvex-cui tag 1 a' alpha a:b
  fish_expect "tags of timer 3 not given yet" 'torvex-cui untag +03 x=y ' alpha a:b
  fish_expect "no tags for a timer out of range" 'torvex-cui untag 9 '
  TORVEX_DIR="$other/" fish_expect "other data directory" 'torvex-cui untag 1 ' only-here

  fish_file=${TORVEX_TOOL_FISH_COMPLETION:-$here/../completion/torvex.fish}
  fish_expect "torvex: commands by prefix" 'torvex s' \
    $'start\tStart a timer with tags, stopping the running one' \
    $'status\tShow the running timer and today\'s total' $'stop\tStop the running timer' \
    $'sync\tSync the month files with a git remote'
  fish_expect "torvex: its own options" 'torvex -' $'--color\tWhen to use colour' \
    $'--help\tShow how to use it' $'--version\tShow the version'
  fish_expect "torvex: colour modes" 'torvex --color ' always auto never
  fish_expect "torvex: options of edit" 'torvex edit 2 -' $'--color\tWhen to use colour' \
    $'--end\tThe new end' $'--force\tAllow a timer longer than 16 hours' \
    $'--help\tShow how to use it' $'--start\tThe new start'
  fish_expect "torvex: a number after --" 'torvex untag -- 3 ' alpha a:b x=y
  fish_expect "torvex: export formats" 'torvex export --format ' $'csv\tOutput format' \
    $'ics\tOutput format' $'json\tOutput format' $'timeclock\tOutput format'
  fish_expect "torvex: hours of timeline" 'torvex timeline --hours ' $'0-24\tThe hours across' \
    $'8-18\tThe hours across'
  fish_expect "torvex: options of timeline" 'torvex timeline --' $'--color\tWhen to use colour' \
    $'--help\tShow how to use it' $'--hours\tThe hours across' \
    $'--tag\tOnly timers with this tag'
  fish_expect "torvex: report keys after = and a comma" 'torvex report --by=day,' \
    $'--by=day,month\tGroup by these keys' $'--by=day,tag\tGroup by these keys' \
    $'--by=day,week\tGroup by these keys'
  fish_expect "torvex: numbers after an option" 'torvex --color never continue ' \
    $'1\tinc 20261222T080000Z # gamma' \
    $'2\tinc 20261222T070000Z - 20261222T075000Z # it\'s $cost ünï' \
    $'3\tinc 20261201T090000Z - 20261201T100000Z # alpha a:b x=y' \
    $'4\tinc 20261130T130000Z - 20261130T140000Z # beta' \
    $'5\tinc 20261130T090000Z - 20261130T120000Z # alpha "code-review"'
  fish_expect "torvex: nothing after the number of delete" 'torvex delete 1 '
  fish_expect "torvex: tags for start, not given yet" 'torvex start beta --at -15m alpha ' \
    code-review a:b x=y "it's" '$cost' ünï gamma
  fish_expect "torvex: tags of timer 3 not given yet" 'torvex untag +03 x=y ' alpha a:b
  fish_expect "torvex: tags for a second --tag, not given yet" 'torvex report --tag alpha --tag a' \
    $'a:b\tOnly timers with this tag'
  fish_expect "torvex: periods after report --tag" \
    'torvex report --tag alpha ' today yesterday week last-week month last-month \
    year last-year all
  TORVEX_DIR='' HOME=$home fish_expect "torvex: empty TORVEX_DIR means HOME" 'torvex untag 1 ' \
    homemade
fi

echo "$passed passed, $failed failed"
((failed == 0))
