#!/usr/bin/env bash
# The installed pipeline under stress: each round new tickets arrive (some while it runs), four
# zandrel-run start together over one tree (REPLACE NAME, three areas, two lists in one folder),
# and some are sent SIGTERM or SIGKILL: the whole pipeline or its script alone at a random
# moment, or zandrel or the step a few milliseconds after one starts. In some rounds the work
# folder is full (a small tmpfs; that part is left out where none can be mounted, e.g. not as
# root). Then one clean pipeline, with a new ticket for each area so that each list is written
# once more. Afterwards every received file is listed exactly once in its list (the latest
# version of a name), every ticket and file has been moved, an older version kept under a
# numbered name, no temporary file is left, and every list passes zandrel-dir --check. The
# rounds and the kills are printed; ZANDREL_STRESS_SEED repeats the random choices (not the
# timing).
#   pipeline_stress_test.sh SOURCE_DIR BUILD_DIR ZANDREL ZANDREL_DIR
set -euo pipefail
src=$1 build=$2 zandrel_dir=$4
rounds=20 pipelines=4

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-stress.XXXXXX")
small=
cleanup() {
  local code=$?
  [ $code -eq 0 ] || [ ! -s "$work/notices" ] || { echo "the shell said:"; cat "$work/notices"; }
  [ -z "$small" ] || umount "$work/run" 2>/dev/null || umount -l "$work/run" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }  # on standard output, as the rounds are
# shellcheck source=pipeline.sh
. "$src/tests/examples/pipeline.sh"
install_build "$build" "$work/usr"
run=$work/usr/bin/zandrel-run

seed=${ZANDREL_STRESS_SEED:-$$}
RANDOM=$seed
echo "seed $seed (ZANDREL_STRESS_SEED=$seed repeats this run)"

bbs=$work/bbs
mkdir -p "$bbs"/{inbound,processed,incoming,files/a,files/g} "$work/run" "$work/arriving"
areas=(ALPHA BETA GAMMA)
declare -A list=([ALPHA]=files/a/ALPHA.DIR [BETA]=files/a/BETA.DIR [GAMMA]=files/g/GAMMA.DIR)
# Each list starts with 20,000 records of its own: an update copies them, so that a kill can land
# in the middle of it.
for area in "${areas[@]}"; do
  "$zandrel_dir" --new "$bbs/${list[$area]}" "$area" >/dev/null
  python3 - "$bbs/${list[$area]}" <<'OLD'
import sys
path, count = sys.argv[1], 20000
with open(path, "r+b") as out:
    header = bytearray(out.read(147))
    header[95:97] = count.to_bytes(2, "little")
    out.seek(0)
    out.write(header)
    for number in range(count):
        record = bytearray(147)
        record[0:13] = b"\x0cOLD%05d.ZIP" % number
        record[95:97] = (number % 500).to_bytes(2, "little")
        record[134:143] = b"\x0801/02/03"
        out.write(record)
OLD
done
printf 'IN %s\r\nLOG %s\r\nREPLACE NAME\r\nAREA %s ALPHA Stress\r\nAREA %s BETA Stress\r\nAREA %s GAMMA Stress\r\n' \
  "$bbs/inbound" "$bbs/zandrel.log" "$bbs/${list[ALPHA]}" "$bbs/${list[BETA]}" \
  "$bbs/${list[GAMMA]}" >"$bbs/zandrel.cfg"

if [ "$(id -u)" -eq 0 ] &&
  mount -t tmpfs -o size=256k,mode=0755 zandrel-test "$work/run" 2>"$work/mount"; then
  small=yes
else
  echo "no small file system for the work folder ($(cat "$work/mount" 2>/dev/null || echo "not root")): no round with a full one"
fi

