#!/usr/bin/env bash
# Installs what is missing, builds the module and its tests, and runs every test.
# Usage: scripts/test.sh [build directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
. "$root/scripts/deps.sh"
tvx_install_packages "${TVX_BUILD_PACKAGES[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
tvx_with_display ctest --output-on-failure --timeout 300 -j "$(nproc)"
