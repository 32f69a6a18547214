#!/usr/bin/env bash
# Every CSV, JSON and iCalendar text of the report tests, read back by
# parsers that share nothing with the code that wrote them: Python's csv and
# json modules and python3-icalendar (Debian's /usr/bin/python3).
# usage: readback_test.sh REPORT_TESTS
set -euo pipefail

tests=$1
here=$(dirname "$0")
work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-readback.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

TORVEX_READBACK_DIR=$work "$tests" --gtest_brief=1 >"$work/log" 2>&1 || {
  cat "$work/log" >&2
  exit 1
}
# 17 report cases in two formats, and the texts of the other tests.
/usr/bin/python3 "$here/readback_test.py" "$work" 46
