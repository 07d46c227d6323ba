#!/usr/bin/env bash
# What each configuration costs an application's process from start-up, the peers beside the
# module: the fresh-process tables of docs/performance.md, in one command. Installs what is
# missing (MangoHud among it), builds the benchmark, its frame counter and perfoverlay, runs
# every configuration, scene and render loop in shuffled rounds under Xvfb, and prints the
# tables. About 25 minutes on two CPUs with the defaults.
# Usage: scripts/freshframes.sh [build directory] [bench_freshframes options...]
#   e.g. scripts/freshframes.sh build --scenes light=bench/lightscene.qml --configs overlay:default
# TVX_BENCH_CPUS=13-14 runs everything measured (and its X server) on those CPUs only, and
# builds there too; TVX_BENCH_QUICK=1 runs each process for a moment, to show that all works.
# Writes <build>/bench-results/fresh.json, fresh.log (each run as it went) and fresh.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    build=$1
    shift
fi
. "$root/scripts/deps.sh"
tvx_install_packages "${TVX_BUILD_PACKAGES[@]}" mangohud

pin=()
jobs=$(nproc)
if [ -n "${TVX_BENCH_CPUS:-}" ]; then
    pin=(taskset -c "$TVX_BENCH_CPUS")
    jobs=$("${pin[@]}" nproc)
fi
"${pin[@]}" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_BENCHMARKS=ON >/dev/null
"${pin[@]}" cmake --build "$build" -j "$jobs" --target bench_freshframes tvxswapcounter perfoverlay benchsummary

results=$build/bench-results
mkdir -p "$results"
export LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb
start=$SECONDS
status=0
"${pin[@]}" bash -c '. "$0"; tvx_with_display "$@"' "$root/scripts/deps.sh" \
    "$build/bench/bench_freshframes" --out "$results/fresh.json" "$@" 2>&1 | tee "$results/fresh.log" || status=$?
[ -f "$results/fresh.json" ] || exit "${status:-1}"
{
    grep -m1 '^model name' /proc/cpuinfo | sed 's/^model name[[:space:]]*: /CPU: /'
    "$build/bench/benchsummary" "$results/fresh.json" || true
    echo "Took $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s."
} | tee "$results/fresh.txt"
exit "$status"
