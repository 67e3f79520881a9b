#!/usr/bin/env bash
# No announcement lost: three pipelines in a row (eight new files, then only a resent ticket,
# then two new files) leave two announcements in FOLDER/announce/, each whole, the empty one
# of the resent ticket and an earlier run's TEMP.OUT never kept; --post posts each exactly
# once, oldest first, and keeps one whose post failed, with every later one, for the next run.
#   announce_test.sh SOURCE_DIR BUILD_DIR ZANDREL ZANDREL_DIR
set -euo pipefail
src=$1 build=$2 zandrel_dir=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-announce.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=pipeline.sh
. "$src/tests/examples/pipeline.sh"
install_build "$build" "$work/usr"
run=$work/usr/bin/zandrel-run

bbs=$work/bbs
mkdir -p "$bbs"/{inbound,processed,incoming,files,run}
"$zandrel_dir" --new "$bbs/files/ALPHA.DIR" ALPHA >/dev/null
"$zandrel_dir" --new "$bbs/files/BETA.DIR" BETA >/dev/null
printf 'IN %s\r\nLOG %s\r\nREPLACE NAME\r\nAREA %s ALPHA Hub\r\nAREA %s BETA Hub\r\n' "$bbs/inbound" \
  "$bbs/zandrel.log" "$bbs/files/ALPHA.DIR" "$bbs/files/BETA.DIR" >"$bbs/zandrel.cfg"
# arrive NAME AREA: a file and its ticket in the inbound, the file dated as its first coming.
arrive() {
  [ -f "$work/$1" ] || head -c $((1000 + RANDOM % 5000)) /dev/urandom >"$work/$1"
  cp -p "$work/$1" "$bbs/inbound/$1"
  touch -d '2027-01-02 03:04:05' "$bbs/inbound/$1"
  printf 'Area %s\r\nOrigin 2:250/1\r\nFile %s\r\nDesc The file %s\r\nPath 2:250/1\r\n' \
    "$2" "$1" "$1" >"$bbs/inbound/${1%.*}.TIC"
}
# pipeline [OPTION...]: one pipeline over the tree, from the BBS folder, as cron starts it.
pipeline() {
  (cd "$bbs" && env -i PATH=/usr/bin:/bin "$run" "$@" zandrel.cfg run inbound processed incoming)
}
# announces FILE: the names an announcement announces, in its order, on one line.
announces() { sed -n 's/^File : \([^ ]*\) *\(\.[^ ]*\) .*/\1\2/p' "$1" | tr '\n' ' '; }
# announced FILE: those names in byte order.
announced() { announces "$1" | tr ' ' '\n' | grep . | LC_ALL=C sort | tr '\n' ' '; }
kept() { (cd "$bbs/run/announce" 2>/dev/null && LC_ALL=C ls) | tr '\n' ' '; }

for i in 1 2 3 4 5 6 7 8; do arrive "F$i.ZIP" "$([ $((i % 2)) -eq 1 ] && echo ALPHA || echo BETA)"; done
pipeline >"$work/out" 2>&1 || fail "the first run: $(cat "$work/out")"
[ ! -s "$work/out" ] || fail "the first run said: $(cat "$work/out")"
arrive F3.ZIP ALPHA
pipeline >"$work/out" 2>&1 || fail "the resent ticket's run: $(cat "$work/out")"
grep -q '^Already Listed : F3' "$bbs/run/zandrel.screen" || fail "F3.ZIP not found already listed"
[ "$(announces "$bbs/run/TEMP.OUT")" = "" ] || fail "the resent ticket was announced"
arrive F9.ZIP BETA
arrive F10.ZIP ALPHA
pipeline >"$work/out" 2>&1 || fail "the third run: $(cat "$work/out")"
# A run that writes no TEMP.OUT (nothing in the inbound) keeps none: the one there is the last
# run's.
pipeline >"$work/out" 2>&1 || fail "the empty run: $(cat "$work/out")"

names=$(kept)
[[ $names =~ ^([0-9]{8}-[0-9]{6}-001\.OUT)\ ([0-9]{8}-[0-9]{6}-00[12]\.OUT)\ $ ]] ||
  fail "announce/ holds: $names"
first=$bbs/run/announce/${BASH_REMATCH[1]} second=$bbs/run/announce/${BASH_REMATCH[2]}
[ "$(announced "$first")" = "F1.ZIP F2.ZIP F3.ZIP F4.ZIP F5.ZIP F6.ZIP F7.ZIP F8.ZIP " ] ||
  fail "the first announcement holds: $(announces "$first")"
[ "$(announced "$second")" = "F10.ZIP F9.ZIP " ] ||
  fail "the second announcement holds: $(announces "$second")"
