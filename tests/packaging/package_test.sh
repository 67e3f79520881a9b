#!/usr/bin/env bash
# The Debian package of this build: what it holds and where, its version taken from the
# program's, its programs run from an unpacked copy, and lintian finds no error in it.
#   package_test.sh SOURCE_DIR BUILD_DIR ...
set -euo pipefail
src=$1 build=$2

for tool in cpack dpkg-deb lintian; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is missing (scripts/install-test-deps.sh installs it)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The package of this build tree, made in a folder of its own.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/zandrel_*.deb)
echo "package: ${deb##*/}"

# The version: kVersion "2.6f" and 0xE1 (beta) is 2.6f~beta.
version=$(dpkg-deb -f "$deb" Version)
expected=$(sed -n 's/.*kVersion{"\([0-9][0-9A-Za-z.]*\)\(\\x[Ee]1\)\{0,1\}".*/\1\2/p' \
  "$src/src/common/version.h" | sed 's/\\x[Ee]1$/~beta/')
[ -n "$expected" ] && [ "$version" = "$expected" ] ||
  fail "package version $version, expected $expected"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no dependencies from the shared libraries"

dpkg-deb -x "$deb" "$work/root"
root=$work/root
for f in usr/bin/zandrel usr/bin/zandrel-dir \
         usr/share/man/man1/zandrel.1.gz usr/share/man/man1/zandrel-dir.1.gz \
         usr/share/man/man5/zandrel.cfg.5.gz \
         usr/share/doc/zandrel/README.md usr/share/doc/zandrel/copyright \
         usr/share/doc/zandrel/changelog.gz \
         usr/share/doc/zandrel/examples/zandrel-run \
         usr/share/doc/zandrel/examples/after-run/move-added.py \
         usr/share/doc/zandrel/examples/binkd/zandrel.inc \
         usr/share/doc/zandrel/examples/cron/zandrel.crontab \
         usr/share/doc/zandrel/examples/systemd/zandrel.service \
         usr/share/doc/zandrel/examples/systemd/zandrel.timer \
         usr/share/doc/zandrel/examples/systemd/zandrel.path \
         usr/share/doc/zandrel/examples/demo/zandrel.cfg; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
# Manual pages as Debian compresses them: gzip -9n, no name and no time stamp in the header.
for page in "$root"/usr/share/man/man*/*.gz "$root"/usr/share/doc/zandrel/changelog.gz; do
  gzip -t "$page" || fail "${page#"$root"} is not a sound gzip file"
  header=$(od -An -tx1 -N10 "$page" | tr -d ' \n')
  [ "${header:6:10}" = 0000000000 ] && [ "${header:16:2}" = 02 ] ||
    fail "${page#"$root"} is not compressed as gzip -9n: header $header"
  name=${page##*/}
  name=${name%.gz}
  [ "$name" = changelog ] || cmp -s <(gzip -dc "$page") "$src/man/$name" ||
    fail "${page#"$root"} is not man/$name"
done

# The packaged programs run from the unpacked copy.
out=$("$root/usr/bin/zandrel" --version)
echo "$out"
[ "$out" = "$("$build/zandrel" --version)" ] || fail "the packaged zandrel --version says $out"
"$root/usr/bin/zandrel-dir" --help >"$work/dir-help" || fail "zandrel-dir --help failed"
grep -q '^Usage: zandrel-dir' "$work/dir-help" || fail "zandrel-dir --help printed no usage"

# lintian: no error (warnings are shown); it exits 1 on an error, 2 when it cannot run.
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 && rc=0 || rc=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ $rc -eq 0 ] && ! grep -q '^E:' "$work/lintian" || fail "lintian reports errors (exit $rc)"
echo "PASS: the package holds what it should and lintian finds no error"
