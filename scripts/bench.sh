#!/usr/bin/env bash
# Installs what is missing, builds the module with its benchmarks, runs every benchmark and
# prints each figure as a ratio against its floor, and the table of what each configuration
# costs a fresh process against the 3 % target.
# Usage: scripts/bench.sh [build directory]
# TVX_BENCH_QUICK=1 runs each benchmark only long enough to show that it works.
# TVX_BENCH_CPUS=12-14 runs the benchmarks (and their X server) on those CPUs only; llvmpipe
# then starts as many rasterizer threads as the list has CPUs, unless LP_NUM_THREADS says.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
. "$root/scripts/deps.sh"
tvx_install_packages "${TVX_BUILD_PACKAGES[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target \
    bench_graphmodel bench_rendertimer bench_texturefromimage bench_frames bench_cpuusage \
    bench_allocations bench_freshframes bench_results bench_soak benchsummary

pin=()
if [ -n "${TVX_BENCH_CPUS:-}" ]; then
    pin=(taskset -c "$TVX_BENCH_CPUS")
fi

results=$build/bench-results
rm -rf "$results"
mkdir -p "$results"
export LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
# The frame figures are taken on the demo scene; bench/scene.qml stands in without it.
if [ -f "$root/examples/demo/demo.qml" ]; then
    export TVX_BENCH_SCENE=$root/examples/demo/demo.qml
fi

if [ -n "${TVX_BENCH_QUICK:-}" ]; then
    micro=(--benchmark_min_time=0.001)
    repeated=()
else
    # Google Benchmark 1.7 aborts when randomly interleaved repetitions settle on different
    # iteration counts, which a loaded machine makes likely, so repetitions run in turn.
    micro=(--benchmark_min_time=0.2 --benchmark_repetitions=5)
    repeated=(--benchmark_repetitions=3)
fi

# run NAME OUTPUT [ARGS...]: runs a benchmark under a display, its JSON into OUTPUT.json.
run() {
    local name=$1 output=$2
    shift 2
    echo "Running $output"
    "${pin[@]}" bash -c '. "$0"; tvx_with_display "$@"' "$root/scripts/deps.sh" \
        "$build/bench/$name" --benchmark_out="$results/$output.json" \
        --benchmark_out_format=json "$@" >"$results/$output.log" 2>&1 || {
        echo "$name failed; see $results/$output.log" >&2
        return 1
    }
}

# fresh OUTPUT [ARGS...]: the fresh-process frame figures, each configuration in a process of
# its own; its progress goes to OUTPUT.log.
fresh() {
    local output=$1
    shift
    echo "Running $output"
    "${pin[@]}" bash -c '. "$0"; tvx_with_display "$@"' "$root/scripts/deps.sh" \
        "$build/bench/bench_freshframes" --out "$results/$output.json" "$@" >"$results/$output.log" 2>&1 || {
        echo "bench_freshframes failed; see $results/$output.log" >&2
        return 1
    }
}
fresh fresh
# The timer queries again with glibc's heap trimming off, on the demo scene: what they cost
# once the rendering thread's heap is no longer handed back to the system every frame
# (docs/performance.md).
GLIBC_TUNABLES=glibc.malloc.trim_threshold=1073741824 fresh fresh-notrim \
    --scenes "demo-notrim=$root/examples/demo/demo.qml" --configs timer:ARBTimerQuery

run bench_graphmodel graphmodel "${micro[@]}"
run bench_rendertimer rendertimer "${micro[@]}"
run bench_texturefromimage texturefromimage "${micro[@]}"
for loop in basic threaded; do
    QSG_RENDER_LOOP=$loop run bench_frames "frames-$loop" "${repeated[@]}"
    QSG_RENDER_LOOP=$loop run bench_cpuusage "cpuusage-$loop"
    QSG_RENDER_LOOP=$loop run bench_allocations "allocations-$loop"
done

# Reading runs back as they grow, 10^4 to 10^7 frames (quick: 10^4 and 10^5): compare and
# the plots, each in a process of its own, with its peak resident set. Compare runs on logs
# without stages, with the basic loop's six and with all eight; at 10^7 frames each has its
# targets in the summary (at most 10 s and 400 MiB).
run bench_results results

# Ten minutes at full rate with the log written (TVX_BENCH_SOAK_SECONDS): the runner's resident
# set stays flat after the warm-up; soak.log has it over time.
run bench_soak soak

echo
{
    grep -m1 '^model name' /proc/cpuinfo | sed 's/^model name[[:space:]]*: /CPU: /'
    "$build/bench/benchsummary" "$results"/graphmodel.json "$results"/rendertimer.json \
        "$results"/texturefromimage.json "$results"/frames-*.json "$results"/cpuusage-*.json \
        "$results"/allocations-*.json "$results"/results.json "$results"/soak.json "$results"/fresh.json "$results"/fresh-notrim.json
} | tee "$results/summary.txt"
