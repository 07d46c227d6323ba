#!/usr/bin/env bash
# Installs what is missing, builds the module and its tests, runs every test, then runs the
# suite again under AddressSanitizer + UndefinedBehaviorSanitizer and the threaded-render-loop
# tests under ThreadSanitizer (scripts/sanitizers.sh). TVX_SKIP_SANITIZERS=1 skips those.
# A test that fails is run once more before it counts as failed: the window tests measure
# real frames, and a loaded two-core machine can starve one of them.
# Usage: scripts/test.sh [build directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
. "$root/scripts/deps.sh"
tvx_install_packages "${TVX_BUILD_PACKAGES[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && tvx_with_display ctest --output-on-failure --timeout 300 --repeat until-pass:2 -j "$(nproc)")

if [ "${TVX_SKIP_SANITIZERS:-0}" != 1 ]; then
    bash "$root/scripts/sanitizers.sh" all
fi
