#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each for a while.
#
#   bash tools/fuzz.sh [seconds] [target-regex]
#
# seconds: time per target (default 60); 0 only builds the targets and runs
# every stored input once under the sanitizers (no fuzzing, nothing merged:
# the check the test command makes). target-regex picks targets by name
# (default: all). KX_FUZZ_JOBS: build jobs (default 4). KX_FUZZ_PARALLEL:
# targets run at once (default 1). KX_FUZZ_RSS_MB: memory limit per target
# (default 2048).
#
# Each target fuzzes a work folder (build-fuzz/work/<target>) seeded from its
# stored corpus; at the end the inputs that reach new code are merged into the
# stored corpus beside the target's source (commit them). Crashing inputs are
# written to build-fuzz/artifacts/: fix the fault, then add the input to the
# target's corpus so the replay test keeps it fixed.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: seconds must be a whole number, not '$seconds'" >&2; exit 1 ;;
esac
filter=${2:-.}
jobs=${KX_FUZZ_JOBS:-4}
parallel=${KX_FUZZ_PARALLEL:-1}
rss=${KX_FUZZ_RSS_MB:-2048}
build="$top/build-fuzz"

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool missing (tools/packages.txt)" >&2; exit 1; }
done

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags="-O1 -g -fno-omit-frame-pointer $sanitize -fsanitize=fuzzer-no-link"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$build" -G Ninja -DKX_FUZZ=ON -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null

mapfile -t targets < <(cut -f1 "$build/fuzz-targets.txt" | grep -E -- "$filter" || true)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no target matches '$filter'" >&2
  exit 1
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_odr_violation=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
mkdir -p "$build/artifacts" "$build/logs"

# Every stored input once, past crashes included, under the sanitizers.
check_one() {
  set +e
  local name=$1 corpus=$2 options=$3
  local log="$build/logs/$name.log"
  local asan=$ASAN_OPTIONS
  case " $options " in
    *" -detect_leaks=0 "*) asan="$asan:detect_leaks=0" ;;
  esac
  # shellcheck disable=SC2086
  ASAN_OPTIONS=$asan "$build/bin/$name" -runs=0 -rss_limit_mb="$rss" -timeout=10 \
    -artifact_prefix="$build/artifacts/$name-" $options "$corpus" >"$log" 2>&1
  local rc=$?
  local inputs
  inputs=$(find "$corpus" -maxdepth 1 -type f | wc -l)
  if [ $rc -eq 0 ]; then
    echo "$name: $inputs stored inputs pass"
  else
    echo "$name: FAILED on a stored input (exit $rc), see $log"
  fi
  return $rc
}

run_one() {
  set +e
  local name=$1 corpus=$2 options=$3
  local work="$build/work/$name" log="$build/logs/$name.log"
  local asan=$ASAN_OPTIONS
  mkdir -p "$work" "$corpus"
  # Targets whose objects live to the end of the process by design turn
  # leak detection off for the exit check too.
  case " $options " in
    *" -detect_leaks=0 "*) asan="$asan:detect_leaks=0" ;;
  esac
  # shellcheck disable=SC2086
  ASAN_OPTIONS=$asan "$build/bin/$name" -max_total_time="$seconds" -rss_limit_mb="$rss" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" $options \
    "$work" "$corpus" >"$log" 2>&1
  local rc=$?
  # shellcheck disable=SC2086
  ASAN_OPTIONS=$asan "$build/bin/$name" -merge=1 -rss_limit_mb="$rss" -timeout=10 $options \
    "$corpus" "$work" >>"$log" 2>&1
  local execs
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ $rc -eq 0 ]; then
    echo "$name: ${execs:-?} executions, nothing found"
  else
    echo "$name: ${execs:-?} executions, FOUND (exit $rc), see $log and $build/artifacts/$name-*"
  fi
  return $rc
}

status=0
running=0
for name in "${targets[@]}"; do
  line=$(grep -P "^\Q$name\E\t" "$build/fuzz-targets.txt")
  corpus=$(cut -f2 <<<"$line")
  options=$(cut -f3 <<<"$line")
  if [ "$seconds" -eq 0 ]; then
    check_one "$name" "$corpus" "$options" &
  else
    run_one "$name" "$corpus" "$options" &
  fi
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
