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
grep -qx 'usage: zandrel-run \[OPTION...\] CONFIG FOLDER \[INBOUND PROCESSED FILES\]' "$work/out" ||
  fail "--help printed: $(cat "$work/out")"
# Each command line it refuses, before anything is done, with the line it says first ('' when
# the usage line comes alone).
cfg=$work/site/bbs/zandrel.cfg
refused=(
  "|$cfg"
  "|$cfg . inbound"
  "|$cfg . inbound processed incoming more"
  "|--give-up-after 3 $cfg"
  "zandrel-run: --give-up-after takes a whole number of days|--give-up-after x $cfg . a b c"
  "zandrel-run: --give-up-after takes a whole number of days|--give-up-after= $cfg . a b c"
  "zandrel-run: --give-up-after takes a value|--give-up-after"
  "zandrel-run: --area-folder takes AREA=DIR|--area-folder GAMES $cfg . a b c"
  "zandrel-run: --area-folder takes AREA=DIR|--area-folder=GAMES= $cfg . a b c"
  "zandrel-run: --area-folder takes AREA=DIR|--area-folder =games $cfg . a b c"
  "zandrel-run: --post takes a command|--post= $cfg . a b c"
  "zandrel-run: unknown option --dry-run|--dry-run $cfg . a b c"
  "zandrel-run: the step's options need INBOUND PROCESSED FILES|--area-folders $cfg ."
)
for case in "${refused[@]}"; do
  IFS='|' read -r said words <<<"$case"
  # shellcheck disable=SC2086 # the words of the command line
  (cd "$work/site/bbs" && "$run" $words) >"$work/out" 2>&1 && rc=0 || rc=$?
  expected=${said:+$said$'\n'}"usage: zandrel-run [OPTION...] CONFIG FOLDER [INBOUND PROCESSED FILES]"
  [ $rc -eq 64 ] && [ "$(cat "$work/out")" = "$expected" ] ||
    fail "zandrel-run $words: exit $rc, $(cat "$work/out")"
  [ ! -e "$work/site/bbs/zandrel-run.lock" ] || fail "zandrel-run $words: went on"
done
echo "ok: --help, and a usage line with exit code 64 for each command line it does not take"

# A run that fails on a file: zandrel-run names the file and the reason from the report.
rm -rf "$work/site"
demo_tree "$work/site/bbs"
: >"$work/site/bbs/files/games/games.dir"
(cd "$work/site/bbs" && env -i PATH=/usr/bin:/bin "$run" zandrel.cfg .) >"$work/out" 2>&1 &&
  rc=0 || rc=$?
[ $rc -eq 100 ] || fail "an empty list: exit $rc: $(cat "$work/out")"
grep -qx "zandrel-run: failed on $work/site/bbs/files/games/games.dir (File is empty, without a header)" \
  "$work/out" || fail "an empty list: no file named: $(cat "$work/out")"
echo "ok: a failed run names its file and the reason"

