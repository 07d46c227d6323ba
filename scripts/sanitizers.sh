#!/usr/bin/env bash
# Builds the module and its tests with sanitizers and runs them:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite
#   tsan  ThreadSanitizer, the tests that render on a separate thread
# Usage: scripts/sanitizers.sh [asan|tsan|all]   (build trees: build-asan/, build-tsan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
. "$root/scripts/deps.sh"
tvx_install_packages "${TVX_BUILD_PACKAGES[@]}"
supp=$root/tests/sanitizers
jobs=$(nproc)

build() { # build DIR OPTION
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$2"=ON -DTVX_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$1" -j "$jobs"
}

if [ "$what" = asan ] || [ "$what" = all ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
    build "$root/build-asan" TVX_SANITIZE_ADDRESS
    # Mesa's driver is preloaded so that it stays mapped until the leak check: allocations it
    # keeps for the process's life are then reachable, not reported from an unloaded library.
    # tst_install is left out: it runs the installed plugin in qmlscene, which is not sanitized.
    (cd "$root/build-asan" && tvx_with_display env \
        ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0:strict_string_checks=1 \
        LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp \
        LD_PRELOAD=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so \
        ctest --output-on-failure --timeout 600 -j "$jobs" -E '^tst_install$')
fi

if [ "$what" = tsan ] || [ "$what" = all ]; then
    echo "== ThreadSanitizer"
    build "$root/build-tsan" TVX_SANITIZE_THREAD
    # CTest gives each test its TSAN_OPTIONS (tests/CMakeLists.txt).
    (cd "$root/build-tsan" && tvx_with_display ctest --output-on-failure --timeout 600 -j "$jobs" \
        -R '_threaded$|^tst_rendertimer')
fi
