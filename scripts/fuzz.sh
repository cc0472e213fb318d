#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for SECONDS
# (default 300) or until it reaches its goal of executions: 10^7, and 10^6
# for the WAV path and the band view (each input paints whole terminals). Runs FUZZ_JOBS targets at a time (default 3). Prints, per
# target, the executions, the seconds, the findings, and whether the goal was
# met. New inputs go to build-fuzz/fuzz-run/TARGET/corpus, findings (crash-,
# leak-, timeout-, oom- files) to build-fuzz/fuzz-run/TARGET/findings, and
# the fuzzer's output to build-fuzz/fuzz-run/TARGET/log; the seed corpora in
# fuzz/corpus are only read. Exit code 1 when a target had a finding.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
jobs=${FUZZ_JOBS:-3}
scripts/install-deps.sh
dir=$PWD/build-fuzz
scripts/build.sh "$dir" -DTOLAVEN_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2

if (($#)); then
  targets=("$@")
else
  targets=()
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

goal_of() {
  case $1 in
    wav_receive | band_view_click) echo 1000000 ;;
    *) echo 10000000 ;;
  esac
}

run_one() {
  local name=$1 goal work start end
  goal=$(goal_of "$name")
  work=$dir/fuzz-run/$name
  rm -rf "$work/findings"
  mkdir -p "$work/corpus" "$work/findings"
  start=$(date +%s.%N)
  "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -runs="$goal" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" "$PWD/fuzz/corpus/$name" >"$work/log" 2>&1 || true
  end=$(date +%s.%N)
  echo "$start $end" >"$work/time"
}

running=0
for name in "${targets[@]}"; do
  [ -x "$dir/fuzz/fuzz_$name" ] || { echo "no fuzz target $name" >&2; exit 2; }
  echo "fuzzing $name..." >&2
  run_one "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-18s %12s %8s %9s  %s\n' target executions seconds findings goal
for name in "${targets[@]}"; do
  work=$dir/fuzz-run/$name
  goal=$(goal_of "$name")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  runs=${runs:-0}
  read -r start end <"$work/time"
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')
  findings=$(find "$work/findings" -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if ((findings)) || grep -q '^==[0-9]*==ERROR\|runtime error:' "$work/log"; then
    status=1
    ((findings)) || findings=1
  fi
  met="not met"
  ((runs >= goal && findings == 0)) && met=met
  printf '%-18s %12s %8s %9s  %s (%s)\n' "$name" "$runs" "$secs" "$findings" "$(printf '%.0e' "$goal")" "$met"
done
for name in "${targets[@]}"; do
  for f in "$dir/fuzz-run/$name/findings"/*; do
    [ -e "$f" ] && echo "finding: $f"
  done
done
exit $status
