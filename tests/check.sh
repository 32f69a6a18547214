# shellcheck shell=bash
# Shared by the shell tests: a scratch directory removed on exit, and checks
# counted for the closing "N passed, M failed" line.
# Source it, then call `check NAME EXPECTED ACTUAL` and finally `finish`.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
  fi
}

finish() {  # prints the totals; the exit status says whether all passed
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
