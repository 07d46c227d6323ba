#!/usr/bin/env bash
# Builds the module and its tests with sanitizers and runs them:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite but tst_install
#   tsan  ThreadSanitizer: every test under the threaded render loop, the reliability tests,
#         and the canary that proves a race in an application's slot is still reported
#   all   both (the default)
# Usage: scripts/sanitizers.sh [asan|tsan|all] [asan build dir] [tsan build dir]
#   The build trees default to build-asan/ and build-tsan/ in the repository.
#   TVX_SANITIZERS_STEP=build only builds, =test only runs the tests of trees built before
#   (scripts/test.sh builds them in the background while the plain suite runs).
# Both stages run even when the first fails; the exit status is non-zero if either failed.
# As in scripts/test.sh, only a failed test labelled "frames" runs once more; the end tells
# which needed that (when run by scripts/test.sh, its end does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
asan_build=${2:-$root/build-asan}
tsan_build=${3:-$root/build-tsan}
case "$what" in
asan | tsan | all) ;;
*)
    echo "usage: $0 [asan|tsan|all] [asan build dir] [tsan build dir]" >&2
    exit 2
    ;;
esac

. "$root/scripts/deps.sh"
tvx_install_packages "${TVX_BUILD_PACKAGES[@]}"
supp=$root/tests/sanitizers
jobs=${TVX_JOBS:-$(nproc)} # build and test jobs at once
step=${TVX_SANITIZERS_STEP:-both}
case "$step" in
build | test | both) ;;
*)
    echo "sanitizers.sh: TVX_SANITIZERS_STEP must be build, test or both, not '$step'" >&2
    exit 2
    ;;
esac
status=0
own_retry_log=
if [ -z "${TVX_RETRY_LOG:-}" ]; then
    export TVX_RETRY_LOG
    TVX_RETRY_LOG=$(mktemp)
    own_retry_log=$TVX_RETRY_LOG
    trap 'rm -f "$own_retry_log"' EXIT
fi

# build DIR CMAKE-OPTION...: debug information for readable reports; no benchmarks. Nothing
# to do for TVX_SANITIZERS_STEP=test.
build() {
    [ "$step" != test ] || return 0
    local dir=$1
    shift
    tvx_cmake_cache_options
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_BUILD_BENCHMARKS=OFF \
        "${TVX_CMAKE_CACHE_OPTIONS[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

# Mesa's software driver, the one LIBGL_ALWAYS_SOFTWARE selects. Mesa unloads it at exit,
# before the leak check: what it keeps for the process's life would then be reported as
# leaked, from an unnamed library no suppression can match. Preloaded, it stays mapped.
mesa_driver() {
    local dir
    for dir in "$(pkg-config --variable=dridriverdir dri 2>/dev/null || true)" \
        "/usr/lib/$(gcc -print-multiarch 2>/dev/null)/dri" /usr/lib/dri /usr/lib64/dri; do
        if [ -n "$dir" ] && [ -f "$dir/swrast_dri.so" ]; then
            echo "$dir/swrast_dri.so"
            return
        fi
    done
    echo "sanitizers.sh: Mesa's swrast_dri.so not found (libgl1-mesa-dri)" >&2
    return 1
}

run_asan() {
    # Float-to-int conversions that overflow are undefined too, but not in GCC's "undefined" group.
    build "$asan_build" -DTVX_SANITIZE_ADDRESS=ON \
        "-DCMAKE_CXX_FLAGS=-fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow" || return
    [ "$step" != build ] || return 0
    local driver
    driver=$(mesa_driver) || return
    # tst_install is left out: it runs qmlscene, which is not sanitized, on the installed
    # plugin, and a sanitized plugin only loads into a sanitized process. The ASan runtime
    # does not come first in a process that preloads the driver; it need not. So are the
    # tests that hold the times measured to Qt's own log to the millisecond (_oracle_): the
    # sanitizers' own work between Qt's clock and the module's moves them apart on a small
    # machine, and the plain build holds them to it.
    (cd "$asan_build" && tvx_ctest asan \
        LD_PRELOAD="$driver" \
        ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:check_initialization_order=1 \
        LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp \
        -- --output-on-failure --timeout 300 -j "$jobs" -E '^tst_install$|_oracle_')
}

run_tsan() {
    build "$tsan_build" -DTVX_SANITIZE_THREAD=ON || return
    [ "$step" != build ] || return 0
    # Qt, Mesa and the X libraries are not instrumented, so their locks are invisible: only
    # the accesses of instrumented code (the module and its tests) are checked. CTest gives the
    # tests these options as well (tests/CMakeLists.txt). The long run is left to the others,
    # and so are the timing oracles, as under AddressSanitizer, and the comparisons of two real
    # runs of one scene (tst_compare_runs_): at this sanitizer's slowdown a run's pace follows
    # whichever test runs beside it, so two runs of one scene need not match. The canary
    # (tests/sanitizers/tsan_canary.cpp) passes only when ThreadSanitizer reports its race.
    (cd "$tsan_build" && tvx_ctest tsan \
        TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=1:suppressions=$supp/tsan.supp \
        -- --output-on-failure --timeout 300 -j "$jobs" -R '_threaded$|^tst_(hostile|churn)|^tsan_canary$' \
        -E '_oracle_|^tst_compare_runs_' -LE long)
}

suffix=
[ "$step" = build ] && suffix=": build"
[ "$step" = test ] && suffix=": tests"
if [ "$what" = asan ] || [ "$what" = all ]; then
    tvx_stage "AddressSanitizer + UndefinedBehaviorSanitizer$suffix" run_asan
fi
if [ "$what" = tsan ] || [ "$what" = all ]; then
    tvx_stage "ThreadSanitizer$suffix" run_tsan
fi
[ -n "$own_retry_log" ] && tvx_print_retries
exit $status
