#!/usr/bin/env bash
# zandrel-run as installed (this build under a temporary prefix), run with cron's PATH, which
# holds no zandrel: it runs the programs beside it. On copies of the demo, each started from
# another folder: relative paths on its command line are taken from the folder it was started
# in, whatever folder the run works in. And its usage.
#   zandrel_run_test.sh SOURCE_DIR BUILD_DIR ZANDREL ZANDREL_DIR
set -euo pipefail
src=$1 build=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=pipeline.sh
. "$src/tests/examples/pipeline.sh"

install_build "$build" "$work/usr"

# Each case: the folder it starts in (in the site), how it names zandrel-run, CONFIG, FOLDER,
# then INBOUND PROCESSED FILES. A fresh site for each: the demo in bbs/ (its configuration's
# paths are relative to the run's folder), site.cfg naming the same folders by absolute paths,
# and an empty run/.
run=$work/usr/bin/zandrel-run
cases=(
  "bbs|$run|zandrel.cfg|.|inbound processed incoming"
  "bbs|$run|site.cfg|../run|inbound processed incoming"
  ".|../usr/bin/zandrel-run|bbs/site.cfg|run|bbs/inbound bbs/processed bbs/incoming"
  "run|../../usr/bin/zandrel-run|../bbs/zandrel.cfg|../bbs|../bbs/inbound ../bbs/processed ../bbs/incoming"
  "/|$run|$work/site/bbs/site.cfg|$work/site/run|$work/site/bbs/inbound $work/site/bbs/processed $work/site/bbs/incoming"
)
for case in "${cases[@]}"; do
  IFS='|' read -r start command config folder moves <<<"$case"
  rm -rf "$work/site"
  demo_tree "$work/site/bbs"
  mkdir "$work/site/run"
  printf 'IN %s\r\nDEFAULT AREANAME.DIR\r\nLOG %s\r\nLONGNAMES ALIAS\r\nAREA %s UTILS Demo_File_Hub\r\nAREA %s GAMES \r\n' \
    "$work/site/bbs/inbound" "$work/site/bbs/zandrel.log" "$work/site/bbs/files/utils.dir" \
    "$work/site/bbs/files/games/" >"$work/site/bbs/site.cfg"
  [ "$start" = / ] || start=$work/site/$start
  what="from ${start#"$work"/}: $command $config $folder $moves"
  # shellcheck disable=SC2086 # the folders are words without blanks
  (cd "$start" && env -i PATH=/usr/bin:/bin "$command" "$config" "$folder" $moves) \
    >"$work/out" 2>&1 && rc=0 || rc=$?
  [ $rc -eq 0 ] && [ ! -s "$work/out" ] || fail "$what: exit $rc: $(cat "$work/out")"
  folder=$(cd "$start" && cd "$folder" && pwd)
  for f in TEMP.OUT zandrel.screen report.jsonl; do
    [ -f "$folder/$f" ] || fail "$what: no $f in ${folder#"$work"/}"
  done
  demo_moved "$work/site/bbs" || fail "$what"
  echo "ok: $what"
done

"$run" --help >"$work/out" 2>&1 || fail "--help ended with $?"
grep -qx 'usage: zandrel-run CONFIG FOLDER \[INBOUND PROCESSED FILES\]' "$work/out" ||
  fail "--help printed: $(cat "$work/out")"
"$run" "$work/site/bbs/zandrel.cfg" >"$work/out" 2>&1 && rc=0 || rc=$?
[ $rc -eq 64 ] && grep -q '^usage: zandrel-run' "$work/out" ||
  fail "one argument: exit $rc, $(cat "$work/out")"
echo "ok: --help, and a usage line with exit code 64 for a wrong number of arguments"

# A run that fails on a file: zandrel-run names the file and the reason from the report.
rm -rf "$work/site"
demo_tree "$work/site/bbs"
: >"$work/site/bbs/files/games/games.dir"
(cd "$work/site/bbs" && env -i PATH=/usr/bin:/bin "$run" zandrel.cfg .) >"$work/out" 2>&1 &&
  rc=0 || rc=$?
[ $rc -eq 100 ] || fail "an empty list: exit $rc: $(cat "$work/out")"
grep -qx "zandrel-run: failed on $work/site/bbs/files/games/games.dir (File ends inside a record)" \
  "$work/out" || fail "an empty list: no file named: $(cat "$work/out")"
echo "ok: a failed run names its file and the reason"

