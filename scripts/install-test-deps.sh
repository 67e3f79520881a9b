#!/usr/bin/env bash
# Installs what the tests need and a fresh machine lacks; `make test` and .ci/run call it,
# `make` (with --build) before it first configures the build, and `make bench` (with --bench).
#   install-test-deps.sh --build  what the two programs need to build (`make`, `make demo`)
#   install-test-deps.sh --bench  that and what `make bench` needs (Python 3, GNU time, cc,
#                                 strace)
#   install-test-deps.sh          what `make test` needs
#   install-test-deps.sh --all    also clang and its sanitizer and fuzzer runtimes (make check,
#                                 make fuzz)
# As root with apt-get the missing Debian packages are installed; otherwise the script stops
# at once and prints the command that installs them.
set -euo pipefail

all=false
build_only=false
bench=false
for_what="The tests need"
case "${1:-}" in
  --all) all=true ;;
  --build) build_only=true; for_what="The build needs" ;;
  --bench) bench=true; for_what="The bench needs" ;;
  "") ;;
  *) echo "usage: $0 [--build | --bench | --all]" >&2; exit 64 ;;
esac

has() { command -v "$1" >/dev/null 2>&1; }

# libFuzzer (and with it the sanitizer runtimes) of the installed clang.
has_libfuzzer() {
  local dir
  dir=$(clang++ -print-runtime-dir 2>/dev/null) || return 1
  compgen -G "$dir/libclang_rt.fuzzer*.a" >/dev/null
}

# Debian package and how to tell it is there, one pair a line.
need=()
want() { eval "$2" >/dev/null 2>&1 || need+=("$1"); }
want cmake 'has cmake'
want g++ 'has g++'
want libisal-dev '[ -f /usr/include/isa-l/crc.h ]'  # the CRC-32 of received files
want zlib1g-dev '[ -f /usr/include/zlib.h ]'  # joins the CRC-32s of a big file's halves
if $bench; then
want python3 '[ -x /usr/bin/python3 ]'
want time '[ -x /usr/bin/time ]'  # the peak resident memory of a run
want gcc 'has cc'  # builds the floor, bench/floor.c
want strace 'has strace'  # counts a run's system calls
elif ! $build_only; then
want libgtest-dev '[ -f /usr/include/gtest/gtest.h ]'
want nlohmann-json3-dev '[ -f /usr/include/nlohmann/json.hpp ]'
want mandoc 'has mandoc'
want man-db 'has man'
want groff-base 'has groff'
want jq 'has jq'
want python3 '[ -x /usr/bin/python3 ]'
want binkd 'has binkd || [ -x /usr/sbin/binkd ]'
want lintian 'has lintian'
want dpkg-dev 'has dpkg-shlibdeps'
want devscripts 'has hardening-check'
want systemd 'has systemd-analyze'
want strace 'has strace'
want git 'has git'
fi
if $all; then
  want clang 'has clang++'
fi

# The runtime package goes with clang's major version (libclang-rt-14-dev for clang 14); its
# version is known only once clang is there or apt knows it.
fuzzer_runtime() {
  local major
  major=$(clang++ --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
  if [ -z "$major" ]; then
    major=$(apt-cache policy clang 2>/dev/null |
      sed -n 's/^ *Candidate: *\([0-9]*:\)\{0,1\}\([0-9]*\).*/\2/p')
  fi
  echo "libclang-rt-${major:-14}-dev"
}

if $all && ! has_libfuzzer && has clang++; then
  need+=("$(fuzzer_runtime)")
fi
if [ ${#need[@]} -eq 0 ] && { ! $all || has_libfuzzer; }; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ] || ! has apt-get; then
  if has apt-get; then
    echo "$for_what packages that are not installed. As root, run:" >&2
    echo "  apt-get update && apt-get install -y ${need[*]}" >&2
  else
    echo "$for_what these (Debian package names): ${need[*]}" >&2
  fi
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
if [ ${#need[@]} -gt 0 ]; then
  apt-get install -y --no-install-recommends "${need[@]}"
fi
if $all && ! has_libfuzzer; then
  apt-get install -y --no-install-recommends "$(fuzzer_runtime)"
fi
