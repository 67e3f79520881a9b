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
  printf 'IN %s\r\nDEFAULT AREANAME.DIR\r\nLOG %s\r\nAREA %s UTILS Demo_File_Hub\r\nAREA %s GAMES \r\n' \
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
