#!/usr/bin/env bash
# What the fuzz targets reach: every target fuzzed for a set time (scripts/fuzz.sh, with the
# sanitizers), then its seeds and grown corpus run once through the coverage build, and the
# lines of src/ reached told per target and over all targets together.
# Usage: fuzz_coverage.sh FUZZ_BUILD COVERAGE_BUILD SECONDS [WORK_DIR]
# COVERAGE_BUILD is configured with -DZANDREL_FUZZ=ON -DZANDREL_FUZZ_COVERAGE=ON. LLVM_PROFDATA
# and LLVM_COV name the tools of the clang that built it (default llvm-profdata, llvm-cov).
# WORK_DIR keeps the corpora, the logs and the profiles; without one a fresh temporary folder.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_build=$(cd "$1" && pwd)
coverage_build=$(cd "$2" && pwd)
seconds=$3
work=${4:-}
profdata=${LLVM_PROFDATA:-llvm-profdata}
cov=${LLVM_COV:-llvm-cov}
[ -n "$work" ] || work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-fuzz-coverage.XXXXXX")
mkdir -p "$work"
work=$(cd "$work" && pwd)
summary=(-show-region-summary=false -show-branch-summary=false -show-instantiation-summary=false)

bash "$root/scripts/fuzz.sh" "$fuzz_build" "$seconds" "$work"
fuzzed=$?

# Each run's corpus once through its coverage program, as the user it ran as.
printf '\n%-24s %11s %7s %8s %7s %8s\n' run executions "exec/s" findings lines reached
profiles=()
for folder in "$work"/*/; do
  name=$(basename "$folder")
  target=${name%%-*}
  program="$coverage_build/${target}_fuzz"
  [ -x "$program" ] || continue
  options=$(sed -n 's|^// libFuzzer options: ||p' "$root/tests/fuzz/${target}_fuzz.cc")
  as=()
  owner=$(stat -c %U "$folder")
  [ "$owner" = "$(id -un)" ] || as=(setpriv --reuid="$owner" --regid="$(stat -c %g "$folder")" \
    --clear-groups)
  # shellcheck disable=SC2086 # the options are words
  (cd "$folder" && LLVM_PROFILE_FILE="$folder/coverage.profraw" "${as[@]}" "$program" -runs=0 \
    $options "$folder/corpus") >"$folder/coverage.log" 2>&1
  "$profdata" merge "$folder/coverage.profraw" -o "$folder/coverage.profdata" || exit 1
  profiles+=("$folder/coverage.profdata")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$folder/fuzz.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$folder/fuzz.log" | tail -n 1)
  findings=$(find "$folder/findings" -type f | wc -l)
  # The src/*.cc files in the program: their lines and the share reached.
  read -r lines cover < <("$cov" report "$program" -instr-profile="$folder/coverage.profdata" \
    "${summary[@]}" "$root/src" 2>/dev/null |
    awk '$1 ~ /\.cc$/ { lines += $(NF-2); missed += $(NF-1) }
      END { printf "%d %.1f%%\n", lines, lines ? 100 * (lines - missed) / lines : 0 }')
  printf '%-24s %11s %7s %8s %7s %8s\n' "$name" "${runs:-?}" "${rate:-?}" "$findings" "$lines" \
    "$cover"
done

# All runs together over all the programs, and the files of src/ that no program holds (their
# objects alone) as not reached. Profiles are merged whole: a function that one run never
# called keeps the shape that another program's copy is matched against.
"$profdata" merge "${profiles[@]}" -o "$work/all.profdata" || exit 1
programs=()
for program in "$coverage_build"/*_fuzz; do programs+=(-object "$program"); done
"$cov" report "${programs[@]:1}" -instr-profile="$work/all.profdata" "${summary[@]}" \
  "$root/src" 2>/dev/null >"$work/all.txt"
outside=()
while read -r file; do
  object=$(find "$coverage_build/CMakeFiles" -path "*/src/$file.o" | head -n 1)
  [ -n "$object" ] && outside+=(-object "$object")
done < <(cd "$root/src" && find . -name '*.cc' | sed 's|^\./||' | sort |
  comm -23 - <(awk '$1 ~ /\.cc$/ { print $1 }' "$work/all.txt" | sort))
if [ ${#outside[@]} -gt 0 ]; then
  "$cov" report "${outside[@]:1}" -instr-profile="$work/all.profdata" "${summary[@]}" \
    "$root/src" 2>/dev/null | awk '$1 ~ /\.cc$/' >>"$work/all.txt"
fi
echo
echo "src/*.cc over all runs, least reached first:"
awk '$1 ~ /\.cc$/ { printf "%-36s %6d lines %6d not reached %8s\n", $1, $(NF-2), $(NF-1), $NF }' \
  "$work/all.txt" | sort -k7 -n
awk '$1 ~ /\.cc$/ { lines += $(NF-2); missed += $(NF-1); files++ }
  END { printf "src/*.cc: %d files, %d lines, %d (%.1f%%) reached by no target\n",
        files, lines, missed, 100 * missed / lines }' "$work/all.txt"
echo "(profiles and reports in $work)"
exit "$fuzzed"
