#!/usr/bin/env bash
# The mailer hook end to end with the real mailer: a hub and a node binkd on 127.0.0.1, each
# with its own configuration, outbound and inbound. The hub sends a ticket and its file in one
# poll; the node runs the exec line of the hook as installed (this build under a temporary
# prefix), which runs the zandrel-run installed there and so zandrel and the step after it.
# Then the file is in the node's directory file, the run log says so, the ticket and its file
# have been moved on, and no binkd is left running.
#   binkd_hook_test.sh SOURCE_DIR BUILD_DIR ZANDREL ZANDREL_DIR
set -euo pipefail
src=$1 build=$2 zandrel_dir=$4

binkd=$(command -v binkd || true)
[ -n "$binkd" ] || { [ -x /usr/sbin/binkd ] && binkd=/usr/sbin/binkd; }
if [ -z "$binkd" ]; then
  echo "SKIP: binkd is not installed (scripts/install-test-deps.sh installs it)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-binkd.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/hub/binkd.log "$work"/node/binkd.log "$work"/node/run/zandrel.screen; do
    [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}

# Two free ports on the loopback interface.
read -r hub_port node_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')

mkdir -p "$work"/hub/{outb,inb,inb-ns} "$work"/node/{outb,inb,inb-ns,run,bbs,processed,incoming}
# shellcheck source=pipeline.sh
. "$src/tests/examples/pipeline.sh"
install_build "$build" "$work/usr"

# One binkd configuration: address, port, folders; the peer is the last line.
binkd_config() {  # NAME ADDRESS PORT PEER_LINE
  cat <<EOF
domain fidonet $work/$1/outb 2
address $2@fidonet
sysname "Zandrel test $1"
sysop "Test"
location "Loopback"
nodeinfo 115200,TCP,BINKP
iport $3
bindaddr 127.0.0.1
pid-file $work/$1/binkd.pid
log $work/$1/binkd.log
loglevel 5
conlog 0
inbound $work/$1/inb
inbound-nonsecure $work/$1/inb-ns
try 1
hold 10m
$4
EOF
}
binkd_config hub 2:5020/1 "$hub_port" "node 2:5020/2@fidonet 127.0.0.1:$node_port secret -" \
  >"$work/hub/binkd.cfg"
binkd_config node 2:5020/2 "$node_port" "node 2:5020/1@fidonet - secret -" >"$work/node/binkd.cfg"
# The installed hook's exec line, with this test's configuration and folders.
sed -e "s|/etc/zandrel/zandrel.cfg|$work/node/zandrel.cfg|" \
    -e "s|/var/lib/zandrel|$work/node/run|" \
    -e "s|/var/spool/ftn/inb|$work/node/inb|" \
    -e "s|/var/spool/ftn/processed|$work/node/processed|" \
    -e "s|/srv/bbs/incoming|$work/node/incoming|" \
    "$work/usr/share/doc/zandrel/examples/binkd/zandrel.inc" >"$work/node/zandrel.inc"
grep -q "^exec \"$work/usr/bin/zandrel-run " "$work/node/zandrel.inc" ||
  fail "the hook's exec line runs no installed zandrel-run"
echo "include $work/node/zandrel.inc" >>"$work/node/binkd.cfg"

# The node's BBS: one area whose directory file holds the demo's two records.
cp "$src/examples/demo/files/UTILS.DIR" "$work/node/bbs/UTILS.DIR"
printf 'IN %s\r\nLOG %s\r\nAREA %s UTILS Hub\r\n' \
  "$work/node/inb" "$work/node/run/zandrel.log" "$work/node/bbs/UTILS.DIR" \
  >"$work/node/zandrel.cfg"

# The hub's outbound: the file first, then its ticket, for the node 2:5020/2 (net 5020 is 139c).
cp "$src/examples/demo/inbound/newutil.zip" "$src/examples/demo/inbound/UTILS01.TIC" \
  "$work/hub/"
printf '%s\n%s\n' "$work/hub/newutil.zip" "$work/hub/UTILS01.TIC" >"$work/hub/outb/139c0002.flo"

# The node listens; binkd runs the hook with the node's environment, cron's PATH.
PATH=/usr/bin:/bin "$binkd" -s "$work/node/binkd.cfg" >"$work/node/stdout" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q "servmgr listen on" "$work/node/binkd.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "servmgr listen on" "$work/node/binkd.log" || fail "the node's binkd did not start"

# One poll: the hub calls, sends what its outbound holds, and quits when the queue is empty.
timeout 60 "$binkd" -p "$work/hub/binkd.cfg" >"$work/hub/stdout" 2>&1 ||
  fail "the hub's poll ended with $?"
[ ! -e "$work/hub/outb/139c0002.flo" ] || fail "the hub's .flo is still there"

# The hook runs when the node's session has ended; wait for the run's end in the log.
for _ in $(seq 300); do
  grep -q "End Run" "$work/node/run/zandrel.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "End Run" "$work/node/run/zandrel.log" 2>/dev/null || fail "the hook's run did not end"
grep -aq "^+ Adding NEWUTIL .ZIP to AREA UTILS" "$work/node/run/zandrel.log" ||
  fail "the run log does not say the file was added"
# The step after the run moved the ticket and its file out of the inbound folder.
for _ in $(seq 100); do
  [ -f "$work/node/processed/UTILS01.TIC" ] && break
  sleep 0.1
done
[ -f "$work/node/processed/UTILS01.TIC" ] && [ -f "$work/node/incoming/newutil.zip" ] ||
  fail "the ticket and its file were not moved: $(ls "$work"/node/inb "$work"/node/processed)"
[ -z "$(ls "$work/node/inb")" ] || fail "left in the inbound folder: $(ls "$work/node/inb")"

listing=$("$zandrel_dir" "$work/node/bbs/UTILS.DIR")
echo "$listing"
echo "$listing" | grep -q "^NEWUTIL .ZIP .* HUB " || fail "NEWUTIL.ZIP is not in the directory file"
"$zandrel_dir" --check "$work/node/bbs/UTILS.DIR" || fail "the directory file is not sound"
[ -f "$work/node/run/TEMP.OUT" ] || fail "TEMP.OUT is not in the run folder"

# The node's binkd ends on SIGTERM; then no binkd of this test may be left.
kill -TERM "${pids[0]}"
for _ in $(seq 100); do
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "${pids[0]}" 2>/dev/null || fail "the node's binkd did not end"
wait "${pids[0]}" 2>/dev/null || true
pids=()
if pgrep -f -- "$work/" >/dev/null; then
  pgrep -a -f -- "$work/"
  fail "a binkd of this test is still running"
fi
echo "PASS: the hub's file reached the node's directory file through the binkd hook"
