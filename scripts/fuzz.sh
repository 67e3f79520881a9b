#!/usr/bin/env bash
# Runs every fuzz target (tests/fuzz/*_fuzz.cc) for a set time on a scratch copy of its seed
# corpus, outside the repository, and fails when any target finds an input that breaks it.
# Usage: fuzz.sh BUILD_DIR SECONDS [WORK_DIR]
# A target's own libFuzzer options (its -max_len) stand on a line "// libFuzzer options: ..."
# of its source. WORK_DIR keeps the grown corpora and the findings; without one a fresh
# temporary folder is used.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
work=${3:-}
[ -n "$work" ] || work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-fuzz.XXXXXX")
mkdir -p "$work"
work=$(cd "$work" && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for source in "$root"/tests/fuzz/*_fuzz.cc; do
  target=$(basename "$source" _fuzz.cc)
  options=$(sed -n 's|^// libFuzzer options: ||p' "$source")
  corpus="$work/$target/corpus"
  findings="$work/$target/findings/"
  log="$work/$target/fuzz.log"
  mkdir -p "$corpus" "$findings"
  cp -R "$root/tests/fuzz/corpus/$target/." "$corpus/"
  # shellcheck disable=SC2086 # the options are words
  "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    $options -artifact_prefix="$findings" "$corpus" >"$log" 2>&1
  code=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$code" -eq 0 ]; then
    printf '%-14s %ss, %s executions, no finding\n' "$target" "$seconds" "${runs:-?}"
  else
    failed+=("$target")
    tail -n 40 "$log"
    printf '%-14s FINDING (exit %s); input kept in %s, log %s\n' \
      "$target" "$code" "$findings" "$log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}; keep each input under tests/fuzz/regressions/<target>/"
  exit 1
fi
echo "fuzz: no findings (corpora in $work)"