# Pipelines of one folder take turns on zandrel-run.lock: one that finds it held waits at most
# ZANDREL_LOCK_WAIT seconds, then ends with 32 and does nothing; one that gets it in time runs.
# The same with Python taking the lock where flock(1) is missing.
noflock=$work/noflock
mkdir -p "$noflock"
for tool in dirname rm tail env; do ln -s "$(command -v "$tool")" "$noflock/$tool"; done
ln -s "$(env -i PATH=/usr/bin:/bin python3 -c 'import sys; print(sys.executable)')" "$noflock/python3"
for path in /usr/bin:/bin "$noflock"; do
  rm -rf "$work/site"
  demo_tree "$work/site/bbs"
  : >"$work/site/bbs/zandrel-run.lock"
  flock "$work/site/bbs/zandrel-run.lock" sleep 3 &
  holder=$!
  sleep 0.5
  for wait in 0 1; do
    (cd "$work/site/bbs" && env -i PATH="$path" ZANDREL_LOCK_WAIT=$wait "$run" zandrel.cfg . \
      inbound processed incoming) >"$work/out" 2>&1 && rc=0 || rc=$?
    [ $rc -eq 32 ] && grep -qx "zandrel-run: another pipeline has worked in $work/site/bbs for more than $wait seconds; nothing done" \
      "$work/out" || fail "PATH $path, a held lock, ZANDREL_LOCK_WAIT=$wait: exit $rc: $(cat "$work/out")"
    [ ! -e "$work/site/bbs/TEMP.OUT" ] && [ -z "$(ls "$work/site/bbs/processed")" ] ||
      fail "PATH $path, a held lock: the run went on"
  done
  (cd "$work/site/bbs" && env -i PATH="$path" ZANDREL_LOCK_WAIT=20 "$run" zandrel.cfg . inbound \
    processed incoming) >"$work/out" 2>&1 && rc=0 || rc=$?
  wait "$holder"
  [ $rc -eq 0 ] && [ ! -s "$work/out" ] || fail "PATH $path, waiting for the lock: exit $rc: $(cat "$work/out")"
  demo_moved "$work/site/bbs" || fail "PATH $path, after waiting for the lock"
done
(cd "$work/site/bbs" && env -i PATH=/usr/bin:/bin ZANDREL_LOCK_WAIT=soon "$run" zandrel.cfg .) \
  >"$work/out" 2>&1 && rc=0 || rc=$?
[ $rc -eq 64 ] && grep -qx 'zandrel-run: ZANDREL_LOCK_WAIT is no whole number of seconds: soon' \
  "$work/out" || fail "ZANDREL_LOCK_WAIT=soon: exit $rc: $(cat "$work/out")"
echo "ok: a held lock is waited for, at most ZANDREL_LOCK_WAIT seconds (32), with flock(1) or Python"

# A run that leaves no report (killed, here by itself) moves nothing, whatever an earlier run's
# report says; what killed runs of earlier versions left is removed when their process is gone.
rm -rf "$work/site"
demo_tree "$work/site/bbs"
mkdir "$work/killed"
cp "$run" "$work/killed/zandrel-run"
ln -s "$work/usr/bin/zandrel-move-added" "$work/killed/zandrel-move-added"
printf '#!/bin/sh\nkill -KILL $$\n' >"$work/killed/zandrel"
chmod +x "$work/killed/zandrel"
(cd "$work/site/bbs" && env -i PATH=/usr/bin:/bin "$run" zandrel.cfg .) >/dev/null 2>&1 ||
  fail "the run for a report"
cd "$work/site/bbs"
true & gone=$!
wait "$gone"
for f in "report.jsonl.$gone" "report.jsonl.$gone.tmp" "zandrel.screen.$gone" "report.jsonl.$$" \
         "zandrel.screen.$$" report.jsonl.x; do
  echo leftover >"$f"
done
"$work/killed/zandrel-run" zandrel.cfg . inbound processed incoming >"$work/out" 2>&1 && rc=0 ||
  rc=$?
cd "$work"
[ $rc -eq 137 ] && grep -qx 'zandrel-run: the run left no report; nothing moved' "$work/out" ||
  fail "a killed run: exit $rc: $(cat "$work/out")"
[ -z "$(ls "$work/site/bbs/processed")" ] && [ ! -e "$work/site/bbs/report.jsonl" ] ||
  fail "a killed run: the earlier report was acted on or kept"
left=$(cd "$work/site/bbs" && LC_ALL=C ls -d report.jsonl.* zandrel.screen* | tr '\n' ' ')
[ "$left" = "report.jsonl.$$ report.jsonl.x zandrel.screen zandrel.screen.$$ " ] ||
  fail "leftovers of earlier versions: $left"
echo "ok: a run that leaves no report moves nothing; an earlier version's leftovers of processes gone are removed"
