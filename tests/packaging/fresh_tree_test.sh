#!/usr/bin/env bash
# A fresh copy of the source tree, with the installed JSON library hidden from CMake (the copy
# in third_party/ serves): `make demo` builds the two programs, not the tests, and runs the
# demo; the tree configures without GoogleTest; `make install` puts the same set as the
# package under DESTDIR and PREFIX. Only CMake, a C++ compiler, ISA-L and zlib are used for these.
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

# GoogleTest is found here (make test installs it), the JSON library is hidden: make demo
# builds the two programs it runs, not the tests.
make demo CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON JOBS=4 >"$work/demo.log" 2>&1 ||
  { tail -n 40 "$work/demo.log"; fail "make demo"; }
grep -A1 '^===== Exit code =====' "$work/demo.log" | tail -n 1 | grep -qx 0 ||
  { cat "$work/demo.log"; fail "the demo's run did not end with exit code 0"; }
[ ! -e build/zandrel_tests ] && ! grep -q 'zandrel_tests' "$work/demo.log" ||
  fail "make demo built the tests"
echo "ok: make demo builds zandrel and zandrel-dir only"
# Without GoogleTest the tree configures, leaving the tests out.
cmake -S . -B "$work/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/no-gtest.log" 2>&1 ||
  { cat "$work/no-gtest.log"; fail "configuring without GoogleTest"; }
grep -q 'GoogleTest not found: the tests are not built' "$work/no-gtest.log" ||
  fail "the configuration did not say that the tests are left out"
echo "ok: without GoogleTest the tests are left out"

# make install: the same set as the package, under PREFIX; the examples call PREFIX's
# zandrel-run.
prefix=/opt/zandrel
make install DESTDIR="$work/root" PREFIX=$prefix >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "make install"; }
doc=share/doc/zandrel
for f in bin/zandrel bin/zandrel-dir bin/zandrel-run bin/zandrel-move-added \
         share/man/man1/zandrel.1.gz share/man/man1/zandrel-dir.1.gz \
         share/man/man1/zandrel-run.1.gz share/man/man1/zandrel-move-added.1.gz \
         share/man/man5/zandrel.cfg.5.gz $doc/README.md $doc/examples/systemd/zandrel.path \
         $doc/examples/systemd/zandrel.service.d/folders.conf; do
  [ -f "$work/root$prefix/$f" ] || fail "make install did not install $f"
done
for f in zandrel-run zandrel-move-added; do
  [ -x "$work/root$prefix/bin/$f" ] || fail "the installed $f is not executable"
done
for f in binkd/zandrel.inc cron/zandrel.crontab systemd/zandrel.service; do
  grep -v '^#' "$work/root$prefix/$doc/examples/$f" | grep -q "$prefix/bin/zandrel-run " ||
    fail "the installed examples/$f does not call $prefix/bin/zandrel-run"
done
echo "ok: make install DESTDIR=... PREFIX=$prefix"
