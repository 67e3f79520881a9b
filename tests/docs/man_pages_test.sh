#!/usr/bin/env bash
# Every manual page passes mandoc's lint with no warning, and groff and man render it with none.
#   man_pages_test.sh SOURCE_DIR ...
set -euo pipefail
src=$1

for tool in mandoc groff man; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is missing (scripts/install-test-deps.sh installs it)"; exit 1; }
done

pages=("$src"/man/*.[1-8])
[ -f "${pages[0]}" ] || { echo "FAIL: no manual page in man/"; exit 1; }
failed=0
for page in "${pages[@]}"; do
  name=${page##*/}
  before=$failed
  # The page's title line names it like its file: zandrel.cfg.5 holds ".TH ZANDREL.CFG 5".
  title=$(sed -n 's/^\.TH \([^ ]*\) \([1-8]\) .*/\1.\2/p' "$page" | tr 'A-Z' 'a-z' | sed 's/\\-/-/g')
  [ "$title" = "$name" ] || { echo "FAIL: $name: title line names $title"; failed=$((failed + 1)); }
  for check in "mandoc -T lint -W warning" "groff -man -Tutf8 -ww -z" "man --warnings -l"; do
    # mandoc's lint report goes to standard output, the others' warnings to standard error.
    if [ "${check%% *}" = mandoc ]; then
      out=$($check "$page" 2>&1) && rc=0 || rc=$?
    else
      out=$(LC_ALL=C.UTF-8 MANWIDTH=80 $check "$page" 2>&1 >/dev/null) && rc=0 || rc=$?
    fi
    if [ $rc -ne 0 ] || [ -n "$out" ]; then
      echo "FAIL: $name: $check (exit $rc):"
      echo "$out"
      failed=$((failed + 1))
    fi
  done
  [ $failed -ne $before ] || echo "ok: $name"
done
exit $((failed > 0))
