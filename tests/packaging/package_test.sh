#!/usr/bin/env bash
# The Debian package as `make package` builds it (in a tree of its own): what it holds and
# where, its version taken from the program's, its programs built with Debian's hardening flags
# and stripped, its pipeline run from an unpacked copy on the demo, and lintian finds no error
# and no hardening tag in it.
#   package_test.sh SOURCE_DIR BUILD_DIR ...
set -euo pipefail
src=$1 build=$2

for tool in cpack dpkg-deb dpkg-buildflags lintian readelf; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is missing (scripts/install-test-deps.sh installs it)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=../examples/pipeline.sh
. "$src/tests/examples/pipeline.sh"

make -C "$src" package PACKAGE_BUILD="$work/build" >"$work/package.log" 2>&1 ||
  { tail -n 40 "$work/package.log"; fail "make package"; }
deb=$(ls "$work"/build/zandrel_*.deb)
echo "package: ${deb##*/}"

# The version: kVersion "2.6f" and 0xE1 (beta) is 2.6f~beta.
version=$(dpkg-deb -f "$deb" Version)
expected=$(sed -n 's/.*kVersion{"\([0-9][0-9A-Za-z.]*\)\(\\x[Ee]1\)\{0,1\}".*/\1\2/p' \
  "$src/src/common/version.h" | sed 's/\\x[Ee]1$/~beta/')
[ -n "$expected" ] && [ "$version" = "$expected" ] ||
  fail "package version $version, expected $expected"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libisal2* && $depends == *zlib1g* &&
   $depends == *python3* ]] ||
  fail "Depends: $depends (the shared libraries' packages, ISA-L's and zlib's among them, and python3 for zandrel-move-added)"

[[ $depends == *adduser* ]] || fail "Depends: $depends (adduser, for the group of /etc/zandrel)"

dpkg-deb -x "$deb" "$work/root"
root=$work/root
# The configuration's folder, whose group and mode postinst sets, and postrm lets go of.
[ -d "$root/etc/zandrel" ] || fail "the package lacks /etc/zandrel/"
dpkg-deb -e "$deb" "$work/control"
grep -q 'addgroup --system --quiet zandrel' "$work/control/postinst" &&
  grep -q 'dpkg-statoverride --update --add root zandrel 0750 /etc/zandrel' \
    "$work/control/postinst" ||
  fail "postinst does not make /etc/zandrel root:zandrel 0750"
grep -q 'dpkg-statoverride --remove /etc/zandrel' "$work/control/postrm" ||
  fail "postrm does not remove the override of /etc/zandrel on purge"
# Run as a configure of a first install, the script asks for the group and the override (the
# commands stood in for, as the test is no root).
mkdir -p "$work/fake"
printf '#!/bin/sh\necho "$(basename "$0") $*" >>"%s"\n[ "$(basename "$0")" != dpkg-statoverride ] || [ "$1" != --list ] || exit 1\n[ "$(basename "$0")" != getent ] || exit 2\n' \
  "$work/calls" >"$work/fake/stub"
for tool in getent addgroup dpkg-statoverride; do
  cp "$work/fake/stub" "$work/fake/$tool" && chmod +x "$work/fake/$tool"
done
PATH="$work/fake:$PATH" sh "$work/control/postinst" configure ||
  fail "postinst configure"
