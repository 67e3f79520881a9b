#!/usr/bin/env bash
# The installed pipeline under stress: each round new tickets arrive (some while it runs), four
# zandrel-run start together over one tree (REPLACE NAME, three areas, two lists in one folder),
# some are sent SIGTERM or SIGKILL at a random moment (the whole pipeline, the script alone, or
# the process it runs then), and in some rounds the work folder is full (a small tmpfs; that
# part is left out where none can be mounted, e.g. not as root). Then one clean pipeline, with
# a new ticket for each area so that each list is written once more. Afterwards every received
# file is listed exactly once in its list (the latest version of a name), every ticket and file
# has been moved, an older version kept under a numbered name, no temporary file is left, and
# every list passes zandrel-dir --check. ZANDREL_STRESS_SEED repeats a run's random choices.
#   pipeline_stress_test.sh SOURCE_DIR BUILD_DIR ZANDREL ZANDREL_DIR
set -euo pipefail
src=$1 build=$2 zandrel_dir=$4
rounds=20 pipelines=4

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-stress.XXXXXX")
small=
cleanup() {
  [ -z "$small" ] || umount "$work/run" 2>/dev/null || umount -l "$work/run" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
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
for area in "${areas[@]}"; do "$zandrel_dir" --new "$bbs/${list[$area]}" "$area" >/dev/null; done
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
    mv "$work/arriving/$2" "$bbs/inbound/$2"
    mv "$work/arriving/$1" "$bbs/inbound/$1"
    shift 2
  done
}
# Names listed in AREA's list, one a line, as zandrel-dir shows them (blanks of the 8.3 padding
# taken out), with their size in bytes.
listed() {
  "$zandrel_dir" "$bbs/${list[$1]}" | sed -n '/^------------ /,$p' | tail -n +2 |
    awk '{ name = substr($0, 1, 12); gsub(/ /, "", name); print name, substr($0, 14, 7) + 0 }'
}
never_twice() {
  local area twice
  for area in "${areas[@]}"; do
    twice=$(listed "$area" | awk '{ print $1 }' | sort | uniq -d)
    [ -z "$twice" ] || fail "$1: listed twice in $area: $twice"
  done
}

declare -A kills=() ends=()
full_rounds=0
for ((round = 1; round <= rounds; round++)); do
  full=no
  rm -f "$work/run/filler"
  if [ -n "$small" ] && [ "$round" -gt 1 ] && [ $((RANDOM % 4)) -eq 0 ]; then
    full=yes full_rounds=$((full_rounds + 1))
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
  deliver "${coming[@]}"
  during=$((RANDOM % 3))
  coming=()
  make_new "$round" $((before + 1)) "$during"
  pause=$(printf '0.%03d' $((RANDOM % 400)))

  pids=()
  for ((p = 0; p < pipelines; p++)); do
    setsid "$run" "$bbs/zandrel.cfg" "$work/run" "$bbs/inbound" "$bbs/processed" \
      "$bbs/incoming" >"$work/out.$p" 2>&1 &
    pids+=($!)
  done
  (sleep "$pause" && deliver "${coming[@]}") &
  arriving=$!
  said=()
  for ((k = RANDOM % 3; k > 0; k--)); do
    sleep "$(printf '0.%03d' $((RANDOM % 300)))"
    p=$((RANDOM % pipelines)) pid=${pids[p]}
    if ((RANDOM % 2)); then signal=TERM; else signal=KILL; fi
    kill -0 "$pid" 2>/dev/null || continue
    case $((RANDOM % 3)) in
      0) what=pipeline target=-$pid ;;
      1) what=script target=$pid ;;
      2)
        child=$(cut -d' ' -f1 "/proc/$pid/task/$pid/children" 2>/dev/null || true)
        [ -n "$child" ] || continue
        what=$(cat "/proc/$child/comm" 2>/dev/null || echo gone) target=$child
        ;;
    esac
    kill -s "$signal" -- "$target" 2>/dev/null || continue
    said+=("$signal to pipeline $((p + 1)) ($what)")
    kills["$signal $what"]=$((${kills["$signal $what"]:-0} + 1))
  done
  wait "$arriving"
  codes=()
  for pid in "${pids[@]}"; do
    { wait "$pid"; } 2>/dev/null && code=0 || code=$?
    codes+=("$code")
    ends[$code]=$((${ends[$code]:-0} + 1))
  done
  # The new tickets of this round counted after the ones that came while it ran.
  echo "round $round: $((before + during)) new tickets ($during while running)$resent;" \
    "work folder full: $full; kills: ${said[*]:-none}; exit codes: ${codes[*]}"
  never_twice "round $round"
done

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
echo "kills:$(for kill in "${!kills[@]}"; do printf ' %s %d,' "$kill" "${kills[$kill]}"; done)"
echo "pipelines' exit codes:$(for code in "${!ends[@]}"; do printf ' %s: %d,' "$code" "${ends[$code]}"; done)" \
  "rounds with the work folder full: $full_rounds"

# Every file listed once in its own list, in its latest version (the size field counts whole
# blocks of 128 bytes), and in no other list.
for area in "${areas[@]}"; do
  "$zandrel_dir" --check "$bbs/${list[$area]}" >"$work/check" 2>&1 ||
    fail "zandrel-dir --check ${list[$area]}: $(cat "$work/check")"
  expected=$(for file in "${!area_of[@]}"; do
    [ "${area_of[$file]}" != "$area" ] || echo "$file $((${size_of[$file]} / 128 * 128))"
  done | sort)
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
