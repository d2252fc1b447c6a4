#!/usr/bin/env bash
# Builds the tree, runs every benchmark program and prints, per program, each
# ratio of ours to its reference (ratio of the medians, and the lowest and
# highest ratio of one repetition) and the time of benchmarks without one.
#
#   bash tools/bench.sh [program-regex] [benchmark-filter]
#
# program-regex picks programs by name (default: all); benchmark-filter is
# passed as --benchmark_filter (default: all). Each program runs with
# --benchmark_enable_random_interleaving=true (ours and the reference take
# turns, so a busy spell of the machine hits both) and
# --benchmark_repetitions, pinned with taskset to KX_BENCH_CPUS.
#   KX_BENCH_REPETITIONS  repetitions (default 5)
#   KX_BENCH_MIN_TIME     seconds per repetition (default 0.5)
#   KX_BENCH_CPUS         cores to pin to (default: the last two)
# The programs that draw with OpenGL need an X display: without DISPLAY the
# whole run goes under xvfb-run. JSON results and the full output are kept
# in build/bench/.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
programs=${1:-.}
filter=${2:-.}
repetitions=${KX_BENCH_REPETITIONS:-5}
min_time=${KX_BENCH_MIN_TIME:-0.5}
cores=$(nproc)
if [ "$cores" -ge 2 ]; then
  cpus=${KX_BENCH_CPUS:-$((cores - 2)),$((cores - 1))}
else
  cpus=${KX_BENCH_CPUS:-0}
fi

if [ -z "${KX_BENCH_UNDER_X:-}" ]; then
  bash "$top/tools/build.sh"
  if [ -z "${DISPLAY:-}" ]; then
    exec env KX_BENCH_UNDER_X=1 xvfb-run -a -s "-screen 0 1280x1024x24" \
      bash "${BASH_SOURCE[0]}" "$@"
  fi
fi

# Every benchmark program of the tree (tests/ and bench/ folders).
all=(KxCaptureBenchmark KxWm4IOBench KxWm4GlassesBench KxWm4ScreenPolygonBench
  Wm4QtGLBenchmark Wm4SceneLoadBenchmark Wm4SaveBenchmark LauncherFtpBench KxTrackingBenchmark
  KxTrackerBenchmark KxCalibrationBenchmark KxWm4QEffectFileBench KxMirrorBenchmark)
out="$top/build/bench"
mkdir -p "$out"
status=0
for program in "${all[@]}"; do
  grep -qE -- "$programs" <<<"$program" || continue
  binary="$top/build/bin/$program"
  if [ ! -x "$binary" ]; then
    echo "$program: not built" >&2
    status=1
    continue
  fi
  if ! taskset -c "$cpus" "$binary" --benchmark_filter="$filter" \
      --benchmark_enable_random_interleaving=true \
      --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" \
      --benchmark_out="$out/$program.json" --benchmark_out_format=json \
      >"$out/$program.txt" 2>&1; then
    echo "$program: failed, see $out/$program.txt" >&2
    status=1
    continue
  fi
  python3 "$top/tools/bench-ratios.py" "$program" "$out/$program.json" || status=1
done
exit $status
