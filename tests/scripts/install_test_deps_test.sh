#!/usr/bin/env bash
# scripts/install-test-deps.sh: with everything there it does nothing (no apt-get at all);
# run by a user who is not root while a package is missing, it stops at once and prints the
# command that installs it; with --bench, the bench's tools and not the tests' packages.
#   install_test_deps_test.sh SOURCE_DIR ...
set -euo pipefail
script=$1/scripts/install-test-deps.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# An apt-get that only notes that it was called.
mkdir -p "$work/apt" "$work/bin"
printf '#!/bin/sh\necho "$@" >>%s/apt-called\nexit 1\n' "$work" >"$work/apt/apt-get"
chmod +x "$work/apt/apt-get"

PATH="$work/apt:$PATH" bash "$script" >"$work/out" 2>&1 || fail "with everything there: $(cat "$work/out")"
[ ! -e "$work/apt-called" ] || fail "apt-get was called though nothing is missing"
echo "ok: nothing missing, nothing done"

if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIP: the part as another user needs root and setpriv"
  exit 77
fi
# Every tool the script looks for but mandoc, for a user who is not root.
for tool in bash cmake g++ man groff jq python3 binkd lintian dpkg-shlibdeps hardening-check \
            systemd-analyze strace git id sed head; do
  found=$(command -v "$tool" || { [ -x "/usr/sbin/$tool" ] && echo "/usr/sbin/$tool"; } || true)
  [ -z "$found" ] || ln -s "$found" "$work/bin/$tool"
done
ln -s "$work/apt/apt-get" "$work/bin/apt-get"
chmod 755 "$work" "$work/bin" "$work/apt"
setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$work/bin" \
  bash "$script" >"$work/out" 2>&1 && rc=0 || rc=$?
cat "$work/out"
[ $rc -eq 1 ] || fail "exit code $rc, expected 1"
grep -q '^  apt-get update && apt-get install -y .*\bmandoc\b' "$work/out" ||
  fail "no command to install mandoc was printed"
[ ! -e "$work/apt-called" ] || fail "apt-get was called by a user who is not root"
echo "ok: a user who is not root is told the command"

# The bench's own list: strace where it is missing, none of the tests' packages.
mkdir "$work/bench-bin"
cp -P "$work/bin/"* "$work/bench-bin/"
rm "$work/bench-bin/strace"
chmod 755 "$work/bench-bin"
setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$work/bench-bin" \
  bash "$script" --bench >"$work/out" 2>&1 && rc=0 || rc=$?
cat "$work/out"
[ $rc -eq 1 ] || fail "--bench: exit code $rc, expected 1"
grep -q '^  apt-get update && apt-get install -y .*\bstrace\b' "$work/out" ||
  fail "--bench: no command to install strace was printed"
! grep -q '\bmandoc\b' "$work/out" || fail "--bench asks for the tests' mandoc"
[ ! -e "$work/apt-called" ] || fail "apt-get was called by a user who is not root"
echo "ok: --bench asks for strace, not for the tests' packages"
