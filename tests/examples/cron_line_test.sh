#!/usr/bin/env bash
# The crontab line as installed (this build under a temporary prefix, whose examples call the
# zandrel-run installed there), run on a copy of the demo the way cron runs it: cron's bare
# environment and its own PATH, /bin/sh -c on the command. The run adds the demo's files and
# moves their tickets on, prints nothing (so cron mails nothing); the next run adds nothing
# twice; a failing run prints why.
#   cron_line_test.sh SOURCE_DIR BUILD_DIR ZANDREL ZANDREL_DIR
set -euo pipefail
src=$1 build=$2 zandrel_dir=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-cron.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=pipeline.sh
. "$src/tests/examples/pipeline.sh"

install_build "$build" "$work/usr"
crontab=$work/usr/share/doc/zandrel/examples/cron/zandrel.crontab
line=$(grep -v '^#' "$crontab" | grep -v '^$')
[ "$(echo "$line" | wc -l)" -eq 1 ] || fail "expected one crontab line, found: $line"
read -r minute hour day month weekday command <<<"$line"
echo "schedule: $minute $hour $day $month $weekday"
for field in "$minute" "$hour" "$day" "$month" "$weekday"; do
  [[ $field =~ ^(\*|[0-9]+(-[0-9]+)?)(/[0-9]+)?(,[0-9]+)*$ ]] || fail "bad crontab field $field"
done
[[ $command == "$work/usr/bin/zandrel-run "* ]] || fail "the line runs no installed zandrel-run: $command"

demo_tree "$work/demo"
command=${command//\/etc\/zandrel\/zandrel.cfg/$work/demo/zandrel.cfg}
command=${command//\/var\/lib\/zandrel/$work/demo}
command=${command//\/var\/spool\/ftn\/inb/$work/demo/inbound}
command=${command//\/var\/spool\/ftn\/processed/$work/demo/processed}
command=${command//\/srv\/bbs\/incoming/$work/demo/incoming}
echo "command: $command"

run() { env -i HOME="$work" LOGNAME=cron SHELL=/bin/sh PATH=/usr/bin:/bin \
  /bin/sh -c "$command" >"$work/mail" 2>&1; }
run || fail "the run ended with exit code $?: $(cat "$work/mail")"
[ ! -s "$work/mail" ] || fail "a normal run printed (cron would mail it): $(cat "$work/mail")"
grep -q '^+ Adding NEWUTIL .ZIP to AREA UTILS' <(tr -d '\r' <"$work/demo/zandrel.log") ||
  fail "the run log does not say NEWUTIL.ZIP was added"
"$zandrel_dir" --check "$work/demo/files/UTILS.DIR" >/dev/null || fail "UTILS.DIR is not sound"
[ -f "$work/demo/TEMP.OUT" ] && [ -f "$work/demo/zandrel.screen" ] ||
  fail "TEMP.OUT or the transcript is not in the run's folder"
demo_moved "$work/demo" || fail "after the run"
echo "ok: the crontab line runs the demo, moves the added tickets on and prints nothing"

records=$("$zandrel_dir" "$work/demo/files/UTILS.DIR" | sed -n 's/^Actual count *: //p')
run || fail "the second run ended with exit code $?: $(cat "$work/mail")"
[ ! -s "$work/mail" ] || fail "the second run printed: $(cat "$work/mail")"
[ "$("$zandrel_dir" "$work/demo/files/UTILS.DIR" | sed -n 's/^Actual count *: //p')" = "$records" ] ||
  fail "the second run added records again"
echo "ok: the next run adds nothing twice ($records records in UTILS.DIR)"

# A run that fails (here: a configuration without an IN line) prints its exit code and the
# screen's end.
printf 'LOG zandrel.log\r\n' >"$work/demo/zandrel.cfg"
run && fail "a run without an IN line ended with exit code 0"
grep -q 'ended with exit code 3' "$work/mail" || fail "the failing run's mail: $(cat "$work/mail")"
cat "$work/mail"
echo "ok: a failing run tells cron why"
