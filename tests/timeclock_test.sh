#!/usr/bin/env bash
# torvex export --format timeclock read by hledger: its totals per day and
# account are those of torvex report.
# usage: timeclock_test.sh TORVEX
set -uo pipefail

tool=$1
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"

if ! command -v hledger >/dev/null; then
  if [[ ${CI:-} == true ]]; then
    echo "FAIL hledger is not installed (scripts/deps installs it)"
    exit 1
  fi
  echo "SKIP: hledger is not installed"
  exit 0
fi

# Timers on 40 days of a winter in Berlin: one tag or none, some across
# midnight, every instant a multiple of 36 seconds so that hledger's hours
# with two decimals are exact.
gen() {  # gen DIR SEED MULTI: MULTI=1 gives some timers two or three tags
  mkdir -p "$1/data"
  python3 - "$1/data" "$2" "$3" <<'PY'
import random, sys, datetime
out, seed, multi = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
rng = random.Random(seed)
t = datetime.datetime(2026, 1, 5, 6, 0, tzinfo=datetime.timezone.utc)
files = {}
for _ in range(300):
    t += datetime.timedelta(seconds=36 * rng.randint(0, 400))
    end = t + datetime.timedelta(seconds=36 * rng.randint(1, 300))
    tags = rng.choice([[], ["alpha"], ["beta"], ["gamma-ray"], ["alpha"]])
    if multi and tags and rng.random() < 0.4:
        tags = tags + rng.sample(["x", "y:z", "w"], rng.randint(1, 2))
    line = "inc %s - %s" % (t.strftime("%Y%m%dT%H%M%SZ"), end.strftime("%Y%m%dT%H%M%SZ"))
    if tags:
        line += " # " + " ".join('"%s"' % g if "-" in g else g for g in tags)
    files.setdefault(t.strftime("%Y-%m"), []).append(line)
    t = end
for month, lines in files.items():
    with open("%s/%s.data" % (out, month), "w") as f:
        f.write("\n".join(lines) + "\n")
PY
}

export TZ=Europe/Berlin
compare() {  # compare NAME HLEDGER_CSV TORVEX_CSV: both "day,account,seconds" sorted
  check "$1" "$(cat "$2")" "$(cat "$3")"
  check "$1: not empty" "yes" "$([[ $(wc -l <"$2") -gt 20 ]] && echo yes)"
}

# hledger's "bal -D -O csv": an account per row, a day per column, hours.
hledger_rows() {  # hledger_rows FILE [ARGS...]: day,account,seconds for each non-zero cell
  hledger -f "$@" bal -D -O csv | python3 -c '
import csv, sys
rows = list(csv.reader(sys.stdin))
days = rows[0][1:]
for r in rows[1:]:
    for day, cell in zip(days, r[1:]):
        if cell in ("", "0"):
            continue
        hours = cell.rstrip("h")
        whole, _, frac = hours.partition(".")
        seconds = int(whole) * 3600 + int((frac + "00")[:2]) * 36
        print("%s,%s,%d" % (day, r[0], seconds))
' | LC_ALL=C sort
}

# One tag or none: per day and tag.
gen "$work/one" 1 0
TORVEX_DIR=$work/one "$tool" export all --format timeclock >"$work/one.timeclock"
check "export: status" "0" "$?"
hledger_rows "$work/one.timeclock" | grep -v ',total,' >"$work/h"
TORVEX_DIR=$work/one "$tool" report all --by day,tag --format csv |
  tr -d '\r' | sed '1d; s/,,/,untagged,/' | LC_ALL=C sort >"$work/t"
compare "per day and account" "$work/h" "$work/t"

# Several tags: the account is the tags joined by ":", so that the first tag
# holds every timer that has it first; the day totals count each timer once.
gen "$work/multi" 2 1
TORVEX_DIR=$work/multi "$tool" export all --format timeclock >"$work/multi.timeclock"
hledger_rows "$work/multi.timeclock" | grep ',total,' | cut -d, -f1,3 >"$work/h"
TORVEX_DIR=$work/multi "$tool" report all --by day --format csv | tr -d '\r' | sed 1d | LC_ALL=C sort >"$work/t"
compare "per day, several tags" "$work/h" "$work/t"
check "accounts of several tags" "yes" \
  "$(hledger -f "$work/multi.timeclock" accounts | grep -qx 'alpha:y_z' && echo yes)"

finish
