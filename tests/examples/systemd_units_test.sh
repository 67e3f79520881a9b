#!/usr/bin/env bash
# The systemd units as installed (this build under a temporary prefix, whose service calls the
# zandrel-run installed there), with the site's folders of folders.conf turned into this test's:
# systemd-analyze verify accepts them; systemd-analyze security rates the service's sandbox
# 4.0 or lower; the service's condition lets a run start exactly when the inbound folder holds a
# ticket or description file; and the service, started by its condition, runs the demo with
# every system call outside its filter failing with EPERM, as it fails in the service.
#   systemd_units_test.sh SOURCE_DIR BUILD_DIR ...
set -euo pipefail
src=$1 build=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=pipeline.sh
. "$src/tests/examples/pipeline.sh"

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (scripts/install-test-deps.sh installs it)"
  exit 77
fi
install_build "$build" "$work/usr"
units=$work/units
cp -R "$work/usr/share/doc/zandrel/examples/systemd" "$units"
service=$units/zandrel.service folders=$units/zandrel.service.d/folders.conf
grep -q "^ExecStart=$work/usr/bin/zandrel-run " "$service" ||
  fail "the service runs no installed zandrel-run: $(grep '^ExecStart=' "$service")"

# What the service and folders.conf give it: its commands' variables (folders.conf's win), and
# the folders it may write.
declare -A env
read_folders() {
  env=()
  while IFS='=' read -r key value; do env[$key]=$value; done < <(sed -n 's/^Environment=//p' "$service" "$folders")
  read -ra writable < <(sed -n 's/^ReadWritePaths=//p' "$folders")
}
read_folders
[ "$(sed -n 's/^PathChanged=//p' "$units/zandrel.path")" = "${env[INBOUND]}" ] ||
  fail "the path unit and the service's INBOUND are different folders"
[[ ${env[GIVE_UP_AFTER]:-} =~ ^[0-9]+$ ]] || fail "the service gives no GIVE_UP_AFTER days"
grep -q '^ExecStart=.*/zandrel-run --give-up-after ${GIVE_UP_AFTER} ' "$service" ||
  fail "the service does not pass GIVE_UP_AFTER on: $(grep '^ExecStart=' "$service")"
