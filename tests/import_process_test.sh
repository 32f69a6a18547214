#!/usr/bin/env bash
# torvex import as a process: what export writes comes back as the same month
# files, an import run twice changes nothing, --dry-run changes nothing.
# usage: import_process_test.sh TORVEX EXAMPLES
set -uo pipefail

tool=$1
examples=$2
# shellcheck source=check.sh
source "$(dirname "$0")/check.sh"
export TZ=Europe/Berlin

# Timers over three months in the month files of their local start (a timer
# that starts at 23:30 UTC on the last day of a month is in the next one in
# Berlin), tags that are written quoted, the newest one running.
src=$work/src
mkdir -p "$src/data"
python3 - "$src/data" <<'PY'
import datetime, random, sys
rng = random.Random(7)
t = datetime.datetime(2026, 10, 30, 20, 0, tzinfo=datetime.timezone.utc)
berlin = lambda u: u + datetime.timedelta(hours=1)  # no summer time from November to January
files = {}
for i in range(120):
    t += datetime.timedelta(minutes=rng.randint(0, 600))
    end = t + datetime.timedelta(minutes=rng.randint(1, 240))
    line = "inc " + t.strftime("%Y%m%dT%H%M%SZ")
    if i < 119:
        line += " - " + end.strftime("%Y%m%dT%H%M%SZ")
    tags = rng.sample(["alpha", "code-review", "x", "b:c"], rng.randint(0, 2))
    if tags:
        line += " # " + " ".join('"%s"' % g if "-" in g else g for g in tags)
    files.setdefault(berlin(t).strftime("%Y-%m"), []).append(line)
    t = end
for month, lines in files.items():
    with open("%s/%s.data" % (sys.argv[1], month), "w") as f:
        f.write("\n".join(lines) + "\n")
PY

for from in "$src" "$examples"; do
  for format in csv json; do
    name="$(basename "$from") $format"
    TORVEX_DIR=$from "$tool" export all --format "$format" >"$work/export"
    dest=$work/dest-$format-$(basename "$from")
    TORVEX_DIR=$dest "$tool" import "$format" "$work/export" >"$work/out" 2>&1
    check "$name: import" "0" "$?"
    check "$name: the same month files" "same" \
      "$(diff -r "$from/data" "$dest/data" >/dev/null && echo same)"
    TORVEX_DIR=$dest "$tool" import "$format" "$work/export" >"$work/out" 2>&1
    check "$name: imported twice" "0|Nothing to import" "$?|$(cut -d: -f1 "$work/out")"
    check "$name: still the same files" "same" \
      "$(diff -r "$from/data" "$dest/data" >/dev/null && echo same)"
  done
done

# --dry-run: says what would change, changes nothing.
dest=$work/dry
mkdir -p "$dest/data"
printf 'inc 20261201T081500Z - 20261201T093000Z # planning\n' >"$dest/data/2026-12.data"
cp -r "$dest" "$work/dry.before"
TORVEX_DIR=$examples "$tool" export all --format csv >"$work/export"
TORVEX_DIR=$dest "$tool" import csv "$work/export" --dry-run >"$work/out" 2>&1
check "dry run: status" "0" "$?"
check "dry run: nothing changed" "same" "$(diff -r "$work/dry.before" "$dest" >/dev/null && echo same)"
check "dry run: what would change" "2026-11.data (new): 2 timers added
  + inc 20261130T083000Z - 20261130T121500Z # torvex \"code-review\"
  + inc 20261130T130000Z - 20261130T171000Z # torvex planning
2026-12.data: 2 timers added
  + inc 20261201T120000Z - 20261201T160500Z # torvex \"bug-fixing\" release
  + inc 20261222T080000Z # torvex
  decided: 20261201T081500Z: ended at 20261201T093000Z in ours and at 20261201T113000Z in \
theirs; the earlier end kept
Nothing was changed (--dry-run)." "$(cat "$work/out")"

# Without --dry-run the file that was there is backed up first.
TORVEX_DIR=$dest "$tool" import csv "$work/export" >/dev/null 2>&1
check "import: backup of the file that was there" "same" \
  "$(cmp -s "$work/dry.before/data/2026-12.data" "$dest/data-backups/2026-12.data" && echo same)"

# A file that does not read changes nothing.
printf 'start,end,tags\n2026-12-01T09:00:00+01:00,,a\nnot a time,,b\n' >"$work/bad.csv"
cp -r "$dest" "$work/bad.before"
TORVEX_DIR=$dest "$tool" import csv "$work/bad.csv" >"$work/out" 2>&1
check "bad file: status" "2" "$?"
check "bad file: nothing changed" "same" \
  "$(diff -r "$work/bad.before" "$dest" >/dev/null && echo same)"
check "bad file: named" "torvex: $work/bad.csv: record 3: the start \"not a time\" is not a time \
as YYYY-MM-DDTHH:MM:SS with an offset (+01:00) or Z; nothing was imported" "$(cat "$work/out")"

finish
