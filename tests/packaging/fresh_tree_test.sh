#!/usr/bin/env bash
# A fresh copy of the source tree, with GoogleTest and the installed JSON library hidden from
# CMake (the copy in third_party/ serves): `make demo` builds and
# runs the demo, `make install` puts everything under DESTDIR and PREFIX, and `make package`
# builds the Debian package. Only CMake and a C++ compiler are used for these.
#   fresh_tree_test.sh SOURCE_DIR ...
set -euo pipefail
src=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-fresh.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The tree as a clone would have it (with the files not yet committed), without any build.
mkdir "$work/tree"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    (cd "$src" && tar --null -T - -cf -) | tar -xf - -C "$work/tree"
else
  (cd "$src" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$work/tree"
fi
cd "$work/tree"
hide="CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON"

make demo "$hide" JOBS=4 >"$work/demo.log" 2>&1 || { tail -n 40 "$work/demo.log"; fail "make demo"; }
grep -A1 '^===== Exit code =====' "$work/demo.log" | tail -n 1 | grep -qx 0 ||
  { cat "$work/demo.log"; fail "the demo's run did not end with exit code 0"; }
grep -q 'GoogleTest not found: the tests are not built' "$work/demo.log" ||
  fail "the configuration did not say that the tests are left out"
[ ! -e build/zandrel_tests ] || fail "the tests were built without GoogleTest"
echo "ok: make demo without GoogleTest"

make install DESTDIR="$work/root" PREFIX=/opt/zandrel >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "make install"; }
for f in bin/zandrel bin/zandrel-dir share/man/man1/zandrel.1.gz share/man/man1/zandrel-dir.1.gz \
         share/man/man5/zandrel.cfg.5.gz share/doc/zandrel/README.md \
         share/doc/zandrel/examples/zandrel-run share/doc/zandrel/examples/systemd/zandrel.path; do
  [ -f "$work/root/opt/zandrel/$f" ] || fail "make install did not install $f"
done
[ -x "$work/root/opt/zandrel/share/doc/zandrel/examples/zandrel-run" ] ||
  fail "the installed zandrel-run is not executable"
echo "ok: make install DESTDIR=... PREFIX=/opt/zandrel"

make package >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "make package"; }
ls build/zandrel_*.deb >/dev/null 2>&1 || fail "make package made no .deb"
echo "ok: make package made $(cd build && ls zandrel_*.deb)"
