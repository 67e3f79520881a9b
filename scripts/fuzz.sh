#!/usr/bin/env bash
# Runs every fuzz target (tests/fuzz/*_fuzz.cc) for a set time on a scratch copy of its seed
# corpus, outside the repository, and fails when any target finds an input that breaks it.
# Usage: fuzz.sh BUILD_DIR SECONDS [WORK_DIR]
# A target's own libFuzzer options (its -max_len) stand on a line "// libFuzzer options: ..."
# of its source. WORK_DIR keeps the grown corpora and the findings; without one a fresh
# temporary folder is used. FUZZ_JOBS targets run at once (default 1).
# Run as root, the POSIX platform's target runs a second time as an unprivileged user
# (FUZZ_USER, default nobody; through setpriv), where read-only files and folders refuse what
# root may do; FUZZ_USER=root leaves that run out.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
work=${3:-}
jobs=${FUZZ_JOBS:-1}
user=${FUZZ_USER:-nobody}
[ -n "$work" ] || work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-fuzz.XXXXXX")
mkdir -p "$work"
work=$(cd "$work" && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One run: the target, the name of its folder in WORK_DIR, and a command it runs under (none,
# or setpriv as another user). Says how it went; exits 1 on a finding.
run_target() {
  local target=$1 name=$2
  shift 2
  local source="$root/tests/fuzz/${target}_fuzz.cc"
  local options corpus="$work/$name/corpus" findings="$work/$name/findings/"
  local log="$work/$name/fuzz.log"
  options=$(sed -n 's|^// libFuzzer options: ||p' "$source")
  mkdir -p "$corpus" "$findings"
  cp -R "$root/tests/fuzz/corpus/$target/." "$corpus/"
  if [ $# -gt 0 ]; then chown -R "$user:" "$work/$name"; fi
  # shellcheck disable=SC2086 # the options are words
  (cd "$work/$name" && "$@" "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 $options -artifact_prefix="$findings" "$corpus") >"$log" 2>&1
  local code=$?
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ "$code" -eq 0 ]; then
    printf '%-24s %ss, %s executions (%s/s), no finding\n' "$name" "$seconds" "${runs:-?}" \
      "${rate:-?}"
    return 0
  fi
  tail -n 40 "$log"
  printf '%-24s FINDING (exit %s); input kept in %s, log %s\n' "$name" "$code" "$findings" "$log"
  return 1
}

runs=()
for source in "$root"/tests/fuzz/*_fuzz.cc; do
  target=$(basename "$source" _fuzz.cc)
  runs+=("$target $target")
done
if [ "$(id -u)" -eq 0 ] && [ "$user" != root ] && id "$user" >/dev/null 2>&1 &&
  command -v setpriv >/dev/null; then
  # The user must reach the program and the work folder.
  chmod o+x "$work"
  as_user="setpriv --reuid=$user --regid=$(id -g "$user") --clear-groups"
  if $as_user test -x "$build/posix_platform_fuzz" && $as_user test -x "$work"; then
    runs+=("posix_platform posix_platform-$user $as_user")
  else
    echo "fuzz: $user cannot reach $build/posix_platform_fuzz or $work; no run as $user"
  fi
fi

failed=()
declare -A running=()  # run's process id -> its name
# Waits for one run to end and notes its finding.
reap_one() {
  local ended
  wait -n -p ended
  local code=$?
  [ "$code" -eq 0 ] || failed+=("${running[$ended]}")
  unset "running[$ended]"
}
for run in "${runs[@]}"; do
  [ ${#running[@]} -lt "$jobs" ] || reap_one
  # shellcheck disable=SC2086 # target, name and command are words
  run_target $run &
  running[$!]=$(echo "$run" | cut -d' ' -f2)
done
while [ ${#running[@]} -gt 0 ]; do reap_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}; keep each input under tests/fuzz/regressions/<target>/"
  exit 1
fi
echo "fuzz: no findings (corpora in $work)"