for key in INBOUND PROCESSED FILES; do
  under=false
  for folder in "${writable[@]}"; do [[ ${env[$key]}/ == "$folder"/* ]] && under=true; done
  $under || fail "$key ${env[$key]} is not in the folders the service may write (${writable[*]})"
done

demo=$work/demo
demo_tree "$demo"
sed -i -e "s|/etc/zandrel/zandrel.cfg|$demo/zandrel.cfg|" -e "s|/var/lib/zandrel|$demo|" \
  -e "s|/var/spool/ftn/inb|$demo/inbound|" -e "s|/var/spool/ftn/processed|$demo/processed|" \
  -e "s|/var/spool/ftn|$demo|" -e "s|/srv/bbs/incoming|$demo/incoming|" -e "s|/srv/bbs|$demo|" \
  "$service" "$folders" "$units/zandrel.path"
read_folders

out=$(MANPATH="$work/usr/share/man" systemd-analyze verify "$units"/zandrel.{service,timer,path} 2>&1) &&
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
echo "ok: systemd-analyze verify accepts zandrel.service with folders.conf, zandrel.timer and zandrel.path"

systemd-analyze security --offline=true --no-pager "$service" >"$work/security" 2>&1 ||
  { cat "$work/security"; fail "systemd-analyze security (exit $?)"; }
exposure=$(sed -n 's/.*Overall exposure level for zandrel.service: \([0-9.]*\).*/\1/p' "$work/security")
grep '^✗' "$work/security" || true
[ -n "$exposure" ] || { cat "$work/security"; fail "no exposure level"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 4.0) }' || fail "exposure $exposure, more than 4.0"
echo "ok: systemd-analyze security: exposure $exposure"

# The condition, with systemd's $$ turned into the shell's $.
condition=$(sed -n 's/^ExecCondition=//p' "$service" | sed -e 's/\$\$/$/g')
[ -n "$condition" ] || fail "the service has no ExecCondition"
starts() { (export INBOUND=$1 && eval "$condition"); }
mkdir "$work/inb"
case_of() {  # EXPECTED FILE...
  local expected=$1 got
  shift
  rm -f "$work"/inb/*
  for f; do touch "$work/inb/$f"; done
  starts "$work/inb" && got=start || got=skip
  [ "$got" = "$expected" ] || fail "inbound holding '$*': the service would $got, expected $expected"
}
case_of skip
case_of skip 5e8f0a01.pkt newutil.zip
case_of start UTILS01.TIC
case_of start games02.tic newutil.zip
case_of start Hub.fle
case_of skip notes.tic.txt
echo "ok: the service starts only for a *.tic or *.fle in the inbound folder"

# The system calls the service allows: each SystemCallFilter= line adds its sets, or with ~
# takes them away, a @set being its members (sets among them) as systemd-analyze lists them.
members() {
  local name
  for name; do
    # shellcheck disable=SC2046 # a word a member
    case $name in
      @*) members $(systemd-analyze syscall-filter --no-pager "$name" | sed -n 's/^ \{4\}\([@a-z0-9_-]*\)$/\1/p') ;;
      *) echo "$name" ;;
    esac
  done
}
declare -A allowed
# shellcheck disable=SC2086 # a word a set
while read -r filter; do
  if [ "${filter#\~}" != "$filter" ]; then
    for call in $(members ${filter#\~}); do unset "allowed[$call]"; done
  else
    for call in $(members $filter); do allowed[$call]=1; done
  fi
done < <(sed -n 's/^SystemCallFilter=//p' "$service")
[ ${#allowed[@]} -gt 100 ] || fail "the service's system call filter allows only: ${!allowed[*]}"

# The service as systemd starts it: the condition, then ExecStart with folders.conf's variables;
# under strace, every call outside the filter fails with EPERM. (A name strace does not know,
# one of another architecture, is passed over with its ?.)
read -ra start < <(sed -n 's/^ExecStart=//p' "$service")
for i in "${!start[@]}"; do
  [[ ${start[$i]} =~ ^\$\{([A-Z_]+)\}$ ]] && start[i]=${env[${BASH_REMATCH[1]}]}
done
environment=()
for key in "${!env[@]}"; do environment+=("$key=${env[$key]}"); done
# The tickets the demo leaves came today: the service gives up on none of them.
touch "${env[INBOUND]}/LOST.TIC" "${env[INBOUND]}/Hub.fle"
starts "${env[INBOUND]}" || fail "the condition does not start the service on the demo's inbound"
sandbox=()
if strace -f -qq -o /dev/null true 2>/dev/null; then
  sandbox=(strace -f -qq -o "$work/calls" -e trace=all
    -e "inject=!$(printf '?%s,' "${!allowed[@]}" | sed 's/,$//'):error=EPERM" --)
else
  echo "note: strace cannot trace here: the run is not held to the service's system call filter"
fi
# (LeakSanitizer, in make check's build, cannot run under ptrace.)
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${environment[@]}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "${sandbox[@]}" "${start[@]}" >"$work/out" 2>&1 && rc=0 || rc=$?
if [ $rc -ne 0 ] || ! demo_moved "$demo"; then
  cat "$work/out"
  [ ! -f "$work/calls" ] || grep 'INJECTED' "$work/calls" | head -n 20
  fail "the service's run on the demo ended with exit code $rc"
fi
[ ! -f "$work/calls" ] || grep -q '^[0-9]* *execve(' "$work/calls" || fail "strace saw no program start"
# (None refused is the usual case: grep's exit 1 for no line is no failure.)
refused=$([ ! -f "$work/calls" ] || { grep -o '^[0-9]* *[a-z0-9_]*(.*INJECTED' "$work/calls" || true; } |
  sed 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/' | sort -u | tr '\n' ' ')
echo "ok: the service ran the demo and moved the added tickets on (calls refused: ${refused:-none})"