# Pipelines of one folder take turns on zandrel-run.lock: one that finds it held waits at most
# ZANDREL_LOCK_WAIT seconds, then ends with 32 and does nothing; one that gets it in time runs.
# The same with Python taking the lock where flock(1) is missing.
noflock=$work/noflock
mkdir -p "$noflock"
# Every command of the system's PATH but flock(1).
for tool in /usr/bin/* /bin/*; do
  [ "${tool##*/}" = flock ] || [ -e "$noflock/${tool##*/}" ] || ln -s "$tool" "$noflock/${tool##*/}"
done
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

# The report's warnings, one line each on standard error, after a normal run too; a failed
# run's transcript whose last line has no line end never runs into the next line. (zandrel here
# is one that writes its screen and report as given.)
fake=$work/fake
rm -rf "$fake" "$work/site"
mkdir -p "$fake" "$work/site/bbs"
cp "$run" "$fake/zandrel-run"
warnings='"warnings":["Log not opened: /var/log/zandrel/zandrel.log (No such file or directory)","Count corrected: UTILS.DIR said 12, holds 13"],"announced":null'
failure='{"number":100,"location":"0000:0001","path":"/srv/bbs/UTILS.DIR","error":"File ends inside a record"}'
for code in 0 100; do
  end="{\"type\":\"end\",\"exit_code\":$code,\"failure\":$([ $code -eq 0 ] && echo null || echo "$failure"),\"signal\":null,\"dry_run\":false,$warnings}"
  printf '#!/bin/sh\nprintf "Reading *.TIC Files....\\nErrorlevel = %s" >&2\necho %s >"$2"\nexit %s\n' \
    "$code" "'$end'" "$code" >"$fake/zandrel"
  chmod +x "$fake/zandrel"
  (cd "$work/site/bbs" && env -i PATH=/usr/bin:/bin "$fake/zandrel-run" z.cfg .) >"$work/out" 2>&1 &&
    rc=0 || rc=$?
  expected="zandrel-run: warning: Log not opened: /var/log/zandrel/zandrel.log (No such file or directory)
zandrel-run: warning: Count corrected: UTILS.DIR said 12, holds 13"
  [ "$code" -eq 0 ] || expected="zandrel-run: zandrel $work/site/bbs/z.cfg ended with exit code 100; the end of its screen:
Reading *.TIC Files....
Errorlevel = 100
zandrel-run: failed on /srv/bbs/UTILS.DIR (File ends inside a record)
$expected"
  [ $rc -eq "$code" ] && [ "$(cat "$work/out")" = "$expected" ] ||
    fail "warnings after exit code $code: exit $rc: $(cat "$work/out")"
done
# The real program's: a LOG in a folder that does not exist.
rm -rf "$work/site"
demo_tree "$work/site/bbs"
sed -i 's|^LOG .*|LOG nowhere/zandrel.log\r|' "$work/site/bbs/zandrel.cfg"
(cd "$work/site/bbs" && env -i PATH=/usr/bin:/bin "$run" zandrel.cfg .) >"$work/out" 2>&1 && rc=0 ||
  rc=$?
[ $rc -eq 0 ] || fail "a LOG in a missing folder: exit $rc: $(cat "$work/out")"
if grep -q '"warnings"' "$work/site/bbs/report.jsonl"; then
  grep -q "^zandrel-run: warning: Log not opened: .*nowhere/zandrel.log (No such file or directory)$" \
    "$work/out" || fail "a LOG in a missing folder: no warning: $(cat "$work/out")"
  echo "ok: the report's warnings on standard error, also the program's own"
else
  echo "ok: the report's warnings on standard error (the program writes none yet)"
fi

# The step's options reach it: --give-up-after (the ticket of an unknown area a fortnight old,
# the one whose file never came three days), --area-folders and --area-folder.
ago() { touch -d "@$(($(date +%s) - $2 * 86400))" "$1"; }
# gave DAYS STATUS TICKET: the step's line, with a \n for its line end.
gave() { printf 'zandrel-move-added: given up after %s days (%s), moved to %s: %s\\n' "$1" "$2" \
  "$work/site/bbs/processed/bad" "$3"; }
steps=(
  "--give-up-after 30||incoming: LIN~FCB2.GZ newutil.zip tetrix.zip|Hub.fle LOST.TIC readme.txt"
  "--give-up-after=7|$(gave 7 area-not-found Hub.fle)|incoming: LIN~FCB2.GZ newutil.zip tetrix.zip|LOST.TIC"
  "--give-up-after 1|$(gave 1 file-not-found LOST.TIC)$(gave 1 area-not-found Hub.fle)|incoming: LIN~FCB2.GZ newutil.zip tetrix.zip|"
  "--area-folders||files: LIN~FCB2.GZ UTILS.BAK UTILS.DIR games newutil.zip files/games: games.bak games.dir tetrix.zip incoming:|Hub.fle LOST.TIC readme.txt"
  "--area-folder games=../games-here||../games-here: tetrix.zip incoming: LIN~FCB2.GZ newutil.zip|Hub.fle LOST.TIC readme.txt"
  "--area-folders --area-folder=GAMES=../games-here||files: LIN~FCB2.GZ UTILS.BAK UTILS.DIR games newutil.zip ../games-here: tetrix.zip incoming:|Hub.fle LOST.TIC readme.txt"
)
for case in "${steps[@]}"; do
  IFS='|' read -r options said folders left <<<"$case"
  rm -rf "$work/site"
  demo_tree "$work/site/bbs"
  mkdir "$work/site/games-here"
  ago "$work/site/bbs/inbound/Hub.fle" 14
  ago "$work/site/bbs/inbound/LOST.TIC" 3
  # shellcheck disable=SC2086 # the words of the options
  (cd "$work/site/bbs" && env -i PATH=/usr/bin:/bin "$run" $options zandrel.cfg . inbound processed \
    incoming) >"$work/out" 2>&1 && rc=0 || rc=$?
  [ $rc -eq 0 ] && [ "$(cat "$work/out")" = "$(printf '%s' "$said" | sed 's/\\n/\n/g')" ] ||
    fail "$options: exit $rc: $(cat "$work/out")"
  # shellcheck disable=SC2086 # the folders named
  got=$(cd "$work/site/bbs" && for f in $(tr ' ' '\n' <<<"$folders" | sed -n 's/:$//p'); do
    printf '%s: ' "$f"; LC_ALL=C ls "$f" | tr '\n' ' '; done | sed 's/ $//')
  [ "$got" = "$folders" ] || fail "$options: $got"
  [ "$(LC_ALL=C ls "$work/site/bbs/inbound" | tr '\n' ' ' | sed 's/ $//')" = "$left" ] ||
    fail "$options: left in the inbound: $(ls "$work/site/bbs/inbound")"
  [ "$(LC_ALL=C ls "$work/site/bbs/processed" | tr '\n' ' ')" = "UTILS01.TIC UTILS02.TIC ${said:+bad }games02.tic " ] ||
    fail "$options: processed: $(ls "$work/site/bbs/processed")"
done
echo "ok: --give-up-after, --area-folders and --area-folder reach the step"

# The turn: a zandrel that outlives its killed script still holds it (a second pipeline with
# ZANDREL_LOCK_WAIT=0 ends with 32 and does nothing); a stop while the pipeline waits for its
# turn ends it at once (255, nothing done), however long the wait would last. With flock(1)
# and with Python taking the lock.
rm -rf "$work/site" "$fake"
demo_tree "$work/site/bbs"
mkdir -p "$fake"
cp "$run" "$fake/zandrel-run"
printf '#!/bin/sh\necho $$ >started\nexec %s 30\n' "$(command -v sleep)" >"$fake/zandrel"
chmod +x "$fake/zandrel"
# ended PID SECONDS: whether process PID ended within SECONDS.
ended() {
  local until=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -lt "$until" ] || return 1
    sleep 0.05
  done
}
for path in /usr/bin:/bin "$noflock"; do
  cd "$work/site/bbs"
  rm -f started
  env -i PATH="$path" "$fake/zandrel-run" zandrel.cfg . >/dev/null 2>&1 &
  script=$!
  for _ in $(seq 100); do [ -s started ] && break; sleep 0.05; done
  [ -s started ] || fail "PATH $path: the held run did not start"
  runner=$(cat started)
  kill -KILL "$script"
  wait "$script" 2>/dev/null || true
  env -i PATH="$path" ZANDREL_LOCK_WAIT=0 "$run" zandrel.cfg . inbound processed incoming \
    >"$work/out" 2>&1 && rc=0 || rc=$?
  [ $rc -eq 32 ] && [ -z "$(ls processed)" ] ||
    fail "PATH $path: a killed script's run still going: exit $rc: $(cat "$work/out")"

  env -i PATH="$path" ZANDREL_LOCK_WAIT=60 "$run" zandrel.cfg . inbound processed incoming \
    >"$work/out" 2>&1 &
  waiting=$!
  sleep 0.5
  kill -TERM "$waiting"
  if ! ended "$waiting" 5; then
    kill -KILL "$waiting" "$runner"
    fail "PATH $path: a stop while waiting for the turn did not end the pipeline"
  fi
  wait "$waiting" && rc=0 || rc=$?
  kill "$runner"
  [ $rc -eq 255 ] && grep -qx "zandrel-run: stopped while waiting for another pipeline in $PWD; nothing done" \
    "$work/out" && [ -z "$(ls processed)" ] && [ ! -e report.jsonl ] ||
    fail "PATH $path: stopped while waiting: exit $rc: $(cat "$work/out")"
  cd "$work"
