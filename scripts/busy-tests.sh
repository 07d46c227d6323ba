#!/usr/bin/env bash
# Runs the tests that measure real frames (label "frames") on a busy machine: two processes
# that never rest on each processor of a small set, and the tests, their X server and their
# retries held to that same set. A test of the module must hold there too, at most with the
# one retry, alone, that scripts/test.sh allows such a test (tvx_ctest in scripts/deps.sh).
# Usage: scripts/busy-tests.sh [build directory [ctest arguments...]]
#   With no build directory, configures and builds build/ (Release) first; a build directory
#   given is taken as it is (a sanitizer build, say), and ctest arguments narrow the tests.
#   TVX_BUSY_CPUS   the processors, as taskset lists them (default: the last two this
#                   process may use, e.g. 13-14); the tests run that many at once
#   TVX_BUSY_LOAD   busy processes on each of them (default 2)
#   TVX_JOBS        build jobs (default: one per processor)
# Exit codes: 0 every test passed, at once or on its retry; 1 a test failed, on its retry too;
# 2 wrong use (an unknown processor, no such build); 3 the build failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"

fail() {
    echo "busy-tests.sh: $2" >&2
    exit "$1"
}

# expand_cpus LIST: one processor a line, from a list such as 0,4-6.
expand_cpus() {
    local part from to
    local IFS=,
    for part in $1; do
        case "$part" in
        *[!0-9-]* | '' | -* | *- | *-*-*) return 1 ;;
        *-*) from=${part%-*} to=${part#*-} ;;
        *) from=$part to=$part ;;
        esac
        [ "$from" -le "$to" ] || return 1
        seq "$from" "$to"
    done
}

if [ -n "${TVX_BUSY_CPUS:-}" ]; then
    cpus=$TVX_BUSY_CPUS
else
    allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
    cpus=$(expand_cpus "$allowed" | tail -n 2 | paste -sd,)
fi
expanded=$(expand_cpus "$cpus") && [ -n "$expanded" ] || fail 2 "TVX_BUSY_CPUS=$cpus: not a list of processors (e.g. 12-13)"
mapfile -t cpu_list <<<"$expanded"
taskset -c "$cpus" true 2>/dev/null || fail 2 "TVX_BUSY_CPUS=$cpus: not processors this process may use"
load=${TVX_BUSY_LOAD:-2}
case "$load" in '' | *[!0-9]*) fail 2 "TVX_BUSY_LOAD=$load: not a number" ;; esac

if [ $# -eq 0 ]; then
    build=$root/build
    tvx_install_packages "${TVX_BUILD_PACKAGES[@]}"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || fail 3 "cannot configure $build"
    cmake --build "$build" -j "${TVX_JOBS:-$(nproc)}" || fail 3 "the build in $build failed"
else
    [ -f "$1/CTestTestfile.cmake" ] || fail 2 "$1: not a build directory with tests"
    build=$(cd "$1" && pwd)
    shift
fi

started=$SECONDS
export TVX_RETRY_LOG
TVX_RETRY_LOG=$(mktemp)
busy=()
stop_busy() {
    local pid
    for pid in "${busy[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${busy[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    busy=()
}
trap 'stop_busy; rm -f "$TVX_RETRY_LOG"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

for cpu in "${cpu_list[@]}"; do
    for ((i = 0; i < load; ++i)); do
        taskset -c "$cpu" sh -c 'while :; do :; done' &
        busy+=($!)
    done
done
echo "== Frames tests of $build on processors $cpus, each busy with $load processes that never rest"

status=0
(
    taskset -cp "$cpus" "$BASHPID" >/dev/null
    cd "$build"
    tvx_ctest busy -- --output-on-failure --timeout 300 -j "${#cpu_list[@]}" -L "^$TVX_RETRY_LABEL\$" "$@"
) || status=$?
stop_busy
[ $status -le 1 ] || status=1
echo "== Frames tests on a busy machine: $([ $status -eq 0 ] && echo passed || echo FAILED) in $((SECONDS - started)) s"
tvx_print_retries
exit $status