cmp -s "$second" "$bbs/run/TEMP.OUT" || fail "the second announcement is not the last TEMP.OUT"
[ "$(tail -c 2 "$first" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "the first announcement is cut"
echo "ok: three runs (8 files, a resent ticket, 2 files) and an empty one keep two announcements, whole"

# The post command: it notes each path it is given and what it announces, and fails while a
# file `refuse` is there (which it then removes).
cat >"$work/post" <<'POST'
#!/bin/sh
# post --area AREA FILE
[ "$1" = --area ] && [ "$2" = FILES.NEW ] && [ -f "$3" ] || { echo "post: usage" >&2; exit 2; }
if [ -e "${0%/*}/refuse" ]; then
  rm -f "${0%/*}/refuse"
  echo "${3##*/} refused" >>"${0%/*}/posted"
  exit 1
fi
echo "${3##*/} $(sed -n 's/^File : \([^ ]*\) *\(\.[^ ]*\) .*/\1\2/p' "$3" | tr '\n' ' ')" >>"${0%/*}/posted"
POST
chmod +x "$work/post"
expected="${first##*/} refused
${first##*/} $(announces "$first")
${second##*/} $(announces "$second")"
touch "$work/refuse"
pipeline --post "$work/post --area FILES.NEW" >"$work/out" 2>&1 && rc=0 || rc=$?
[ $rc -eq 1 ] && grep -qx "zandrel-run: posting $first ended with exit code 1; it stays for the next run" \
  "$work/out" || fail "a failed post: exit $rc: $(cat "$work/out")"
[ "$(cat "$work/posted")" = "${first##*/} refused" ] || fail "posted after a failure: $(cat "$work/posted")"
[ "$(kept)" = "$names" ] || fail "after a failed post announce/ holds: $(kept)"
arrive F11.ZIP BETA
pipeline --post "$work/post --area FILES.NEW" >"$work/out" 2>&1 || fail "the posting run: $(cat "$work/out")"
[ ! -s "$work/out" ] || fail "the posting run said: $(cat "$work/out")"
[ "$(head -n 3 "$work/posted")" = "$expected" ] || fail "posted: $(cat "$work/posted")"
[ "$(sed -n 4p "$work/posted" | cut -d' ' -f2-)" = "F11.ZIP " ] && [ "$(wc -l <"$work/posted")" -eq 4 ] ||
  fail "the run's own announcement was not posted last, once: $(cat "$work/posted")"
[ -z "$(kept)" ] || fail "posted announcements left: $(kept)"
echo "ok: --post posts each announcement once, oldest first, and keeps the one it could not post"

# A kept name sorts after every kept one, also after one from a clock that was ahead.
: >"$bbs/run/announce/29991231-235959-007.OUT"
arrive F12.ZIP ALPHA
pipeline >"$work/out" 2>&1 || fail "the run after a clock ahead: $(cat "$work/out")"
[ "$(kept)" = "29991231-235959-007.OUT 29991231-235959-008.OUT " ] || fail "after a clock ahead: $(kept)"
echo "ok: an announcement's name sorts after every kept one"

# A pipeline killed after its run, before it kept the announcement: the next one keeps it, then
# its own, and neither again after.
arrive F14.ZIP ALPHA
(cd "$bbs/run" && env -i PATH=/usr/bin:/bin "$work/usr/bin/zandrel" --report report.jsonl -- \
  "$bbs/zandrel.cfg" 2>/dev/null) || fail "the killed pipeline's run"
arrive F15.ZIP BETA
pipeline >"$work/out" 2>&1 || fail "the run after a killed pipeline: $(cat "$work/out")"
pipeline >"$work/out" 2>&1 || fail "the run after that: $(cat "$work/out")"
[ "$(kept)" = "29991231-235959-007.OUT 29991231-235959-008.OUT 29991231-235959-009.OUT 29991231-235959-010.OUT " ] ||
  fail "after a killed pipeline: $(kept)"
[ "$(announced "$bbs/run/announce/29991231-235959-009.OUT")" = "F14.ZIP " ] &&
  [ "$(announced "$bbs/run/announce/29991231-235959-010.OUT")" = "F15.ZIP " ] ||
  fail "after a killed pipeline, kept: $(announces "$bbs/run/announce/29991231-235959-009.OUT") and $(announces "$bbs/run/announce/29991231-235959-010.OUT")"
echo "ok: an announcement a killed pipeline left is kept by the next one, once"

# The example post command, with a tosser that notes what it was asked: the area, the sender,
# the subject and the announcement; one that fails keeps the announcement.
mkdir -p "$work/tosser"
printf '#!/bin/sh\nprintf "%%s|" "$@" >>%s/tossed\necho >>%s/tossed\n[ ! -e %s/refuse ]\n' \
  "$work" "$work" "$work" >"$work/tosser/tosser"
chmod +x "$work/tosser/tosser"
post_example() {
  (cd "$bbs" && env -i PATH="$work/tosser:/usr/bin:/bin" POST_AREA=BBS.NEWS "$run" \
    --post "$src/examples/announce/post-echomail" zandrel.cfg run inbound processed incoming)
}
rm -f "$bbs"/run/announce/*
arrive F13.ZIP BETA
touch "$work/refuse"
post_example >"$work/out" 2>&1 && rc=0 || rc=$?
one=$(kept)
[ $rc -eq 1 ] && [ -n "$one" ] || fail "the example, refused: exit $rc, kept: $one: $(cat "$work/out")"
rm "$work/refuse"
post_example >"$work/out" 2>&1 || fail "the example: $(cat "$work/out")"
expected="post|-e|BBS.NEWS|-f|Zandrel|-s|New files on this system|$bbs/run/announce/${one% }|"
[ "$(sort -u "$work/tossed")" = "$expected" ] && [ "$(wc -l <"$work/tossed")" -eq 2 ] &&
  [ -z "$(kept)" ] || fail "the example posted: $(cat "$work/tossed"); kept: $(kept)"
echo "ok: the example post command gives the tosser the area, sender, subject and announcement"