done
echo "ok: a run that outlives its killed script holds the turn; a stop while waiting for it ends the pipeline at once"

# A night with a PASSWORD line: the ticket of the link with its password (in other letter case)
# is listed; one with a wrong password and one from an unknown link go with their files to
# processed/bad at once, each with its line, and nothing of theirs reaches the files folder,
# the lists or TEMP.OUT. The ticket whose file never came, from the link, waits as before.
rm -rf "$work/site"
demo_tree "$work/site/bbs"
bbs=$work/site/bbs
printf 'PASSWORD 2:250/1@fidonet Secret\r\n' >>"$bbs/zandrel.cfg"
chmod 640 "$bbs/zandrel.cfg"
sed -i '2a From 2:250/1\r\nPw wrong\r' "$bbs/inbound/UTILS01.TIC"
sed -i '2a From 2:250/7\r\nPw Secret\r' "$bbs/inbound/UTILS02.TIC"
sed -i '2a From 2:250/1.0\r\nPw SECRET\r' "$bbs/inbound/LOST.TIC"
touch -d '2026-12-21 12:00:00' "$bbs"/inbound/*
(cd "$bbs" && env -i PATH=/usr/bin:/bin "$run" zandrel.cfg . inbound processed incoming) \
  >"$work/out" 2>&1 && rc=0 || rc=$?
expected="zandrel-move-added: a ticket from an unknown link, moved to $bbs/processed/bad: UTILS02.TIC
zandrel-move-added: a ticket with a wrong password, moved to $bbs/processed/bad: UTILS01.TIC"
[ $rc -eq 0 ] && [ "$(LC_ALL=C sort "$work/out")" = "$expected" ] ||
  fail "a night with a PASSWORD line: exit $rc: $(cat "$work/out")"
got=$(cd "$bbs" && LC_ALL=C ls inbound processed processed/bad incoming | tr '\n' ' ')
[ "$got" = "inbound: Hub.fle LOST.TIC readme.txt  incoming: tetrix.zip  processed: bad games02.tic  processed/bad: UTILS01.TIC UTILS02.TIC linux-6.1.12-source.tar.gz newutil.zip " ] ||
  fail "a night with a PASSWORD line: $got"
! grep -aiq 'newutil\|LIN~\|linux' "$bbs/TEMP.OUT" "$bbs/files/UTILS.DIR" ||
  fail "a night with a PASSWORD line: an untrusted file listed or announced"
grep -aq 'tetrix' "$bbs/TEMP.OUT" || fail "a night with a PASSWORD line: nothing announced"
grep -aq '^\* Bad Password: NEWUTIL.ZIP from 2:250/1' "$bbs/zandrel.log" &&
  grep -aq '^\* Unknown Link: linux-6.1.12-source.tar.gz from 2:250/7' "$bbs/zandrel.log" ||
  fail "a night with a PASSWORD line: the log: $(cat "$bbs/zandrel.log")"
! grep -aiq secret "$bbs/zandrel.log" "$bbs/TEMP.OUT" "$bbs/report.jsonl" "$bbs/zandrel.screen" ||
  fail "a night with a PASSWORD line: the password written"
echo "ok: a night with a PASSWORD line: the link's ticket listed, the untrusted ones and their files in processed/bad"