# What has arrived: each file's area, its latest size and ticket, its versions; every ticket.
declare -A area_of size_of ticket_of versions
tickets=()
coming=()
# prepare TICKET FILE AREA SIZE: a ticket and its file made, to be delivered.
prepare() {
  head -c "$4" /dev/urandom >"$work/arriving/$2"
  printf 'Area %s\r\nOrigin 2:250/1\r\nFile %s\r\nDesc Stress file %s\r\nPath 2:250/1\r\n' \
    "$3" "$2" "$2" >"$work/arriving/$1"
  area_of[$2]=$3 size_of[$2]=$4 ticket_of[$2]=$1 versions[$2]=$((${versions[$2]:-0} + 1))
  tickets+=("$1")
  coming+=("$1" "$2")
}
# prepare_no_file TICKET AREA: a ticket without a File line, listed as "Blank".
declare -A blank
prepare_no_file() {
  printf 'Area %s\r\nOrigin 2:250/1\r\nDesc No file named\r\nPath 2:250/1\r\n' "$2" \
    >"$work/arriving/$1"
  blank[$2]=yes
  tickets+=("$1")
  coming+=("$1" -)
}
# make_new ROUND FIRST COUNT: COUNT tickets, each for a new file in an area chosen at random.
make_new() {
  local i
  for ((i = $2; i < $2 + $3; i++)); do
    prepare "$(printf 'R%02dT%d.TIC' "$1" "$i")" "$(printf 'R%02dF%d.ZIP' "$1" "$i")" \
      "${areas[RANDOM % 3]}" $((200 + RANDOM % 20000))
  done
}
# deliver TICKET FILE ...: into the inbound as a mailer leaves them, each file whole in one step
# and before its ticket.
deliver() {
  while [ $# -gt 0 ]; do
    [ "$2" = - ] || mv "$work/arriving/$2" "$bbs/inbound/$2"
    mv "$work/arriving/$1" "$bbs/inbound/$1"
    shift 2
  done
}
# Names listed in AREA's list, one a line, as zandrel-dir shows them (blanks of the 8.3 padding
# taken out), with their size in bytes.
listed() {
  "$zandrel_dir" "$bbs/${list[$1]}" | sed -n '/^------------ /,$p' | tail -n +2 |
    awk '!/^OLD/ { name = substr($0, 1, 12); gsub(/ /, "", name); print name, substr($0, 15, 7) + 0 }'
}
never_twice() {
  local area twice
  for area in "${areas[@]}"; do
    twice=$(listed "$area" | awk '{ print $1 }' | sort | uniq -d)
    [ -z "$twice" ] || fail "$1: listed twice in $area: $twice"
  done
}

# running NAME: finds a process named NAME that one of the pipelines runs now, in
# `runner` (the pipeline's index) and `process`; false when none does. Read without a fork, so
# that it can be asked again and again while a run takes a few milliseconds.
running() {
  local q kids child name
  for ((q = 0; q < pipelines; q++)); do
    kids=
    read -r kids 2>/dev/null <"/proc/${pids[q]}/task/${pids[q]}/children" || true
    for child in $kids; do
      read -r name 2>/dev/null <"/proc/$child/comm" || continue
      # shellcheck disable=SC2254 # NAME is a pattern
      case $name in $1) runner=$q process=$child && return 0 ;; esac
    done
  done
  return 1
}
# wait_for NAME: until a pipeline runs a process named NAME, at most 0.6 s.
wait_for() {
  local until=$((${EPOCHREALTIME/./} + 600000))
  until running "$1"; do
    [ "${EPOCHREALTIME/./}" -lt "$until" ] || return 1
  done
}

