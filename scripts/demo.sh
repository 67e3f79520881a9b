#!/usr/bin/env bash
# Runs zandrel on a fresh copy of the bundled example and shows what a sysop looks at: first
# what a dry run says the run will change, then, after the real run, the final screen,
# TEMP.OUT, the run log, the updated directory files, the run report and what the after-run
# step moves.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-demo.XXXXXX")

cp -R "$root/examples/demo/." "$work/"
# The received files' dates go into the directory records; fix them so every run looks alike.
touch -d '2026-12-21 12:00:00' "$work"/inbound/*

cd "$work"
set +e
"$build/zandrel" --dry-run >"$work/dry-run.txt" 2>/dev/null
ZANDREL_SCREEN_DUMP="$work/screen.txt" "$build/zandrel" --report report.jsonl \
  2>"$work/transcript.txt"
code=$?
set -e

from_cp437() { iconv -f CP437 -t UTF-8 2>/dev/null || cat; }
rule() { printf '\n===== %s =====\n' "$1"; }

rule "Dry run first (zandrel --dry-run): what the run will change"
cat dry-run.txt
rule "Final screen (rows 1-25)"
head -n 25 screen.txt
rule "Exit code"
echo "$code"
rule "TEMP.OUT"
tr -d '\r' <TEMP.OUT | from_cp437
rule "Run log (zandrel.log)"
tr -d '\r' <zandrel.log | from_cp437
rule "Directory files after the run"
"$build/zandrel-dir" files/UTILS.DIR files/games/GAMES.DIR
rule "Backups"
ls -l files/*.BAK files/*.bak files/games/*.BAK files/games/*.bak 2>/dev/null || true
rule "Run report (zandrel --report report.jsonl)"
cat report.jsonl
if command -v python3 >/dev/null 2>&1; then
  rule "After the run: zandrel-move-added (examples/after-run/move-added.py)"
  mkdir -p processed incoming
  python3 "$root/examples/after-run/move-added.py" report.jsonl inbound processed incoming
  for folder in inbound processed incoming; do printf '%-10s %s\n' "$folder:" "$(ls "$folder" | tr '\n' ' ')"; done
fi
printf '\nThe demo ran in %s (the repository is unchanged).\n' "$work"