[ "$(cat "$work/calls")" = "getent group zandrel
addgroup --system --quiet zandrel
dpkg-statoverride --list /etc/zandrel
dpkg-statoverride --update --add root zandrel 0750 /etc/zandrel" ] ||
  { cat "$work/calls"; fail "postinst configure made other calls"; }
doc=usr/share/doc/zandrel
for f in usr/bin/zandrel usr/bin/zandrel-dir usr/bin/zandrel-run usr/bin/zandrel-move-added \
         usr/share/man/man1/zandrel.1.gz usr/share/man/man1/zandrel-dir.1.gz \
         usr/share/man/man1/zandrel-run.1.gz usr/share/man/man1/zandrel-move-added.1.gz \
         usr/share/man/man5/zandrel.cfg.5.gz usr/share/lintian/overrides/zandrel \
         $doc/README.md $doc/copyright $doc/changelog.gz $doc/examples/after-run/README.md \
         $doc/examples/binkd/zandrel.inc $doc/examples/binkd/binkd.service.d-zandrel.conf \
         $doc/examples/cron/zandrel.crontab $doc/examples/systemd/zandrel.service \
         $doc/examples/systemd/zandrel.service.d/folders.conf \
         $doc/examples/systemd/zandrel.timer $doc/examples/systemd/zandrel.path \
         $doc/examples/announce/post-echomail $doc/examples/demo/zandrel.cfg; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
for f in $doc/examples/zandrel-run $doc/examples/after-run/move-added.py; do
  [ ! -e "$root/$f" ] || fail "the package holds /$f beside its command"
done
# The mailer hook, the crontab line and the service call the installed command.
for f in binkd/zandrel.inc cron/zandrel.crontab systemd/zandrel.service; do
  grep -v '^#' "$root/$doc/examples/$f" | grep -q '/usr/bin/zandrel-run ' ||
    fail "examples/$f does not call /usr/bin/zandrel-run"
done
# Manual pages as Debian compresses them: gzip -9n, no name and no time stamp in the header.
for page in "$root"/usr/share/man/man*/*.gz "$root/$doc/changelog.gz"; do
  gzip -t "$page" || fail "${page#"$root"} is not a sound gzip file"
  header=$(od -An -tx1 -N10 "$page" | tr -d ' \n')
  [ "${header:6:10}" = 0000000000 ] && [ "${header:16:2}" = 02 ] ||
    fail "${page#"$root"} is not compressed as gzip -9n: header $header"
  name=${page##*/}
  name=${name%.gz}
  [ "$name" = changelog ] || cmp -s <(gzip -dc "$page") "$src/man/$name" ||
    fail "${page#"$root"} is not man/$name"
done

# The programs: stripped as Debian strips them, built with the flags of dpkg-buildflags.
for program in zandrel zandrel-dir; do
  sections=$(readelf -SW "$root/usr/bin/$program" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p')
  for section in .symtab .debug_info .comment .note; do
    ! grep -qx -- "$section" <<<"$sections" || fail "/usr/bin/$program has a $section section"
  done
done
flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$work/build/CMakeCache.txt")
for flag in $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) \
            $(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS); do
  [[ " $flags " == *" $flag "* ]] || [[ $flag == -ffile-prefix-map=* ]] ||
    fail "the package was built without $flag: $flags"
done
echo "ok: stripped programs without .comment, built with: $flags"
# hardening-check (devscripts) where installed. zandrel-dir passes no buffer of a size the
# compiler knows to libc, so it has no fortified call to find (the lintian override says so).
# Control-flow protection only where the C library's start files carry it: the linker marks a
# program only when every object it links is marked.
if command -v hardening-check >/dev/null; then
  skip=()
  readelf -n "$(g++ -print-file-name=Scrt1.o)" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK' ||
    { skip+=(--nocfprotection); echo "note: this C library's start files have no control-flow protection"; }
  hardening-check "${skip[@]}" "$root/usr/bin/zandrel" || fail "hardening-check zandrel"
  hardening-check "${skip[@]}" --nofortify "$root/usr/bin/zandrel-dir" || fail "hardening-check zandrel-dir"
else
  echo "note: hardening-check is not installed (devscripts)"
fi

# The packaged programs and the pipeline run from the unpacked copy, with cron's PATH: the demo
# in the BBS folder, zandrel-run started there with relative paths.
out=$("$root/usr/bin/zandrel" --version)
echo "$out"
[ "$out" = "$("$build/zandrel" --version)" ] || fail "the packaged zandrel --version says $out"
"$root/usr/bin/zandrel-dir" --help >"$work/dir-help" || fail "zandrel-dir --help failed"
grep -q '^Usage: zandrel-dir' "$work/dir-help" || fail "zandrel-dir --help printed no usage"
demo_tree "$work/bbs"
(cd "$work/bbs" && env -i PATH=/usr/bin:/bin "$root/usr/bin/zandrel-run" zandrel.cfg . inbound \
  processed incoming) >"$work/run" 2>&1 || fail "zandrel-run ended with $?: $(cat "$work/run")"
demo_moved "$work/bbs" || fail "the unpacked zandrel-run and zandrel-move-added"
echo "ok: the unpacked zandrel-run ran the demo and zandrel-move-added moved the added tickets"

# lintian, with its informational tags: no error, no hardening tag, no unneeded section; it
# exits 1 on an error, 2 when it cannot run.
lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 && rc=0 || rc=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ $rc -eq 0 ] && ! grep -q '^E:' "$work/lintian" || fail "lintian reports errors (exit $rc)"
! grep -E 'hardening-|binary-has-unneeded-section|unused-override' "$work/lintian" ||
  fail "lintian reports the tags above"
echo "PASS: the package holds what it should, hardened, and lintian finds no error"
