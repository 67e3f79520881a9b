#!/usr/bin/env bash
# systemd-analyze verify accepts the example units (with examples/zandrel-run in the place of
# /usr/local/bin/zandrel-run, and the manual pages of this tree), and the service's condition
# lets a run start exactly when the inbound folder holds a ticket or description file.
#   systemd_units_test.sh SOURCE_DIR BUILD_DIR ZANDREL ...
set -euo pipefail
src=$1 zandrel=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work"/units "$work"/man/man1 "$work"/man/man5 "$work"/inb
cp "$src"/examples/systemd/zandrel.{service,timer,path} "$work/units/"
sed -i "s|/usr/local/bin/zandrel-run |$src/examples/zandrel-run |" "$work/units/zandrel.service"
cp "$src"/man/*.1 "$work/man/man1/"
cp "$src"/man/*.5 "$work/man/man5/"

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi
out=$(MANPATH="$work/man" systemd-analyze verify "$work"/units/zandrel.{service,timer,path} 2>&1) &&
  rc=0 || rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
  # Where systemd-analyze cannot run at all (no systemd in the container), say so and skip.
  if echo "$out" | grep -qi 'failed to.*\(bus\|initialize\|manager\)'; then
    echo "SKIP: systemd-analyze cannot run here: $out"
    exit 77
  fi
  echo "$out"
  fail "systemd-analyze verify (exit $rc)"
fi
echo "ok: systemd-analyze verify accepts zandrel.service, zandrel.timer and zandrel.path"

# The condition, with systemd's $$ turned into the shell's $ and this test's inbound folder.
condition=$(sed -n 's/^ExecCondition=//p' "$work/units/zandrel.service" |
  sed -e 's/\$\$/$/g' -e "s|/var/spool/ftn/inb|$work/inb|g")
inbound=$(sed -n 's/^PathChanged=//p' "$work/units/zandrel.path")
grep -q "$inbound" "$work/units/zandrel.service" || fail "the path unit and the service watch different folders"
[ -n "$condition" ] || fail "the service has no ExecCondition"
starts() { eval "$condition"; }
case_of() {  # EXPECTED FILE...
  local expected=$1 got
  shift
  rm -f "$work"/inb/*
  for f; do touch "$work/inb/$f"; done
  (starts) && got=start || got=skip
  [ "$got" = "$expected" ] || fail "inbound holding '$*': the service would $got, expected $expected"
}
case_of skip
case_of skip 5e8f0a01.pkt newutil.zip
case_of start UTILS01.TIC
case_of start games02.tic newutil.zip
case_of start Hub.fle
case_of skip notes.tic.txt
echo "ok: the service starts only for a *.tic or *.fle in the inbound folder"