declare -A kills=() ends=()
# The shell's notices of the pipelines it killed go here, not among the rounds.
exec 3>&2 2>"$work/notices"
full_rounds=0 well_before=yes
for ((round = 1; round <= rounds; round++)); do
  # The work folder full: no room for TEMP.OUT or the report (zandrel ends with 101), or only
  # for what the pipeline frees there (the step cannot write its list of moves).
  room=room
  rm -f "$work/run/filler"
  if [ -n "$small" ] && [ "$round" -gt 1 ] && [ $((RANDOM % 4)) -eq 0 ]; then
    if ((RANDOM % 2)); then
      room=full
      rm -f "$work/run/report.jsonl" "$work/run/zandrel.screen"
    else
      room="almost full"
    fi
    full_rounds=$((full_rounds + 1))
    dd if=/dev/zero of="$work/run/filler" bs=4k 2>/dev/null || true
  fi
  before=$((1 + RANDOM % 3))
  coming=()
  make_new "$round" 1 "$before"
  # A new version of an earlier file, once it and its ticket have been moved.
  resent=
  if [ "$round" -gt 2 ] && [ $((RANDOM % 2)) -eq 0 ]; then
    old=$(printf 'R%02dF1.ZIP' $((1 + RANDOM % (round - 2))))
    if [ -e "$bbs/incoming/$old" ] && [ ! -e "$bbs/inbound/${ticket_of[$old]}" ]; then
      prepare "$(printf 'R%02dV.TIC' "$round")" "$old" "${area_of[$old]}" \
        $((${size_of[$old]} + 1000 + RANDOM % 5000))
      resent=" and a new $old"
    fi
  fi
  if [ $((RANDOM % 5)) -eq 0 ]; then
    prepare_no_file "$(printf 'R%02dN.TIC' "$round")" "${areas[RANDOM % 3]}"
    resent+=" and a ticket without a File line"
  fi
  deliver "${coming[@]}"
  during=$((RANDOM % 3))
  coming=()
  make_new "$round" $((before + 1)) "$during"
  pause=$(printf '0.%03d' $((RANDOM % 400)))

  log_at=$(stat -c %s "$bbs/zandrel.log" 2>/dev/null || echo 0)
  pids=() said=()
  for ((p = 0; p < pipelines; p++)); do
    env -i PATH=/usr/bin:/bin setsid "$run" "$bbs/zandrel.cfg" "$work/run" "$bbs/inbound" \
      "$bbs/processed" "$bbs/incoming" >"$work/out.$p" 2>&1 &
    pids+=($!)
  done
  (sleep "$pause" && deliver "${coming[@]}") &
  arriving=$!
  # Each kill: the whole pipeline or its script alone at a random moment, or zandrel or the
  # step within a few milliseconds of the moment one starts.
  for ((k = RANDOM % 4; k > 0; k--)); do
    if ((RANDOM % 2)); then signal=TERM; else signal=KILL; fi
    case $((RANDOM % 4)) in
      0 | 1)
        sleep "$(printf '0.%03d' $((RANDOM % 120)))"
        p=$((RANDOM % pipelines))
        kill -0 "${pids[p]}" 2>/dev/null || continue
        if ((RANDOM % 2)); then how=whole target=-${pids[p]}; else how=script target=${pids[p]}; fi
        doing=waiting
        running zandrel && [ "$runner" -eq "$p" ] && doing=zandrel
        running 'python3*' && [ "$runner" -eq "$p" ] && doing=step
        ;;
      2)
        wait_for zandrel || continue
        sleep "$(printf '0.%03d' $((RANDOM % 15)))"
        p=$runner how=zandrel doing=zandrel target=$process
        ;;
      3)
        wait_for 'python3*' || continue
        sleep "$(printf '0.%03d' $((RANDOM % 60)))"
        p=$runner how=step doing=step target=$process
        ;;
    esac
    kill -s "$signal" -- "$target" 2>/dev/null || continue
    said+=("$signal to pipeline $((p + 1)) ($how, in $doing)")
    kills["$signal to $how, in $doing"]=$((${kills["$signal to $how, in $doing"]:-0} + 1))
  done
  wait "$arriving"
  codes=()
  for pid in "${pids[@]}"; do
    { wait "$pid"; } 2>/dev/null && code=0 || code=$?
    codes+=("$code")
    ends[$code]=$((${ends[$code]:-0} + 1))
  done
  # A file that a run finds already listed: one that an earlier run listed and whose ticket its
  # step did not move (killed, no room). Never after a round in which every pipeline ended
  # well: pipelines that overlapped would scan tickets that another's step was still to move.
  # (A second ticket without a File line finds the "Blank" of the first.)
  again=$(tail -c +$((log_at + 1)) "$bbs/zandrel.log" | grep '^- Already Listed: ' |
    grep -vc '^- Already Listed: Blank ' || true)
  echo "round $round: $((before + during)) new tickets ($during while running)$resent;" \
    "work folder: $room; kills: ${said[*]:-none}; exit codes: ${codes[*]};" \
    "found already listed: $again"
  [ "$again" -eq 0 ] || [ "$well_before" = no ] || [ ${#said[@]} -gt 0 ] || [ "$room" != room ] ||
    fail "round $round: files found already listed after a round that ended well"
  well_before=yes
  for code in "${codes[@]}"; do [ "$code" -eq 0 ] || well_before=no; done
  never_twice "round $round"
done

exec 2>&3 3>&-
rm -f "$work/run/filler"
coming=()
i=1
for area in "${areas[@]}"; do
  prepare "$(printf 'R99T%d.TIC' "$i")" "$(printf 'R99F%d.ZIP' "$i")" "$area" 1000
  i=$((i + 1))
done
deliver "${coming[@]}"
"$run" "$bbs/zandrel.cfg" "$work/run" "$bbs/inbound" "$bbs/processed" "$bbs/incoming" \
  >"$work/out" 2>&1 || fail "the clean pipeline ended with $?: $(cat "$work/out")"
echo "kills (signal, to what, while the pipeline ran what):$(for kill in "${!kills[@]}"; do
  printf ' %s: %d;' "$kill" "${kills[$kill]}"
done)"
echo "pipelines' exit codes:$(for code in "${!ends[@]}"; do printf ' %s: %d,' "$code" "${ends[$code]}"; done)" \
  "rounds with the work folder full: $full_rounds"

# Every file listed once in its own list, in its latest version (the size field counts whole
# blocks of 128 bytes), and in no other list; the tickets without a File line as one "Blank".
for area in "${areas[@]}"; do
  "$zandrel_dir" --check "$bbs/${list[$area]}" >"$work/check" 2>&1 ||
    fail "zandrel-dir --check ${list[$area]}: $(cat "$work/check")"
  expected=$(for file in "${!area_of[@]}"; do
    [ "${area_of[$file]}" != "$area" ] || echo "$file $((${size_of[$file]} / 128 * 128))"
  done
  [ -z "${blank[$area]:-}" ] || echo "Blank 0"
  ) && expected=$(sort <<<"$expected")
  got=$(listed "$area" | sort)
  [ "$got" = "$expected" ] || fail "$area lists:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
done
echo "ok: ${#area_of[@]} files in ${#tickets[@]} tickets, each listed once in its list, in its latest version"

[ -z "$(ls -A "$bbs/inbound")" ] || fail "left in the inbound: $(ls "$bbs/inbound")"
got=$(ls "$bbs/processed" | sort)
expected=$(printf '%s\n' "${tickets[@]}" | sort)
[ "$got" = "$expected" ] || fail "processed holds: $got"
for file in "${!area_of[@]}"; do
  [ "$(stat -c %s "$bbs/incoming/$file")" -eq "${size_of[$file]}" ] ||
    fail "incoming/$file is not its latest version"
  for ((v = 1; v < ${versions[$file]}; v++)); do
    [ -f "$bbs/incoming/$file.~$v~" ] || fail "no incoming/$file.~$v~"
  done
done
all=0
for file in "${!versions[@]}"; do all=$((all + ${versions[$file]})); done
[ "$(find "$bbs/incoming" -type f | wc -l)" -eq "$all" ] || fail "incoming holds: $(ls "$bbs/incoming")"
echo "ok: every ticket and file moved, each older version under a numbered name"

left=$(find "$work/bbs" "$work/run" \( -name '*.$$$' -o -name '*.BA$' -o -name '*.tmp' \
  -o -name '*.moving' -o -name 'report.jsonl.*' -o -name 'zandrel.screen.*' \) -print)
[ -z "$left" ] || fail "temporary files left: $left"
echo "ok: no temporary file left"

# Each announcement kept through the kills is whole: it ends with the closing rule.
rule=$(printf '=%.0s' $(seq 79))
kept=0
for announcement in "$work/run/announce/"*.OUT; do
  [ -e "$announcement" ] || continue
  [ "$(tail -n 1 "$announcement" | tr -d '\r')" = "$rule" ] || fail "$announcement is not whole"
  kept=$((kept + 1))
done
if grep -q '"announced"' "$work/run/report.jsonl"; then
  [ "$kept" -gt 0 ] || fail "no announcement kept"
  echo "ok: $kept announcements kept, each whole"
else
  echo "ok: no announcement kept: the program does not say yet how many files a run announces"
fi
